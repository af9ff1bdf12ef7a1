#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/textures/TextureFormat.h"

class Texture2D;
struct ImageReference;

// Decoded images have this many texels a side at most, as textures do.
constexpr int32_t kMaximumDecodedImageSide = 16384;

// Where a decoded image of this size goes: the texture's own pixels (its store kept
// when it already has that size and format, else re-created), or with `compress` an
// RGBA32 chain in `temporary`. False when the texture cannot take the size.
bool PrepareTextureForDecodedImage(Texture2D& texture, TextureFormat format, int32_t width, int32_t height, bool compress, ImageReference& view,
                                   dynamic_array<uint8_t>& temporary);
bool DecodePngIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress, TextureFormat format,
                          dynamic_array<uint8_t>& temporary);
bool DecodeJpegIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress, TextureFormat format,
                           dynamic_array<uint8_t>& temporary);

// Decodes a PNG (ARGB32) or JPEG (RGB24) file into the texture's pixels, chosen by its
// first byte. Data that cannot be decoded leaves the 8 x 8 placeholder (a red question
// mark) and answers false. Nothing is uploaded.
bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compressRequest, bool markNonReadable);

// The download handler's two halves: an unregistered texture decoded from the data
// (any thread; null when the data cannot be decoded), then, on the main thread, its
// instance id, upload and awake.
Texture2D* CreateTexture2DFromImage(const uint8_t* data, size_t size, bool markNonReadable);
void FinishTextureFromImage(Texture2D& texture);
// The main-thread step alone, for a decoded texture that already has its id: its
// upload and the awake that joins it to the streaming manager.
void PublishDecodedTexture(Texture2D& texture);

// The placeholder's pixels: 8 x 8 RGB24, bottom row first.
const uint8_t* GetPlaceholderImagePixels();
