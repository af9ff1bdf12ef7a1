/*
 * Checks how an installed app describes itself: the install mode a provisioning profile gives, the
 * sandbox probe, the version string and the launch event. Profiles, property lists and probe paths
 * are made up in memory or in a TempFolder, so the parsing and probing functions get one case at a
 * time. The getters go through a process-wide record, GetApplicationInfo(), and the main bundle
 * path and analytics interface are process-wide too. Tests that change one of these reset it at
 * their end, since later tests may run in the same process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utilities/ModuleInterfaces.h"
#include "platform/ios/ApplicationInfo.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ProvisioningProfile.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/tests/TempFolder.h"

namespace
{
// The profile's property list as the signing tool wraps it: binary envelope bytes around the XML.
std::string SignedProfile(const std::string& dictionaryBody)
{
    // The length is given because the fourth byte is zero: built from the bare literal, the string
    // would stop after three bytes.
    const std::string envelope("\x30\x82\x1f\x00\x06\x09\x2a\x86", 8);
    return envelope + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictionaryBody +
           "</dict></plist>" + envelope;
}

TEST(ApplicationInfo, TheProvisioningProfileDecidesTheInstallMode)
{
    const std::string devices = "<key>ProvisionedDevices</key><array><string>00008030-001A</string></array>";
    // The rows fix the precedence. Provisioning all devices wins over a device list, an empty list
    // counts as no list, and get-task-allow decides between developer build and ad hoc once
    // devices are listed, with a missing entitlement read as false.
    const struct
    {
        const char* name;
        std::string body;
        int32_t mode;
    } cases[] = {
        {"no devices listed", "<key>Name</key><string>Store</string>", kInstallModeStore},
        {"an empty device list", "<key>ProvisionedDevices</key><array/>", kInstallModeStore},
        {"all devices, with devices listed", "<key>ProvisionsAllDevices</key><true/>" + devices,
         kInstallModeEnterprise},
        {"debuggable", devices + "<key>Entitlements</key><dict><key>get-task-allow</key><true/></dict>",
         kInstallModeDeveloperBuild},
        {"not debuggable", devices + "<key>Entitlements</key><dict><key>get-task-allow</key><false/></dict>",
         kInstallModeAdHoc},
        {"no entitlements", devices, kInstallModeAdHoc},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const PlistValue profile = ParseProvisioningProfile(SignedProfile(c.body));
        ASSERT_TRUE(profile.isDictionary());
        EXPECT_EQ(InstallModeForProfile(&profile), c.mode);
    }
    // No profile at all gives the same mode as a profile that lists no devices.
    EXPECT_EQ(InstallModeForProfile(nullptr), kInstallModeStore);
}

TEST(ApplicationInfo, AProfileWithoutAWholePropertyListIsNone)
{
    const std::string whole = SignedProfile("<key>ProvisionsAllDevices</key><true/>");
    // In turn: the closing plist tag and all after it cut off, the XML header and opening plist
    // tag cut off, bytes with no XML, and no bytes. Each must give a null value, not a partly read
    // dictionary.
    for (const std::string& bytes : {whole.substr(0, whole.find("</plist>")), whole.substr(whole.find("<dict>")),
                                     std::string("\x30\x82 not a profile", 16), std::string()})
        EXPECT_TRUE(ParseProvisioningProfile(bytes).isNull());
}

TEST(ApplicationInfo, TheSandboxIsTamperedWhenThePackageManagerOrTheShellIsThere)
{
    TempFolder folder;
    const std::string file = folder.path("shell");
    std::ofstream(file) << "#!";
    const std::string missing = folder.path("missing");
    // The first path is a folder here and the second a file; either one existing is enough, and
    // both must be missing for an intact result.
    EXPECT_EQ(ProbeSandboxType(folder.path().c_str(), missing.c_str()), kSandboxTampered);
    EXPECT_EQ(ProbeSandboxType(missing.c_str(), file.c_str()), kSandboxTampered);
    EXPECT_EQ(ProbeSandboxType(missing.c_str(), missing.c_str()), kSandboxIntact);
}

TEST(ApplicationInfo, AStoreInstallNamesTheStoreAndIsKeptInTheRecord)
{
    // The test program has no embedded profile.
    EXPECT_EQ(GetInstallMode(), kInstallModeStore);
    EXPECT_EQ(std::string(GetInstallerName().c_str()), "Apple Store");
    EXPECT_EQ(GetApplicationInfo().installMode, kInstallModeStore);
    EXPECT_EQ(GetSandboxType(), GetApplicationInfo().sandboxType);
    // Rules out that the comparison above passes merely because both sides are still zero.
    EXPECT_NE(GetSandboxType(), 0);
}

TEST(ApplicationInfo, TheVersionFallsBackPastMissingAndNonStringValues)
{
    const struct
    {
        const char* name;
        PlistValue shortVersion;
        PlistValue bundleVersion;
        const char* version;
    } cases[] = {
        {"both strings", "2.4", "240", "2.4"},
        {"no short version", nullptr, "240", "240"},
        {"a number as short version", 2, "240", "240"},
        {"a dictionary as short version", PlistValue::dictionary(), "240", "240"},
        {"no bundle version", "2.4", nullptr, "2.4"},
    };
    TempFolder folder;
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own bundle folder, so no Info.plist from an earlier row is found at
        // the path.
        const std::string bundle = folder.path("App" + std::to_string(index++));
        std::filesystem::create_directories(bundle);
        PlistValue info = PlistValue::dictionary();
        // A null value stands for an absent key, which is a different case from a key of the wrong
        // type, such as the number 2 that must give way to "240".
        if (!c.shortVersion.isNull())
            info.setObject(c.shortVersion, "CFBundleShortVersionString");
        if (!c.bundleVersion.isNull())
            info.setObject(c.bundleVersion, "CFBundleVersion");
        ASSERT_TRUE(info.writeToFile(bundle + "/Info.plist", true));
        NSBundle::setMainBundlePath(bundle);
        // Empties the recorded version so that an answer kept from the row before cannot pass for
        // this one.
        GetApplicationInfo().version = core::string(MemLabelId::String);
        EXPECT_EQ(std::string(GetBundleVersion().c_str()), c.version);
    }
    NSBundle::setMainBundlePath("");
    GetApplicationInfo().version = core::string(MemLabelId::String);
}

struct RecordingAnalytics : IAnalytics
{
    // Copies both strings, so the events can be compared after the caller's buffers are gone.
    void ForwardEvent(const char* name, const char* payload) override { events.emplace_back(name, payload); }
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(ApplicationInfo, TheLaunchEventNamesFirstRunsAndReruns)
{
    // The expected list below holds two events for three calls, so this one must be lost and not
    // queued until analytics arrive.
    RecordLaunchEvent(1);  // dropped: no analytics yet

    RecordingAnalytics analytics;
    SetAnalyticsInterface(&analytics);
    RecordLaunchEvent(1);
    RecordLaunchEvent(0);
    // The recorder lives on this test's stack and must be unset before it goes out of scope, or
    // the next event would reach a dead object.
    SetAnalyticsInterface(nullptr);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"OaaLApplicationLaunch", "{ launch_type: 1, launch_process_type: 0 }"},
        {"OaaLApplicationLaunch", "{ launch_type: 0, launch_process_type: 0 }"},
    };
    EXPECT_EQ(analytics.events, expected);
}
}  // namespace
