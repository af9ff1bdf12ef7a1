#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "graphics/textures/GraphicsFormat.h"

struct ColorRGBA;
struct ColorRGBA32;

// A view of a rectangle of pixels in one format; owns nothing. Rows are stored
// bottom row first; row bytes may exceed the packed row size (padding) or be
// negative (a view that reads an image upside down).
struct ImageReference
{
    // Always the linear twin, so no operation on images applies an sRGB transfer.
    GraphicsFormat format = kGraphicsFormatNone;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    void* data = nullptr;

    ImageReference() = default;
    ImageReference(GraphicsFormat format_, int32_t width_, int32_t height_, int32_t rowBytes_, void* data_)
    {
        Init(format_, width_, height_, rowBytes_, data_);
    }
    void Init(GraphicsFormat format, int32_t width, int32_t height, int32_t rowBytes, void* data);

    uint8_t* GetRowPtr(int32_t y) const { return static_cast<uint8_t*>(data) + static_cast<intptr_t>(y) * rowBytes; }
    // The part of the rectangle that lies inside the image; the width is added to the clamped origin.
    ImageReference ClipImage(int32_t x, int32_t y, int32_t clipWidth, int32_t clipHeight) const;
};

// An image that owns its rows, allocated with its label (aligned to 16 bytes).
// Only the image formats get storage; other formats and empty sizes record their
// size and format with null data.
class Image : public ImageReference
{
public:
    Image() = default;
    Image(int32_t width, int32_t height, GraphicsFormat format, MemLabelId label = MemLabelId::Image) { Construct(width, height, format, label); }
    ~Image() { Destroy(); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void Construct(int32_t width, int32_t height, GraphicsFormat format, MemLabelId label = MemLabelId::Image);
    // Keeps the storage when the byte size is equal, or smaller without `allowShrink`.
    void Reformat(int32_t width, int32_t height, GraphicsFormat format, bool allowShrink);
    void Assign(const Image& source, bool allowShrink);
    void Destroy();
    MemLabelId GetLabel() const { return m_Label; }

private:
    void Allocate();

    MemLabelId m_Label = MemLabelId::Image;
};

// The formats for which images allocate storage.
bool IsImageFormat(GraphicsFormat format);

// Entry points into the image operations: each does nothing when an image has no data.
// Modes: 0 copies and converts (cropping to the smaller size), 1 point, 2 bilinear scaling.
void ImageBlitIfValid(const ImageReference& destination, const ImageReference& source, int32_t mode);
// A non-zero offset copies into the destination at (x, y) and ignores the mode.
void BlitImageAt(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source, int32_t mode, bool flip);
void BlitImageAt(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source);
// Channel mask: bit 0 the colour channels, bit 1 alpha.
void ClearImage32(const ImageReference& image, ColorRGBA32 color, int32_t channels);
void ClearImage(const ImageReference& image, const ColorRGBA& color, int32_t channels);
void FlipImageY(const ImageReference& image);
uint32_t GetImageTextureFormat(const ImageReference& image);

// Channels clamped to [0, 1], times 255, plus 0.5, truncated.
ColorRGBA32 ColorRGBAToColor32(const ColorRGBA& color);
