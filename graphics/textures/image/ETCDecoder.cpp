/*
 * Turns 4x4 ETC and EAC blocks into uncompressed pixels. Each public function runs one block
 * walker, which reads a block as one or two big-endian words and passes them to a lambda with the
 * clipped destination corner. The lambda decodes a word into a small row-major block of colours or
 * single values, then a clip loop writes it in the destination's layout. Colour words go through
 * one dispatcher that picks the block mode from the flag bit and from overflow of the second base
 * colour. No state is kept between blocks or calls.
 */
#include "graphics/textures/image/ETCDecoder.h"
#include "graphics/textures/image/ETCTables.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{
// Sixteen pixels, row-major (y * 4 + x), R, G, B, A.
using ColourBlock = uint8_t[16][4];
// Sixteen single-channel values, row-major.
using ValueBlock = uint8_t[16];

// Distances for the T and H modes, picked by a three-bit index that each mode assembles in its own
// way.
constexpr int32_t kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// Blocks are stored most significant byte first.
uint64_t ReadWord(const uint8_t* bytes)
{
    // The first byte ends up in bits 63 to 56, which the bit numbers used throughout the decoders
    // rely on.
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = word << 8 | bytes[i];
    return word;
}

// Both ends are inclusive: Bits(word, 63, 60) is the top nibble. A field may be at most 31 bits
// wide, since a shift by 32 would be undefined.
uint32_t Bits(uint64_t word, int high, int low)
{
    return static_cast<uint32_t>(word >> low) & ((1u << (high - low + 1)) - 1);
}

uint8_t Clamp255(int32_t value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The Extend functions widen a channel to 8 bits by repeating its top bits below it, so zero stays
// 0 and the maximum becomes 255. Extend5(16) is 128 | 4 = 132.
uint8_t Extend4(uint32_t c) { return static_cast<uint8_t>(c << 4 | c); }
uint8_t Extend5(uint32_t c) { return static_cast<uint8_t>(c << 3 | c >> 2); }
uint8_t Extend6(uint32_t c) { return static_cast<uint8_t>(c << 2 | c >> 4); }
uint8_t Extend7(uint32_t c) { return static_cast<uint8_t>(c << 1 | c >> 6); }

struct Rgb
{
    int32_t r, g, b;
};

// Pixel indices are column-major: pixel 4x + y has its low bit at n and its high bit at n + 16.
uint32_t PixelIndex(uint64_t word, int x, int y)
{
    const int n = 4 * x + y;
    return (Bits(word, n, n)) | Bits(word, n + 16, n + 16) << 1;
}

// Takes unclamped colours, so callers may pass sums below 0 or above 255. The output is row-major
// although the indices in the word are column-major.
void SetPixel(ColourBlock& out, int x, int y, Rgb colour, uint8_t alpha)
{
    uint8_t* pixel = out[y * 4 + x];
    pixel[0] = Clamp255(colour.r), pixel[1] = Clamp255(colour.g), pixel[2] = Clamp255(colour.b), pixel[3] = alpha;
}

// Punch-through blocks that are not opaque make index 2 a transparent black pixel.
bool IsTransparent(bool punchThrough, bool opaque, uint32_t index)
{
    return punchThrough && !opaque && index == 2;
}

// Shared by the T and H modes, which differ only in how they build the four paint colours. In a
// non-opaque punch-through block paint[2] is never used.
void DecodePaintColours(uint64_t word, const Rgb (&paint)[4], bool punchThrough, bool opaque, ColourBlock& out)
{
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const uint32_t index = PixelIndex(word, x, y);
            if (IsTransparent(punchThrough, opaque, index))
                SetPixel(out, x, y, {0, 0, 0}, 0);
            else
                SetPixel(out, x, y, paint[index], 255);
        }
    }
}

Rgb Add(Rgb c, int32_t d) { return {c.r + d, c.g + d, c.b + d}; }
Rgb Clamped(Rgb c) { return {Clamp255(c.r), Clamp255(c.g), Clamp255(c.b)}; }

// Two base colours, the second also used lighter and darker by a distance. Red's four bits are
// split around bit 58; that bit and bits 63 to 61 are not read, as they serve to force the red
// overflow that selects this mode.
void DecodeTMode(uint64_t word, bool punchThrough, bool opaque, ColourBlock& out)
{
    const Rgb c1 = {Extend4(Bits(word, 60, 59) << 2 | Bits(word, 57, 56)), Extend4(Bits(word, 55, 52)), Extend4(Bits(word, 51, 48))};
    const Rgb c2 = {Extend4(Bits(word, 47, 44)), Extend4(Bits(word, 43, 40)), Extend4(Bits(word, 39, 36))};
    // Bit 33 is the flag bit and is skipped. Bits 35 and 34 holding 2 with bit 32 set give index
    // 5, a distance of 32.
    const int32_t d = kDistances[Bits(word, 35, 34) << 1 | Bits(word, 32, 32)];
    const Rgb paint[4] = {c1, Clamped(Add(c2, d)), c2, Clamped(Add(c2, -d))};
    DecodePaintColours(word, paint, punchThrough, opaque, out);
}

// Both base colours are used lighter and darker by the distance. The fields step around bits 63,
// 55 to 53 and 50, which are left for steering the mode choice in DecodeColourBlock.
void DecodeHMode(uint64_t word, bool punchThrough, bool opaque, ColourBlock& out)
{
    const uint32_t r1 = Bits(word, 62, 59), g1 = Bits(word, 58, 56) << 1 | Bits(word, 52, 52);
    const uint32_t b1 = Bits(word, 51, 51) << 3 | Bits(word, 49, 47);
    const uint32_t r2 = Bits(word, 46, 43), g2 = Bits(word, 42, 39), b2 = Bits(word, 38, 35);
    // The order of the two base colours carries the distance index's low bit.
    const uint32_t low = (r1 << 8 | g1 << 4 | b1) >= (r2 << 8 | g2 << 4 | b2) ? 1 : 0;
    const int32_t d = kDistances[Bits(word, 34, 34) << 2 | Bits(word, 32, 32) << 1 | low];
    const Rgb c1 = {Extend4(r1), Extend4(g1), Extend4(b1)}, c2 = {Extend4(r2), Extend4(g2), Extend4(b2)};
    const Rgb paint[4] = {Clamped(Add(c1, d)), Clamped(Add(c1, -d)), Clamped(Add(c2, d)), Clamped(Add(c2, -d))};
    DecodePaintColours(word, paint, punchThrough, opaque, out);
}

// Three colours define a gradient: o at pixel (0, 0), h four pixels to the right and v four pixels
// down. Those last two points lie outside the block. There are no pixel indices, and alpha is 255
// throughout, even for a punch-through block whose opaque flag is clear.
void DecodePlanarMode(uint64_t word, ColourBlock& out)
{
    const Rgb o = {Extend6(Bits(word, 62, 57)), Extend7(Bits(word, 56, 56) << 6 | Bits(word, 54, 49)),
                   Extend6(Bits(word, 48, 48) << 5 | Bits(word, 44, 43) << 3 | Bits(word, 41, 39))};
    const Rgb h = {Extend6(Bits(word, 38, 34) << 1 | Bits(word, 32, 32)), Extend7(Bits(word, 31, 25)), Extend6(Bits(word, 24, 19))};
    const Rgb v = {Extend6(Bits(word, 18, 13)), Extend7(Bits(word, 12, 6)), Extend6(Bits(word, 5, 0))};
    // The 2 rounds the division by four. With o = 0 and h = 255, x = 3 gives 767 >> 2 = 191.
    // Extrapolation can leave the byte range: o = 255 with h = v = 0 gives -127 at (3, 3), which
    // SetPixel clamps to 0.
    const auto channel = [](int x, int y, int32_t o, int32_t h, int32_t v) { return (x * (h - o) + y * (v - o) + 4 * o + 2) >> 2; };
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
            SetPixel(out, x, y, {channel(x, y, o.r, h.r, v.r), channel(x, y, o.g, h.g, v.g), channel(x, y, o.b, h.b, v.b)}, 255);
    }
}

// Each half of the block has its own base colour and modifier table, and a pixel's index picks the
// amount added equally to all three channels.
void DecodeSubBlocks(uint64_t word, Rgb c1, Rgb c2, bool punchThrough, bool opaque, ColourBlock& out)
{
    const uint32_t table1 = Bits(word, 39, 37), table2 = Bits(word, 36, 34);
    const bool flip = Bits(word, 32, 32) != 0;
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            // With the flip bit the halves lie one above the other, 4x2 each; without it they are
            // side by side, 2x4 each.
            const bool second = flip ? y >= 2 : x >= 2;
            const uint32_t index = PixelIndex(word, x, y);
            if (IsTransparent(punchThrough, opaque, index))
            {
                SetPixel(out, x, y, {0, 0, 0}, 0);
                continue;
            }
            // In a non-opaque punch-through block index 0 is the plain base colour and index 2 was
            // handled above, so only 1 and 3 read the table.
            const int32_t modifier = punchThrough && !opaque && index == 0 ? 0 : kETCIntensityModifiers[second ? table2 : table1][index];
            SetPixel(out, x, y, Add(second ? c2 : c1, modifier), 255);
        }
    }
}

// Reads three bits as two's complement: 3 stays 3, 4 becomes -4 and 7 becomes -1.
int32_t SignExtend3(uint32_t value)
{
    return value >= 4 ? static_cast<int32_t>(value) - 8 : static_cast<int32_t>(value);
}

// ETC1 and ETC2 colour blocks; with punch-through the differential bit is the opaque flag.
void DecodeColourBlock(uint64_t word, bool punchThrough, ColourBlock& out)
{
    const bool flagBit = Bits(word, 33, 33) != 0;
    const bool opaque = !punchThrough || flagBit;
    // Individual mode: two independent 4-bit colours whose nibbles alternate in the word.
    // Punch-through blocks have no such mode, because their flag bit means opaque instead.
    if (!punchThrough && !flagBit)
    {
        const Rgb c1 = {Extend4(Bits(word, 63, 60)), Extend4(Bits(word, 55, 52)), Extend4(Bits(word, 47, 44))};
        const Rgb c2 = {Extend4(Bits(word, 59, 56)), Extend4(Bits(word, 51, 48)), Extend4(Bits(word, 43, 40))};
        DecodeSubBlocks(word, c1, c2, punchThrough, opaque, out);
        return;
    }
    const int32_t r = Bits(word, 63, 59), g = Bits(word, 55, 51), b = Bits(word, 47, 43);
    // The second colour is a signed offset from the first, kept at 5 bits so that leaving 0 to 31
    // can be detected. Red 30 with offset 3 gives 33, which selects the T mode.
    const int32_t r2 = r + SignExtend3(Bits(word, 58, 56)), g2 = g + SignExtend3(Bits(word, 50, 48)), b2 = b + SignExtend3(Bits(word, 42, 40));
    // The order of the tests matters: red decides before green, and green before blue, so a later
    // channel's overflow counts only if the earlier ones are in range.
    if (r2 < 0 || r2 > 31)
        DecodeTMode(word, punchThrough, opaque, out);
    else if (g2 < 0 || g2 > 31)
        DecodeHMode(word, punchThrough, opaque, out);
    else if (b2 < 0 || b2 > 31)
        DecodePlanarMode(word, out);
    else
        DecodeSubBlocks(word, {Extend5(r), Extend5(g), Extend5(b)}, {Extend5(r2), Extend5(g2), Extend5(b2)}, punchThrough, opaque, out);
}

// ETC2 alpha blocks and unsigned EAC channels alike, at 8-bit precision.
void DecodeValueBlock(uint64_t word, ValueBlock& out)
{
    // The top byte is the base, followed by a 4-bit multiplier and a 4-bit table number. A
    // multiplier of 0 makes every pixel equal to the base.
    const int32_t base = static_cast<int32_t>(word >> 56);
    const int32_t multiplier = Bits(word, 55, 52);
    const int8_t* modifiers = kETCAlphaModifiers[Bits(word, 51, 48)];
    for (int n = 0; n < 16; ++n)
    {
        const int x = n / 4, y = n % 4;
        // Indices are three bits each, column by column from bit 47 down. Pixel n = 6 is x = 1, y
        // = 2, so its index is read at shift 27 and lands in out[9]; n = 15 uses shift 0.
        out[y * 4 + x] = Clamp255(base + multiplier * modifiers[(word >> (45 - 3 * n)) & 7]);
    }
}

// Walks the blocks of the image and hands each block's words and the top-left
// pixel of its clip rectangle to `decode`; blocks reaching past the destination are clipped.
template<int PixelBytes, int BlockBytes, typename Decode>
void DecodeBlockImage(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                      int32_t destinationHeight, Decode decode)
{
    // Destination rows are tightly packed, without padding.
    const size_t pitch = static_cast<size_t>(destinationWidth) * PixelBytes;
    // The source size sets how many blocks there are and the stride between block rows, so it must
    // be the encoded image's own size, not the destination's.
    const int32_t blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
    for (int32_t by = 0; by < blocksDown; ++by)
    {
        const int32_t rows = std::min(4, destinationHeight - 4 * by);
        for (int32_t bx = 0; bx < blocksAcross; ++bx)
        {
            // Clipping follows the destination, not the source. A 5-wide image in an 8-wide
            // destination writes all four columns of its second block, while columns beyond the
            // last block are left untouched.
            const int32_t columns = std::min(4, destinationWidth - 4 * bx);
            if (rows <= 0 || columns <= 0)
                continue;
            const uint8_t* block = source + (static_cast<size_t>(by) * blocksAcross + bx) * BlockBytes;
            const uint64_t first = ReadWord(block);
            // An 8-byte block has no second word; reading one would run past the source at the
            // last block.
            const uint64_t second = BlockBytes == 16 ? ReadWord(block + 8) : 0;
            uint8_t* corner = destination + static_cast<size_t>(4 * by) * pitch + static_cast<size_t>(4 * bx) * PixelBytes;
            decode(first, second, corner, pitch, columns, rows);
        }
    }
}

// Calls `write` (destination pixel, block pixel index) over the clip rectangle.
template<int PixelBytes, typename Write>
void ForClip(uint8_t* corner, size_t pitch, int32_t columns, int32_t rows, Write write)
{
    for (int32_t y = 0; y < rows; ++y)
    {
        uint8_t* row = corner + static_cast<size_t>(y) * pitch;
        // The block index steps by 4 per row even when fewer columns are written, matching the
        // row-major layout of the decoded blocks.
        for (int32_t x = 0; x < columns; ++x)
            write(row + x * PixelBytes, y * 4 + x);
    }
}

// Going byte by byte, low byte first, gives the same layout on any host and needs no alignment.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Store16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }

// Drops the low bits without rounding: 128, 64, 32 packs to 0x8204.
uint32_t Pack565(const uint8_t* c) { return uint32_t(c[0] >> 3) << 11 | uint32_t(c[1] >> 2) << 5 | uint32_t(c[2] >> 3); }
// Leaves the low nibble zero so that callers can OR alpha into it: 0xAB, 0xCD, 0xEF packs to
// 0xACE0.
uint32_t PackRGB444(const uint8_t* c) { return uint32_t(c[0] >> 4) << 12 | uint32_t(c[1] >> 4) << 8 | uint32_t(c[2] >> 4) << 4; }

// Decodes the first word of each block only, as colour. Alpha is 255 except for the transparent
// pixels of punch-through blocks.
template<int BlockBytes>
void DecodeColourToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                        int32_t destinationHeight, bool punchThrough)
{
    DecodeBlockImage<4, BlockBytes>(destination, source, width, height, destinationWidth, destinationHeight,
                                    [punchThrough](uint64_t word, uint64_t, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                                        ColourBlock block;
                                        DecodeColourBlock(word, punchThrough, block);
                                        ForClip<4>(corner, pitch, columns, rows, [&](uint8_t* p, int i) { std::memcpy(p, block[i], 4); });
                                    });
}

// Single-channel EAC: `clear` first sets each pixel to (0, 0, 0, 255), then the value goes to `channel`.
template<int PixelBytes>
void WriteValues(uint64_t word, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows, int channel, bool clear)
{
    ValueBlock values;
    DecodeValueBlock(word, values);
    ForClip<PixelBytes>(corner, pitch, columns, rows, [&](uint8_t* p, int i) {
        // Clearing has to come before the channel is stored, and it writes four bytes, so it may
        // be requested only with PixelBytes of 4.
        if (clear)
            p[0] = p[1] = p[2] = 0, p[3] = 255;
        p[channel] = values[i];
    });
}
} // namespace

void DecodeETCRGBTo565(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                       int32_t destinationHeight)
{
    DecodeBlockImage<2, 8>(destination, source, width, height, destinationWidth, destinationHeight,
                           [](uint64_t word, uint64_t, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                               ColourBlock block;
                               DecodeColourBlock(word, false, block);
                               // The block's alpha byte is dropped, as 5-6-5 has no room for it.
                               ForClip<2>(corner, pitch, columns, rows, [&](uint8_t* p, int i) { Store16(p, Pack565(block[i])); });
                           });
}

void DecodeETCRGBToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                        int32_t destinationHeight)
{
    DecodeColourToRGBA<8>(destination, source, width, height, destinationWidth, destinationHeight, false);
}

void DecodeETCRGBA1To4444(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight)
{
    DecodeBlockImage<2, 8>(destination, source, width, height, destinationWidth, destinationHeight,
                           [](uint64_t word, uint64_t, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                               ColourBlock block;
                               DecodeColourBlock(word, true, block);
                               // The shift binds tighter than the OR, so alpha 255 becomes nibble
                               // 15. A transparent pixel is stored as 0x0000.
                               ForClip<2>(corner, pitch, columns, rows,
                                          [&](uint8_t* p, int i) { Store16(p, PackRGB444(block[i]) | block[i][3] >> 4); });
                           });
}

void DecodeETCRGBA1ToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight)
{
    DecodeColourToRGBA<8>(destination, source, width, height, destinationWidth, destinationHeight, true);
}

void DecodeETCRGBA8To4444(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight)
{
    DecodeBlockImage<2, 16>(destination, source, width, height, destinationWidth, destinationHeight,
                            [](uint64_t alphaWord, uint64_t colourWord, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                                ValueBlock alpha;
                                DecodeValueBlock(alphaWord, alpha);
                                // Stores the whole word with the colour bits zero, so this pass
                                // must run before the colour pass, which reads the alpha nibble
                                // back and adds the rest.
                                ForClip<2>(corner, pitch, columns, rows, [&](uint8_t* p, int i) { Store16(p, alpha[i] >> 4); });
                                ColourBlock colour;
                                DecodeColourBlock(colourWord, false, colour);
                                ForClip<2>(corner, pitch, columns, rows,
                                           [&](uint8_t* p, int i) { Store16(p, (Load16(p) & 0xF) | PackRGB444(colour[i])); });
                            });
}

void DecodeETCRGBA8ToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight)
{
    DecodeBlockImage<4, 16>(destination, source, width, height, destinationWidth, destinationHeight,
                            [](uint64_t alphaWord, uint64_t colourWord, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                                ValueBlock alpha;
                                DecodeValueBlock(alphaWord, alpha);
                                ColourBlock colour;
                                DecodeColourBlock(colourWord, false, colour);
                                ForClip<4>(corner, pitch, columns, rows, [&](uint8_t* p, int i) {
                                    p[3] = alpha[i];
                                    // Copies three bytes only, to keep the alpha just stored in
                                    // the fourth.
                                    std::memcpy(p, colour[i], 3);
                                });
                            });
}

void DecodeEACRToR8(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                    int32_t destinationHeight)
{
    DecodeBlockImage<1, 8>(destination, source, width, height, destinationWidth, destinationHeight,
                           [](uint64_t word, uint64_t, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                               WriteValues<1>(word, corner, pitch, columns, rows, 0, false);
                           });
}

void DecodeEACRToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                      int32_t destinationHeight)
{
    DecodeBlockImage<4, 8>(destination, source, width, height, destinationWidth, destinationHeight,
                           [](uint64_t word, uint64_t, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                               // The value goes to red; green and blue become 0 and alpha 255.
                               WriteValues<4>(word, corner, pitch, columns, rows, 0, true);
                           });
}

void DecodeEACRGToRG(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                     int32_t destinationHeight)
{
    DecodeBlockImage<2, 16>(destination, source, width, height, destinationWidth, destinationHeight,
                            [](uint64_t red, uint64_t green, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                                WriteValues<2>(red, corner, pitch, columns, rows, 0, false);
                                // The green word follows red in the block and fills the second
                                // byte of each pair.
                                WriteValues<2>(green, corner, pitch, columns, rows, 1, false);
                            });
}

void DecodeEACRGToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                       int32_t destinationHeight)
{
    DecodeBlockImage<4, 16>(destination, source, width, height, destinationWidth, destinationHeight,
                            [](uint64_t red, uint64_t green, uint8_t* corner, size_t pitch, int32_t columns, int32_t rows) {
                                WriteValues<4>(red, corner, pitch, columns, rows, 0, true);
                                // Clearing again here would wipe the red just written, so only the
                                // first call asks for it.
                                WriteValues<4>(green, corner, pitch, columns, rows, 1, false);
                            });
}
