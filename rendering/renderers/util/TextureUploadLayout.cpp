#include "rendering/renderers/util/TextureUploadLayout.h"

#include <algorithm>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/TextureUploadPreparation.h"

namespace
{
constexpr int32_t kSmallestUploadSide = 8;

// The one rule behind both public names: lower the drop count while the first kept
// level would have a side below 8 texels, keep at least one level, then raise it
// while a side exceeds the device's limit (never past the last level).
int32_t ChooseFirstUploadMip(int32_t mipsToDrop, int32_t mipCount, int32_t width, int32_t height)
{
    int32_t drop = std::max(mipsToDrop, 0);
    while (drop > 0 && ((width >> drop) < kSmallestUploadSide || (height >> drop) < kSmallestUploadSide))
        --drop;
    drop = std::max(0, std::min(drop, mipCount - 1));
    const int32_t maximum = GetGraphicsCaps().maxTextureSize;
    while (drop < mipCount - 1 && std::max(std::max(width >> drop, 1), std::max(height >> drop, 1)) > maximum)
        ++drop;
    return drop;
}
} // namespace

int32_t ComputeCrunchMipsToDrop(int32_t mipsToDrop, int32_t mipCount, int32_t width, int32_t height)
{
    return ChooseFirstUploadMip(mipsToDrop, mipCount, width, height);
}

bool ComputeTextureLevelLayout(int32_t /*dimension*/, int32_t mipsToDrop, TextureFormat format, int32_t mipCount, int32_t& width,
                               int32_t& height, int32_t& mipsSkipped, uint64_t& firstLevelOffset, uint64_t& dataSize,
                               bool /*preProcessed*/, const void* /*platformBlob*/)
{
    // Levels lie back to back, level 0 first, in the TextureFormat's sizes; the
    // Metal device keeps that layout for every format and pre-processed data alike.
    const int32_t drop = ChooseFirstUploadMip(mipsToDrop, mipCount, width, height);
    firstLevelOffset = GetTextureFormatMipChainSize(width, height, format, drop);
    const int32_t keptWidth = std::max(width >> drop, 1), keptHeight = std::max(height >> drop, 1);
    dataSize = GetTextureFormatMipChainSize(keptWidth, keptHeight, format, std::max(mipCount - drop, 1));
    width = keptWidth;
    height = keptHeight;
    mipsSkipped = drop;
    return std::max(keptWidth, keptHeight) <= GetGraphicsCaps().maxTextureSize;
}

GraphicsFormat GetDecompressionTargetFormat(TextureFormat format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (format == 24 && caps.IsFormatSupported(48, kUsageSample, 0))
        return 48;
    if (format >= 66 && format <= 71 && caps.IsFormatSupported(73, kUsageSample, 0))
        return 73;
    return 8;
}

void InstallTextureUploadLayoutHooks()
{
    TextureUploadLayoutHooks& hooks = GetTextureUploadLayoutHooks();
    hooks.computeTextureLevelLayout = &ComputeTextureLevelLayout;
    hooks.computeCrunchMipsToDrop = &ComputeCrunchMipsToDrop;
    hooks.getDecompressionTargetFormat = &GetDecompressionTargetFormat;
}
