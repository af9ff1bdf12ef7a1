/*
 * Compresses 4x4 pixel blocks into ETC1, ETC2 RGB and 8-bit alpha words. A colour block of one
 * repeated pixel takes a shortcut; otherwise a cheap search on half-block averages settles the
 * layout and base colours, and only that winner gets the table and index search. The ETC2 path
 * also fits a colour plane and keeps the result with the smaller weighted error, so both paths
 * must measure error with the same channel weights. Words are built with the standard's first byte
 * in the top bits and swapped once at the end.
 */
#include "graphics/textures/image/ETCEncoder.h"
#include "graphics/textures/image/ETCTables.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Per alpha table: the factor that turns the block's range into its multiplier.
constexpr int32_t kAlphaRangeFactors[16] = {2193, 2530, 2530, 2530, 2741, 2990, 2990, 2990, 3289, 3289, 3289, 3289, 3289, 3289, 3655, 3655};

struct Rgb
{
    int32_t r, g, b;
};

int32_t Red(uint32_t pixel) { return static_cast<int32_t>(pixel >> 16 & 0xFF); }
int32_t Green(uint32_t pixel) { return static_cast<int32_t>(pixel >> 8 & 0xFF); }
int32_t Blue(uint32_t pixel) { return static_cast<int32_t>(pixel & 0xFF); }

// The standard's blocks are read most significant byte first; callers store little-endian.
uint64_t ToStoredOrder(uint64_t word)
{
    return __builtin_bswap64(word);
}

bool IsSolid(const uint32_t (&pixels)[16])
{
    return std::all_of(pixels + 1, pixels + 16, [&](uint32_t pixel) { return pixel == pixels[0]; });
}

// Builds a differential block with zero steps, table 0 and index 0 for all pixels, so no search
// runs. Red 200 is stored as 200 >> 3 = 25. The result is already in stored order and must not be
// swapped again.
uint64_t SolidBlock(uint32_t pixel)
{
    const uint64_t r = static_cast<uint64_t>(Red(pixel) >> 3), g = static_cast<uint64_t>(Green(pixel) >> 3), b = static_cast<uint64_t>(Blue(pixel) >> 3);
    return ToStoredOrder(r << 59 | g << 51 | b << 43 | uint64_t{1} << 33);
}

// Rounds value * levels / 255 to the nearest integer without dividing; adding t >> 8 turns the
// division by 256 into one by 255. For 200 and 15 levels, t = 3128 and (3128 + 12) >> 8 = 12,
// where the exact quotient is 11.76.
int32_t Quantise(int32_t value, int32_t levels)
{
    const int32_t t = levels * value + 128;
    return (t + (t >> 8)) >> 8;
}

int32_t Expand4(int32_t q) { return q * 17; }
// Repeats the top bits in the low ones, so 31 reaches 255 and 25 gives 200 | 6 = 206.
int32_t Expand5(int32_t q) { return q << 3 | q >> 2; }

// One of the four sub-block arrangements with its quantised colours.
struct Candidate
{
    bool differential, flip;
    Rgb code1, code2;   // 4-bit, or 5-bit with code2 the clamped second colour
    Rgb colour1, colour2; // expanded to 8 bits
};

// Squared error of eight pixels against one colour, expanded so that only their channel sums are
// needed. The sum of the squared pixel values is left out: over both halves it is the same for
// every arrangement, so comparisons hold, but the result can be negative. Eight pixels of 10
// against 12 in one channel give 8 * 144 - 2 * 12 * 80 = -768, the true 32 less 800.
int64_t SubBlockError(const Rgb& c, const Rgb& sums)
{
    return 8 * (int64_t{c.r} * c.r + int64_t{c.g} * c.g + int64_t{c.b} * c.b) - 2 * (int64_t{c.r} * sums.r + int64_t{c.g} * sums.g + int64_t{c.b} * sums.b);
}

// Sub-block 1 of pixel n: the left half (x 0..1) without flip, the top half (y 0..1) with.
bool InSecondSubBlock(int32_t n, bool flip)
{
    return flip ? (n & 3) >= 2 : n >= 8;
}

// Ranks the arrangements by how well two flat base colours match their halves, before any modifier
// table is considered. The strict comparison gives ties to the earlier index, so individual wins
// over differential and unflipped over flipped.
Candidate ChooseCandidate(const uint32_t (&pixels)[16])
{
    // Channel sums of the left, right, top and bottom halves.
    Rgb sums[4] = {};
    for (int32_t n = 0; n < 16; ++n)
    {
        const Rgb p = {Red(pixels[n]), Green(pixels[n]), Blue(pixels[n])};
        // A pixel counts in two halves, entry 0 or 1 by column and entry 2 or 3 by row. Pixel 6 (x
        // 1, y 2) adds to entries 0 and 3.
        for (const int32_t half : {n >= 8 ? 1 : 0, (n & 3) >= 2 ? 3 : 2})
            sums[half] = {sums[half].r + p.r, sums[half].g + p.g, sums[half].b + p.b};
    }
    const auto average = [](const Rgb& s) { return Rgb{(s.r + 4) >> 3, (s.g + 4) >> 3, (s.b + 4) >> 3}; };
    Candidate best{};
    int64_t bestError = INT64_MAX;
    for (int32_t index = 0; index < 4; ++index)
    {
        Candidate c{};
        c.differential = index >= 2;
        c.flip = (index & 1) != 0;
        const Rgb& sums1 = sums[c.flip ? 2 : 0];
        const Rgb& sums2 = sums[c.flip ? 3 : 1];
        const Rgb a1 = average(sums1), a2 = average(sums2);
        if (!c.differential)
        {
            c.code1 = {Quantise(a1.r, 15), Quantise(a1.g, 15), Quantise(a1.b, 15)};
            c.code2 = {Quantise(a2.r, 15), Quantise(a2.g, 15), Quantise(a2.b, 15)};
            c.colour1 = {Expand4(c.code1.r), Expand4(c.code1.g), Expand4(c.code1.b)};
            c.colour2 = {Expand4(c.code2.r), Expand4(c.code2.g), Expand4(c.code2.b)};
        }
        else
        {
            c.code1 = {Quantise(a1.r, 31), Quantise(a1.g, 31), Quantise(a1.b, 31)};
            // The second colour is stored as a signed 3-bit step, so 10 followed by 20 becomes 13.
            // The result lies between the two codes and so stays within 0 to 31; a sum outside
            // that range would select another mode in ETC2.
            const auto near = [](int32_t q1, int32_t q2) { return q1 + std::clamp(q2 - q1, -4, 3); };
            c.code2 = {near(c.code1.r, Quantise(a2.r, 31)), near(c.code1.g, Quantise(a2.g, 31)), near(c.code1.b, Quantise(a2.b, 31))};
            c.colour1 = {Expand5(c.code1.r), Expand5(c.code1.g), Expand5(c.code1.b)};
            c.colour2 = {Expand5(c.code2.r), Expand5(c.code2.g), Expand5(c.code2.b)};
        }
        const int64_t error = SubBlockError(c.colour1, sums1) + SubBlockError(c.colour2, sums2);
        if (error < bestError)
        {
            bestError = error;
            best = c;
        }
    }
    return best;
}

// Tables and pixel indices for the chosen colours; `error` is the sum of the two
// sub-blocks' table errors.
uint64_t EncodeSubBlocks(const uint32_t (&pixels)[16], const Candidate& c, uint64_t& error)
{
    uint32_t tableErrors[2][8] = {};
    // Indices are kept for all eight tables, so the winner's can be read out below without a
    // second pass.
    uint8_t indices[8][16];
    for (int32_t n = 0; n < 16; ++n)
    {
        const bool second = InSecondSubBlock(n, c.flip);
        const Rgb& colour = second ? c.colour2 : c.colour1;
        // The weights add up to 128, so the difference is at most 128 * 255 = 32640 and fits 16
        // bits. A modifier shifts all three channels alike, which is why it is scaled by 128
        // below.
        const int16_t d = static_cast<int16_t>(14 * (colour.b - Blue(pixels[n])) + 76 * (colour.g - Green(pixels[n])) + 38 * (colour.r - Red(pixels[n])));
        const int32_t magnitude = std::abs(static_cast<int32_t>(d));
        for (int32_t table = 0; table < 8; ++table)
        {
            const int32_t small = std::abs(magnitude - 128 * kETCIntensityModifiers[table][0]);
            const int32_t large = std::abs(magnitude - 128 * kETCIntensityModifiers[table][1]);
            const bool useLarge = large < small;
            const uint32_t e = static_cast<uint32_t>(useLarge ? large : small);
            tableErrors[second ? 1 : 0][table] += e * e;
            // Bit 1 selects a negative modifier, needed when the pixel is darker than the base,
            // and bit 0 the larger one. With d = 1000 and table 0 the distances are 744 and 24, so
            // the index is 3.
            indices[table][n] = static_cast<uint8_t>((d >= 0 ? 2 : 0) | (useLarge ? 1 : 0));
        }
    }
    // Each half picks its table on its own; on equal errors the lower number wins.
    int32_t tables[2] = {0, 0};
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t table = 1; table < 8; ++table)
            if (tableErrors[half][table] < tableErrors[half][tables[half]])
                tables[half] = table;
    error = uint64_t{tableErrors[0][tables[0]]} + tableErrors[1][tables[1]];

    uint64_t word = 0;
    if (c.differential)
    {
        // The step is stored in two's complement: 10 followed by 8 gives 10 << 3 | 6 = 86.
        const auto channel = [](int32_t q1, int32_t q2) { return static_cast<uint64_t>(q1 << 3 | ((q2 - q1) & 7)); };
        word |= channel(c.code1.r, c.code2.r) << 56 | channel(c.code1.g, c.code2.g) << 48 | channel(c.code1.b, c.code2.b) << 40;
    }
    else
    {
        const auto channel = [](int32_t q1, int32_t q2) { return static_cast<uint64_t>(q1 << 4 | q2); };
        word |= channel(c.code1.r, c.code2.r) << 56 | channel(c.code1.g, c.code2.g) << 48 | channel(c.code1.b, c.code2.b) << 40;
    }
    // Bits 39 to 37 hold the first table, 36 to 34 the second, 33 the mode and 32 the flip.
    word |= static_cast<uint64_t>(tables[0] << 5 | tables[1] << 2 | (c.differential ? 2 : 0) | (c.flip ? 1 : 0)) << 32;
    for (int32_t n = 0; n < 16; ++n)
    {
        const uint8_t index = indices[tables[InSecondSubBlock(n, c.flip) ? 1 : 0]][n];
        // The two index bits are stored 16 places apart, so index 3 of pixel 5 sets bits 21 and 5.
        word |= static_cast<uint64_t>(index >> 1) << (16 + n) | static_cast<uint64_t>(index & 1) << n;
    }
    return word;
}

// Planar codes of one channel: the corners O, H and V of the least-squares plane,
// quantised to 6 bits (or 7 for green) and expanded back to 8 bits.
struct PlanarChannel
{
    int32_t codes[3];
    int32_t expanded[3];
};

PlanarChannel FitPlanarChannel(const int32_t (&values)[16], bool green)
{
    // These are 170 times the distance from the block's centre at 1.5. They add up to zero, so
    // subtracting the sum below does not change the gradients.
    constexpr int32_t kWeights[4] = {-255, -85, 85, 255};
    int32_t sum = 0;
    for (const int32_t value : values)
        sum += value;
    int32_t gradientX = 0, gradientY = 0;
    for (int32_t n = 0; n < 16; ++n)
    {
        gradientX += kWeights[n / 4] * (16 * values[n] - sum);
        gradientY += kWeights[n % 4] * (16 * values[n] - sum);
    }
    const float c = -4.3252595e-7f;
    const float gx = c * static_cast<float>(gradientX), gy = c * static_cast<float>(gradientY);
    const float q = 0.25f * static_cast<float>(sum);
    // Corners are in quarters of an 8-bit step. 255 * gx is -6 times the slope per pixel, which
    // leads from the centre to column 0; -425 * gx is +10 times the slope, which leads to column
    // 4, just outside the block. The negative factor c accounts for these signs.
    const float corners[3] = {255.0f * gx + (q + 255.0f * gy), (q + 255.0f * gy) - 425.0f * gx, 255.0f * gx + (q - 425.0f * gy)};
    PlanarChannel channel{};
    for (int32_t i = 0; i < 3; ++i)
    {
        // Extrapolated corners can leave the pixel range; the clamp brings them back to ten bits.
        const int32_t w = std::clamp(static_cast<int32_t>(corners[i]), 0, 1023);
        // Rounding here is tuned to the codes' expansion. A flat 128 gives w = 512 and t = 248;
        // red then gets code 32, expanded to 130, and green 64, expanded to 129. The ends are
        // exact: w = 0 gives code 0, and 1023 gives 63, or 127 for green.
        const int32_t t = (w - 15) >> 1;
        if (green)
        {
            const int32_t a = (t + 9) - ((t + 9) >> 8) - ((t + 6) >> 8);
            channel.codes[i] = a >> 2;
            channel.expanded[i] = channel.codes[i] << 1 | channel.codes[i] >> 6;
        }
        else
        {
            const int32_t u = t + 11;
            const int32_t a = u - (u >> 7) - ((t + 4) >> 7);
            channel.codes[i] = a >> 3;
            channel.expanded[i] = channel.codes[i] << 2 | channel.codes[i] >> 4;
        }
    }
    return channel;
}

int32_t PlanarValue(int32_t x, int32_t y, const int32_t (&e)[3])
{
    // H and V lie four pixels from O, hence the division by 4, rounded by the added 2. With O and
    // V at 100 and H at 140, x = 3 and y = 0 give 522 >> 2 = 130.
    return std::clamp((x * (e[1] - e[0]) + y * (e[2] - e[0]) + 4 * e[0] + 2) >> 2, 0, 255);
}

int32_t SignExtend3(uint64_t value)
{
    return value >= 4 ? static_cast<int32_t>(value) - 8 : static_cast<int32_t>(value);
}

uint64_t PackPlanar(const PlanarChannel& r, const PlanarChannel& g, const PlanarChannel& b)
{
    enum { O, H, V };
    const auto u = [](int32_t value) { return static_cast<uint64_t>(value); };
    uint64_t word = u(r.codes[O]) << 57 | u(g.codes[O] >> 6) << 56 | u(g.codes[O] & 63) << 49 | u(b.codes[O] >> 5) << 48 |
                    u(b.codes[O] >> 3 & 3) << 43 | u(b.codes[O] & 7) << 39 | u(r.codes[H] >> 1) << 34 | u(r.codes[H] & 1) << 32 |
                    u(g.codes[H]) << 25 | u(b.codes[H]) << 19 | u(r.codes[V]) << 13 | u(g.codes[V]) << 6 | u(b.codes[V]) | uint64_t{1} << 33;
    // The spare bits keep the red and green differential sums in range and make blue's overflow.
    if (static_cast<int32_t>(word >> 59 & 31) + SignExtend3(word >> 56 & 7) < 0)
        word |= uint64_t{1} << 63;
    // As with red, the spare bit adds 16 to the 5-bit base, lifting a negative sum, which is at
    // least -4, to between 12 and 15.
    if (static_cast<int32_t>(word >> 51 & 31) + SignExtend3(word >> 48 & 7) < 0)
        word |= uint64_t{1} << 55;
    // Blue must overflow, because that is what marks a planar block. High bits 1 and step bits 2
    // with bit 42 set give 1 + (2 - 4) = -1; high bits 3 and step bits 2 with bits 47 to 45 set
    // give 31 + 2 = 33.
    const uint64_t blueHigh = word >> 43 & 3, blueDelta = word >> 40 & 3;
    if (blueHigh + blueDelta < 4)
        word |= uint64_t{1} << 42; // sum below 0
    else
        word |= uint64_t{7} << 45; // sum above 31
    return word;
}

uint64_t EncodePlanar(const uint32_t (&pixels)[16], uint64_t& error)
{
    int32_t reds[16], greens[16], blues[16];
    for (int32_t n = 0; n < 16; ++n)
        reds[n] = Red(pixels[n]), greens[n] = Green(pixels[n]), blues[n] = Blue(pixels[n]);
    const PlanarChannel r = FitPlanarChannel(reds, false), g = FitPlanarChannel(greens, true), b = FitPlanarChannel(blues, false);
    error = 0;
    for (int32_t n = 0; n < 16; ++n)
    {
        const int32_t x = n / 4, y = n % 4;
        // The weights match those in EncodeSubBlocks, which makes the two errors comparable. One
        // square can reach 32640 * 32640, so the sum needs 64 bits.
        const int64_t d = 38 * (PlanarValue(x, y, r.expanded) - reds[n]) + 76 * (PlanarValue(x, y, g.expanded) - greens[n]) +
                          14 * (PlanarValue(x, y, b.expanded) - blues[n]);
        error += static_cast<uint64_t>(d * d);
    }
    return PackPlanar(r, g, b);
}
} // namespace

uint64_t EncodeETC1Block(const uint32_t (&pixels)[16])
{
    if (IsSolid(pixels))
        return SolidBlock(pixels[0]);
    uint64_t error = 0;
    return ToStoredOrder(EncodeSubBlocks(pixels, ChooseCandidate(pixels), error));
}

uint64_t EncodeETC2RGBBlock(const uint32_t (&pixels)[16])
{
    if (IsSolid(pixels))
        return SolidBlock(pixels[0]);
    uint64_t planarError = 0, etc1Error = 0;
    const uint64_t planar = EncodePlanar(pixels, planarError);
    const uint64_t etc1 = EncodeSubBlocks(pixels, ChooseCandidate(pixels), etc1Error);
    // A tie goes to the planar block.
    return ToStoredOrder(etc1Error >= planarError ? planar : etc1);
}

uint64_t EncodeETC2AlphaBlock(const uint8_t (&values)[16])
{
    if (std::all_of(values + 1, values + 16, [&](uint8_t value) { return value == values[0]; }))
        return values[0]; // base in byte 0, multiplier, table and indices 0
    const auto [low, high] = std::minmax_element(values, values + 16);
    const int32_t range = *high - *low;
    const int32_t base = *low + range / 2;
    int32_t bestTable = 0, bestMultiplier = 0;
    uint32_t bestError = UINT32_MAX;
    for (int32_t table = 0; table < 16; ++table)
    {
        // Sizes the multiplier so that the table roughly spans the block's range. Range 100 with
        // table 0 gives 219300 >> 15 = 6, then 3 + 1 = 4, so modifiers -15 to 14 reach from -60 to
        // 56 around the base. The added 1 rules out 0, and the largest case, range 255 with factor
        // 3655, gives 15, the most its four bits hold.
        const int32_t multiplier = (std::min((range * kAlphaRangeFactors[table]) >> 15, 0xFFFF) >> 1) + 1;
        int32_t candidates[8];
        for (int32_t k = 0; k < 8; ++k)
            candidates[k] = std::clamp(base + multiplier * kETCAlphaModifiers[table][k], 0, 255);
        uint32_t error = 0;
        for (const uint8_t value : values)
        {
            uint32_t nearest = UINT32_MAX;
            for (const int32_t candidate : candidates)
                nearest = std::min(nearest, static_cast<uint32_t>((candidate - value) * (candidate - value)));
            error += nearest;
        }
        if (error < bestError)
        {
            bestError = error, bestTable = table, bestMultiplier = multiplier;
            // No later table can beat an exact match.
            if (error == 0)
                break;
        }
    }
    uint64_t word = static_cast<uint64_t>(base) << 56 | static_cast<uint64_t>(bestMultiplier) << 52 | static_cast<uint64_t>(bestTable) << 48;
    for (int32_t n = 0; n < 16; ++n)
    {
        // The search kept no indices, so they are worked out again for the winning table, with the
        // same clamp the search used.
        int32_t bestIndex = 0, nearest = INT32_MAX;
        for (int32_t k = 0; k < 8; ++k)
        {
            const int32_t difference = std::clamp(base + bestMultiplier * kETCAlphaModifiers[bestTable][k], 0, 255) - values[n];
            if (difference * difference < nearest)
                nearest = difference * difference, bestIndex = k;
        }
        // Pixel 0 takes bits 47 to 45 and pixel 15 bits 2 to 0.
        word |= static_cast<uint64_t>(bestIndex) << (45 - 3 * n);
    }
    return ToStoredOrder(word);
}
