// Vertex format conversion: every pair's rule on edge values, through the
// vector loops as well as the scalar ones, the fill of missing components,
// unsupported pairs, and the device-format fallback.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/VertexData.h"
#include "graphics/meshes/VertexFormatConversion.h"

namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives the exact bit pattern for failure messages: printed as decimals, neighbouring floats, the
// two zeros and different NaNs can look the same.
uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One input with its expected result in three formats. The half test and the normalized-byte test
// read the same table by index, so a new row has to fill in all three results.
struct FloatCase
{
    float value;
    // Kept as bits rather than a number, so that -0 (0x8000) and +0 (0x0000) compare as different.
    uint16_t half;
    // Clamped to [0, 1], scaled by 255 and rounded: 0.499 gives 127.245 and so 127, 0.5 gives
    // 127.5 and so 128. Negative input and NaN give 0.
    uint8_t unorm8;
    // Clamped to [-1, 1], scaled by 127 and rounded: 0.1 gives 12.7 and so 13, -0.25 gives -31.75
    // and so -32. The lowest result is -127; -128 is not produced from a float.
    int8_t snorm8;
};

// Expected results written out by hand from the rounding rules.
const FloatCase kFloatCases[] = {
    {0.0f, 0x0000, 0, 0},
    {-0.0f, 0x8000, 0, 0},
    {1.0f, 0x3C00, 255, 127},
    {-2.0f, 0xC000, 0, -127},
    {1.5f, 0x3E00, 255, 127},
    {-0.25f, 0xB400, 0, -32},
    {0.5f, 0x3800, 128, 64},
    {-0.5f, 0xB800, 0, -64},  // -63 - 0.99999994 rounds to -64 in single precision
    {0.499f, 0x37FC, 127, 63},
    {0.1f, 0x2E66, 26, 13},
    {-0.004937f, 0x9D0E, 0, -1},
    {-0.003f, 0x9A25, 0, 0},
    {65504.0f, 0x7BFF, 255, 127},
    {65519.99f, 0x7BFF, 255, 127},
    {65520.0f, 0x7C00, 255, 127},  // halfway to the next power: away from zero
    {1e10f, 0x7C00, 255, 127},
    {kInf, 0x7C00, 255, 127},
    {-kInf, 0xFC00, 0, -127},
    {kNaN, 0x0000, 0, 0},
    {-kNaN, 0x0000, 0, 0},
    {1.0009765625f, 0x3C01, 255, 127},
    {1.00048828125f, 0x3C01, 255, 127},  // tie between 0x3C00 and 0x3C01
    {6.103515625e-05f, 0x0400, 0, 0},    // smallest normal half
    {6.0975551605224609e-05f, 0x03FF, 0, 0},
    {5.9604644775390625e-08f, 0x0001, 0, 0},   // smallest subnormal
    {2.98023223876953125e-08f, 0x0001, 0, 0},  // half of it: away from zero
    {-2.98023223876953125e-08f, 0x8001, 0, 0},
    {1.490116119384765625e-08f, 0x0000, 0, 0},
    {-1.490116119384765625e-08f, 0x8000, 0, 0},
    {8.94069671630859375e-08f, 0x0002, 0, 0},  // 1.5 units: away from zero
    {1e-40f, 0x0000, 0, 0},                    // single-precision subnormal
};

// The conversion of `values` as `dim`-component elements with the given strides.
template<typename Dst>
std::vector<Dst> Convert(const std::vector<float>& values, uint32_t srcDim, uint32_t srcStride, uint32_t dstFormat, uint32_t dstDim,
                         uint32_t dstStride, float fill = 0.0f)
{
    // Rounds down: values that do not fill a last element are dropped, so callers whose dimension
    // does not divide the value count pad the list first.
    const uint32_t count = static_cast<uint32_t>(values.size() / srcDim);
    // Bytes between elements hold 0xEE, so a loop that ignores the stride picks up wrong values.
    // The 16 bytes at the end keep a wide load that runs past the last element inside the vector.
    std::vector<uint8_t> source(count * srcStride + 16, 0xEE);
    for (uint32_t v = 0; v < count; ++v)
        std::memcpy(&source[v * srcStride], &values[v * srcDim], srcDim * 4);
    // Exactly as long as the elements, with no slack as the source has. A component the conversion
    // skips still holds 0xCD bytes when it is compared. The stride must be at least dstDim *
    // sizeof(Dst), or the copy below reads past the end.
    std::vector<uint8_t> destination(count * dstStride, 0xCD);
    ConvertVertexFormat(count, source.data(), srcStride, kVertexFormatFloat, srcDim, destination.data(), dstStride, dstFormat, fill, dstDim);
    // The result is packed: component c of element v is at v * dstDim + c, whatever the
    // destination stride was.
    std::vector<Dst> out(count * dstDim);
    for (uint32_t v = 0; v < count; ++v)
        std::memcpy(&out[v * dstDim], &destination[v * dstStride], dstDim * sizeof(Dst));
    return out;
}

// Keeps the table's order, so that result i of a one-component conversion belongs to
// kFloatCases[i].
std::vector<float> EdgeValues()
{
    std::vector<float> values;
    for (const FloatCase& c : kFloatCases)
        values.push_back(c.value);
    return values;
}
}  // namespace

// Runs the table through the scalar function and three memory layouts, and holds all four to the
// same handwritten halves, so a vector loop that rounds differently from the scalar rule shows up
// by name.
TEST(VertexFormatConversion, FloatToHalfEdgeValuesThroughEveryLoop)
{
    std::vector<float> values = EdgeValues();
    // 12 is divisible by the 1, 3 and 4 components used below. The 31 cases grow to 36; unpadded,
    // the four-component conversion would keep 28 values and the checks of the last three would
    // index past its result.
    while (values.size() % 12 != 0)
        values.push_back(1.0f);

    // Tight runs (eight at a time), per-vertex vectors of 4, and three-component
    // elements padded with the fill value.
    const std::vector<uint16_t> tight = Convert<uint16_t>(values, 1, 4, kVertexFormatFloat16, 1, 2);
    // Strides of 20 and 10 leave a gap after each 16-byte source and 8-byte destination element,
    // so the elements cannot be taken as one tight run.
    const std::vector<uint16_t> wide = Convert<uint16_t>(values, 4, 20, kVertexFormatFloat16, 4, 10);
    const std::vector<uint16_t> padded = Convert<uint16_t>(values, 3, 12, kVertexFormatFloat16, 4, 8, 1.0f);
    // Stops at the table's end: the padding values have no row to compare with.
    for (size_t i = 0; i < std::size(kFloatCases); ++i)
    {
        const FloatCase& c = kFloatCases[i];
        EXPECT_EQ(FloatToHalfForVertex(c.value), c.half) << "scalar, bits " << std::hex << Bits(c.value);
        EXPECT_EQ(tight[i], c.half) << "tight run, bits " << std::hex << Bits(c.value);
        EXPECT_EQ(wide[i], c.half) << "4-wide, bits " << std::hex << Bits(c.value);
        // Each three source values become four halves, so the index skips the fill: value 7 is
        // component 1 of element 2, at 7 / 3 * 4 + 7 % 3 = 9.
        EXPECT_EQ(padded[i / 3 * 4 + i % 3], c.half) << "3 to 4, bits " << std::hex << Bits(c.value);
    }
    for (size_t v = 0; v < values.size() / 3; ++v)
        EXPECT_EQ(padded[v * 4 + 3], 0x3C00) << "w takes the fill value";
}

// Compares the vector loops with the scalar function on 256 * 11 * 2 = 5632 bit patterns. The
// scalar function is the reference here; its own results are pinned by the handwritten table.
TEST(VertexFormatConversion, VectorHalvesEqualTheScalarRuleAcrossExponents)
{
    std::vector<float> values;
    // Exponent 0 covers the zeros and subnormals, 255 the infinities and NaNs. A half keeps 10 of
    // the 23 mantissa bits, so 0x1000 is half a unit: 0xFFF, 0x1000 and 0x1001 sit below, on and
    // above a tie, and 0x7FF000 is a tie that carries into the exponent.
    for (uint32_t exponent = 0; exponent < 256; ++exponent)
        for (uint32_t mantissa : {0u, 1u, 0xFFFu, 0x1000u, 0x1001u, 0x2000u, 0x3000u, 0x400000u, 0x7FEFFFu, 0x7FF000u, 0x7FFFFFu})
            for (uint32_t sign : {0u, 0x80000000u})
            {
                // Exponent 127 with mantissa 0x1000, for example, is 1.00048828125, the tie
                // between 0x3C00 and 0x3C01.
                const uint32_t bits = sign | (exponent << 23) | mantissa;
                float f;
                std::memcpy(&f, &bits, 4);
                values.push_back(f);
            }
    // Sized before the padding below is added, so the comparison loop, bounded by this size,
    // leaves the padding out.
    std::vector<uint16_t> halves(values.size());
    ConvertFloatsToHalves(values.data(), halves.data(), static_cast<uint32_t>(values.size()));
    // Three to four components: runs of one exponent give groups wholly in the
    // normal half range as well as groups across its ends.
    while (values.size() % 12 != 0)
        values.push_back(0.0f);
    const std::vector<uint16_t> padded = Convert<uint16_t>(values, 3, 12, kVertexFormatFloat16, 4, 8);
    for (size_t i = 0; i < halves.size(); ++i)
    {
        // ASSERT rather than EXPECT: one wrong rounding rule would otherwise report a failure for
        // a large share of the patterns.
        ASSERT_EQ(halves[i], FloatToHalfForVertex(values[i])) << "bits " << std::hex << Bits(values[i]);
        ASSERT_EQ(padded[i / 3 * 4 + i % 3], halves[i]) << "3 to 4, bits " << std::hex << Bits(values[i]);
    }
}

// One-component elements need no padding. The 31 values are no multiple of 4 or 8, so a loop
// working in such groups has a remainder to finish as well.
TEST(VertexFormatConversion, FloatToNormalizedBytes)
{
    const std::vector<float> values = EdgeValues();
    const std::vector<uint8_t> unorm = Convert<uint8_t>(values, 1, 4, kVertexFormatUNorm8, 1, 1);
    const std::vector<int8_t> snorm = Convert<int8_t>(values, 1, 4, kVertexFormatSNorm8, 1, 1);
    for (size_t i = 0; i < std::size(kFloatCases); ++i)
    {
        EXPECT_EQ(unorm[i], kFloatCases[i].unorm8) << "value " << kFloatCases[i].value;
        EXPECT_EQ(snorm[i], kFloatCases[i].snorm8) << "value " << kFloatCases[i].value;
    }
}

// Converts one component at a time to float. Signed normalized input is divided without a clamp:
// the byte 0x80 is -128 / 127 = -1.00787, below -1, and 0x8000 likewise gives -1.0000305.
TEST(VertexFormatConversion, ToFloatRules)
{
    const struct
    {
        uint32_t format;
        // Lowest byte first: {0x55, 0x35} is the half 0x3555.
        std::vector<uint8_t> bytes;  // one component
        float expected;              // NaN: +0 expected with its sign checked
    } cases[] = {
        {kVertexFormatFloat16, {0x01, 0x00}, 5.9604644775390625e-08f},
        {kVertexFormatFloat16, {0xFF, 0x03}, 6.0975551605224609e-05f},
        {kVertexFormatFloat16, {0x55, 0x35}, 0.333251953125f},
        {kVertexFormatFloat16, {0x00, 0x7C}, kInf},
        {kVertexFormatFloat16, {0x00, 0xFC}, -kInf},
        {kVertexFormatFloat16, {0x00, 0x7E}, 0.0f},
        {kVertexFormatFloat16, {0x01, 0xFE}, 0.0f},
        {kVertexFormatUNorm8, {255}, 1.0f},
        {kVertexFormatUNorm8, {51}, 0.2f},
        {kVertexFormatSNorm8, {0x80}, -1.00787401f},
        {kVertexFormatSNorm8, {0x7F}, 0.99999999f},
        {kVertexFormatSNorm8, {0x81}, -0.99999999f},
        {kVertexFormatUNorm16, {0xFF, 0xFF}, 1.0f},
        {kVertexFormatUNorm16, {0x00, 0x80}, 0.50000763f},
        {kVertexFormatSNorm16, {0x00, 0x80}, -1.0000305f},
        {kVertexFormatSNorm16, {0xFF, 0x7F}, 1.0f},
    };
    for (const auto& c : cases)
    {
        // No case expects -99, so a conversion that writes nothing fails.
        float out = -99.0f;
        ConvertVertexFormat(1, c.bytes.data(), 4, c.format, 1, &out, 4, kVertexFormatFloat, 0.0f, 1);
        // Allows a difference of 4 units in the last place, which leaves room for scaling by a
        // rounded reciprocal. It also takes -0 for +0, hence the separate sign check.
        EXPECT_FLOAT_EQ(out, c.expected) << kVertexFormatNames[c.format] << " " << int(c.bytes[0]);
        EXPECT_FALSE(std::signbit(out) && c.expected == 0.0f) << "a NaN half becomes +0";
    }
    // -0 keeps its sign.
    const uint16_t negativeZero = 0x8000;
    float out = 1.0f;
    ConvertVertexFormat(1, &negativeZero, 2, kVertexFormatFloat16, 1, &out, 4, kVertexFormatFloat, 0.0f, 1);
    EXPECT_TRUE(std::signbit(out) && out == 0.0f);
}

// The expected halves are the rounded quotients: 128 / 255 = 0.50196 is 0.5 * (1 + 4.02 / 1024)
// and so 0x3804, and the signed byte 0x80, -128 / 127, is 0xBC08.
TEST(VertexFormatConversion, BytesToHalfTables)
{
    const struct
    {
        uint32_t format;
        uint8_t byte;
        uint16_t half;
    } cases[] = {
        {kVertexFormatUNorm8, 0, 0x0000}, {kVertexFormatUNorm8, 255, 0x3C00}, {kVertexFormatUNorm8, 128, 0x3804},
        {kVertexFormatUNorm8, 1, 0x1C04}, {kVertexFormatSNorm8, 0x80, 0xBC08}, {kVertexFormatSNorm8, 0x81, 0xBC00},
        {kVertexFormatSNorm8, 127, 0x3C00}, {kVertexFormatSNorm8, 1, 0x2008},
    };
    for (const auto& c : cases)
    {
        uint16_t half = 0xFFFF;
        ConvertVertexFormat(1, &c.byte, 1, c.format, 1, &half, 2, kVertexFormatFloat16, 0.0f, 1);
        EXPECT_EQ(half, c.half) << kVertexFormatNames[c.format] << " " << int(c.byte);
    }
}

// Widening extends by the source's signedness: the byte 0xFF becomes 65535 from SInt8 and 255 from
// UInt8. Narrowing keeps the low bytes and does not saturate: {44, 1, 0, 0} is 300 and becomes 44.
TEST(VertexFormatConversion, IntegerPairsConvertByBitPattern)
{
    const struct
    {
        uint32_t from;
        std::vector<uint8_t> bytes;
        uint32_t to;
        uint32_t expected;  // the destination's bytes, little-endian
    } cases[] = {
        {kVertexFormatUInt16, {0xFF, 0xFF}, kVertexFormatSInt32, 65535u},
        {kVertexFormatSInt16, {0xFF, 0xFF}, kVertexFormatUInt32, 4294967295u},
        {kVertexFormatUInt32, {44, 1, 0, 0}, kVertexFormatUInt8, 44u},
        {kVertexFormatSInt8, {0xFF}, kVertexFormatUInt16, 65535u},
        {kVertexFormatUInt8, {0xFF}, kVertexFormatSInt16, 255u},
        {kVertexFormatSInt32, {0x00, 0x80, 0xFF, 0xFF}, kVertexFormatUInt16, 0x8000u},
        {kVertexFormatUInt16, {0x34, 0x92}, kVertexFormatSInt16, 0x9234u},
    };
    for (const auto& c : cases)
    {
        // Starts at zero and is compared whole, so a 1- or 2-byte destination also proves that the
        // bytes after it were left alone.
        uint32_t out = 0;
        ConvertVertexFormat(1, c.bytes.data(), 4, c.from, 1, &out, 4, c.to, 0.0f, 1);
        EXPECT_EQ(out, c.expected) << kVertexFormatNames[c.from] << " to " << kVertexFormatNames[c.to];
    }

    // Missing integer components are zero, component 3 included.
    const uint8_t source[2] = {7, 9};
    uint16_t wide[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    // Passes a fill of 1, which the integer result must ignore.
    ConvertVertexFormat(1, source, 2, kVertexFormatUInt8, 2, wide, 8, kVertexFormatUInt16, 1.0f, 4);
    EXPECT_EQ(wide[0], 7);
    EXPECT_EQ(wide[1], 9);
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(wide[3], 0);
}

TEST(VertexFormatConversion, MissingComponentsAndFill)
{
    // Position (fill 1) and Normal (fill 0) widened to half x4; colour bytes widened to float x4.
    const float xyz[3] = {1, 2, 3};
    uint16_t position[4] = {};
    uint16_t normal[4] = {};
    ConvertVertexFormat(1, xyz, 12, kVertexFormatFloat, 3, position, 8, kVertexFormatFloat16, 1.0f, 4);
    // Same input as the position; the fill alone makes component 3 differ.
    ConvertVertexFormat(1, xyz, 12, kVertexFormatFloat, 3, normal, 8, kVertexFormatFloat16, 0.0f, 4);
    EXPECT_EQ(position[3], 0x3C00);
    EXPECT_EQ(normal[3], 0x0000);

    const uint8_t rgb[3] = {255, 0, 51};
    float color[4] = {9, 9, 9, 9};
    ConvertVertexFormat(1, rgb, 3, kVertexFormatUNorm8, 3, color, 16, kVertexFormatFloat, 0.0f, 4);
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[1], 0.0f);
    EXPECT_FLOAT_EQ(color[2], 0.2f);
    EXPECT_EQ(color[3], 0.0f);

    // Extra source components are ignored; count 0 or stride 0 writes nothing.
    float wide[4] = {0.5f, 0.25f, 7, 7};
    // The third byte lies past the two-component destination and must keep its value.
    uint8_t two[3] = {1, 1, 0xEE};
    ConvertVertexFormat(1, wide, 16, kVertexFormatFloat, 4, two, 2, kVertexFormatUNorm8, 0.0f, 2);
    EXPECT_EQ(two[0], 128);
    EXPECT_EQ(two[1], 64);
    EXPECT_EQ(two[2], 0xEE);
    ConvertVertexFormat(1, wide, 0, kVertexFormatFloat, 4, two, 2, kVertexFormatUNorm8, 0.0f, 2);
    ConvertVertexFormat(0, wide, 16, kVertexFormatFloat, 4, two, 2, kVertexFormatUNorm8, 0.0f, 2);
    EXPECT_EQ(two[0], 128);
}

TEST(VertexFormatConversion, UnsupportedPairsLogAndWriteNothing)
{
    const struct
    {
        uint32_t from, to;
        // Compared as full text with the format numbers in it, so renumbering the formats or
        // rewording the message breaks these cases.
        const char* message;
    } cases[] = {
        {kVertexFormatFloat, kVertexFormatUNorm16, "Unsupported conversion of vertex data (format 0 to 4, dimensions 4 to 4)"},
        {kVertexFormatUNorm8, kVertexFormatSNorm8, "Unsupported conversion of vertex data (format 2 to 3, dimensions 4 to 4)"},
        {kVertexFormatUInt8, kVertexFormatFloat, "Unsupported conversion of vertex data (format 6 to 0, dimensions 4 to 4)"},
        {kVertexFormatFloat, kVertexFormatSInt32, "Unsupported conversion of vertex data (format 0 to 11, dimensions 4 to 4)"},
        {kVertexFormatFloat16, kVertexFormatFloat16, "Unsupported conversion of vertex data (format 1 to 1, dimensions 4 to 4)"},
        {kVertexFormatSNorm16, kVertexFormatFloat16, "Unsupported conversion of vertex data (format 5 to 1, dimensions 4 to 4)"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so the count of one message belongs to this conversion
        // alone.
        LogCapture log;
        const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        uint8_t destination[16];
        std::memset(destination, 0x5A, sizeof destination);
        ConvertVertexFormat(1, source, 16, c.from, 4, destination, 16, c.to, 0.0f, 4);
        // Must stop the test on failure, as entries()[0] is read next.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, c.message);
        EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
        for (uint8_t b : destination)
            EXPECT_EQ(b, 0x5A);
    }
}

TEST(SelectDeviceVertexFormats, FullSupportKeepsEveryChannel)
{
    // The capability record as a device leaves it by default fetches everything.
    GraphicsCaps caps;
    VertexData data;
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[kVertexAttributeNormal] = MakeVertexFormatWord(kVertexFormatSNorm8, 4);
    formats.words[kVertexAttributeTexCoord0] = MakeVertexFormatWord(kVertexFormatFloat16, 2);
    data.SetChannelLayout(4, 0x3013, 0, kDefaultVertexStreamsLayout, formats);
    VertexAttributeFormats out;
    // Starts with bits set: with nothing to change, the function still has to write 0.
    uint32_t changed = 0xFFFF;
    SelectDeviceVertexFormats(caps, data, out, changed);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(out.words[kVertexAttributeNormal], formats.words[kVertexAttributeNormal]);
}

TEST(SelectDeviceVertexFormats, RestrictedDeviceFallsBack)
{
    GraphicsCaps caps;
    // Starts from a device that fetches nothing. In each mask, bit n - 1 stands for n components,
    // so 0xA allows 2 and 4. SNorm8, SNorm16 and UInt8 stay at 0 and have to fall back to another
    // format.
    for (uint32_t& mask : caps.supportedVertexFormatDimensions)
        mask = 0;
    caps.supportedVertexFormatDimensions[kVertexFormatFloat] = 0xF;
    caps.supportedVertexFormatDimensions[kVertexFormatUNorm8] = 0x8;   // only x4
    caps.supportedVertexFormatDimensions[kVertexFormatFloat16] = 0xA;  // x2 and x4
    caps.supportedVertexFormatDimensions[kVertexFormatUInt32] = 0xF;

    const struct
    {
        const char* name;
        int32_t channel;
        uint16_t word;
        uint8_t alternative;
        uint16_t expected;
    } cases[] = {
        {"UNorm8 x3 pads to x4", kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatUNorm8, 3), 0, MakeVertexFormatWord(kVertexFormatUNorm8, 4)},
        {"SNorm8 x2 goes to Float16 x2", kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatSNorm8, 2), 0,
         MakeVertexFormatWord(kVertexFormatFloat16, 2)},
        {"SNorm8 x3 goes to Float16 x4", kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatSNorm8, 3), 0,
         MakeVertexFormatWord(kVertexFormatFloat16, 4)},
        {"SNorm16 x2 takes the alternative count", kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatSNorm16, 2), 3,
         MakeVertexFormatWord(kVertexFormatFloat, 3)},
        {"UInt8 x4 goes up to UInt32", kVertexAttributeBlendIndices, MakeVertexFormatWord(kVertexFormatUInt8, 4), 0,
         MakeVertexFormatWord(kVertexFormatUInt32, 4)},
        {"Float stays", kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatFloat, 3), 0, MakeVertexFormatWord(kVertexFormatFloat, 3)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexData data;
        VertexAttributeFormats formats = kDefaultVertexFormats;
        formats.words[c.channel] = c.word;
        data.SetChannelLayout(1, ChannelBit(c.channel), 0, kDefaultVertexStreamsLayout, formats);
        // Loaded data can carry an alternative count.
        VertexChannelsInfo channels = data.GetChannels();
        // The alternative count goes into the upper four bits, beside the real count in the lower
        // ones: 2 with alternative 3 is stored as 0x32.
        channels[c.channel].dimension = static_cast<uint8_t>(channels[c.channel].dimension | (c.alternative << 4));
        data.SetChannels(channels);
        VertexAttributeFormats out;
        uint32_t changed = 0;
        SelectDeviceVertexFormats(caps, data, out, changed);
        EXPECT_EQ(out.words[c.channel], c.expected);
        // The mask names a channel when its word differs from the one it had; the Float case,
        // which stays as it is, expects 0.
        EXPECT_EQ(changed, c.word == c.expected ? 0u : ChannelBit(c.channel));
    }

    // Skinned meshes keep Float positions, normals and tangents without compressed skinning.
    caps.allowsCompressedSkinnedVertexFormats = false;
    // Float16 is now fetched at each count, so the fallback below can come from the skinning rule
    // alone.
    caps.supportedVertexFormatDimensions[kVertexFormatFloat16] = 0xF;
    VertexData skinned;
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[kVertexAttributePosition] = MakeVertexFormatWord(kVertexFormatFloat16, 4);
    // The blend indices beside the position are what make this a skinned mesh.
    skinned.SetChannelLayout(1, ChannelBit(kVertexAttributePosition) | ChannelBit(kVertexAttributeBlendIndices), 0, kDefaultVertexStreamsLayout, formats);
    VertexAttributeFormats out;
    uint32_t changed = 0;
    SelectDeviceVertexFormats(caps, skinned, out, changed);
    // The count changes along with the format: Float16 x4 goes back to Float x3.
    EXPECT_EQ(out.words[kVertexAttributePosition], MakeVertexFormatWord(kVertexFormatFloat, 3));
    EXPECT_EQ(changed, ChannelBit(kVertexAttributePosition));
}

TEST(VertexFormatConversion, WhichPairsConvert)
{
    // Float and normalized formats (rows from, columns to: F F16 UN8 SN8 UN16 SN16); every
    // pair of two different integer formats converts; nothing crosses between the groups.
    const char* const kSupported[6] = {
        ".xxx..",  // Float
        "x.xx..",  // Float16
        "xx....",  // UNorm8
        "xx....",  // SNorm8
        "x.....",  // UNorm16
        "x.....",  // SNorm16
    };
    for (uint32_t from = 0; from < kVertexFormatCount; ++from)
        for (uint32_t to = 0; to < kVertexFormatCount; ++to)
        {
            // Relies on the integer formats being numbered from UInt8 upward, after the six float
            // and normalized ones.
            const bool integers = from >= kVertexFormatUInt8 && to >= kVertexFormatUInt8;
            // The range checks come before the table lookup, whose rows and columns cover just the
            // first six formats. A format to itself counts as unsupported in both groups.
            const bool expected = integers ? from != to : (from < kVertexFormatUInt8 && to < kVertexFormatUInt8 && kSupported[from][to] == 'x');
            LogCapture log;
            const uint8_t source[16] = {};
            uint8_t destination[16] = {};
            ConvertVertexFormat(1, source, 16, from, 2, destination, 16, to, 0.0f, 2);
            // The log is the signal: a supported pair leaves it empty, an unsupported one does
            // not.
            EXPECT_EQ(log.entries().empty(), expected) << kVertexFormatNames[from] << " to " << kVertexFormatNames[to];
        }
}
