// Per-format encoding and decoding of one pixel, and coordinate wrapping.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/math/HalfFloat.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/image/PixelAccess.h"

namespace
{
// NaN counts as 0: a float-to-integer conversion of NaN is undefined.
float Saturate(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }
// Adding 0.5 before the cast rounds to nearest: 0.5 at scale 255 gives 127.5 + 0.5 = 128. Since
// the input is clamped first, the result never exceeds the scale, which lets the packed formats
// below OR shifted fields together without one spilling into the next.
uint32_t UNorm(float v, float scale) { return static_cast<uint32_t>(Saturate(v) * scale + 0.5f); }

// Copying through memcpy means the pixel address needs no alignment for T. The index counts
// elements of T, not bytes.
template<class T>
T Load(const uint8_t* p, int32_t index)
{
    T value;
    std::memcpy(&value, p + index * sizeof(T), sizeof(T));
    return value;
}
template<class T>
void Store(uint8_t* p, int32_t index, T value)
{
    std::memcpy(p + index * sizeof(T), &value, sizeof(T));
}

// Writes exactly `count` bytes, so a pixel of one to three bytes never overwrites the start of its
// neighbour.
void StoreChannels8(uint8_t* p, const float* channels, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        p[i] = static_cast<uint8_t>(UNorm(channels[i], 255.0f));
}
}

// Maps a coordinate to 0..n-1. Repeating with n = 4, -1 becomes -1 + (1 - 0) * 4 = 3, and -5
// becomes -5 + (1 + 1) * 4 = 3.
int32_t WrapPixelCoordinate(int64_t c, int32_t n, int32_t wrapMode)
{
    if (c >= 0 && c < n)
        return static_cast<int32_t>(c);
    // Clamping: anything past the end becomes the last pixel. A size below 1 yields 0 rather than
    // a negative index.
    if (wrapMode != 0)
        return c < 0 || n < 1 ? 0 : n - 1;
    // Must precede the division and the remainder, which are undefined for a size of 0.
    if (n <= 0)
        return 0;
    // 64 bits: adding whole periods to a coordinate near INT_MIN overflows 32.
    if (c < 0)
        c += (1 - c / n) * n;
    // The remainder of a negative number is negative in C++, which is why negative coordinates
    // were lifted to zero or above first.
    return static_cast<int32_t>(c % n);
}

namespace
{
// Returns false without logging and without touching the pixel when no case matches, so it can
// serve both the real write and the silent probe in AcceptsSetPixels. A format added here becomes
// settable in both at once.
bool TrySetPixelFromColor(GraphicsFormat format, void* pixel, const ColorRGBA& color)
{
    uint8_t* p = static_cast<uint8_t*>(pixel);
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    // From here on only linear formats occur, so the switch lists no sRGB values; the channel
    // values themselves are not converted.
    format = GetGraphicsFormatLinearFormat(format);
    switch (format)
    {
        // These formats hold one to four 8-bit channels in r, g, b, a order, so the count follows
        // from the number: format 7 stores 7 - 4 = 3 bytes.
        case 5: case 6: case 7: case 8:
            StoreChannels8(p, rgba, static_cast<int32_t>(format) - 4);
            return true;
        // Blue comes first in memory. Format 58 has no alpha byte, so only three of the four
        // prepared values are stored.
        case 58: case 59:
        {
            const float bgra[4] = {color.b, color.g, color.r, color.a};
            StoreChannels8(p, bgra, format == 58 ? 3 : 4);
            return true;
        }
        case 88:
        {
            const float argb[4] = {color.a, color.r, color.g, color.b};
            StoreChannels8(p, argb, 4);
            return true;
        }
        // One to four 16-bit channels: format 22 stores 22 - 20 = 2 of them, four bytes in all.
        case 21: case 22: case 23: case 24:
            for (int32_t i = 0; i < static_cast<int32_t>(format) - 20; ++i)
                Store<uint16_t>(p, i, static_cast<uint16_t>(UNorm(rgba[i], 65535.0f)));
            return true;
        // Half floats are not saturated here, so negative values and values above 1 are passed on
        // to the conversion. Format 48 needs its own count because 48 - 44 + 0 would only fit by
        // chance of numbering, and 47 has no case.
        case 45: case 46: case 48:
            for (int32_t i = 0; i < (format == 48 ? 4 : static_cast<int32_t>(format) - 44); ++i)
                Store<uint16_t>(p, i, FloatToHalf(rgba[i]));
            return true;
        // Full floats are copied bit for bit, with no clamping: 4 bytes for format 49 up to 16 for
        // format 52.
        case 49: case 50: case 51: case 52:
            std::memcpy(p, rgba, sizeof(float) * (static_cast<size_t>(format) - 48));
            return true;
        // Only alpha is kept; the colour channels are dropped, and the readers return them as
        // white.
        case 54:
            p[0] = static_cast<uint8_t>(UNorm(color.a, 255.0f));
            return true;
        // Four bits a channel with red on top and alpha at the bottom: opaque red packs to 15 <<
        // 12 | 15 = 0xF00F.
        case 66:
            Store<uint16_t>(p, 0, static_cast<uint16_t>(UNorm(color.r, 15) << 12 | UNorm(color.g, 15) << 8 | UNorm(color.b, 15) << 4 | UNorm(color.a, 15)));
            return true;
        // Alpha takes the top four bits here, so the same opaque red packs to 0xFF00.
        case 67:
            Store<uint16_t>(p, 0, static_cast<uint16_t>(UNorm(color.a, 15) << 12 | UNorm(color.r, 15) << 8 | UNorm(color.g, 15) << 4 | UNorm(color.b, 15)));
            return true;
        // Five, six and five bits, with alpha dropped. White fills the whole word: 31 << 11 | 63
        // << 5 | 31 = 0xFFFF.
        case 69:
            Store<uint16_t>(p, 0, static_cast<uint16_t>(UNorm(color.r, 31) << 11 | UNorm(color.g, 63) << 5 | UNorm(color.b, 31)));
            return true;
        case 73:
            Store<uint32_t>(p, 0, PackRGB9E5(color.r, color.g, color.b));
            return true;
        case 89:
        {
            const float argb[4] = {color.a, color.r, color.g, color.b};
            std::memcpy(p, argb, sizeof(argb));
            return true;
        }
        default:
            return false;
    }
}
}  // namespace

// On failure the pixel keeps its old contents. The number logged is that of the linear twin, so it
// can differ from the format passed in.
void SetPixelFromColor(GraphicsFormat format, void* pixel, const ColorRGBA& color)
{
    if (!TrySetPixelFromColor(format, pixel, color))
        LogFormat(kLogError, "Unsupported GraphicsFormat(%d) for SetPixel operations.", static_cast<int32_t>(GetGraphicsFormatLinearFormat(format)));
}

bool AcceptsSetPixels(GraphicsFormat format)
{
    // Probes by really encoding a pixel into scratch memory, which avoids a second format list.
    // Sixteen bytes is the largest pixel the encoder writes (four floats); a wider format would
    // need a larger buffer.
    alignas(16) uint8_t scratch[16] = {};
    return TrySetPixelFromColor(format, scratch, ColorRGBA(0, 0, 0, 0));
}



namespace
{
// The byte formats, as r, g, b, a bytes.
bool GetBytePixel(GraphicsFormat format, const uint8_t* p, ColorRGBA32& out)
{
    // Expects a format already mapped to its linear twin, as both callers do. The byte orders
    // mirror the encoder's, so a change to one must be made in the other.
    switch (format)
    {
        case 5: out = ColorRGBA32(p[0], 255, 255, 255); return true;
        case 6: out = ColorRGBA32(p[0], p[1], 255, 255); return true;
        case 7: out = ColorRGBA32(p[0], p[1], p[2], 255); return true;
        case 8: out = ColorRGBA32(p[0], p[1], p[2], p[3]); return true;
        case 54: out = ColorRGBA32(255, 255, 255, p[0]); return true;
        case 58: out = ColorRGBA32(p[2], p[1], p[0], 255); return true;
        case 59: out = ColorRGBA32(p[2], p[1], p[0], p[3]); return true;
        case 88: out = ColorRGBA32(p[1], p[2], p[3], p[0]); return true;
        default: return false;
    }
}

// Absent channels read as 1.
ColorRGBA FromChannels(const float* channels, int32_t count)
{
    ColorRGBA c(1.0f, 1.0f, 1.0f, 1.0f);
    for (int32_t i = 0; i < count; ++i)
        c[i] = channels[i];
    return c;
}

// Handles the 16-bit, half, float and shared-exponent formats. On false, `out` is left alone,
// which lets the callers go on to the packed words.
bool GetWidePixel(GraphicsFormat format, const uint8_t* p, ColorRGBA& out)
{
    float channels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    switch (format)
    {
        case 21: case 22: case 23: case 24:
            for (int32_t i = 0; i < static_cast<int32_t>(format) - 20; ++i)
                channels[i] = Load<uint16_t>(p, i) / 65535.0f;
            out = FromChannels(channels, static_cast<int32_t>(format) - 20);
            return true;
        case 45: case 46: case 48:
        {
            const int32_t count = format == 48 ? 4 : static_cast<int32_t>(format) - 44;
            for (int32_t i = 0; i < count; ++i)
                channels[i] = HalfToFloat(Load<uint16_t>(p, i));
            out = FromChannels(channels, count);
            return true;
        }
        case 49: case 50: case 51: case 52:
            std::memcpy(channels, p, sizeof(float) * (static_cast<size_t>(format) - 48));
            out = FromChannels(channels, static_cast<int32_t>(format) - 48);
            return true;
        // Only three channels are passed on, so alpha reads as 1 whatever the unpacking leaves in
        // the fourth slot.
        case 73:
            UnpackRGB9E5(Load<uint32_t>(p, 0), channels);
            out = FromChannels(channels, 3);
            return true;
        // Alpha is stored first, so the four floats are rotated back into r, g, b, a order.
        case 89:
            std::memcpy(channels, p, sizeof(channels));
            out = ColorRGBA(channels[1], channels[2], channels[3], channels[0]);
            return true;
        default:
            return false;
    }
}

// One fifteenth, so the largest four-bit field, 15, reads as 1.
constexpr float kFourBitScale = 0.06666667f;

// The 16-bit packed formats, read as one word: other pixels may be a single byte.
bool IsPackedWordFormat(GraphicsFormat format) { return format == 66 || format == 67 || format == 69; }

void LogUnsupportedGetPixel(GraphicsFormat format)
{
    LogFormat(kLogError, "Unsupported GraphicsFormat(%d) for GetPixel operations.", static_cast<int32_t>(format));
}
}

namespace
{
// Tries the byte formats, then the wide ones, then the packed words, and stays silent on failure
// so that AcceptsGetPixels can use it as a probe.
bool TryGetPixelFromFormat(GraphicsFormat format, const void* pixel, ColorRGBA& out)
{
    const uint8_t* p = static_cast<const uint8_t*>(pixel);
    format = GetGraphicsFormatLinearFormat(format);
    ColorRGBA32 bytes;
    if (GetBytePixel(format, p, bytes))
    {
        out = ColorRGBA(bytes.r / 255.0f, bytes.g / 255.0f, bytes.b / 255.0f, bytes.a / 255.0f);
        return true;
    }
    if (GetWidePixel(format, p, out))
        return true;
    if (!IsPackedWordFormat(format))
        return false;
    const uint16_t word = Load<uint16_t>(p, 0);
    switch (format)
    {
        case 66:
            out = ColorRGBA((word >> 12) * kFourBitScale, ((word >> 8) & 15) * kFourBitScale, ((word >> 4) & 15) * kFourBitScale,
                            (word & 15) * kFourBitScale);
            return true;
        case 67:
            out = ColorRGBA(((word >> 8) & 15) * kFourBitScale, ((word >> 4) & 15) * kFourBitScale, (word & 15) * kFourBitScale,
                            (word >> 12) * kFourBitScale);
            return true;
        // The factors are 1/31 and 1/63, so full fields read as 1. The format has no alpha, hence
        // the constant 1.
        case 69:
            out = ColorRGBA((word >> 11) * 0.032258064f, ((word >> 5) & 63) * 0.015873017f, (word & 31) * 0.032258064f, 1.0f);
            return true;
        default:
            return false;
    }
}
}  // namespace

void GetPixelFromFormat(GraphicsFormat format, const void* pixel, ColorRGBA& out)
{
    if (!TryGetPixelFromFormat(format, pixel, out))
        LogUnsupportedGetPixel(GetGraphicsFormatLinearFormat(format));
}

bool AcceptsGetPixels(GraphicsFormat format)
{
    // Only the return value counts; the zero bytes merely give the decoder a pixel as large as its
    // widest format. Compressed formats fail that probe and are accepted by the second test.
    alignas(16) const uint8_t scratch[16] = {};
    ColorRGBA unused;
    return TryGetPixelFromFormat(format, scratch, unused) || IsDecompressibleForRead(format);
}

// Works in integers where it can: byte formats are copied as they are, and 16-bit and packed ones
// are narrowed with shifts and multiplies. Only the remaining wide formats go through floats.
void GetPixel32FromFormat(GraphicsFormat format, const void* pixel, ColorRGBA32& out)
{
    const uint8_t* p = static_cast<const uint8_t*>(pixel);
    format = GetGraphicsFormatLinearFormat(format);
    if (GetBytePixel(format, p, out))
        return;
    if (format >= 21 && format <= 24)
    {
        // Keeps the high byte of each channel, which truncates: a stored 255 becomes 0, where
        // rounding to nearest would give 1. Channels the format lacks stay 255.
        uint8_t channels[4] = {255, 255, 255, 255};
        for (int32_t i = 0; i < static_cast<int32_t>(format) - 20; ++i)
            channels[i] = static_cast<uint8_t>(Load<uint16_t>(p, i) >> 8);
        out = ColorRGBA32(channels[0], channels[1], channels[2], channels[3]);
        return;
    }
    ColorRGBA wide;
    if (GetWidePixel(format, p, wide))
    {
        out = ColorRGBAToColor32(wide);
        return;
    }
    if (!IsPackedWordFormat(format))
    {
        LogUnsupportedGetPixel(format);
        return;
    }
    const uint16_t word = Load<uint16_t>(p, 0);
    // Multiplying by 17 repeats the four bits in both halves of the byte: 10 becomes 170 (0xAA)
    // and 15 becomes 255. The mask lets callers pass a shifted word with higher bits still set.
    const auto four = [](uint32_t field) { return static_cast<uint8_t>((field & 15) * 17); };
    // Fills the low bits with the field's top bits, so 16 becomes 128 | 4 = 132 and 31 becomes
    // 255. Unlike the lambda above it does not mask, so the argument must already be below 32.
    const auto five = [](uint32_t field) { return static_cast<uint8_t>((field << 3) | (field >> 2)); };
    switch (format)
    {
        case 66: out = ColorRGBA32(four(word >> 12), four(word >> 8), four(word >> 4), four(word)); return;
        case 67: out = ColorRGBA32(four(word >> 8), four(word >> 4), four(word), four(word >> 12)); return;
        case 69:
        {
            // Six bits widen the same way: 32 becomes 128 | 2 = 130 and 63 becomes 255.
            const uint32_t g = (word >> 5) & 63;
            out = ColorRGBA32(five(word >> 11), static_cast<uint8_t>((g << 2) | (g >> 4)), five(word & 31), 255);
            return;
        }
    }
}

namespace
{
// Holds only for uncompressed formats, where a block is a single pixel. The coordinates are not
// checked, so callers wrap them or pass ones inside the view.
uint8_t* PixelAddress(const ImageReference& view, int32_t x, int32_t y)
{
    return view.GetRowPtr(y) + static_cast<intptr_t>(x) * GetGraphicsFormatBlockSize(view.format);
}
}

void ImageSetPixel(const ImageReference& view, int32_t x, int32_t y, int32_t wrapU, int32_t wrapV, const ColorRGBA& color)
{
    x = WrapPixelCoordinate(x, view.width, wrapU);
    y = WrapPixelCoordinate(y, view.height, wrapV);
    SetPixelFromColor(view.format, PixelAddress(view, x, y), color);
}

ColorRGBA ImageGetPixel(const ImageReference& view, int32_t x, int32_t y)
{
    ColorRGBA color;
    GetPixelFromFormat(view.format, PixelAddress(view, x, y), color);
    return color;
}

// The format is checked before anything else, so a refusal leaves the volume untouched.
bool SetPixelVolume(const PixelVolume& volume, const int32_t wrap[3], int32_t x, int32_t y, int32_t z, const ColorRGBA& color)
{
    bool writable = false;
    // Checked as it is written: an sRGB format stores its linear twin's bits.
    switch (GetGraphicsFormatLinearFormat(volume.format))
    {
        // A subset of what the encoder accepts (6, 21 to 24 and 66, among others, are absent), so
        // a format that passes here cannot fail in SetPixelFromColor below.
        case 5: case 7: case 8: case 45: case 46: case 48: case 49: case 50: case 52: case 54: case 69: case 73: case 88:
            writable = true;
            break;
        default:
            break;
    }
    if (!writable)
    {
        LogFormat(kLogError, "Unsupported GraphicsFormat(%d) for SetPixel operations.", static_cast<int32_t>(volume.format));
        return false;
    }
    x = WrapPixelCoordinate(x, volume.width, wrap[0]);
    y = WrapPixelCoordinate(y, volume.height, wrap[1]);
    z = WrapPixelCoordinate(z, volume.depth, wrap[2]);
    // Counts pixels in packed rows and slices: in a 4x4 slice layout, (1, 2, 3) is 1 + 4 * (2 + 4
    // * 3) = 57. The 64-bit arithmetic keeps large volumes from overflowing.
    const int64_t index = x + int64_t(volume.width) * (y + int64_t(volume.height) * z);
    SetPixelFromColor(volume.format, static_cast<uint8_t*>(volume.data) + index * GetGraphicsFormatBlockSize(volume.format), color);
    return true;
}
