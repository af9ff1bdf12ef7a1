/*
 * Decides whether a render texture can be created on the device, and with which formats and sample
 * count. ValidateDescriptor is the gate: it corrects some values in the descriptor it is given and
 * logs and refuses others. The two format validators choose the formats to use, replacing
 * unsupported ones unless kRTFlagNoCompatibleFormat is set; silent mode returns the same choice
 * without their messages. ResolveSampleCountAndFormats makes the choice again for the surfaces and
 * lowers the sample count until both formats support it.
 */
#include <algorithm>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureLog.h"
#include "graphics/textures/Texture3D.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
// Asks the caps of the current device, not the caps object passed to ValidateDescriptor; the two
// have to describe the same device for the checks to agree.
bool CanRender(GraphicsFormat format) { return GetGraphicsCaps().IsFormatSupported(format, kUsageRender, 0); }

// A power of two has one bit set, and value - 1 flips it and all lower bits: 8 & 7 is 0, while 12
// & 11 is 8. Zero would pass the bit test, so it is excluded first.
bool IsPowerOfTwoSize(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

// Messages about a descriptor without a texture carry the ID 0.
int32_t InstanceIDOf(const RenderTexture* texture) { return texture != nullptr ? texture->GetInstanceID() : 0; }

// The "%s (%d)" pair of a message.
struct FormatText
{
    explicit FormatText(GraphicsFormat format) : text(GetGraphicsFormatString(format)), number(static_cast<int32_t>(format)) {}
    // Owns the string, so text.c_str() is valid as long as the FormatText lives. Keep it in a
    // local, or use it within the one logging statement.
    core::string text;
    int32_t number;
};

// Returns the colour format to create with. None means that no colour was asked for or that no
// compatible format exists. With fallback disabled the requested format comes back even if the
// device cannot render to it; the caps test in ValidateDescriptor refuses it then.
GraphicsFormat ValidateColorFormat(const RenderTextureDescriptor& descriptor, bool silent, int32_t instanceID)
{
    const GraphicsFormat requested = descriptor.graphicsFormat;
    if (IsNoColorFormat(requested))
        return kGraphicsFormatNone;
    const bool fallbackAllowed = !descriptor.HasFlag(kRTFlagNoCompatibleFormat);
    const GraphicsFormat candidate = fallbackAllowed ? GetGraphicsCaps().GetCompatibleFormatForUsage(requested, kUsageRender) : requested;
    if (candidate == kGraphicsFormatNone)
    {
        if (!silent)
        {
            const FormatText asked(requested);
            LogRenderTextureError(instanceID,
                                  "Failed to create RenderTexture with %s (%d) format. The platform doesn't support that format, and it doesn't "
                                  "have a compatible format.",
                                  asked.text.c_str(), asked.number);
        }
        return kGraphicsFormatNone;
    }
    // The result is settled here, since candidate equals requested when fallback is disabled. What
    // follows only picks the message, so silent and logging callers get the same format.
    if (silent)
        return candidate;
    const bool gammaWithSRGB = GetActiveColorSpace() == 0 && IsSRGBFormat(requested);
    if (!fallbackAllowed)
    {
        if (gammaWithSRGB)
            LogRenderTextureError(instanceID, "Failed to create RenderTexture with an sRGB format. sRGB formats are not supported in gamma mode.");
        else if (!CanRender(requested))
        {
            const FormatText asked(requested);
            LogRenderTextureError(instanceID,
                                  "Failed to create RenderTexture with %s (%d) format. That format isn't supported. You can use %s (%d) format "
                                  "instead.",
                                  asked.text.c_str(), asked.number, asked.text.c_str(), asked.number);
        }
        return requested;
    }
    // Tested before the general fallback warning, so that an sRGB request in gamma mode gives one
    // message, with the more precise reason.
    if (gammaWithSRGB)
        LogRenderTextureWarning(instanceID, "Requested RenderTexture with sRGB format. sRGB formats are not supported in gamma mode, fallback to a "
                                            "UNorm format. Use a UNorm format instead of sRGB to silence this warning.");
    else if (candidate != requested)
    {
        const FormatText asked(requested), used(candidate);
        LogRenderTextureWarning(instanceID, "Requested RenderTexture format %s (%d) is not supported on this platform, using %s (%d) fallback format",
                                asked.text.c_str(), asked.number, used.text.c_str(), used.number);
    }
    return candidate;
}

// Returns the depth format to create with, where none means no depth buffer. A replacement is
// searched only towards more depth bits, so precision is not lost.
GraphicsFormat ValidateDepthFormat(const RenderTextureDescriptor& descriptor, bool silent, int32_t instanceID)
{
    const GraphicsFormat requested = descriptor.depthStencilFormat;
    if (requested == kGraphicsFormatNone)
        return kGraphicsFormatNone;
    // The automatic formats belong in the colour format. They are caught here because
    // GetSupportedDepthStencilFormat would log an error for them even in silent mode.
    if (requested == kGraphicsFormatDepthAuto || requested == kGraphicsFormatShadowAuto)
    {
        if (!silent)
            LogRenderTextureError(instanceID, "Failed to create RenderTexture with %s (%d) format. depthStencilFormat cannot be set to DepthAuto or ShadowAuto.",
                                  FormatText(requested).text.c_str(), int32_t(requested));
        return kGraphicsFormatNone;
    }
    if (descriptor.HasFlag(kRTFlagNoCompatibleFormat))
        return requested;
    const GraphicsFormat supported = GetSupportedDepthStencilFormat(requested, true);
    const bool renderable = CanRender(requested);
    // With no substitute the requested format is returned, not none: none would read as no depth
    // buffer wanted, whereas this lets ValidateDescriptor find the format unsupported and name it.
    if (supported == kGraphicsFormatNone && !renderable)
        return requested;
    if (!silent && supported != requested && !renderable)
    {
        const FormatText asked(requested), used(supported);
        LogRenderTextureWarning(instanceID, "Requested RenderTexture format %s (%d) is not supported on this platform, using %s (%d) fallback format.",
                                asked.text.c_str(), asked.number, used.text.c_str(), used.number);
    }
    // Can be none although the device renders to the requested format: a stencil-only format has
    // no depth, so the search gives nothing for it.
    return supported;
}
} // namespace

// Finds the first renderable depth format, starting at the entry for the requested depth bits and
// moving to deeper entries if upward is set, otherwise to shallower ones. A request with stencil
// stays among the stencil formats. None comes back for formats without depth and when the list
// runs out.
GraphicsFormat GetSupportedDepthStencilFormat(GraphicsFormat format, bool upward)
{
    static constexpr GraphicsFormat kDepthOnly[] = {90, 91, 93};
    // Uses the same index as the list above. Format 92 stands twice, so a stencil request that
    // lands on index 0 starts with the same format as one on index 1.
    static constexpr GraphicsFormat kWithStencil[] = {92, 92, 94};
    if (format == kGraphicsFormatDepthAuto || format == kGraphicsFormatShadowAuto)
    {
        LogRenderTextureError(0, "Auto Graphics Formats such as Depth/Shadow Auto cannot be used to derive supported formats. Use DefaultFormat "
                                 "for this instead.");
        return kGraphicsFormatNone;
    }
    if (!IsDepthGraphicsFormat(format))
        return kGraphicsFormatNone;
    const GraphicsFormat* list = IsStencilGraphicsFormat(format) ? kWithStencil : kDepthOnly;
    // Turns depth bits into an index: 16 bits give 2 - 2 = 0, 24 give 1 and 32 give 2. The clamp
    // keeps other bit counts inside the lists.
    const int32_t start = std::clamp(static_cast<int32_t>(GetGraphicsFormatDepthBits(format) / 8) - 2, 0, 2);
    // One step past the last entry in the direction of travel. From start 1 the loop tries 1 and 2
    // upward, or 1 and 0 downward.
    const int32_t end = upward ? 3 : -1;
    for (int32_t i = start; i != end; i += upward ? 1 : -1)
    {
        if (CanRender(list[i]))
            return list[i];
    }
    return kGraphicsFormatNone;
}

GraphicsFormat RenderTexture::ValidateFormat(bool silent) const { return ValidateColorFormat(m_Descriptor, silent, GetInstanceID()); }

GraphicsFormat RenderTexture::ValidateDepthStencilFormat(bool silent) const { return ValidateDepthFormat(m_Descriptor, silent, GetInstanceID()); }

// Tells whether rendering to the texture has a stencil buffer; null stands for the back buffer.
bool RenderTexture::SupportsStencil(const RenderTexture* texture)
{
    // Uses the validated format, not the stored one, because a fallback may be what the surface is
    // made with.
    if (texture != nullptr)
        return IsStencilGraphicsFormat(texture->ValidateDepthStencilFormat(true));
    GfxDevice* device = GetGfxDevice();
    // Storage handed to TargetDescription; it is declared beside depth because the returned
    // pointer may refer to it.
    RenderSurfaceBase copy;
    const RenderSurfaceBase* depth = device != nullptr ? device->TargetDescription(device->GetBackBufferDepthSurface(), copy) : nullptr;
    // Without a device or a description of the back buffer's depth surface the answer is no
    // stencil.
    return depth != nullptr && IsStencilGraphicsFormat(depth->format);
}

namespace
{
// Index 0 counts as not multisampled, so a count of 2 or more that the table maps to 0 is rejected
// as well.
bool IsMultisampleCount(int32_t samples) { return samples >= 2 && FindSampleCountIndex(samples) != 0; }

// Counts outside the sample table are never supported, so they halve like unsupported ones.
bool CanMultisample(GraphicsFormat format, int32_t samples)
{
    // The count is tested first, so a usage is only looked up for a count that has its own entry
    // in the table.
    return IsMultisampleCount(samples) && GetGraphicsCaps().IsFormatSupported(format, static_cast<GraphicsFormatUsage>(GetSampleCountUsage(FindSampleCountIndex(samples))), 0);
}

// Size against the caps' maximum; false (logged) when it cannot be made to fit.
bool FitToMaximumSize(RenderTextureDescriptor& descriptor, const GraphicsCaps& caps, int32_t instanceID)
{
    // A volume's sides are bounded by the volume extent as well.
    const int32_t maximum =
        descriptor.dimension == kTexDim3D ? std::min(caps.maxRenderTextureSize, Texture3D::kMaximumSide) : caps.maxRenderTextureSize;
    if (descriptor.width <= maximum && descriptor.height <= maximum)
        return true;
    // Other sizes are refused instead of shrunk; powers of two halve without a remainder.
    if (!IsPowerOfTwoSize(descriptor.width) || !IsPowerOfTwoSize(descriptor.height))
    {
        LogRenderTextureError(instanceID, "RenderTexture.Create failed: requested size is too large.");
        return false;
    }
    // The loop below does not take a side under 4, so with a smaller maximum it would not end.
    if (maximum < 4)
    {
        LogRenderTextureError(instanceID, "RenderTexture.Create failed: maxRenderTextureSize(%d) is too small", maximum);
        return false;
    }
    while (descriptor.width > maximum || descriptor.height > maximum)
    {
        // Both sides halve together to keep their ratio until one reaches 4. With a maximum of
        // 4096, 16384x8 becomes 8192x4 and then 4096x4. A side of 1 or 2 grows to 4 once the loop
        // runs.
        descriptor.width = std::max(4, descriptor.width / 2);
        descriptor.height = std::max(4, descriptor.height / 2);
    }
    return true;
}

// Checks that the device has this kind of texture. At most one message is logged, and the sizes
// are not looked at.
bool CheckDimensionSupport(const RenderTextureDescriptor& descriptor, const GraphicsCaps& caps, bool depthOnly, int32_t instanceID)
{
    const char* failure = nullptr;
    switch (descriptor.dimension)
    {
        case kTexDim3D:
            // A volume needs a way to be written as well: as a render target or, failing that,
            // through random writes.
            if (!caps.has3DTextures || !(caps.has3DRenderTargets || descriptor.HasFlag(kRTFlagRandomWrite)))
                failure = "RenderTexture.Create failed: volume texture not supported.";
            break;
        case kTexDimCube:
            // Cube maps with colour pass here; only those without a colour buffer need the
            // separate depth cube capability.
            if (depthOnly && !caps.hasDepthCubeMaps)
                failure = "RenderTexture.Create failed: depth cubemap not supported.";
            break;
        case kTexDim2DArray:
            if (!caps.has2DArrays)
                failure = "RenderTexture.Create failed: 2DArray textures are not supported.";
            break;
        case kTexDimCubeArray:
            if (!caps.hasCubeArrays)
                failure = "RenderTexture.Create failed: CubeArray textures are not supported.";
            break;
        case kTexDim2D:
            break;
        default:
            // Assigned descriptors and files keep the value the dimension setter refuses; the device would make a 2D texture of it.
            LogRenderTextureError(instanceID, "RenderTexture.Create failed: unsupported dimension %d (only 2D, Cube, 3D, 2DArray, CubeArray are supported).",
                                  descriptor.dimension);
            return false;
    }
    if (failure != nullptr)
        LogRenderTextureError(instanceID, "%s", failure);
    return failure == nullptr;
}

// A texture deeper than the device makes it would report slices its surfaces do not have.
bool CheckSliceCount(const RenderTextureDescriptor& descriptor, const GraphicsCaps& caps, int32_t instanceID)
{
    int32_t maximum = 0;
    switch (descriptor.dimension)
    {
        case kTexDim3D:
            maximum = Texture3D::kMaximumSide;
            break;
        case kTexDim2DArray:
        case kTexDimCubeArray:
            maximum = caps.maxTextureArraySlices;
            break;
        default:
            // For the other dimensions volumeDepth has no upper limit here. Unknown dimensions end
            // up here too, which is why CheckDimensionSupport has to run first.
            return true;
    }
    if (descriptor.volumeDepth <= maximum)
        return true;
    LogRenderTextureError(instanceID, "RenderTexture.Create failed: volumeDepth is out of range (got %d max supported %d).", descriptor.volumeDepth,
                          maximum);
    return false;
}

// Reading the samples in a shader needs the exact count that was asked for, so an unsupported
// count fails here and is not halved as in ResolveSampleCountAndFormats. A format of none is
// skipped, as it has no surface to check.
bool CheckBindMS(const RenderTextureDescriptor& descriptor, GraphicsFormat color, GraphicsFormat depth, int32_t instanceID)
{
    const int32_t samples = descriptor.antiAliasing;
    if (!IsMultisampleCount(samples))
    {
        if (samples >= 2)
            LogRenderTextureError(instanceID, "RenderTexture.Create with bindMS failed: antiAliasing %d unsupported.", samples);
        return false;
    }
    if (color != kGraphicsFormatNone && !CanMultisample(color, samples))
    {
        LogRenderTextureError(instanceID, "RenderTexture.Create with bindMS failed: antiAliasing %d in combination with color format %s is not supported.",
                              samples, GetGraphicsFormatString(color).c_str());
        return false;
    }
    if (depth != kGraphicsFormatNone && !CanMultisample(depth, samples))
    {
        LogRenderTextureError(instanceID,
                              "RenderTexture.Create with bindMS failed: antiAliasing %d in combination with depth/stencil format %s is not supported.",
                              samples, GetGraphicsFormatString(depth).c_str());
        return false;
    }
    return true;
}

// Returns false in every case, so that a caller can log and refuse in one return statement.
bool RefuseWithoutAnyFormat(int32_t instanceID)
{
    LogRenderTextureError(instanceID, "RenderTexture.Create failed: colorFormat & depthStencilFormat cannot both be none.");
    return false;
}

bool IsStencilFormatListed(const GraphicsCaps& caps, GraphicsFormat format)
{
    // The caps keep these formats as integers, hence the cast before comparing.
    return std::find(caps.stencilTextureFormats.begin(), caps.stencilTextureFormats.end(), static_cast<int32_t>(format)) !=
           caps.stencilTextureFormats.end();
}
} // namespace

// Stops at the first failure. The descriptor is changed in place (shadow mode, automatic formats,
// size, slice count, memoryless bits), so creation has to go on with the changed one, and a
// refused descriptor may be partly changed. The order matters, as later checks rely on earlier
// corrections. The texture may be null.
bool RenderTexture::ValidateDescriptor(RenderTextureDescriptor& descriptor, const GraphicsCaps& caps, RenderTexture* texture)
{
    const int32_t id = InstanceIDOf(texture);
    if (descriptor.width < 1 || descriptor.height < 1)
    {
        LogRenderTextureError(id, "RenderTexture.Create failed: width & height must be larger than 0");
        return false;
    }
    // Has to come before the next statement, which replaces ShadowAuto with none and so removes
    // the only sign that a shadow map was wanted.
    if (descriptor.graphicsFormat == kGraphicsFormatShadowAuto)
        descriptor.shadowSamplingMode = kShadowSamplingCompareDepths;
    // From here on none is the one way to say that there is no colour buffer, which the later
    // tests depend on.
    if (descriptor.graphicsFormat == kGraphicsFormatDepthAuto || descriptor.graphicsFormat == kGraphicsFormatShadowAuto)
        descriptor.graphicsFormat = kGraphicsFormatNone;
    if (descriptor.graphicsFormat == kGraphicsFormatNone && descriptor.depthStencilFormat == kGraphicsFormatNone)
        return RefuseWithoutAnyFormat(id);
    const bool powerOfTwo = IsPowerOfTwoSize(descriptor.width) && IsPowerOfTwoSize(descriptor.height);
    // Runs before the size is fitted: equal power-of-two sides are halved in step, so a cube that
    // passes here is still square afterwards.
    if (descriptor.dimension == kTexDimCube && (descriptor.width != descriptor.height || !powerOfTwo))
    {
        LogRenderTextureError(id, "RenderTexture.Create failed: cube maps must be power of two and width must match height");
        return false;
    }
    if (!FitToMaximumSize(descriptor, caps, id))
        return false;
    // A slice count set below one after loading is one slice, as the device makes it;
    // a cube array then lacks whole cubes.
    descriptor.volumeDepth = std::max(descriptor.volumeDepth, 1);
    // Each cube takes six slices: 12 hold two cubes and pass, while 8 are refused.
    if (descriptor.dimension == kTexDimCubeArray && descriptor.volumeDepth % 6 != 0)
    {
        LogRenderTextureError(id, "RenderTexture.Create failed: cube map arrays must have a volumeDepth that is a multiple of 6");
        return false;
    }
    const GraphicsFormat colorRequested = descriptor.graphicsFormat;
    // The automatic formats have become none above, so only a real depth or stencil format set as
    // colour is caught here.
    if (IsDepthGraphicsFormat(colorRequested) || IsStencilGraphicsFormat(colorRequested))
    {
        const FormatText colorText(colorRequested);
        LogRenderTextureError(id, "RenderTexture.Create failed: color format is set to a depth/stencil format - %s (%d).", colorText.text.c_str(),
                              colorText.number);
        return false;
    }
    // A texture answers from its own descriptor, with fallback and messages, so that descriptor
    // has to match the one passed in. Without a texture no colour fallback is tried: the format
    // must be renderable as it is.
    const GraphicsFormat color = texture != nullptr ? texture->ValidateFormat(false) : descriptor.graphicsFormat;
    if (color != kGraphicsFormatNone && !caps.IsFormatSupported(color, kUsageRender, 0))
    {
        const FormatText colorText(colorRequested);
        LogRenderTextureError(id, "RenderTexture.Create failed: color format unsupported - %s (%d).", colorText.text.c_str(), colorText.number);
        return false;
    }
    // The depth format creation will use: without a texture too, as the pool creates its
    // textures without validating them again.
    const GraphicsFormat depth = texture != nullptr ? texture->ValidateDepthStencilFormat(true) : ValidateDepthFormat(descriptor, true, id);
    if (depth != kGraphicsFormatNone && !caps.IsFormatSupported(depth, kUsageRender, 0))
    {
        const FormatText depthText(descriptor.depthStencilFormat);
        LogRenderTextureError(id,
                              "RenderTexture.Create failed: depth/stencil format unsupported - %s (%d). There is no compatible format on this "
                              "platform or this fallback to a compatible format is disabled in the import inspector.",
                              depthText.text.c_str(), depthText.number);
        return false;
    }
    // A depth-stencil format without depth (stencil only, an automatic or a colour format) leaves no
    // depth buffer: without colour the texture would have nothing to render into.
    if (descriptor.graphicsFormat == kGraphicsFormatNone && depth == kGraphicsFormatNone)
        return RefuseWithoutAnyFormat(id);
    // Stencil texture formats get no fallback; one that is not listed by the device is refused.
    const GraphicsFormat stencil = texture != nullptr ? texture->GetDescriptor().stencilFormat : descriptor.stencilFormat;
    if (stencil != kGraphicsFormatNone && !IsStencilFormatListed(caps, stencil))
    {
        const FormatText stencilText(stencil);
        LogRenderTextureError(id, "RenderTexture.Create failed: stencil texture format unsupported - %s (%d).", stencilText.text.c_str(),
                              stencilText.number);
        return false;
    }
    const bool randomWrite = descriptor.HasFlag(kRTFlagRandomWrite);
    // The linear twin is what must allow load and store, so an sRGB colour format is not refused
    // merely because it cannot be written directly itself.
    if (randomWrite && color != kGraphicsFormatNone && !caps.IsFormatSupported(GetGraphicsFormatLinearFormat(color), kUsageLoadStore, 0))
    {
        const FormatText colorText(colorRequested);
        LogRenderTextureError(id, "RenderTexture.Create failed: format unsupported for random writes - %s (%d).", colorText.text.c_str(),
                              colorText.number);
        return false;
    }
    // Looks at the requested depth format, while the message below names the one that fallback
    // chose.
    const bool depthOnly = descriptor.graphicsFormat == kGraphicsFormatNone && IsDepthGraphicsFormat(descriptor.depthStencilFormat);
    if (depthOnly && randomWrite)
    {
        const FormatText depthText(depth);
        LogRenderTextureError(id, "RenderTexture.Create failed: random writes are not supported for depth only textures - format %s (%d).",
                              depthText.text.c_str(), depthText.number);
        return false;
    }
    // The slice limit is chosen by dimension, so it is checked only once the dimension is known to
    // be supported.
    if (!CheckDimensionSupport(descriptor, caps, depthOnly, id) || !CheckSliceCount(descriptor, caps, id))
        return false;
    // This conflict is settled rather than refused: random write wins, and only the colour bit is
    // cleared, leaving the other memoryless bits as they were.
    if (randomWrite && (descriptor.memorylessMode & kMemorylessColor) != 0)
    {
        LogRenderTextureWarning(id, "RenderTexture.Create: enableRandomWrite and RenderTextureMemoryless.Color are not compatible, excluding "
                                    "RenderTextureMemoryles.Color.");
        descriptor.memorylessMode &= ~kMemorylessColor;
    }
    if (descriptor.dimension == kTexDim3D && (descriptor.depthStencilFormat != kGraphicsFormatNone || depthOnly))
    {
        LogRenderTextureError(id, "RenderTexture.Create failed: 3D textures with depth are not supported.");
        return false;
    }
    // Gets the formats after fallback, because the sample count has to work with the surfaces that
    // will be made.
    if (descriptor.HasFlag(kRTFlagBindTextureMS) && !CheckBindMS(descriptor, color, depth, id))
        return false;
    // The requested count decides, before any lowering: asking for 4 samples fails even where the
    // device would end up with 1.
    if (randomWrite && descriptor.antiAliasing > 1)
    {
        LogRenderTextureError(id, "RenderTexture.Create: Requested anti-aliasing with random write flag. This is not supported.");
        return false;
    }
    // Also covers textures whose colour format was ShadowAuto, as their mode was set to compare
    // depths at the top. Every mode except none needs the capability.
    if (descriptor.shadowSamplingMode != kShadowSamplingNone && !caps.hasShadowCompare)
    {
        LogRenderTextureError(id, "RenderTexture.Create with shadow sampling failed: Hardware does not support shadow compare sampling.");
        return false;
    }
    return true;
}

// Plans the surfaces: the formats after fallback and the highest sample count, found by halving
// the request, that both accept. It reports no failure itself, so the descriptor should have
// passed ValidateDescriptor before.
RenderTextureSurfaceFormats RenderTexture::ResolveSampleCountAndFormats(const RenderTextureDescriptor& descriptor, const RenderTexture* texture)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool fallbackDisabled = descriptor.HasFlag(kRTFlagNoCompatibleFormat);
    RenderTextureSurfaceFormats result;
    if (texture != nullptr)
    {
        // Silent, so that planning does not log the format messages again.
        result.color = texture->ValidateFormat(true);
        result.depth = texture->ValidateDepthStencilFormat(true);
    }
    else
    {
        result.color = fallbackDisabled ? descriptor.graphicsFormat : caps.GetCompatibleFormatForUsage(descriptor.graphicsFormat, kUsageRender);
        result.depth = fallbackDisabled ? descriptor.depthStencilFormat : GetSupportedDepthStencilFormat(descriptor.depthStencilFormat, true);
    }
    // Brings the count into range before the search: 0 becomes 1 and 64 becomes 32.
    int32_t samples = std::clamp(descriptor.antiAliasing, 1, 32);
    // One sample skips the loop, whatever the formats support.
    if (!caps.hasMultisampling || !HasMultisampledSurfaces(descriptor.dimension))
        samples = 1;
    while (samples > 1)
    {
        // A missing buffer sets no limit, so a depth-only texture is judged by its depth format
        // alone.
        const bool colorOK = result.color == kGraphicsFormatNone || CanMultisample(result.color, samples);
        const bool depthOK = result.depth == kGraphicsFormatNone || CanMultisample(result.depth, samples);
        if (colorOK && depthOK)
            break;
        // If colour supports 8 samples but depth only 4, a request for 8 drops to 4 and stops
        // there. The loop ends at 1 at the latest, which is taken without asking the caps.
        samples /= 2;
    }
    result.samples = samples;
    return result;
}
