/*
 * Runs the image blitter over small in-memory images and checks the destination bytes, covering
 * cropping, placement, flipping, scaling and format conversion. CoordinateImage supplies pixels
 * that name their own position, so a wrong offset shows in the value read. Canvas supplies a
 * destination filled with 0xEE, so any byte that should have been left alone can be recognised.
 * Further tests check how a conversion is split into steps, and the last two compare the blitter
 * with single-pixel reads and with itself on padded, unaligned rows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/ImageConversion.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/image/PixelAccess.h"

namespace
{
// An RGBA8 image whose pixel (x, y) holds x, y, 7 and 255.
struct CoordinateImage
{
    std::vector<uint8_t> pixels;
    // Points into the vector above, so it holds only while that buffer stays in place. A copy of
    // the struct would still view the pixels of the original.
    ImageReference view;

    // Coordinates are stored in one byte, so they name a pixel uniquely up to 256 columns and
    // rows; the tests stay at 100 or below.
    CoordinateImage(int32_t width, int32_t height) : pixels(static_cast<size_t>(width) * height * 4)
    {
        view = ImageReference(8, width, height, width * 4, pixels.data());
        for (int32_t y = 0; y < height; ++y)
        {
            for (int32_t x = 0; x < width; ++x)
            {
                uint8_t* p = Pixel(x, y);
                p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 7, p[3] = 255;
            }
        }
    }
    uint8_t* Pixel(int32_t x, int32_t y) { return view.GetRowPtr(y) + 4 * x; }
};

// A destination with tightly packed rows. The fill 0xEE is 238, which differs from the coordinates
// used here and from the constants 7 and 255, so a written pixel cannot pass for an untouched one.
struct Canvas
{
    std::vector<uint8_t> pixels;
    ImageReference view;

    Canvas(GraphicsFormat format, int32_t width, int32_t height, uint8_t fill = 0xEE)
        : pixels(static_cast<size_t>(width) * height * GetBlitBytesPerPixel(format), fill)
    {
        view = ImageReference(format, width, height, width * GetBlitBytesPerPixel(format), pixels.data());
    }
    // Steps by the size of the canvas's own format, so it also works for formats that are not four
    // bytes wide.
    const uint8_t* Pixel(int32_t x, int32_t y) const { return view.GetRowPtr(y) + GetBlitBytesPerPixel(view.format) * x; }
};

// The overlap of 100 x 50 and 60 x 80 is 60 x 50. Pixel (59, 49) is the last one copied, and row
// 50 is the first that must keep its fill.
TEST(ImageBlit, CopyCropsAtTheTopLeftAndLeavesTheRest)
{
    CoordinateImage source(100, 50);
    Canvas destination(8, 60, 80);
    ImageBlit(source.view, destination.view, kImageBlitCopy);
    EXPECT_EQ(destination.Pixel(59, 49)[0], 59);
    EXPECT_EQ(destination.Pixel(59, 49)[1], 49);
    EXPECT_EQ(destination.Pixel(0, 50)[0], 0xEE);
}

// With nothing to scale, neither point nor bilinear sampling may change a byte, so the whole
// buffers are compared.
TEST(ImageBlit, ScalingModesWithEqualSizesCopy)
{
    CoordinateImage source(5, 3);
    for (ImageBlitMode mode : {kImageBlitPoint, kImageBlitBilinear})
    {
        Canvas destination(8, 5, 3);
        ImageBlit(source.view, destination.view, mode);
        EXPECT_EQ(destination.pixels, source.pixels) << mode;
    }
}

TEST(ImageBlit, FlippedSourceMirrorsRows)
{
    CoordinateImage source(4, 3);
    Canvas destination(8, 4, 3);
    ImageBlitFlipped(source.view, destination.view, kImageBlitCopy);
    // Destination row y shows source row 2 - y; the middle row stays where it is.
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(destination.Pixel(2, y)[1], 2 - y);
}

TEST(ImageBlit, RectPlacesTheOverlap)
{
    CoordinateImage source(20, 20);
    Canvas destination(8, 100, 100);
    // At -10, -10 the first ten columns and rows of the source are cut off. Destination (0, 0)
    // shows source (10, 10), and the remaining 10 x 10 block ends at (9, 9).
    ImageBlitRect(source.view, destination.view, -10, -10);
    EXPECT_EQ(destination.Pixel(0, 0)[0], 10);
    EXPECT_EQ(destination.Pixel(9, 9)[0], 19);
    EXPECT_EQ(destination.Pixel(9, 9)[1], 19);
    EXPECT_EQ(destination.Pixel(10, 0)[0], 0xEE);
    EXPECT_EQ(destination.Pixel(0, 10)[0], 0xEE);

    Canvas untouched(8, 100, 100);
    // x = 100 is the first column past the right edge, so the overlap is empty and nothing may be
    // written.
    ImageBlitRect(source.view, untouched.view, 100, 0);
    EXPECT_EQ(untouched.pixels, std::vector<uint8_t>(untouched.pixels.size(), 0xEE));

    Canvas placed(8, 30, 30);
    // The 20 x 20 block covers columns 5 to 24 and rows 6 to 25. The flip happens inside that
    // block: its first row shows source row 19 and its last shows row 0, while columns keep their
    // order.
    ImageBlitRectFlipped(source.view, placed.view, 5, 6);
    EXPECT_EQ(placed.Pixel(5, 6)[1], 19);
    EXPECT_EQ(placed.Pixel(24, 25)[0], 19);
    EXPECT_EQ(placed.Pixel(24, 25)[1], 0);
}

// Readbacks hand over the caller's placement unchecked: one near the int32 limits
// lies outside and writes nothing, without the clipping wrapping around.
TEST(ImageBlit, RectAtTheIntegerLimitsWritesNothing)
{
    // Adding the source size of 20 to INT32_MAX overflows, and so does negating INT32_MIN. The
    // clipping must get through both without such a step in 32 bits.
    const struct
    {
        int32_t x, y;
    } cases[] = {{INT32_MAX, 0}, {0, INT32_MAX}, {INT32_MAX - 5, INT32_MAX - 5}, {INT32_MIN, INT32_MIN}, {INT32_MIN, 0}};
    CoordinateImage source(20, 20);
    for (const auto& c : cases)
    {
        Canvas destination(8, 30, 30);
        ImageBlitRect(source.view, destination.view, c.x, c.y);
        EXPECT_EQ(destination.pixels, std::vector<uint8_t>(destination.pixels.size(), 0xEE)) << c.x << ", " << c.y;
    }
}

TEST(ImageBlit, EmptyImagesAreIgnored)
{
    CoordinateImage source(4, 4);
    Canvas destination(8, 4, 4);
    // Keeps the size and format of the destination and loses just the data pointer, so the null
    // pointer is the one thing that makes it empty.
    ImageReference empty = destination.view;
    empty.data = nullptr;
    ImageBlit(source.view, empty, kImageBlitCopy);
    ImageReference zeroWidth = source.view;
    zeroWidth.width = 0;
    ImageBlit(zeroWidth, destination.view, kImageBlitCopy);
    // Checked once after both calls: neither the missing destination nor the source of zero width
    // may have led to a write here.
    EXPECT_EQ(destination.pixels, std::vector<uint8_t>(destination.pixels.size(), 0xEE));
}

// A negative size reaching the blit (an unchecked caller's rectangle) is as empty
// as a zero one on every path, instead of turning into a huge row count.
TEST(ImageBlit, NegativeSizesAreRefusedOnEveryPath)
{
    // One entry for each way through the blitter. Width 3 against a source width of 4 forces real
    // scaling, because equal sizes would turn the scaling modes into a plain copy.
    const struct
    {
        GraphicsFormat to;
        ImageBlitMode mode;
        int32_t destinationWidth;
    } paths[] = {
        {8, kImageBlitCopy, 4}, // same-format rows
        {59, kImageBlitCopy, 4}, // conversion
        {8, kImageBlitPoint, 3}, // point scaling
        {5, kImageBlitBilinear, 3}, // bilinear scaling with converted rows
        {52, kImageBlitBilinear, 3}, // float scaling
    };
    // The two flags choose which image is damaged and whether its height or its width becomes -1,
    // which gives all four combinations.
    const struct
    {
        bool source, height;
    } negatives[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    CoordinateImage source(4, 4);
    for (const auto& path : paths)
    {
        for (const auto& negative : negatives)
        {
            Canvas destination(path.to, path.destinationWidth, 4);
            // Copies of the views, so the negative size changes neither the source image nor the
            // canvas, and the canvas can still be read in full.
            ImageReference from = source.view, to = destination.view;
            ImageReference& damaged = negative.source ? from : to;
            (negative.height ? damaged.height : damaged.width) = -1;
            ImageBlit(from, to, path.mode);
            // The flipped call is tested as well because turning an image over depends on its
            // height, the very value that may be -1.
            ImageBlitFlipped(from, to, path.mode);
            EXPECT_EQ(destination.pixels, std::vector<uint8_t>(destination.pixels.size(), 0xEE))
                << int(path.to) << " mode " << path.mode << (negative.source ? " source " : " destination ") << (negative.height ? "height" : "width");
        }
    }
}

// A conversion goes direct, through one intermediate or through two; the
// routes with a missing step are refused.
TEST(ImageBlit, ConversionRoutesOverEveryPair)
{
    // Indexed directly by the number of steps, 1 to 3; entry 0 stays unused.
    int32_t byStepCount[4] = {};
    int32_t refused = 0;
    std::vector<std::string> refusedPairs;
    for (int32_t a = 1; a <= kBlitFormatCount; ++a)
    {
        for (int32_t b = 1; b <= kBlitFormatCount; ++b)
        {
            if (a == b)
                continue;
            ConversionPath path;
            BuildConversionPath(GetBlitFormat(a), GetBlitFormat(b), path);
            ++byStepCount[path.stepCount];
            // A route can be built and still lack a conversion for one of its steps. Such a pair
            // counts in its step total and among the refused ones.
            if (path.HasEmptyStep())
            {
                ++refused;
                // Refusals into 74 and 84 are expected from every source, so only the others are
                // listed by name.
                if (GetBlitFormat(b) != 74 && GetBlitFormat(b) != 84)
                    refusedPairs.push_back(std::to_string(GetBlitFormat(a)) + "->" + std::to_string(GetBlitFormat(b)));
            }
        }
    }
    // 163 + 472 + 15 = 650, which is 26 * 25: every ordered pair of 26 formats.
    EXPECT_EQ(byStepCount[1], 163);
    EXPECT_EQ(byStepCount[2], 472);
    EXPECT_EQ(byStepCount[3], 15);
    // Five refusals are named below. The other 50 are the 25 possible sources of 74 and the 25 of
    // 84, so no format converts into either of them.
    EXPECT_EQ(refused, 55);
    EXPECT_EQ(refusedPairs, (std::vector<std::string> {"74->5", "74->6", "74->21", "74->22", "74->23"}));
}

// Checks which formats a conversion passes through, then runs one route of two steps and one of
// three to see that the values survive.
TEST(ImageBlit, RoutesThroughIntermediates)
{
    struct Case
    {
        GraphicsFormat from, to;
        std::vector<GraphicsFormat> via;
    };
    const Case cases[] = {
        {5, 59, {88}},      // neither float
        {73, 5, {52, 49}},  // shared exponent to one channel
        {5, 73, {49, 52}},
        {45, 69, {52}},     // packed 5-6-5
        {48, 7, {88}},      // float source with a kernel to ARGB
        {22, 45, {50}},     // two channels through RG floats
        {74, 69, {52}},
    };
    for (const Case& test : cases)
    {
        // One intermediate means two steps and two mean three; the order of the list is the order
        // in which they are used.
        const ConversionIntermediates via = ChooseConversionIntermediates(test.from, test.to);
        EXPECT_EQ(std::vector<GraphicsFormat>(via.formats, via.formats + via.count), test.via) << test.from << " -> " << test.to;
    }

    // R8 to BGRA8 through ARGB8: value 200 gives red 200, the rest 255.
    uint8_t source[3] = {200, 0, 10};
    uint8_t destination[12] = {};
    // Three one-byte pixels become three four-byte pixels, which is why the destination row is 12
    // bytes long.
    ImageBlit(ImageReference(5, 3, 1, 3, source), ImageReference(59, 3, 1, 12, destination), kImageBlitCopy);
    EXPECT_EQ(destination[0], 255);
    // Red is the third byte of a BGRA pixel, so it sits at 2 in the first pixel and at 2 * 4 + 2 =
    // 10 in the third.
    EXPECT_EQ(destination[2], 200);
    EXPECT_EQ(destination[10], 10);
    EXPECT_EQ(destination[11], 255);

    // Shared exponent to R8 in three steps.
    uint32_t packed[2] = {256u | 16u << 27, 128u | 16u << 27}; // red 1.0 and 0.5
    uint8_t red[2] = {};
    // The shared exponent 16 scales the 9-bit mantissas by 2^(16 - 15 - 9) = 1/256, so 256 and 128
    // stand for 1.0 and 0.5. The way leads through 52 and 49.
    ImageBlit(ImageReference(73, 2, 1, 8, packed), ImageReference(5, 2, 1, 2, red), kImageBlitCopy);
    EXPECT_EQ(red[0], 255);
    // 0.5 * 255 = 127.5, which is rounded up rather than cut off.
    EXPECT_EQ(red[1], 128);
}

// A refused conversion must log exactly one message naming both formats and must not write a byte,
// not even from a first step that would have worked.
TEST(ImageBlit, UnsupportedConversionsAreRefusedUntouched)
{
    struct Case
    {
        GraphicsFormat from, to;
        const char* message;
    };
    const Case cases[] = {
        {88, 84, "Image blit conversion between formats 88 -> 84 is not supported"},
        {74, 5, "Image blit conversion between formats 74 -> 5 is not supported"},
        {47, 52, "Image blit conversion between formats 47 -> 52 is not supported"},
        // A same-format copy of a format outside the blit formats would move one byte per pixel.
        {47, 47, "Image blit conversion between formats 47 -> 47 is not supported"},
        {141, 141, "Image blit conversion between formats 141 -> 141 is not supported"},
    };
    for (const Case& test : cases)
    {
        // Rows of 32 bytes leave room for two pixels of up to 16 bytes, so one buffer size serves
        // all the formats here.
        std::vector<uint8_t> source(64, 0x11), destination(64, 0xEE);
        LogCapture log;
        ImageBlit(ImageReference(test.from, 2, 2, 32, source.data()), ImageReference(test.to, 2, 2, 32, destination.data()), kImageBlitCopy);
        ASSERT_EQ(log.entries().size(), 1u) << test.message;
        EXPECT_EQ(log.entries()[0].message, test.message);
        EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xEE)) << test.message;
        // The query has to agree with the blit itself, since callers decide by it whether the
        // destination will hold anything.
        EXPECT_FALSE(CanImageBlitCopy(test.from, test.to)) << test.message;
    }
    // What callers ask before relying on the destination being written.
    EXPECT_TRUE(CanImageBlitCopy(5, 59));
    EXPECT_TRUE(CanImageBlitCopy(73, 5));
    EXPECT_TRUE(CanImageBlitCopy(8, 8));
}

TEST(ImageBlit, SrgbViewsReadAsTheirLinearTwins)
{
    uint8_t source[4] = {10, 20, 30, 40};
    uint8_t destination[4] = {};
    // Both sides are sRGB views. The bytes change places, red with blue, but no gamma curve is
    // applied: 10, 20 and 30 keep their values.
    ImageBlit(ImageReference(4, 1, 1, 4, source), ImageReference(57, 1, 1, 4, destination), kImageBlitCopy);
    EXPECT_EQ(destination[0], 30);
    EXPECT_EQ(destination[2], 10);
    EXPECT_EQ(destination[3], 40);
}
} // namespace

// The rectangle reads convert with the blitter (into RGBA8 or RGBA float), the
// single-pixel reads decode by hand; each must give its own documented values.
TEST(ImageBlit, RectangleReadsOfNarrowFormatsAgainstSinglePixelReads)
{
    // Writes the low byte first whatever the byte order of the machine, so the 16-bit pixels below
    // read as plain numbers.
    const auto le16 = [](std::initializer_list<uint16_t> words) {
        std::vector<uint8_t> bytes;
        for (uint16_t w : words)
            bytes.push_back(uint8_t(w)), bytes.push_back(uint8_t(w >> 8));
        return bytes;
    };
    const auto f32 = [](std::initializer_list<float> values) {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.begin(), bytes.size());
        return bytes;
    };
    // Holds separate expectations for the single read and the rectangle read, because for some
    // formats the two give different values by design.
    struct Case
    {
        const char* name;
        GraphicsFormat format;
        std::vector<uint8_t> pixel;
        ColorRGBA32 single32, rect32;
        ColorRGBA single, rect;
    };
    // 46 / 255 equals 0x2E2E / 65535, since 0x2E2E is 46 * 257 and 65535 is 255 * 257.
    const float third = 46.0f / 255.0f;
    // For 0x16C0 the high byte is 0x16, while 5824 / 257 is about 22.66 and rounds to 23, or 0x17.
    // 51400 is 200 * 257, so both ways give 200. Half float 0x3400 is 0.25, and 0.25 * 255 = 63.75
    // becomes 64. Values below 0 or above 1 are clamped in the byte colours but kept in the float
    // ones, and channels the format lacks read as full.
    const Case cases[] = {
        {"R8", 5, {200}, {200, 255, 255, 255}, {200, 255, 255, 255}, {200 / 255.0f, 1, 1, 1}, {200 / 255.0f, 1, 1, 1}},
        {"RG8", 6, {200, 46}, {200, 46, 255, 255}, {200, 46, 255, 255}, {200 / 255.0f, third, 1, 1}, {200 / 255.0f, third, 1, 1}},
        {"A8", 54, {128}, {255, 255, 255, 128}, {255, 255, 255, 128}, {1, 1, 1, 128 / 255.0f}, {1, 1, 1, 128 / 255.0f}},
        // The single read takes the high byte, the blitter rounds and makes R16 grey.
        {"R16 half", 21, le16({0x8000}), {128, 255, 255, 255}, {128, 128, 128, 255}, {0.50000763f, 1, 1, 1}, {0.50000763f, 1, 1, 1}},
        {"R16 grey", 21, le16({51400}), {200, 255, 255, 255}, {200, 200, 200, 255}, {51400 / 65535.0f, 1, 1, 1}, {51400 / 65535.0f, 1, 1, 1}},
        {"R16 rounds up", 21, le16({0x16C0}), {0x16, 255, 255, 255}, {0x17, 0x17, 0x17, 255}, {0x16C0 / 65535.0f, 1, 1, 1}, {0x16C0 / 65535.0f, 1, 1, 1}},
        {"RG16", 22, le16({0x16C0, 0x2E2E}), {0x16, 0x2E, 255, 255}, {0x17, 0x2E, 255, 255}, {0x16C0 / 65535.0f, 0x2E2E / 65535.0f, 1, 1}, {0x16C0 / 65535.0f, 0x2E2E / 65535.0f, 1, 1}},
        {"R16 half float", 45, le16({0x3400}), {64, 255, 255, 255}, {64, 255, 255, 255}, {0.25f, 1, 1, 1}, {0.25f, 1, 1, 1}},
        {"R16 half float above 1", 45, le16({0x4000}), {255, 255, 255, 255}, {255, 255, 255, 255}, {2.0f, 1, 1, 1}, {2.0f, 1, 1, 1}},
        {"R16 half float negative", 45, le16({0xBC00}), {0, 255, 255, 255}, {0, 255, 255, 255}, {-1.0f, 1, 1, 1}, {-1.0f, 1, 1, 1}},
        {"R float", 49, f32({0.25f}), {64, 255, 255, 255}, {64, 255, 255, 255}, {0.25f, 1, 1, 1}, {0.25f, 1, 1, 1}},
        {"R float above 1", 49, f32({2.0f}), {255, 255, 255, 255}, {255, 255, 255, 255}, {2.0f, 1, 1, 1}, {2.0f, 1, 1, 1}},
        {"R float negative", 49, f32({-1.0f}), {0, 255, 255, 255}, {0, 255, 255, 255}, {-1.0f, 1, 1, 1}, {-1.0f, 1, 1, 1}},
        {"RG float", 50, f32({0.5f, 0.25f}), {128, 64, 255, 255}, {128, 64, 255, 255}, {0.5f, 0.25f, 1, 1}, {0.5f, 0.25f, 1, 1}},
        {"RG16 half float", 46, le16({0x3800, 0x3400}), {128, 64, 255, 255}, {128, 64, 255, 255}, {0.5f, 0.25f, 1, 1}, {0.5f, 0.25f, 1, 1}},
    };
    // Turns a colour into text so that one comparison covers all four channels and a failure
    // prints them as numbers.
    const auto str32 = [](const ColorRGBA32& c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two pixels, so the rectangle read covers more than one.
        std::vector<uint8_t> level = c.pixel;
        level.insert(level.end(), c.pixel.begin(), c.pixel.end());
        const PixelLevel view{level.data(), 2, 1, c.format};

        ColorRGBA32 single32;
        GetPixel32FromFormat(c.format, c.pixel.data(), single32);
        EXPECT_EQ(str32(c.single32), str32(single32)) << "single Color32";
        ColorRGBA32 rect32[2];
        // The status is asserted first, because the array holds nothing worth comparing if the
        // read did not complete.
        ASSERT_EQ(kPixelRectDone, GetPixels32Rect(view, 0, 0, 2, 1, rect32));
        // Looks at the second pixel, which is right only if the read advanced by the correct pixel
        // size.
        EXPECT_EQ(str32(c.rect32), str32(rect32[1])) << "rectangle Color32";

        const ColorRGBA single = GetPixelWrapped(view, 0, 0, 1, 0);
        ColorRGBA rect[2];
        ASSERT_EQ(kPixelRectDone, GetPixelsRect(view, 0, 0, 2, 1, rect));
        for (int ch = 0; ch < 4; ++ch)
        {
            EXPECT_FLOAT_EQ(c.single[ch], single[ch]) << "single float channel " << ch;
            EXPECT_FLOAT_EQ(c.rect[ch], rect[1][ch]) << "rectangle float channel " << ch;
        }
    }
}

// A view may start at any address and its rows may be padded to any pitch: every
// route and mode must give, row for row, what it gives for the same pixels packed
// at an aligned address.
TEST(ImageBlit, PaddedRowsAtOddAddressesMatchPackedRows)
{
    // One entry per mode, with the destination size that goes with it.
    struct Shape
    {
        ImageBlitMode mode;
        int32_t width, height;
    };
    // The copy keeps the source size of 37 x 3. The scaling modes go to 19 x 5, so they shrink one
    // axis and enlarge the other in the same call.
    const Shape shapes[] = {{kImageBlitCopy, 37, 3}, {kImageBlitPoint, 19, 5}, {kImageBlitBilinear, 19, 5}};
    // 37 is not a multiple of 2, 4 or 8, so code that handles pixels in blocks is left with a
    // remainder. With four-byte pixels a source row is 148 bytes and its pitch 161, so rows begin
    // at bytes 1, 162 and 323 and their alignment keeps changing.
    constexpr int32_t kWidth = 37, kHeight = 3, kSourcePadding = 13, kDestinationPadding = 7;
    for (int32_t a = 1; a <= kBlitFormatCount; ++a)
    {
        for (int32_t b = 1; b <= kBlitFormatCount; ++b)
        {
            const GraphicsFormat from = GetBlitFormat(a), to = GetBlitFormat(b);
            // Refused pairs write nothing and have nothing to compare. Pairs of the same format
            // stay in, as they take the plain copy.
            if (!CanImageBlitCopy(from, to))
                continue;
            for (const Shape& shape : shapes)
            {
                SCOPED_TRACE(testing::Message() << from << " -> " << to << ", mode " << shape.mode);
                const size_t sourceRow = size_t(kWidth) * GetBlitBytesPerPixel(from), destinationRow = size_t(shape.width) * GetBlitBytesPerPixel(to);
                const size_t sourcePitch = sourceRow + kSourcePadding, destinationPitch = destinationRow + kDestinationPadding;
                // The extra byte makes room for starting the padded image one byte into its
                // buffer.
                std::vector<uint8_t> packed(sourceRow * kHeight), padded(sourcePitch * kHeight + 1);
                // 131 is odd, so the pattern runs through all 256 byte values before it repeats.
                // In float formats this gives arbitrary numbers, possibly NaN, which is why the
                // results are compared as bytes.
                for (size_t i = 0; i < packed.size(); ++i)
                    packed[i] = static_cast<uint8_t>(i * 131 + 7);
                // Copies the pixels row by row and leaves the padding at zero, so a blit that took
                // padding for pixels would give a different result.
                for (size_t y = 0; y < size_t(kHeight); ++y)
                    std::memcpy(padded.data() + 1 + y * sourcePitch, packed.data() + y * sourceRow, sourceRow);
                // Both destinations start as 0xEE, and the second has three spare bytes for its
                // odd starting address.
                std::vector<uint8_t> expected(destinationRow * shape.height, 0xEE), actual(destinationPitch * shape.height + 3, 0xEE);
                // The packed result serves as the reference. This test checks that layout makes no
                // difference, not that the converted values themselves are right.
                ImageBlit(ImageReference(from, kWidth, kHeight, int32_t(sourceRow), packed.data()),
                          ImageReference(to, shape.width, shape.height, int32_t(destinationRow), expected.data()), shape.mode);
                ImageBlit(ImageReference(from, kWidth, kHeight, int32_t(sourcePitch), padded.data() + 1),
                          ImageReference(to, shape.width, shape.height, int32_t(destinationPitch), actual.data() + 3), shape.mode);
                for (size_t y = 0; y < size_t(shape.height); ++y)
                {
                    const uint8_t* want = expected.data() + y * destinationRow;
                    const uint8_t* got = actual.data() + 3 + y * destinationPitch;
                    EXPECT_EQ(std::vector<uint8_t>(want, want + destinationRow), std::vector<uint8_t>(got, got + destinationRow)) << "row " << y;
                    // A write running past the end of a row would replace the fill here. The last
                    // row is included, since the buffer holds its padding too.
                    EXPECT_EQ(std::vector<uint8_t>(kDestinationPadding, 0xEE), std::vector<uint8_t>(got + destinationRow, got + destinationPitch))
                        << "padding after row " << y;
                }
            }
        }
    }
}
