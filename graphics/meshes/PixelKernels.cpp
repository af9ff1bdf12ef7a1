// The scalar row kernels between blit formats, generated from a description of
// where each format keeps its channels. Every choice is made at compile time, so
// each kernel is a straight loop over its pixels.
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/math/HalfFloat.h"
#include "graphics/meshes/ImageConversion.h"

namespace
{
// Generates the row converters between pixel formats. LayoutOf tells where a format keeps its
// channels, and ConvertRow walks a row with it: load the pixel word, decode it if the encoding is
// packed, then hand the channels one by one to WriteChannel, or the three colours together to the
// shared-exponent encoder. Integer fields gather in one output word that is stored after the last
// channel, while floats and halves go straight into the row. The pair tables instantiate the
// kernels, and the two functions at the end give them out, one as a whole table and the other by
// looking up a single pair.
enum ChannelKind : uint8_t
{
    // Zero, so a value-initialised Channel is an absent one; kNone and the unfilled channels of
    // LayoutOf's default case rely on that.
    kAbsent,
    kField, // unsigned bit field of the pixel word
    kFloat, // 32-bit float element
    kHalf, // 16-bit float element
    kDecoded, // float from a packed encoding
};

// Used as a template argument by ReadField and ReadFloat, so it has to stay a structural type:
// public members, none of them mutable.
struct Channel
{
    ChannelKind kind = kAbsent;
    uint8_t shift = 0; // bit position of a field, element index of a float or half
    // The width of a field, which picks the bit conversion and the maximum value. Decoded and
    // absent channels leave it 0.
    uint8_t bits = 0;
};

// Tells whether Decode must run on the pixel word before its channels can be read.
enum PixelEncoding : uint8_t
{
    kPlain,
    kSharedExponent, // RGB9E5
    kPackedFloat, // RG11B10
};

struct FormatLayout
{
    // Zero marks a format that has no layout here; ConvertRow refuses it at compile time.
    uint8_t bytes;
    PixelEncoding encoding;
    // The index is the colour, whatever the order in memory, so equal indices in two layouts mean
    // the same channel.
    Channel channels[4]; // red, green, blue, alpha
};

constexpr int kRed = 0, kAlpha = 3;

constexpr Channel Field(uint8_t shift, uint8_t bits) { return {kField, shift, bits}; }
constexpr Channel Float(uint8_t element) { return {kFloat, element, 32}; }
constexpr Channel Half(uint8_t element) { return {kHalf, element, 16}; }
// Needs no position: ReadFloat finds the value by channel index in the array that Decode filled.
constexpr Channel kDecodedChannel = {kDecoded, 0, 0};
constexpr Channel kNone = {};

// Shifts count from the low bit of a little-endian word, so for 8-bit channels the shift divided
// by 8 is the byte offset: format 88 has alpha in byte 0 and red in byte 1.
constexpr FormatLayout LayoutOf(GraphicsFormat format)
{
    switch (format)
    {
        case 88: return {4, kPlain, {Field(8, 8), Field(16, 8), Field(24, 8), Field(0, 8)}};
        case 54: return {1, kPlain, {kNone, kNone, kNone, Field(0, 8)}};
        case 69: return {2, kPlain, {Field(11, 5), Field(5, 6), Field(0, 5), kNone}};
        case 7: return {3, kPlain, {Field(0, 8), Field(8, 8), Field(16, 8), kNone}};
        case 67: return {2, kPlain, {Field(8, 4), Field(4, 4), Field(0, 4), Field(12, 4)}};
        case 58: return {3, kPlain, {Field(16, 8), Field(8, 8), Field(0, 8), kNone}};
        case 66: return {2, kPlain, {Field(12, 4), Field(8, 4), Field(4, 4), Field(0, 4)}};
        case 59: return {4, kPlain, {Field(16, 8), Field(8, 8), Field(0, 8), Field(24, 8)}};
        case 8: return {4, kPlain, {Field(0, 8), Field(8, 8), Field(16, 8), Field(24, 8)}};
        case 5: return {1, kPlain, {Field(0, 8), kNone, kNone, kNone}};
        case 6: return {2, kPlain, {Field(0, 8), Field(8, 8), kNone, kNone}};
        case 21: return {2, kPlain, {Field(0, 16), kNone, kNone, kNone}};
        case 49: return {4, kPlain, {Float(0), kNone, kNone, kNone}};
        case 50: return {8, kPlain, {Float(0), Float(1), kNone, kNone}};
        case 51: return {12, kPlain, {Float(0), Float(1), Float(2), kNone}};
        case 52: return {16, kPlain, {Float(0), Float(1), Float(2), Float(3)}};
        // Alpha comes first in memory, so red is element 1 and alpha is element 0.
        case 89: return {16, kPlain, {Float(1), Float(2), Float(3), Float(0)}};
        case 45: return {2, kPlain, {Half(0), kNone, kNone, kNone}};
        case 46: return {4, kPlain, {Half(0), Half(1), kNone, kNone}};
        case 48: return {8, kPlain, {Half(0), Half(1), Half(2), Half(3)}};
        case 73: return {4, kSharedExponent, {kDecodedChannel, kDecodedChannel, kDecodedChannel, kNone}};
        case 74: return {4, kPackedFloat, {kDecodedChannel, kDecodedChannel, kDecodedChannel, kNone}};
        // Bits 30 and 31 belong to no channel. A kernel writing this format leaves them 0, because
        // its output word starts at 0.
        case 84: return {4, kPlain, {Field(20, 10), Field(10, 10), Field(0, 10), kNone}};
        case 22: return {4, kPlain, {Field(0, 16), Field(16, 16), kNone, kNone}};
        case 23: return {6, kPlain, {Field(0, 16), Field(16, 16), Field(32, 16), kNone}};
        // The widest layout made of fields: 48 + 16 fills the 64-bit pixel word exactly.
        case 24: return {8, kPlain, {Field(0, 16), Field(16, 16), Field(32, 16), Field(48, 16)}};
        // Not blit formats: read when a texture is made in a format the GPU has instead.
        case 68: return {2, kPlain, {Field(11, 5), Field(5, 6), Field(0, 5), kNone}};
        case 70: return {2, kPlain, {Field(11, 5), Field(6, 5), Field(1, 5), Field(0, 1)}};
        case 71: return {2, kPlain, {Field(1, 5), Field(6, 5), Field(11, 5), Field(0, 1)}};
        case 72: return {2, kPlain, {Field(10, 5), Field(5, 5), Field(0, 5), Field(15, 1)}};
        case 81:
        case 82: return {4, kPlain, {Field(20, 10), Field(10, 10), Field(0, 10), Field(30, 2)}};
        case 83: return {4, kPlain, {Field(20, 10), Field(10, 10), Field(0, 10), kNone}};
        // Each channel in the top 10 bits of its own 16.
        case 85:
        // The six low bits of each 16 are unused, hence shifts of 6, 22, 38 and 54. Blue comes
        // first in memory and red third.
        case 86: return {8, kPlain, {Field(38, 10), Field(22, 10), Field(6, 10), Field(54, 10)}};
        default: return {0, kPlain, {}};
    }
}

// Whether a pixel is handled as one integer word. Layouts of floats must give false, as their 12
// or 16 bytes would overrun the 8-byte word in LoadWord and StoreWord.
constexpr bool HasFields(const FormatLayout& layout)
{
    for (const Channel& channel : layout.channels)
    {
        if (channel.kind == kField)
            return true;
    }
    // Packed encodings have no field channels, yet Decode needs their word.
    return layout.encoding != kPlain;
}

// Takes widths below 32, since shifting a 32-bit value by 32 is undefined. Five bits give 31.
constexpr uint32_t MaxOf(uint32_t bits) { return (1u << bits) - 1u; }

// The source channel that feeds destination channel C.
template<GraphicsFormat From, GraphicsFormat To, int C>
constexpr Channel SourceChannel()
{
    // Grey from a 16-bit red channel: red, rounded, into all three colour channels.
    if (From == 21 && To == 88 && C != kAlpha)
        return LayoutOf(From).channels[kRed];
    // Otherwise the index is kept, and WriteChannel fills what the source lacks: 21 to 22 gets
    // green 65535, while 21 to 88 becomes grey.
    return LayoutOf(From).channels[C];
}

// Copies exactly the pixel's bytes, 8 at the most, so a 3-byte pixel at the end of a row is not
// read beyond its end.
template<int Bytes>
uint64_t LoadWord(const uint8_t* p)
{
    // Cleared first because a shorter pixel leaves the upper bytes untouched by the copy.
    uint64_t word = 0;
    std::memcpy(&word, p, Bytes); // little-endian
    return word;
}

template<int Bytes>
void StoreWord(uint8_t* p, uint64_t word)
{
    // Writes the low bytes alone; a full 8-byte store would spill into the pixels after a shorter
    // one.
    std::memcpy(p, &word, Bytes);
}

float LoadFloat(const uint8_t* p)
{
    float f;
    // A copy instead of a pointer cast, so the element may lie at an unaligned address.
    std::memcpy(&f, p, sizeof f);
    return f;
}

uint16_t LoadHalf(const uint8_t* p)
{
    uint16_t h;
    std::memcpy(&h, p, sizeof h);
    return h;
}

float FloatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Widening repeats the value's own bits below it; narrowing keeps the top bits,
// except from 16 bits, which rounds.
template<int N, int M>
uint32_t ConvertBits(uint32_t v)
{
    // Widths come from the two layouts. From 16 bits the value is scaled and rounded: 129 to 8
    // bits is 0.502 + 0.5, giving 1, where dropping the low byte would give 0. Other narrowing
    // drops bits, so 255 in 8 bits becomes 31 in 5.
    if constexpr (N == M)
        return v;
    else if constexpr (M > N)
    {
        // From 5 to 8 bits the shifts are 3 and -2: 22 becomes 176 | 5 = 181, and 31 becomes 248 |
        // 7 = 255. Repeating the bits maps the source maximum to the destination maximum, which a
        // plain left shift would not (248).
        uint32_t result = 0;
        for (int shift = M - N; shift > -N; shift -= N)
            result |= shift >= 0 ? v << shift : v >> -shift;
        return result;
    }
    else if constexpr (N == 16)
        return static_cast<uint32_t>(static_cast<float>(v) / 65535.0f * static_cast<float>(MaxOf(M)) + 0.5f);
    else
        return v >> (N - M);
}

// Below 0 and NaN give 0, 1 and above the maximum.
template<int M>
uint32_t FloatToUNorm(float f)
{
    // Written as a negated comparison so that NaN, which fails it, also returns here; converting
    // NaN to an integer is undefined.
    if (!(f > 0.0f))
        return 0;
    if (f > 1.0f)
        f = 1.0f;
    // Adding one half before the truncation rounds to nearest: 0.5 in 8 bits is 127.5 + 0.5 = 128.
    // An input of 1 gives 255.5, which truncates to 255.
    return static_cast<uint32_t>(f * static_cast<float>(MaxOf(M)) + 0.5f);
}

template<int N>
float UNormToFloat(uint32_t v)
{
    // The SSE kernels multiply by the same rounded reciprocal. A division here could differ from
    // them in the last bit.
    constexpr float kReciprocal = 1.0f / static_cast<float>(MaxOf(N));
    return static_cast<float>(v) * kReciprocal;
}

// Shifts the small float's mantissa up to the 23 bits of a 32-bit float and adds 112 to the
// exponent, the difference between the biases 127 and 15. The 11-bit value 0x3C0 shifted by 17 is
// 0x07800000, and the sum 0x3F800000 is 1.0. Zero is taken out first, since the addition would
// turn it into 2^-15.
float PackedFloatToFloat(uint32_t field, int shift)
{
    return field == 0 ? 0.0f : FloatFromBits((field << shift) + 0x38000000u);
}

// Fills the colour entries that ReadFloat later picks by channel index. A plain encoding has no
// branch here, and ConvertRow does not call this for one.
template<PixelEncoding Encoding>
void Decode(uint64_t word, float out[4])
{
    const uint32_t w = static_cast<uint32_t>(word);
    if constexpr (Encoding == kSharedExponent)
        UnpackRGB9E5(w, out);
    else if constexpr (Encoding == kPackedFloat)
    {
        out[0] = PackedFloatToFloat(w & 0x7FF, 17);
        out[1] = PackedFloatToFloat(w >> 11 & 0x7FF, 17);
        // Blue has 10 bits, one mantissa bit fewer than the others, so its shift is 18. It needs
        // no mask because it ends at the top of the 32-bit word.
        out[2] = PackedFloatToFloat(w >> 22, 18);
    }
}

template<Channel S>
uint32_t ReadField(uint64_t word)
{
    // Shifts the 64-bit word before narrowing it, so fields above bit 31, such as those of 23 and
    // 24, survive.
    return static_cast<uint32_t>(word >> S.shift) & MaxOf(S.bits);
}

// A non-integer source channel as a float.
template<Channel S, int C>
float ReadFloat(const uint8_t* in, const float* decoded)
{
    // The shift of these channels counts elements, hence the factors 4 and 2. Callers sort out
    // fields and absent channels beforehand, so what remains for the last branch is a decoded
    // channel.
    if constexpr (S.kind == kFloat)
        return LoadFloat(in + 4 * S.shift);
    else if constexpr (S.kind == kHalf)
        return HalfToFloat(LoadHalf(in + 2 * S.shift));
    else
        return decoded[C];
}

// A missing channel becomes the destination's maximum, except the colour of an alpha-only source.
template<GraphicsFormat From, int C>
constexpr bool FillsWithZero()
{
    // So 54 to 88 gives black with the source's alpha, while 69 to 88 gets alpha 255.
    return From == 54 && C != kAlpha;
}

// Picks the route by the two channel kinds: a field is merged into outWord, and a float or half is
// written to out at once. Half to half copies the two bytes, so the bits arrive unchanged without
// a trip through float.
template<GraphicsFormat From, GraphicsFormat To, int C>
void WriteChannel(const uint8_t* in, uint64_t word, const float* decoded, uint8_t* out, uint64_t& outWord)
{
    constexpr Channel D = LayoutOf(To).channels[C];
    constexpr Channel S = SourceChannel<From, To, C>();
    // A channel the destination lacks is dropped.
    if constexpr (D.kind == kAbsent)
        return;
    else if constexpr (D.kind == kField)
    {
        uint32_t v;
        if constexpr (S.kind == kAbsent)
            v = FillsWithZero<From, C>() ? 0 : MaxOf(D.bits);
        else if constexpr (S.kind == kField)
            v = ConvertBits<S.bits, D.bits>(ReadField<S>(word));
        else
            v = FloatToUNorm<D.bits>(ReadFloat<S, C>(in, decoded));
        // Widened before the shift, because the shift can reach 48. The merge is an OR, so outWord
        // must start at 0 and fields must not overlap.
        outWord |= static_cast<uint64_t>(v) << D.shift;
    }
    else if constexpr (D.kind == kHalf && S.kind == kHalf)
        std::memcpy(out + 2 * D.shift, in + 2 * S.shift, 2);
    else
    {
        // Here the destination is a float or a half. Its value is built as a float first, and a
        // half is narrowed from that at the end.
        float f;
        if constexpr (S.kind == kAbsent)
            f = FillsWithZero<From, C>() ? 0.0f : 1.0f;
        else if constexpr (S.kind == kField)
            f = UNormToFloat<S.bits>(ReadField<S>(word));
        else
            f = ReadFloat<S, C>(in, decoded);
        if constexpr (D.kind == kFloat)
            std::memcpy(out + 4 * D.shift, &f, 4);
        else
        {
            const uint16_t h = FloatToHalf(f);
            std::memcpy(out + 2 * D.shift, &h, 2);
        }
    }
}

// The shared-exponent encoder takes floats; bytes are divided by 255.
template<GraphicsFormat From, int C>
float ChannelForPacking(const uint8_t* in, uint64_t word, const float* decoded)
{
    // A true division, unlike UNormToFloat, whose reciprocal can give a different last bit.
    constexpr Channel S = LayoutOf(From).channels[C];
    if constexpr (S.kind == kField)
        return static_cast<float>(ReadField<S>(word)) / static_cast<float>(MaxOf(S.bits));
    else if constexpr (S.kind == kAbsent)
        return 1.0f;
    else
        return ReadFloat<S, C>(in, decoded);
}

template<GraphicsFormat From, GraphicsFormat To>
void ConvertRow(const RowKernelParams& params)
{
    constexpr FormatLayout S = LayoutOf(From);
    constexpr FormatLayout D = LayoutOf(To);
    // Packed floats are decoded here but have no encoder, so that encoding is accepted as a source
    // and refused as a destination.
    static_assert(S.bytes != 0 && D.bytes != 0 && D.encoding != kPackedFloat, "not a blit conversion");
    const uint8_t* in = params.src;
    uint8_t* out = params.dst;
    for (uint64_t i = 0; i < params.count; ++i, in += S.bytes, out += D.bytes)
    {
        uint64_t word = 0;
        // Skipped for float and half sources, whose channels are read directly from the row.
        if constexpr (HasFields(S))
            word = LoadWord<S.bytes>(in);
        // Stays unused for plain sources, whose channels come from the word or the row.
        float decoded[4] = {};
        if constexpr (S.encoding != kPlain)
            Decode<S.encoding>(word, decoded);

        // The three colours share one exponent, so they have to be encoded together. Source alpha
        // is dropped.
        if constexpr (D.encoding == kSharedExponent)
        {
            const uint32_t packed = PackRGB9E5(ChannelForPacking<From, 0>(in, word, decoded), ChannelForPacking<From, 1>(in, word, decoded),
                                               ChannelForPacking<From, 2>(in, word, decoded));
            StoreWord<4>(out, packed);
        }
        else
        {
            // Starts at 0 for each pixel, as WriteChannel only adds bits to it.
            uint64_t outWord = 0;
            WriteChannel<From, To, 0>(in, word, decoded, out, outWord);
            WriteChannel<From, To, 1>(in, word, decoded, out, outWord);
            WriteChannel<From, To, 2>(in, word, decoded, out, outWord);
            WriteChannel<From, To, 3>(in, word, decoded, out, outWord);
            // Without fields the channels are already in place, and storing the empty word would
            // overwrite them.
            if constexpr (HasFields(D))
                StoreWord<D.bytes>(out, outWord);
        }
    }
}

// A conversion without its kernel; MakePairs supplies the kernel from the two format numbers.
struct PairId
{
    GraphicsFormat from, to;
};

// Every direct conversion, by source.
constexpr PairId kPairs[] = {
    {88, 54}, {88, 69}, {88, 7}, {88, 67}, {88, 58}, {88, 66}, {88, 59}, {88, 8}, {88, 5}, {88, 6}, {88, 21}, {88, 49},
    {88, 50}, {88, 51}, {88, 52}, {88, 89}, {88, 45}, {88, 46}, {88, 48}, {88, 73}, {88, 22}, {88, 23}, {88, 24},
    {54, 88}, {54, 52},
    {69, 88}, {69, 7}, {69, 67}, {69, 58}, {69, 21}, {69, 52}, {69, 22}, {69, 23}, {69, 24},
    {7, 88}, {7, 69}, {7, 67},
    {67, 88}, {67, 69}, {67, 7}, {67, 52},
    {58, 88},
    {66, 88}, {66, 52},
    {59, 88}, {59, 8},
    {8, 88}, {8, 59},
    {5, 88}, {5, 49},
    {6, 88}, {6, 50},
    {21, 88}, {21, 49}, {21, 22}, {21, 23}, {21, 24},
    {49, 88}, {49, 5}, {49, 21}, {49, 50}, {49, 51}, {49, 52}, {49, 89}, {49, 45}, {49, 46}, {49, 48},
    {50, 88}, {50, 6}, {50, 49}, {50, 51}, {50, 52}, {50, 89}, {50, 45}, {50, 46}, {50, 48}, {50, 22},
    {51, 88}, {51, 49}, {51, 50}, {51, 52}, {51, 89}, {51, 45}, {51, 46}, {51, 48}, {51, 23},
    {52, 88}, {52, 54}, {52, 69}, {52, 67}, {52, 66}, {52, 49}, {52, 50}, {52, 51}, {52, 89}, {52, 45}, {52, 46}, {52, 48},
    {52, 73}, {52, 24},
    {89, 88}, {89, 49}, {89, 50}, {89, 51}, {89, 52}, {89, 45}, {89, 46}, {89, 48},
    {45, 88}, {45, 49}, {45, 50}, {45, 51}, {45, 52}, {45, 89}, {45, 46}, {45, 48},
    {46, 88}, {46, 49}, {46, 50}, {46, 51}, {46, 52}, {46, 89}, {46, 45}, {46, 48},
    {48, 88}, {48, 49}, {48, 50}, {48, 51}, {48, 52}, {48, 89}, {48, 45}, {48, 46},
    {73, 88}, {73, 52},
    {74, 88}, {74, 8}, {74, 52}, {74, 89},
    {84, 88},
    {22, 88}, {22, 69}, {22, 67}, {22, 66}, {22, 21}, {22, 50}, {22, 23}, {22, 24},
    {23, 88}, {23, 69}, {23, 67}, {23, 66}, {23, 21}, {23, 51}, {23, 22}, {23, 24},
    {24, 88}, {24, 69}, {24, 67}, {24, 66}, {24, 21}, {24, 52}, {24, 22}, {24, 23},
};
// The listed 162 plus RGBA32 to BGRA32, the swizzle of every upload, which would
// otherwise take two passes through 88.
static_assert(std::size(kPairs) == 163);

// Naming ConvertRow for an entry of kPairs is what instantiates it, so a pair added there gets its
// kernel here, in the same order. A pair without a layout on either side fails to compile.
template<size_t... I>
constexpr std::array<ConversionPair, sizeof...(I)> MakePairs(std::index_sequence<I...>)
{
    return {{{kPairs[I].from, kPairs[I].to, &ConvertRow<kPairs[I].from, kPairs[I].to>}...}};
}

constexpr std::array<ConversionPair, std::size(kPairs)> kScalarPairs = MakePairs(std::make_index_sequence<std::size(kPairs)>());

// Three or four components of one size, red first or blue first, into RGBA of
// the same type. A missing alpha becomes the type's 1: the largest value of a
// signed normalised type, 1 of an integer type, 1.0 of a half.
template<int Bytes, bool BlueFirst, bool SourceAlpha, uint32_t One>
void ToRGBA(const RowKernelParams& params)
{
    // With a source alpha, One goes unused, which is why those table entries pass 0.
    constexpr int kSourceBytes = (SourceAlpha ? 4 : 3) * Bytes;
    const uint8_t* in = params.src;
    uint8_t* out = params.dst;
    for (uint64_t i = 0; i < params.count; ++i, in += kSourceBytes, out += 4 * Bytes)
    {
        // With blue first, the bytes 10, 20, 30 become 30, 20, 10 and then the alpha. The rows
        // must not overlap: output would overwrite components still to be read.
        std::memcpy(out, in + (BlueFirst ? 2 * Bytes : 0), Bytes);
        std::memcpy(out + Bytes, in + Bytes, Bytes);
        std::memcpy(out + 2 * Bytes, in + (BlueFirst ? 0 : 2 * Bytes), Bytes);
        if constexpr (SourceAlpha)
            std::memcpy(out + 3 * Bytes, in + 3 * Bytes, Bytes);
        else
        {
            const uint32_t one = One; // little-endian: the low bytes hold it
            std::memcpy(out + 3 * Bytes, &one, Bytes);
        }
    }
}

// The formats textures are made in instead of the data's, where the blit
// formats do not reach: packed 16-bit and extended-range colour, and RGB or
// BGR(A) of signed, integer and half components.
constexpr ConversionPair kSubstitutePairs[] = {
    {68, 8, &ConvertRow<68, 8>},   {70, 8, &ConvertRow<70, 8>},   {71, 8, &ConvertRow<71, 8>},
    {72, 8, &ConvertRow<72, 8>},   {68, 69, &ConvertRow<68, 69>}, {71, 70, &ConvertRow<71, 70>},
    {81, 24, &ConvertRow<81, 24>}, {82, 24, &ConvertRow<82, 24>}, {83, 24, &ConvertRow<83, 24>},
    {85, 24, &ConvertRow<85, 24>}, {86, 24, &ConvertRow<86, 24>}, {81, 83, &ConvertRow<81, 83>},
    {82, 84, &ConvertRow<82, 84>},
    {11, 12, &ToRGBA<1, false, false, 0x7F>},   {60, 12, &ToRGBA<1, true, false, 0x7F>},   {61, 12, &ToRGBA<1, true, true, 0>},
    {15, 16, &ToRGBA<1, false, false, 1>},      {62, 16, &ToRGBA<1, true, false, 1>},      {63, 16, &ToRGBA<1, true, true, 0>},
    {19, 20, &ToRGBA<1, false, false, 1>},      {64, 20, &ToRGBA<1, true, false, 1>},      {65, 20, &ToRGBA<1, true, true, 0>},
    {27, 28, &ToRGBA<2, false, false, 0x7FFF>}, {31, 32, &ToRGBA<2, false, false, 1>},     {35, 36, &ToRGBA<2, false, false, 1>},
    {47, 48, &ToRGBA<2, false, false, 0x3C00>}, {39, 40, &ToRGBA<4, false, false, 1>},     {43, 44, &ToRGBA<4, false, false, 1>},
};
} // namespace

// Searches the substitute table alone, so a pair found just among the scalar conversions gives
// null, as does an unlisted pair.
RowKernel GetSubstituteConversionKernel(GraphicsFormat from, GraphicsFormat to)
{
    for (const ConversionPair& pair : kSubstitutePairs)
    {
        if (pair.from == from && pair.to == to)
            return pair.kernel;
    }
    return nullptr;
}

// The table is a compile-time constant, so the pointer stays valid for the whole run and must not
// be freed.
const ConversionPair* GetScalarConversionPairs(size_t& count)
{
    count = kScalarPairs.size();
    return kScalarPairs.data();
}
