/*
 * Checks image scaling, clearing and vertical flipping on small images whose results can be worked
 * out by hand. Most scaling tests wrap typed vectors in views, blit one into the other and compare
 * the destination's bytes or floats exactly. Refusal tests start a log capture before the call,
 * then expect a message and an unchanged destination. Clear tests compare whole pixels before and
 * after, so fields that should be kept are checked along with those written. The last test
 * compares blits at odd addresses with the same blits on aligned storage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/ImageConversion.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/meshes/ImageScaling.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// A tightly packed image over a vector of `T`, `channels` values per pixel.
template<typename T>
struct Pixels
{
    std::vector<T> values;
    // Points into values, so values must not be resized once the view is made: a reallocation
    // would leave the view dangling.
    ImageReference view;

    Pixels(GraphicsFormat format, int32_t width, int32_t height, std::vector<T> initial)
        : values(std::move(initial))
    {
        const int32_t rowBytes = width * GetBlitBytesPerPixel(format);
        // Converts bytes to a count of T: a 1x2 image of 16-bit pixels is 4 bytes, hence 2
        // elements. A shorter initial list is padded with zeros, so an empty one gives a zeroed
        // image. This must come before the view is built, because resizing can move the storage.
        values.resize(static_cast<size_t>(rowBytes) * height / sizeof(T));
        view = ImageReference(format, width, height, rowBytes, values.data());
    }
    Pixels(GraphicsFormat format, int32_t width, int32_t height) : Pixels(format, width, height, {}) {}
};

// Single-channel rows scaled along x: 8-bit, 16-bit and float kernels sample the same positions.
TEST(ImageScaling, RowsAlongX)
{
    // The widths are not stored: they are the lengths of the two lists, so a case with four source
    // and two expected values halves the row.
    struct Case
    {
        const char* what;
        ImageBlitMode mode;
        std::vector<uint8_t> source;
        std::vector<uint8_t> expected;
    };
    // When enlarging, bilinear maps the first and last output onto the first and last source
    // pixel: from 2 to 5 pixels the step is (2 - 1) / (5 - 1) = 0.25, giving 0, 50, 100, 150, 200.
    // Point sampling takes the pixel under each output's centre: from 4 to 2 these lie at 1 and 3,
    // from 2 to 4 at 0.25, 0.75, 1.25 and 1.75, so pixels 0, 0, 1, 1.
    const Case cases[] = {
        {"point shrinking takes pixels 1 and 3", kImageBlitPoint, {10, 20, 30, 40}, {20, 40}},
        {"point enlarging repeats", kImageBlitPoint, {10, 20}, {10, 10, 20, 20}},
        {"bilinear halving blends pairs", kImageBlitBilinear, {0, 100, 50, 150}, {50, 100}},
        {"bilinear enlarging ends on the source ends", kImageBlitBilinear, {0, 200}, {0, 50, 100, 150, 200}},
        {"one pixel enlarged", kImageBlitBilinear, {77}, {77, 77, 77}},
        {"three pixels to one takes the centre", kImageBlitBilinear, {10, 20, 30}, {20}},
    };
    for (const Case& test : cases)
    {
        const int32_t sourceWidth = static_cast<int32_t>(test.source.size());
        const int32_t destinationWidth = static_cast<int32_t>(test.expected.size());
        Pixels<uint8_t> source(5, sourceWidth, 1, test.source);
        Pixels<uint8_t> destination(5, destinationWidth, 1);
        ImageBlit(source.view, destination.view, test.mode);
        EXPECT_EQ(destination.values, test.expected) << test.what;

        std::vector<float> floats(test.source.begin(), test.source.end());
        Pixels<float> floatSource(49, sourceWidth, 1, floats);
        Pixels<float> floatDestination(49, destinationWidth, 1);
        // Point cases are left out for floats, because float images are scaled bilinearly even in
        // point mode and would not give the repeated or picked values of the table.
        if (test.mode == kImageBlitBilinear)
        {
            ImageBlit(floatSource.view, floatDestination.view, test.mode);
            EXPECT_EQ(floatDestination.values, std::vector<float>(test.expected.begin(), test.expected.end())) << test.what;
        }
    }
}

TEST(ImageScaling, BilinearHalvingOfFourByFourAveragesBlocks)
{
    // Red of pixel (x, y) is 10 * x + 100 * y; the other channels are constant.
    std::vector<uint8_t> values;
    // Red grows by 10 per column and 50 per row, up to 180 in the last pixel, so it never wraps in
    // a byte and every 2x2 block has a different mean.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            values.insert(values.end(), {static_cast<uint8_t>(10 * x + 50 * y), 1, 2, 255});
    Pixels<uint8_t> source(8, 4, 4, values);
    Pixels<uint8_t> destination(8, 2, 2);
    ImageBlit(source.view, destination.view, kImageBlitBilinear);
    // Pixels are four bytes and the output is two wide, so red values sit at 0, 4, 8 and 12; index
    // 8 starts the second row.
    EXPECT_EQ(destination.values[0], 30);       // mean of 0, 10, 50, 60
    EXPECT_EQ(destination.values[4], 50);       // mean of 20, 30, 70, 80
    EXPECT_EQ(destination.values[8], 130);      // mean of 100, 110, 150, 160
    // A constant channel must come out exact: blend weights that do not add up to one would turn
    // 255 into something less.
    EXPECT_EQ(destination.values[3], 255);
}

TEST(ImageScaling, VerticalQuarterWeightsTheUpperRowThreeQuarters)
{
    // Two rows enlarged to five: output row 1 lies a quarter of the way down.
    Pixels<uint16_t> r16(21, 1, 2, {0, 40000});
    Pixels<uint16_t> r16Out(21, 1, 5);
    ImageBlit(r16.view, r16Out.view, kImageBlitBilinear);
    // Row 1 lies at 1 * (2 - 1) / (5 - 1) = 0.25, so the result is 0.75 * 0 + 0.25 * 40000.
    // Swapped weights would give 30000.
    EXPECT_EQ(r16Out.values[1], 10000);

    Pixels<uint8_t> r8(5, 1, 2, {0, 200});
    Pixels<uint8_t> r8Out(5, 1, 5);
    ImageBlit(r8.view, r8Out.view, kImageBlitBilinear);
    EXPECT_EQ(r8Out.values[1], 50);

    Pixels<float> rf(49, 1, 2, {0.0f, 1.0f});
    Pixels<float> rfOut(49, 1, 5);
    ImageBlit(rf.view, rfOut.view, kImageBlitBilinear);
    EXPECT_EQ(rfOut.values[1], 0.25f);
    // The last output row falls exactly on the last source row, so it must equal it without any
    // share of the row above.
    EXPECT_EQ(rfOut.values[4], 1.0f);
}

TEST(ImageScaling, PackedKernelsBlendEachField)
{
    // 5-6-5: red 0 and 31, green 0 and 63; halving blends with 5-bit weights.
    Pixels<uint16_t> rgb565(69, 2, 1, {0x0000, 0xFFE0});
    Pixels<uint16_t> out565(69, 1, 1);
    ImageBlit(rgb565.view, out565.view, kImageBlitBilinear);
    // Each field is halved alone and rounded down: 31 to 15 and 63 to 31. Averaging the whole
    // words would give 0x7FF0, where bits of green have leaked into blue.
    EXPECT_EQ(out565.values[0], (15u << 11) | (31u << 5));

    Pixels<uint16_t> rgba4(66, 2, 1, {0x0000, 0xFFFF});
    Pixels<uint16_t> out4(66, 1, 1);
    ImageBlit(rgba4.view, out4.view, kImageBlitBilinear);
    // Four fields of 15 each become 7. Halving 0xFFFF as one number would give 0x7FFF instead.
    EXPECT_EQ(out4.values[0], 0x7777);
}

TEST(ImageScaling, ConvertsRowsAroundTheWorkingFormat)
{
    // R8 to ARGB8: rows are converted to ARGB8 first, then scaled.
    Pixels<uint8_t> r8(5, 2, 1, {0, 200});
    Pixels<uint8_t> argb(88, 3, 1);
    ImageBlit(r8.view, argb.view, kImageBlitBilinear);
    // Bytes run alpha, red, green, blue. The channels R8 lacks are filled with 255, and red is
    // blended to 0, 100, 200.
    EXPECT_EQ(argb.values, (std::vector<uint8_t> {255, 0, 255, 255, 255, 100, 255, 255, 255, 200, 255, 255}));

    // ARGB8 to R8: scaled in ARGB8, each output row converted.
    Pixels<uint8_t> wide(88, 4, 1, {255, 0, 0, 0, 255, 100, 0, 0, 255, 50, 0, 0, 255, 150, 0, 0});
    Pixels<uint8_t> red(5, 2, 1);
    ImageBlit(wide.view, red.view, kImageBlitBilinear);
    // Red is the second byte of each source pixel: 0, 100, 50, 150, which halve in pairs to 50 and
    // 100.
    EXPECT_EQ(red.values, (std::vector<uint8_t> {50, 100}));

    // Float and 8-bit images scale bilinearly even in point mode.
    Pixels<float> floats(49, 2, 1, {0.0f, 1.0f});
    Pixels<uint8_t> bytes(5, 3, 1);
    ImageBlit(floats.view, bytes.view, kImageBlitPoint);
    // The middle value shows that blending took place: 0.5 * 255 = 127.5 rounds to 128, while
    // picking the nearest pixel could give just 0 or 255.
    EXPECT_EQ(bytes.values, (std::vector<uint8_t> {0, 128, 255}));
}

TEST(ImageScaling, RefusedRoutesAndFloatFormatMismatch)
{
    Pixels<uint8_t> source(88, 4, 4, std::vector<uint8_t>(64, 9));
    // Distinct values let the later comparison show that no pixel was written before the refusal.
    Pixels<uint32_t> bgr10(84, 2, 2, {1, 2, 3, 4});
    LogCapture log;
    ImageBlit(source.view, bgr10.view, kImageBlitBilinear);
    EXPECT_TRUE(log.Contains("Image blit conversion between formats 88 -> 84 is not supported"));
    EXPECT_EQ(bgr10.values, (std::vector<uint32_t> {1, 2, 3, 4}));

    Pixels<float> r(49, 2, 2, {1, 2, 3, 4});
    Pixels<float> rg(50, 1, 1, {5, 6});
    // Called directly rather than through ImageBlit, so the check under test is the scaler's own.
    // The source has one float per pixel and the destination two.
    BilinearBlitFloat(r.view, rg.view);
    EXPECT_TRUE(log.Contains("Bilinear floating-point blitter is not supported for different pixel formats"));
    EXPECT_EQ(rg.values, (std::vector<float> {5, 6}));
}

struct BlockScaleCase
{
    GraphicsFormat from;
    GraphicsFormat to;
    ImageBlitMode mode;
};

// Block-compressed images have no pixels to sample: scaling them is refused
// with both images untouched, not read and written a block per pixel.
TEST(ImageScaling, BlockCompressedImagesAreNotScaled)
{
    // The two mixed pairs show that one compressed side, source or destination, is enough for a
    // refusal.
    const BlockScaleCase cases[] = {
        {97, 97, kImageBlitPoint}, {101, 101, kImageBlitPoint}, {101, 101, kImageBlitBilinear}, {101, 8, kImageBlitPoint}, {8, 101, kImageBlitPoint},
    };
    for (const BlockScaleCase& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.from) + " -> " + std::to_string(test.to) + (test.mode == kImageBlitPoint ? " point" : " bilinear"));
        // Row size times number of rows, where a compressed image has one row of blocks for every
        // four pixel rows. Sides must be multiples of 4: a side of 2 would count as no rows at
        // all.
        const auto bytesOf = [](GraphicsFormat format, int32_t side) {
            return static_cast<size_t>(ComputeGraphicsFormatRowSize(side, format)) * (IsCompressedGraphicsFormat(format) ? side / 4 : side);
        };
        std::vector<uint8_t> source(bytesOf(test.from, 8), 0x5A);
        std::vector<uint8_t> destination(bytesOf(test.to, 4), 0xC3);
        const std::vector<uint8_t> before = destination;
        // A new capture for each case, so that a message from an earlier one cannot satisfy the
        // check.
        LogCapture log;
        ImageBlit(ImageReference(test.from, 8, 8, ComputeGraphicsFormatRowSize(8, test.from), source.data()),
                  ImageReference(test.to, 4, 4, ComputeGraphicsFormatRowSize(4, test.to), destination.data()), test.mode);
        EXPECT_TRUE(log.Contains("Image blit conversion between formats " + std::to_string(test.from) + " -> " + std::to_string(test.to) +
                                 " is not supported"));
        EXPECT_EQ(destination, before);
    }
}

// Float formats without a scaling kernel of their own: RG11B10 is read
// through RGBA floats, and what can be neither scaled nor written is refused
// with the destination untouched.
TEST(ImageScaling, FloatFormatsWithoutAKernelScaleThroughFloatsOrAreRefused)
{
    // RG11B10 black and white (1.0 in each field) enlarged to three pixels of ARGB8.
    const uint32_t white = 960u | 960u << 11 | 480u << 22;
    // In these small floats 1.0 is exponent 15 with a zero mantissa: 15 << 6 = 960 in the 11-bit
    // fields and 15 << 5 = 480 in the 10-bit one.
    Pixels<uint32_t> packed(74, 2, 1, {0, white});
    // Filled with 0xEE, a value the result does not contain, so a byte left unwritten shows up.
    Pixels<uint8_t> argb(88, 3, 1, std::vector<uint8_t>(12, 0xEE));
    ImageBlit(packed.view, argb.view, kImageBlitBilinear);
    // The middle pixel is 0.5 * 255 rounded up to 128. Alpha is 255 throughout, black included,
    // because the source has none.
    EXPECT_EQ(argb.values, (std::vector<uint8_t> {255, 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255}));

    struct Case
    {
        GraphicsFormat from, to;
    };
    // RG11B10 cannot be written, RGB16 half is no blit format.
    const Case cases[] = {{74, 74}, {47, 47}, {47, 88}, {88, 47}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.from << " -> " << test.to);
        std::vector<uint8_t> source(64, 0x11), destination(64, 0xEE);
        LogCapture log;
        ImageBlit(ImageReference(test.from, 2, 2, 32, source.data()), ImageReference(test.to, 3, 3, 32, destination.data()), kImageBlitBilinear);
        // Matches just the tail of the message, so the test does not fix which check does the
        // refusing.
        EXPECT_TRUE(log.Contains("is not supported"));
        EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xEE));
    }
}

// Positions of rows wider than 65536 pixels overflow 32-bit 16.16 arithmetic.
TEST(ImageScaling, VeryWideRowsKeepTheirPositions)
{
    constexpr int32_t kWidth = 70000;
    std::vector<uint8_t> ramp(kWidth);
    for (int32_t x = 0; x < kWidth; ++x)
        ramp[x] = static_cast<uint8_t>(x / 1000);
    Pixels<uint8_t> source(5, kWidth, 1, ramp);
    Pixels<uint8_t> half(5, kWidth / 2, 1);
    ImageBlit(source.view, half.view, kImageBlitBilinear);
    // The last output blends pixels 69998 and 69999, both 69. A position wrapped at 65536 would
    // land near pixel 4462 and read 4.
    EXPECT_EQ(half.values[kWidth / 2 - 1], 69);
    // Pixel 40000 is past 32767, where a signed 16.16 position already overflows, though an
    // unsigned one does not.
    EXPECT_EQ(half.values[20000], 40);

    Pixels<uint8_t> point(5, kWidth / 2, 1);
    ImageBlit(source.view, point.view, kImageBlitPoint);
    EXPECT_EQ(point.values[kWidth / 2 - 1], 69);
}

struct ClearCase
{
    const char* what;
    GraphicsFormat format;
    // Selects what is written: 1 is colour, 2 is alpha, 3 is both.
    int32_t channels;
    uint8_t color[4];
    // One pixel's bytes as a little-endian number, so the first byte in memory is the lowest.
    // Formats narrower than 64 bits use the low bytes.
    uint64_t before, after;
};

TEST(ImageClear, WritesTheSelectedFields)
{
    // Narrow fields keep a byte's top bits: for 5-6-5, 255 >> 3 = 31 and 128 >> 2 = 32, so 31 <<
    // 11 | 32 << 5 = 0xFC00. Wider fields shift the byte up and leave the low bits zero: 255
    // becomes 0xFF00 in 16 bits and 0x3FC in 10.
    const ClearCase cases[] = {
        {"5-6-5 colour", 69, 1, {255, 128, 0, 255}, 0, 0xFC00},
        {"16-bit red takes the byte's top bits", 21, 1, {255, 0, 0, 0}, 0, 0xFF00},
        {"alpha of a format without alpha", 7, 2, {255, 255, 255, 255}, 0x123456, 0x123456},
        {"RGBA4 everything", 66, 3, {255, 128, 64, 32}, 0, 0xF842},
        {"BGRA4 everything", 67, 3, {255, 128, 64, 32}, 0, 0x2F84},
        {"ARGB8 alpha only", 88, 2, {1, 2, 3, 200}, 0x44332211, 0x443322C8},
        {"RGBA16 colour keeps alpha", 24, 1, {255, 0, 128, 9}, 0xABCD000000000000, 0xABCD8000'0000FF00},
        {"10-bit fields keep the unused bits", 84, 1, {255, 255, 255, 0}, 0xC0000000, 0xFFCFF3FC},
    };
    for (const ClearCase& test : cases)
    {
        const int32_t bytes = GetBlitBytesPerPixel(test.format);
        // Three pixels in a row, so a wrong step between pixels or a write that spills into a
        // neighbour is caught.
        std::vector<uint8_t> pixels(static_cast<size_t>(bytes) * 3);
        for (int i = 0; i < 3; ++i)
            std::memcpy(pixels.data() + i * bytes, &test.before, bytes);
        ImageClear(ImageReference(test.format, 3, 1, bytes * 3, pixels.data()), test.color, test.channels);
        for (int i = 0; i < 3; ++i)
        {
            // Starts at zero because the copy fills just the pixel's own bytes; the rest must be
            // zero to match the expected number.
            uint64_t after = 0;
            std::memcpy(&after, pixels.data() + i * bytes, bytes);
            EXPECT_EQ(after, test.after) << test.what << ", pixel " << i;
        }
    }
}

TEST(ImageClear, FloatImagesUseTheFloatClear)
{
    std::vector<float> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    LogCapture log;
    const uint8_t bytes[4] = {0, 0, 0, 0};
    ImageClear(ImageReference(52, 2, 1, 32, rgba.data()), bytes, 3);
    EXPECT_TRUE(log.Contains("Clearing float images not supported in player"));
    EXPECT_EQ(rgba[0], 1.0f);

    const float color[4] = {0.25f, 0.5f, 0.75f, 0.125f};
    ImageClearFloat(ImageReference(52, 2, 1, 32, rgba.data()), color, 2);
    // Alpha alone is replaced, and the colour of both pixels survives. The next clear works on
    // this same buffer.
    EXPECT_EQ(rgba, (std::vector<float> {1, 2, 3, 0.125f, 5, 6, 7, 0.125f}));
    ImageClearFloat(ImageReference(89, 2, 1, 32, rgba.data()), color, 1);
    // This format stores alpha first, so the colour goes to the last three floats, and the 1 and 5
    // left from the start stay in place.
    EXPECT_EQ(rgba, (std::vector<float> {1, 0.25f, 0.5f, 0.75f, 5, 0.25f, 0.5f, 0.75f}));

    std::vector<uint16_t> halves = {1, 2, 3, 4};
    ImageClearFloat(ImageReference(46, 2, 1, 8, halves.data()), color, 3);
    // Half floats 0x3400 and 0x3800 are 0.25 and 0.5. The format has two channels, so blue and
    // alpha are dropped even though both were selected.
    EXPECT_EQ(halves, (std::vector<uint16_t> {0x3400, 0x3800, 0x3400, 0x3800}));

    std::vector<uint32_t> shared = {7, 7};
    // A shared-exponent pixel has no alpha, so the alpha-only clear must leave it alone.
    ImageClearFloat(ImageReference(73, 2, 1, 8, shared.data()), color, 2);
    EXPECT_EQ(shared, (std::vector<uint32_t> {7, 7}));
    ImageClearFloat(ImageReference(73, 2, 1, 8, shared.data()), color, 1);
    EXPECT_EQ(shared[0], PackRGB9E5(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(shared[1], shared[0]);
}

TEST(ImageFlip, SwapsRowsAndKeepsPadding)
{
    // Three rows of two RGB8 pixels, each row padded to 8 bytes.
    std::vector<uint8_t> rows = {1, 1, 1, 1, 1, 1, 0xA0, 0xA1, 2, 2, 2, 2, 2, 2, 0xB0, 0xB1, 3, 3, 3, 3, 3, 3, 0xC0, 0xC1};
    // Six bytes of each row change places and the two padding bytes stay. With an odd number of
    // rows the middle one does not move.
    ImageFlipVertical(ImageReference(7, 2, 3, 8, rows.data()));
    EXPECT_EQ(rows, (std::vector<uint8_t> {3, 3, 3, 3, 3, 3, 0xA0, 0xA1, 2, 2, 2, 2, 2, 2, 0xB0, 0xB1, 1, 1, 1, 1, 1, 1, 0xC0, 0xC1}));

    // A view that already reads bottom-up is left as it is.
    const std::vector<uint8_t> before = rows;
    // A negative pitch starts at the last row, 16 bytes in, and steps back towards the start of
    // the buffer.
    ImageFlipVertical(ImageReference(7, 2, 3, -8, rows.data() + 16));
    EXPECT_EQ(rows, before);

    std::vector<float> floats = {1, 2, 3, 4};
    ImageFlipVertical(ImageReference(50, 1, 2, 8, floats.data()));
    EXPECT_EQ(floats, (std::vector<float> {3, 4, 1, 2}));
}

TEST(ImageFlip, YuvRowsAreWidthBytes)
{
    // Tightly packed: a swap of two bytes per pixel would run past the last row.
    Image yuv(4, 3, 141);
    // Stops the test if rows are padded, since the copies below treat the image as 12 contiguous
    // bytes.
    ASSERT_EQ(yuv.rowBytes, 4);
    std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(yuv.data, rows.data(), rows.size());
    ImageFlipVertical(yuv);
    const auto* flipped = static_cast<const uint8_t*>(yuv.data);
    EXPECT_EQ(std::vector<uint8_t>(flipped, flipped + rows.size()), (std::vector<uint8_t> {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));
}
} // namespace

// Views need not start on a pixel-aligned address nor have an even pitch (a
// host's buffer, a sub-view): the 16-bit kernels must read and write them as
// bytes. The same pixels packed at an aligned address give the reference.
TEST(ImageScaling, SixteenBitPixelsAtOddAddressesAndPitches)
{
    const GraphicsFormat formats[] = {21, 22, 23, 24, 69, 66, 67};
    for (GraphicsFormat format : formats)
    {
        for (ImageBlitMode mode : {kImageBlitPoint, kImageBlitBilinear})
        {
            SCOPED_TRACE(testing::Message() << "format " << format << ", mode " << mode);
            const int32_t bytes = GetBlitBytesPerPixel(format);
            const int32_t sourceRow = 3 * bytes, destinationRow = 5 * bytes;
            // Pixel rows have an even number of bytes, so both pitches are odd and rows alternate
            // between odd and even addresses. For a 2-byte format the source pitch is 7, so its
            // rows start at offsets 1, 8 and 15.
            const int32_t sourcePitch = sourceRow + 1, destinationPitch = destinationRow + 3;
            Pixels<uint16_t> source(format, 3, 3), expected(format, 5, 5);
            std::vector<uint8_t> oddSource(size_t(sourcePitch) * 3 + 1), oddDestination(size_t(destinationPitch) * 5 + 1);
            for (int32_t y = 0; y < 3; ++y)
            {
                for (int32_t x = 0; x < sourceRow; ++x)
                {
                    // The cast keeps the value modulo 256; the point is bytes that differ between
                    // neighbours and rows, so that a shifted read changes the result.
                    const uint8_t value = static_cast<uint8_t>((x * 7 + y * 5) * 11);
                    source.view.GetRowPtr(y)[x] = value;
                    oddSource[1 + size_t(y) * sourcePitch + x] = value;
                }
            }
            ImageBlit(source.view, expected.view, mode);
            ImageBlit(ImageReference(format, 3, 3, sourcePitch, oddSource.data() + 1),
                      ImageReference(format, 5, 5, destinationPitch, oddDestination.data() + 1), mode);
            for (int32_t y = 0; y < 5; ++y)
            {
                const uint8_t* want = expected.view.GetRowPtr(y);
                const uint8_t* got = oddDestination.data() + 1 + size_t(y) * destinationPitch;
                // Compares the pixel bytes alone, leaving out the three bytes of padding after
                // each destination row.
                EXPECT_EQ(std::vector<uint8_t>(want, want + destinationRow), std::vector<uint8_t>(got, got + destinationRow)) << "row " << y;
            }
        }
    }
}
