// Questions answered from the format table: names, sizes, packing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/log/Console.h"
#include "graphics/textures/GraphicsFormat.h"

namespace
{
// A zero divisor gives 0 instead of a fault, so a format row without block sides measures as
// nothing. Otherwise a partial block counts as a whole one: 10 texels in blocks of 4 give 13 / 4 =
// 3. The sum a + b - 1 must fit in 64 bits.
uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    return b == 0 ? 0 : (a + b - 1) / b;
}

// Byte counts beyond 64 bits stay at the largest value, so that every limit refuses them.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Once a running total has reached UINT64_MAX, further additions leave it there, so a long mip
// chain cannot wrap round to a small size.
uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// value >> mip, without a shift by less than 0 or more than 31 (both undefined).
int32_t ShiftDownByLevel(int32_t value, int32_t mip)
{
    return mip < 0 || mip > 31 ? 0 : value >> mip;
}

// Compares the block's bytes with texels * components * bytes. A one-texel block of 16 bytes with
// four components passes for 4 bytes; a packed 4-byte float with three components fits neither 12
// nor 6 and is refused by both callers.
bool HasComponentsOfBytes(GraphicsFormat format, uint32_t bytes)
{
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    return IsFloatFormat(format) && !IsCompressedGraphicsFormat(format) &&
           desc.blockSize == desc.blockWidth * desc.blockHeight * desc.blockDepth * GetComponentCount(format) * bytes;
}
} // namespace

bool IsFloat32Format(GraphicsFormat format)
{
    return HasComponentsOfBytes(format, 4);
}

bool IsHalfFloatFormat(GraphicsFormat format)
{
    return HasComponentsOfBytes(format, 2);
}

bool CanDecompressFormat(GraphicsFormat format, bool wholeImage)
{
    // Of the four EAC values only 125 and 127 are accepted; 126 and 128 fall through to false, as
    // DXT does.
    if (IsETCGraphicsFormat(format) || format == 125 || format == 127 || IsASTCGraphicsFormat(format))
        return true;
    return wholeImage && IsPVRTCGraphicsFormat(format);
}

// Builds the text in three steps: channel letters or table name, then bits per component, then the
// numeric kind. Swizzle 2, 1, 0, 3 in a 4-byte block with normalized and unsigned flags gives
// "BGRA8 UNorm".
core::string GetGraphicsFormatString(GraphicsFormat format)
{
    if (!IsValidGraphicsFormat(format) || format == kGraphicsFormatNone)
        return "None";
    if (format == 141)
        return "YUV";
    if (format == 53)
        return "Luminance8 UNorm";

    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    core::string name;
    if (desc.flags & kFormatDeprecated)
    {
        name = desc.name;
        name += " Deprecated";
        return name;
    }

    // Packed formats take the table's name because one width cannot describe unequal components:
    // 16 bits over three channels would print 5 for each.
    if (desc.flags & kFormatPacked)
        name = desc.name;
    else if (IsAlphaOnlyFormat(format))
        name = "Alpha";
    else
    {
        for (uint32_t source : desc.swizzle)
        {
            // The constants 4 and 5 name no stored channel and would index past the four letters.
            if (source < 4)
                name += "RGBA"[source];
        }
    }

    if (desc.flags & kFormatCompressed)
    {
        name += " Compressed ";
        name += desc.name;
    }
    else if (!(desc.flags & kFormatPacked))
    {
        // A format may have no colour or alpha components; it prints 0 here rather than dividing
        // by zero.
        const uint32_t components = GetComponentCount(format);
        name += std::to_string(components == 0 ? 0 : desc.blockSize * 8 / components).c_str();
    }

    if (desc.flags & (kFormatDepth | kFormatStencil))
        return name;
    const bool isUnsigned = desc.flags & kFormatUnsigned;
    const bool isSigned = desc.flags & kFormatSigned;
    // sRGB is tested first, so a format that also carries the normalized and unsigned flags ends
    // in "sRGB", not "UNorm".
    if (desc.flags & kFormatSRGB)
        name += " sRGB";
    else if ((desc.flags & kFormatFloat) && (isUnsigned || isSigned))
        name += isUnsigned ? " UFloat" : " SFloat";
    else if ((desc.flags & kFormatNormalized) && (isUnsigned || isSigned))
        name += isUnsigned ? " UNorm" : " SNorm";
    else if ((desc.flags & kFormatInteger) && (isUnsigned || isSigned))
        name += isUnsigned ? " UInt" : " SInt";
    return name;
}

// Multiplies before dividing, so a partial block counts in proportion: 6 texels of an 8-byte block
// 4 wide give 12, where ComputeRowPitch gives 16. The product must fit in 32 signed bits.
int32_t ComputeGraphicsFormatRowSize(int32_t texels, GraphicsFormat format)
{
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    if (desc.blockWidth == 0)
        return 0;
    return texels * static_cast<int32_t>(desc.blockSize) / static_cast<int32_t>(desc.blockWidth);
}

uint32_t ComputeRowPitch(uint32_t width, GraphicsFormat format)
{
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    return static_cast<uint32_t>(desc.blockSize * CeilDiv(width, desc.blockWidth));
}

uint32_t ComputePackedRowBytes(uint32_t width, GraphicsFormat format)
{
    // As ComputeImageSize counts them: YUV names 2x2 blocks yet packs two bytes
    // a pixel in rows of their own.
    if (!IsCompressedGraphicsFormat(format))
        return GetGraphicsFormatDesc(format).blockSize * width;
    // One such row covers a full block height of pixels. Through this path a YUV row of 5 pixels
    // would count 3 blocks, 6 bytes, instead of 10.
    return ComputeRowPitch(width, format);
}

uint32_t RoundUpToBlockWidth(uint32_t size, GraphicsFormat format)
{
    const uint32_t block = GetGraphicsFormatBlockWidth(format);
    return static_cast<uint32_t>(block * CeilDiv(size, block));
}

uint32_t RoundUpToBlockHeight(uint32_t size, GraphicsFormat format)
{
    const uint32_t block = GetGraphicsFormatBlockHeight(format);
    return static_cast<uint32_t>(block * CeilDiv(size, block));
}

uint32_t GetMinimumTextureSize(GraphicsFormat format)
{
    if (!HasGraphicsFormatFlags(format, kFormatMinimumTwoBlocks))
        return 1;
    // Both sides get the larger minimum: blocks of 8 x 4 give 16. ComputeImageSize instead pads
    // each side by its own block side, to 16 x 8.
    return std::max(GetGraphicsFormatBlockWidth(format), GetGraphicsFormatBlockHeight(format)) * 2;
}

uint64_t ComputeImageSize(int32_t width, int32_t height, GraphicsFormat format)
{
    if (width <= 0 || height <= 0)
        return 0;
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    uint64_t w = static_cast<uint64_t>(width);
    uint64_t h = static_cast<uint64_t>(height);
    // Padding must come before the division into blocks: a 1 x 1 level with 8-byte blocks of 4 x 4
    // becomes 8 x 8, four blocks, 32 bytes.
    if (desc.flags & kFormatMinimumTwoBlocks)
    {
        w = std::max<uint64_t>(w, desc.blockWidth * 2u);
        h = std::max<uint64_t>(h, desc.blockHeight * 2u);
    }
    // Both sides are below 2^31, so w * h cannot overflow; only the factor of the block size needs
    // saturating.
    if (!(desc.flags & kFormatCompressed))
        return SaturatingMultiply(w * h, desc.blockSize);
    return desc.blockSize * CeilDiv(h, desc.blockHeight) * CeilDiv(w, desc.blockWidth);
}

uint64_t ComputeImageSizeWithDepth(int32_t width, int32_t height, int32_t depth, GraphicsFormat format)
{
    return depth <= 0 ? 0 : ComputeImageSize(width, height, format) * static_cast<uint64_t>(depth);
}

int32_t GetMipLevelSide(int32_t size, int32_t mip)
{
    return std::max(1, ShiftDownByLevel(size, mip));
}

uint64_t ComputeMipImageSize(int32_t width, int32_t height, GraphicsFormat format, int32_t mip)
{
    if (mip < 0)
        return 0;
    return ComputeImageSize(GetMipLevelSide(width, mip), GetMipLevelSide(height, mip), format);
}

uint64_t ComputeMipChainSize(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, int32_t mipCount)
{
    // Levels past the 32nd are one texel (block) a side: counted at once, not in a loop
    // over a script's mip index of billions.
    constexpr int32_t kShiftableLevels = 32;
    uint64_t total = 0;
    for (int32_t mip = 0; mip < std::min(mipCount, kShiftableLevels); ++mip)
    {
        // Depth halves with each level as width and height do, so it must be a volume's depth, not
        // a count of array layers. An 8 x 8 x 8 chain at one byte a texel adds 512 + 64 + 8 + 1.
        const uint64_t slices = static_cast<uint64_t>(GetMipLevelSide(depth, mip));
        total = SaturatingAdd(total, SaturatingMultiply(slices, ComputeMipImageSize(width, height, format, mip)));
    }
    if (mipCount > kShiftableLevels)
        total = SaturatingAdd(total, SaturatingMultiply(static_cast<uint64_t>(mipCount - kShiftableLevels), ComputeImageSize(1, 1, format)));
    return total;
}

// Here a 1 x 1 level costs a single block, where ComputeMipChainSize charges a PVRTC format four.
uint64_t ComputeBlockMipChainSize(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, int32_t mipCount)
{
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    uint64_t total = 0;
    for (int32_t mip = 0; mip < mipCount; ++mip)
    {
        total += desc.blockSize * static_cast<uint64_t>(GetMipLevelSide(depth, mip)) * CeilDiv(GetMipLevelSide(width, mip), desc.blockWidth) *
                 CeilDiv(GetMipLevelSide(height, mip), desc.blockHeight);
    }
    return total;
}

// The offset counts from the start of the level, not of the chain, and the slice is given in
// top-level terms: slice 6 of 8 at mip 1 reads slice 3 of 4.
uint64_t ComputeVolumeSliceOffset(int32_t slice, int32_t width, int32_t height, int32_t depth, int32_t mip, GraphicsFormat format)
{
    if (format == kGraphicsFormatNone)
        return 0;
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    const uint64_t w = GetMipLevelSide(width, mip);
    const uint64_t h = GetMipLevelSide(height, mip);
    const int32_t levelDepth = ShiftDownByLevel(depth, mip);
    // The inner max keeps the upper bound at 0 or more when the depth has shifted away to 0;
    // std::clamp requires its bounds in order.
    const uint64_t s = static_cast<uint64_t>(std::clamp(ShiftDownByLevel(slice, mip), 0, std::max(levelDepth, 1) - 1));
    if (desc.flags & kFormatCompressed)
        return s * (CeilDiv(w, desc.blockWidth) * desc.blockSize) * CeilDiv(h, desc.blockHeight);
    // This plain division, unlike CeilDiv, needs a non-zero block width.
    return h * s * (w * desc.blockSize / desc.blockWidth);
}

// Keeps the number of blocks and changes their side: 10 texels in blocks of 4 become 3 texels in a
// format with blocks of 1, and 64 single texels become 256 in blocks of 4.
void ConvertSizeBetweenBlockFormats(GraphicsFormat from, int32_t width, int32_t height, GraphicsFormat to, int32_t& outWidth,
                                    int32_t& outHeight)
{
    outWidth = static_cast<int32_t>(CeilDiv(static_cast<uint64_t>(width) * GetGraphicsFormatBlockWidth(to), GetGraphicsFormatBlockWidth(from)));
    outHeight =
        static_cast<int32_t>(CeilDiv(static_cast<uint64_t>(height) * GetGraphicsFormatBlockHeight(to), GetGraphicsFormatBlockHeight(from)));
}

// The largest channel picks the exponent for all three. For (1, 0.5, 0) the biased exponent is 16
// and the scale 2^8, giving mantissas 256, 128 and 0; UnpackRGB9E5 multiplies them by 2^-8 to get
// the input back.
uint32_t PackRGB9E5(float r, float g, float b)
{
    // Largest value: (511 / 512) * 2^16. NaN and negatives become 0.
    const auto clampChannel = [](float v) { return v > 0.0f ? std::min(v, 65408.0f) : 0.0f; };
    const float rc = clampChannel(r);
    const float gc = clampChannel(g);
    const float bc = clampChannel(b);
    const float largest = std::max(rc, std::max(gc, bc));

    // The floor of -16 makes the biased exponent 0, the lowest that five bits hold. Black keeps it
    // without calling ilogb, which has no usable result for 0.
    int32_t exponent = -16;
    if (largest > 0.0f)
        exponent = std::max(-16, std::ilogb(largest));
    int32_t biased = exponent + 1 + 15;
    // Rounding can lift the largest mantissa to 512, which needs a tenth bit and would spill into
    // the next field. For 1.999 the scale of 256 rounds to 512, so the exponent goes up by one and
    // the mantissa becomes 256. The clamp to 65408 keeps the exponent within 31.
    if (std::floor(largest / std::ldexp(1.0f, biased - 24) + 0.5f) == 512.0f)
        ++biased;

    const float scale = std::ldexp(1.0f, 24 - biased);
    // Small channels lose precision beside a large one: next to 1.0, a value of 0.001 scales to
    // 0.256 and rounds to 0.
    const auto mantissa = [scale](float v) { return static_cast<uint32_t>(std::floor(v * scale + 0.5f)); };
    return mantissa(rc) | mantissa(gc) << 9 | mantissa(bc) << 18 | static_cast<uint32_t>(biased) << 27;
}

void UnpackRGB9E5(uint32_t packed, float out[4])
{
    const float scale = std::ldexp(1.0f, static_cast<int32_t>(packed >> 27) - 24);
    out[0] = static_cast<float>(packed & 0x1FF) * scale;
    out[1] = static_cast<float>(packed >> 9 & 0x1FF) * scale;
    out[2] = static_cast<float>(packed >> 18 & 0x1FF) * scale;
    out[3] = 1.0f;
}

void WarnFormatNotSupportedDecompressing(GraphicsFormat format)
{
    // The temporary string lives until the end of this full expression, so its characters stay
    // valid throughout the call.
    ConsolePrintf(kConsoleKindPlain, "WARNING: %s format is not supported, decompressing texture\n", GetGraphicsFormatString(format).c_str());
}
