// Clears of chosen channels and the in-place vertical flip.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/PixelLayout.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
constexpr PixelLayoutDesc::Channel kColorChannels[] = {PixelLayoutDesc::kRed, PixelLayoutDesc::kGreen, PixelLayoutDesc::kBlue};

uint64_t SelectedMask(const PixelLayoutDesc& layout, int32_t channels)
{
    uint64_t mask = 0;
    if (channels & 1)
    {
        for (PixelLayoutDesc::Channel channel : kColorChannels)
            mask |= layout.GetMask(channel);
    }
    if (channels & 2)
        mask |= layout.GetMask(PixelLayoutDesc::kAlpha);
    return mask;
}

// Each byte lands with its top bit on the top bit of its field.
uint64_t ClearValue(const PixelLayoutDesc& layout, const uint8_t color[4])
{
    constexpr PixelLayoutDesc::Channel kOrder[] = {PixelLayoutDesc::kRed, PixelLayoutDesc::kGreen, PixelLayoutDesc::kBlue, PixelLayoutDesc::kAlpha};
    uint64_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        const uint64_t mask = layout.GetMask(kOrder[i]);
        const uint32_t bits = layout.GetBits(kOrder[i]);
        if (mask == 0 || bits == 0)
            continue;
        const uint64_t field = bits <= 8 ? uint64_t(color[i]) >> (8 - bits) : uint64_t(color[i]) << (bits - 8);
        value |= (field << __builtin_ctzll(mask)) & mask;
    }
    return value;
}

template<int Bytes>
void FillRowMasked(uint8_t* row, int32_t width, uint64_t value, uint64_t mask)
{
    for (int32_t x = 0; x < width; ++x, row += Bytes)
    {
        uint64_t pixel = 0;
        std::memcpy(&pixel, row, Bytes);
        pixel = value | (pixel & ~mask);
        std::memcpy(row, &pixel, Bytes);
    }
}

using FillRow = void (*)(uint8_t* row, int32_t width, uint64_t value, uint64_t mask);

FillRow GetFillRow(uint32_t bytes)
{
    switch (bytes)
    {
        case 1: return &FillRowMasked<1>;
        case 2: return &FillRowMasked<2>;
        case 3: return &FillRowMasked<3>;
        case 4: return &FillRowMasked<4>;
        case 6: return &FillRowMasked<6>;
        case 8: return &FillRowMasked<8>;
        default: return nullptr;
    }
}

// Copies the selected elements of `pixel` into every pixel of the image.
void CopyElements(const ImageReference& image, const uint8_t* pixel, uint32_t pixelBytes, uint32_t elementBytes, uint32_t elementMask)
{
    for (int32_t y = 0; y < image.height; ++y)
    {
        uint8_t* out = image.GetRowPtr(y);
        for (int32_t x = 0; x < image.width; ++x, out += pixelBytes)
        {
            for (uint32_t e = 0; e * elementBytes < pixelBytes; ++e)
            {
                if (elementMask & (1u << e))
                    std::memcpy(out + e * elementBytes, pixel + e * elementBytes, elementBytes);
            }
        }
    }
}
} // namespace

void ImageClear(const ImageReference& image, const uint8_t color[4], int32_t channels)
{
    if (image.data == nullptr)
        return;
    if (IsFloatFormat(image.format))
    {
        LogFormat(kLogError, "Clearing float images not supported in player");
        return;
    }
    const PixelLayoutDesc& layout = GetPixelLayoutDesc(image.format);
    const FillRow fill = GetFillRow(layout.GetBytesPerPixel());
    const uint64_t mask = SelectedMask(layout, channels);
    if (fill == nullptr || mask == 0)
        return;
    const uint64_t value = ClearValue(layout, color) & mask;
    for (int32_t y = 0; y < image.height; ++y)
        fill(image.GetRowPtr(y), image.width, value, mask);
}

void ImageClearFloat(const ImageReference& image, const float color[4], int32_t channels)
{
    if (image.data == nullptr)
        return;
    const bool half = IsHalfFloatFormat(image.format);
    const bool full = IsFloat32Format(image.format);
    if (!half && !full && image.format != 73)
        return;

    // The colour in the image's own format.
    float rgba[4] = {color[0], color[1], color[2], color[3]};
    const ImageReference colorPixel(52, 1, 1, sizeof rgba, rgba);
    Image pixel(1, 1, image.format);
    ImageBlit(colorPixel, pixel, kImageBlitCopy);
    if (pixel.data == nullptr)
        return;

    const PixelLayoutDesc& layout = GetPixelLayoutDesc(image.format);
    const uint32_t pixelBytes = layout.GetBytesPerPixel();
    if (image.format == 73)
    {
        if (channels != 2)
            CopyElements(image, static_cast<const uint8_t*>(pixel.data), pixelBytes, pixelBytes, 1);
        return;
    }
    uint32_t elements = 0;
    if (channels == 1 || channels == 3)
    {
        for (PixelLayoutDesc::Channel channel : kColorChannels)
            elements |= static_cast<uint32_t>(layout.GetMask(channel));
    }
    if (channels == 2 || channels == 3)
        elements |= static_cast<uint32_t>(layout.GetMask(PixelLayoutDesc::kAlpha));
    CopyElements(image, static_cast<const uint8_t*>(pixel.data), pixelBytes, half ? 2 : 4, elements);
}

void ImageFlipVertical(const ImageReference& image)
{
    if (image.width == 0 || image.height < 2 || image.data == nullptr || image.rowBytes == 0)
        return;
    // The row size the images are laid out with: for YUV that is fewer bytes than width x layout pixel size.
    const size_t rowBytes = static_cast<size_t>(std::max(ComputeGraphicsFormatRowSize(image.width, image.format), 0));
    // A view with negative row bytes has its bottom row first in memory: it is left alone.
    for (uint8_t *top = image.GetRowPtr(0), *bottom = image.GetRowPtr(image.height - 1); top < bottom;
         top += image.rowBytes, bottom -= image.rowBytes)
        std::swap_ranges(top, top + rowBytes, bottom);
}
