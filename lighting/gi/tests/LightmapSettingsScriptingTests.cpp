// The light probes of the managed LightmapSettings: read from the current
// settings, and a new set that becomes the store's only content.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/scripting/InternalCallDeclaration.h"
#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/LightmapSettingsScripting.h"
#include "lighting/gi/tests/LightmapTestObjects.h"

namespace
{
// Runs the getter and setter behind the scripts' light probes property against whichever settings
// MakeCurrent has selected. A recording probe store logs the calls that reach it, so each set is
// checked both in the settings object and in the store. A separate test walks the linked list of
// declared internal calls.
class LightmapSettingsScriptingTest : public LightmapObjectsTest
{
};

TEST_F(LightmapSettingsScriptingTest, ScriptsReadAndReplaceTheCurrentSettingsLightProbes)
{
    UseRecordingProbeStore();
    // Any object stands in for light probes.
    Object& first = New<LightingSettings>();
    Object& second = New<LightingSettings>();
    MakeCurrent(nullptr);
    EXPECT_EQ(GetLightProbesForScripts(), nullptr);
    SetLightProbesFromScripts(&first);
    EXPECT_TRUE(ProbeStoreCalls().empty()) << "no settings: nothing changes";

    LightmapSettings& settings = NewLightmapSettings(1);
    settings.SetLightProbes(&first);
    MakeCurrent(&settings);
    EXPECT_EQ(GetLightProbesForScripts(), &first);

    struct Case
    {
        Object* probes;
        std::vector<std::string> calls;
    };
    // A set clears the store before it adds, so probes from an earlier set cannot remain. Null
    // probes stop after the clear, which leaves the store empty.
    const Case cases[] = {
        { &second, { "clear", "add " + std::to_string(second.GetInstanceID()) } },
        { nullptr, { "clear" } },
    };
    for (const Case& c : cases)
    {
        // The record carries over between rows, so without this the second row would also see the
        // calls of the first.
        ProbeStoreCalls().clear();
        SetLightProbesFromScripts(c.probes);
        EXPECT_EQ(GetLightProbesForScripts(), c.probes);
        EXPECT_EQ(settings.GetLightProbes(), c.probes);
        EXPECT_EQ(ProbeStoreCalls(), c.calls);
    }
}

TEST(LightmapSettingsScriptingCalls, BothPropertyCallsAreDeclared)
{
    std::vector<std::string> declared;
    for (const ScriptingInternalCall* call = GetFirstDeclaredInternalCall(); call != nullptr; call = call->GetNext())
        if (std::string(call->GetName()).rfind("ZerozaEngine.LightmapSettings::", 0) == 0)
            declared.push_back(call->GetName());
    // Sorting keeps the comparison independent of the order in which the calls were linked into
    // the list.
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(declared, (std::vector<std::string>{ "ZerozaEngine.LightmapSettings::get_lightProbes", "ZerozaEngine.LightmapSettings::set_lightProbes" }));
}
} // namespace
