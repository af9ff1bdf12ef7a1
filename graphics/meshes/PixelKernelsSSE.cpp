// 128-bit kernels for the common conversions. They compute exactly what the
// scalar kernels compute, on whole blocks; they are only used after the
// processor was checked for SSE4.1.
#include <cstring>
#include <iterator>

#include "graphics/meshes/ImageConversion.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

namespace
{
// Converts rows in blocks of 4, 8 or 16 pixels with byte shuffles and four-lane float arithmetic.
// The kernels have no loop for a remainder, so the count they are given must be a multiple of
// their block, and some touch bytes beyond the last block. The table near the end pairs each
// kernel with its formats, its block size and a number at least as large as that overrun.
// GetVectorConversionPairs gives the table out after a processor check, and gives null with a
// count of 0 where the kernels cannot run.
constexpr int8_t kZ = -128; // shuffle index that writes a zero byte

__m128i Shuffle(int8_t b0, int8_t b1, int8_t b2, int8_t b3, int8_t b4, int8_t b5, int8_t b6, int8_t b7, int8_t b8, int8_t b9, int8_t b10,
                int8_t b11, int8_t b12, int8_t b13, int8_t b14, int8_t b15)
{
    // The r variant takes the lowest byte first, so arguments stand in memory order.
    return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// Four-byte pixels: output byte i of each pixel takes input byte order[i].
__m128i PixelShuffle(int a, int b, int c, int d)
{
    // Repeats one pixel's order for the other three by adding 4, 8 and 12: the order 3, 2, 1, 0
    // goes on with 7, 6, 5, 4. The arguments must be 0 to 3.
    return Shuffle(a, b, c, d, a + 4, b + 4, c + 4, d + 4, a + 8, b + 8, c + 8, d + 8, a + 12, b + 12, c + 12, d + 12);
}

// Unaligned load, so rows can start at any address.
__m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Reads exactly four bytes and clears the rest of the register, so one-byte pixels can be taken
// four at a time without reading past them.
__m128i Load32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// Writes exactly four bytes, where a full store would run 12 bytes beyond them.
void Store32(uint8_t* p, __m128i v)
{
    const int32_t bits = _mm_cvtsi128_si32(v);
    std::memcpy(p, &bits, 4);
}

// Clamped to [0, 1] (NaN to 0), scaled, plus one half, truncated: the scalar rounding.
__m128i FloatToUNorm(__m128 v, float maximum)
{
    // The operand order matters: the maximum returns its second operand when one is NaN, so zero
    // has to come second for NaN to become 0.
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    // The truncating conversion is needed. The rounding one takes ties to even by default, so 2.5
    // would give 2, where the scalar kernels give 3.
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(maximum)), _mm_set1_ps(0.5f)));
}

__m128 BytesToFloat(__m128i fourBytes)
{
    // Uses the low four bytes of the register and ignores the rest, so callers shift the wanted
    // pixel down first.
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(fourBytes)), _mm_set1_ps(1.0f / 255.0f));
}

// Four lanes of 0..255 to four bytes in lane order.
__m128i LanesToBytes(__m128i lanes)
{
    // Narrows 32 to 16 to 8 bits. The result is the low four bytes; those above them are
    // leftovers. The saturation changes nothing for values within 0 to 255.
    return _mm_packus_epi16(_mm_packus_epi32(lanes, lanes), lanes);
}

template<int A, int B, int C, int D>
void Permute4(const RowKernelParams& params)
{
    // For 88 to 8 the order is 1, 2, 3, 0, which moves the leading alpha behind red, green and
    // blue.
    const __m128i order = PixelShuffle(A, B, C, D);
    for (uint64_t i = 0; i < params.count; i += 4)
        StoreBlock(params.dst + i * 4, _mm_shuffle_epi8(LoadBlock(params.src + i * 4), order));
}

// 88 (A, R, G, B) to one byte per pixel.
template<int Byte>
void ExtractByte(const RowKernelParams& params)
{
    // Gathers the same byte of the four pixels into the low four bytes, the part that Store32
    // writes.
    const __m128i order = Shuffle(Byte, Byte + 4, Byte + 8, Byte + 12, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ);
    for (uint64_t i = 0; i < params.count; i += 4)
        Store32(params.dst + i, _mm_shuffle_epi8(LoadBlock(params.src + i * 4), order));
}

// Four 4-byte pixels to three bytes each; writes 4 bytes past the block.
template<int A, int B, int C>
void DropByte(const RowKernelParams& params)
{
    // A block stores 16 bytes but advances 12. The four zero bytes at its end are overwritten by
    // the next block, which is why blocks must run in ascending order and the last one needs four
    // spare writable bytes.
    const __m128i order = Shuffle(A, B, C, A + 4, B + 4, C + 4, A + 8, B + 8, C + 8, A + 12, B + 12, C + 12, kZ, kZ, kZ, kZ);
    for (uint64_t i = 0; i < params.count; i += 4)
        StoreBlock(params.dst + i * 3, _mm_shuffle_epi8(LoadBlock(params.src + i * 4), order));
}

// Four 3-byte pixels (R, G, B at byte offsets R, G, B) to 88 with alpha 255; reads 4 bytes past.
template<int R, int G, int B>
void AddAlpha(const RowKernelParams& params)
{
    const __m128i order = Shuffle(kZ, R, G, B, kZ, R + 3, G + 3, B + 3, kZ, R + 6, G + 6, B + 6, kZ, R + 9, G + 9, B + 9);
    // In a little-endian lane the value 0xFF sets the first byte, which is alpha in 88. The
    // shuffle left that byte 0, so the OR makes it 255.
    const __m128i alpha = _mm_set1_epi32(0xFF);
    for (uint64_t i = 0; i < params.count; i += 4)
        StoreBlock(params.dst + i * 4, _mm_or_si128(_mm_shuffle_epi8(LoadBlock(params.src + i * 3), order), alpha));
}

// Puts red in byte 1 of each pixel and fills the other bytes with 255: red 10 becomes 255, 10,
// 255, 255. Green and blue get 255 as well, like other missing channels in the scalar kernels.
void R8ToARGB8(const RowKernelParams& params)
{
    const __m128i order = Shuffle(kZ, 0, kZ, kZ, kZ, 1, kZ, kZ, kZ, 2, kZ, kZ, kZ, 3, kZ, kZ);
    const __m128i filled = _mm_set1_epi32(static_cast<int32_t>(0xFFFF00FFu));
    for (uint64_t i = 0; i < params.count; i += 4)
        StoreBlock(params.dst + i * 4, _mm_or_si128(_mm_shuffle_epi8(Load32(params.src + i), order), filled));
}

// 88 to four floats per pixel; `order` picks the bytes of each pixel in output order.
template<int A, int B, int C, int D>
void ARGB8ToFloats(const RowKernelParams& params)
{
    // For 52 the order 1, 2, 3, 0 gives red first; for 89 the order 0, 1, 2, 3 keeps alpha in
    // front.
    const __m128i order = PixelShuffle(A, B, C, D);
    for (uint64_t i = 0; i < params.count; i += 4)
    {
        const __m128i pixels = _mm_shuffle_epi8(LoadBlock(params.src + i * 4), order);
        float* out = reinterpret_cast<float*>(params.dst + i * 16);
        _mm_storeu_ps(out, BytesToFloat(pixels));
        // Moves the next pixel's bytes into the low four, where BytesToFloat reads.
        _mm_storeu_ps(out + 4, BytesToFloat(_mm_srli_si128(pixels, 4)));
        _mm_storeu_ps(out + 8, BytesToFloat(_mm_srli_si128(pixels, 8)));
        _mm_storeu_ps(out + 12, BytesToFloat(_mm_srli_si128(pixels, 12)));
    }
}

// RGBA floats to 88.
void RGBAFloatToARGB8(const RowKernelParams& params)
{
    const __m128i toARGB = PixelShuffle(3, 0, 1, 2);
    for (uint64_t i = 0; i < params.count; i += 4)
    {
        const float* in = reinterpret_cast<const float*>(params.src + i * 16);
        const __m128i p0 = FloatToUNorm(_mm_loadu_ps(in), 255.0f);
        const __m128i p1 = FloatToUNorm(_mm_loadu_ps(in + 4), 255.0f);
        const __m128i p2 = FloatToUNorm(_mm_loadu_ps(in + 8), 255.0f);
        const __m128i p3 = FloatToUNorm(_mm_loadu_ps(in + 12), 255.0f);
        // The two packing steps keep the lane order, giving 16 bytes of red, green, blue, alpha,
        // which the shuffle then turns into the order of 88.
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(p0, p1), _mm_packus_epi32(p2, p3));
        StoreBlock(params.dst + i * 4, _mm_shuffle_epi8(bytes, toARGB));
    }
}

// Pixels of `Floats` floats (1 to 3: red, green, blue) to 88; missing channels 255.
// Each pixel is read with one 16-byte load, which reaches past a 12- or 8-byte pixel.
template<int Floats>
void FloatsToARGB8(const RowKernelParams& params)
{
    constexpr int kStride = Floats * 4;
    // Lanes R, G, B, A of a pixel, the channels it lacks set to 1.0.
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, Floats > 1 ? -1 : 0, Floats > 2 ? -1 : 0, 0));
    // Holds 1.0 in the lanes that keep clears and zero bits elsewhere, so an OR can merge it with
    // the masked pixel.
    const __m128 ones = _mm_andnot_ps(keep, _mm_set1_ps(1.0f));
    const __m128i toARGB = PixelShuffle(3, 0, 1, 2);
    for (uint64_t i = 0; i < params.count; i += 4)
    {
        const uint8_t* in = params.src + i * kStride;
        __m128i lanes[4];
        for (int p = 0; p < 4; ++p)
        {
            __m128 v;
            if constexpr (Floats == 1)
                v = _mm_load_ss(reinterpret_cast<const float*>(in + p * kStride));
            else
                v = _mm_loadu_ps(reinterpret_cast<const float*>(in + p * kStride));
            // The mask has to come before the OR: the lanes past a pixel hold floats of the next
            // one, or whatever follows the row.
            lanes[p] = FloatToUNorm(_mm_or_ps(_mm_and_ps(v, keep), ones), 255.0f);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(lanes[0], lanes[1]), _mm_packus_epi32(lanes[2], lanes[3]));
        StoreBlock(params.dst + i * 4, _mm_shuffle_epi8(bytes, toARGB));
    }
}

void R16ToRFloat(const RowKernelParams& params)
{
    // The same reciprocal as the scalar 16-bit conversion, so both give the same floats.
    const __m128 scale = _mm_set1_ps(1.0f / 65535.0f);
    for (uint64_t i = 0; i < params.count; i += 8)
    {
        const __m128i values = LoadBlock(params.src + i * 2);
        float* out = reinterpret_cast<float*>(params.dst + i * 4);
        _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(values)), scale));
        // The upper four values must be shifted down, since the widening reads the low half of the
        // register.
        _mm_storeu_ps(out + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(values, 8))), scale));
    }
}

void RFloatToR16(const RowKernelParams& params)
{
    for (uint64_t i = 0; i < params.count; i += 8)
    {
        const float* in = reinterpret_cast<const float*>(params.src + i * 4);
        const __m128i low = FloatToUNorm(_mm_loadu_ps(in), 65535.0f);
        const __m128i high = FloatToUNorm(_mm_loadu_ps(in + 4), 65535.0f);
        // Packs with unsigned saturation, an SSE4.1 instruction. The signed packing of SSE2 would
        // cap values at 32767.
        StoreBlock(params.dst + i * 2, _mm_packus_epi32(low, high));
    }
}

void R8ToRFloat(const RowKernelParams& params)
{
    // One 16-byte load holds 16 pixels, which fill four registers of floats.
    for (uint64_t i = 0; i < params.count; i += 16)
    {
        const __m128i bytes = LoadBlock(params.src + i);
        float* out = reinterpret_cast<float*>(params.dst + i * 4);
        _mm_storeu_ps(out, BytesToFloat(bytes));
        _mm_storeu_ps(out + 4, BytesToFloat(_mm_srli_si128(bytes, 4)));
        _mm_storeu_ps(out + 8, BytesToFloat(_mm_srli_si128(bytes, 8)));
        _mm_storeu_ps(out + 12, BytesToFloat(_mm_srli_si128(bytes, 12)));
    }
}

void RFloatToR8(const RowKernelParams& params)
{
    for (uint64_t i = 0; i < params.count; i += 16)
    {
        const float* in = reinterpret_cast<const float*>(params.src + i * 4);
        // Joins eight pixels as 16-bit values; the final pack joins both halves as bytes, still in
        // pixel order.
        const __m128i low = _mm_packus_epi32(FloatToUNorm(_mm_loadu_ps(in), 255.0f), FloatToUNorm(_mm_loadu_ps(in + 4), 255.0f));
        const __m128i high = _mm_packus_epi32(FloatToUNorm(_mm_loadu_ps(in + 8), 255.0f), FloatToUNorm(_mm_loadu_ps(in + 12), 255.0f));
        StoreBlock(params.dst + i, _mm_packus_epi16(low, high));
    }
}

void RFloatToARGB8(const RowKernelParams& params)
{
    const __m128i order = Shuffle(kZ, 0, kZ, kZ, kZ, 1, kZ, kZ, kZ, 2, kZ, kZ, kZ, 3, kZ, kZ);
    // The same filling as in R8ToARGB8: alpha, green and blue 255, with byte 1 left free for red.
    const __m128i filled = _mm_set1_epi32(static_cast<int32_t>(0xFFFF00FFu));
    for (uint64_t i = 0; i < params.count; i += 4)
    {
        // The four red values end in bytes 0 to 3, where the shuffle expects them.
        const __m128i red = LanesToBytes(FloatToUNorm(_mm_loadu_ps(reinterpret_cast<const float*>(params.src + i * 4)), 255.0f));
        StoreBlock(params.dst + i * 4, _mm_or_si128(_mm_shuffle_epi8(red, order), filled));
    }
}

// The fourth number must match the step of the kernel's loop. The last must not be below the bytes
// the kernel reads or writes past its block: 4 for a 16-byte load of a 12-byte pixel, 8 for one of
// an 8-byte pixel.
const VectorConversionPair kVectorPairs[] = {
    {88, 54, &ExtractByte<0>, 4, 0},
    {88, 59, &Permute4<3, 2, 1, 0>, 4, 0},
    {88, 8, &Permute4<1, 2, 3, 0>, 4, 0},
    {88, 5, &ExtractByte<1>, 4, 0},
    {88, 52, &ARGB8ToFloats<1, 2, 3, 0>, 4, 0},
    {88, 89, &ARGB8ToFloats<0, 1, 2, 3>, 4, 0},
    {59, 88, &Permute4<3, 2, 1, 0>, 4, 0},
    {59, 8, &Permute4<2, 1, 0, 3>, 4, 0},
    {8, 88, &Permute4<3, 0, 1, 2>, 4, 0},
    {8, 59, &Permute4<2, 1, 0, 3>, 4, 0},
    {5, 88, &R8ToARGB8, 4, 0},
    {49, 88, &RFloatToARGB8, 4, 0},
    {52, 88, &RGBAFloatToARGB8, 4, 0},
    {88, 7, &DropByte<1, 2, 3>, 4, 4},
    {88, 58, &DropByte<3, 2, 1>, 4, 4},
    {7, 88, &AddAlpha<0, 1, 2>, 4, 4},
    {58, 88, &AddAlpha<2, 1, 0>, 4, 4},
    {51, 88, &FloatsToARGB8<3>, 4, 4},
    {50, 88, &FloatsToARGB8<2>, 4, 8},
    {21, 49, &R16ToRFloat, 8, 0},
    {49, 21, &RFloatToR16, 8, 8},
    {5, 49, &R8ToRFloat, 16, 0},
    {49, 5, &RFloatToR8, 16, 0},
};
static_assert(std::size(kVectorPairs) == 23);
} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Stands outside the region compiled for SSE4.1, so it can run on processors that lack it and
// answer with no kernels.
const VectorConversionPair* GetVectorConversionPairs(size_t& count)
{
    count = 0;
    if (!__builtin_cpu_supports("sse4.1"))
        return nullptr;
    count = std::size(kVectorPairs);
    return kVectorPairs;
}

#else

// On other architectures there is nothing to offer; the count of 0 goes with the null pointer.
const VectorConversionPair* GetVectorConversionPairs(size_t& count)
{
    count = 0;
    return nullptr;
}

#endif
