#pragma once

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

// How the processor-side image code reads and writes the channels of an
// uncompressed pixel: eleven words, channels in the order alpha, red, green, blue.
struct PixelLayoutDesc
{
    // Bits 0-3 component type, 4-8 bytes per pixel, 14-18 alpha bits, 19-23 red bits, 24-28 green bits.
    uint32_t word0;
    // Bits 0-4 blue bits, then 5-bit shifts of alpha (10), red (15), green (20) and blue (25).
    uint32_t word1;
    uint32_t word2;
    uint32_t maskLow[4];
    uint32_t maskHigh[4];

    enum Channel { kAlpha, kRed, kGreen, kBlue };
    enum ComponentType
    {
        kPackedSpecial = 0,
        kUNormFields = 1,
        kUNorm16 = 3,
        kFloat32 = 4,
        kHalf16 = 8,
    };

    uint32_t GetComponentType() const { return word0 & 0xF; }
    uint32_t GetBytesPerPixel() const { return word0 >> 4 & 0x1F; }
    uint32_t GetBits(Channel channel) const;
    // The bit position of the channel, or its element index for the float and half types.
    uint32_t GetShift(Channel channel) const;
    uint64_t GetMask(Channel channel) const { return uint64_t(maskHigh[channel]) << 32 | maskLow[channel]; }
};

// A format without its own layout answers the 8-bit alpha layout.
const PixelLayoutDesc& GetPixelLayoutDesc(GraphicsFormat format);
