#pragma once
// Facts about the running application, each found once and kept for the
// process: bundle identifier and version, how it was installed, and whether
// the device looks tampered with.

#include <cstdint>

#include "core/strings/String.h"

class PlistValue;

// Install modes.
enum : int32_t
{
    kInstallModeStore = 1,
    kInstallModeDeveloperBuild = 2,
    kInstallModeAdHoc = 3,
    kInstallModeEnterprise = 4,
};

// Sandbox types.
enum : int32_t
{
    kSandboxTampered = 1,
    kSandboxIntact = 2,
};

// The process's record; strings are empty and codes 0 until found.
struct ApplicationInfo
{
    core::string bundleIdentifier;
    core::string version;
    core::string installerName;
    int32_t installMode = 0;
    int32_t sandboxType = 0;
};
ApplicationInfo& GetApplicationInfo();

core::string GetBundleIdentifier();
// "CFBundleShortVersionString", else "CFBundleVersion", else the player setting;
// a value that is not a string counts as missing.
core::string GetBundleVersion();
// "Apple Store" for store installs, else empty.
core::string GetInstallerName();
int32_t GetInstallMode();
int32_t GetSandboxType();

// The install mode an embedded provisioning profile implies; store without one.
int32_t InstallModeForProfile(const PlistValue* profile);
// Tampered when the package manager's folder exists or the shell can be opened.
int32_t ProbeSandboxType(const char* packageManagerFolder, const char* shellPath);
