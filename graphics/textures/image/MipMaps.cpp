/*
 * Builds a mip chain in place, filtering each level from the one before it with a 2 x 2 box or the
 * blit's bilinear scaling. GenerateMipMaps classifies the format once, refuses it if CanFilter
 * finds no path, then walks the levels. Halve shrinks one slice; for volumes two neighbouring
 * slices are halved and AverageSlices merges them. The component kind and the blit's abilities,
 * passed down through these calls, pick the arithmetic, so Classify, CanFilter, Halve and
 * AverageSlices have to agree on each kind. Scratch memory that cannot be had ends the walk and
 * leaves the levels already finished.
 */
#include "graphics/textures/image/MipMaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/HalfFloat.h"
#include "core/memory/MemoryManager.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/meshes/ImageScaling.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
constexpr GraphicsFormat kWorkingFormat = 88, kFloatFormat = 52;
// The blit reads RG11B10 but has no kernel that writes it: its levels are encoded here.
constexpr GraphicsFormat kRG11B10Format = 74;

enum class ComponentKind
{
    kHalf,
    kSingle,
    kByte,
    kInteger, // signed or integer components the blit does not scale
    kTenBitFields, // 10-10-10-2 words the blit does not scale
    kOther,   // packed or 16-bit normalized components
};

// Sorts a format by the arithmetic its stored values need. The order of the tests matters: a
// format of 4 bytes and 4 components that the blit cannot copy is kInteger, and would otherwise
// match the later kByte test. A float format whose size fits neither 2 nor 4 bytes per component,
// such as three channels in 4 bytes, ends as kOther.
ComponentKind Classify(GraphicsFormat format)
{
    const uint32_t components = GetComponentCount(format);
    const uint32_t bytes = GetGraphicsFormatBlockSize(format);
    if (IsFloatFormat(format) && !IsCompressedGraphicsFormat(format))
    {
        if (bytes == 2 * components)
            return ComponentKind::kHalf;
        if (bytes == 4 * components)
            return ComponentKind::kSingle;
    }
    if (HasGraphicsFormatFlags(format, kFormatPacked) && bytes == 4 && components == 4 && !IsFloatFormat(format) &&
        !CanImageBlitCopy(format, format))
        return ComponentKind::kTenBitFields;
    // The division must be exact and the format neither packed nor compressed, or the components
    // could not be addressed as whole bytes.
    const bool whole = components != 0 && bytes % components == 0 && !HasGraphicsFormatFlags(format, kFormatPacked | kFormatCompressed);
    const uint32_t componentBytes = components != 0 ? bytes / components : 0;
    if (whole && !IsFloatFormat(format) && (componentBytes == 1 || componentBytes == 2 || componentBytes == 4) &&
        !CanImageBlitCopy(format, format))
        return ComponentKind::kInteger;
    if (bytes == components && !HasGraphicsFormatFlags(format, kFormatPacked))
        return ComponentKind::kByte;
    return ComponentKind::kOther;
}

// Widened to size_t before multiplying, so large levels do not overflow 32 bits. Rows are taken as
// tightly packed, which the offsets between levels rely on.
size_t LevelBytes(int32_t width, int32_t height, GraphicsFormat format)
{
    return static_cast<size_t>(ComputeGraphicsFormatRowSize(width, format)) * height;
}

ImageReference View(GraphicsFormat format, int32_t width, int32_t height, void* data)
{
    return ImageReference(format, width, height, ComputeGraphicsFormatRowSize(width, format), data);
}

// Calls f with a value of the component type of a kInteger format.
template<typename F>
void WithComponentType(GraphicsFormat format, F f)
{
    // The sign decides whether the shifts in the callers floor a negative sum or divide a large
    // unsigned one. Classify admits sizes of 1, 2 and 4 bytes, so the default case is the 4-byte
    // one.
    const bool sign = HasGraphicsFormatFlags(format, kFormatSigned);
    switch (GetGraphicsFormatBlockSize(format) / GetComponentCount(format))
    {
        case 1: sign ? f(int8_t {}) : f(uint8_t {}); break;
        case 2: sign ? f(int16_t {}) : f(uint16_t {}); break;
        default: sign ? f(int32_t {}) : f(uint32_t {}); break;
    }
}

// An unsigned float of a 5-bit exponent (bias 15) over `mantissa` bits, rounded to
// nearest; negatives and NaN become 0, larger values the largest finite one.
uint32_t UnsignedSmallFloat(float value, int32_t mantissa)
{
    // Written as a negated comparison so that NaN, which compares false, is caught too.
    if (!(value > 0.0f))
        return 0;
    // With 6 mantissa bits this is (2 - 1/64) * 32768 = 65024, with 5 bits 64512. Clamping first
    // keeps infinity and the rounding below from reaching the infinity pattern.
    const float largest = std::ldexp(2.0f - std::ldexp(1.0f, -mantissa), 15);
    value = std::min(value, largest);
    // Below the smallest normal value the result is a plain count of denormal steps. If it rounds
    // up to 1 << mantissa, that pattern is the smallest normal number, so no special case is
    // needed.
    if (value < std::ldexp(1.0f, -14))
        return static_cast<uint32_t>(std::lrint(std::ldexp(value, 14 + mantissa)));
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const int32_t dropped = 23 - mantissa;
    // Subtracting 112 << 23 changes the exponent bias from 127 to 15; adding half of the dropped
    // range rounds, and a carry out of the mantissa correctly raises the exponent. For 1.0 and 6
    // bits: 0x3F800000 becomes 0x07800000, and shifted by 17 it is 0x3C0, exponent 15 with
    // mantissa 0.
    return (bits - 0x38000000u + (1u << (dropped - 1))) >> dropped;
}

void EncodeRG11B10(const float* rgba, size_t pixels, uint8_t* out)
{
    for (size_t i = 0; i < pixels; ++i, rgba += 4)
    {
        // Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31; blue has one mantissa bit
        // less. The fourth float is ignored.
        const uint32_t packed = UnsignedSmallFloat(rgba[0], 6) | UnsignedSmallFloat(rgba[1], 6) << 11 | UnsignedSmallFloat(rgba[2], 5) << 22;
        std::memcpy(out + i * sizeof(packed), &packed, sizeof(packed));
    }
}

// Four floats per pixel into `format`.
void StoreFloats(float* rgba, int32_t width, int32_t height, GraphicsFormat format, uint8_t* out)
{
    if (format == kRG11B10Format)
        EncodeRG11B10(rgba, static_cast<size_t>(width) * height, out);
    else
        ImageBlit(View(kFloatFormat, width, height, rgba), View(format, width, height, out), kImageBlitCopy);
}

// A 2 x 2 box filter per component, for what the blit cannot scale: `mean` turns
// the four stored values of a component into the stored value of their mean.
template<typename T, typename Mean>
void HalveComponents(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination, int32_t width2, int32_t height2,
                     size_t components, Mean mean)
{
    for (int32_t y = 0; y < height2; ++y)
        for (int32_t x = 0; x < width2; ++x)
            for (size_t c = 0; c < components; ++c)
            {
                T values[4];
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx)
                    {
                        // The clamp matters when a side is 1 pixel long: column 0 is then read
                        // twice and the mean is unchanged. For an odd width such as 5 the two
                        // results read columns 0 to 3, and column 4 does not contribute.
                        const size_t sx = static_cast<size_t>(std::min(2 * x + dx, width - 1));
                        const size_t sy = static_cast<size_t>(std::min(2 * y + dy, height - 1));
                        // Copied bytewise, since the level data comes as a byte pointer with no
                        // promised alignment for T.
                        std::memcpy(&values[dy * 2 + dx], source + ((sy * static_cast<size_t>(width) + sx) * components + c) * sizeof(T),
                                    sizeof(T));
                    }
                const T result = mean(values);
                std::memcpy(destination + ((static_cast<size_t>(y) * width2 + x) * components + c) * sizeof(T), &result, sizeof(T));
            }
}

// The mean of 10-10-10-2 words, field by field; signed fields floor as signed.
template<size_t N>
uint32_t MeanOfTenBitFields(const uint32_t (&words)[N], bool sign)
{
    // Fields are separated before adding so that a carry cannot spill into the neighbouring field.
    constexpr uint32_t kShifts[4] = {0, 10, 20, 30}, kWidths[4] = {10, 10, 10, 2};
    uint32_t mean = 0;
    for (int f = 0; f < 4; ++f)
    {
        const uint32_t mask = (1u << kWidths[f]) - 1;
        int64_t sum = 0;
        for (const uint32_t word : words)
        {
            const int64_t field = (word >> kShifts[f]) & mask;
            // Sign-extends a field whose top bit is set: a 10-bit 1023 counts as 1023 - 1024 = -1,
            // a 2-bit 3 as -1.
            sum += sign && (field >> (kWidths[f] - 1)) != 0 ? field - (int64_t(1) << kWidths[f]) : field;
        }
        // Divides by the word count, 4 or 2, with a shift; the mask then cuts a negative mean back
        // to its field. Signed fields -1 and 0 give -1 >> 1 = -1, stored as 1023.
        mean |= (uint32_t(sum >> (N == 4 ? 2 : 1)) & mask) << kShifts[f];
    }
    return mean;
}

// Scratch for a level; null, with an error, when it cannot be had: a large
// texture keeps its levels rather than stopping the player.
void* AllocateScratch(size_t bytes)
{
    void* block = VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::TempAlloc, bytes, 16);
    if (block == nullptr)
        LogFormat(kLogError, "Mipmaps: %zu bytes of scratch memory could not be had; the levels from there on are left as they were.", bytes);
    return block;
}

// False when its scratch could not be had.
bool Halve(GraphicsFormat format, ComponentKind kind, bool blitScales, int32_t width, int32_t height, uint8_t* source, int32_t width2,
           int32_t height2, uint8_t* destination)
{
    // The branches run from special to general. This one must precede the bilinear blit, which
    // handles half formats that do have a kernel.
    if (kind == ComponentKind::kHalf && !blitScales)
    {
        // RGB16 SFloat has no blit kernel: averaged in single precision.
        HalveComponents<uint16_t>(source, width, height, destination, width2, height2, GetComponentCount(format),
                                  [](const uint16_t (&v)[4]) {
                                      const float sum = HalfToFloat(v[0]) + HalfToFloat(v[1]) + HalfToFloat(v[2]) + HalfToFloat(v[3]);
                                      return FloatToHalf(sum * 0.25f);
                                  });
        return true;
    }
    if (format == kRG11B10Format)
    {
        // Filtered as floats, as the blit filters the formats it writes.
        const size_t floats = (static_cast<size_t>(width) * height + static_cast<size_t>(width2) * height2) * 4;
        // One block holds the full level followed by the halved one, at 16 bytes per pixel. A 256
        // x 256 level takes (65536 + 16384) * 16 = 1310720 bytes, freed before returning.
        float* level = static_cast<float*>(AllocateScratch(floats * sizeof(float)));
        if (level == nullptr)
            return false;
        float* half = level + static_cast<size_t>(width) * height * 4;
        ImageBlit(View(format, width, height, source), View(kFloatFormat, width, height, level), kImageBlitCopy);
        ImageBlit(View(kFloatFormat, width, height, level), View(kFloatFormat, width2, height2, half), kImageBlitBilinear);
        StoreFloats(half, width2, height2, format, destination);
        VISTREL_FREE(MemLabelId::TempAlloc, level);
        return true;
    }
    if (kind == ComponentKind::kTenBitFields)
    {
        const bool sign = HasGraphicsFormatFlags(format, kFormatSigned);
        // A whole word is passed as a single component, because the fields are not byte-sized;
        // MeanOfTenBitFields splits it.
        HalveComponents<uint32_t>(source, width, height, destination, width2, height2, 1,
                                  [sign](const uint32_t (&v)[4]) { return MeanOfTenBitFields(v, sign); });
        return true;
    }
    if (kind != ComponentKind::kInteger)
    {
        ImageBlit(View(format, width, height, source), View(format, width2, height2, destination), kImageBlitBilinear);
        return true;
    }
    // Signed values floor.
    WithComponentType(format, [&](auto type) {
        using T = decltype(type);
        HalveComponents<T>(source, width, height, destination, width2, height2, GetComponentCount(format), [](const T (&v)[4]) {
            // The 64-bit sum holds four 32-bit values without overflow. Stored values -1, -1, -1
            // and 0 sum to -3, and the shift gives -1.
            return static_cast<T>((static_cast<int64_t>(v[0]) + v[1] + v[2] + v[3]) >> 2);
        });
    });
    return true;
}

// Whether Halve (and, for volumes, AverageSlices) writes the levels of `format`.
bool CanFilter(GraphicsFormat format, ComponentKind kind, bool blitScales, bool volume)
{
    // These kinds have their own arithmetic in both Halve and AverageSlices, so a missing blit
    // kernel does not rule them out.
    if (kind == ComponentKind::kHalf || kind == ComponentKind::kInteger || kind == ComponentKind::kTenBitFields)
        return true;
    // RG11B10 needs just the reading direction from the blit, since StoreFloats encodes it without
    // one.
    const bool floatsRoundTrip =
        CanImageBlitCopy(format, kFloatFormat) && (format == kRG11B10Format || CanImageBlitCopy(kFloatFormat, format));
    if (format == kRG11B10Format)
        return floatsRoundTrip;
    if (!blitScales)
        return false;
    // Without a scaling kernel of its own, the blit scales through ARGB8.
    if (!IsFloatFormat(format) && GetBlitKernel(format, format, kImageBlitBilinear).IsEmpty() &&
        !(CanImageBlitCopy(format, kWorkingFormat) && CanImageBlitCopy(kWorkingFormat, format)))
        return false;
    // In volumes kOther slices are merged as floats, so scaling alone is not enough: the format
    // must convert to floats and back.
    return !volume || kind != ComponentKind::kOther || floatsRoundTrip;
}

// Averages slice `other` into `target` per channel. Packed and 16-bit normalized
// formats go through four floats per pixel so that no bits of neighbouring
// channels mix.
void AverageSlices(uint8_t* target, const uint8_t* other, int32_t width, int32_t height, GraphicsFormat format, ComponentKind kind,
                   float* floatScratch)
{
    // The slices have no row padding, so the loops below can treat one as a single run of
    // components. The result overwrites `target`; `other` is left unchanged.
    const size_t bytes = LevelBytes(width, height, format);
    switch (kind)
    {
        case ComponentKind::kHalf:
            for (size_t i = 0; i < bytes; i += 2)
            {
                uint16_t a, b;
                std::memcpy(&a, target + i, 2);
                std::memcpy(&b, other + i, 2);
                const uint16_t mean = FloatToHalf((HalfToFloat(a) + HalfToFloat(b)) * 0.5f);
                std::memcpy(target + i, &mean, 2);
            }
            break;
        case ComponentKind::kSingle:
            for (size_t i = 0; i < bytes; i += 4)
            {
                float a, b;
                std::memcpy(&a, target + i, 4);
                std::memcpy(&b, other + i, 4);
                const float mean = (a + b) * 0.5f;
                std::memcpy(target + i, &mean, 4);
            }
            break;
        case ComponentKind::kByte:
            // The operands are promoted to int, so 255 + 254 = 509 does not wrap and gives 254,
            // rounded down.
            for (size_t i = 0; i < bytes; ++i)
                target[i] = static_cast<uint8_t>((target[i] + other[i]) >> 1);
            break;
        case ComponentKind::kInteger:
            WithComponentType(format, [&](auto type) {
                using T = decltype(type);
                for (size_t i = 0; i < bytes; i += sizeof(T))
                {
                    T a, b;
                    std::memcpy(&a, target + i, sizeof(T));
                    std::memcpy(&b, other + i, sizeof(T));
                    // Widened first, because two 32-bit values can overflow their own type. The
                    // shift floors, so -1 and 0 give -1.
                    const T mean = static_cast<T>((int64_t(a) + int64_t(b)) >> 1);
                    std::memcpy(target + i, &mean, sizeof(T));
                }
            });
            break;
        case ComponentKind::kTenBitFields:
            for (size_t i = 0; i < bytes; i += 4)
            {
                uint32_t words[2];
                std::memcpy(&words[0], target + i, 4);
                std::memcpy(&words[1], other + i, 4);
                const uint32_t mean = MeanOfTenBitFields(words, HasGraphicsFormatFlags(format, kFormatSigned));
                std::memcpy(target + i, &mean, 4);
            }
            break;
        case ComponentKind::kOther:
        {
            const size_t pixels = static_cast<size_t>(width) * height;
            // `floatScratch` must hold two slices of four floats per pixel, one after the other.
            // For the other kinds it is unused and may be null.
            float* a = floatScratch;
            float* b = floatScratch + pixels * 4;
            ImageBlit(View(format, width, height, const_cast<uint8_t*>(target)), View(kFloatFormat, width, height, a), kImageBlitCopy);
            ImageBlit(View(format, width, height, const_cast<uint8_t*>(other)), View(kFloatFormat, width, height, b), kImageBlitCopy);
            for (size_t i = 0; i < pixels * 4; ++i)
                a[i] = (a[i] + b[i]) * 0.5f;
            StoreFloats(a, width, height, format, target);
            break;
        }
    }
}
} // namespace

void GenerateMipMaps(uint8_t* data, int32_t width, int32_t height, int32_t depth, int32_t mipCount, GraphicsFormat format)
{
    if (width == 0 || height == 0)
    {
        LogFormat(kLogScriptingWarning, "Invalid width (%d) or height (%d) used for creating mipmaps.", width, height);
        return;
    }
    // The linear twin makes the filters work on stored values, with no sRGB transfer, and is the
    // format used for all the choices below.
    format = GetGraphicsFormatLinearFormat(format);
    const ComponentKind kind = Classify(format);
    const bool blitScales = CanImageBlitCopy(format, format);
    // Packed formats the blit cannot scale (or, in volumes, round-trip through floats), and
    // YUV, have no filter here: refusing once beats levels left stale and slices averaged
    // from scratch nobody wrote.
    if (!CanFilter(format, kind, blitScales, depth > 1))
    {
        // With a single level there was nothing to build, so an unsupported format is not
        // reported.
        if (mipCount > 1)
            LogFormat(kLogError, "Mipmaps cannot be generated for images of format %s (%u); their levels are left as they were.",
                      GetGraphicsFormatString(format).c_str(), format);
        return;
    }
    uint8_t* scratch = nullptr;
    float* floatScratch = nullptr;
    uint8_t* source = data;
    int32_t w = width, h = height, d = std::max(depth, 1);
    bool filtered = true;
    // Stops early on null data or after a failed allocation; a lower level must not be filtered
    // from one that was not written.
    for (int32_t level = 1; level < mipCount && source != nullptr && filtered; ++level)
    {
        const int32_t w2 = std::max(w / 2, 1), h2 = std::max(h / 2, 1), d2 = std::max(d / 2, 1);
        // Skips all slices of the current level. For an 8 x 4 image of 4-byte pixels, level 1
        // starts at byte 128, level 2 at 160 and level 3 at 168.
        uint8_t* destination = source + LevelBytes(w, h, format) * d;
        // Also taken by a volume once its depth has shrunk to 1, while its width and height may
        // still be larger.
        if (d < 2)
            filtered = Halve(format, kind, blitScales, w, h, source, w2, h2, destination);
        else
        {
            // One scratch slice of the second level's size serves every later level.
            const size_t sliceBytes = LevelBytes(w2, h2, format);
            if (scratch == nullptr)
            {
                scratch = static_cast<uint8_t*>(AllocateScratch(sliceBytes));
                // 32 bytes per pixel are two slices of four 4-byte floats, as AverageSlices
                // expects.
                if (kind == ComponentKind::kOther && scratch != nullptr)
                    floatScratch = static_cast<float*>(AllocateScratch(static_cast<size_t>(w2) * h2 * 32));
                // Leaves the loop rather than the function, so that whichever block was obtained
                // is still freed below.
                if (scratch == nullptr || (kind == ComponentKind::kOther && floatScratch == nullptr))
                    break;
            }
            const size_t sourceSlice = LevelBytes(w, h, format);
            for (int32_t j = 0; j < d2 && filtered; ++j)
            {
                uint8_t* target = destination + sliceBytes * j;
                // Slices 2j and 2j + 1 make slice j, the first halved straight into its final
                // place and the second into scratch. With depth 5 there are two results, from
                // slices 0 to 3, and slice 4 is not used.
                filtered = Halve(format, kind, blitScales, w, h, source + sourceSlice * (2 * j), w2, h2, target) &&
                           Halve(format, kind, blitScales, w, h, source + sourceSlice * (2 * j + 1), w2, h2, scratch);
                if (filtered)
                    AverageSlices(target, scratch, w2, h2, format, kind, floatScratch);
            }
        }
        // The level just written becomes the input of the next, which is why the levels have to be
        // built in order.
        source = destination;
        w = w2, h = h2, d = d2;
    }
    if (scratch != nullptr)
        VISTREL_FREE(MemLabelId::TempAlloc, scratch);
    if (floatScratch != nullptr)
        VISTREL_FREE(MemLabelId::TempAlloc, floatScratch);
}
