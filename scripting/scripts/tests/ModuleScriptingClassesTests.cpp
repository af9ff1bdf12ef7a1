#include <gtest/gtest.h>

#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/ScriptingClassesTable.h"
#include "scripting/scripts/ModuleScriptingClasses.h"
#include "scripting/scripts/tests/ModuleAssemblyStandIns.h"

namespace
{
using namespace ModuleStandIns;

class ModuleScriptingClassesTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
    static void OpenModuleStandIns()
    {
        ReopenAssemblies({{"ZerozaEngine.CoreModule.dll", 0}, {"ZerozaEngine.IMGUIModule.dll", 0}, {"ZerozaEngine.XRModule.dll", 0}});
    }
};

// This log line doubles as a build counter: it appears when the audio table is built without its
// assembly.
constexpr const char kMissingAudioClass[] = "Unable to find type [ZerozaEngine.AudioModule.dll]ZerozaEngine.Audio.AudioClipPlayable";

TEST_F(ModuleScriptingClassesTest, TablesAreBuiltOnFirstUseAndRebuiltByEverySetUpPass)
{
    AudioScriptingClasses* audio = GetAudioScriptingClasses();
    ASSERT_NE(audio, nullptr) << "a table with missing classes still comes back";
    EXPECT_EQ(audio->audioClipPlayable, nullptr);
    EXPECT_EQ(GetAudioScriptingClasses(), audio) << "built once";
    // Drops the message from the first build, so the count below covers only the set-up pass.
    s_Logs.clear();

    CleanupScriptingClasses();
    SetupScriptingClasses();
    EXPECT_EQ(CountLogs(kMissingAudioClass), 1) << "rebuilt by the set-up pass, reporting again";
    EXPECT_EQ(CountLogs("Unable to find type [ZerozaEngine.AssetBundleModule.dll]ZerozaEngine.AssetBundleCreateRequest"), 0)
        << "a table never asked for stays unbuilt";
    EXPECT_EQ(GetWebRequestScriptingClasses(), GetWebRequestScriptingClasses());
}

TEST_F(ModuleScriptingClassesTest, ShimsAnswerTheManagedResultOrZeroAfterAnException)
{
    OpenModuleStandIns();
    ASSERT_NE(GetIMGUIScriptingClasses()->guiTargetAttribute_GetGUITargetAttrValue, nullptr);
    ScriptingExceptionPtr exception;
    // Six is the length of "window", which shows that the string reached the managed side whole.
    EXPECT_EQ(InvokeGUITargetAttributeGetGUITargetAttrValue(nullptr, core::string("window"), &exception), 6);
    EXPECT_TRUE(exception.IsEmpty());
    EXPECT_TRUE(InvokeGUIUtilityEndGUIFromException(reinterpret_cast<ScriptingObjectPtr>(rt::New<System::Object>()), &exception));

    s_Logs.clear();
    EXPECT_EQ(InvokeGUITargetAttributeGetGUITargetAttrValue(nullptr, core::string("boom"), &exception), 0);
    EXPECT_FALSE(exception.IsEmpty()) << "left in the caller's slot";
    EXPECT_TRUE(s_Logs.empty()) << "and not logged";

    // The null first argument makes the managed method throw; the null second one leaves the
    // exception nowhere to go.
    EXPECT_FALSE(InvokeGUIUtilityEndGUIFromException(nullptr, nullptr));
    EXPECT_EQ(s_Logs.size(), 1u) << "without a slot the exception is logged";
}

TEST_F(ModuleScriptingClassesTest, ConnectionEventKeepsAllSixtyFourBits)
{
    OpenModuleStandIns();
    ScriptingExceptionPtr exception;
    // The value uses both halves of the 64 bits: cut to 32 bits it would arrive as 0x89ABCDEF.
    InvokeInputDevicesConnectionEvent(0xF123456789ABCDEFull, 2, &exception);
    EXPECT_TRUE(exception.IsEmpty());
    EXPECT_EQ(InputDevices::s_DeviceId, 0xF123456789ABCDEFull);
    EXPECT_EQ(InputDevices::s_Change, 2);
}
}  // namespace
