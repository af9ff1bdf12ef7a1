#pragma once

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

// Flag bits of a render texture's descriptor.
enum RenderTextureFlags : uint32_t
{
    kRTFlagMipMap = 0x1,
    kRTFlagAutoGenerateMips = 0x2,
    kRTFlagSRGB = 0x4,
    kRTFlagEyeTexture = 0x8,
    kRTFlagRandomWrite = 0x10,
    // Temporaries: created on first use, contents discarded when handed out again.
    kRTFlagCreatedFromScript = 0x20,
    // Temporaries: not switched into fast memory; the depth surface gets creation flag 0x20.
    kRTFlagNoFastMemory = 0x40,
    kRTFlagAllowVerticalFlip = 0x80,
    kRTFlagNoResolvedColorSurface = 0x100,
    kRTFlagNoResolvedDepthSurface = 0x200,
    kRTFlagDynamicallyScalable = 0x400,
    kRTFlagBindTextureMS = 0x800,
    kRTFlagDepthBindableMS = 0x1000,
    kRTFlagNoCompatibleFormat = 0x2000,
};

// Bits of the memoryless mode.
enum RenderTextureMemoryless : uint32_t
{
    kMemorylessColor = 0x1,
    kMemorylessDepth = 0x2,
    kMemorylessMSAA = 0x4,
};

enum ShadowSamplingMode : int32_t
{
    kShadowSamplingCompareDepths = 0,
    kShadowSamplingRawDepth = 1,
    kShadowSamplingNone = 2,
};

// Colour formats that mean "no colour, a depth (or shadow) map".
constexpr GraphicsFormat kGraphicsFormatDepthAuto = 142;
constexpr GraphicsFormat kGraphicsFormatShadowAuto = 143;

// Thirteen 32-bit fields; the temporary pool hashes and compares all 52 bytes
// and managed code copies the record whole, so the layout is fixed.
struct RenderTextureDescriptor
{
    int32_t width;
    int32_t height;
    int32_t antiAliasing;
    int32_t volumeDepth;
    int32_t mipCount;
    GraphicsFormat graphicsFormat;
    GraphicsFormat stencilFormat;
    GraphicsFormat depthStencilFormat;
    int32_t dimension;
    int32_t shadowSamplingMode;
    int32_t vrUsage;
    uint32_t flags;
    uint32_t memorylessMode;

    bool HasFlag(uint32_t flag) const { return (flags & flag) != 0; }
    void SetFlag(uint32_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }
    // The bind-multisampled flag, where the dimension has multisampled surfaces on this device.
    bool BindsMultisampled() const;

    // Sizes, sample count and mip count forced into their valid ranges.
    void Sanitize();
};
static_assert(sizeof(RenderTextureDescriptor) == 52, "the descriptor is exchanged and hashed as 52 bytes");

bool operator==(const RenderTextureDescriptor& a, const RenderTextureDescriptor& b);

// Only 2D textures and 2D arrays bind as multisampled textures.
bool CanBindMultisampled(int32_t dimension);
// 2D textures, and 2D arrays where the caps allow, are made with more than one sample.
bool HasMultisampledSurfaces(int32_t dimension);

// The defaults: 256 x 256 RGBA8 2D, one sample, the caps' default depth format, auto mips.
void InitRenderTextureDesc(RenderTextureDescriptor& descriptor);

// 0, DepthAuto or ShadowAuto: the texture has no colour surface of its own format.
inline bool IsNoColorFormat(GraphicsFormat format)
{
    return format == kGraphicsFormatNone || format == kGraphicsFormatDepthAuto || format == kGraphicsFormatShadowAuto;
}
