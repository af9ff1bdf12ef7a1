/*
 * Picks the mip level a 2D upload starts at, then sends the rest of the chain to the current
 * device. UploadTextureWithMipFit takes its start from ChooseUploadMipLevel and skips that many
 * levels' bytes in the caller's data. The format fallback is a separate choice, but it reads the
 * same global device caps as the size limit.
 */
#include "rendering/renderers/util/TextureUploadMipFit.h"

#include <algorithm>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"

namespace
{
constexpr int32_t kSmallestUploadSide = 8;
constexpr GraphicsFormat kFallbackRGBA = 8;

// A side at `level`; levels past the width of the type leave nothing of it.
int32_t SideAtLevel(int32_t side, int32_t level) { return level < 31 ? side >> level : 0; }
} // namespace

uint32_t ChooseUploadMipLevel(int32_t requestedSkip, int32_t mipCount, int32_t width, int32_t height)
{
    int32_t level = std::max(requestedSkip, 0);
    // Level 0 ends the loop however small the texture is: 1024 x 16 with a skip of 5 comes down to
    // level 1 (16 >> 1 = 8), while 4 x 4 comes down to 0.
    while (level > 0 && (SideAtLevel(width, level) < kSmallestUploadSide || SideAtLevel(height, level) < kSmallestUploadSide))
        --level;
    // The outer max makes an empty chain give level 0 rather than -1.
    level = std::max(0, std::min(level, mipCount - 1));
    const int32_t maximum = GetGraphicsCaps().maxTextureSize;
    int32_t levelWidth = std::max(width >> level, 1), levelHeight = std::max(height >> level, 1);
    // The device limit outranks the 8-texel rule, so this loop may pass it; the last level ends it
    // even if still too large.
    while (level < mipCount - 1 && (levelWidth > maximum || levelHeight > maximum))
    {
        ++level;
        levelWidth = std::max(levelWidth / 2, 1);
        levelHeight = std::max(levelHeight / 2, 1);
    }
    return static_cast<uint32_t>(level);
}

bool UploadTextureWithMipFit(TextureID texture, int32_t requestedSkip, GraphicsFormat format, int32_t mipCount, int32_t& width,
                             int32_t& height, int32_t& firstMip, uint32_t uploadFlags, const void* data)
{
    firstMip = static_cast<int32_t>(ChooseUploadMipLevel(requestedSkip, mipCount, width, height));
    // Both sizes need the level 0 dimensions, so they are taken before width and height are
    // overwritten.
    const uint64_t skippedBytes = ComputeMipChainSize(width, height, 1, format, firstMip);
    const uint64_t totalBytes = ComputeMipChainSize(width, height, 1, format, mipCount);
    width = std::max(width >> firstMip, 1);
    height = std::max(height >> firstMip, 1);
    if (GfxDevice* device = GetGfxDevice())
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        device->UploadTexture2D(texture, 2, bytes == nullptr ? nullptr : bytes + skippedBytes, static_cast<size_t>(totalBytes - skippedBytes),
                                width, height, format, mipCount - firstMip, uploadFlags);
    }
    const int32_t maximum = GetGraphicsCaps().maxTextureSize;
    return width <= maximum && height <= maximum;
}

GraphicsFormat GetUploadFallbackFormat(GraphicsFormat format)
{
    GraphicsFormat candidate = kFallbackRGBA;
    if (format == 24)
        candidate = 48;
    else if (format >= 66 && format <= 71)
        candidate = 73;
    // The RGBA fallback is returned without asking the caps about it.
    return candidate != kFallbackRGBA && GetGraphicsCaps().IsFormatSupported(candidate, kUsageSample, 0) ? candidate : kFallbackRGBA;
}
