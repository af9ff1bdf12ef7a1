#include <algorithm>
#include <cstring>

#include "graphics/meshes/ImageConversion.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/meshes/ImageScaling.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// A negative size is empty too: the row loops would read it as a huge count.
bool IsEmpty(const ImageReference& image)
{
    return image.width <= 0 || image.height <= 0 || image.data == nullptr;
}

// A view that reads the image bottom row first.
ImageReference FlippedView(const ImageReference& image)
{
    ImageReference view = image;
    view.data = image.GetRowPtr(image.height - 1);
    view.rowBytes = -image.rowBytes;
    return view;
}

void CopyRows(const ImageReference& source, const ImageReference& destination)
{
    const size_t rowBytes = static_cast<size_t>(std::min(source.width, destination.width)) * GetBlitBytesPerPixel(source.format);
    const int32_t rows = std::min(source.height, destination.height);
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(destination.GetRowPtr(y), source.GetRowPtr(y), rowBytes);
}
} // namespace

void ImageBlit(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode)
{
    if (IsEmpty(source) || IsEmpty(destination))
        return;
    const bool scale = (mode == kImageBlitPoint || mode == kImageBlitBilinear) &&
                       (source.width != destination.width || source.height != destination.height);
    if (!scale && source.format == destination.format)
    {
        // Pixel sizes are only known for the blit formats; anything else would be copied wrongly.
        if (!IsBlitFormat(source.format))
        {
            LogUnsupportedConversion(source.format, destination.format);
            return;
        }
        CopyRows(source, destination);
    }
    else if (!scale)
        ImageBlitConvert(source, destination);
    else if (IsFloatFormat(source.format) || IsFloatFormat(destination.format))
        ImageBlitScaledFloat(source, destination);
    else
        ImageBlitScaled(source, destination, mode);
}

bool CanImageBlitCopy(GraphicsFormat from, GraphicsFormat to)
{
    if (from == to)
        return IsBlitFormat(from);
    ConversionPath path;
    BuildConversionPath(from, to, path);
    return !path.HasEmptyStep();
}

void ImageBlitFlipped(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode)
{
    if (IsEmpty(source))
        return;
    ImageBlit(FlippedView(source), destination, mode);
}

void ImageBlitRect(const ImageReference& source, const ImageReference& destination, int32_t x, int32_t y)
{
    if (IsEmpty(source) || IsEmpty(destination))
        return;
    // In 64 bits: a placement near the int32 limits (readbacks pass the caller's) must not wrap.
    const int64_t width = std::min<int64_t>(int64_t(x) + source.width, destination.width) - std::max(x, 0);
    const int64_t height = std::min<int64_t>(int64_t(y) + source.height, destination.height) - std::max(y, 0);
    if (width <= 0 || height <= 0)
        return;
    ImageReference target = destination;
    target.width = int32_t(width);
    target.height = int32_t(height);
    target.data = destination.GetRowPtr(std::max(y, 0)) + GetBlitBytesPerPixel(destination.format) * std::max(x, 0);
    ImageReference part = source;
    part.width = int32_t(width);
    part.height = int32_t(height);
    part.data = source.GetRowPtr(std::max(y, 0) - y) + GetBlitBytesPerPixel(source.format) * (std::max(x, 0) - x);
    ImageBlit(part, target, kImageBlitCopy);
}

void ImageBlitRectFlipped(const ImageReference& source, const ImageReference& destination, int32_t x, int32_t y)
{
    if (IsEmpty(source))
        return;
    ImageBlitRect(FlippedView(source), destination, x, y);
}
