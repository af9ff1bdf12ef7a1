#pragma once

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

struct ImageReference;

// Processor-side image operations: copy, convert, scale, clear and flip rows of
// pixels in main memory. Any thread may call them; a destination must not be
// written by two operations at once.

enum ImageBlitMode : int32_t
{
    kImageBlitCopy = 0, // no scaling; unequal sizes crop at the top-left
    kImageBlitPoint = 1,
    kImageBlitBilinear = 2,
};

void ImageBlit(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode);
// Reads the source bottom row first.
void ImageBlitFlipped(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode);
// Places the source's first pixel at (x, y) of the destination; the overlap is copied.
void ImageBlitRect(const ImageReference& source, const ImageReference& destination, int32_t x, int32_t y);
void ImageBlitRectFlipped(const ImageReference& source, const ImageReference& destination, int32_t x, int32_t y);
// Whether a Copy-mode blit between images of these formats writes anything;
// pass the formats the image views hold.
bool CanImageBlitCopy(GraphicsFormat from, GraphicsFormat to);
// Same-size conversion (cropping to the smaller size) from a format outside the
// blit formats into the format a texture is made in instead of it. False, with
// nothing written, for any other pair of formats.
bool ImageConvertSubstitute(const ImageReference& source, const ImageReference& destination);

// Channels: bit 0 red, green and blue; bit 1 alpha. `color` is bytes R, G, B, A;
// refused for floating-point formats.
void ImageClear(const ImageReference& image, const uint8_t color[4], int32_t channels);
// For half, float and shared-exponent images; `color` is red, green, blue, alpha.
void ImageClearFloat(const ImageReference& image, const float color[4], int32_t channels);
void ImageFlipVertical(const ImageReference& image);
