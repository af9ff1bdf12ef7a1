#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GfxSamplerParams.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/TextureFormat.h"

class GfxDevice;
struct GraphicsCaps;
class Texture;

// The sampler settings every texture carries; also their serialized order.
struct GLTextureSettings
{
    int32_t m_FilterMode; // 0 point, 1 bilinear, 2 trilinear
    int32_t m_Aniso; // 0: no anisotropy
    float m_MipBias;
    int32_t m_WrapU; // 0 repeat, 1 clamp, 2 mirror, 3 mirror once
    int32_t m_WrapV;
    int32_t m_WrapW;

    GLTextureSettings() { Reset(); }
    void Reset();
    // Repairs out-of-range filter and wrap modes; leaves anisotropy and bias alone.
    void CheckConsistency();

    // The sampler state the device receives, after the device's limits and the global
    // anisotropy clamp; the record itself is not changed.
    GfxSamplerParams Resolve(const GraphicsCaps& caps, int32_t dimension, bool hasMipmaps, int32_t colorSpace, int32_t shadowSamplingMode,
                             bool nonPowerOfTwo) const;
    // Sends the resolved state to the calling thread's device, else the main device.
    void Apply(TextureID texture, int32_t dimension, bool hasMipmaps, int32_t colorSpace, int32_t shadowSamplingMode, bool nonPowerOfTwo) const;
    void Apply(GfxDevice& device, TextureID texture, int32_t dimension, bool hasMipmaps, int32_t colorSpace, int32_t shadowSamplingMode,
               bool nonPowerOfTwo) const;

    static const char* GetTypeString() { return "GLTextureSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The clamp every texture's anisotropy goes through (initially 1 to 16). Limits
// outside [1, 16] are logged and kept.
void SetAnisoLimits(int32_t minimum, int32_t maximum);
void GetAnisoLimits(int32_t& minimum, int32_t& maximum);

// Point filtering when the device cannot filter the format (or any fallback of it).
void ValidateFilterModeForFormat(GLTextureSettings& settings, TextureFormat format);
void ValidateRenderTextureFilterMode(GLTextureSettings& settings, GraphicsFormat format);

// What shader binding code needs of a bound texture.
struct TextureShaderParams
{
    TextureID texture = 0;
    int32_t dimension = 0;
    int32_t vrUsage = 0;
    bool bindMultisampled = false;
    float texelWidth = 1.0f, texelHeight = 1.0f;
    float width = 0.0f, height = 0.0f;
    Vector4f hdrDecode;
};
// With a null texture only the id is written, as 0.
void FillTextureShaderParams(TextureShaderParams& params, const Texture* texture);
