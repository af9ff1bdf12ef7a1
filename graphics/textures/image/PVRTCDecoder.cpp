#include "graphics/textures/image/PVRTCDecoder.h"

#include <algorithm>
#include <cstddef>

namespace
{
// Red, green and blue on 5 bits, alpha on 4.
struct Colour
{
    int32_t channel[4];
};

enum Interpolation : uint8_t
{
    kStored,     // the pixel's own modulation value
    kFourWay,    // average of the four direct neighbours
    kHorizontal, // of the left and right neighbours
    kVertical,   // of the upper and lower neighbours
};

constexpr int32_t kWeights[4] = {0, 3, 5, 8};
constexpr int32_t kPunchThroughWeights[4] = {0, 4, 4, 8};

// The modulation of the 2x2 words around a pixel: 16x8 pixels at most.
struct Neighbourhood
{
    Colour a[4], b[4]; // words P, Q, R, S
    uint8_t value[8][16];
    uint8_t punchThrough[8][16]; // 4 bpp pixels of a word whose mode flag is set
    Interpolation interpolation[8][16];
};

uint64_t ReadWord(const uint8_t* bytes)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = word << 8 | bytes[i];
    return word;
}

int32_t Replicate4(uint32_t c) { return static_cast<int32_t>(c << 1 | c >> 3); }
int32_t Replicate3(uint32_t c) { return static_cast<int32_t>(c << 2 | c >> 1); }

Colour UnpackColourB(uint32_t data)
{
    if (data & 0x80000000u)
        return {{static_cast<int32_t>(data >> 26 & 31), static_cast<int32_t>(data >> 21 & 31), static_cast<int32_t>(data >> 16 & 31), 15}};
    return {{Replicate4(data >> 24 & 15), Replicate4(data >> 20 & 15), Replicate4(data >> 16 & 15), static_cast<int32_t>((data >> 28 & 7) << 1)}};
}

Colour UnpackColourA(uint32_t data)
{
    if (data & 0x8000u)
        return {{static_cast<int32_t>(data >> 10 & 31), static_cast<int32_t>(data >> 5 & 31), Replicate4(data >> 1 & 15), 15}};
    return {{Replicate4(data >> 8 & 15), Replicate4(data >> 4 & 15), Replicate3(data >> 1 & 7), static_cast<int32_t>((data >> 12 & 7) << 1)}};
}

uint32_t Log2(uint32_t powerOfTwo)
{
    return static_cast<uint32_t>(__builtin_ctz(powerOfTwo));
}

// Interleaves the low bits of both block coordinates (y in the even bits), then
// appends the high bits of the longer side.
uint32_t Twiddle(uint32_t bx, uint32_t by, uint32_t blocksAcross, uint32_t blocksDown)
{
    const uint32_t bits = Log2(std::min(blocksAcross, blocksDown));
    uint32_t address = 0;
    for (uint32_t k = 0; k < bits; ++k)
        address |= (by >> k & 1) << (2 * k) | (bx >> k & 1) << (2 * k + 1);
    const uint32_t high = blocksDown >= blocksAcross ? by >> bits : bx >> bits;
    return address | high << (2 * bits);
}

void UnpackModulation(uint64_t word, bool twoBitsPerPixel, int32_t originX, int32_t originY, Neighbourhood& n)
{
    uint32_t bits = static_cast<uint32_t>(word);
    const bool modeFlag = (word >> 32 & 1) != 0;
    if (!twoBitsPerPixel)
    {
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                n.value[originY + y][originX + x] = static_cast<uint8_t>(bits >> (2 * (y * 4 + x)) & 3);
                n.punchThrough[originY + y][originX + x] = modeFlag;
                n.interpolation[originY + y][originX + x] = kStored;
            }
        }
        return;
    }
    if (!modeFlag)
    {
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 8; ++x)
            {
                n.value[originY + y][originX + x] = (bits >> (y * 8 + x) & 1) ? 3 : 0;
                n.punchThrough[originY + y][originX + x] = 0;
                n.interpolation[originY + y][originX + x] = kStored;
            }
        }
        return;
    }
    // Values are stored on the checkerboard only. The low bits of the first and of the
    // eleventh stored value choose how the others are interpolated; each then takes its
    // own high bit as its low bit.
    Interpolation others = kFourWay;
    if (bits & 1)
    {
        others = (bits & (1u << 20)) ? kVertical : kHorizontal;
        bits = (bits & (1u << 21)) ? bits | (1u << 20) : bits & ~(1u << 20);
    }
    bits = (bits & 2) ? bits | 1 : bits & ~1u;
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            n.punchThrough[originY + y][originX + x] = 0;
            if (((x ^ y) & 1) == 0)
            {
                n.value[originY + y][originX + x] = static_cast<uint8_t>(bits & 3);
                n.interpolation[originY + y][originX + x] = kStored;
                bits >>= 2;
            }
            else
            {
                n.value[originY + y][originX + x] = 0;
                n.interpolation[originY + y][originX + x] = others;
            }
        }
    }
}

int32_t Weight(const Neighbourhood& n, int gx, int gy, bool twoBitsPerPixel)
{
    const auto stored = [&](int x, int y) { return kWeights[n.value[y][x]]; };
    switch (n.interpolation[gy][gx])
    {
        case kFourWay: return (stored(gx - 1, gy) + stored(gx + 1, gy) + stored(gx, gy - 1) + stored(gx, gy + 1) + 2) / 4;
        case kHorizontal: return (stored(gx - 1, gy) + stored(gx + 1, gy) + 1) / 2;
        case kVertical: return (stored(gx, gy - 1) + stored(gx, gy + 1) + 1) / 2;
        default: break;
    }
    const uint8_t value = n.value[gy][gx];
    return !twoBitsPerPixel && n.punchThrough[gy][gx] ? kPunchThroughWeights[value] : kWeights[value];
}

// One channel of colour A or B interpolated over the four words, scaled to 8 bits.
int32_t Interpolate(const Colour (&c)[4], int channel, int32_t fx, int32_t fy, bool twoBitsPerPixel)
{
    const int32_t p = c[0].channel[channel], q = c[1].channel[channel], r = c[2].channel[channel], s = c[3].channel[channel];
    const int32_t across = twoBitsPerPixel ? 8 : 4;
    const int32_t top = across * p + fx * (q - p);
    const int32_t bottom = across * r + fx * (s - r);
    int32_t v = 4 * top + fy * (bottom - top);
    if (channel < 3)
    {
        v >>= twoBitsPerPixel ? 2 : 1;
        return v + (v >> 5);
    }
    v >>= twoBitsPerPixel ? 1 : 0;
    return v + (v >> 4);
}
} // namespace

void DecodePVRTC(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth, bool twoBitsPerPixel)
{
    if (width <= 0 || height <= 0)
        return;
    const int32_t blockWidth = twoBitsPerPixel ? 8 : 4;
    const int32_t halfBlock = blockWidth / 2;
    const uint32_t blocksAcross = static_cast<uint32_t>(std::max(2, width / blockWidth));
    const uint32_t blocksDown = static_cast<uint32_t>(std::max(2, height / 4));
    // An image below two words a side is stored as one of two: it is that image's corner,
    // its neighbourhoods wrapping at the stored size.
    const int32_t storedWidth = static_cast<int32_t>(blocksAcross) * blockWidth, storedHeight = static_cast<int32_t>(blocksDown) * 4;
    Neighbourhood n;
    uint32_t loaded[4] = {~0u, ~0u, ~0u, ~0u};
    for (int32_t y = 0; y < height; ++y)
    {
        const uint32_t by0 = static_cast<uint32_t>(((y - 2) & (storedHeight - 1)) / 4);
        const uint32_t by1 = (by0 + 1) & (blocksDown - 1);
        const int32_t fy = (y - 2) & 3;
        uint8_t* row = destination + static_cast<size_t>(y) * destinationWidth * 4;
        for (int32_t x = 0; x < width; ++x)
        {
            const uint32_t bx0 = static_cast<uint32_t>(((x - halfBlock) & (storedWidth - 1)) / blockWidth);
            const uint32_t bx1 = (bx0 + 1) & (blocksAcross - 1);
            const uint32_t words[4] = {Twiddle(bx0, by0, blocksAcross, blocksDown), Twiddle(bx1, by0, blocksAcross, blocksDown),
                                       Twiddle(bx0, by1, blocksAcross, blocksDown), Twiddle(bx1, by1, blocksAcross, blocksDown)};
            if (!std::equal(words, words + 4, loaded))
            {
                for (int i = 0; i < 4; ++i)
                {
                    const uint64_t word = ReadWord(source + static_cast<size_t>(words[i]) * 8);
                    n.a[i] = UnpackColourA(static_cast<uint32_t>(word >> 32));
                    n.b[i] = UnpackColourB(static_cast<uint32_t>(word >> 32));
                    UnpackModulation(word, twoBitsPerPixel, (i & 1) * blockWidth, (i >> 1) * 4, n);
                    loaded[i] = words[i];
                }
            }
            const int32_t fx = (x - halfBlock) & (blockWidth - 1);
            const int gx = fx + halfBlock, gy = fy + 2;
            const int32_t weight = Weight(n, gx, gy, twoBitsPerPixel);
            uint8_t* pixel = row + static_cast<size_t>(x) * 4;
            for (int c = 0; c < 4; ++c)
            {
                const int32_t a = Interpolate(n.a, c, fx, fy, twoBitsPerPixel);
                const int32_t b = Interpolate(n.b, c, fx, fy, twoBitsPerPixel);
                pixel[c] = static_cast<uint8_t>(((b - a) * weight + 8 * a) >> 3);
            }
            if (!twoBitsPerPixel && n.punchThrough[gy][gx] && n.value[gy][gx] == 2)
                pixel[3] = 0;
        }
    }
}
