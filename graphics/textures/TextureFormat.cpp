/*
 * Answers questions about texture formats from their numbers, through inclusive ranges and two
 * tables indexed by format. Sizes build on one another: the image size uses a block formula or
 * falls back on bytes per pixel, the mip chain adds up image sizes, and the full chain first works
 * out its level count. The tables are constant, so these answers depend on the arguments alone.
 * The edge replication at the end is separate and writes into the caller's pixels.
 */
#include "graphics/textures/TextureFormat.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// Indexed by format number, so its length must agree with the 0 to 74 bound in
// GetBytesFromTextureFormat. Block-compressed formats hold 0, as they have no per-pixel size.
constexpr uint8_t kBytesPerPixel[75] = {
    0, 1, 2, 3, 4, 4, 16, 2, 3, 2,  // 0-9
    0, 0, 0, 2, 4, 2, 4, 8, 4, 8,   // 10-19
    16, 2, 4, 12, 0, 0, 0, 0, 0, 0, // 20-29
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 30-39
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 40-49
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 50-59
    0, 0, 2, 1, 0, 0, 0, 0, 0, 0,   // 60-69
    0, 0, 4, 6, 8,                  // 70-74
};

// Entry 0 doubles as the answer for numbers out of range, and gaps in the numbering repeat its
// text to keep later entries in place.
constexpr const char* kNames[75] = {
    "Unsupported", "Alpha 8", "ARGB 16 bit", "RGB 24 bit", "RGBA 32 bit", "ARGB 32 bit", "ARGB float", "RGB 16 bit", "BGR 24 bit",
    "R 16 bit", "RGB Compressed DXT1|BC1", "RGBA Compressed DXT3|BC2", "RGBA Compressed DXT5|BC3", "RGBA 16 bit", "BGRA 32 bit",
    "R Half", "RG Half", "RGBA Half", "R Float", "RG Float", "RGBA Float", "YUY2 Video Picture Encoding",
    "RGB9e5 32 bit Shared Exponent Float", "RGB Float", "RGB HDR Compressed BC6H", "RGB(A) Compressed BC7", "R Compressed BC4",
    "RG Compressed BC5", "RGB Crunched DXT1|BC1", "RGBA Crunched DXT5|BC3", "RGB Compressed PVRTC 2 bits",
    "RGBA Compressed PVRTC 2 bits", "RGB Compressed PVRTC 4 bits", "RGBA Compressed PVRTC 4 bits", "RGB Compressed ETC 4 bits",
    "Unsupported", "Unsupported", "Unsupported", "Unsupported", "Unsupported", "Unsupported", "R Compressed EAC 4 bit",
    "Signed R Compressed EAC 4 bit", "RG Compressed EAC 8 bit", "Signed RG Compressed EAC 8 bit", "RGB Compressed ETC2 4 bits",
    "RGB + 1-bit Alpha Compressed ETC2 4 bits", "RGBA Compressed ETC2 8 bits", "RGB(A) Compressed ASTC 4x4 block",
    "RGB(A) Compressed ASTC 5x5 block", "RGB(A) Compressed ASTC 6x6 block", "RGB(A) Compressed ASTC 8x8 block",
    "RGB(A) Compressed ASTC 10x10 block", "RGB(A) Compressed ASTC 12x12 block", "Unsupported", "Unsupported", "Unsupported",
    "Unsupported", "Unsupported", "Unsupported", "Unsupported", "Unsupported", "RG 16", "R 8", "RGB Crunched ETC",
    "RGBA Crunched ETC2", "RGB(A) Compressed ASTC HDR 4x4 block", "RGB(A) Compressed ASTC HDR 5x5 block",
    "RGB(A) Compressed ASTC HDR 6x6 block", "RGB(A) Compressed ASTC HDR 8x8 block", "RGB(A) Compressed ASTC HDR 10x10 block",
    "RGB(A) Compressed ASTC HDR 12x12 block", "RG 32 bit", "RGB 48 bit", "RGBA 64 bit",
};

bool InRange(TextureFormat format, TextureFormat first, TextureFormat last)
{
    return format >= first && format <= last;
}

// The formats stored in 4x4 blocks.
bool HasFourByFourBlocks(TextureFormat format)
{
    return format == 10 || format == 11 || format == 12 || InRange(format, 24, 29) || format == 34 || InRange(format, 41, 47) ||
           format == 64 || format == 65;
}

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    // The divisor must not be 0. 5 texels in blocks of 4 give 2, and 0 gives 0.
    return (a + b - 1) / b;
}

// floor(log2(v)) with 0 counting as -1.
int32_t FloorLog2(int32_t v)
{
    // The guard is needed because __builtin_clz is undefined for 0. For 5 it counts 29 leading
    // zeros, giving 2.
    return v <= 0 ? -1 : 31 - __builtin_clz(static_cast<uint32_t>(v));
}
} // namespace

bool IsValidTextureFormat(TextureFormat format)
{
    // Numbers 54 to 59 are refused here, so they must go through RemapLegacyASTCTextureFormat
    // first.
    return InRange(format, 1, 34) || InRange(format, 41, 53) || InRange(format, 62, 74);
}

bool IsBlockCompressedTextureFormat(TextureFormat format)
{
    // Crunched formats count as compressed too: 28 and 29, 64 and 65.
    return InRange(format, 10, 12) || InRange(format, 24, 34) || InRange(format, 41, 53) || InRange(format, 64, 71);
}

uint32_t GetBytesFromTextureFormat(TextureFormat format)
{
    return InRange(format, 0, 74) ? kBytesPerPixel[format] : 0;
}

uint32_t GetRowBytesFromWidthAndFormat(int32_t width, TextureFormat format)
{
    // Useful for uncompressed formats only; block-compressed ones give 0.
    return static_cast<uint32_t>(width) * GetBytesFromTextureFormat(format);
}

uint32_t GetTextureFormatBlockSize(TextureFormat format)
{
    return HasFourByFourBlocks(format) ? 4 : 1;
}

uint32_t GetMinimumTextureMipSize(TextureFormat format)
{
    // The PVRTC minimum depends on the bits per pixel: 16 for the 2-bit formats and 8 for the
    // 4-bit ones, matching the smallest widths in GetTextureFormatImageSize.
    if (format == 30 || format == 31)
        return 16;
    if (format == 32 || format == 33)
        return 8;
    return HasFourByFourBlocks(format) ? 4 : 1;
}

bool IsFloatOrHDRTextureFormat(TextureFormat format)
{
    return format == 6 || InRange(format, 15, 20) || InRange(format, 22, 24) || InRange(format, 66, 71);
}

bool IsHalfTextureFormat(TextureFormat format)
{
    return InRange(format, 15, 17);
}

// Narrower than IsFloatOrHDRTextureFormat: half floats, the shared exponent format and the
// compressed HDR formats are left out.
bool IsFloatTextureFormat(TextureFormat format)
{
    return format == 6 || InRange(format, 18, 20) || format == 23;
}

bool HasAlphaTextureFormat(TextureFormat format)
{
    switch (format)
    {
        case 1: case 2: case 4: case 5: case 6: case 11: case 12: case 13: case 14: case 17: case 20: case 25: case 29: case 31:
        case 33: case 74:
            return true;
        default:
            return InRange(format, 46, 53) || InRange(format, 65, 71);
    }
}

// Formats that are not crunched come back unchanged, so callers need not test first.
TextureFormat GetUncrunchedTextureFormat(TextureFormat format)
{
    switch (format)
    {
        case 28: return 10;
        case 29: return 12;
        case 64: return 34;
        case 65: return 47;
        default: return format;
    }
}

TextureFormat RemapLegacyASTCTextureFormat(TextureFormat format)
{
    // Maps 54 to 59 onto 48 to 53 in the same order.
    return InRange(format, 54, 59) ? format - 6 : format;
}

const char* GetTextureFormatString(TextureFormat format)
{
    return InRange(format, 1, 74) ? kNames[format] : kNames[0];
}

uint64_t GetTextureFormatImageSize(int32_t width, int32_t height, TextureFormat format)
{
    if (width <= 0 || height <= 0)
        return 0;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    // Partial blocks are stored whole: a 5 x 5 image takes 2 * 2 = 4 blocks, 32 bytes at 8 bytes
    // each.
    const uint64_t blocks = CeilDiv(w, 4) * CeilDiv(h, 4);
    // Heights below 8 count as 8, so PVRTC images have at least two rows of blocks.
    const uint64_t pvrtcRows = CeilDiv(std::max<uint64_t>(h, 8), 4);
    switch (format)
    {
        case 10: case 26: case 34: case 41: case 42: case 45: case 46:
            return blocks * 8;
        case 11: case 12: case 24: case 25: case 27: case 43: case 44: case 47: case 48: case 66:
            return blocks * 16;
        case 30: case 31:
            // At 2 bits, four rows of texels take one byte per column: 20 wide rounds up to 24
            // bytes, and anything up to 16 takes 16. The smallest image is thus 2 * 16 = 32 bytes.
            return pvrtcRows * (w <= 16 ? 16 : CeilDiv(w, 8) * 8);
        case 32: case 33:
            // At 4 bits a column of four texels takes 2 bytes, so a width of 8 or less gives 16
            // bytes per block row.
            return pvrtcRows * CeilDiv(2 * std::max<uint64_t>(w, 8), 8) * 8;
        case 21:
            return w * h * 2;
        case 49: case 67: return CeilDiv(w, 5) * CeilDiv(h, 5) * 16;
        case 50: case 68: return CeilDiv(w, 6) * CeilDiv(h, 6) * 16;
        case 51: case 69: return CeilDiv(w, 8) * CeilDiv(h, 8) * 16;
        case 52: case 70: return CeilDiv(w, 10) * CeilDiv(h, 10) * 16;
        case 53: case 71: return CeilDiv(w, 12) * CeilDiv(h, 12) * 16;
        default:
            // Crunched formats end here and give 0, because their size cannot be told from the
            // dimensions.
            return h * w * GetBytesFromTextureFormat(format);
    }
}

uint64_t GetTextureFormatMipChainSize(int32_t width, int32_t height, TextureFormat format, int32_t levelCount)
{
    // Must come before the loop, where the clamp to 1 would count an empty image as 1 x 1 texels.
    if (width == 0 || height == 0)
        return 0;
    // Levels past the 32nd are 1 x 1: counted at once, with no shift by 32 or more and no
    // loop over a mip count of billions.
    constexpr int32_t kShiftableLevels = 32;
    uint64_t total = 0;
    // Three levels of a 4 x 4 image at 4 bytes per pixel add 64 + 16 + 4 = 84. A level count of 0
    // or less adds nothing.
    for (int32_t level = 0; level < std::min(levelCount, kShiftableLevels); ++level)
        total += GetTextureFormatImageSize(std::max(1, width >> level), std::max(1, height >> level), format);
    if (levelCount > kShiftableLevels)
        total += static_cast<uint64_t>(levelCount - kShiftableLevels) * GetTextureFormatImageSize(1, 1, format);
    return total;
}

uint64_t GetTextureFormatFullMipChainSize(int32_t width, int32_t height, TextureFormat format)
{
    // The longer side decides: 8 x 2 has 4 levels, 8 x 2, 4 x 1, 2 x 1 and 1 x 1. The outer clamp
    // keeps the count at 1 or more.
    const int32_t levels = std::max(FloorLog2(std::max(width, height)), 0) + 1;
    return GetTextureFormatMipChainSize(width, height, format, levels);
}

int32_t CalculateMipMapCount3D(int32_t width, int32_t height, int32_t depth)
{
    // Not clamped like the 2D count: when no side is above 0 the answer is 0.
    return FloorLog2(std::max(width, std::max(height, depth))) + 1;
}

// Fills the texels right of and below the valid part with its nearest edge texels. With 3 x 3
// valid in 4 x 4, column 3 repeats column 2, row 3 repeats row 2, and the corner takes texel (2,
// 2). Works on single pixels, so the format must not be block-compressed.
void ImageReplicateEdges(const ImageReference& image, int32_t validWidth, int32_t validHeight)
{
    // A valid side of at least 1 is required because the last valid column and row are what gets
    // copied.
    if (image.data == nullptr || validWidth < 1 || validHeight < 1 || validWidth > image.width || validHeight > image.height)
        return;
    const size_t pixelBytes = static_cast<size_t>(ComputeGraphicsFormatRowSize(1, image.format));
    uint8_t* const rows = static_cast<uint8_t*>(image.data);
    const auto pixel = [&](int32_t x, int32_t y) { return rows + static_cast<ptrdiff_t>(y) * image.rowBytes + x * pixelBytes; };

    if (validWidth < image.width)
    {
        for (int32_t y = 0; y < validHeight; ++y)
        {
            for (int32_t x = validWidth; x < image.width; ++x)
                std::memcpy(pixel(x, y), pixel(validWidth - 1, y), pixelBytes);
        }
    }
    for (int32_t y = validHeight; y < image.height; ++y)
    {
        // Reads from the last valid row each time, never from the row being filled, so the two
        // ranges of the memcpy do not overlap.
        std::memcpy(pixel(0, y), pixel(0, validHeight - 1), validWidth * pixelBytes);
        for (int32_t x = validWidth; x < image.width; ++x)
            std::memcpy(pixel(x, y), pixel(validWidth - 1, validHeight - 1), pixelBytes);
    }
}
