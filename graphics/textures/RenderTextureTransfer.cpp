// How a render texture's descriptor is stored in scenes and asset files, with the
// upgrade rules of older data. Loading never creates the surfaces.
#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
constexpr int32_t kRenderTextureVersion = 5;
constexpr GraphicsFormat kDepth16 = 90, kDepth24Stencil8 = 92;
constexpr GraphicsFormat kVideoAuto = 144;
// Sides and volume depths a read accepts where the device allows fewer.
constexpr int32_t kReadLimit = 2048;

// The first format rendering to the legacy render-texture format `code`, as its sRGB
// (read-write mode 2, or 0 in a linear-space project) or linear twin.
GraphicsFormat GetGraphicsFormatFromRenderTextureFormat(int32_t code, int32_t readWrite)
{
    const bool srgb = readWrite == 2 || (readWrite == 0 && GetActiveColorSpace() == 1);
    for (GraphicsFormat format = 1; format <= kGraphicsFormatLast; ++format)
    {
        if (static_cast<int32_t>(GetRenderTextureFormat(format)) != code)
            continue;
        const GraphicsFormat twin = srgb ? GetSRGBFormat(format) : GetGraphicsFormatLinearFormat(format);
        return twin != kGraphicsFormatNone ? twin : format;
    }
    return kGraphicsFormatNone;
}

// The stored flag bits, as the six bools of the file hold them.
struct StoredFlags
{
    bool mipMap, generateMips, srgb, dynamicScale, bindMS, compatibleFormat;

    explicit StoredFlags(const RenderTextureDescriptor& descriptor)
        : mipMap(descriptor.HasFlag(kRTFlagMipMap)), generateMips(descriptor.HasFlag(kRTFlagAutoGenerateMips)),
          srgb(descriptor.HasFlag(kRTFlagSRGB)), dynamicScale(descriptor.HasFlag(kRTFlagDynamicallyScalable)),
          bindMS(descriptor.HasFlag(kRTFlagBindTextureMS)), compatibleFormat(!descriptor.HasFlag(kRTFlagNoCompatibleFormat))
    {
    }
    void ApplyTo(RenderTextureDescriptor& descriptor) const
    {
        descriptor.SetFlag(kRTFlagMipMap, mipMap);
        descriptor.SetFlag(kRTFlagAutoGenerateMips, generateMips);
        descriptor.SetFlag(kRTFlagSRGB, srgb);
        descriptor.SetFlag(kRTFlagDynamicallyScalable, dynamicScale);
        descriptor.SetFlag(kRTFlagBindTextureMS, bindMS);
        descriptor.SetFlag(kRTFlagNoCompatibleFormat, !compatibleFormat);
    }
};

// The colour format as this project samples it: the sRGB twin for sRGB data in linear space.
void ApplyColorFormat(RenderTextureDescriptor& descriptor, GraphicsFormat color, bool srgb)
{
    if (GetActiveColorSpace() == 1 && srgb)
    {
        descriptor.graphicsFormat = GetSRGBFormat(color) != kGraphicsFormatNone ? GetSRGBFormat(color) : color;
        descriptor.SetFlag(kRTFlagSRGB, true);
    }
    else
        descriptor.graphicsFormat = GetGraphicsFormatLinearFormat(color) != kGraphicsFormatNone ? GetGraphicsFormatLinearFormat(color) : color;
}
// Sizes within the device's limits (or 2048) and formats that exist; otherwise the
// read is logged and the descriptor keeps what it had.
bool ReadDescriptionFits(const RenderTexture& texture, const RenderTextureDescriptor& read, int32_t color, int32_t depth)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t maximumSide = std::max(caps.maxRenderTextureSize, kReadLimit);
    const int32_t maximumDepth = std::max(caps.maxTextureArraySlices, kReadLimit);
    const auto formatExists = [](int32_t format) { return format >= 0 && format <= static_cast<int32_t>(kGraphicsFormatLast); };
    if (read.width >= 0 && read.height >= 0 && read.width <= maximumSide && read.height <= maximumSide && read.volumeDepth >= 0 &&
        read.volumeDepth <= maximumDepth && formatExists(color) && formatExists(depth))
        return true;
    char message[200];
    std::snprintf(message, sizeof(message), "RenderTexture data is damaged: %dx%dx%d with colour format %d and depth format %d.", read.width,
                  read.height, read.volumeDepth, color, depth);
    LogWithContext(message, kLogError, texture);
    return false;
}
} // namespace

template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kRenderTextureVersion);
    Super::Transfer(transfer);
    const RenderTextureDescriptor before = m_Descriptor;
    transfer.Transfer(m_Descriptor.width, "m_Width");
    transfer.Transfer(m_Descriptor.height, "m_Height");
    transfer.Transfer(m_Descriptor.antiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_Descriptor.mipCount, "m_MipCount");
    int32_t depthFormat = static_cast<int32_t>(m_Descriptor.depthStencilFormat);
    int32_t colorFormat = static_cast<int32_t>(m_Descriptor.graphicsFormat);
    transfer.Transfer(depthFormat, "m_DepthStencilFormat");
    transfer.Transfer(colorFormat, "m_ColorFormat");
    StoredFlags flags(m_Descriptor);
    transfer.Transfer(flags.mipMap, "m_MipMap");
    transfer.Transfer(flags.generateMips, "m_GenerateMips");
    transfer.Transfer(flags.srgb, "m_SRGB");
    transfer.Transfer(flags.dynamicScale, "m_UseDynamicScale");
    transfer.Transfer(flags.bindMS, "m_BindMS");
    transfer.Transfer(flags.compatibleFormat, "m_EnableCompatibleFormat", kAlignBytesFlag);

    bool readsShadowMode = true;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(1))
            colorFormat = static_cast<int32_t>(GetGraphicsFormatFromRenderTextureFormat(colorFormat, flags.srgb ? 2 : 1));
        if (transfer.IsVersionAtMost(4))
        {
            readsShadowMode = false;
            if (colorFormat == static_cast<int32_t>(kGraphicsFormatShadowAuto))
                m_Descriptor.shadowSamplingMode = kShadowSamplingCompareDepths;
            if (colorFormat >= static_cast<int32_t>(kGraphicsFormatDepthAuto) && colorFormat <= static_cast<int32_t>(kVideoAuto))
                colorFormat = 0;
        }
        if (transfer.IsVersionAtMost(3))
        {
            int32_t oldDepthFormat = 0;
            transfer.Transfer(oldDepthFormat, "m_DepthFormat");
            depthFormat = static_cast<int32_t>(oldDepthFormat == 0 ? 0 : oldDepthFormat == 1 ? kDepth16 : kDepth24Stencil8);
        }
    }
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_Descriptor.dimension, "m_Dimension");
    transfer.Transfer(m_Descriptor.volumeDepth, "m_VolumeDepth");
    if (readsShadowMode)
        transfer.Transfer(m_Descriptor.shadowSamplingMode, "m_ShadowSamplingMode");
    if (!transfer.IsReading())
        return;
    if (!ReadDescriptionFits(*this, m_Descriptor, colorFormat, depthFormat))
    {
        m_Descriptor = before;
        return;
    }
    flags.ApplyTo(m_Descriptor);
    ApplyColorFormat(m_Descriptor, static_cast<GraphicsFormat>(colorFormat), flags.srgb);
    m_Descriptor.depthStencilFormat = static_cast<GraphicsFormat>(depthFormat);
    // The surfaces (and the memory their creation counted) follow the old description:
    // they go under it, and the next use creates what was read. Nobody released the
    // texture: no warning, and cameras keep it as their target.
    if (IsCreated() && !(m_Descriptor == before))
    {
        const RenderTextureDescriptor read = m_Descriptor;
        m_Descriptor = before;
        UnbindAndDestroySurfaces(false);
        m_Descriptor = read;
    }
}

VISTREL_IMPLEMENT_TRANSFER(RenderTexture)
