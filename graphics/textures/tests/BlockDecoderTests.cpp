/*
 * Feeds hand-built ETC, EAC, PVRTC and ASTC blocks through the image decompressor and compares the
 * pixels with known values. Small builders turn a few fields into block bytes, Decode runs one
 * conversion into a prefilled buffer, and RGBAAt or WordAt picks pixels out of the result. Formats
 * are plain numbers, so the pixel size handed to Decode has to fit the destination number: 8 takes
 * four bytes, 66 and 69 take two, 52 takes sixteen. Later tests also look at the pool of ASTC
 * contexts, which outlives a single call, and check that a refused request leaves the output
 * alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "graphics/textures/image/AstcDecoder.h"
#include "graphics/textures/image/ImageDecompression.h"

// Blocks below are built by hand from the published block layouts; the expected
// pixels are worked out from the same layouts, independently of the decoders.
namespace
{
using Bytes = std::vector<uint8_t>;
using Pixel = std::array<uint8_t, 4>;

// Runs one conversion and returns the whole destination image. A destination side of 0 stands for
// the source side, so an empty destination cannot be asked for here. pixelBytes sizes the buffer
// and is not checked against the destination format.
Bytes Decode(GraphicsFormat source, GraphicsFormat destination, const Bytes& blocks, int32_t width, int32_t height, int32_t pixelBytes,
             int32_t destinationWidth = 0, int32_t destinationHeight = 0)
{
    destinationWidth = destinationWidth == 0 ? width : destinationWidth;
    destinationHeight = destinationHeight == 0 ? height : destinationHeight;
    // The 0xCD fill makes a pixel the decoder skipped stand out from a decoded 0 or 255.
    Bytes out(static_cast<size_t>(destinationWidth) * destinationHeight * pixelBytes, 0xCD);
    // EXPECT rather than ASSERT, because a fatal assertion needs a void function. After a failure
    // the caller still gets the buffer and its pixel checks run too.
    EXPECT_TRUE(DecompressCompressedImage(source, destination, width, height, blocks.data(), blocks.size(), destinationWidth,
                                          destinationHeight, out.data()));
    return out;
}

// The width is the row length of the destination in pixels, which differs from the source width
// when the two sizes differ. Coordinates are not range-checked.
Pixel RGBAAt(const Bytes& image, int32_t width, int32_t x, int32_t y)
{
    const uint8_t* p = image.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Joins the two bytes low byte first, so the packed formats are checked by their byte order in
// memory, whatever the host's own order.
uint16_t WordAt(const Bytes& image, int32_t width, int32_t x, int32_t y)
{
    const uint8_t* p = image.data() + (static_cast<size_t>(y) * width + x) * 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// ETC colour blocks, first byte most significant.
const Bytes kIndividual = {0x81, 0x43, 0x25, 0x1C, 0x12, 0x00, 0x10, 0x01};
// Red 16 with delta 3 gives 19 for the second half, green 8 with delta -4 gives 4, and blue stays
// 31. The lowest bit of 0x2B is the flip bit, so the halves lie above each other, and the bit next
// to it selects differential mode.
const Bytes kDifferential = {0x83, 0x44, 0xF8, 0x2B, 0x00, 0x80, 0x00, 0x80};
// 0xF9 holds red 31 and delta 1. The sum 32 leaves the 5-bit range, and that overflow is what
// selects T mode.
const Bytes kTMode = {0xF9, 0x69, 0x2A, 0x5E, 0x11, 0x00, 0x10, 0x10};
// Here red stays in range (10 + 3) while green overflows (31 + 1), which selects H mode. The order
// of the two base colours supplies the last bit of the distance index.
const Bytes kHMode = {0x53, 0xF9, 0xA6, 0x0E, 0x11, 0x00, 0x10, 0x10};
// Red and green stay in range and blue overflows with 31 + 1, which selects planar mode: three
// corner colours and no pixel indices.
const Bytes kPlanar = {0x00, 0x00, 0xF9, 0x7F, 0x00, 0x00, 0x1F, 0xC0};
// Base 16 expands to 132 in each channel. The bit that marks a block opaque, 0x02 in the fourth
// byte, is clear here, so index 2 means a transparent pixel.
const Bytes kPunchThrough = {0x80, 0x80, 0x80, 0x00, 0x10, 0x10, 0x11, 0x00};

// An 8-bit alpha or EAC block: base, multiplier, table and sixteen 3-bit indices
// of pixels 4x + y, the first in the top bits.
Bytes ValueBlock(uint8_t base, uint8_t multiplier, uint8_t table, const std::array<uint8_t, 16>& indices)
{
    // Multiplier and table are four bits wide each. A value above 15 would spill into the field
    // above it, since nothing is masked here.
    uint64_t word = uint64_t(base) << 56 | uint64_t(multiplier) << 52 | uint64_t(table) << 48;
    // Index 0 lands in bits 47 to 45 and index 15 in bits 2 to 0, so the sixteen indices fill the
    // low 48 bits exactly.
    for (int n = 0; n < 16; ++n)
        word |= uint64_t(indices[n] & 7) << (45 - 3 * n);
    Bytes bytes(8);
    // Writes the top byte first, so the base becomes byte 0 of the block on a host of any byte
    // order.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
    return bytes;
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// Gives every pixel the index `rest` and then overrides the listed ones. Positions count down the
// columns, so 1 is pixel (0, 1) and 4 is pixel (1, 0). A position must be below 16, and of two
// equal positions the later wins.
std::array<uint8_t, 16> Indices(uint8_t rest, std::initializer_list<std::pair<int, uint8_t>> set)
{
    std::array<uint8_t, 16> indices;
    indices.fill(rest);
    for (auto [n, index] : set)
        indices[n] = index;
    return indices;
}

// Picks pixels that reach each half of a split block, each paint colour of T and H mode, and sums
// that need clamping. In the first case base 136 plus 8 gives 144 at (0, 0), while 17 minus 183
// stops at 0 at (3, 0).
TEST(ETCDecoder, ColourModesGiveTheirPixels)
{
    struct Case
    {
        const char* mode;
        // Only a reference is kept, so the block has to outlive the table; the ones used here live
        // at namespace scope.
        const Bytes& block;
        std::vector<std::pair<std::array<int, 2>, Pixel>> pixels;
    } const cases[] = {
        {"individual", kIndividual,
         {{{0, 0}, {144, 76, 42, 255}}, {{3, 0}, {0, 0, 0, 255}}, {{2, 1}, {0, 4, 38, 255}}, {{1, 3}, {138, 70, 36, 255}}, {{2, 3}, {64, 98, 132, 255}}}},
        {"differential, flipped", kDifferential,
         {{{0, 0}, {137, 71, 255, 255}}, {{3, 1}, {137, 71, 255, 255}}, {{0, 2}, {165, 42, 255, 255}}, {{1, 3}, {127, 4, 226, 255}}}},
        {"T", kTMode, {{{0, 0}, {221, 102, 153, 255}}, {{1, 0}, {75, 211, 126, 255}}, {{2, 0}, {34, 170, 85, 255}}, {{3, 0}, {0, 129, 44, 255}}, {{3, 3}, {221, 102, 153, 255}}}},
        {"H", kHMode, {{{0, 0}, {202, 151, 219, 255}}, {{1, 0}, {138, 87, 155, 255}}, {{2, 0}, {100, 236, 49, 255}}, {{3, 0}, {36, 172, 0, 255}}}},
        {"planar, clamped", kPlanar,
         {{{0, 0}, {0, 0, 105, 255}}, {{1, 0}, {64, 0, 79, 255}}, {{3, 0}, {191, 0, 26, 255}}, {{2, 1}, {128, 64, 26, 255}}, {{3, 3}, {191, 191, 0, 255}}}},
    };
    for (const Case& c : cases)
    {
        // The three formats must yield the same bytes from these blocks, so one table of expected
        // pixels serves them all.
        for (GraphicsFormat format : {118u, 119u, 120u})
        {
            const Bytes rgba = Decode(format, 8, c.block, 4, 4, 4);
            const Bytes packed = Decode(format, 69, c.block, 4, 4, 2);
            for (const auto& [at, expected] : c.pixels)
            {
                EXPECT_EQ(RGBAAt(rgba, 4, at[0], at[1]), expected) << c.mode << " " << format << " at " << at[0] << "," << at[1];
                // The packed result drops low bits and does not round: {144, 76, 42} becomes 18,
                // 19 and 5, which is the word 37477.
                const uint16_t expected565 = uint16_t((expected[0] >> 3) << 11 | (expected[1] >> 2) << 5 | expected[2] >> 3);
                EXPECT_EQ(WordAt(packed, 4, at[0], at[1]), expected565) << c.mode << " 5-6-5";
            }
        }
    }
}

// Decodes the same indices with the opaque bit clear and set. Pixels (0,0) to (3,0) use the
// indices 0, 2, 1 and 3: clear, they give 132, transparent black, 140 and 124; set, index 0 adds 2
// and index 2 takes 2, giving 134 and 130.
TEST(ETCDecoder, PunchThroughAlpha)
{
    Bytes opaque = kPunchThrough;
    // Sets the opaque bit and leaves both modifier tables at 0, so the bit is the one difference
    // between the two cases.
    opaque[3] = 0x02;
    struct Case
    {
        const char* name;
        const Bytes& block;
        Pixel pixels[4]; // (0,0) .. (3,0)
    } const cases[] = {
        {"transparent index 2, modifier 0 for index 0", kPunchThrough, {{132, 132, 132, 255}, {0, 0, 0, 0}, {140, 140, 140, 255}, {124, 124, 124, 255}}},
        {"opaque", opaque, {{134, 134, 134, 255}, {130, 130, 130, 255}, {140, 140, 140, 255}, {124, 124, 124, 255}}},
    };
    for (const Case& c : cases)
    {
        for (GraphicsFormat format : {121u, 122u})
        {
            const Bytes rgba = Decode(format, 8, c.block, 4, 4, 4);
            // In this 16-bit layout alpha sits in the lowest four bits, so the transparent pixel
            // has to come out as the word 0.
            const Bytes packed = Decode(format, 66, c.block, 4, 4, 2);
            for (int x = 0; x < 4; ++x)
            {
                const Pixel& e = c.pixels[x];
                EXPECT_EQ(RGBAAt(rgba, 4, x, 0), e) << c.name << " " << x;
                EXPECT_EQ(WordAt(packed, 4, x, 0), uint16_t((e[0] >> 4) << 12 | (e[1] >> 4) << 8 | (e[2] >> 4) << 4 | e[3] >> 4)) << c.name << " " << x;
            }
        }
    }
}

TEST(ETCDecoder, AlphaBlockJoinsTheColourBlock)
{
    // Base 100, multiplier 3, table 13: index 7 adds 27, index 3 takes 30, index 4 adds 0.
    const Bytes block = Concat(ValueBlock(100, 3, 13, Indices(4, {{0, 7}, {1, 3}})), kIndividual);
    // The alpha half comes first in the 16-byte block. Its indices 0 and 1 belong to pixels (0, 0)
    // and (0, 1), so the checks below would catch rows and columns being swapped.
    const Bytes rgba = Decode(124, 8, block, 4, 4, 4);
    EXPECT_EQ(RGBAAt(rgba, 4, 0, 0), (Pixel {144, 76, 42, 127}));
    EXPECT_EQ(RGBAAt(rgba, 4, 0, 1), (Pixel {138, 70, 36, 70}));
    EXPECT_EQ(RGBAAt(rgba, 4, 2, 3), (Pixel {64, 98, 132, 100}));
    // The colour pass keeps the alpha nibble of the alpha pass.
    const Bytes packed = Decode(124, 66, block, 4, 4, 2);
    // Each channel keeps its top four bits: 144, 76, 42 and 127 give 9, 4, 2 and 7.
    EXPECT_EQ(WordAt(packed, 4, 0, 0), uint16_t(9 << 12 | 4 << 8 | 2 << 4 | 7));
    EXPECT_EQ(WordAt(packed, 4, 0, 1), uint16_t(8 << 12 | 4 << 8 | 2 << 4 | 4));
}

// Checks the one- and two-channel formats with the value taken as base + modifier * multiplier in
// 8 bits. With base 200 and multiplier 2, index 3 of table 0 gives 200 - 30 = 170 and index 7
// gives 200 + 28 = 228.
TEST(ETCDecoder, UnsignedEACAtEightBitPrecision)
{
    const Bytes flat = ValueBlock(200, 0, 5, Indices(7, {}));
    const Bytes varied = ValueBlock(200, 2, 0, Indices(4, {{0, 3}, {4, 7}}));
    // 250 + 14 * 15 is 460, far beyond a byte, so a missing clamp would wrap to 204.
    const Bytes clamped = ValueBlock(250, 15, 0, Indices(7, {}));
    struct Case
    {
        const char* name;
        const Bytes& block;
        uint8_t at00, at10;
    } const cases[] = {
        {"multiplier 0 is the base everywhere", flat, 200, 200},
        {"modifiers times the multiplier", varied, 170, 228},
        {"clamped to 255", clamped, 255, 255},
    };
    for (const Case& c : cases)
    {
        const Bytes r = Decode(125, 5, c.block, 4, 4, 1);
        EXPECT_EQ(r[0], c.at00) << c.name;
        EXPECT_EQ(r[1], c.at10) << c.name;
        // Pixels (2, 0) and (3, 0) share the same index in each case and therefore have to match,
        // whatever their value.
        EXPECT_EQ(r[2], r[3]) << c.name;
        EXPECT_EQ(RGBAAt(Decode(125, 8, c.block, 4, 4, 4), 4, 1, 0), (Pixel {c.at10, 0, 0, 255})) << c.name;
    }
    // The first eight bytes feed red and the next eight green. Two different blocks are used so
    // that swapped channels show.
    const Bytes rg = Concat(varied, flat);
    const Bytes two = Decode(127, 6, rg, 4, 4, 2);
    EXPECT_EQ(two[0], 170);
    EXPECT_EQ(two[1], 200);
    EXPECT_EQ(RGBAAt(Decode(127, 8, rg, 4, 4, 4), 4, 1, 0), (Pixel {228, 200, 0, 255}));
}

// Partly used blocks at the right and bottom edges must not write outside the destination, yet
// they do fill it beyond the source size when it has room: a 5x5 source has 2x2 blocks and covers
// all of an 8x8 destination.
TEST(ETCDecoder, BlocksAreClippedToTheImage)
{
    // Block i is an EAC block of the flat value 10 * (i + 1).
    struct Case
    {
        int32_t width, height, destinationWidth, destinationHeight;
    } const cases[] = {{2, 2, 2, 2}, {6, 6, 6, 6}, {8, 3, 8, 3}, {5, 5, 8, 8}};
    for (const Case& c : cases)
    {
        // Rounds up, since a partly covered block is still stored whole: a width of 5 takes two
        // blocks.
        const int32_t across = (c.width + 3) / 4, down = (c.height + 3) / 4;
        Bytes blocks;
        for (int i = 0; i < across * down; ++i)
            blocks = Concat(blocks, ValueBlock(static_cast<uint8_t>(10 * (i + 1)), 0, 0, Indices(0, {})));
        const Bytes image = Decode(125, 5, blocks, c.width, c.height, 1, c.destinationWidth, c.destinationHeight);
        for (int32_t y = 0; y < c.destinationHeight; ++y)
        {
            for (int32_t x = 0; x < c.destinationWidth; ++x)
            {
                const bool inside = x < across * 4 && y < down * 4;
                // Pixel (5, 5) of the 6x6 image lies in block 1 * 2 + 1 = 3 and so expects 40.
                const uint8_t expected = inside ? static_cast<uint8_t>(10 * ((y / 4) * across + x / 4 + 1)) : 0xCD;
                ASSERT_EQ(image[static_cast<size_t>(y) * c.destinationWidth + x], expected) << c.width << "x" << c.height << " at " << x << "," << y;
            }
        }
    }
}

// A PVRTC word: modulation bits, then colour A and B on the high half.
Bytes PVRTCWord(uint32_t modulation, uint32_t colours)
{
    // PVRTC words are stored low byte first, the reverse of the ETC blocks above. The modulation
    // bits therefore fill bytes 0 to 3.
    Bytes bytes(8);
    const uint64_t word = uint64_t(colours) << 32 | modulation;
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    return bytes;
}

// Bit 15 marks colour A as opaque. Its blue has four bits, one fewer than red and green, because
// bit 0 of the word is the mode flag and has to stay free. Arguments are not masked, so they must
// fit their fields.
constexpr uint32_t OpaqueA(uint32_t r, uint32_t g, uint32_t b4) { return 0x8000u | r << 10 | g << 5 | b4 << 1; }
// Colour B has five bits for blue as well, and its opaque mark is bit 31.
constexpr uint32_t OpaqueB(uint32_t r, uint32_t g, uint32_t b) { return 0x80000000u | r << 26 | g << 21 | b << 16; }

// Four equal words make the interpolated colours constant, so the pixel depends on the modulation
// alone. Value 1 mixes 5/8 of colour A with 3/8 of colour B: red 255 * 5 / 8 is 159 and green 255
// * 3 / 8 is 95.
TEST(PVRTCDecoder, FlatWordsAndModulationWeights)
{
    const uint32_t redAndGreen = OpaqueA(31, 0, 0) | OpaqueB(0, 31, 0);
    struct Case
    {
        const char* name;
        bool twoBits;
        uint32_t modulation, modeFlag;
        Pixel expected;
    } const cases[] = {
        {"4 bpp value 1 weighs 3/8", false, 0x55555555u, 0, {159, 95, 0, 255}},
        {"4 bpp value 3 is colour B", false, 0xFFFFFFFFu, 0, {0, 255, 0, 255}},
        {"4 bpp punch-through value 2 is a transparent half mix", false, 0xAAAAAAAAu, 1, {127, 127, 0, 0}},
        {"2 bpp set bits are colour B", true, 0xFFFFFFFFu, 0, {0, 255, 0, 255}},
        {"2 bpp clear bits are colour A", true, 0, 0, {255, 0, 0, 255}},
    };
    for (const Case& c : cases)
    {
        // A word covers 8x4 pixels at 2 bpp and 4x4 at 4 bpp, so both sizes come to 2x2 words.
        const int32_t width = c.twoBits ? 16 : 8;
        Bytes words;
        for (int i = 0; i < 4; ++i)
            words = Concat(words, PVRTCWord(c.modulation, redAndGreen | c.modeFlag));
        for (GraphicsFormat format : c.twoBits ? std::vector<GraphicsFormat> {111, 115} : std::vector<GraphicsFormat> {113, 117})
        {
            const Bytes image = Decode(format, 8, words, width, 8, 4);
            EXPECT_EQ(RGBAAt(image, width, 3, 5), c.expected) << c.name;
        }
    }
}

// With the mode flag clear, each modulation bit is one pixel. The alternating bits of 0xA would
// show mixed colours if they were read as two-bit values or averaged with their neighbours.
TEST(PVRTCDecoder, TwoBitModeZeroHasOnlyWeightsZeroAndEight)
{
    const uint32_t colours = OpaqueA(31, 0, 0) | OpaqueB(0, 31, 0);
    Bytes words;
    for (int i = 0; i < 4; ++i)
        words = Concat(words, PVRTCWord(0xAAAAAAAAu, colours));
    const Bytes image = Decode(111, 8, words, 16, 8, 4);
    for (int32_t x = 0; x < 16; ++x)
    {
        const Pixel p = RGBAAt(image, 16, x, 0);
        EXPECT_TRUE((p == Pixel {255, 0, 0, 255}) || (p == Pixel {0, 255, 0, 255})) << x;
    }
}

// Pixel (0, 0) blends the wrapped neighbourhood: words (1,1), (0,1), (1,0), (0,0) at
// twiddled addresses 3, 1, 2, 0. Word i's colour A has red 4i; with these reds the
// blend is 49 at both rates.
TEST(PVRTCDecoder, NeighbourhoodWrapsAroundTheImage)
{
    for (bool twoBits : {false, true})
    {
        Bytes words;
        for (uint32_t i = 0; i < 4; ++i)
            words = Concat(words, PVRTCWord(0, OpaqueA(4 * i, 0, 0) | OpaqueB(0, 0, 0)));
        const int32_t width = twoBits ? 16 : 8;
        const Bytes image = Decode(twoBits ? 111 : 113, 8, words, width, 8, 4);
        // The four words weigh a quarter each: (12 + 4 + 8 + 0) / 4 = 6, and 6 expands to 8 bits
        // as 6 * 8 + 6 / 4 = 49. Clamping at the border in place of wrapping would show word 0's
        // red, which is 0.
        EXPECT_EQ(RGBAAt(image, width, 0, 0), (Pixel {49, 0, 0, 255})) << twoBits;
    }
}

// With the top bit of a colour clear, three bits go to alpha and the channels shrink. Blue then
// has four bits in B and three in A, and repeats its top bits to reach five; alpha gets a zero bit
// appended, so 3 becomes 6.
TEST(PVRTCDecoder, TranslucentColoursExpandByReplication)
{
    // B: alpha 3, red 0, green 0, blue 0b1001; A: alpha 2, blue 0b101. Modulation 3 shows B, 0 shows A.
    const uint32_t colours = (3u << 28 | 0x9u << 16) | (2u << 12 | 0x5u << 1);
    Bytes showB, showA;
    for (int i = 0; i < 4; ++i)
    {
        showB = Concat(showB, PVRTCWord(0xFFFFFFFFu, colours));
        showA = Concat(showA, PVRTCWord(0, colours));
    }
    // 5-bit blue 0b10011 = 19 -> 8 * 19 = 152 + 4; 4-bit alpha 6 -> 16 * 6 = 96 + 6.
    EXPECT_EQ(RGBAAt(Decode(117, 8, showB, 8, 8, 4), 8, 2, 2), (Pixel {0, 0, 156, 102}));
    // 5-bit blue 0b10110 = 22 -> 176 + 5; alpha 4 -> 64 + 4.
    EXPECT_EQ(RGBAAt(Decode(117, 8, showA, 8, 8, 4), 8, 2, 2), (Pixel {0, 0, 181, 68}));
}

TEST(PVRTCDecoder, NonSquareImagesAddressTheLongerSideAbove)
{
    // 32x8 at 4 bpp: 8x2 words; word (5, 0) lives at address 2 | 2 << 2 = 10.
    Bytes words;
    for (int i = 0; i < 16; ++i)
        words = Concat(words, PVRTCWord(0, i == 10 ? OpaqueA(31, 0, 0) : OpaqueA(0, 0, 0)));
    const Bytes image = Decode(113, 8, words, 32, 8, 4);
    // Pixel (22, 2) is the centre of word (5, 0), where the neighbours have no weight, and (18, 2)
    // is the centre of word (4, 0). Full red and plain black therefore show the address without
    // any blending.
    EXPECT_EQ(RGBAAt(image, 32, 22, 2), (Pixel {255, 0, 0, 255}));
    EXPECT_EQ(RGBAAt(image, 32, 18, 2), (Pixel {0, 0, 0, 255}));
}

// An image below the two-word minimum (the small levels of a chain) is stored as the
// minimum one, so it shows that image's top-left corner, neighbourhoods wrapped at the
// stored size, not at its own.
TEST(PVRTCDecoder, ImagesBelowTheMinimumAreTheStoredImagesCorner)
{
    // Four words of other colours and modulation, so that taking the wrong neighbour shows.
    Bytes words;
    // One pattern a word: all A, all B, and the two alternating bit patterns. The factors below
    // keep each colour field within its five bits, for example 8 * 3 + 3 = 27.
    const uint32_t modulations[4] = {0x00000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu};
    for (uint32_t i = 0; i < 4; ++i)
        words = Concat(words, PVRTCWord(modulations[i], OpaqueA(8 * i + 3, 31 - 8 * i, 6) | OpaqueB(31 - 7 * i, 4 * i, 17)));
    struct Case
    {
        GraphicsFormat format;
        int32_t minimumWidth, width, height;
    } const cases[] = {
        {113, 8, 4, 4}, {113, 8, 2, 2}, {113, 8, 1, 1}, {113, 8, 4, 8}, {113, 8, 8, 2},
        {111, 16, 8, 8}, {111, 16, 4, 4}, {111, 16, 1, 1}, {111, 16, 16, 4},
    };
    for (const Case& c : cases)
    {
        // The reference comes from the same decoder at the minimum size. This test is thus about
        // which words a small image reads, not about the colours themselves.
        const Bytes stored = Decode(c.format, 8, words, c.minimumWidth, 8, 4);
        const Bytes small = Decode(c.format, 8, words, c.width, c.height, 4);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                EXPECT_EQ(RGBAAt(small, c.width, x, y), RGBAAt(stored, c.minimumWidth, x, y))
                    << int(c.format) << " " << c.width << "x" << c.height << " at " << x << "," << y;
    }
}

// An ASTC void-extent block: one colour for the whole block, 16-bit UNorm (LDR) or half floats (HDR).
Bytes VoidExtentBlock(bool hdr, uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    // Bit 1 of the second byte tells the two kinds apart: clear in 0xFD for UNorm, set in 0xFF for
    // half floats. The six 0xFF bytes are all-ones extents, which mean that no extent is given.
    Bytes block = {0xFC, static_cast<uint8_t>(hdr ? 0xFF : 0xFD), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Each colour value is stored low byte first, after the eight header bytes.
    for (uint16_t v : {r, g, b, a})
    {
        block.push_back(static_cast<uint8_t>(v));
        block.push_back(static_cast<uint8_t>(v >> 8));
    }
    return block;
}

Bytes Repeat(const Bytes& block, int count)
{
    Bytes blocks;
    for (int i = 0; i < count; ++i)
        blocks = Concat(blocks, block);
    return blocks;
}

TEST(AstcDecoder, EveryBlockSizeLowAndHighRange)
{
    const GraphicsFormat lowRange[] = {130, 132, 134, 136, 138, 140};
    const GraphicsFormat highRange[] = {145, 146, 147, 148, 149, 150};
    const int32_t blockSides[] = {4, 5, 6, 8, 10, 12};
    for (int i = 0; i < 6; ++i)
    {
        // Two blocks across, and a height that ends inside the second block row.
        const int32_t width = 2 * blockSides[i], height = blockSides[i] + 1;
        // Four blocks are two across and two down. 0x8080 is 128 * 257, so it reduces to 128
        // exactly and no rounding rule is involved.
        const Bytes ldr = Repeat(VoidExtentBlock(false, 0xFFFF, 0x8080, 0, 0xFFFF), 4);
        const Bytes bytes = Decode(lowRange[i], 8, ldr, width, height, 4);
        EXPECT_EQ(RGBAAt(bytes, width, width - 1, height - 1), (Pixel {255, 128, 0, 255})) << lowRange[i];
        // The number just below each low-range format must give the same bytes: the stored values
        // are passed on without a colour conversion.
        EXPECT_EQ(RGBAAt(Decode(lowRange[i] - 1, 8, ldr, width, height, 4), width, 0, 0), (Pixel {255, 128, 0, 255})) << "sRGB twin";

        const Bytes hdr = Repeat(VoidExtentBlock(true, 0x4000, 0x3800, 0, 0x3C00), 4);
        // The halves 0x4000, 0x3800 and 0x3C00 are 2, 0.5 and 1. The value 2 would be lost if the
        // result were clamped to the 0 to 1 range. The last pixel is read because it lies in the
        // partly used second block row.
        const Bytes floats = Decode(highRange[i], 52, hdr, width, height, 16);
        float last[4];
        std::memcpy(last, floats.data() + floats.size() - 16, 16);
        EXPECT_EQ(std::vector<float>(last, last + 4), (std::vector<float> {2.0f, 0.5f, 0.0f, 1.0f})) << highRange[i];
    }
}

// The values 2, 0.5 and 0 fit the shared exponent without loss, so the unpacked floats can be
// compared for equality. Pixel 5 is (1, 1).
TEST(AstcDecoder, SharedExponentDestinationGoesThroughHalves)
{
    const Bytes hdr = Repeat(VoidExtentBlock(true, 0x4000, 0x3800, 0, 0x3C00), 1);
    const Bytes packed = Decode(145, 73, hdr, 4, 4, 4);
    uint32_t pixel = 0;
    std::memcpy(&pixel, packed.data() + 5 * 4, 4);
    float rgb[4];
    UnpackRGB9E5(pixel, rgb);
    EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float> {2.0f, 0.5f, 0.0f}));
}

TEST(AstcDecoder, ContextsAreReusedPerFormat)
{
    const Bytes block = VoidExtentBlock(false, 0, 0, 0, 0xFFFF);
    Bytes out(16 * 16 * 4);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(DecompressCompressedImage(136, 8, 8, 8, block.data(), block.size(), 8, 8, out.data()));
    // Three calls one after another have to share one context. The count belongs to the whole
    // process, so the earlier single-threaded decodes of this format must not have raised it
    // either.
    EXPECT_EQ(GetPooledAstcContextCount(136), 1u);
}

// Each thread decodes with a context of its own from the pool: no pixel of one
// thread's image shows the other's colour.
TEST(AstcDecoder, TwoThreadsDecodeAtOnce)
{
    constexpr GraphicsFormat kFormat = 132; // 5x5
    constexpr int32_t kSide = 240;
    const Bytes red = Repeat(VoidExtentBlock(false, 0xFFFF, 0, 0, 0xFFFF), (kSide / 5) * (kSide / 5));
    const Bytes blue = Repeat(VoidExtentBlock(false, 0, 0, 0xFFFF, 0xFFFF), (kSide / 5) * (kSide / 5));
    std::atomic<int> ready {0};
    // Counts the images with at least one wrong pixel. Each thread has its own counter and image,
    // so the decoder and its pool are the shared state under test.
    const auto decodeRepeatedly = [&](const Bytes& blocks, Pixel expected, int& wrongImages) {
        ready.fetch_add(1);
        // Spins until both threads have arrived, so that their decodes overlap rather than run one
        // after the other.
        while (ready.load() < 2)
        {
        }
        Bytes image(kSide * kSide * 4);
        for (int round = 0; round < 6; ++round)
        {
            // Clears the previous round's image; otherwise a decode that wrote nothing would still
            // find the right colour from the round before.
            std::fill(image.begin(), image.end(), 0);
            DecodeASTC(kFormat, 8, blocks.data(), blocks.size(), kSide, kSide, image.data());
            for (int32_t i = 0; i < kSide * kSide; ++i)
            {
                if (RGBAAt(image, kSide, i % kSide, i / kSide) != expected)
                {
                    ++wrongImages;
                    break;
                }
            }
        }
    };
    int redWrong = 0, blueWrong = 0;
    // std::thread copies its arguments, so the blocks and the counter are wrapped to be passed by
    // reference.
    std::thread first(decodeRepeatedly, std::cref(red), Pixel {255, 0, 0, 255}, std::ref(redWrong));
    std::thread second(decodeRepeatedly, std::cref(blue), Pixel {0, 0, 255, 255}, std::ref(blueWrong));
    // Both joins come before the counters are read and before the locals that the threads refer to
    // go away.
    first.join();
    second.join();
    EXPECT_EQ(redWrong, 0);
    EXPECT_EQ(blueWrong, 0);
    EXPECT_GE(GetPooledAstcContextCount(kFormat), 1u);
    // The count depends on timing: two contexts if the decodes overlapped, one if each call found
    // the other's context already given back.
    EXPECT_LE(GetPooledAstcContextCount(kFormat), 2u);
}

// Most rows differ from a valid request in one respect, so the name tells which check has to
// refuse it. An 8x8 ETC2 image, for instance, needs four blocks of 8 bytes and gets three. The
// empty image is the one success: it needs no source bytes and writes nothing.
TEST(ImageDecompression, RefusesWhatItCannotDecode)
{
    const Bytes blocks(4096, 0x5A);
    // Much larger than any listed image, so a request accepted by mistake shows up as changed
    // bytes and not as a write past the end.
    Bytes out(64 * 64 * 16, 0xCD);
    const Bytes untouched = out;
    struct Case
    {
        const char* name;
        GraphicsFormat source, destination;
        int32_t width, height;
        size_t sourceSize;
        int32_t destinationWidth;
        bool result;
    } const cases[] = {
        {"signed EAC R", 126, 8, 4, 4, 8, 4, false},
        {"signed EAC RG", 128, 8, 4, 4, 16, 4, false},
        {"DXT1", 97, 8, 4, 4, 8, 4, false},
        {"BC7", 109, 8, 4, 4, 16, 4, false},
        {"uncompressed", 8, 8, 4, 4, 64, 4, false},
        {"a format between the ASTC families", 142, 8, 4, 4, 16, 4, false},
        {"ETC2 one block short", 120, 8, 8, 8, 3 * 8, 8, false},
        {"ETC2 RGBA half a block short", 124, 8, 4, 4, 8, 4, false},
        {"PVRTC below its two-word minimum", 113, 8, 4, 4, 24, 4, false},
        {"PVRTC of no power-of-two size", 113, 8, 12, 8, 4096, 12, false},
        {"ASTC short", 130, 8, 8, 8, 48, 8, false},
        {"ASTC into one channel", 130, 5, 4, 4, 16, 4, false},
        {"ASTC destination a block wider than its source", 130, 8, 4, 4, 16, 9, false},
        {"destination narrower than the source", 120, 8, 8, 4, 16, 4, false},
        // A destination the path does not write would be sized for pixels it does not get.
        {"ETC2 into a layout it does not write", 120, 5, 4, 4, 8, 4, false},
        {"ETC2 RGBA into 5-6-5", 124, 69, 4, 4, 16, 4, false},
        {"EAC R into two channels", 125, 6, 4, 4, 8, 4, false},
        {"EAC R into 16-bit R", 125, 21, 4, 4, 8, 4, false},
        {"EAC RG into one channel", 127, 5, 4, 4, 16, 4, false},
        {"EAC RG into half floats", 127, 48, 4, 4, 16, 4, false},
        {"PVRTC into one channel", 113, 5, 8, 8, 32, 8, false},
        {"an empty image", 120, 8, 0, 4, 0, 4, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DecompressCompressedImage(c.source, c.destination, c.width, c.height, blocks.data(), c.sourceSize, c.destinationWidth,
                                            c.height, out.data()),
                  c.result)
            << c.name;
        // Compares the whole buffer: a refusal has to come before the first pixel is written.
        EXPECT_EQ(out, untouched) << c.name;
    }
    // Takes one format from each decoder family. The claimed size of 4096 is ample, so for the
    // formats whose 4x4 image is one block the null pointer is the reason left to refuse.
    for (GraphicsFormat format : {113u, 120u, 125u, 130u})
        EXPECT_FALSE(DecompressCompressedImage(format, 8, 4, 4, nullptr, 4096, 4, 4, out.data())) << "null source " << format;
}
} // namespace
