/*
 * Finds the lowest and highest index in a 16-bit or 32-bit index array, optionally copying the
 * array in the same pass. Both entry points go through Range, which picks a loop by index width,
 * by whether there is a destination and by what the processor supports. The vector loops take
 * whole pairs of 16-byte vectors and leave the remainder to ScalarRange, which continues the same
 * range. A default-constructed IndexRange is the starting point on each route and is what a count
 * of zero returns. No index value is skipped, so 65535 counts like any other.
 */
#include "graphics/meshes/IndexRange.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
// One counter per thread, so adding to it needs no locking.
thread_local uint64_t t_IndicesRanged = 0;

// Widens `range` rather than starting afresh, so it can finish what a vector loop began: `begin`
// is the first index not yet seen. A null destination means measuring only. The memcpy calls allow
// arrays at any address.
template<typename T>
void ScalarRange(const uint8_t* source, uint8_t* destination, uint32_t begin, uint32_t count, IndexRange& range)
{
    for (uint32_t i = begin; i < count; ++i)
    {
        T index;
        std::memcpy(&index, source + sizeof(T) * i, sizeof(T));
        if (destination != nullptr)
            std::memcpy(destination + sizeof(T) * i, &index, sizeof(T));
        range.lowest = std::min<uint32_t>(range.lowest, index);
        range.highest = std::max<uint32_t>(range.highest, index);
    }
}

#if defined(__SSE2__)
// SSE2 compares signed lanes only, so indices are biased by the sign bit.
__m128i Min32(__m128i a, __m128i b)
{
    // The comparison fills a lane with ones where a is smaller; the AND keeps a there and the
    // AND-NOT keeps b elsewhere. Lanes 3 and 5 give 3.
    const __m128i less = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
}
__m128i Max32(__m128i a, __m128i b)
{
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

// Flipping the sign bit maps 0 to INT32_MIN and 0xFFFFFFFF to INT32_MAX, so signed comparisons
// order the indices as unsigned ones. Values passed to Min and Max must already be biased.
struct Lanes32
{
    static __m128i Bias() { return _mm_set1_epi32(INT32_MIN); }
    // The running minimum starts at the largest biased value and the running maximum at the
    // smallest, so the first index compared replaces either or equals it.
    static __m128i Lowest() { return _mm_set1_epi32(INT32_MAX); }
    static __m128i Highest() { return _mm_set1_epi32(INT32_MIN); }
    static __m128i Min(__m128i a, __m128i b) { return Min32(a, b); }
    static __m128i Max(__m128i a, __m128i b) { return Max32(a, b); }
    static void Fold(__m128i low, __m128i high, IndexRange& range)
    {
        alignas(16) uint32_t lows[4];
        alignas(16) uint32_t highs[4];
        // A second XOR with the bias restores the real indices before they meet the unsigned
        // range.
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_xor_si128(low, Bias()));
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_xor_si128(high, Bias()));
        for (int lane = 0; lane < 4; ++lane)
        {
            range.lowest = std::min(range.lowest, lows[lane]);
            range.highest = std::max(range.highest, highs[lane]);
        }
    }
};

// The same members as Lanes32 for eight 16-bit lanes. SSE2 has signed 16-bit minimum and maximum
// instructions, so only the bias is needed here.
struct Lanes16
{
    static __m128i Bias() { return _mm_set1_epi16(INT16_MIN); }
    static __m128i Lowest() { return _mm_set1_epi16(INT16_MAX); }
    static __m128i Highest() { return _mm_set1_epi16(INT16_MIN); }
    static __m128i Min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
    static __m128i Max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
    static void Fold(__m128i low, __m128i high, IndexRange& range)
    {
        alignas(16) uint16_t lows[8];
        alignas(16) uint16_t highs[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_xor_si128(low, Bias()));
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_xor_si128(high, Bias()));
        for (int lane = 0; lane < 8; ++lane)
        {
            range.lowest = std::min<uint32_t>(range.lowest, lows[lane]);
            range.highest = std::max<uint32_t>(range.highest, highs[lane]);
        }
    }
};

// Two vectors a step, each with its own running pair so that consecutive
// vectors do not wait on each other; the rest goes through the scalar loop.
template<typename T, typename Lanes, bool kCopy>
IndexRange VectorRange(const void* source, void* destination, uint32_t count)
{
    constexpr uint32_t kPerVector = 16 / sizeof(T);
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    const __m128i bias = Lanes::Bias();
    __m128i low0 = Lanes::Lowest(), low1 = Lanes::Lowest();
    __m128i high0 = Lanes::Highest(), high1 = Lanes::Highest();
    uint32_t i = 0;
    // Runs only while two full vectors remain, so it neither reads nor writes past the arrays.
    // With 37 indices of 16 bits, two steps of 16 cover 32 and the scalar loop takes the last 5.
    for (; i + 2 * kPerVector <= count; i += 2 * kPerVector)
    {
        const size_t offset = sizeof(T) * i;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset + 16));
        if constexpr (kCopy)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset + 16), second);
        }
        const __m128i biasedFirst = _mm_xor_si128(first, bias);
        const __m128i biasedSecond = _mm_xor_si128(second, bias);
        low0 = Lanes::Min(low0, biasedFirst);
        high0 = Lanes::Max(high0, biasedFirst);
        low1 = Lanes::Min(low1, biasedSecond);
        high1 = Lanes::Max(high1, biasedSecond);
    }
    IndexRange range;
    // With no vector step done, the running values are still their starting values, not indices.
    // Folding them in could change the range returned for an empty array.
    if (i != 0)
        Lanes::Fold(Lanes::Min(low0, low1), Lanes::Max(high0, high1), range);
    ScalarRange<T>(from, kCopy ? to : nullptr, i, count, range);
    return range;
}

// SSE4.1 has unsigned 32-bit min and max: no bias and no compare-and-select.
template<bool kCopy>
__attribute__((target("sse4.1"))) IndexRange VectorRange32Unsigned(const void* source, void* destination, uint32_t count)
{
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    // All ones is the largest unsigned value and zero the smallest, the neutral starts for an
    // unsigned minimum and maximum.
    __m128i low0 = _mm_set1_epi32(-1), low1 = low0;
    __m128i high0 = _mm_setzero_si128(), high1 = high0;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const size_t offset = sizeof(uint32_t) * i;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset + 16));
        if constexpr (kCopy)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset + 16), second);
        }
        low0 = _mm_min_epu32(low0, first);
        high0 = _mm_max_epu32(high0, first);
        low1 = _mm_min_epu32(low1, second);
        high1 = _mm_max_epu32(high1, second);
    }
    IndexRange range;
    if (i != 0)
    {
        alignas(16) uint32_t lows[4];
        alignas(16) uint32_t highs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epu32(low0, low1));
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epu32(high0, high1));
        for (int lane = 0; lane < 4; ++lane)
        {
            range.lowest = std::min(range.lowest, lows[lane]);
            range.highest = std::max(range.highest, highs[lane]);
        }
    }
    ScalarRange<uint32_t>(from, kCopy ? to : nullptr, i, count, range);
    return range;
}

// Set during static initialization. A call made before that reads false and takes the SSE2 loop,
// which gives the same range.
const bool kHasUnsigned32MinMax = __builtin_cpu_supports("sse4.1");

// Turns the run-time choice of copying or measuring into a template argument, so the vector loops
// do not test the destination at each step. The processor check concerns 32-bit indices alone.
IndexRange Range(const void* source, void* destination, bool sixteenBit, uint32_t count)
{
    if (sixteenBit)
        return destination != nullptr ? VectorRange<uint16_t, Lanes16, true>(source, destination, count)
                                      : VectorRange<uint16_t, Lanes16, false>(source, nullptr, count);
    if (kHasUnsigned32MinMax)
        return destination != nullptr ? VectorRange32Unsigned<true>(source, destination, count)
                                      : VectorRange32Unsigned<false>(source, nullptr, count);
    return destination != nullptr ? VectorRange<uint32_t, Lanes32, true>(source, destination, count)
                                  : VectorRange<uint32_t, Lanes32, false>(source, nullptr, count);
}
#else
// Without SSE2 the scalar loop does the whole array from index 0, with the same results.
IndexRange Range(const void* source, void* destination, bool sixteenBit, uint32_t count)
{
    IndexRange range;
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    if (sixteenBit)
        ScalarRange<uint16_t>(from, to, 0, count, range);
    else
        ScalarRange<uint32_t>(from, to, 0, count, range);
    return range;
}
#endif
} // namespace

IndexRange FindIndexRange(const void* indices, bool sixteenBit, uint32_t count)
{
    // Counts the indices asked for, before the scan. CopyIndicesFindingRange does not add to this
    // total.
    t_IndicesRanged += count;
    return Range(indices, nullptr, sixteenBit, count);
}

// Covers the calling thread's own FindIndexRange calls since it started; nothing here resets it,
// so a caller measuring one stretch of work takes the difference of two readings.
uint64_t IndicesRangedOnThisThread() { return t_IndicesRanged; }

IndexRange CopyIndicesFindingRange(void* destination, const void* source, bool sixteenBit, uint32_t count)
{
    // Range takes the source first, the reverse of this function's order. A null destination would
    // turn the copy into a plain measurement.
    return Range(source, destination, sixteenBit, count);
}
