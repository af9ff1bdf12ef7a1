/*
 * Fills one process-wide record on demand and answers later calls from it. The string getters
 * treat an empty field as not yet found, the sandbox type uses 0 for that, and the install mode is
 * guarded by a once flag. The installer name is derived from the install mode, which in turn comes
 * from the provisioning profile.
 */
#include "platform/ios/ApplicationInfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "objects/settings/PlayerSettings.h"
#include "platform/ios/ProvisioningProfile.h"
#include "sdk/apple/foundation/NSBundle.h"

namespace
{
core::string EngineString(const std::string& text)
{
    return core::string(text.data(), text.size(), MemLabelId::String);
}

bool IsTrue(const PlistValue* value)
{
    return value != nullptr && value->boolValue();
}

core::string ReadBundleVersion()
{
    const NSBundlePtr bundle = NSBundle::mainBundle();
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"})
        if (const PlistValue* value = bundle->objectForInfoDictionaryKey(key); value != nullptr && value->isString())
            return EngineString(value->stringValue());
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        return core::string(settings->bundleVersion.c_str(), MemLabelId::String);
    // An empty result leaves the version field empty, so the next GetBundleVersion call looks
    // again.
    return core::string(MemLabelId::String);
}
}  // namespace

ApplicationInfo& GetApplicationInfo()
{
    static ApplicationInfo s_Info;
    return s_Info;
}

core::string GetBundleIdentifier()
{
    ApplicationInfo& info = GetApplicationInfo();
    if (info.bundleIdentifier.empty())
        info.bundleIdentifier = EngineString(NSBundle::mainBundle()->bundleIdentifier());
    return info.bundleIdentifier;
}

core::string GetBundleVersion()
{
    ApplicationInfo& info = GetApplicationInfo();
    if (info.version.empty())
        info.version = ReadBundleVersion();
    return info.version;
}

core::string GetInstallerName()
{
    ApplicationInfo& info = GetApplicationInfo();
    if (info.installerName.empty() && GetInstallMode() == kInstallModeStore)
        info.installerName = core::string("Apple Store", MemLabelId::String);
    return info.installerName;
}

// The order of the checks decides. A profile for all devices is enterprise whatever else it holds,
// and one without a non-empty device list counts as store even if it allows debugging. With one
// listed device, a true get-task-allow gives developer build; a false or absent one gives ad hoc.
int32_t InstallModeForProfile(const PlistValue* profile)
{
    if (profile == nullptr || !profile->isDictionary())
        return kInstallModeStore;
    if (IsTrue(profile->objectForKey("ProvisionsAllDevices")))
        return kInstallModeEnterprise;
    const PlistValue* devices = profile->objectForKey("ProvisionedDevices");
    if (devices == nullptr || !devices->isArray() || devices->count() == 0)
        return kInstallModeStore;
    const PlistValue* entitlements = profile->objectForKey("Entitlements");
    const bool debuggable = entitlements != nullptr && entitlements->isDictionary() &&
                            IsTrue(entitlements->objectForKey("get-task-allow"));
    return debuggable ? kInstallModeDeveloperBuild : kInstallModeAdHoc;
}

int32_t GetInstallMode()
{
    static std::once_flag s_Once;
    // Threads that race on the first call wait here until the mode is stored, so none of them
    // reads 0.
    std::call_once(s_Once, [] {
        const PlistValue profile = GetProvisioningProfile();
        GetApplicationInfo().installMode = InstallModeForProfile(profile.isNull() ? nullptr : &profile);
    });
    return GetApplicationInfo().installMode;
}

int32_t ProbeSandboxType(const char* packageManagerFolder, const char* shellPath)
{
    struct stat status;
    if (stat(packageManagerFolder, &status) == 0 && S_ISDIR(status.st_mode))
        return kSandboxTampered;
    // Opening for reading tests access, not mere existence: a shell that is present but unreadable
    // does not count.
    if (FILE* shell = std::fopen(shellPath, "r"))
    {
        std::fclose(shell);
        return kSandboxTampered;
    }
    return kSandboxIntact;
}

int32_t GetSandboxType()
{
    ApplicationInfo& info = GetApplicationInfo();
    // Both probe results are non-zero, so the file system is probed once.
    if (info.sandboxType == 0)
        info.sandboxType = ProbeSandboxType("/private/var/lib/apt/", "/bin/bash");
    return info.sandboxType;
}
