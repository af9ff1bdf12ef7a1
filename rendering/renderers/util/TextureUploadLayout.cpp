#include "rendering/renderers/util/TextureUploadLayout.h"

#include <algorithm>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "rendering/renderers/util/TextureUploadMipFit.h"

namespace
{
int32_t ChooseFirstUploadMip(int32_t mipsToDrop, int32_t mipCount, int32_t width, int32_t height)
{
    return static_cast<int32_t>(ChooseUploadMipLevel(mipsToDrop, mipCount, width, height));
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
    // BC6H and the HDR ASTC formats share their numbers with the graphics formats the fallback rule names.
    return GetUploadFallbackFormat(static_cast<GraphicsFormat>(format));
}

void InstallTextureUploadLayoutHooks()
{
    TextureUploadLayoutHooks& hooks = GetTextureUploadLayoutHooks();
    hooks.computeTextureLevelLayout = &ComputeTextureLevelLayout;
    hooks.computeCrunchMipsToDrop = &ComputeCrunchMipsToDrop;
    hooks.getDecompressionTargetFormat = &GetDecompressionTargetFormat;
}
