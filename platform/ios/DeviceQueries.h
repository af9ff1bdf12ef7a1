#pragma once
// The engine's questions about the device and the application's folders.
// Answers that cannot change are computed once and kept for the process.

#include <cstdint>

#include "core/strings/String.h"

// Identity and hardware; null when the platform has no answer.
const char* GetDeviceVendorId();
const char* GetDeviceUniqueId();
const char* GetDeviceName();
const char* GetSystemName();
const char* GetSystemVersion();
const char* GetDeviceModel();
int32_t GetProcessorCount();
bool IsWideColorScreen();
const char* GetPreferredLanguage();

// Device generations: table codes, or these for models outside the table.
constexpr int32_t kGenerationOtherIPhone = 10001;
constexpr int32_t kGenerationOtherIPad = 10002;
constexpr int32_t kGenerationOtherIPod = 10003;

int32_t ParseDeviceGeneration(const char* model);
int32_t GetDeviceGeneration();
float GetDeviceDPIForGeneration(int32_t generation);
float GetDeviceDPI();

// What the generation implies.
bool GenerationHasNotch(int32_t generation);
bool GenerationSupportsUpsideDown(int32_t generation);
// One bit per engine orientation (bit n for orientation n).
int32_t GenerationOrientationMask(int32_t generation);
// Fractions of the native screen width and height; (0, 0) when unknown.
void GenerationNotchSize(int32_t generation, double& widthFraction, double& heightFraction);
bool DeviceHasNotch();
bool DeviceSupportsUpsideDown();
int32_t DeviceOrientationMask();
void GetNotchSize(double& widthFraction, double& heightFraction);
// Generations whose touch input needs the workaround of the touch layer.
bool IsDeviceGenerationInGroup(int32_t generation);

// Folders. The data bundle is the bundle with the identifier set here, else the main bundle.
void SetDataBundleId(const char* bundleIdentifier);
const char* GetDataBundlePath();
const char* GetDocumentsPath();
const char* GetLibraryPath();
const char* GetCachesPath();
// Sets or removes the backup-exclusion attribute; false when that fails.
bool SetExcludedFromBackup(const char* path, bool excluded);
// The file system's set-file-flags for the no-backup flags (bits 0 and 3):
// true, unless changing the attribute was asked for and failed.
bool SetFileNoBackup(const char* path, uint32_t mask, uint32_t flags);
// A plug-in's "<name>.bundle" file in the application's "Frameworks" folder
// when there is one, else the name as given.
core::string ResolvePluginBundlePath(const char* name);
core::string ResolvePluginBundlePathIn(const core::string& contentsFolder, const char* name);
// Four font names, the preferred language's script first.
const char* const* GetCJKFallbackFontsForLanguage(const char* language);
const char* const* GetCJKFallbackFonts();

// Advertising: this player has no identifier and never tracks.
const char* GetAdvertisingId();
bool IsAdvertisingTrackingEnabled();
