/*
 * Maps a graphics device's renderer type to a compiler platform id through a fixed table, then
 * finds where that id stands in a blob's platform list. A linear scan takes the first match.
 */
#include "graphics/shaders/ShaderCompilerPlatform.h"

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"

namespace
{
constexpr uint32_t kNone = kShaderCompilerPlatformNone;
// By renderer type 0 to 27; the null renderer (4) never looks a platform up.
constexpr uint32_t kPlatformByRenderer[] = {
    kNone, kNone, 4,  kNone, kNone, kNone, kNone, kNone, 5,  kNone, kNone, 9,  kNone, 11,
    12,    kNone, 14, 15,    4,     kNone, kNone, 18,    19, 20,    21,    22, 23,    24,
};
} // namespace

uint32_t GetShaderCompilerPlatform(int32_t rendererType)
{
    const size_t count = sizeof(kPlatformByRenderer) / sizeof(kPlatformByRenderer[0]);
    // The bound follows the table's length, so type 28 and above give none; types 2 and 18 both
    // give 4.
    if (rendererType < 0 || static_cast<size_t>(rendererType) >= count)
        return kNone;
    return kPlatformByRenderer[rendererType];
}

uint32_t FindBlobPlatformIndex(const dynamic_array<uint32_t>& platforms)
{
    const GfxDevice* device = GetRealGfxDevice();
    if (device == nullptr || device->GetRenderer() == kGfxRendererNull)
        return 0;
    const uint32_t platform = GetShaderCompilerPlatform(device->GetRenderer());
    for (size_t i = 0; i < platforms.size(); ++i)
    {
        if (platforms[i] == platform)
            return static_cast<uint32_t>(i);
    }
    // The fallback 0 looks the same as a match at the front, and an empty list gives it too, so a
    // caller must check the list before indexing with it.
    LogFormat(kLogError, "Desired shader compiler platform %u is not available in shader blob", platform);
    return 0;
}
