/*
 * Hashes a byte range to 128 bits, with seed1 and seed2 as both input and result. Input below 192
 * bytes goes to SpookyHashShort, which stirs four words and finishes with ShortEnd. Longer input
 * passes through Mix in 96-byte blocks over twelve words, and End then folds in a padded last
 * block. The rotation counts and the order of steps define the hash, so altering either alters the
 * results.
 */
#include "core/utilities/SpookyHash.h"

#include <cstring>

#include "core/utilities/UnalignedLoad.h"

namespace
{
constexpr size_t kNumVars = 12;
constexpr size_t kBlockSize = kNumVars * 8; // 96 bytes per mixing block
constexpr size_t kShortLimit = 2 * kBlockSize;
constexpr uint64_t kConst = 0xdeadbeefdeadbeefULL;

// k must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined. The counts used
// here run from 5 to 63.
inline uint64_t Rot64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

struct LongState
{
    uint64_t h[kNumVars];
};

void Mix(const uint8_t* block, LongState& st)
{
    uint64_t* s = st.h;
    uint64_t d[kNumVars];
    for (size_t i = 0; i < kNumVars; ++i)
        d[i] = LoadUnaligned64(block + 8 * i);
    // Rotation per lane, in the published order.
    static constexpr int kRot[kNumVars] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
    // Each step depends on the words changed by the one before, so the order is fixed. Indices
    // wrap at 12: step 11 adds into word 11 and then works with words 1, 9, 10 and 0.
    for (size_t i = 0; i < kNumVars; ++i)
    {
        s[i] += d[i];
        s[(i + 2) % kNumVars] ^= s[(i + 10) % kNumVars];
        s[(i + 11) % kNumVars] ^= s[i];
        s[i] = Rot64(s[i], kRot[i]);
        s[(i + 11) % kNumVars] += s[(i + 1) % kNumVars];
    }
}

// Stirs the twelve words without taking input. Step 0, for example, adds word 1 to word 11, xors
// word 11 into word 2 and rotates word 1 by 44.
void EndPartial(LongState& st)
{
    uint64_t* h = st.h;
    static constexpr int kRot[kNumVars] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};
    for (size_t i = 0; i < kNumVars; ++i)
    {
        h[(i + 11) % kNumVars] += h[(i + 1) % kNumVars];
        h[(i + 2) % kNumVars] ^= h[(i + 11) % kNumVars];
        h[(i + 1) % kNumVars] = Rot64(h[(i + 1) % kNumVars], kRot[i]);
    }
}

void End(const uint8_t* block, LongState& st)
{
    for (size_t i = 0; i < kNumVars; ++i)
        st.h[i] += LoadUnaligned64(block + 8 * i);
    // Only words 0 and 1 become the result, so these rounds carry the last block's effect over
    // from the other words.
    EndPartial(st);
    EndPartial(st);
    EndPartial(st);
}

// Three rounds of four steps. Each step rotates one word, adds the next to it and xors the sum
// into the one after that, cycling through h2, h3, h0 and h1.
inline void ShortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h2 = Rot64(h2, 50); h2 += h3; h0 ^= h2;
    h3 = Rot64(h3, 52); h3 += h0; h1 ^= h3;
    h0 = Rot64(h0, 30); h0 += h1; h2 ^= h0;
    h1 = Rot64(h1, 41); h1 += h2; h3 ^= h1;
    h2 = Rot64(h2, 54); h2 += h3; h0 ^= h2;
    h3 = Rot64(h3, 48); h3 += h0; h1 ^= h3;
    h0 = Rot64(h0, 38); h0 += h1; h2 ^= h0;
    h1 = Rot64(h1, 37); h1 += h2; h3 ^= h1;
    h2 = Rot64(h2, 62); h2 += h3; h0 ^= h2;
    h3 = Rot64(h3, 34); h3 += h0; h1 ^= h3;
    h0 = Rot64(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = Rot64(h1, 36); h1 += h2; h3 ^= h1;
}

// Final stirring without input, so that the last bytes added to c and d also reach a and b, the
// two words returned.
inline void ShortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h3 ^= h2; h2 = Rot64(h2, 15); h3 += h2;
    h0 ^= h3; h3 = Rot64(h3, 52); h0 += h3;
    h1 ^= h0; h0 = Rot64(h0, 26); h1 += h0;
    h2 ^= h1; h1 = Rot64(h1, 51); h2 += h1;
    h3 ^= h2; h2 = Rot64(h2, 28); h3 += h2;
    h0 ^= h3; h3 = Rot64(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = Rot64(h0, 47); h1 += h0;
    h2 ^= h1; h1 = Rot64(h1, 54); h2 += h1;
    h3 ^= h2; h2 = Rot64(h2, 32); h3 += h2;
    h0 ^= h3; h3 = Rot64(h3, 25); h0 += h3;
    h1 ^= h0; h0 = Rot64(h0, 63); h1 += h0;
}
} // namespace

void SpookyHashShort(const void* data, size_t length, uint64_t& seed1, uint64_t& seed2)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t remainder = length % 32;
    uint64_t a = seed1, b = seed2, c = kConst, d = kConst;

    if (length > 15)
    {
        // Whole 32-byte groups come first. With 50 bytes, one group is taken here, the 18 left
        // over supply a 16-byte half group below, and 2 bytes reach the switch.
        const uint8_t* end = p + (length / 32) * 32;
        for (; p < end; p += 32)
        {
            c += LoadUnaligned64(p);
            d += LoadUnaligned64(p + 8);
            ShortMix(a, b, c, d);
            a += LoadUnaligned64(p + 16);
            b += LoadUnaligned64(p + 24);
        }
        if (remainder >= 16)
        {
            c += LoadUnaligned64(p);
            d += LoadUnaligned64(p + 8);
            ShortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The last 0..15 bytes, with the total length in the top byte of d.
    d += static_cast<uint64_t>(length) << 56;
    // SpookyHash128 sends at most 191 bytes here, so its lengths fit that top byte. The cases fall
    // through to gather just the bytes that remain: with 13, p[12] and the four bytes from p + 8
    // go into d, and the first eight into c.
    switch (remainder)
    {
    case 15: d += static_cast<uint64_t>(p[14]) << 48; [[fallthrough]];
    case 14: d += static_cast<uint64_t>(p[13]) << 40; [[fallthrough]];
    case 13: d += static_cast<uint64_t>(p[12]) << 32; [[fallthrough]];
    case 12: d += LoadUnaligned32(p + 8); c += LoadUnaligned64(p); break;
    case 11: d += static_cast<uint64_t>(p[10]) << 16; [[fallthrough]];
    case 10: d += static_cast<uint64_t>(p[9]) << 8; [[fallthrough]];
    case 9: d += p[8]; [[fallthrough]];
    case 8: c += LoadUnaligned64(p); break;
    case 7: c += static_cast<uint64_t>(p[6]) << 48; [[fallthrough]];
    case 6: c += static_cast<uint64_t>(p[5]) << 40; [[fallthrough]];
    case 5: c += static_cast<uint64_t>(p[4]) << 32; [[fallthrough]];
    case 4: c += LoadUnaligned32(p); break;
    case 3: c += static_cast<uint64_t>(p[2]) << 16; [[fallthrough]];
    case 2: c += static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
    case 1: c += p[0]; break;
    // Nothing is read here, so empty input never touches data.
    case 0: c += kConst; d += kConst; break;
    }
    ShortEnd(a, b, c, d);
    seed1 = a;
    seed2 = b;
}

void SpookyHash128(const void* data, size_t length, uint64_t& seed1, uint64_t& seed2)
{
    if (length < kShortLimit)
    {
        SpookyHashShort(data, length, seed1, seed2);
        return;
    }

    LongState st;
    // The pattern seed1, seed2, constant fills the twelve words four times over.
    for (size_t i = 0; i < kNumVars; i += 3)
    {
        st.h[i] = seed1;
        st.h[i + 1] = seed2;
        st.h[i + 2] = kConst;
    }

    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Division rounds down to whole blocks: 200 bytes give two blocks, 192 bytes in all, and a
    // tail of 8.
    const uint8_t* end = p + (length / kBlockSize) * kBlockSize;
    for (; p < end; p += kBlockSize)
        Mix(p, st);

    // The tail is zero-padded to a block whose last byte holds its length.
    const size_t remainder = length - (end - static_cast<const uint8_t*>(data));
    uint8_t last[kBlockSize] = {};
    std::memcpy(last, end, remainder);
    // The tail is at most 95 bytes, so this byte is always free. A length that is a multiple of 96
    // still gets a final block, all zero.
    last[kBlockSize - 1] = static_cast<uint8_t>(remainder);
    End(last, st);

    seed1 = st.h[0];
    seed2 = st.h[1];
}
