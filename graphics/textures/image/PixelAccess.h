#pragma once
// Reads and writes of single pixels and pixel rectangles of one texture level,
// in any readable format; the texture classes turn the status codes into their
// messages. No colour-space conversion: sRGB formats read as their linear twins.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

struct ColorRGBA;
struct ColorRGBA32;
struct ImageReference;

enum PixelRectStatus : int32_t
{
    kPixelRectDone = 0,
    kPixelRectTooFewColors = 2,
    kPixelRectOutside = 3,
    kPixelRectEmpty = 4,
    kPixelRectUnsupportedFormat = 5,
};

// One mip level: packed rows, volume slices one after the other.
struct PixelLevel
{
    const void* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    GraphicsFormat format = kGraphicsFormatNone;
};

// Wrap mode 0 repeats, any other value clamps.
int32_t WrapPixelCoordinate(int64_t coordinate, int32_t size, int32_t wrapMode);

// Unsupported formats log an error and leave the pixel or the result untouched.
void SetPixelFromColor(GraphicsFormat format, void* pixel, const ColorRGBA& color);
void GetPixelFromFormat(GraphicsFormat format, const void* pixel, ColorRGBA& out);
void GetPixel32FromFormat(GraphicsFormat format, const void* pixel, ColorRGBA32& out);

// The format tests behind the device's pixel-access usage bits: whether
// single pixels of the format can be read (compressed ones through their
// decoders) or written.
bool AcceptsGetPixels(GraphicsFormat format);
bool AcceptsSetPixels(GraphicsFormat format);

// The uncompressed formats the blitter reads (and asynchronous readbacks accept).
bool IsBlitReadable(GraphicsFormat format);

// The compressed formats whose single pixels and rectangles can be read (PVRTC
// only as a whole level, through the rectangle reads).
bool IsDecompressibleForRead(GraphicsFormat format);

// Callers pass a view with data and, for reads, coordinates inside it.
void ImageSetPixel(const ImageReference& view, int32_t x, int32_t y, int32_t wrapU, int32_t wrapV, const ColorRGBA& color);
ColorRGBA ImageGetPixel(const ImageReference& view, int32_t x, int32_t y);

// Unreadable formats log an error and read opaque white.
ColorRGBA GetPixelWrapped(const PixelLevel& level, int32_t wrapU, int32_t wrapV, int32_t x, int32_t y);
// u and v in level units of 1 (no half-pixel offset).
ColorRGBA GetPixelBilinear(const PixelLevel& level, int32_t wrapU, int32_t wrapV, float u, float v);

PixelRectStatus GetPixelsRect(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA* out);
PixelRectStatus GetPixels32Rect(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA32* out);
PixelRectStatus SetPixelsRect(void* levelData, int32_t levelWidth, int32_t levelHeight, GraphicsFormat format, int32_t x, int32_t y,
                              int32_t width, int32_t height, int64_t colorCount, const ColorRGBA* colors);

struct PixelVolume
{
    void* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    GraphicsFormat format = kGraphicsFormatNone;
};
// False (logged) for compressed formats and formats outside the volume writers' list;
// an sRGB format is written as its linear twin.
bool SetPixelVolume(const PixelVolume& volume, const int32_t wrap[3], int32_t x, int32_t y, int32_t z, const ColorRGBA& color);
