/*
 * Hashes a byte buffer to 64 bits, with arithmetic that wraps modulo 2^64. CityHash64 picks a
 * routine by length: up to 16, 17 to 32 or 33 to 64 bytes, and a loop over 64-byte chunks beyond
 * that. Lengths that don't fill the reads evenly are covered by letting reads from the front and
 * the end overlap, so no padding or tail buffer is needed. Changing a constant, a rotation or the
 * order of steps changes the results, and hashes kept from before would no longer match.
 */
#include "core/utilities/CityHash.h"

#include <cstring>
#include <utility>

#include "core/utilities/UnalignedLoad.h"

namespace
{
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

// The test for 0 avoids a left shift by 64, which is undefined for a 64-bit value.
inline uint64_t Rotate(uint64_t v, int shift) { return shift == 0 ? v : (v >> shift) | (v << (64 - shift)); }
inline uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }

inline uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul)
{
    uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    return b * mul;
}

inline uint64_t HashLen16(uint64_t u, uint64_t v) { return HashLen16(u, v, kMul); }

uint64_t HashLen0to16(const uint8_t* s, size_t len)
{
    if (len >= 8)
    {
        // k2 is odd and len * 2 is even, so the multiplier stays odd and multiplying by it loses
        // no bits; it also brings the length into the hash.
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = LoadUnaligned64(s) + k2;
        // Overlaps the first read below 16 bytes: for len 11 the two cover bytes 0 to 7 and 3 to
        // 10.
        const uint64_t b = LoadUnaligned64(s + len - 8);
        const uint64_t c = Rotate(b, 37) * mul + a;
        const uint64_t d = (Rotate(a, 25) + b) * mul;
        return HashLen16(c, d, mul);
    }
    if (len >= 4)
    {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = LoadUnaligned32(s);
        return HashLen16(len + (a << 3), LoadUnaligned32(s + len - 4), mul);
    }
    if (len > 0)
    {
        // For len 1 all three are s[0]; for len 2 they are s[0], s[1], s[1]; for len 3 each byte
        // is taken once.
        const uint8_t a = s[0];
        const uint8_t b = s[len >> 1];
        const uint8_t c = s[len - 1];
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
        return ShiftMix(y * k2 ^ z * k0) * k2;
    }
    // Empty input gives this constant without reading s.
    return k2;
}

// Needs at least 16 bytes, as it reads the first 16 and the last 16; at len 17 these are bytes 0
// to 15 and 1 to 16.
uint64_t HashLen17to32(const uint8_t* s, size_t len)
{
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = LoadUnaligned64(s) * k1;
    const uint64_t b = LoadUnaligned64(s + 8);
    const uint64_t c = LoadUnaligned64(s + len - 8) * mul;
    const uint64_t d = LoadUnaligned64(s + len - 16) * k2;
    return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

uint64_t HashLen33to64(const uint8_t* s, size_t len)
{
    const uint64_t mul = k2 + len * 2;
    uint64_t a = LoadUnaligned64(s) * k2;
    uint64_t b = LoadUnaligned64(s + 8);
    const uint64_t c = LoadUnaligned64(s + len - 24);
    const uint64_t d = LoadUnaligned64(s + len - 32);
    const uint64_t e = LoadUnaligned64(s + 16) * k2;
    const uint64_t f = LoadUnaligned64(s + 24) * 9;
    const uint64_t g = LoadUnaligned64(s + len - 8);
    const uint64_t h = LoadUnaligned64(s + len - 16) * mul;
    const uint64_t u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
    const uint64_t v = ((a + g) ^ d) + f + 1;
    const uint64_t w = __builtin_bswap64((u + v) * mul) + h;
    const uint64_t x = Rotate(e + f, 42) + c;
    const uint64_t y = (__builtin_bswap64((v + w) * mul) + g) * mul;
    const uint64_t z = e + f + c;
    a = __builtin_bswap64((x + z) * mul + y) + b;
    b = ShiftMix((z + a) * mul + d + h) * mul;
    return b + x;
}

// Folds 32 bytes at s into two running values, with additions and rotations but no multiplication;
// the chunk loop multiplies between calls.
std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(const uint8_t* s, uint64_t a, uint64_t b)
{
    const uint64_t w = LoadUnaligned64(s);
    const uint64_t x = LoadUnaligned64(s + 8);
    const uint64_t y = LoadUnaligned64(s + 16);
    const uint64_t z = LoadUnaligned64(s + 24);
    a += w;
    b = Rotate(b + a + z, 21);
    const uint64_t c = a;
    a += x;
    a += y;
    b += Rotate(a, 44);
    return {a + z, b + c};
}
} // namespace

uint64_t CityHash64(const void* data, size_t len)
{
    const uint8_t* s = static_cast<const uint8_t*>(data);
    if (len <= 16)
        return HashLen0to16(s, len);
    if (len <= 32)
        return HashLen17to32(s, len);
    if (len <= 64)
        return HashLen33to64(s, len);

    // Longer inputs: 56 bytes of state seeded from the last 64 bytes, then
    // 64-byte chunks from the front.
    uint64_t x = LoadUnaligned64(s + len - 40);
    uint64_t y = LoadUnaligned64(s + len - 16) + LoadUnaligned64(s + len - 56);
    uint64_t z = HashLen16(LoadUnaligned64(s + len - 48) + len, LoadUnaligned64(s + len - 24));
    std::pair<uint64_t, uint64_t> v = WeakHashLen32WithSeeds(s + len - 64, len, z);
    std::pair<uint64_t, uint64_t> w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
    x = x * k1 + LoadUnaligned64(s);

    // Bytes in whole chunks, leaving out a final full one that the seeding has already read: 65
    // and 128 both give 64 (one pass), 129 gives 128 (two). It is at least 64 here, so the
    // do-while ends exactly at 0.
    size_t remaining = (len - 1) & ~static_cast<size_t>(63);
    do
    {
        x = Rotate(x + y + v.first + LoadUnaligned64(s + 8), 37) * k1;
        y = Rotate(y + v.second + LoadUnaligned64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + LoadUnaligned64(s + 40);
        z = Rotate(z + w.first, 33) * k1;
        // Must come before w is replaced, since it takes the old w.first.
        v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + LoadUnaligned64(s + 16));
        std::swap(z, x);
        s += 64;
        remaining -= 64;
    } while (remaining != 0);
    return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

uint64_t CityHash64WithSeed(const void* data, size_t length, uint64_t seed)
{
    // Empty input hashes to k2, so the first argument becomes 0 and the result depends on the seed
    // alone; with seed 0 it is 0.
    return HashLen16(CityHash64(data, length) - k2, seed);
}
