/*
 * Turns a texture's stored sampler settings into the state a device receives. Apply picks the
 * device and sends what Resolve computes from the record, the device capabilities and the global
 * anisotropy limits. The validation functions work the other way: they edit the record itself when
 * a format cannot be filtered.
 */
#include "graphics/textures/TextureSettings.h"

#include <algorithm>

#include "core/log/Log.h"
#include "files/serialization/Transfer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureHDRDecode.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
// Resolve reads these limits when it runs, so new ones reach a texture only when its settings are
// applied again.
int32_t s_UserMinAniso = 1;
int32_t s_UserMaxAniso = 16;

constexpr int32_t kWrapClamp = 1;
constexpr int32_t kWrapMirror = 2;
constexpr int32_t kWrapMirrorOnce = 3;
constexpr int32_t kDimension2D = 2;

// Point filtering when the device has no compatible format it can filter.
void DowngradeUnlessFilterable(GLTextureSettings& settings, GraphicsFormat format, uint32_t usageMask)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsFormat compatible = caps.GetCompatibleFormat(format, usageMask);
    // A substitute format must exist and must itself support linear filtering. The order of the
    // tests keeps the none value out of the second query.
    if (compatible == kGraphicsFormatNone || !caps.IsFormatSupported(compatible, kUsageLinear, 0))
        settings.m_FilterMode = 0;
}
} // namespace

// The constructor runs this, so a new record has no unset field: bilinear, anisotropy 1, no bias,
// repeat on all axes.
void GLTextureSettings::Reset()
{
    m_FilterMode = 1;
    m_Aniso = 1;
    m_MipBias = 0.0f;
    m_WrapU = m_WrapV = m_WrapW = 0;
}

// Values snap to the nearest valid mode: a filter of 7 becomes 2, a wrap of -1 becomes 0.
void GLTextureSettings::CheckConsistency()
{
    m_FilterMode = std::clamp(m_FilterMode, 0, 2);
    m_WrapU = std::clamp(m_WrapU, 0, 3);
    m_WrapV = std::clamp(m_WrapV, 0, 3);
    m_WrapW = std::clamp(m_WrapW, 0, 3);
}

GfxSamplerParams GLTextureSettings::Resolve(const GraphicsCaps& caps, int32_t dimension, bool hasMipmaps, int32_t colorSpace,
                                            int32_t shadowSamplingMode, bool nonPowerOfTwo) const
{
    GfxSamplerParams params;
    params.dimension = dimension;
    // The wraps are clamped here too, as the record may not have gone through CheckConsistency.
    int32_t* wraps[3] = {&params.wrapU, &params.wrapV, &params.wrapW};
    const int32_t stored[3] = {m_WrapU, m_WrapV, m_WrapW};
    for (int i = 0; i < 3; ++i)
        *wraps[i] = std::clamp(stored[i], 0, 3);

    // Restricted non-power-of-two support samples 2D textures clamped only.
    if (nonPowerOfTwo && caps.npotSupport == 1 && dimension == kDimension2D)
        params.wrapU = params.wrapV = params.wrapW = kWrapClamp;

    // Runs after the forced clamp above, so a texture clamped there causes no warning. The warning
    // comes once a call, not once an axis.
    if (!caps.hasMirrorOnceWrap)
    {
        if (params.wrapU == kWrapMirrorOnce || params.wrapV == kWrapMirrorOnce || params.wrapW == kWrapMirrorOnce)
        {
            LogFormat(kLogScriptingWarning,
                      "Using mirror once texture wrap mode which is not supported by the platform. Using mirror wrap mode instead, check "
                      "SystemInfo.supportsTextureWrapMirrorOnce before using.\n");
        }
        for (int32_t* wrap : wraps)
        {
            if (*wrap == kWrapMirrorOnce)
                *wrap = kWrapMirror;
        }
    }

    // Trilinear filtering blends between mip levels, so without mips it becomes bilinear. Other
    // values pass through unclamped.
    params.filter = m_FilterMode == 2 && !hasMipmaps ? 1 : m_FilterMode;
    // With limits 4 and 8, a stored 2 gives 4, 6 stays 6 and 12 gives 8. A stored 0 or point
    // filtering gives 1, even below the minimum.
    if (m_FilterMode == 0 || m_Aniso == 0)
        params.anisotropy = 1;
    else if (m_Aniso < s_UserMinAniso)
        params.anisotropy = s_UserMinAniso;
    else
        params.anisotropy = std::min(m_Aniso, s_UserMaxAniso);
    params.mipBias = m_MipBias;
    params.hasMipmaps = hasMipmaps;
    params.colorSpace = colorSpace;
    params.shadowSamplingMode = shadowSamplingMode;
    return params;
}

void GLTextureSettings::Apply(TextureID texture, int32_t dimension, bool hasMipmaps, int32_t colorSpace, int32_t shadowSamplingMode,
                              bool nonPowerOfTwo) const
{
    // Without a device the call does nothing, and nothing is kept to be applied later.
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        Apply(*device, texture, dimension, hasMipmaps, colorSpace, shadowSamplingMode, nonPowerOfTwo);
}

void GLTextureSettings::Apply(GfxDevice& device, TextureID texture, int32_t dimension, bool hasMipmaps, int32_t colorSpace,
                              int32_t shadowSamplingMode, bool nonPowerOfTwo) const
{
    // The capabilities are the global ones, not queried from the device passed in.
    device.SetTextureParams(texture, Resolve(GetGraphicsCaps(), dimension, hasMipmaps, colorSpace, shadowSamplingMode, nonPowerOfTwo));
}

template<class TransferFunction>
void GLTextureSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TRANSFER(m_FilterMode);
    TRANSFER(m_Aniso);
    TRANSFER(m_MipBias);
    // Compiled for SafeBinaryRead alone; the other transfer types go straight to the three
    // separate wrap fields.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // The first version stored one wrap mode for all three axes.
        if (transfer.IsVersionAtMost(1))
        {
            transfer.Transfer(m_WrapU, "m_WrapMode");
            m_WrapV = m_WrapW = m_WrapU;
            return;
        }
    }
    TRANSFER(m_WrapU);
    TRANSFER(m_WrapV);
    TRANSFER(m_WrapW);
}

// The template's body is in this file, so the versions that other files link against have to be
// instantiated here.
INSTANTIATE_TEMPLATE_TRANSFER(GLTextureSettings)

void SetAnisoLimits(int32_t minimum, int32_t maximum)
{
    s_UserMinAniso = minimum;
    s_UserMaxAniso = maximum;
    if (minimum <= 0)
        LogFormat(kLogError, "gUserMinAniso < 1");
    if (maximum > 16)
        LogFormat(kLogError, "gUserMaxAniso > 16");
}

void GetAnisoLimits(int32_t& minimum, int32_t& maximum)
{
    minimum = s_UserMinAniso;
    maximum = s_UserMaxAniso;
}

void ValidateFilterModeForFormat(GLTextureSettings& settings, TextureFormat format)
{
    // Point filtering needs a format that can be sampled; the other modes ask for filtering as
    // well, which narrows the choice of compatible formats.
    const uint32_t usage = settings.m_FilterMode <= 0 ? kUsageMaskSample : kUsageMaskSample | kUsageMaskLinear;
    DowngradeUnlessFilterable(settings, GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(format), false), usage);
}

void ValidateRenderTextureFilterMode(GLTextureSettings& settings, GraphicsFormat format)
{
    // Compatibility is judged by rendering here, while the helper still tests the resulting format
    // for filtering.
    DowngradeUnlessFilterable(settings, format, kUsageMaskRender);
}

void FillTextureShaderParams(TextureShaderParams& params, const Texture* texture)
{
    if (texture == nullptr)
    {
        params.texture = 0;
        return;
    }
    params.texture = texture->GetTextureID();
    params.dimension = texture->GetDimension();
    params.vrUsage = texture->GetVRUsage();
    params.bindMultisampled = texture->GetBindTextureMS();
    params.texelWidth = texture->GetTexelSizeX();
    params.texelHeight = texture->GetTexelSizeY();
    params.width = static_cast<float>(texture->GetImageWidth());
    params.height = static_cast<float>(texture->GetImageHeight());
    // An active colour space of 1 selects the linear decode row, any other value the gamma row.
    params.hdrDecode = GetTextureHDRDecodeValues(texture->GetUsageMode(), texture->GetActiveTextureColorSpace() == 1);
}
