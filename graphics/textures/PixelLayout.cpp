/*
 * Builds, at compile time, a table of packed channel layouts indexed by graphics format, and
 * unpacks their fields. Readable rows go through Pack into 5-bit fields and split masks, and the
 * getters reverse exactly those positions. A change to the packing therefore has to be made in
 * both places.
 */
#include "graphics/textures/PixelLayout.h"

#include <array>

namespace
{
// In the rows of type 4 and 8 the fields count elements, not bits: a present channel has 1 bit,
// its element index as shift and 1 << index as mask. Format 48 keeps alpha in element 3, hence
// shift 3 and mask 8.
struct LayoutRow
{
    GraphicsFormat format;
    uint32_t type, bytes;
    uint32_t bits[4], shifts[4];
    uint64_t masks[4];
};

// Channel order alpha, red, green, blue.
constexpr LayoutRow kRows[] = {
    {5, 1, 1, {0, 8, 0, 0}, {0, 0, 0, 0}, {0, 0xff, 0, 0}},
    {6, 1, 2, {0, 8, 8, 0}, {0, 0, 8, 0}, {0, 0xff, 0xff00, 0}},
    {7, 1, 3, {0, 8, 8, 8}, {0, 0, 8, 16}, {0, 0xff, 0xff00, 0xff0000}},
    {8, 1, 4, {8, 8, 8, 8}, {24, 0, 8, 16}, {0xff000000, 0xff, 0xff00, 0xff0000}},
    {21, 3, 2, {0, 16, 0, 0}, {0, 0, 0, 0}, {0, 0xffff, 0, 0}},
    {22, 3, 4, {0, 16, 16, 0}, {0, 0, 16, 0}, {0, 0xffff, 0xffff0000, 0}},
    {23, 3, 6, {0, 16, 16, 16}, {0, 0, 16, 0}, {0, 0xffff, 0xffff0000, 0xffff00000000}},
    {24, 3, 8, {16, 16, 16, 16}, {16, 0, 16, 0}, {0xffff000000000000, 0xffff, 0xffff0000, 0xffff00000000}},
    {45, 8, 2, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}},
    {46, 8, 4, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 1, 2, 0}},
    {48, 8, 8, {1, 1, 1, 1}, {3, 0, 1, 2}, {8, 1, 2, 4}},
    {49, 4, 4, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}},
    {50, 4, 8, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 1, 2, 0}},
    {51, 4, 12, {0, 1, 1, 1}, {0, 0, 1, 2}, {0, 1, 2, 4}},
    {52, 4, 16, {1, 1, 1, 1}, {3, 0, 1, 2}, {8, 1, 2, 4}},
    {58, 1, 3, {0, 8, 8, 8}, {0, 16, 8, 0}, {0, 0xff0000, 0xff00, 0xff}},
    {59, 1, 4, {8, 8, 8, 8}, {24, 16, 8, 0}, {0xff000000, 0xff0000, 0xff00, 0xff}},
    {66, 1, 2, {4, 4, 4, 4}, {0, 12, 8, 4}, {0xf, 0xf000, 0xf00, 0xf0}},
    {67, 1, 2, {4, 4, 4, 4}, {12, 8, 4, 0}, {0xf000, 0xf00, 0xf0, 0xf}},
    {69, 1, 2, {0, 5, 6, 5}, {0, 11, 5, 0}, {0, 0xf800, 0x7e0, 0x1f}},
    {73, 0, 4, {0, 9, 9, 9}, {0, 0, 9, 18}, {0, 0x1ff, 0x3fe00, 0x7fc0000}},
    {74, 0, 4, {0, 11, 11, 10}, {0, 0, 11, 22}, {0, 0x7ff, 0x3ff800, 0xffc00000}},
    {84, 1, 4, {0, 10, 10, 10}, {0, 20, 10, 0}, {0, 0x3ff00000, 0xffc00, 0x3ff}},
    {88, 1, 4, {8, 8, 8, 8}, {0, 8, 16, 24}, {0xff, 0xff00, 0xff0000, 0xff000000}},
    {89, 4, 16, {1, 1, 1, 1}, {0, 1, 2, 3}, {1, 2, 4, 8}},
    {141, 0, 2, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
};
constexpr LayoutRow kAlpha8Row = {0, 1, 1, {8, 0, 0, 0}, {0, 0, 0, 0}, {0xff, 0, 0, 0}};

constexpr PixelLayoutDesc Pack(const LayoutRow& row)
{
    PixelLayoutDesc desc {};
    // Format 8 (type 1, 4 bytes, 8 bits a channel) packs to 0x08420041 here and, with shifts 24,
    // 0, 8, 16, to 0x20806008 in the next word.
    desc.word0 = row.type | row.bytes << 4 | row.bits[0] << 14 | row.bits[1] << 19 | row.bits[2] << 24;
    // Shifts have five bits, so they count within a 32-bit half of the mask. Format 24 has alpha
    // in bits 48 to 63 but stores 16; the mask tells which half is meant.
    desc.word1 = row.bits[3] | (row.shifts[0] % 32) << 10 | (row.shifts[1] % 32) << 15 | (row.shifts[2] % 32) << 20 | (row.shifts[3] % 32) << 25;
    for (int channel = 0; channel < 4; ++channel)
    {
        desc.maskLow[channel] = static_cast<uint32_t>(row.masks[channel]);
        desc.maskHigh[channel] = static_cast<uint32_t>(row.masks[channel] >> 32);
    }
    return desc;
}

constexpr std::array<PixelLayoutDesc, kGraphicsFormatCount> BuildLayouts()
{
    std::array<PixelLayoutDesc, kGraphicsFormatCount> layouts {};
    // The fallback fills every slot first, so formats without a row keep it.
    for (PixelLayoutDesc& layout : layouts)
        layout = Pack(kAlpha8Row);
    for (const LayoutRow& row : kRows)
        layouts[row.format] = Pack(row);
    return layouts;
}

// constinit makes the build fail unless the table is a compile-time constant, so other static
// initializers can read it at any point.
constinit const std::array<PixelLayoutDesc, kGraphicsFormatCount> kLayouts = BuildLayouts();
} // namespace

uint32_t PixelLayoutDesc::GetBits(Channel channel) const
{
    switch (channel)
    {
        case kAlpha: return word0 >> 14 & 0x1F;
        case kRed: return word0 >> 19 & 0x1F;
        case kGreen: return word0 >> 24 & 0x1F;
        default: return word1 & 0x1F;
    }
}

uint32_t PixelLayoutDesc::GetShift(Channel channel) const
{
    // The enum order is part of the layout: alpha (0) reads from bit 10 and blue (3) from bit 25.
    return word1 >> (10 + 5 * channel) & 0x1F;
}

const PixelLayoutDesc& GetPixelLayoutDesc(GraphicsFormat format)
{
    // A value that fails the check is replaced before the lookup, so it is not used as an index.
    return kLayouts[IsValidGraphicsFormat(format) ? format : kGraphicsFormatNone];
}
