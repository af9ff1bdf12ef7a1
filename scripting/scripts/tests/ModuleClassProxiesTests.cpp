/*
 * Checks the module class proxies: where they sit in the shared registry, what their keys contain,
 * and how long the classes and field offsets looked up for them stay valid. The expected registry
 * order is a first run of module proxies, then the core module's block, then the remaining module
 * proxies. Only the last test swaps the loaded assemblies, and TearDown puts the default set back
 * after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/CoreModuleClassProxies.h"
#include "scripting/classes/ScriptingClassesTable.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/ModuleClassProxies.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"

#include "scripting/scripts/tests/ModuleAssemblyStandIns.h"

namespace
{
class ModuleClassProxiesTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        // Runs before the base TearDown, so the next test starts from the default assemblies even
        // if this one failed after reopening others.
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
};

TEST_F(ModuleClassProxiesTest, RegisterAroundTheCoreModuleBlock)
{
    const auto& entries = GetScriptingClassProxyRegistry()->GetEntries();
    // Searches by name and answers -1 when nothing matches. The signed result also lets the
    // differences below go negative instead of wrapping round.
    auto indexOf = [&](const std::string& name) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (name == entries[i].name)
                return static_cast<int64_t>(i);
        return int64_t{-1};
    };
    const int64_t firstModule = indexOf(GetModuleClassProxyKey(0).proxyName);
    const int64_t lastBefore = indexOf("::Scripting::ZerozaEngine::VFX::VisualEffectAssetProxy");
    const int64_t firstCore = indexOf(GetCoreModuleClassProxyKey(0).proxyName);
    const int64_t lastCore = indexOf(GetCoreModuleClassProxyKey(kCoreModuleProxyCount - 1).proxyName);
    const int64_t firstAfter = indexOf("::Scripting::ZerozaEngine::AI::NavMeshProxy");
    const int64_t lastModule = indexOf(GetModuleClassProxyKey(kModuleProxyCount - 1).proxyName);
    ASSERT_GE(firstModule, 0);
    // First and last are both included, hence the + 1: positions 4 to 6 would be three proxies.
    EXPECT_EQ(lastBefore - firstModule + 1, static_cast<int64_t>(kModuleProxiesBeforeCore));
    EXPECT_EQ(firstCore, lastBefore + 1);
    EXPECT_EQ(firstAfter, lastCore + 1);
    EXPECT_EQ(lastModule - firstAfter + 1, static_cast<int64_t>(kModuleProxyCount - kModuleProxiesBeforeCore));
}

TEST_F(ModuleClassProxiesTest, KeysFollowNestingAndGenericArity)
{
    // A nested class keeps its outer class only in the proxy name: AudioSettings::MobileProxy has
    // an empty namespace and the bare class name Mobile. Generic arity becomes _1 in the proxy
    // name and `1 in the class name.
    const struct
    {
        size_t index;
        const char* proxyName;
        const char* nameSpace;
        const char* className;
        int32_t elementSize;
    } cases[] = {
        {0, "::Scripting::ZerozaEngine::DetailInstanceTransformProxy", "ZerozaEngine", "DetailInstanceTransform", 1},
        {17, "::Scripting::ZerozaEngine::AudioSettings::MobileProxy", "", "Mobile", 8},
        {22, "::Scripting::ZerozaEngine::IntegratedSubsystem_1Proxy", "ZerozaEngine", "IntegratedSubsystem`1", 8},
        {kGUIContentProxy, "::Scripting::ZerozaEngine::GUIContentProxy", "ZerozaEngine", "GUIContent", 8},
        {kGUIStyleProxy, "::Scripting::ZerozaEngine::GUIStyleProxy", "ZerozaEngine", "GUIStyle", 8},
        {86, "::Scripting::ZerozaEngine::_AndroidJNIHelperProxy", "ZerozaEngine", "_AndroidJNIHelper", 8},
        {136, "::Scripting::ZerozaEngineInternal::Video::VideoPlaybackProxy", "ZerozaEngineInternal.Video", "VideoPlayback", 8},
        {kModuleProxyCount - 1, "::Scripting::ZerozaEngine::XR::XRNodeStateProxy", "ZerozaEngine.XR", "XRNodeState", 1},
    };
    for (const auto& c : cases)
    {
        const ScriptingClassProxyKey& key = GetModuleClassProxyKey(c.index);
        EXPECT_STREQ(key.proxyName, c.proxyName);
        EXPECT_STREQ(key.nameSpace, c.nameSpace);
        EXPECT_STREQ(key.className, c.className);
        EXPECT_EQ(key.elementSize, c.elementSize) << c.proxyName;
    }
}

TEST_F(ModuleClassProxiesTest, GUIContentFieldsAndGUIStyleLiveBetweenSetUpAndCleanUp)
{
    EXPECT_EQ(GetGUIStyleClass(), nullptr) << "the module's assembly is not listed";
    // An offset of -1 means not looked up, which cannot be confused with a field at offset 0.
    EXPECT_EQ(GetGUIContentFields()[0].offset, -1);

    ReopenAssemblies({{"ZerozaEngine.CoreModule.dll", 0}, {"ZerozaEngine.IMGUIModule.dll", 0}, {"Assembly-CSharp.dll", 2}});
    EXPECT_EQ(GetGUIStyleClass(), ModuleStandIns::GUIStyle::StaticClass());
    ScriptingClassPtr content = ModuleStandIns::GUIContent::StaticClass();
    // Must follow the order of GetGUIContentFields(), since both are read with the same index.
    const char* names[] = {"m_Text", "m_Image", "m_Tooltip"};
    for (int32_t i = 0; i < kGUIContentFieldCount; ++i)
        EXPECT_EQ(GetGUIContentFields()[i].offset, ScriptingFieldGetOffset(ScriptingClassGetFieldFromName(content, names[i]))) << names[i];
    // Guards against the loop passing on equal but useless values, for example if both sides gave
    // -1.
    EXPECT_GT(GetGUIContentFields()[2].offset, GetGUIContentFields()[0].offset);

    CleanupScriptingClasses();
    EXPECT_EQ(GetGUIStyleClass(), nullptr);
    for (int32_t i = 0; i < kGUIContentFieldCount; ++i)
        EXPECT_EQ(GetGUIContentFields()[i].offset, -1);
    // Makes up for the clean-up above, so TearDown finds the classes set up.
    SetupScriptingClasses();
}
}  // namespace
