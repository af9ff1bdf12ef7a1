/*
 * Fills in, corrects and compares render texture descriptors, the plain records that creation
 * works from. Sanitize forces sizes and counts into range, while the multisampling helpers combine
 * the dimension with what the device's caps allow.
 */
#include "graphics/textures/RenderTextureDescriptor.h"

#include <algorithm>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"

void InitRenderTextureDesc(RenderTextureDescriptor& descriptor)
{
    descriptor.width = 256;
    descriptor.height = 256;
    descriptor.antiAliasing = 1;
    descriptor.volumeDepth = 1;
    descriptor.mipCount = -1;
    descriptor.graphicsFormat = 8;
    descriptor.stencilFormat = kGraphicsFormatNone;
    descriptor.depthStencilFormat = GetGraphicsCaps().GetDefaultFormat(kDefaultFormatDepth, 0);
    descriptor.dimension = kTexDim2D;
    descriptor.shadowSamplingMode = kShadowSamplingNone;
    descriptor.vrUsage = 0;
    descriptor.flags = kRTFlagAutoGenerateMips | kRTFlagAllowVerticalFlip;
    descriptor.memorylessMode = 0;
}

void RenderTextureDescriptor::Sanitize()
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    volumeDepth = std::max(volumeDepth, 1);
    // 0 becomes 1 and 64 becomes 32; values in between, such as 3, are kept and not rounded.
    antiAliasing = std::clamp(antiAliasing, 1, 32);
    if (IsNoColorFormat(graphicsFormat) && IsDepthGraphicsFormat(depthStencilFormat))
        flags &= ~kRTFlagMipMap;
    // Cube faces are square: 512 x 256 becomes 512 x 512. The width has already been raised to at
    // least 1.
    if (dimension == kTexDimCube)
        height = width;
    if (mipCount == 0)
        mipCount = -1;
}

// Looks at the dimension alone; HasMultisampledSurfaces also asks the caps about arrays.
bool CanBindMultisampled(int32_t dimension) { return dimension == kTexDim2D || dimension == kTexDim2DArray; }

bool HasMultisampledSurfaces(int32_t dimension)
{
    return dimension == kTexDim2D || (dimension == kTexDim2DArray && GetGraphicsCaps().hasMultisampled2DArray);
}

bool RenderTextureDescriptor::BindsMultisampled() const { return HasFlag(kRTFlagBindTextureMS) && HasMultisampledSurfaces(dimension); }

// Compares all thirteen fields. A field added to the struct must be added here too, or descriptors
// differing only in it would count as equal.
bool operator==(const RenderTextureDescriptor& a, const RenderTextureDescriptor& b)
{
    return a.width == b.width && a.height == b.height && a.antiAliasing == b.antiAliasing && a.volumeDepth == b.volumeDepth &&
           a.mipCount == b.mipCount && a.graphicsFormat == b.graphicsFormat && a.stencilFormat == b.stencilFormat &&
           a.depthStencilFormat == b.depthStencilFormat && a.dimension == b.dimension && a.shadowSamplingMode == b.shadowSamplingMode &&
           a.vrUsage == b.vrUsage && a.flags == b.flags && a.memorylessMode == b.memorylessMode;
}
