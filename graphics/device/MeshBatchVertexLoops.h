#pragma once
// The batched-vertex loops, included by the SSE2 and the AVX build only.
// Everything here stays internal to each, so that the two builds never share
// a copy of a function.

#include <cstring>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "core/math/Matrix4x4f.h"
#include "graphics/device/MeshBatchVertexKernels.h"

namespace
{
using Float4 = float __attribute__((vector_size(16)));

// The matrix's columns, for transforms four lanes at a time. Only lanes 0 to 2
// of a result are kept, so the bottom row is never read.
struct AffineColumns
{
    Float4 c0, c1, c2, c3;
    // The 3x3 block keeps lengths: directions need no renormalising.
    bool keepsLength;
};

inline float Dot3(Float4 a, Float4 b)
{
    const Float4 product = a * b;
    return product[0] + product[1] + product[2];
}

inline bool Near(float value, float target) { return __builtin_fabsf(value - target) < 1e-5f; }

#if defined(__AVX__)
// The six dot products side by side: this runs once per node, and the nodes
// of a dynamic batch are small.
bool KeepsLength(Float4 c0, Float4 c1, Float4 c2)
{
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    c0 = _mm_and_ps(c0, xyz);
    c1 = _mm_and_ps(c1, xyz);
    c2 = _mm_and_ps(c2, xyz);
    const __m128 squares = _mm_hadd_ps(_mm_hadd_ps(c0 * c0, c1 * c1), _mm_hadd_ps(c2 * c2, c0 * c1));
    const __m128 crosses = _mm_hadd_ps(_mm_hadd_ps(c0 * c2, c1 * c2), _mm_setzero_ps());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(1e-5f);
    const __m128 first = _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(squares, _mm_set_ps(0, 1, 1, 1)), magnitude), limit);
    const __m128 second = _mm_cmplt_ps(_mm_and_ps(crosses, magnitude), limit);
    return _mm_movemask_ps(_mm_and_ps(first, second)) == 0xF;
}
#else
bool KeepsLength(Float4 c0, Float4 c1, Float4 c2)
{
    return Near(Dot3(c0, c0), 1.0f) & Near(Dot3(c1, c1), 1.0f) & Near(Dot3(c2, c2), 1.0f) & Near(Dot3(c0, c1), 0.0f) & Near(Dot3(c0, c2), 0.0f) &
           Near(Dot3(c1, c2), 0.0f);
}
#endif

AffineColumns Columns(const Matrix4x4f& matrix)
{
    AffineColumns m;
    std::memcpy(&m.c0, &matrix.m_Data[0], 16);
    std::memcpy(&m.c1, &matrix.m_Data[4], 16);
    std::memcpy(&m.c2, &matrix.m_Data[8], 16);
    std::memcpy(&m.c3, &matrix.m_Data[12], 16);
    m.keepsLength = KeepsLength(m.c0, m.c1, m.c2);
    return m;
}

template <int Lane>
inline Float4 Splat(Float4 v)
{
    return __builtin_shufflevector(v, v, Lane, Lane, Lane, Lane);
}

inline Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, 16);
    return v;
}

// a * b + c, in one rounding where the build has fused multiply-adds.
inline Float4 MulAdd(Float4 a, Float4 b, Float4 c)
{
#if defined(__FMA__)
    return _mm_fmadd_ps(a, b, c);
#else
    return a * b + c;
#endif
}

inline Float4 Broadcast(const float* p)
{
#if defined(__AVX__)
    return _mm_broadcast_ss(p);
#else
    return Float4{*p, *p, *p, *p};
#endif
}

// c0 * x + c1 * y + c2 * z + start, for x, y and z at base[X], base[X + 1] and
// base[X + 2]; base[0] to base[3] are readable.
template <int X>
inline Float4 LinearAt(const AffineColumns& m, const float* base, Float4 start)
{
#if defined(__AVX__)
    // Broadcasts straight from memory need no shuffle.
    const Float4 x = Broadcast(base + X), y = Broadcast(base + X + 1), z = Broadcast(base + X + 2);
#else
    const Float4 xyz = Load4(base);
    const Float4 x = Splat<X>(xyz), y = Splat<X + 1>(xyz), z = Splat<X + 2>(xyz);
#endif
    return MulAdd(m.c0, x, MulAdd(m.c1, y, MulAdd(m.c2, z, start)));
}
// The same sums as LinearAt, from three floats only.
inline Float4 Combine(const AffineColumns& m, const float* p, Float4 start)
{
    return MulAdd(m.c0, Broadcast(p), MulAdd(m.c1, Broadcast(p + 1), MulAdd(m.c2, Broadcast(p + 2), start)));
}
inline Float4 Point(const AffineColumns& m, const float* p) { return Combine(m, p, m.c3); }

template <bool Normalize>
inline Float4 Renormalised(Float4 direction)
{
    if (Normalize)
    {
        const float length = __builtin_sqrtf(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
        if (length > 1e-20f)
            direction *= 1.0f / length;
    }
    return direction;
}

template <bool Normalize>
inline Float4 Direction(const AffineColumns& m, const float* d)
{
    return Renormalised<Normalize>(Combine(m, d, Float4{}));
}

// A whole-register store: its fourth lane lands on bytes written after it.
inline void Store16(uint8_t* destination, Float4 value) { std::memcpy(destination, &value, 16); }
inline void Store12(uint8_t* destination, Float4 value)
{
    std::memcpy(destination, &value, 8);
    const float z = value[2];
    std::memcpy(destination + 8, &z, 4);
}


// Whole-register loads and stores: a position load reads four bytes past the
// position, and position and normal stores spill four bytes into what the
// vertex writes next, so this serves every vertex but a run's last.
template <int Floats, bool Normalize>
inline void TransformInnerVertex(uint8_t* destination, const float* source, const float* position, const AffineColumns& m)
{
    Store16(destination, LinearAt<0>(m, position, m.c3));
    if constexpr (Floats >= 6)
        Store16(destination + 12, Renormalised<Normalize>(LinearAt<1>(m, source + 2, Float4{})));
    if constexpr (Floats == 10)
    {
        Store16(destination + 24, Renormalised<Normalize>(LinearAt<0>(m, source + 6, Float4{})));
        std::memcpy(destination + 36, source + 9, 4);
    }
}

#if defined(__AVX__)
// Position, normal and an 8-byte channel pair in two stores: the normal's
// first lane joins the position, the pair follows the rest of the normal.
// Reads and writes only the vertex's own bytes.
template <bool Normalize>
inline void TransformVertexWithPair(uint8_t* destination, const float* source, const float* position, const uint8_t* pair,
                                         const AffineColumns& m)
{
    const __m128 p = LinearAt<0>(m, position, m.c3);
    const __m128 n = Renormalised<Normalize>(LinearAt<1>(m, source + 2, Float4{}));
    double pairBits;
    std::memcpy(&pairBits, pair, 8);
    const __m128 channels = _mm_castpd_ps(_mm_set_sd(pairBits));
    Store16(destination, _mm_blend_ps(p, _mm_permute_ps(n, 0), 0x8));
    Store16(destination + 16, _mm_shuffle_ps(n, channels, _MM_SHUFFLE(1, 0, 2, 1)));
}
#endif

// Reads and writes only the vertex's own bytes.
template <int Floats, bool Normalize>
inline void TransformLastVertex(uint8_t* destination, const float* source, const float* position, const AffineColumns& m)
{
    Store12(destination, Point(m, position));
    if constexpr (Floats >= 6)
        Store12(destination + 12, Direction<Normalize>(m, source + 3));
    if constexpr (Floats == 10)
    {
        Store12(destination + 24, Direction<Normalize>(m, source + 6));
        std::memcpy(destination + 36, source + 9, 4);
    }
}

// Transforms the run with `ChannelBytes` of channels copied alongside (0: none,
// or copied afterwards by the caller).
template <int Floats, bool Normalize, uint32_t ChannelBytes>
void TransformRun(const BatchVertexRun& run, const AffineColumns& m)
{
    if (run.count == 0)
        return;
    // Locals, not the run's fields: the stores below may alias the run for all the compiler knows.
    uint8_t* destination = run.destination;
    const float* source = run.source;
    const float* position = run.positions;
    const uint8_t* channels = run.channels;
    const uint32_t destinationStride = run.destinationStride;
    const uint32_t positionStride = run.positionStride;
    const uint32_t channelStride = run.channelStride;
#if defined(__AVX__)
    if constexpr (Floats == 6 && ChannelBytes == 8)
    {
        // Each vertex's own bytes only, so the last one needs no other form.
        // Two vertices a step halve the loop's own work.
        uint32_t v = 0;
        for (; v + 2 <= run.count; v += 2)
        {
            TransformVertexWithPair<Normalize>(destination, source, position, channels, m);
            TransformVertexWithPair<Normalize>(destination + destinationStride, source + Floats, position + positionStride, channels + channelStride, m);
            destination += 2 * size_t(destinationStride);
            source += 2 * Floats;
            position += 2 * size_t(positionStride);
            channels += 2 * size_t(channelStride);
        }
        if (v < run.count)
            TransformVertexWithPair<Normalize>(destination, source, position, channels, m);
        return;
    }
#endif
    const uint32_t last = run.count - 1;
    for (uint32_t v = 0; v < last; ++v)
    {
        TransformInnerVertex<Floats, Normalize>(destination, source, position, m);
        if constexpr (ChannelBytes != 0)
            std::memcpy(destination + Floats * 4, channels, ChannelBytes);
        destination += destinationStride;
        source += Floats;
        position += positionStride;
        channels += channelStride;
    }
    TransformLastVertex<Floats, Normalize>(destination, source, position, m);
    if constexpr (ChannelBytes != 0)
        std::memcpy(destination + Floats * 4, channels, ChannelBytes);
}

void CopyChannels(uint8_t* destination, uint32_t destinationStride, const uint8_t* source, uint32_t sourceStride, uint32_t count, uint32_t bytes)
{
    for (uint32_t v = 0; v < count; ++v, destination += destinationStride, source += sourceStride)
        std::memcpy(destination, source, bytes);
}

template <int Floats, bool Normalize>
void TransformPackedWithChannels(const BatchVertexRun& run, const AffineColumns& m)
{
    switch (run.channelBytes)
    {
    case 4: return TransformRun<Floats, Normalize, 4>(run, m);
    case 8: return TransformRun<Floats, Normalize, 8>(run, m);
    case 12: return TransformRun<Floats, Normalize, 12>(run, m);
    case 16: return TransformRun<Floats, Normalize, 16>(run, m);
    default:
        TransformRun<Floats, Normalize, 0>(run, m);
        CopyChannels(run.destination + Floats * 4, run.destinationStride, run.channels, run.channelStride, run.count, run.channelBytes);
    }
}

template <int Floats>
void TransformPacked(const BatchVertexRun& run, const AffineColumns& m)
{
    if (m.keepsLength || Floats == 3)
        TransformPackedWithChannels<Floats, false>(run, m);
    else
        TransformPackedWithChannels<Floats, true>(run, m);
}

// Any other first stream: copied whole, then its leading position, normal and
// tangent replaced; directions are always renormalised.
void TransformGeneric(const BatchVertexRun& run, const AffineColumns& m)
{
    const uint32_t sourceStride = run.sourceStride;
    const uint32_t transformed = sourceStride < 40 ? sourceStride : 40;
    uint8_t* destination = run.destination;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(run.source);
    for (uint32_t v = 0; v < run.count; ++v, destination += run.destinationStride, source += sourceStride)
    {
        std::memcpy(destination, source, sourceStride);
        float in[10] = {};
        std::memcpy(in, source, transformed);
        Store12(destination, Point(m, run.alternativePositions ? run.positions + size_t(v) * 3 : in));
        if (sourceStride >= 24)
            Store12(destination + 12, Direction<true>(m, in + 3));
        if (sourceStride >= 40)
            Store12(destination + 24, Direction<true>(m, in + 6));
    }
    CopyChannels(run.destination + sourceStride, run.destinationStride, run.channels, run.channelStride, run.count, run.channelBytes);
}

#if defined(__AVX2__)
// The 3x3 block as its three wrapped diagonals, each repeated for the normal
// in lanes 3 to 5: lane i of a vertex's position-and-normal register, times
// diagonal k, takes the vertex rotated by k within each of its two 3-vectors.
// So two permutes and three multiply-adds transform position and normal at
// once, where splatting each coordinate takes six of each.
struct WrappedDiagonals
{
    __m256 d0, d1, d2, translation;
};

inline __m256i RotateOnce() { return _mm256_setr_epi32(1, 2, 0, 4, 5, 3, 6, 7); }
inline __m256i RotateTwice() { return _mm256_setr_epi32(2, 0, 1, 5, 3, 4, 6, 7); }

// Lanes of `first` and, where `SecondLanes` has a bit, of `second`; lanes 6 and 7 zero.
template <int SecondLanes>
inline __m256 PickLanes(__m256 first, __m256i fromFirst, __m256 second, __m256i fromSecond)
{
    const __m256 picked = _mm256_blend_ps(_mm256_permutevar8x32_ps(first, fromFirst), _mm256_permutevar8x32_ps(second, fromSecond), SecondLanes);
    return _mm256_blend_ps(picked, _mm256_setzero_ps(), 0xC0);
}

inline WrappedDiagonals Diagonals(const Matrix4x4f& matrix)
{
    // Row i, column j is float 4j + i of the matrix.
    const __m256 first = _mm256_loadu_ps(&matrix.m_Data[0]), second = _mm256_loadu_ps(&matrix.m_Data[8]);
    return {PickLanes<0x24>(first, _mm256_setr_epi32(0, 5, 0, 0, 5, 0, 0, 0), second, _mm256_setr_epi32(0, 0, 2, 0, 0, 2, 0, 0)),
            PickLanes<0x12>(first, _mm256_setr_epi32(4, 0, 2, 4, 0, 2, 0, 0), second, _mm256_setr_epi32(0, 1, 0, 0, 1, 0, 0, 0)),
            PickLanes<0x09>(first, _mm256_setr_epi32(0, 1, 6, 0, 1, 6, 0, 0), second, _mm256_setzero_si256()),
            _mm256_blend_ps(_mm256_permutevar8x32_ps(second, _mm256_setr_epi32(4, 5, 6, 0, 0, 0, 0, 0)), _mm256_setzero_ps(), 0xF8)};
}

// Orthonormal rows, checked on the diagonals: lane i of the sum of their
// squares is row i's length squared, and with each rotated once, row i's dot
// product with row i + 1.
inline bool KeepsLength(const WrappedDiagonals& m)
{
    const __m256i rotate = RotateOnce();
    const __m256 squares = _mm256_fmadd_ps(m.d2, m.d2, _mm256_fmadd_ps(m.d1, m.d1, m.d0 * m.d0));
    const __m256 crosses = _mm256_fmadd_ps(m.d2, _mm256_permutevar8x32_ps(m.d1, rotate),
                                           _mm256_fmadd_ps(m.d1, _mm256_permutevar8x32_ps(m.d0, rotate), m.d0 * _mm256_permutevar8x32_ps(m.d2, rotate)));
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 limit = _mm256_set1_ps(1e-5f);
    const __m256 lengthsNearOne = _mm256_cmp_ps(_mm256_and_ps(squares - _mm256_set1_ps(1.0f), magnitude), limit, _CMP_LT_OQ);
    const __m256 crossesNearZero = _mm256_cmp_ps(_mm256_and_ps(crosses, magnitude), limit, _CMP_LT_OQ);
    return (_mm256_movemask_ps(_mm256_and_ps(lengthsNearOne, crossesNearZero)) & 0x7) == 0x7;
}

template <bool Aligned>
inline void TransformByDiagonals(uint8_t* destination, __m256 vertex, const uint8_t* pair, const WrappedDiagonals& m, __m256i once, __m256i twice)
{
    const __m256 transformed = _mm256_fmadd_ps(m.d2, _mm256_permutevar8x32_ps(vertex, twice),
                                               _mm256_fmadd_ps(m.d1, _mm256_permutevar8x32_ps(vertex, once), _mm256_fmadd_ps(m.d0, vertex, m.translation)));
    const __m256 written = _mm256_blend_ps(transformed, _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(pair))), 0xC0);
    // A 32-byte aligned run takes one store a vertex, where stores bound the
    // loop. Otherwise two halves: a store across two cache lines costs two.
    if constexpr (Aligned)
        _mm256_store_ps(reinterpret_cast<float*>(destination), written);
    else
    {
        Store16(destination, _mm256_castps256_ps128(written));
        Store16(destination + 16, _mm256_extractf128_ps(written, 1));
    }
}

template <bool Aligned>
inline void TransformPositionNormalPairRun(const BatchVertexRun& run, const WrappedDiagonals& m)
{
    const __m256i once = RotateOnce(), twice = RotateTwice();
    uint8_t* destination = run.destination;
    const float* source = run.source;
    const uint8_t* pairs = run.channels;
    const uint32_t pairStride = run.channelStride;
    const uint32_t last = run.count - 1;
    uint32_t v = 0;
    for (; v + 2 <= last; v += 2, destination += 64, source += 12, pairs += 2 * size_t(pairStride))
    {
        TransformByDiagonals<Aligned>(destination, _mm256_loadu_ps(source), pairs, m, once, twice);
        TransformByDiagonals<Aligned>(destination + 32, _mm256_loadu_ps(source + 6), pairs + pairStride, m, once, twice);
    }
    if (v < last)
    {
        TransformByDiagonals<Aligned>(destination, _mm256_loadu_ps(source), pairs, m, once, twice);
        destination += 32;
        source += 6;
        pairs += pairStride;
    }
    TransformByDiagonals<Aligned>(destination, _mm256_maskload_ps(source, _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0)), pairs, m, once, twice);
}

// A run of position, normal and an 8-byte channel pair under a matrix that
// keeps lengths; false, with nothing written, for any other matrix. Each
// vertex but the last reads the 8 bytes after its own; the last loads only its own.
inline bool TransformPositionNormalPairsByDiagonals(const BatchVertexRun& run, const Matrix4x4f& matrix)
{
    const WrappedDiagonals m = Diagonals(matrix);
    if (!KeepsLength(m))
        return false;
    if ((reinterpret_cast<uintptr_t>(run.destination) & 31) == 0)
        TransformPositionNormalPairRun<true>(run, m);
    else
        TransformPositionNormalPairRun<false>(run, m);
    return true;
}
#endif

// First streams of exactly position (3 floats), position and normal (6), or
// position, normal and tangent (10) take the packed loops.
inline void TransformBatchRun(const BatchVertexRun& run, const Matrix4x4f& matrix)
{
#if defined(__AVX2__)
    if (run.sourceStride == 24 && run.channelBytes == 8 && !run.alternativePositions && run.count != 0 &&
        TransformPositionNormalPairsByDiagonals(run, matrix))
        return;
#endif
    const AffineColumns m = Columns(matrix);
    switch (run.sourceStride)
    {
    case 12: TransformPacked<3>(run, m); break;
    case 24: TransformPacked<6>(run, m); break;
    case 40: TransformPacked<10>(run, m); break;
    default: TransformGeneric(run, m); break;
    }
}
}  // namespace
