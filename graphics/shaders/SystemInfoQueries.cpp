/*
 * Answers graphics capability questions mostly by forwarding fields of the GraphicsCaps record.
 * The device type comes from the current device instead, and shadow support also depends on the
 * build settings. The format queries build on each other: GetCompatibleFormat returns a format
 * that IsFormatSupported accepts unchanged and asks the record for a substitute otherwise.
 */
#include "graphics/shaders/SystemInfoQueries.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceUtilities.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "objects/settings/BuildSettings.h"

namespace
{
constexpr GraphicsFormat kDepthAutoFormat = 142;
constexpr GraphicsFormat kShadowAutoFormat = 143;

const GraphicsCaps& Caps() { return GetGraphicsCaps(); }
} // namespace

namespace SystemInfoQueries
{
core::string GetGraphicsDeviceName() { return core::string(Caps().rendererString, MemLabelId::String); }
core::string GetGraphicsDeviceVendor() { return core::string(Caps().vendorString, MemLabelId::String); }

int32_t GetGraphicsDeviceType()
{
    const GfxDevice* device = GetGfxDevice();
    // Without a device the null renderer's value is reported, so callers need no separate error
    // case.
    return device != nullptr ? int32_t(device->GetRenderer()) : int32_t(kGfxRendererNull);
}

bool GetGraphicsUVStartsAtTop() { return !Caps().usesBottomOrigin; }
int32_t GetGraphicsShaderLevel() { return GetShaderLevelForRequirements(uint32_t(Caps().shaderCaps)); }
bool HasHiddenSurfaceRemovalOnGPU() { return Caps().hasHiddenSurfaceRemoval; }

bool SupportsShadows()
{
    const BuildSettings* settings = GetBuildSettingsPtr();
    // Missing settings count as no shadows, whatever the device can do.
    return settings != nullptr && settings->hasShadows && Caps().supportsShadows;
}

int32_t GetCopyTextureSupport() { return int32_t(Caps().copyTextureSupport); }
bool SupportsInstancing() { return IsGPUInstancingSupported(); }
int32_t SupportedRenderTargetCount() { return Caps().maxMRTs; }
int32_t SupportedRandomWriteTargetCount() { return Caps().maxRandomWriteTargets; }
bool SupportsMultisampledTextures() { return Caps().hasMultisampledTextures; }
bool SupportsMultisampleAutoResolve() { return Caps().hasAutoResolveMSAA; }
bool UsesReversedZBuffer() { return Caps().usesReversedZ; }
bool SupportsGPUFence() { return Caps().hasGPUFences; }
uint64_t MaxGraphicsBufferSize() { return Caps().maxGraphicsBufferSize; }
bool SupportsStoreAndResolveAction() { return Caps().hasStoreAndResolveAction; }

bool IsFormatSupported(GraphicsFormat format, int32_t usage)
{
    // Also keeps `format` inside the formatUsage table indexed below.
    if (format == kGraphicsFormatNone || format > kGraphicsFormatLast || usage < 0)
        return false;
    const uint32_t bits = Caps().formatUsage[format];
    // The range test has to come first: shifting a 32-bit value by 32 or more is undefined.
    const bool direct = usage < 32 && (bits >> usage & 1u) != 0;
    if (usage > 15)
        return direct;
    // Usage 10 thus needs its own bit and the render bit. Usages 3 and 6 to 9 fall through both
    // tests and need their own bit alone.
    if (usage == 4 || usage == 5 || usage >= 10)
        return direct && (bits & kUsageMaskRender) != 0;
    if (usage <= 2)
        return direct && (bits & kUsageMaskSample) != 0 && GetGraphicsFormatDesc(format).textureFormat != 0;
    return direct;
}

GraphicsFormat GetCompatibleFormat(GraphicsFormat format, int32_t usage, core::string& argumentError)
{
    // This is the one case that writes `argumentError`; a kGraphicsFormatNone from the end of the
    // function leaves it untouched.
    if (format == kDepthAutoFormat || format == kShadowAutoFormat)
    {
        argumentError = "Auto Graphics Formats such as Depth/Shadow Auto cannot be used to derive supported formats. Use GetCompatibleFormat( "
                        "GetGraphicsFormat( DefaultFormat ), FormatUsage ) for this instead.";
        return kGraphicsFormatNone;
    }
    if (IsFormatSupported(format, usage))
        return format;
    // The record takes a mask rather than a usage number: usage 4 is passed as 16. A usage outside
    // 0 to 31 has no bit and yields no format.
    return usage >= 0 && usage < 32 ? Caps().GetCompatibleFormat(format, 1u << usage) : kGraphicsFormatNone;
}

GraphicsFormat GetGraphicsFormat(int32_t defaultFormatKind) { return Caps().GetDefaultFormat(defaultFormatKind, 3); }
} // namespace SystemInfoQueries
