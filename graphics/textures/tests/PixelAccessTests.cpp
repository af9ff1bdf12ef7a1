/*
 * Checks how pixels and rectangles are encoded, decoded, wrapped and copied for the numbered
 * graphics formats. The codec tests start from Encode, which writes one colour into a byte vector,
 * and compare the raw bytes or what the float and 8-bit readers make of them. The other tests read
 * and write small in-memory images, chiefly SmallLevel and the blocks from EtcLevel, whose
 * contents depend on position, so a wrong index shows up as a wrong colour. Refused requests are
 * checked by status or log message, and writes also by the destination staying as it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/image/ETCEncoder.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/image/PixelAccess.h"

namespace
{
template<size_t N>
std::vector<uint8_t> Bytes(const uint8_t (&bytes)[N])
{
    return std::vector<uint8_t>(bytes, bytes + N);
}

// The buffer is filled with 0xEE first, so a byte the encoder leaves unwritten stands out when the
// whole vector is compared.
std::vector<uint8_t> Encode(GraphicsFormat format, const ColorRGBA& color)
{
    std::vector<uint8_t> pixel(GetGraphicsFormatBlockSize(format), 0xEE);
    SetPixelFromColor(format, pixel.data(), color);
    return pixel;
}

void ExpectColorNear(const ColorRGBA& expected, const ColorRGBA& actual, float tolerance)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(expected[c], actual[c], tolerance) << "channel " << c;
}

TEST(PixelCodec, EncodesEachFormatsStoredBits)
{
    // Red and green lie outside 0 to 1: normalized formats clamp them, while the half float of
    // format 45 keeps 1.2 as 0x3CCD. Blue checks rounding: 0.5 * 255 = 127.5 is stored as 128, and
    // 0.5 * 31 = 15.5 as 16.
    const ColorRGBA color(1.2f, -0.1f, 0.5f, 1.0f);
    struct Case
    {
        GraphicsFormat format;
        // Bytes in memory order, low byte first for packed words: format 69 packs 31 << 11 | 0 <<
        // 5 | 16 = 0xF810, stored as 0x10, 0xF8.
        std::vector<uint8_t> stored;
    } cases[] = {
        {8, {255, 0, 128, 255}},
        {4, {255, 0, 128, 255}}, // sRGB writes its linear twin's bytes
        {5, {255}},
        {7, {255, 0, 128}},
        {58, {128, 0, 255}},
        {59, {128, 0, 255, 255}},
        {88, {255, 255, 0, 128}},
        {54, {255}},
        {22, {0xFF, 0xFF, 0, 0}},
        {24, {0xFF, 0xFF, 0, 0, 0x00, 0x80, 0xFF, 0xFF}},
        {45, {0xCD, 0x3C}},            // half 1.2, not clamped
        {66, {0x8F, 0xF0}},            // R 15, G 0, B 8, A 15
        {67, {0x08, 0xFF}},            // A 15, R 15, G 0, B 8
        {69, {0x10, 0xF8}},            // R 31, G 0, B 16
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stored, Encode(c.format, color)) << "format " << int(c.format);

    // Format 89 puts alpha in front, so the first two floats are 4 and 1, and values above 1 are
    // not clamped.
    const std::vector<uint8_t> floats = Encode(89, ColorRGBA(1, 2, 3, 4));
    float argb[4];
    std::memcpy(argb, floats.data(), sizeof(argb));
    EXPECT_EQ(argb[0], 4.0f);
    EXPECT_EQ(argb[1], 1.0f);
}

TEST(PixelCodec, ReadsBackWhatItWroteWithAbsentChannelsAsOne)
{
    const ColorRGBA color(0.2f, 0.4f, 0.6f, 0.8f);
    struct Case
    {
        GraphicsFormat format;
        ColorRGBA expected;
        // Just over half a quantization step: 1/510 for 8 bits, 1/30 for 4 bits, 1/62 for 5 bits.
        // Zero is for 32-bit floats, which must come back exactly.
        float tolerance;
    } cases[] = {
        {5, {0.2f, 1, 1, 1}, 0.002f},          {6, {0.2f, 0.4f, 1, 1}, 0.002f},      {7, {0.2f, 0.4f, 0.6f, 1}, 0.002f},
        {8, color, 0.002f},                     {54, {1, 1, 1, 0.8f}, 0.002f},        {58, {0.2f, 0.4f, 0.6f, 1}, 0.002f},
        {59, color, 0.002f},                    {88, color, 0.002f},                  {21, {0.2f, 1, 1, 1}, 1e-5f},
        {22, {0.2f, 0.4f, 1, 1}, 1e-5f},        {23, {0.2f, 0.4f, 0.6f, 1}, 1e-5f},   {24, color, 1e-5f},
        {45, {0.2f, 1, 1, 1}, 1e-3f},           {46, {0.2f, 0.4f, 1, 1}, 1e-3f},      {48, color, 1e-3f},
        {49, {0.2f, 1, 1, 1}, 0},               {50, {0.2f, 0.4f, 1, 1}, 0},          {51, {0.2f, 0.4f, 0.6f, 1}, 0},
        {52, color, 0},                         {89, color, 0},                       {66, color, 0.034f},
        {67, color, 0.034f},                    {69, {0.2f, 0.4f, 0.6f, 1}, 0.017f},  {73, {0.2f, 0.4f, 0.6f, 1}, 0.004f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.format));
        const std::vector<uint8_t> pixel = Encode(c.format, color);
        // Starts at 9, far from the expected values, so a channel the reader leaves unset fails,
        // even one the format lacks.
        ColorRGBA wide(9, 9, 9, 9);
        GetPixelFromFormat(c.format, pixel.data(), wide);
        ExpectColorNear(c.expected, wide, c.tolerance);
        ColorRGBA32 narrow;
        GetPixel32FromFormat(c.format, pixel.data(), narrow);
        const ColorRGBA32 expected32 = ColorRGBAToColor32(c.expected);
        // Stepping on from r relies on ColorRGBA32 holding r, g, b and a side by side. Coarse
        // formats may be off by 9, since 0.034 * 255 is about 8.7.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR((&expected32.r)[ch], (&narrow.r)[ch], c.tolerance > 0.01f ? 9 : 1) << "channel " << ch;
    }
}

TEST(PixelCodec, PackedAndWideFormatsDecodeByTheirOwnRules)
{
    const std::vector<uint8_t> rgb565 = Encode(69, ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
    uint16_t word;
    std::memcpy(&word, rgb565.data(), 2);
    // 0.5 * 31 = 15.5 rounds up to 16 and 0.5 * 63 = 31.5 to 32; the alpha has no place in the
    // word and is dropped.
    EXPECT_EQ(word, (16 << 11) | (32 << 5) | 16);
    ColorRGBA wide;
    GetPixelFromFormat(69, rgb565.data(), wide);
    // Each channel is divided by its own maximum: 16 / 31 = 0.516129 and 32 / 63 = 0.507937.
    // Scaled to 255 below, they round to 132 and 130.
    ExpectColorNear(ColorRGBA(0.516129f, 0.507937f, 0.516129f, 1), wide, 1e-6f);
    ColorRGBA32 narrow;
    GetPixel32FromFormat(69, rgb565.data(), narrow);
    EXPECT_EQ(narrow, ColorRGBA32(132, 130, 132, 255));

    const uint8_t r16[] = {0x00, 0x80};
    GetPixelFromFormat(21, r16, wide);
    EXPECT_FLOAT_EQ(wide.r, 0.50000763f);
    GetPixel32FromFormat(21, r16, narrow);
    EXPECT_EQ(narrow, ColorRGBA32(128, 255, 255, 255));

    const uint8_t rgba4[] = {0x21, 0xF3}; // R 15, G 3, B 2, A 1
    // The word is 0xF321, and a 4-bit value v widens to v * 17, so 15, 3, 2, 1 become 255, 51, 34,
    // 17. Format 67 reads the same nibbles with alpha at the top.
    GetPixel32FromFormat(66, rgba4, narrow);
    EXPECT_EQ(narrow, ColorRGBA32(255, 51, 34, 17));
    GetPixel32FromFormat(67, rgba4, narrow); // A 15, R 3, G 2, B 1
    EXPECT_EQ(narrow, ColorRGBA32(51, 34, 17, 255));
}

TEST(PixelCodec, UnsupportedFormatsLogAndTouchNothing)
{
    LogCapture log;
    uint8_t pixel[16] = {};
    SetPixelFromColor(47, pixel, ColorRGBA(1, 1, 1, 1));
    EXPECT_TRUE(log.Contains("Unsupported GraphicsFormat(47) for SetPixel operations."));
    EXPECT_EQ(pixel[0], 0);
    // A refused read leaves the caller's colour alone, so this value must survive the call.
    ColorRGBA wide(0.25f, 0.25f, 0.25f, 0.25f);
    GetPixelFromFormat(47, pixel, wide);
    EXPECT_TRUE(log.Contains("Unsupported GraphicsFormat(47) for GetPixel operations."));
    EXPECT_EQ(wide, ColorRGBA(0.25f, 0.25f, 0.25f, 0.25f));

    // One-byte formats without a reader: the last pixel of an image is its last
    // byte, and nothing past it is read.
    for (const GraphicsFormat format : {9u, 13u, 53u})
    {
        SCOPED_TRACE(testing::Message() << "format " << format);
        // A heap block of exactly one byte lets a memory checker report a read past it.
        const std::vector<uint8_t> last(1, 0x7F);
        log.Clear();
        GetPixelFromFormat(format, last.data(), wide);
        EXPECT_TRUE(log.Contains("Unsupported GraphicsFormat(" + std::to_string(format) + ") for GetPixel operations."));
        ColorRGBA32 narrow(1, 2, 3, 4);
        GetPixel32FromFormat(format, last.data(), narrow);
        EXPECT_EQ(narrow, ColorRGBA32(1, 2, 3, 4));
    }
}

// Mode 0 repeats; modes 1 and 2 clamp. A C++ remainder takes the sign of the dividend, so
// repeating has to lift negative ones: -7 % 3 is -1, and the expected coordinate is 2. A size of 0
// must give 0 instead of dividing by zero.
TEST(PixelWrap, RepeatsOrClampsAnyCoordinate)
{
    struct Case
    {
        int64_t c;
        int32_t size, mode, expected;
    } cases[] = {
        {2, 4, 0, 2},          {-1, 4, 0, 3},         {-4, 4, 0, 0},         {-7, 3, 0, 2},
        {9, 4, 0, 1},          {INT_MIN, 4, 0, 0},    {INT_MAX, 4, 0, 3},    {INT_MIN + 1, 3, 0, 2},
        {9, 4, 1, 3},          {-9, 4, 1, 0},         {INT_MAX, 4, 2, 3},    {INT_MIN, 4, 2, 0}, // mirror clamps
        {5, 0, 0, 0},          {-5, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, WrapPixelCoordinate(c.c, c.size, c.mode)) << c.c << " on " << c.size << " mode " << c.mode;
}

// A 4x2 RGBA8 level whose pixel (x, y) holds bytes x * 60, y * 200, 7, 255.
struct SmallLevel
{
    uint8_t bytes[4 * 2 * 4];
    SmallLevel()
    {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
            {
                uint8_t* p = bytes + (y * 4 + x) * 4;
                p[0] = uint8_t(x * 60), p[1] = uint8_t(y * 200), p[2] = 7, p[3] = 255;
            }
    }
    // The returned level points into this object's own bytes, so it must not be used after the
    // object is gone.
    PixelLevel Level() const { return PixelLevel{bytes, 4, 2, 8}; }
};

TEST(PixelRead, SinglePixelsAndBilinearSamplesWrap)
{
    const SmallLevel level;
    EXPECT_FLOAT_EQ(GetPixelWrapped(level.Level(), 0, 0, -1, 0).r, 180 / 255.0f);
    // INT_MAX is odd, so on a height of 2 it repeats to row 1, whose green is 200.
    EXPECT_FLOAT_EQ(GetPixelWrapped(level.Level(), 0, 0, INT_MIN, INT_MAX).g, 200 / 255.0f);
    EXPECT_FLOAT_EQ(GetPixelWrapped(level.Level(), 1, 1, INT_MAX, INT_MIN).r, 180 / 255.0f);

    struct Case
    {
        int32_t wrap;
        // u and v are scaled by the size with no half-pixel offset: 0.125 * 4 = 0.5 lies midway
        // between columns 0 and 1, giving red 30, and 0.25 * 2 = 0.5 midway between the rows,
        // giving green 100.
        float u, v;
        ColorRGBA expected;
    } cases[] = {
        {0, 0.0f, 0.0f, {0, 0, 7 / 255.0f, 1}},                 // exact pixel at the origin
        {0, -0.25f, 0.0f, {180 / 255.0f, 0, 7 / 255.0f, 1}},     // left sample wraps to column 3
        {1, -0.25f, 0.0f, {0, 0, 7 / 255.0f, 1}},                // clamps to column 0
        {1, 0.125f, 0.25f, {30 / 255.0f, 100 / 255.0f, 7 / 255.0f, 1}}, // halfway in both directions
        {0, 1e30f, -1e30f, {0, 0, 7 / 255.0f, 1}},               // pinned far away, no overflow
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.u);
        ExpectColorNear(c.expected, GetPixelBilinear(level.Level(), c.wrap, c.wrap, c.u, c.v), 1e-6f);
    }
}

TEST(PixelRead, RectangleChecksAndCopies)
{
    const SmallLevel level;
    struct Case
    {
        // A width or height of 0 or less counts as empty. In the INT_MAX rows x + w or y + h
        // exceeds the int range; a sum wrapped to a negative number would look as if it were
        // inside.
        int32_t x, y, w, h;
        PixelRectStatus status;
    } cases[] = {
        {1, 0, 3, 2, kPixelRectDone},      {0, 0, 0, 1, kPixelRectEmpty},      {0, 0, 1, -1, kPixelRectEmpty},
        {-1, 0, 1, 1, kPixelRectOutside},  {2, 1, 3, 1, kPixelRectOutside},    {INT_MAX, 0, 2, 1, kPixelRectOutside},
        {0, INT_MAX - 1, 1, 5, kPixelRectOutside}, {1, 1, INT_MAX, 1, kPixelRectOutside},
    };
    for (const Case& c : cases)
    {
        std::vector<ColorRGBA> wide(8);
        std::vector<ColorRGBA32> narrow(8);
        EXPECT_EQ(c.status, GetPixelsRect(level.Level(), c.x, c.y, c.w, c.h, wide.data())) << c.x << "," << c.y;
        EXPECT_EQ(c.status, GetPixels32Rect(level.Level(), c.x, c.y, c.w, c.h, narrow.data())) << c.x << "," << c.y;
    }
    std::vector<ColorRGBA32> narrow(6);
    ASSERT_EQ(kPixelRectDone, GetPixels32Rect(level.Level(), 1, 0, 3, 2, narrow.data()));
    EXPECT_EQ(narrow[0], ColorRGBA32(60, 0, 7, 255));
    // The output is packed to the rectangle's width of 3, so index 5 is its row 1, column 2, which
    // is level pixel (3, 1).
    EXPECT_EQ(narrow[5], ColorRGBA32(180, 200, 7, 255));
    std::vector<ColorRGBA> wide(6);
    ASSERT_EQ(kPixelRectDone, GetPixelsRect(level.Level(), 1, 0, 3, 2, wide.data()));
    ExpectColorNear(ColorRGBA(120 / 255.0f, 200 / 255.0f, 7 / 255.0f, 1), wide[4], 1e-6f);

    // Format 54 holds alpha alone; the missing colour channels read as one, and 51 / 255 = 0.2.
    const uint8_t alpha[2] = {0, 51};
    ASSERT_EQ(kPixelRectDone, GetPixels32Rect(PixelLevel{alpha, 2, 1, 54}, 0, 0, 2, 1, narrow.data()));
    EXPECT_EQ(narrow[1], ColorRGBA32(255, 255, 255, 51));
    ASSERT_EQ(kPixelRectDone, GetPixelsRect(PixelLevel{alpha, 2, 1, 54}, 0, 0, 2, 1, wide.data()));
    ExpectColorNear(ColorRGBA(1, 1, 1, 0.2f), wide[1], 1e-6f);
    const uint8_t sint[16] = {};
    EXPECT_EQ(kPixelRectUnsupportedFormat, GetPixelsRect(PixelLevel{sint, 2, 2, 10}, 0, 0, 1, 1, wide.data()));
}

TEST(PixelWrite, RectangleChecksThenBlitsIntoTheLevel)
{
    SmallLevel level;
    const std::vector<ColorRGBA> colors(4, ColorRGBA(1, 0, 0.5f, 1));
    struct Case
    {
        GraphicsFormat format;
        int32_t x, y, w, h;
        // The number of colours the caller offers. More than w * h is accepted, as in the 2x1
        // write below; fewer is refused.
        int64_t count;
        PixelRectStatus status;
    } cases[] = {
        {8, 0, 0, 2, 2, 3, kPixelRectTooFewColors}, {8, 0, 0, 0, 2, 4, kPixelRectEmpty},
        {8, 3, 0, 2, 1, 4, kPixelRectOutside},      {8, INT_MAX - 1, 0, 2, 1, 4, kPixelRectOutside},
        {120, 0, 0, 1, 1, 4, kPixelRectUnsupportedFormat}, {10, 0, 0, 1, 1, 4, kPixelRectUnsupportedFormat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, SetPixelsRect(level.bytes, 4, 2, c.format, c.x, c.y, c.w, c.h, c.count, colors.data())) << c.x;
    // Holds the same starting bytes, so the comparison proves that the refused calls wrote nothing
    // into the level.
    const SmallLevel untouched;
    EXPECT_EQ(0, std::memcmp(level.bytes, untouched.bytes, sizeof(level.bytes)));

    // The rectangle at (2, 1) starts at byte (4 + 2) * 4 = 24 and fills the rest of the 32-byte
    // level.
    ASSERT_EQ(kPixelRectDone, SetPixelsRect(level.bytes, 4, 2, 8, 2, 1, 2, 1, 4, colors.data()));
    const uint8_t written[] = {255, 0, 128, 255, 255, 0, 128, 255};
    EXPECT_EQ(0, std::memcmp(level.bytes + (4 + 2) * 4, written, sizeof(written)));
    EXPECT_EQ(0, std::memcmp(level.bytes, untouched.bytes, (4 + 2) * 4));
}

// A rectangle reported written holds the colours: a format the blit reads but cannot
// write from floats (RG11B10, 10-bit BGR) must be refused, not left as it was.
TEST(PixelWrite, EveryFormatReportedWrittenReadsBackTheColours)
{
    // White reads back as 1 from stored, absent and sRGB channels alike, so one expected colour
    // serves the formats that are written. The level starts zeroed, so a write that did nothing
    // would fail.
    const std::vector<ColorRGBA> white(2, ColorRGBA(1, 1, 1, 1));
    for (GraphicsFormat format = 1; format <= kGraphicsFormatLast; ++format)
    {
        SCOPED_TRACE(format);
        uint8_t level[2 * 16] = {};
        LogCapture log;
        const PixelRectStatus status = SetPixelsRect(level, 2, 1, format, 0, 0, 2, 1, 2, white.data());
        EXPECT_FALSE(log.Contains("is not supported"));
        if (status != kPixelRectDone)
        {
            EXPECT_EQ(status, kPixelRectUnsupportedFormat);
            continue;
        }
        std::vector<ColorRGBA> read(2);
        ASSERT_EQ(kPixelRectDone, GetPixelsRect(PixelLevel{level, 2, 1, format}, 0, 0, 2, 1, read.data()));
        for (const ColorRGBA& color : read)
            ExpectColorNear(white[0], color, 1e-3f);
    }
}

TEST(PixelWrite, SinglePixelsWrapInImagesAndVolumes)
{
    SmallLevel level;
    // x = -1 repeats to column 3 and y = 3 to row 1. The 16 is the row size in bytes, 4 pixels of
    // 4 bytes.
    ImageSetPixel(ImageReference(8, 4, 2, 16, level.bytes), -1, 3, 0, 0, ColorRGBA(0, 0, 0, 0));
    EXPECT_EQ(ColorRGBA(0, 0, 0, 0), ImageGetPixel(ImageReference(8, 4, 2, 16, level.bytes), 3, 1));

    uint8_t volume[2 * 2 * 3] = {};
    // One mode for each axis: x = 5 clamps to 1, y = -5 clamps to 0 and z = -1 repeats to slice 2,
    // which is byte 1 + 2 * (0 + 2 * 2) = 9.
    const int32_t wrap[3] = {1, 1, 0};
    EXPECT_TRUE(SetPixelVolume(PixelVolume{volume, 2, 2, 3, 54}, wrap, 5, -5, -1, ColorRGBA(0, 0, 0, 1)));
    EXPECT_EQ(volume[1 + 2 * (0 + 2 * 2)], 255);

    LogCapture log;
    uint8_t rgba[4] = {};
    EXPECT_FALSE(SetPixelVolume(PixelVolume{rgba, 1, 1, 1, 124}, wrap, 0, 0, 0, ColorRGBA(1, 1, 1, 1)));
    EXPECT_TRUE(log.Contains("Unsupported GraphicsFormat(124) for SetPixel operations."));
    EXPECT_EQ(rgba[0], 0);
    // An sRGB format is written as its linear twin.
    EXPECT_TRUE(SetPixelVolume(PixelVolume{rgba, 1, 1, 1, 4}, wrap, 0, 0, 0, ColorRGBA(1, 1, 1, 1)));
    EXPECT_EQ(rgba[0], 255);
}

// An 8x8 ETC2 RGB level of four blocks, each a gradient of its own colour.
std::vector<uint8_t> EtcLevel()
{
    std::vector<uint8_t> level;
    for (int block = 0; block < 4; ++block)
    {
        // Red and blue peak at 40 * 3 + 8 * 15 = 240 and 16 * 15 = 240, and green stays between
        // 110 and 200, so no channel spills into its neighbour in the packed pixel.
        uint32_t pixels[16];
        for (int i = 0; i < 16; ++i)
            pixels[i] = uint32_t(40 * block + 8 * i) | uint32_t(200 - 30 * block) << 8 | uint32_t(16 * i) << 16 | 0xFF000000u;
        const uint64_t bits = EncodeETC2RGBBlock(pixels);
        // Appends the block in memory order, 8 bytes for 4x4 pixels, so four blocks make 32 bytes.
        level.insert(level.end(), reinterpret_cast<const uint8_t*>(&bits), reinterpret_cast<const uint8_t*>(&bits) + 8);
    }
    return level;
}

TEST(PixelRead, CompressedRectanglesDecodeOnlyTheirBlocks)
{
    const std::vector<uint8_t> etc = EtcLevel();
    const PixelLevel level{etc.data(), 8, 8, 120};
    std::vector<ColorRGBA32> whole(64);
    ASSERT_EQ(kPixelRectDone, GetPixels32Rect(level, 0, 0, 8, 8, whole.data()));
    std::vector<ColorRGBA32> part(4);
    // This 2x2 lies within the last block, which covers columns and rows 4 to 7; it must match the
    // full decode.
    ASSERT_EQ(kPixelRectDone, GetPixels32Rect(level, 5, 5, 2, 2, part.data()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(whole[(5 + i / 2) * 8 + 5 + i % 2], part[i]) << i;
    std::vector<ColorRGBA> wide(4);
    // Columns 3 and 4 belong to different blocks, so this read crosses a block edge; index 3 is
    // level pixel (4, 7).
    ASSERT_EQ(kPixelRectDone, GetPixelsRect(level, 3, 6, 2, 2, wide.data()));
    EXPECT_EQ(ColorRGBAToColor32(wide[3]), whole[7 * 8 + 4]);

    // Single pixels wrap first; the bilinear read of an inside 2x2 goes through the rectangle.
    EXPECT_EQ(ColorRGBAToColor32(GetPixelWrapped(level, 0, 0, -1, -1)), whole[63]);
    // The coordinates scale to exactly column 3 and row 4, so that pixel has the full weight.
    EXPECT_EQ(ColorRGBAToColor32(GetPixelBilinear(level, 0, 0, 3 / 8.0f, 4 / 8.0f)), whole[4 * 8 + 3]);
    EXPECT_EQ(ColorRGBAToColor32(GetPixelBilinear(level, 0, 0, -1 / 8.0f, 0)), whole[7]);
}

TEST(PixelRead, UnreadableCompressedFormatsReadWhite)
{
    const std::vector<uint8_t> blocks(1024);
    LogCapture log;
    // A single read has no status to return, so it logs the format and answers opaque white; the
    // rectangle read below reports the refusal by status.
    ExpectColorNear(ColorRGBA(1, 1, 1, 1), GetPixelWrapped(PixelLevel{blocks.data(), 8, 8, 101}, 0, 0, 1, 1), 0);
    EXPECT_TRUE(log.Contains("Unsupported GraphicsFormat(101) for GetPixel operations."));
    ExpectColorNear(ColorRGBA(1, 1, 1, 1), GetPixelBilinear(PixelLevel{blocks.data(), 8, 8, 126}, 0, 0, 0.5f, 0.5f), 0);
    EXPECT_TRUE(log.Contains("Unsupported GraphicsFormat(126) for GetPixel operations."));

    std::vector<ColorRGBA32> out(64);
    EXPECT_EQ(kPixelRectUnsupportedFormat, GetPixels32Rect(PixelLevel{blocks.data(), 8, 8, 101}, 0, 0, 8, 8, out.data()));
    // PVRTC reads only as a whole level.
    const PixelLevel pvrtc{blocks.data(), 8, 8, 111};
    // PVRTC blends the colours of neighbouring blocks, so a part cannot be decoded from its own
    // blocks alone.
    EXPECT_EQ(kPixelRectDone, GetPixels32Rect(pvrtc, 0, 0, 8, 8, out.data()));
    EXPECT_EQ(kPixelRectUnsupportedFormat, GetPixels32Rect(pvrtc, 0, 0, 4, 4, out.data()));
}
}
