// Pixel reads through decompressed blocks, bilinear samples, and rectangle reads
// and writes of one level.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/image/ImageDecompression.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/image/PixelAccess.h"

bool IsDecompressibleForRead(GraphicsFormat format)
{
    if (IsETCGraphicsFormat(format) || IsASTCGraphicsFormat(format))
        return true;
    // Signed EAC formats are refused; only the unsigned ones are decoded for reads.
    return IsEACGraphicsFormat(format) && IsUnsignedFormat(format);
}

// Gates the rectangle reads and writes, not the single-pixel ones. Formats 74 and 84 pass here but
// have no case in the single-pixel decoder, so the two lists are not interchangeable.
bool IsBlitReadable(GraphicsFormat format)
{
    switch (GetGraphicsFormatLinearFormat(format))
    {
        case 5: case 6: case 7: case 8: case 21: case 22: case 23: case 24: case 45: case 46: case 48: case 49: case 50: case 51: case 52:
        case 54: case 58: case 59: case 66: case 67: case 69: case 73: case 74: case 84: case 88: case 89:
            return true;
        default:
            return false;
    }
}

namespace
{
constexpr ColorRGBA kWhite(1.0f, 1.0f, 1.0f, 1.0f);

void LogUnsupportedRead(GraphicsFormat format)
{
    LogFormat(kLogError, "Unsupported GraphicsFormat(%d) for GetPixel operations.", static_cast<int32_t>(format));
}

bool IsWholeLevel(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return x == 0 && y == 0 && width == level.width && height == level.height;
}

// These formats are decoded to four floats a pixel rather than four bytes, since bytes could not
// hold values above 1.
bool IsHDRCompressed(GraphicsFormat format) { return IsASTCHDRGraphicsFormat(format) || format == 106 || format == 107; }

// A block-aligned rectangle of decoded pixels covering a request; the request's
// first pixel sits at (offsetX, offsetY).
struct DecodedRegion
{
    Image pixels;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    // Tells the readers how to interpret a pixel: 16 bytes of floats or 4 plain bytes. It must
    // agree with the format that `pixels` was constructed with.
    bool isFloat = false;

    // Column and row are relative to the request, not to the level; the offsets skip the extra
    // pixels decoded to reach a block boundary.
    const uint8_t* Pixel(int32_t column, int32_t row) const
    {
        return pixels.GetRowPtr(offsetY + row) + static_cast<intptr_t>(offsetX + column) * GetGraphicsFormatBlockSize(pixels.format);
    }
};

// Decodes either the whole level in one call or just the blocks that the request touches. The
// rectangle must already lie inside the level. On false the contents of `out` must not be used.
bool DecompressRegionForRead(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height, DecodedRegion& out)
{
    // The block width is used for both axes, so the partial path below relies on square blocks.
    const int32_t bw = static_cast<int32_t>(GetGraphicsFormatBlockWidth(level.format));
    out.isFloat = IsHDRCompressed(level.format);
    const GraphicsFormat decoded = out.isFloat ? GraphicsFormat(52) : GraphicsFormat(8);
    const uint64_t levelBytes = ComputeImageSize(level.width, level.height, level.format);
    const uint8_t* source = static_cast<const uint8_t*>(level.data);
    // A PVRTC pixel blends data from neighbouring blocks, so a part of such a level cannot be
    // decoded on its own.
    if (IsWholeLevel(level, x, y, width, height) || IsPVRTCGraphicsFormat(level.format))
    {
        // A level smaller than a block still stores a full block, so the target is widened to hold
        // all the pixels it decodes to.
        const int32_t w = std::max(level.width, bw), h = std::max(level.height, bw);
        out.pixels.Construct(w, h, decoded, MemLabelId::TempAlloc);
        out.offsetX = x, out.offsetY = y;
        return DecompressCompressedImage(level.format, decoded, w, h, source, levelBytes, w, h, out.pixels.data);
    }
    // Rounds the start down and the end up to block edges. With 4-pixel blocks, x = 5 and width =
    // 6 give x0 = 4, tempWidth = 4 * (14 / 4) - 4 = 8 and offsetX = 1, so columns 4 to 11 are
    // decoded.
    const int32_t x0 = bw * (x / bw), y0 = bw * (y / bw);
    const int32_t tempWidth = static_cast<int32_t>(bw * ((int64_t(x) + width + bw - 1) / bw) - x0);
    const int32_t tempHeight = static_cast<int32_t>(bw * ((int64_t(y) + height + bw - 1) / bw) - y0);
    const int32_t addressWidth = std::max(level.width, bw);
    out.pixels.Construct(tempWidth, tempHeight, decoded, MemLabelId::TempAlloc);
    out.offsetX = x - x0, out.offsetY = y - y0;
    // Goes one row of blocks at a time, because the requested blocks are contiguous in the source
    // only within a row.
    for (int32_t row = y0; row < y0 + tempHeight; row += bw)
    {
        // Bytes of the blocks to the left in this row plus bytes of all block rows above. In a
        // level 16 wide with 4x4 blocks of 8 bytes, x0 = 8 and row = 4 give 16 + 32 = 48.
        const uint64_t offset = ComputeImageSize(x0, bw, level.format) + (row > 0 ? ComputeImageSize(addressWidth, row, level.format) : 0);
        // Both values are unsigned, so without this test the remaining length passed below could
        // wrap to a huge number.
        if (offset >= levelBytes)
            return false;
        if (!DecompressCompressedImage(level.format, decoded, tempWidth, bw, source + offset, levelBytes - offset, tempWidth, bw,
                                       out.pixels.GetRowPtr(row - y0)))
            return false;
    }
    return true;
}

ColorRGBA DecodedColor(const DecodedRegion& region, int32_t column, int32_t row)
{
    const uint8_t* p = region.Pixel(column, row);
    if (region.isFloat)
    {
        ColorRGBA color;
        std::memcpy(&color.r, p, sizeof(float) * 4);
        return color;
    }
    return ColorRGBA(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
}

// Byte pixels are returned as decoded, with no trip through floats; only float regions need the
// conversion.
ColorRGBA32 DecodedColor32(const DecodedRegion& region, int32_t column, int32_t row)
{
    if (region.isFloat)
        return ColorRGBAToColor32(DecodedColor(region, column, row));
    const uint8_t* p = region.Pixel(column, row);
    return ColorRGBA32(p[0], p[1], p[2], p[3]);
}

// A view onto the caller's memory, not a copy, with tightly packed rows. The const_cast is needed
// because the same view type serves reads and writes, so read paths must not write through it.
ImageReference LevelView(const PixelLevel& level)
{
    return ImageReference(level.format, level.width, level.height, ComputeGraphicsFormatRowSize(level.width, level.format),
                          const_cast<void*>(level.data));
}

// Floors toward minus infinity. Out-of-range and NaN coordinates are pinned
// (sampled without a fraction), as converting them to an integer is undefined.
struct FlooredCoordinate
{
    int32_t index;
    float fraction;
};
FlooredCoordinate FloorCoordinate(float f)
{
    // Staying at or below 2^30 leaves room for the bilinear read to add 1 to the index without
    // overflowing.
    constexpr int32_t kLimit = 1 << 30;
    // Written as a negated range test because every comparison with NaN is false, which sends NaN
    // in here as well; it then becomes index 0.
    if (!(f > -float(kLimit) && f < float(kLimit)))
        return {std::isnan(f) ? 0 : (f < 0 ? -kLimit : kLimit), 0.0f};
    // A cast truncates toward zero, so negative values are first moved down by almost 1: -1.5
    // becomes about -2.5 and truncates to -2, leaving a fraction of 0.5.
    const int32_t index = f >= 0.0f ? static_cast<int32_t>(f) : static_cast<int32_t>(f - 0.99999994f);
    return {index, f - static_cast<float>(index)};
}

// The sums are made in 64 bits, so a large x plus width cannot wrap around and appear to fit.
// Width and height are expected to be positive.
bool RectangleOutside(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return x < 0 || y < 0 || int64_t(x) + width > level.width || int64_t(y) + height > level.height;
}

// The checks and decoding shared by the two rectangle reads; `store(index, region,
// column, row)` writes one decoded pixel, `blit` takes the uncompressed path.
template<class Store, class Blit, class Alpha>
PixelRectStatus ReadRect(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height, Store store, Blit blit, Alpha alpha)
{
    // Tested before the bounds, so an empty rectangle that also lies outside the level reports
    // empty.
    if (width <= 0 || height <= 0)
        return kPixelRectEmpty;
    if (RectangleOutside(level, x, y, width, height))
        return kPixelRectOutside;
    if (IsCompressedGraphicsFormat(level.format))
    {
        // PVRTC is accepted only for the full level, since anything less would decode everything
        // for a few pixels.
        const bool readable = IsDecompressibleForRead(level.format) ||
                              (IsPVRTCGraphicsFormat(level.format) && IsWholeLevel(level, x, y, width, height));
        DecodedRegion region;
        // A decoder failure shares this status with an unreadable format, and nothing has been
        // stored in the output by then.
        if (!readable || !DecompressRegionForRead(level, x, y, width, height, region))
            return kPixelRectUnsupportedFormat;
        // The output is packed to the request's width, not the level's, with row 0 first.
        for (int32_t row = 0; row < height; ++row)
            for (int32_t column = 0; column < width; ++column)
                store(int64_t(row) * width + column, region, column, row);
        return kPixelRectDone;
    }
    const ImageReference view = LevelView(level);
    // Alpha-only levels skip the blit; the callbacks supply white for the colour, matching what
    // the single-pixel read returns.
    if (view.format == 54)
    {
        for (int32_t row = 0; row < height; ++row)
            for (int32_t column = 0; column < width; ++column)
                alpha(int64_t(row) * width + column, view.GetRowPtr(y + row)[x + column]);
        return kPixelRectDone;
    }
    if (!IsBlitReadable(view.format))
        return kPixelRectUnsupportedFormat;
    blit(view.ClipImage(x, y, width, height));
    return kPixelRectDone;
}
}

// After wrapping, the pixel lies inside the level, as both read paths require. For a compressed
// format each call decodes the whole block around the pixel, so reading many of them is cheaper
// through the rectangle reads.
ColorRGBA GetPixelWrapped(const PixelLevel& level, int32_t wrapU, int32_t wrapV, int32_t x, int32_t y)
{
    x = WrapPixelCoordinate(x, level.width, wrapU);
    y = WrapPixelCoordinate(y, level.height, wrapV);
    if (!IsCompressedGraphicsFormat(level.format))
        return ImageGetPixel(LevelView(level), x, y);
    DecodedRegion region;
    if (!IsDecompressibleForRead(level.format) || !DecompressRegionForRead(level, x, y, 1, 1, region))
    {
        LogUnsupportedRead(level.format);
        return kWhite;
    }
    return DecodedColor(region, 0, 0);
}

// Blends the 2x2 pixels whose top-left index is the floored position. At width 4, u = 0.625 gives
// fx = 2.5, so columns 2 and 3 count half each.
ColorRGBA GetPixelBilinear(const PixelLevel& level, int32_t wrapU, int32_t wrapV, float u, float v)
{
    const float fx = u * static_cast<float>(level.width), fy = v * static_cast<float>(level.height);
    const FlooredCoordinate floorX = FloorCoordinate(fx), floorY = FloorCoordinate(fy);
    const int32_t x0 = floorX.index, y0 = floorY.index;
    ColorRGBA samples[4];
    const bool compressed = IsCompressedGraphicsFormat(level.format);
    // Refused up front so that the error is logged once, not once per sample.
    if (compressed && !IsDecompressibleForRead(level.format))
    {
        LogUnsupportedRead(level.format);
        return kWhite;
    }
    // When all four neighbours are inside, one region decode replaces four separate ones. At the
    // edges each neighbour has to be wrapped on its own, since it may land on the opposite side of
    // the level.
    if (compressed && !RectangleOutside(level, x0, y0, 2, 2))
        GetPixelsRect(level, x0, y0, 2, 2, samples);
    else
    {
        const ImageReference view = LevelView(level);
        for (int32_t i = 0; i < 4; ++i)
        {
            // The low bit of i selects the column and the high bit the row, so sample 2 is (x0, y0
            // + 1). The blend below relies on this order.
            const int32_t sx = x0 + (i & 1), sy = y0 + (i >> 1);
            samples[i] = compressed ? GetPixelWrapped(level, wrapU, wrapV, sx, sy)
                                    : ImageGetPixel(view, WrapPixelCoordinate(sx, level.width, wrapU), WrapPixelCoordinate(sy, level.height, wrapV));
        }
    }
    const float tx = floorX.fraction, ty = floorY.fraction;
    ColorRGBA result;
    for (int32_t c = 0; c < 4; ++c)
        result[c] = (samples[0][c] * (1 - tx) + samples[1][c] * tx) * (1 - ty) + (samples[2][c] * (1 - tx) + samples[3][c] * tx) * ty;
    return result;
}

// `out` must have room for width * height colours. The blit target is described as rows of 16
// bytes a pixel, four floats, so it relies on ColorRGBA being exactly that.
PixelRectStatus GetPixelsRect(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA* out)
{
    return ReadRect(
        level, x, y, width, height, [out](int64_t i, const DecodedRegion& region, int32_t column, int32_t row) { out[i] = DecodedColor(region, column, row); },
        [&](const ImageReference& source) { ImageBlitIfValid(ImageReference(GraphicsFormat(52), width, height, 16 * width, out), source, 0); },
        [out](int64_t i, uint8_t a) { out[i] = ColorRGBA(1.0f, 1.0f, 1.0f, a / 255.0f); });
}

// The same read with 4-byte targets: uncompressed levels are converted by the blit straight to
// bytes instead of through a float buffer.
PixelRectStatus GetPixels32Rect(const PixelLevel& level, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA32* out)
{
    return ReadRect(
        level, x, y, width, height,
        [out](int64_t i, const DecodedRegion& region, int32_t column, int32_t row) { out[i] = DecodedColor32(region, column, row); },
        [&](const ImageReference& source) { ImageBlitIfValid(ImageReference(GraphicsFormat(8), width, height, 4 * width, out), source, 0); },
        [out](int64_t i, uint8_t a) { out[i] = ColorRGBA32(255, 255, 255, a); });
}

// All checks come before the blit, so any status other than done leaves the level unchanged. When
// several apply, the format is reported first, then an empty size, too few colours, and last the
// bounds.
PixelRectStatus SetPixelsRect(void* levelData, int32_t levelWidth, int32_t levelHeight, GraphicsFormat format, int32_t x, int32_t y,
                              int32_t width, int32_t height, int64_t colorCount, const ColorRGBA* colors)
{
    // The blit reads RG11B10 and 10-bit BGR but cannot write them from floats: refused
    // rather than reported written with the level left as it was.
    if (IsCompressedGraphicsFormat(format) || !IsBlitReadable(format) ||
        !CanImageBlitCopy(GraphicsFormat(52), GetGraphicsFormatLinearFormat(format)))
        return kPixelRectUnsupportedFormat;
    if (width <= 0 || height <= 0)
        return kPixelRectEmpty;
    // The product is made in 64 bits so that it cannot overflow. Surplus colours are accepted and
    // ignored.
    if (colorCount < int64_t(width) * height)
        return kPixelRectTooFewColors;
    const PixelLevel level{levelData, levelWidth, levelHeight, format};
    if (RectangleOutside(level, x, y, width, height))
        return kPixelRectOutside;
    // The const_cast only satisfies the view type; the colours serve as the blit's source.
    const ImageReference source(GraphicsFormat(52), width, height, 16 * width, const_cast<ColorRGBA*>(colors));
    BlitImageAt(LevelView(level), x, y, source, 0, false);
    return kPixelRectDone;
}
