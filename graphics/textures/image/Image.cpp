/*
 * Manages pixel memory for images and guards the low-level blit, clear and flip routines. An
 * ImageReference describes pixels by pointer, size, row stride and format without freeing them,
 * while Image owns its block and frees it under its label. Null data stands for an image without
 * pixels, and the drawing operations here skip it, so an unsupported format or empty size leads to
 * no work. Setting up an image has a fixed order: release or keep the old block, describe the new
 * layout, then allocate from that description.
 */
#include <algorithm>

#include "core/math/ColorRGBA.h"
#include "core/memory/MemoryManager.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/image/ImageReference.h"

// Allocate asks this about the format Init has already made linear, so an sRGB format counts
// through its linear twin.
bool IsImageFormat(GraphicsFormat format)
{
    switch (format)
    {
        case 5: case 6: case 7: case 8:
        case 21: case 22: case 23: case 24:
        case 45: case 46: case 48:
        case 49: case 50: case 51: case 52:
        case 54: case 58: case 59: case 66: case 67: case 69: case 73: case 88: case 89: case 141:
            return true;
        default:
            return false;
    }
}

void ImageReference::Init(GraphicsFormat format_, int32_t width_, int32_t height_, int32_t rowBytes_, void* data_)
{
    format = GetGraphicsFormatLinearFormat(format_);
    width = width_;
    height = height_;
    rowBytes = rowBytes_;
    data = data_;
}

// Returns a view into the same pixels with the parent's row stride, usable only while they exist.
// On a width of 100, x = 90 with clip width 50 leaves 10. A negative x starts at 0 and keeps the
// requested width; a start at or past the edge gives size 0 with a non-null pointer.
ImageReference ImageReference::ClipImage(int32_t x, int32_t y, int32_t clipWidth, int32_t clipHeight) const
{
    if (data == nullptr)
        return ImageReference(format, 0, 0, 0, nullptr);
    const int32_t left = std::clamp(x, 0, width);
    const int32_t top = std::clamp(y, 0, height);
    // 64 bits: a script's clip size may reach the int32 limit.
    const int32_t clippedWidth = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(int64_t(left) + clipWidth, width) - left));
    const int32_t clippedHeight = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(int64_t(top) + clipHeight, height) - top));
    return ImageReference(format, clippedWidth, clippedHeight, rowBytes, GetRowPtr(top) + ComputeGraphicsFormatRowSize(left, format));
}

void Image::Construct(int32_t width_, int32_t height_, GraphicsFormat format_, MemLabelId label)
{
    // Must come before the label changes, because the old block is freed under m_Label.
    Destroy();
    m_Label = label;
    Init(format_, width_, height_, ComputeGraphicsFormatRowSize(width_, format_), nullptr);
    Allocate();
}

// Overwrites data without freeing it, so callers destroy the old block first. The byte count is
// multiplied as size_t so that it is not limited to 32 bits.
void Image::Allocate()
{
    data = nullptr;
    if (IsImageFormat(format) && width > 0 && height > 0)
        data = VISTREL_MALLOC_ALIGNED(m_Label, static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 16);
}

void Image::Reformat(int32_t width_, int32_t height_, GraphicsFormat format_, bool allowShrink)
{
    // Must be read before Init replaces the old layout. The block's size is derived, not stored:
    // once a 4096-byte block is reused for 1024 bytes, going back to 4096 allocates again.
    const int64_t oldBytes = static_cast<int64_t>(height) * rowBytes;
    const int32_t newRowBytes = ComputeGraphicsFormatRowSize(width_, format_);
    const int64_t newBytes = static_cast<int64_t>(height_) * newRowBytes;
    const bool keep = format != kGraphicsFormatNone && format_ != kGraphicsFormatNone && data != nullptr &&
                      (newBytes == oldBytes || (newBytes < oldBytes && !allowShrink));
    if (!keep)
        Destroy();
    // Here data is either the kept block or the null that Destroy left. Kept bytes are not
    // converted to the new layout.
    Init(format_, width_, height_, newRowBytes, data);
    if (!keep)
        Allocate();
}

void Image::Assign(const Image& source, bool allowShrink)
{
    if (&source == this)
        return;
    Reformat(source.width, source.height, source.format, allowShrink);
    // Reformat leaves no memory for a format outside IsImageFormat; then only the size and format
    // are taken over.
    if (data != nullptr && source.data != nullptr)
        ImageBlit(source, *this, kImageBlitCopy);
}

void Image::Destroy()
{
    if (data != nullptr)
        VISTREL_FREE(m_Label, data);
    data = nullptr;
}

void ImageBlitIfValid(const ImageReference& destination, const ImageReference& source, int32_t mode)
{
    if (destination.data != nullptr && source.data != nullptr && mode >= kImageBlitCopy && mode <= kImageBlitBilinear)
        ImageBlit(source, destination, static_cast<ImageBlitMode>(mode));
}

void BlitImageAt(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source, int32_t mode, bool flip)
{
    if (destination.data == nullptr || source.data == nullptr)
        return;
    // At an offset the rectangle copy runs and the mode is ignored, even one out of range; only a
    // blit at 0, 0 checks and uses it.
    if (x != 0 || y != 0)
    {
        if (flip)
            ImageBlitRectFlipped(source, destination, x, y);
        else
            ImageBlitRect(source, destination, x, y);
        return;
    }
    if (mode < kImageBlitCopy || mode > kImageBlitBilinear)
        return;
    if (flip)
        ImageBlitFlipped(source, destination, static_cast<ImageBlitMode>(mode));
    else
        ImageBlit(source, destination, static_cast<ImageBlitMode>(mode));
}

void BlitImageAt(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source)
{
    BlitImageAt(destination, x, y, source, kImageBlitCopy, false);
}

// Clamps to 0 to 1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
ColorRGBA32 ColorRGBAToColor32(const ColorRGBA& color)
{
    // NaN becomes 0: converting it to an integer is undefined.
    const auto toByte = [](float v) { return static_cast<uint8_t>((v >= 0.0f ? std::min(v, 1.0f) : 0.0f) * 255.0f + 0.5f); };
    return ColorRGBA32(toByte(color.r), toByte(color.g), toByte(color.b), toByte(color.a));
}

void ClearImage32(const ImageReference& image, ColorRGBA32 color, int32_t channels)
{
    if (image.data == nullptr)
        return;
    const uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
    ImageClear(image, bytes, channels);
}

void ClearImage(const ImageReference& image, const ColorRGBA& color, int32_t channels)
{
    if (image.data == nullptr)
        return;
    // These formats take the float values as they are; the path through ColorRGBAToColor32 would
    // clamp them to 0 to 1 and cut them to 8 bits.
    if (IsFloat32Format(image.format) || IsHalfFloatFormat(image.format) || image.format == 73)
    {
        const float values[4] = {color.r, color.g, color.b, color.a};
        ImageClearFloat(image, values, channels);
        return;
    }
    ClearImage32(image, ColorRGBAToColor32(color), channels);
}

void FlipImageY(const ImageReference& image)
{
    if (image.data != nullptr)
        ImageFlipVertical(image);
}

uint32_t GetImageTextureFormat(const ImageReference& image)
{
    return GraphicsFormatToTextureFormat(image.format);
}
