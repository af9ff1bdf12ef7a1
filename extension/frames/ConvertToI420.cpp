#include "extension/frames/ConvertToI420.h"

#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <libyuv/cpu_id.h>
#include <libyuv/row.h>

// Rows come from our scalar functions for every coefficient set; a libyuv vector
// row replaces one only where it computes the same values bit for bit. That
// holds for the BT.601 Y rows of the B, G, R, A byte order (libyuv's "ARGB"
// and "ARGB...J") and the limited BT.601 Y row of the A, R, G, B order
// (libyuv's "BGRA"). libyuv's U, V rows leave out the rounding term and its
// full-range rows use other weights, so U and V rows are always ours (with an
// AVX2 form of the same arithmetic): asking for full range answers full range.

namespace
{
using YRow = void (*)(const uint8_t* source, uint8_t* y, int width);
using UVRow = void (*)(const uint8_t* source, int sourceStride, uint8_t* u, uint8_t* v, int width);

struct Coefficients
{
    int yr, yg, yb, yOffset;
    int ur, ug, ub;
    int vr, vg, vb;
};

// The published matrices times 256 (luma times 219/255 and chroma times 224/255
// for limited range), rounded so that every chroma set sums to 0 and every
// full-range luma set to 256: a grey keeps its level and carries no colour.
constexpr Coefficients kBT601Limited{66, 129, 25, 4224, -38, -74, 112, 112, -94, -18};
constexpr Coefficients kBT601Full{77, 150, 29, 128, -43, -85, 128, 128, -107, -21};
constexpr Coefficients kBT709Limited{47, 157, 16, 4224, -26, -86, 112, 112, -102, -10};
constexpr Coefficients kBT709Full{54, 183, 19, 128, -29, -99, 128, 128, -116, -12};

// Byte positions of B, G and R within a pixel.
struct BGRAOrder
{
    static constexpr int b = 0, g = 1, r = 2;
};
struct ARGBOrder
{
    static constexpr int b = 3, g = 2, r = 1;
};

inline uint8_t Clamp255(int value)
{
    return uint8_t(std::clamp(value, 0, 255));
}

inline int Average(int a, int b)
{
    return (a + b + 1) >> 1;
}

// A ThreadSanitizer build keeps one copy: the clones' resolver runs while the library
// is relocated, before the sanitizer's runtime is up, and its instrumented entry crashes.
// Clang 14 (the fuzz build) keeps one too: it clones no function template.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define Y_ROW_CLONES
#else
#define Y_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

template<class Order, const Coefficients& C>
Y_ROW_CLONES void ScalarYRow(const uint8_t* source, uint8_t* y, int width)
{
    for (int x = 0; x < width; ++x, source += 4)
        y[x] = Clamp255((C.yr * source[Order::r] + C.yg * source[Order::g] + C.yb * source[Order::b] + C.yOffset) >> 8);
}

template<const Coefficients& C>
inline void StoreUV(int r, int g, int b, uint8_t* u, uint8_t* v)
{
    *u = Clamp255((C.ub * b + C.ug * g + C.ur * r + 32896) >> 8);
    *v = Clamp255((C.vr * r + C.vg * g + C.vb * b + 32896) >> 8);
}

// Each U, V sample from the 2×2 block's components, averaged down the
// column pairs and then across; an odd last column from its two pixels.
template<class Order, const Coefficients& C>
void ScalarUVRow(const uint8_t* source, int sourceStride, uint8_t* u, uint8_t* v, int width)
{
    const uint8_t* next = source + sourceStride;
    auto column = [&](int offset, int component) { return Average(source[offset + component], next[offset + component]); };
    int x = 0;
    for (; x + 1 < width; x += 2, ++u, ++v)
    {
        const int at = x * 4;
        StoreUV<C>(Average(column(at, Order::r), column(at + 4, Order::r)), Average(column(at, Order::g), column(at + 4, Order::g)),
                   Average(column(at, Order::b), column(at + 4, Order::b)), u, v);
    }
    if (x < width)
        StoreUV<C>(column(x * 4, Order::r), column(x * 4, Order::g), column(x * 4, Order::b), u, v);
}

#if defined(__x86_64__)
// The scalar U, V row, 16 pixels a step: the same averages (vertical, then
// across pairs), the same sums in 32 bits, the same shift and clamp.
// The three weights at the byte positions of B, G and R, for every pixel.
template<class Order>
__attribute__((target("avx2"))) inline __m256i PixelWeights(int b, int g, int r)
{
    int16_t lanes[4] = {};
    lanes[Order::b] = int16_t(b);
    lanes[Order::g] = int16_t(g);
    lanes[Order::r] = int16_t(r);
    int64_t pixel;
    static_assert(sizeof pixel == sizeof lanes);
    __builtin_memcpy(&pixel, lanes, sizeof pixel);
    return _mm256_set1_epi64x(pixel);
}

// One plane's values of 8 averaged pixels, per 128-bit lane in the order of the pixels.
__attribute__((target("avx2"))) inline __m256i PlaneValues(__m256i first, __m256i second, __m256i weights)
{
    const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(first, weights), _mm256_madd_epi16(second, weights));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(32896)), 8);
}

// The 2×2 averages (down the column pairs, then across) of 16 pixels of two
// rows: 8 pixels, lane 0 holding outputs 0, 1, 4, 5 and lane 1 outputs 2, 3, 6, 7.
__attribute__((target("avx2"))) inline __m256i AveragedPixels(const uint8_t* source, const uint8_t* next)
{
    const __m256i low = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next)));
    const __m256i high = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + 32)));
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high), 0x88));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high), 0xdd));
    return _mm256_avg_epu8(even, odd);
}

template<class Order, const Coefficients& C>
__attribute__((target("avx2"))) void Avx2UVRow(const uint8_t* source, int sourceStride, uint8_t* u, uint8_t* v, int width)
{
    const __m256i weightsU = PixelWeights<Order>(C.ub, C.ug, C.ur);
    const __m256i weightsV = PixelWeights<Order>(C.vb, C.vg, C.vr);
    const __m256i zero = _mm256_setzero_si256();
    const uint8_t* next = source + sourceStride;
    int x = 0;
    for (; x + 16 <= width; x += 16, u += 8, v += 8)
    {
        const __m256i averaged = AveragedPixels(source + x * 4, next + x * 4);
        const __m256i first = _mm256_unpacklo_epi8(averaged, zero);
        const __m256i second = _mm256_unpackhi_epi8(averaged, zero);
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packs_epi32(PlaneValues(first, second, weightsU), PlaneValues(first, second, weightsV)), zero);
        // Lane 0 holds outputs 0, 1, 4, 5 of U and of V, lane 1 outputs 2, 3, 6, 7: pairs interleave into order.
        const __m128i planes = _mm_unpacklo_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u), planes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(planes, 8));
    }
    if (x < width)
        ScalarUVRow<Order, C>(source + x * 4, sourceStride, u, v, width - x);
}

// Where every weight fits a signed byte (after a common sign flip) and the
// positive and negative weights each sum to at most 128, every partial and
// whole sum of a U or V value fits 16 bits: bytes times weights then add
// exactly in 16-bit lanes, twice the lanes of the 32-bit form.
constexpr bool FitsSignedByte(int w)
{
    return w >= -128 && w <= 127;
}

constexpr bool Fits16Bits(int a, int b, int c)
{
    const int positive = std::max(a, 0) + std::max(b, 0) + std::max(c, 0);
    const int negative = -(std::min(a, 0) + std::min(b, 0) + std::min(c, 0));
    return positive <= 128 && negative <= 128;
}

// The sign that makes all three weights signed bytes, or 0 when none does.
constexpr int ByteWeightSign(int a, int b, int c)
{
    if (FitsSignedByte(a) && FitsSignedByte(b) && FitsSignedByte(c))
        return 1;
    if (FitsSignedByte(-a) && FitsSignedByte(-b) && FitsSignedByte(-c))
        return -1;
    return 0;
}

template<const Coefficients& C>
constexpr int kUSign = Fits16Bits(C.ub, C.ug, C.ur) ? ByteWeightSign(C.ub, C.ug, C.ur) : 0;
template<const Coefficients& C>
constexpr int kVSign = Fits16Bits(C.vb, C.vg, C.vr) ? ByteWeightSign(C.vb, C.vg, C.vr) : 0;

template<class Order>
__attribute__((target("avx2"))) inline __m256i PixelByteWeights(int b, int g, int r)
{
    int8_t bytes[4] = {};
    bytes[Order::b] = int8_t(b);
    bytes[Order::g] = int8_t(g);
    bytes[Order::r] = int8_t(r);
    int32_t pixel;
    static_assert(sizeof pixel == sizeof bytes);
    __builtin_memcpy(&pixel, bytes, sizeof pixel);
    return _mm256_set1_epi32(pixel);
}

// (sum + 32896) >> 8 of exact 16-bit sums: 128 + floor((sum + 128) / 256),
// which is 128 + (((sum >> 7) + 1) >> 1) without leaving 16 bits.
__attribute__((target("avx2"))) inline __m256i RoundedChroma(__m256i sums)
{
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(sums, 7), one), 1), _mm256_set1_epi16(128));
}

// U sums then V sums of 8 averaged pixels, per 128-bit lane (see AveragedPixels), with their sign restored.
template<int USign, int VSign>
__attribute__((target("avx2"))) inline __m256i ChromaSums(__m256i averaged, __m256i weightsU, __m256i weightsV)
{
    __m256i sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(averaged, weightsU), _mm256_maddubs_epi16(averaged, weightsV));
    if constexpr (USign < 0 && VSign < 0)
        sums = _mm256_sub_epi16(_mm256_setzero_si256(), sums);
    else if constexpr (USign < 0 || VSign < 0)
        sums = _mm256_sign_epi16(sums, USign < 0 ? _mm256_setr_epi16(-1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1)
                                                 : _mm256_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1));
    return sums;
}

template<class Order, const Coefficients& C>
__attribute__((target("avx2"))) void Avx2ByteWeightUVRow(const uint8_t* source, int sourceStride, uint8_t* u, uint8_t* v, int width)
{
    constexpr int uSign = kUSign<C>, vSign = kVSign<C>;
    const __m256i weightsU = PixelByteWeights<Order>(uSign * C.ub, uSign * C.ug, uSign * C.ur);
    const __m256i weightsV = PixelByteWeights<Order>(vSign * C.vb, vSign * C.vg, vSign * C.vr);
    const uint8_t* next = source + sourceStride;
    int x = 0;
    for (; x + 32 <= width; x += 32, u += 16, v += 16)
    {
        const __m256i first = RoundedChroma(ChromaSums<uSign, vSign>(AveragedPixels(source + x * 4, next + x * 4), weightsU, weightsV));
        const __m256i second =
            RoundedChroma(ChromaSums<uSign, vSign>(AveragedPixels(source + x * 4 + 64, next + x * 4 + 64), weightsU, weightsV));
        // Per lane: U then V of outputs 0, 1, 4, 5 (+8 in the second half), lane 1 outputs 2, 3, 6, 7.
        const __m256i packed = _mm256_packus_epi16(first, second);
        const __m128i lane0 = _mm256_castsi256_si128(packed), lane1 = _mm256_extracti128_si256(packed, 1);
        const __m128i low = _mm_unpacklo_epi16(lane0, lane1), high = _mm_unpackhi_epi16(lane0, lane1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi64(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(low, high));
    }
    if (x < width)
        Avx2UVRow<Order, C>(source + x * 4, sourceStride, u, v, width - x);
}
#endif

template<class Order, const Coefficients& C>
void SetRows(YRow& yRow, UVRow& uvRow)
{
    yRow = ScalarYRow<Order, C>;
    uvRow = ScalarUVRow<Order, C>;
#if defined(__x86_64__)
    if (!libyuv::TestCpuFlag(libyuv::kCpuHasAVX2))
        return;
    if constexpr (kUSign<C> != 0 && kVSign<C> != 0)
        uvRow = Avx2ByteWeightUVRow<Order, C>;
    else
        uvRow = Avx2UVRow<Order, C>;
#endif
}

template<class Order>
void ChooseRows(int32_t fullRange, int32_t matrixId, YRow& yRow, UVRow& uvRow)
{
    const bool bt709 = matrixId == 1;
    const bool bt601 = matrixId == 5 || matrixId == 6;
    if (bt709 && fullRange != 0)
        SetRows<Order, kBT709Full>(yRow, uvRow);
    else if (bt709)
        SetRows<Order, kBT709Limited>(yRow, uvRow);
    else if (bt601 && fullRange != 0)
        SetRows<Order, kBT601Full>(yRow, uvRow);
    else
        SetRows<Order, kBT601Limited>(yRow, uvRow);
}

bool IsBT601Limited(int32_t fullRange, int32_t matrixId)
{
    return matrixId != 1 && (fullRange == 0 || (matrixId != 5 && matrixId != 6));
}

#if defined(HAS_ARGBTOYROW_SSSE3)
YRow VectorYRow(YRow whole16, YRow any16, YRow whole32, YRow any32, int width)
{
    if (whole32 != nullptr && libyuv::TestCpuFlag(libyuv::kCpuHasAVX2))
        return width % 32 == 0 ? whole32 : any32;
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3))
        return width % 16 == 0 ? whole16 : any16;
    return nullptr;
}
#endif

// The bytes that `rows` rows of `rowBytes` at `stride` (at least rowBytes either
// way) reach from the first row at `start`, as addresses: 64 bits hold every
// product of 32-bit counts. A negative stride runs the rows down through memory.
struct Extent
{
    uintptr_t first, end;
};

Extent PlaneExtent(const uint8_t* start, int64_t rows, int64_t stride, int64_t rowBytes)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(start);
    const int64_t span = (rows - 1) * stride;
    if (span < 0)
        return {first + uintptr_t(span), first + uintptr_t(rowBytes)};
    return {first, first + uintptr_t(span + rowBytes)};
}

bool Overlap(const Extent& a, const Extent& b)
{
    return a.first < b.end && b.first < a.end;
}

// Rows shorter than their stride would be read or written over each other (and
// past a plane sized by its stride), and planes sharing bytes would write over
// the picture or each other: the call is refused before anything is written.
bool PlanesFit(const uint8_t* source, int32_t sourceStride, const uint8_t* y, int32_t strideY, const uint8_t* u, int32_t strideU,
               const uint8_t* v, int32_t strideV, int32_t width, int32_t rows)
{
    const int64_t rowBytes = int64_t(width) * 4;
    const int64_t chromaWidth = (int64_t(width) + 1) / 2;
    const int64_t chromaRows = (int64_t(rows) + 1) / 2;
    if ((rows > 1 && std::abs(int64_t(sourceStride)) < rowBytes) || strideY < width || strideU < chromaWidth || strideV < chromaWidth)
        return false;
    const Extent picture = PlaneExtent(source, rows, rows > 1 ? sourceStride : rowBytes, rowBytes);
    const Extent planes[] = {PlaneExtent(y, rows, strideY, width), PlaneExtent(u, chromaRows, strideU, chromaWidth),
                             PlaneExtent(v, chromaRows, strideV, chromaWidth)};
    return !Overlap(planes[0], planes[1]) && !Overlap(planes[0], planes[2]) && !Overlap(planes[1], planes[2]) &&
           !Overlap(picture, planes[0]) && !Overlap(picture, planes[1]) && !Overlap(picture, planes[2]);
}

template<class Order>
int32_t Convert(const uint8_t* source, int32_t sourceStride, uint8_t* y, int32_t strideY, uint8_t* u, int32_t strideU, uint8_t* v,
                int32_t strideV, int32_t width, int32_t height, YRow yRow, UVRow uvRow)
{
    // The lowest height, and read bottom-up the lowest stride, have no positive
    // counterpart. The rows address pixels by 32-bit byte offsets, as the strides
    // do: a row past them is refused.
    if (source == nullptr || y == nullptr || u == nullptr || v == nullptr || width <= 0 || width > INT32_MAX / 4 || height == 0 ||
        height == INT32_MIN || (height < 0 && sourceStride == INT32_MIN))
        return -1;
    if (!PlanesFit(source, sourceStride, y, strideY, u, strideU, v, strideV, width, height < 0 ? -height : height))
        return -1;
    if (height < 0)
    {
        height = -height;
        source += ptrdiff_t(height - 1) * sourceStride;
        sourceStride = -sourceStride;
    }
    int32_t row = 0;
    for (; row + 1 < height; row += 2)
    {
        uvRow(source, sourceStride, u, v, width);
        yRow(source, y, width);
        yRow(source + sourceStride, y + strideY, width);
        source += ptrdiff_t(sourceStride) * 2;
        y += ptrdiff_t(strideY) * 2;
        u += strideU;
        v += strideV;
    }
    if (row < height)
    {
        uvRow(source, 0, u, v, width);
        yRow(source, y, width);
    }
    return 0;
}
}  // namespace

int32_t convertBGRAToI420(const uint8_t* source, int32_t sourceStride, uint8_t* y, int32_t strideY, uint8_t* u, int32_t strideU, uint8_t* v,
                          int32_t strideV, int32_t width, int32_t height, int32_t fullRange, int32_t matrixId)
{
    YRow yRow;
    UVRow uvRow;
    ChooseRows<BGRAOrder>(fullRange, matrixId, yRow, uvRow);
#if defined(HAS_ARGBTOYROW_SSSE3)
    YRow vector = nullptr;
    if (IsBT601Limited(fullRange, matrixId))
        vector = VectorYRow(libyuv::ARGBToYRow_SSSE3, libyuv::ARGBToYRow_Any_SSSE3, libyuv::ARGBToYRow_AVX2, libyuv::ARGBToYRow_Any_AVX2, width);
    else if (matrixId != 1)
        vector = VectorYRow(libyuv::ARGBToYJRow_SSSE3, libyuv::ARGBToYJRow_Any_SSSE3, libyuv::ARGBToYJRow_AVX2, libyuv::ARGBToYJRow_Any_AVX2,
                            width);
    if (vector != nullptr)
        yRow = vector;
#endif
    return Convert<BGRAOrder>(source, sourceStride, y, strideY, u, strideU, v, strideV, width, height, yRow, uvRow);
}

int32_t convertARGBToI420(const uint8_t* source, int32_t sourceStride, uint8_t* y, int32_t strideY, uint8_t* u, int32_t strideU, uint8_t* v,
                          int32_t strideV, int32_t width, int32_t height, int32_t fullRange, int32_t matrixId)
{
    YRow yRow;
    UVRow uvRow;
    ChooseRows<ARGBOrder>(fullRange, matrixId, yRow, uvRow);
#if defined(HAS_ARGBTOYROW_SSSE3)
    if (IsBT601Limited(fullRange, matrixId))
        if (YRow vector = VectorYRow(libyuv::BGRAToYRow_SSSE3, libyuv::BGRAToYRow_Any_SSSE3, nullptr, nullptr, width))
            yRow = vector;
#endif
    return Convert<ARGBOrder>(source, sourceStride, y, strideY, u, strideU, v, strideV, width, height, yRow, uvRow);
}
