/*
 * Converts vertex channels between component formats and picks formats the device can fetch.
 * ConvertVertexFormat hands a channel to ConvertPair, which selects a typed loop for the pair of
 * formats; Float to Float16 has an SSE2 route that has to give the same results as the scalar one.
 * SelectDeviceVertexFormats follows a chain of wider formats until the device's caps accept one,
 * and the format changes it can make are pairs that ConvertPair supports. NaN components become
 * zero when a Float or Float16 is converted, so they do not reach the output.
 */
#include "graphics/meshes/VertexFormatConversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/HalfFloat.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/VertexData.h"

#if defined(__SSE2__) && defined(__x86_64__)
#define VISTREL_VERTEX_SSE 1
#include <emmintrin.h>
#endif

namespace
{
// Copies the bits instead of casting the pointer, which would break the aliasing rules; the
// constants below thus have exact bit patterns.
float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The two multipliers are the floats nearest to 1/127 and 1/32767, so inputs of 127 and 32767 come
// out as exactly 1.
const float kSNorm8ToFloat = FloatFromBits(0x3C010204u);
const float kSNorm16ToFloat = FloatFromBits(0x38000100u);
const float kSNorm8NegativeBias = FloatFromBits(0xBF7FFFFFu);

// The half nearest to `exact` (ties cannot occur for the byte quotients).
uint16_t NearestHalf(double exact)
{
    // Casting to float and then converting to half rounds twice, so the first guess may be one
    // step off and its neighbours are tried.
    const uint16_t guess = FloatToHalf(static_cast<float>(exact));
    uint16_t best = guess;
    double bestError = std::fabs(double(HalfToFloat(guess)) - exact);
    for (int step : {-1, 1})
    {
        const uint16_t candidate = static_cast<uint16_t>(guess + step);
        const double error = std::fabs(double(HalfToFloat(candidate)) - exact);
        // The sign test rejects a step across zero: from guess 0x0000, a step of -1 wraps to
        // 0xFFFF.
        if (((candidate ^ guess) & 0x8000u) == 0 && error < bestError)
            best = candidate, bestError = error;
    }
    return best;
}

std::array<uint16_t, 256> BuildUNorm8ToHalf()
{
    std::array<uint16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = NearestHalf(b / 255.0);
    return table;
}

std::array<uint16_t, 256> BuildSNorm8ToHalf()
{
    std::array<uint16_t, 256> table{};
    // The index is the raw byte, so entry 255 holds -1/127; readers must index with the unsigned
    // byte.
    for (int b = 0; b < 256; ++b)
        table[b] = NearestHalf(static_cast<int8_t>(b) / 127.0);
    return table;
}

// Filled during static initialization, so a conversion run by another file's static initializer
// could still find zeros here.
const std::array<uint16_t, 256> kUNorm8ToHalf = BuildUNorm8ToHalf();
const std::array<uint16_t, 256> kSNorm8ToHalf = BuildSNorm8ToHalf();

// Goes through memcpy because strides and offsets need not align a component to its type.
template<typename T>
T Load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template<typename T>
void Store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// One loop per pair: `rule` converts a component; missing components get
// `fill3` at index 3 and zero elsewhere.
template<typename Src, typename Dst, typename Rule>
void ConvertLoop(uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcDim, uint8_t* dst, uint32_t dstStride, uint32_t dstDim,
                 Dst fill3, Rule rule)
{
    // Surplus source components are dropped. Three into four copies x, y and z and puts fill3 in
    // the fourth; one into four gives x, 0, 0, fill3.
    const uint32_t n = std::min(srcDim, dstDim);
    for (uint32_t v = 0; v < count; ++v, src += srcStride, dst += dstStride)
    {
        for (uint32_t c = 0; c < n; ++c)
            Store<Dst>(dst + c * sizeof(Dst), rule(Load<Src>(src + c * sizeof(Src))));
        for (uint32_t c = n; c < dstDim; ++c)
            Store<Dst>(dst + c * sizeof(Dst), c == 3 ? fill3 : Dst(0));
    }
}

#if defined(VISTREL_VERTEX_SSE)
// Four floats to four halves, each sign-extended in a 32-bit lane; equals FloatToHalfForVertex per lane.
__m128i FloatsToHalfLanes(__m128 value)
{
    const __m128i bits = _mm_castps_si128(value);
    const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000));
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    // With the sign bit cleared a signed compare works, and any pattern above infinity's
    // 0x7F800000 is a NaN.
    const __m128i isNaN = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x7F800000));

    // Normal halves: rebias, add half a unit and truncate (ties away from zero).
    // Magnitudes from 65536 up (infinity included) are clamped first, so they
    // land on 0x7C00; positive floats order as their bit patterns do.
    const __m128i clamped = _mm_castps_si128(_mm_min_ps(_mm_castsi128_ps(magnitude), _mm_set1_ps(65536.0f)));
    // 0x38000000 is the difference of the exponent biases, 127 - 15, in exponent position, and
    // 0x1000 is half of the 13 bits shifted out. 1.0 is 0x3F800000, which becomes 0x07801000 and
    // then 0x3C00. A carry out of the mantissa raises the exponent.
    const __m128i normal = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(clamped, _mm_set1_epi32(0x38000000)), _mm_set1_epi32(0x1000)), 13);

    // Subnormal halves: the magnitude in units of 2^-24, rounded half away from zero.
    const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(magnitude), _mm_set1_ps(16777216.0f));
    // Large magnitudes overflow this conversion, but the isNormal mask discards their lanes.
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    const __m128i roundUp = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    // The mask is -1 where set, so subtracting it adds one: 1.5 units give whole 1 and fraction
    // 0.5, hence 2. Rounding 1023.5 up gives 0x400, the smallest normal half.
    const __m128i subnormal = _mm_sub_epi32(whole, roundUp);

    // 0x387FFFFF is the last pattern below 2^-14, the smallest normal half.
    const __m128i isNormal = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x387FFFFF));
    __m128i half = _mm_or_si128(_mm_and_si128(isNormal, normal), _mm_andnot_si128(isNormal, subnormal));
    // Clears NaN lanes after the sign is merged, so a negative NaN also becomes plain 0.
    half = _mm_andnot_si128(isNaN, _mm_or_si128(half, sign));
    // Sign-extended so that the saturating pack keeps the patterns.
    return _mm_srai_epi32(_mm_slli_epi32(half, 16), 16);
}

// FloatsToHalfLanes for lanes whose magnitudes all give normal halves (from
// 2^-14 up to below 65536): no NaN, clamp or subnormal steps to take.
__m128i NormalFloatsToHalfLanes(__m128 value)
{
    const __m128i bits = _mm_castps_si128(value);
    const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000));
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    // Rebias and rounding are joined in one addition. For 2^-14, 0x38800000 becomes 0x00801000 and
    // then 0x0400; zero would give a wrong pattern, which is why NormalHalfRange is checked first.
    const __m128i half = _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(0x1000 - 0x38000000)), 13), sign);
    return _mm_srai_epi32(_mm_slli_epi32(half, 16), 16);
}

// All-ones in lanes whose magnitude NormalFloatsToHalfLanes takes.
__m128i NormalHalfRange(__m128 value)
{
    // Offset so that one signed compare tests both ends of the range.
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(value), _mm_set1_epi32(0x7FFFFFFF));
    // The low bound lands on the most negative integer, so smaller magnitudes wrap round to
    // positive values and fail the compare; 0.0 does too, and sends its group to
    // FloatsToHalfLanes.
    const __m128i offset = _mm_sub_epi32(magnitude, _mm_set1_epi32(0x38800000 + int32_t(0x80000000u)));
    return _mm_cmplt_epi32(offset, _mm_set1_epi32(0x47800000 - 0x38800000 + int32_t(0x80000000u)));
}

// Float channels to Float16 x4, two vertices at a time; the 16-byte load reads
// past a three-component element only while another vertex follows.
void ConvertFloatToHalfChannel(uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcDim, uint8_t* dst, uint32_t dstStride,
                               uint32_t dstDim, uint16_t fill3)
{
    if (srcDim == dstDim && srcStride == 4 * srcDim && dstStride == 2 * dstDim)
    {
        ConvertFloatsToHalves(reinterpret_cast<const float*>(src), reinterpret_cast<uint16_t*>(dst), count * srcDim);
        return;
    }
    // Counts the vertices done so far; the loops below continue from it, with src and dst moved on
    // in step.
    uint32_t v = 0;
    // Both strides have to be exact here, as four vertices are read as 48 unbroken bytes and
    // written as 32.
    if (srcDim == 3 && srcStride == 12 && dstDim == 4 && dstStride == 8)
    {
        // Tightly packed: four vertices from three loads, no lane converted for nothing.
        const __m128i fill = _mm_setr_epi16(0, 0, 0, int16_t(fill3), 0, 0, 0, int16_t(fill3));
        const __m128i firstThree = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
        const __m128i lastThree = _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, 0);
        const __m128i firstTwo = _mm_setr_epi16(-1, -1, 0, 0, 0, 0, 0, 0);
        const __m128i third = _mm_setr_epi16(0, 0, -1, 0, 0, 0, 0, 0);
        for (; v + 4 <= count; v += 4, src += 48, dst += 32)
        {
            const auto* floats = reinterpret_cast<const float*>(src);
            const __m128 a = _mm_loadu_ps(floats);
            const __m128 b = _mm_loadu_ps(floats + 4);
            const __m128 c = _mm_loadu_ps(floats + 8);
            // x0 y0 z0 x1 y1 z1 x2 y2 | z2 x3 y3 z3
            __m128i head;
            __m128i tail;
            // The byte mask is 0xFFFF when all twelve floats are in the normal range; one zero,
            // NaN or tiny value sends the four vertices the general way.
            if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(NormalHalfRange(a), NormalHalfRange(b)), NormalHalfRange(c))) == 0xFFFF)
            {
                head = _mm_packs_epi32(NormalFloatsToHalfLanes(a), NormalFloatsToHalfLanes(b));
                tail = _mm_packs_epi32(NormalFloatsToHalfLanes(c), _mm_setzero_si128());
            }
            else
            {
                head = _mm_packs_epi32(FloatsToHalfLanes(a), FloatsToHalfLanes(b));
                tail = _mm_packs_epi32(FloatsToHalfLanes(c), _mm_setzero_si128());
            }
            // head holds x0 y0 z0 x1 y1 z1 x2 y2. Lanes 0 to 2 are kept, and a shift up by one
            // lane (2 bytes) puts x1 y1 z1 in lanes 4 to 6, leaving 3 and 7 for the fill value.
            const __m128i first = _mm_or_si128(_mm_or_si128(_mm_and_si128(head, firstThree), _mm_and_si128(_mm_slli_si128(head, 2), lastThree)), fill);
            // A shift down by six lanes brings x2 y2 to the front; tail holds z2 x3 y3 z3, which
            // moves up two lanes to put z2 in lane 2 and three lanes to put x3 y3 z3 in lanes 4 to
            // 6.
            const __m128i second = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_si128(head, 12), firstTwo), _mm_and_si128(_mm_slli_si128(tail, 4), third)),
                                                _mm_or_si128(_mm_and_si128(_mm_slli_si128(tail, 6), lastThree), fill));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), second);
        }
    }
    if (dstDim == 4 && (srcDim == 4 || (srcDim == 3 && srcStride >= 12)))
    {
        // The last three-component vertex is left to the scalar loop, so that no load passes the
        // end of the source. Five vertices give a limit of 4: two rounds here and one vertex
        // below. count must not be 0, as count - 1 would wrap; ConvertVertexFormat returns early
        // for it.
        const uint32_t vectorCount = srcDim == 4 ? count : count - 1;
        // Lanes 3 and 7 take the fill value when the source has three components.
        const __m128i keep = srcDim == 4 ? _mm_set1_epi32(-1) : _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
        const __m128i fill = srcDim == 4 ? _mm_setzero_si128() : _mm_setr_epi16(0, 0, 0, int16_t(fill3), 0, 0, 0, int16_t(fill3));
        for (; v + 2 <= vectorCount; v += 2, src += 2 * srcStride, dst += 2 * dstStride)
        {
            const __m128i first = FloatsToHalfLanes(_mm_loadu_ps(reinterpret_cast<const float*>(src)));
            const __m128i second = FloatsToHalfLanes(_mm_loadu_ps(reinterpret_cast<const float*>(src + srcStride)));
            const __m128i packed = _mm_or_si128(_mm_and_si128(_mm_packs_epi32(first, second), keep), fill);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
            // The upper four halves are the second vertex, moved down because the store takes the
            // low eight bytes.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), _mm_unpackhi_epi64(packed, packed));
        }
    }
    // Finishes the remainder and takes the shapes no loop above accepts, such as two components
    // into four.
    ConvertLoop<float, uint16_t>(count - v, src, srcStride, srcDim, dst, dstStride, dstDim, fill3, FloatToHalfForVertex);
}
#endif

// Absent components become 0, the fourth included, as the caller's fill value is not passed on. An
// SInt8 of -1 becomes 65535 as UInt16, and a UInt16 of 300 becomes 44 as UInt8.
template<typename Src, typename Dst>
void ConvertIntegerBits(uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcDim, uint8_t* dst, uint32_t dstStride, uint32_t dstDim)
{
    // Sign- or zero-extends by the source type, then keeps the destination's low bits.
    ConvertLoop<Src, Dst>(count, src, srcStride, srcDim, dst, dstStride, dstDim, Dst(0),
                          [](Src value) { return static_cast<Dst>(static_cast<int64_t>(value)); });
}

template<typename Src>
bool ConvertFromInteger(uint32_t dstFormat, uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcDim, uint8_t* dst,
                        uint32_t dstStride, uint32_t dstDim)
{
    switch (dstFormat)
    {
        case kVertexFormatUInt8: ConvertIntegerBits<Src, uint8_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim); return true;
        case kVertexFormatSInt8: ConvertIntegerBits<Src, int8_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim); return true;
        case kVertexFormatUInt16: ConvertIntegerBits<Src, uint16_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim); return true;
        case kVertexFormatSInt16: ConvertIntegerBits<Src, int16_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim); return true;
        case kVertexFormatUInt32: ConvertIntegerBits<Src, uint32_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim); return true;
        case kVertexFormatSInt32: ConvertIntegerBits<Src, int32_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim); return true;
        default: return false;
    }
}

// Depends on the integer formats standing next to each other in the enumeration, from UInt8 to
// SInt32.
bool IsIntegerFormat(uint32_t format) { return format >= kVertexFormatUInt8 && format <= kVertexFormatSInt32; }

// Runs the loop of a supported pair; false for an unsupported one.
bool ConvertPair(uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcFormat, uint32_t srcDim, uint8_t* dst, uint32_t dstStride,
                 uint32_t dstFormat, float fill, uint32_t dstDim)
{
    // Equal formats are refused too, so a plain copy has to be made by the caller.
    if (srcFormat == dstFormat)
        return false;
    if (IsIntegerFormat(srcFormat) || IsIntegerFormat(dstFormat))
    {
        if (!IsIntegerFormat(srcFormat) || !IsIntegerFormat(dstFormat))
            return false;
        switch (srcFormat)
        {
            case kVertexFormatUInt8: return ConvertFromInteger<uint8_t>(dstFormat, count, src, srcStride, srcDim, dst, dstStride, dstDim);
            case kVertexFormatSInt8: return ConvertFromInteger<int8_t>(dstFormat, count, src, srcStride, srcDim, dst, dstStride, dstDim);
            case kVertexFormatUInt16: return ConvertFromInteger<uint16_t>(dstFormat, count, src, srcStride, srcDim, dst, dstStride, dstDim);
            case kVertexFormatSInt16: return ConvertFromInteger<int16_t>(dstFormat, count, src, srcStride, srcDim, dst, dstStride, dstDim);
            case kVertexFormatUInt32: return ConvertFromInteger<uint32_t>(dstFormat, count, src, srcStride, srcDim, dst, dstStride, dstDim);
            default: return ConvertFromInteger<int32_t>(dstFormat, count, src, srcStride, srcDim, dst, dstStride, dstDim);
        }
    }

    // Packs two format codes into one case label, distinct while the codes stay below 16.
    const auto pair = [](uint32_t from, uint32_t to) { return from * 16 + to; };
    switch (pair(srcFormat, dstFormat))
    {
        case pair(kVertexFormatFloat, kVertexFormatFloat16):
#if defined(VISTREL_VERTEX_SSE)
            ConvertFloatToHalfChannel(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToHalfForVertex(fill));
#else
            ConvertLoop<float, uint16_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToHalfForVertex(fill), FloatToHalfForVertex);
#endif
            return true;
        case pair(kVertexFormatFloat, kVertexFormatUNorm8):
            ConvertLoop<float, uint8_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToUNorm8(fill), FloatToUNorm8);
            return true;
        case pair(kVertexFormatFloat, kVertexFormatSNorm8):
            ConvertLoop<float, int8_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToSNorm8(fill), FloatToSNorm8);
            return true;
        case pair(kVertexFormatFloat16, kVertexFormatFloat):
            ConvertLoop<uint16_t, float>(count, src, srcStride, srcDim, dst, dstStride, dstDim, fill, HalfToFloatForVertex);
            return true;
        case pair(kVertexFormatFloat16, kVertexFormatUNorm8):
            ConvertLoop<uint16_t, uint8_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToUNorm8(fill),
                                           [](uint16_t h) { return FloatToUNorm8(HalfToFloatForVertex(h)); });
            return true;
        case pair(kVertexFormatFloat16, kVertexFormatSNorm8):
            ConvertLoop<uint16_t, int8_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToSNorm8(fill),
                                          [](uint16_t h) { return FloatToSNorm8(HalfToFloatForVertex(h)); });
            return true;
        case pair(kVertexFormatUNorm8, kVertexFormatFloat):
            ConvertLoop<uint8_t, float>(count, src, srcStride, srcDim, dst, dstStride, dstDim, fill, [](uint8_t b) { return float(b) / 255.0f; });
            return true;
        case pair(kVertexFormatUNorm8, kVertexFormatFloat16):
            ConvertLoop<uint8_t, uint16_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToHalfForVertex(fill),
                                           [](uint8_t b) { return kUNorm8ToHalf[b]; });
            return true;
        case pair(kVertexFormatSNorm8, kVertexFormatFloat):
            ConvertLoop<int8_t, float>(count, src, srcStride, srcDim, dst, dstStride, dstDim, fill, [](int8_t s) { return float(s) * kSNorm8ToFloat; });
            return true;
        case pair(kVertexFormatSNorm8, kVertexFormatFloat16):
            // Read as uint8_t, not int8_t, because the raw byte indexes the table; a signed -1
            // would not be a valid index.
            ConvertLoop<uint8_t, uint16_t>(count, src, srcStride, srcDim, dst, dstStride, dstDim, FloatToHalfForVertex(fill),
                                           [](uint8_t b) { return kSNorm8ToHalf[b]; });
            return true;
        case pair(kVertexFormatUNorm16, kVertexFormatFloat):
            ConvertLoop<uint16_t, float>(count, src, srcStride, srcDim, dst, dstStride, dstDim, fill, [](uint16_t u) { return float(u) / 65535.0f; });
            return true;
        case pair(kVertexFormatSNorm16, kVertexFormatFloat):
            ConvertLoop<int16_t, float>(count, src, srcStride, srcDim, dst, dstStride, dstDim, fill,
                                        [](int16_t s) { return float(s) * kSNorm16ToFloat; });
            return true;
        // UNorm16 and SNorm16 convert to Float alone, and no pair produces them.
        default: return false;
    }
}

// The next format to try when the device cannot fetch `format`; false at the end.
bool NextFallbackFormat(uint32_t& format)
{
    // The chain goes to wider formats and stops at UInt32, SInt32 or Float, so the search ends.
    // Integers stay integers, as ConvertPair needs.
    switch (format)
    {
        case kVertexFormatUInt8: format = kVertexFormatUInt16; return true;
        case kVertexFormatSInt8: format = kVertexFormatSInt16; return true;
        case kVertexFormatUInt16: format = kVertexFormatUInt32; return true;
        case kVertexFormatSInt16: format = kVertexFormatSInt32; return true;
        case kVertexFormatUNorm8:
        case kVertexFormatSNorm8: format = kVertexFormatFloat16; return true;
        case kVertexFormatFloat16:
        case kVertexFormatUNorm16:
        case kVertexFormatSNorm16: format = kVertexFormatFloat; return true;
        default: return false;
    }
}
}  // namespace

uint8_t FloatToUNorm8(float value)
{
    // A NaN would pass through the clamp, and casting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // Half is added before truncating: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<uint8_t>(std::min(std::max(value, 0.0f), 1.0f) * 255.0f + 0.5f);
}

int8_t FloatToSNorm8(float value)
{
    if (std::isnan(value))
        return 0;
    float r = std::min(std::max(value, -1.0f), 1.0f) * 127.0f + 0.5f;
    // The cast truncates towards zero, so negative values need almost one more. For -1, r is
    // -126.5 and about -127.5 after the bias, which truncates to -127; without it the result would
    // be -126.
    if (r < 0.0f)
        r += kSNorm8NegativeBias;
    return static_cast<int8_t>(static_cast<int32_t>(r));
}

uint16_t FloatToHalfForVertex(float value) { return std::isnan(value) ? 0 : FloatToHalf(value); }

// Magnitude bits above 0x7C00 mark a NaN; 0x7C00 itself is infinity and goes on to HalfToFloat.
float HalfToFloatForVertex(uint16_t half) { return (half & 0x7FFFu) > 0x7C00u ? 0.0f : HalfToFloat(half); }

void ConvertFloatsToHalves(const float* source, uint16_t* destination, uint32_t count)
{
    uint32_t i = 0;
#if defined(VISTREL_VERTEX_SSE)
    // Eight halves fill one 128-bit store; the unaligned loads and stores ask for no 16-byte
    // alignment, and the scalar loop takes the up to seven values left over.
    for (; i + 8 <= count; i += 8)
    {
        const __m128i low = FloatsToHalfLanes(_mm_loadu_ps(source + i));
        const __m128i high = FloatsToHalfLanes(_mm_loadu_ps(source + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < count; ++i)
        destination[i] = FloatToHalfForVertex(source[i]);
}

void ConvertVertexFormat(uint32_t vertexCount, const void* source, uint32_t sourceStride, uint32_t sourceFormat, uint32_t sourceDimension,
                         void* destination, uint32_t destinationStride, uint32_t destinationFormat, float fillValue, uint32_t destinationDimension)
{
    if (vertexCount == 0 || sourceStride == 0)
        return;
    if (!ConvertPair(vertexCount, static_cast<const uint8_t*>(source), sourceStride, sourceFormat, sourceDimension,
                     static_cast<uint8_t*>(destination), destinationStride, destinationFormat, fillValue, destinationDimension))
    {
        LogFormat(kLogError, "Unsupported conversion of vertex data (format %d to %d, dimensions %d to %d)", int(sourceFormat),
                  int(destinationFormat), int(sourceDimension), int(destinationDimension));
    }
}

void SelectDeviceVertexFormats(const GraphicsCaps& caps, const VertexData& source, VertexAttributeFormats& formats, uint32_t& changedMask)
{
    formats = source.GetVertexAttributeFormats();
    changedMask = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        const ChannelInfo& info = source.GetChannel(channel);
        if (!info.IsValid())
            continue;
        const uint32_t startFormat = info.format;
        const uint32_t startDim = info.GetDimension();
        uint32_t format = startFormat;
        uint32_t dim = startDim;
        const auto supported = [&](uint32_t f, uint32_t d) {
            // Bit d - 1 stands for d components, so three components test 0x4.
            return d >= 1 && (caps.supportedVertexFormatDimensions[f] & (1u << (d - 1))) != 0;
        };
        // Float is accepted without asking the caps, which also ends the search.
        while (format != kVertexFormatFloat && !supported(format, dim))
        {
            // One more component in the same format is tried before a wider format: UNorm8 x3
            // becomes UNorm8 x4 if the device takes it, otherwise Float16 x3 is tested next.
            if (dim < 4 && (caps.supportedVertexFormatDimensions[format] & (1u << dim)) != 0)
            {
                ++dim;
                continue;
            }
            if (!NextFallbackFormat(format))
                break;
            // Loaded data may carry an alternative count in the high four bits, used when the
            // channel ends as Float: 0x34 goes from 4 components to 3.
            if (format == kVertexFormatFloat && (info.dimension >> 4) != 0)
                dim = info.dimension >> 4;
        }
        if (format != startFormat || dim != startDim)
        {
            formats.words[channel] = MakeVertexFormatWord(format, dim);
            changedMask |= ChannelBit(channel);
        }
    }

    // Runs after the loop so that it overrides the choices made there. A Position that is already
    // Float x3 matches and is not marked as changed.
    if (source.HasChannel(kVertexAttributeBlendIndices) && !caps.allowsCompressedSkinnedVertexFormats)
    {
        const struct
        {
            int32_t channel;
            uint32_t dimension;
        } skinned[] = {{kVertexAttributePosition, 3}, {kVertexAttributeNormal, 3}, {kVertexAttributeTangent, 4}};
        for (const auto& entry : skinned)
        {
            const uint16_t want = MakeVertexFormatWord(kVertexFormatFloat, entry.dimension);
            if (source.HasChannel(entry.channel) && formats.words[entry.channel] != want)
            {
                formats.words[entry.channel] = want;
                changedMask |= ChannelBit(entry.channel);
            }
        }
    }
}
