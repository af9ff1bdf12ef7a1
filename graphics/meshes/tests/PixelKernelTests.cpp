/*
 * Checks pixel format conversion on one-row images, comparing exact output. Vector kernels are
 * compared with the scalar kernels of the same format pair over random rows, while whole
 * conversions through ImageBlit and ImageConvertSubstitute are compared with pixels worked out by
 * hand. The helpers pack typed values into byte buffers, run a row through the blitter and read
 * floats back. Destinations are often filled with a marker first, so a byte left unwritten, or one
 * written by a refused conversion, shows up in the comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/ImageConversion.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The values keep the byte order they have in memory, so 16-bit and 32-bit pixels can be written
// as words: 0x1234 becomes 0x34, 0x12 on a little-endian machine.
template<typename T>
Bytes BytesOf(std::initializer_list<T> values)
{
    Bytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Converts one row with ImageBlit; the destination starts filled with 0xCD.
Bytes Convert(GraphicsFormat from, GraphicsFormat to, const Bytes& source)
{
    // The width follows from the source: eight bytes of a four-byte format make a row of two
    // pixels. A source that is not a whole number of pixels would lose its tail.
    const int32_t width = static_cast<int32_t>(source.size()) / GetBlitBytesPerPixel(from);
    Bytes destination(static_cast<size_t>(width) * GetBlitBytesPerPixel(to), 0xCD);
    // The image reference is built over a copy, so the caller's const bytes stay as they were
    // passed.
    Bytes input = source;
    ImageBlit(ImageReference(from, width, 1, static_cast<int32_t>(input.size()), input.data()),
              ImageReference(to, width, 1, static_cast<int32_t>(destination.size()), destination.data()), kImageBlitCopy);
    return destination;
}

// The index counts floats, not bytes, and must lie within the buffer. The copy avoids reading a
// float through a byte pointer, which would break aliasing and alignment rules.
float FloatAt(const Bytes& bytes, size_t index)
{
    float f;
    std::memcpy(&f, bytes.data() + 4 * index, 4);
    return f;
}

// Rows of a format: random bytes for integer formats, a mix of ordinary and
// awkward values (negative, above one, NaN, exact halves) for float formats.
Bytes RandomRow(GraphicsFormat format, size_t pixels, std::mt19937& random)
{
    Bytes row(pixels * GetBlitBytesPerPixel(format));
    // Formats in this list are filled float by float; others get raw bytes, where every bit
    // pattern is an ordinary value for an integer channel.
    if (format == 49 || format == 50 || format == 51 || format == 52 || format == 89)
    {
        // 0.5 / 255 and 127.5 / 255 land on or next to a half once scaled to bytes, where two ways
        // of rounding would part. NaN and -0 test clamping and the sign bit.
        const float specials[] = {-0.5f, 0.0f, 1.0f, 7.0f, 0.5f / 255.0f, 127.5f / 255.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f};
        // The interval reaches 0.1 past each end of the unit range, so clamping is also met among
        // the ordinary values.
        std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
        for (size_t i = 0; i < row.size() / 4; ++i)
        {
            // About one float in four is a special value; the others come from the interval.
            const float value = random() % 4 == 0 ? specials[random() % std::size(specials)] : unit(random);
            std::memcpy(row.data() + 4 * i, &value, 4);
        }
    }
    else
    {
        for (uint8_t& byte : row)
            byte = static_cast<uint8_t>(random());
    }
    return row;
}

// Every vector kernel against the scalar kernel of its pair, over row lengths that
// cover no block, one block, the margins and long rows. The rows sit in buffers of
// exactly their size, so the sanitizer catches a kernel that strays past a row.
TEST(PixelKernels, VectorKernelsMatchScalarKernelsOnRandomRows)
{
    size_t count = 0;
    const VectorConversionPair* pairs = GetVectorConversionPairs(count);
    // A null list means that there is nothing to compare on this machine, so the test is skipped
    // and not counted as passed.
    if (pairs == nullptr)
        GTEST_SKIP() << "no vector kernels on this processor";
    // The count is pinned, so a kernel that is added or dropped has to be accounted for here.
    ASSERT_EQ(count, 23u);

    // The fixed seed repeats the same generator sequence on each run, so a failing row comes back.
    std::mt19937 random(41);
    for (size_t p = 0; p < count; ++p)
    {
        const GraphicsFormat from = pairs[p].from, to = pairs[p].to;
        const ConversionKernelEntry& entry = GetConversionKernelEntry(from, to);
        // Without this check the table could hold some other kernel for the pair, and the
        // comparison below might set the scalar kernel against itself.
        ASSERT_EQ(entry.vectorKernel, pairs[p].kernel);
        for (size_t pixels : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 34u, 35u, 64u, 100u, 257u})
        {
            const Bytes source = RandomRow(from, pixels, random);
            const uint8_t dstBytes = static_cast<uint8_t>(GetBlitBytesPerPixel(to));
            // Both outputs are sized to the row exactly, with no spare bytes for a block-wise
            // kernel to spill into.
            Bytes vector(pixels * dstBytes), scalar(pixels * dstBytes);
            RowKernelParams params {};
            params.src = source.data();
            params.srcBytesPerPixel = static_cast<uint8_t>(GetBlitBytesPerPixel(from));
            params.dstBytesPerPixel = dstBytes;
            params.count = pixels;
            params.srcWidth = pixels;
            params.dst = vector.data();
            GetConversionKernel(entry).Run(params);
            // Only the destination changes between the two runs, so both kernels see the same
            // source, sizes and count.
            params.dst = scalar.data();
            GetScalarConversionKernel(from, to).Run(params);
            // Comparing bytes and not floats means that NaN payloads and the sign of zero have to
            // agree as well.
            EXPECT_EQ(vector, scalar) << from << " -> " << to << ", " << pixels << " pixels";
        }
    }
}

// One conversion worked out by hand. The source holds whole pixels in the layout of the first
// format, the expected bytes hold them in the layout of the second, and the text names the case
// when it fails.
struct KernelCase
{
    const char* what;
    GraphicsFormat from, to;
    Bytes source, expected;
};

TEST(PixelKernels, HandComputedPixels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // RGB9E5 word: mantissas 256, 128, 0 with biased exponent 16 is (1, 0.5, 0).
    const uint32_t rgb9e5 = 256u | 128u << 9 | 16u << 27;
    // RG11B10: red 1.0 (exponent 15), green 0.75 (exponent 14, half mantissa), blue 2.0 (exponent 16).
    const uint32_t rg11b10 = (15u << 6) | ((14u << 6) | 32u) << 11 | (16u << 5) << 22;
    // BGR10XR: blue 0x3FF, green 0x200, red 0x0FF; the top two bits are unused.
    const uint32_t bgr10xr = 0x3FFu | 0x200u << 10 | 0x0FFu << 20 | 0xC0000000u;
    // Some rows worked through: 51400 / 257 is 200, so the 16-bit grey is exact. The word 0x1234
    // has fields 1, 2, 3, 4 for alpha, red, green and blue; repeating their top bits gives 4, 12
    // and 8 in 5-6-5, or 0x2188. From 16 to 4 bits, 32767 * 15 / 65535 is just under 7.5 and gives
    // 7. A byte widens to 16 bits as b * 257, so 0x80 becomes 0x8080. For the shared exponent, 127
    // / 255 * 256 is about 127.5 and gives 127.
    const KernelCase cases[] = {
        {"alpha of ARGB", 88, 54, {0x10, 1, 2, 3}, {0x10}},
        {"red of ARGB", 88, 5, {0x10, 1, 2, 3}, {1}},
        {"ARGB to RGBA rotates", 88, 8, {0xA, 0xB, 0xC, 0xD}, {0xB, 0xC, 0xD, 0xA}},
        {"ARGB to BGRA reverses", 88, 59, {0xA, 0xB, 0xC, 0xD}, {0xD, 0xC, 0xB, 0xA}},
        {"RGBA to BGRA swaps red and blue", 8, 59, {0xA, 0xB, 0xC, 0xD}, {0xC, 0xB, 0xA, 0xD}},
        {"R8 fills the rest with 255", 5, 88, {200}, {255, 200, 255, 255}},
        {"R16 becomes grey, rounded", 21, 88, BytesOf<uint16_t>({51400}), {255, 200, 200, 200}},
        {"alpha of RGBA floats", 52, 54, BytesOf<float>({0.2f, 0.4f, 0.6f, 0.5f}), {128}},
        {"float to byte clamps and rounds", 49, 5, BytesOf<float>({-0.5f, 0.5f, 1.0f, 7.0f, nan}), {0, 128, 255, 255, 0}},
        {"half overflow, one, underflow", 49, 45, BytesOf<float>({65520.0f, 1.0f, std::ldexp(1.0f, -26)}), BytesOf<uint16_t>({0x7C00, 0x3C00, 0})},
        {"4-bit fields widen by repetition", 67, 88, BytesOf<uint16_t>({0x1234}), {0x11, 0x22, 0x33, 0x44}},
        {"4-bit fields widen to 5 and 6 bits", 67, 69, BytesOf<uint16_t>({0x1234}), BytesOf<uint16_t>({0x2188})},
        {"5-6-5 to bytes", 69, 88, BytesOf<uint16_t>({0x8410}), {255, 0x84, 0x82, 0x84}},
        {"5 bits widen to 16", 69, 21, BytesOf<uint16_t>({0x8000}), BytesOf<uint16_t>({0x8421})},
        {"bytes narrow to their top bits", 88, 66, {0xFF, 0x80, 0x40, 0x20}, BytesOf<uint16_t>({0x842F})},
        {"16 bits narrow with rounding", 24, 66, BytesOf<uint16_t>({65535, 0, 32767, 4369}), BytesOf<uint16_t>({0xF071})},
        {"missing blue is the maximum", 22, 69, BytesOf<uint16_t>({65535, 0}), BytesOf<uint16_t>({0xF81F})},
        {"bytes widen to 16 bits", 88, 24, {0x80, 0x01, 0xFF, 0x00}, BytesOf<uint16_t>({0x0101, 0xFFFF, 0, 0x8080})},
        {"half to byte", 45, 5, BytesOf<uint16_t>({0x3800}), {128}},
        {"half to half copies the bits", 48, 46, BytesOf<uint16_t>({0x7E01, 0x8001, 1, 2}), BytesOf<uint16_t>({0x7E01, 0x8001})},
        {"shared exponent to floats", 73, 52, BytesOf<uint32_t>({rgb9e5}), BytesOf<float>({1.0f, 0.5f, 0.0f, 1.0f})},
        {"floats to shared exponent", 52, 73, BytesOf<float>({1.0f, 0.5f, 0.0f, 0.25f}), BytesOf<uint32_t>({rgb9e5})},
        {"bytes to shared exponent", 88, 73, {0, 255, 127, 0}, BytesOf<uint32_t>({256u | 127u << 9 | 16u << 27})},
        {"shared exponent to bytes", 73, 88, BytesOf<uint32_t>({rgb9e5}), {255, 255, 128, 0}},
        {"packed floats to floats", 74, 52, BytesOf<uint32_t>({rg11b10}), BytesOf<float>({1.0f, 0.75f, 2.0f, 1.0f})},
        {"packed floats to bytes", 74, 88, BytesOf<uint32_t>({rg11b10}), {255, 255, 191, 255}},
        {"packed floats to RGBA bytes", 74, 8, BytesOf<uint32_t>({0}), {0, 0, 0, 255}},
        {"10-bit fields keep their top bytes", 84, 88, BytesOf<uint32_t>({bgr10xr}), {255, 0x3F, 0x80, 0xFF}},
        {"ARGB floats keep alpha first", 88, 89, {255, 0, 0, 255}, BytesOf<float>({1.0f, 0.0f, 0.0f, 1.0f})},
    };
    // The whole row is compared byte for byte, so float results have to be exact and not merely
    // close.
    for (const KernelCase& test : cases)
        EXPECT_EQ(Convert(test.from, test.to, test.source), test.expected) << test.what;
}

TEST(PixelKernels, ByteToFloatUsesTheSinglePrecisionReciprocal)
{
    // An alpha-only source gives zero for the colour channels, unlike the red-only source above,
    // which fills its absent channels with the maximum.
    const Bytes alpha = Convert(54, 52, {128});
    EXPECT_EQ(FloatAt(alpha, 0), 0.0f);
    EXPECT_EQ(FloatAt(alpha, 2), 0.0f);
    // The expected value is the product with the rounded reciprocal. Dividing by 255 may differ
    // from it in the last bit, so a kernel must not swap one for the other.
    EXPECT_EQ(FloatAt(alpha, 3), 128.0f * 0.003921569f);

    const Bytes r16 = Convert(21, 49, BytesOf<uint16_t>({65535, 1}));
    EXPECT_EQ(FloatAt(r16, 0), 1.0f);
    // 65537 / 2^32 is 1 / 65535 rounded to a float. Multiplied by 65535 it gives 1 - 2^-32, which
    // rounds to the exact 1.0 expected above.
    EXPECT_EQ(FloatAt(r16, 1), std::ldexp(65537.0f, -32));
}

TEST(PixelKernels, HalvesConvertExactly)
{
    // The inputs are the smallest subnormal, negative zero, infinity, the largest subnormal, the
    // lowest finite value and a NaN. Subnormals have no implicit leading bit, so moving exponent
    // and mantissa across as for normal numbers would give wrong values.
    const Bytes floats = Convert(45, 49, BytesOf<uint16_t>({0x0001, 0x8000, 0x7C00, 0x03FF, 0xFBFF, 0x7E00}));
    EXPECT_EQ(FloatAt(floats, 0), std::ldexp(1.0f, -24));
    // Negative zero compares equal to zero, so its sign needs a check of its own.
    EXPECT_TRUE(std::signbit(FloatAt(floats, 1)) && FloatAt(floats, 1) == 0.0f);
    EXPECT_EQ(FloatAt(floats, 2), std::numeric_limits<float>::infinity());
    EXPECT_EQ(FloatAt(floats, 3), std::ldexp(1023.0f, -24));
    EXPECT_EQ(FloatAt(floats, 4), -65504.0f);
    EXPECT_TRUE(std::isnan(FloatAt(floats, 5)));
}

// Textures made in another format than their data's, where no blit format
// reaches: every channel moved by hand, widened by repeating its bits.
TEST(PixelKernels, SubstituteFormatsConvertByHand)
{
    struct Case
    {
        const char* what;
        GraphicsFormat from, to;
        // Pixel sizes are given by hand here, as these formats are not looked up through
        // GetBlitBytesPerPixel.
        int32_t fromBytes, toBytes;
        Bytes source, expected;
    };
    // In 5-6-5, 0x8410 has red 10000, which repeats to 10000100 (132), and green 100000, which
    // repeats to 10000010 (130). A ten-bit 0x200 becomes 0x8000 | 0x20, or 0x8020 in 16 bits, and
    // a two-bit alpha of 01 becomes 0x5555. An absent alpha becomes the target's own one: 255,
    // 0x7F or 0x7FFF for normalised channels, 1 for integer channels and 0x3C00 for halves.
    // Dropping alpha clears the top two bits: 0xFFFFFFFF becomes 0x3FFFFFFF.
    const Case cases[] = {
        {"R5G6B5 red, green, blue, mixed", 68, 8, 2, 4, BytesOf<uint16_t>({0xF800, 0x07E0, 0x001F, 0x8410}),
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 132, 130, 132, 255}},
        {"R5G6B5 to B5G6R5 keeps the word", 68, 69, 2, 2, BytesOf<uint16_t>({0xF800, 0x1234}), BytesOf<uint16_t>({0xF800, 0x1234})},
        {"RGB5A1 red opaque, blue clear", 70, 8, 2, 4, BytesOf<uint16_t>({0xF801, 0x003E}), {255, 0, 0, 255, 0, 0, 255, 0}},
        {"BGR5A1 blue opaque, red clear", 71, 8, 2, 4, BytesOf<uint16_t>({0xF801, 0x003E}), {0, 0, 255, 255, 255, 0, 0, 0}},
        {"BGR5A1 to RGB5A1 swaps red and blue", 71, 70, 2, 2, BytesOf<uint16_t>({0xF801, 0x07C0}), BytesOf<uint16_t>({0x003F, 0x07C0})},
        {"A1RGB5 red opaque, cyan clear", 72, 8, 2, 4, BytesOf<uint16_t>({0xFC00, 0x0210}), {255, 0, 0, 255, 0, 132, 132, 0}},
        {"BGR10A2XR", 81, 24, 4, 8, BytesOf<uint32_t>({0xFFF00000u | 0x3FFu, 0x40000000u | (0x200u << 10)}),
         BytesOf<uint16_t>({0xFFFF, 0, 0xFFFF, 0xFFFF, 0, 0x8020, 0, 0x5555})},
        {"BGR10A2XR linear", 82, 24, 4, 8, BytesOf<uint32_t>({0x3FFu << 20}), BytesOf<uint16_t>({0xFFFF, 0, 0, 0})},
        {"BGR10XR", 83, 24, 4, 8, BytesOf<uint32_t>({0xC0000000u | 0x155u}), BytesOf<uint16_t>({0, 0, 0x5555, 0xFFFF})},
        {"BGRA10XR", 85, 24, 8, 8, BytesOf<uint16_t>({0xFFC0, 0x8000, 0x0040, 0x0000}), BytesOf<uint16_t>({0x0040, 0x8020, 0xFFFF, 0})},
        {"BGRA10XR linear", 86, 24, 8, 8, BytesOf<uint16_t>({0, 0, 0xFFC0, 0xFFC0}), BytesOf<uint16_t>({0xFFFF, 0, 0, 0xFFFF})},
        {"BGR10A2XR to BGR10XR drops alpha", 81, 83, 4, 4, BytesOf<uint32_t>({0xFFFFFFFFu}), BytesOf<uint32_t>({0x3FFFFFFFu})},
        {"BGR10A2XR linear to BGR10XR linear", 82, 84, 4, 4, BytesOf<uint32_t>({0x40000001u}), BytesOf<uint32_t>({0x00000001u})},
        {"RGB32 UInt", 39, 40, 12, 16, BytesOf<uint32_t>({7, 0xFFFFFFFFu, 0}), BytesOf<uint32_t>({7, 0xFFFFFFFFu, 0, 1})},
        {"RGB32 SInt", 43, 44, 12, 16, BytesOf<uint32_t>({0x80000000u, 5, 0xFFFFFFFFu}), BytesOf<uint32_t>({0x80000000u, 5, 0xFFFFFFFFu, 1})},
        {"RGB8 SNorm", 11, 12, 3, 4, {0x81, 0x00, 0x7F}, {0x81, 0x00, 0x7F, 0x7F}},
        {"BGR8 SNorm", 60, 12, 3, 4, {0x01, 0x02, 0x03}, {0x03, 0x02, 0x01, 0x7F}},
        {"BGRA8 SNorm", 61, 12, 4, 4, {0x01, 0x02, 0x03, 0x84}, {0x03, 0x02, 0x01, 0x84}},
        {"RGB8 UInt", 15, 16, 3, 4, {200, 0, 9}, {200, 0, 9, 1}},
        {"BGR8 UInt", 62, 16, 3, 4, {1, 2, 3}, {3, 2, 1, 1}},
        {"BGRA8 UInt", 63, 16, 4, 4, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"RGB8 SInt", 19, 20, 3, 4, {0xFF, 0x80, 0x05}, {0xFF, 0x80, 0x05, 1}},
        {"BGR8 SInt", 64, 20, 3, 4, {0xFF, 0x80, 0x05}, {0x05, 0x80, 0xFF, 1}},
        {"BGRA8 SInt", 65, 20, 4, 4, {0xFF, 0x80, 0x05, 0x00}, {0x05, 0x80, 0xFF, 0x00}},
        {"RGB16 SNorm", 27, 28, 6, 8, BytesOf<uint16_t>({0x8001, 0, 0x1234}), BytesOf<uint16_t>({0x8001, 0, 0x1234, 0x7FFF})},
        {"RGB16 UInt", 31, 32, 6, 8, BytesOf<uint16_t>({65535, 0, 7}), BytesOf<uint16_t>({65535, 0, 7, 1})},
        {"RGB16 SInt", 35, 36, 6, 8, BytesOf<uint16_t>({0x8000, 0xFFFF, 3}), BytesOf<uint16_t>({0x8000, 0xFFFF, 3, 1})},
        {"RGB half", 47, 48, 6, 8, BytesOf<uint16_t>({0x3800, 0xBC00, 0x7C00}), BytesOf<uint16_t>({0x3800, 0xBC00, 0x7C00, 0x3C00})},
    };
    for (const Case& test : cases)
    {
        const int32_t width = static_cast<int32_t>(test.source.size()) / test.fromBytes;
        Bytes destination(static_cast<size_t>(width * test.toBytes), 0xCD);
        Bytes input = test.source;
        // The return value tells whether the pair was taken, so it is checked apart from the
        // pixels.
        EXPECT_TRUE(ImageConvertSubstitute(ImageReference(test.from, width, 1, static_cast<int32_t>(input.size()), input.data()),
                                           ImageReference(test.to, width, 1, static_cast<int32_t>(destination.size()), destination.data())))
            << test.what;
        EXPECT_EQ(destination, test.expected) << test.what;
    }
    // Pairs the blitter converts, and other pairs, are not taken here.
    Bytes source(16, 0x11), destination(16, 0xEE);
    // A refusal must return false and leave the destination alone. The buffer is shared by these
    // pairs, so a stray write would also show in the pairs that follow.
    for (const auto& [from, to] : {std::pair<GraphicsFormat, GraphicsFormat> {69, 8}, {68, 24}, {11, 8}, {84, 24}, {77, 36}})
    {
        EXPECT_FALSE(ImageConvertSubstitute(ImageReference(from, 2, 1, 16, source.data()), ImageReference(to, 2, 1, 16, destination.data())))
            << from << " -> " << to;
        EXPECT_EQ(destination, Bytes(16, 0xEE)) << from << " -> " << to;
    }
}

TEST(PixelKernels, ZeroPixelsWriteNothing)
{
    uint8_t source[4] = {1, 2, 3, 4};
    uint8_t destination[4] = {9, 9, 9, 9};
    // The empty initialiser leaves count at zero, which is the length under test; only the
    // pointers and pixel sizes are filled in.
    RowKernelParams params {};
    params.src = source;
    params.dst = destination;
    params.srcBytesPerPixel = params.dstBytesPerPixel = 4;
    GetScalarConversionKernel(88, 8).Run(params);
    EXPECT_EQ(destination[0], 9);
}
} // namespace
