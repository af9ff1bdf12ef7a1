/*
 * Resizes images one destination row at a time, by nearest pixel or by blending four neighbours.
 * ImageBlitScaled picks a working format, maps each destination row to a 16.16 source position,
 * brings the source rows it needs into that format, runs a row kernel and converts the result
 * where the destination differs. ImageBlitScaledFloat instead converts whole images before and
 * after BilinearBlitFloat. The kernels keep no state: positions, weights and row pointers travel
 * in RowKernelParams, whose union carries an integer row fraction on the first path and a float
 * one on the second.
 */
#include "graphics/meshes/ImageScaling.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

#include "core/log/Log.h"
#include "core/math/HalfFloat.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// Source position of the first output pixel and the step, 16.16 fixed point in
// 64 bits so that sizes of 32768 pixels and more map correctly.
struct AxisMapping
{
    // The high bits are a pixel index and the low 16 bits the way to the next pixel: 98304 is
    // halfway between pixels 1 and 2.
    uint64_t start;
    uint64_t step;
};

// Used for columns and rows alike. Both sizes must be at least 1, since the destination size is a
// divisor. The divisions round down, so the last output pixel never maps beyond the last source
// pixel.
AxisMapping MapAxis(int32_t sourceSize, int32_t destinationSize, bool bilinear)
{
    const uint64_t s = static_cast<uint64_t>(sourceSize), d = static_cast<uint64_t>(destinationSize);
    if (!bilinear)
    {
        // Starting half a step in samples the middle of each output pixel's span. From 4 pixels to
        // 2 the step is 131072 and the start 65536, which picks pixels 1 and 3; from 2 to 4 the
        // picks are 0, 0, 1, 1.
        const uint64_t step = (s << 16) / d;
        return {step / 2, step};
    }
    // Shrinking makes the step at least 65536, so taking half a pixel off the start cannot wrap
    // below zero. From 4 pixels to 2 the positions are 0.5 and 2.5, which blend pixels 0 with 1
    // and 2 with 3.
    if (d < s)
    {
        const uint64_t step = (s << 16) / d;
        return {step / 2 - 32768, step};
    }
    // Enlarging: the first and last output pixels fall exactly on the first and last source pixels.
    return {0, ((s << 16) - 65536) / std::max<uint64_t>(d - 1, 1)};
}

// Source pixel and its right neighbour for output pixel k.
struct Neighbours
{
    uint64_t left, right;
    uint32_t fraction; // low 16 bits of the position
};

// Relies on positions from MapAxis, where no output pixel but the last can land on the last source
// pixel. That is why the right neighbour is clamped for the last one alone: going from 3 pixels to
// 5, it sits at 131072, giving left 2 and right min(3, 2) = 2.
Neighbours NeighboursOf(const RowKernelParams& params, uint64_t k)
{
    // A source one pixel wide has no right neighbour, so both sides read pixel 0.
    if (params.srcWidth < 2)
        return {0, 0, 0};
    const uint64_t p = params.x + k * params.xStep;
    const uint64_t i = p >> 16;
    const uint64_t right = k + 1 == params.count ? std::min(i + 1, params.srcWidth - 1) : i + 1;
    return {i, right, static_cast<uint32_t>(p & 0xFFFF)};
}

// Copies whole pixels by size without looking at their format, so one instance serves every format
// of that size. MapAxis keeps the indices inside the row, hence no clamp here.
template<int Bytes>
void PointScaleRow(const RowKernelParams& params)
{
    for (uint64_t k = 0; k < params.count; ++k)
        std::memcpy(params.dst + k * Bytes, params.src + ((params.x + k * params.xStep) >> 16) * Bytes, Bytes);
}

// Truncating blend with weights of W bits.
template<int W>
uint32_t Blend(uint32_t a, uint32_t b, uint32_t w)
{
    // The two weights add up to 1 << W, so equal inputs come back unchanged and the result never
    // exceeds the larger one. With W = 8, blending 10 and 20 at w = 128 gives (1280 + 2560) >> 8 =
    // 15.
    return static_cast<uint32_t>((uint64_t(a) * ((1u << W) - w) + uint64_t(b) * w) >> W);
}

// Blends along each row first, then between the two rows. Each of the three blends truncates, so
// changing their order can change the low bits of the result.
template<int W>
uint32_t Bilinear(uint32_t a0, uint32_t b0, uint32_t a1, uint32_t b1, uint32_t wx, uint32_t wy)
{
    return Blend<W>(Blend<W>(a0, b0, wx), Blend<W>(a1, b1, wx), wy);
}

// Element i of a row of `T`; rows may start at any address.
template<typename T>
uint32_t LoadElement(const uint8_t* row, uint64_t i)
{
    T value;
    std::memcpy(&value, row + i * sizeof(T), sizeof(T));
    return value;
}

// Narrowing loses nothing for blended values, which stay within the range of the inputs loaded as
// the same type.
template<typename T>
void StoreElement(uint8_t* row, uint64_t i, uint32_t value)
{
    const T narrowed = static_cast<T>(value);
    std::memcpy(row + i * sizeof(T), &narrowed, sizeof(T));
}

// Channels of `T` (8 or 16 bits) blended with weights of W bits.
template<typename T, int Channels, int W>
void BilinearChannelsRow(const RowKernelParams& params)
{
    const uint8_t* row0 = params.src;
    const uint8_t* row1 = params.src2;
    // The row weight is the same for the whole row; keeping the top W bits turns a fraction of
    // 49152 into 192 when W is 8.
    const uint32_t wy = (params.yFraction & 0xFFFF) >> (16 - W);
    for (uint64_t k = 0; k < params.count; ++k)
    {
        const Neighbours n = NeighboursOf(params, k);
        const uint32_t wx = n.fraction >> (16 - W);
        for (int c = 0; c < Channels; ++c)
        {
            const uint64_t left = n.left * Channels + c, right = n.right * Channels + c;
            StoreElement<T>(params.dst, k * Channels + c,
                            Bilinear<W>(LoadElement<T>(row0, left), LoadElement<T>(row0, right), LoadElement<T>(row1, left), LoadElement<T>(row1, right), wx, wy));
        }
    }
}

// Position and width of one field inside a 16-bit pixel, with the shift counted from the lowest
// bit.
struct PackedField
{
    uint8_t shift, bits;
};
constexpr PackedField k565Fields[] = {{11, 5}, {5, 6}, {0, 5}};
constexpr PackedField k4444Fields[] = {{12, 4}, {8, 4}, {4, 4}, {0, 4}};

// 16-bit pixels of bit fields, each field blended with weights of W bits.
template<const PackedField* Fields, int FieldCount, int W>
void BilinearPackedRow(const RowKernelParams& params)
{
    const uint8_t* row0 = params.src;
    const uint8_t* row1 = params.src2;
    const uint32_t wy = (params.yFraction & 0xFFFF) >> (16 - W);
    for (uint64_t k = 0; k < params.count; ++k)
    {
        const Neighbours n = NeighboursOf(params, k);
        const uint32_t wx = n.fraction >> (16 - W);
        uint32_t pixel = 0;
        for (int f = 0; f < FieldCount; ++f)
        {
            const uint32_t mask = (1u << Fields[f].bits) - 1;
            const auto field = [&](const uint8_t* row, uint64_t i) { return (LoadElement<uint16_t>(row, i) >> Fields[f].shift) & mask; };
            // A blend cannot exceed its largest input, so the result fits its field and OR cannot
            // disturb a neighbouring one. Halfway between field values 31 and 0 with W = 5, the
            // weight is 32768 >> 11 = 16 and the result (31 * 16) >> 5 = 15.
            pixel |= Bilinear<W>(field(row0, n.left), field(row0, n.right), field(row1, n.left), field(row1, n.right), wx, wy) << Fields[f].shift;
        }
        StoreElement<uint16_t>(params.dst, k, pixel);
    }
}

// The same order as Bilinear, along the rows and then between them, but in floats and without
// truncating weights to W bits.
float Lerp2D(float a0, float b0, float a1, float b1, float fx, float fy)
{
    return (1.0f - fy) * ((1.0f - fx) * a0 + fx * b0) + fy * ((1.0f - fx) * a1 + fx * b1);
}

// Loads and stores go through memcpy because a row need not be aligned for float access.
struct FloatElement
{
    static float Load(const uint8_t* p, int c)
    {
        float f;
        std::memcpy(&f, p + 4 * c, 4);
        return f;
    }
    static void Store(uint8_t* p, int c, float f) { std::memcpy(p + 4 * c, &f, 4); }
};

// Widens to float on load and narrows on store, so the blend itself runs in full float precision.
struct HalfElement
{
    static float Load(const uint8_t* p, int c)
    {
        uint16_t h;
        std::memcpy(&h, p + 2 * c, 2);
        return HalfToFloat(h);
    }
    static void Store(uint8_t* p, int c, float f)
    {
        const uint16_t h = FloatToHalf(f);
        std::memcpy(p + 2 * c, &h, 2);
    }
};

// Shared exponent: unpacked to four lanes, blended, packed again.
struct SharedExponentPixel
{
    static constexpr int kChannels = 4;
    static constexpr int kBytes = 4;
    static void Load(const uint8_t* p, float out[4])
    {
        uint32_t word;
        std::memcpy(&word, p, 4);
        UnpackRGB9E5(word, out);
    }
    static void Store(uint8_t* p, const float in[4])
    {
        // Three lanes are packed; the fourth is blended along with them and then dropped.
        const uint32_t word = PackRGB9E5(in[0], in[1], in[2]);
        std::memcpy(p, &word, 4);
    }
};

// Gives plain channel layouts the same members as SharedExponentPixel, so BilinearFloatRow can
// take either.
template<typename Element, int Channels>
struct ElementPixel
{
    static constexpr int kChannels = Channels;
    // An element type other than FloatElement counts as two bytes per channel; a new element of
    // another size needs its own case here.
    static constexpr int kBytes = Channels * (std::is_same_v<Element, FloatElement> ? 4 : 2);
    static void Load(const uint8_t* p, float out[Channels])
    {
        for (int c = 0; c < Channels; ++c)
            out[c] = Element::Load(p, c);
    }
    static void Store(uint8_t* p, const float in[Channels])
    {
        for (int c = 0; c < Channels; ++c)
            Element::Store(p, c, in[c]);
    }
};

// Reads the row weight from yFractionFloat, which shares storage with yFraction. The caller must
// set the float member, or the integer's bits would be read as a float.
template<typename Pixel>
void BilinearFloatRow(const RowKernelParams& params)
{
    const float fy = params.yFractionFloat;
    for (uint64_t k = 0; k < params.count; ++k)
    {
        const Neighbours n = NeighboursOf(params, k);
        // The fraction is below 65536, so fx stays below 1; 32768 becomes 0.5.
        const float fx = static_cast<float>(n.fraction) * (1.0f / 65536.0f);
        float a0[Pixel::kChannels], b0[Pixel::kChannels], a1[Pixel::kChannels], b1[Pixel::kChannels], result[Pixel::kChannels];
        Pixel::Load(params.src + n.left * Pixel::kBytes, a0);
        Pixel::Load(params.src + n.right * Pixel::kBytes, b0);
        Pixel::Load(params.src2 + n.left * Pixel::kBytes, a1);
        Pixel::Load(params.src2 + n.right * Pixel::kBytes, b1);
        for (int c = 0; c < Pixel::kChannels; ++c)
            result[c] = Lerp2D(a0[c], b0[c], a1[c], b1[c], fx, fy);
        Pixel::Store(params.dst + k * Pixel::kBytes, result);
    }
}

struct ScaleKernelRow
{
    GraphicsFormat format;
    ConversionKernelEntry entry;
};

// Searched by format. Each entry has a scalar kernel only, which lets BilinearBlitFloat call it
// directly. The BilinearFloatRow rows expect yFractionFloat and the others yFraction, so a new row
// must suit the path that will run it.
const ScaleKernelRow kBilinearKernels[] = {
    {88, {&BilinearChannelsRow<uint8_t, 4, 8>, nullptr, 0, 0}},
    {59, {&BilinearChannelsRow<uint8_t, 4, 8>, nullptr, 0, 0}},
    {8, {&BilinearChannelsRow<uint8_t, 4, 8>, nullptr, 0, 0}},
    {54, {&BilinearChannelsRow<uint8_t, 1, 8>, nullptr, 0, 0}},
    {5, {&BilinearChannelsRow<uint8_t, 1, 8>, nullptr, 0, 0}},
    {7, {&BilinearChannelsRow<uint8_t, 3, 8>, nullptr, 0, 0}},
    {58, {&BilinearChannelsRow<uint8_t, 3, 8>, nullptr, 0, 0}},
    {69, {&BilinearPackedRow<k565Fields, 3, 5>, nullptr, 0, 0}},
    {66, {&BilinearPackedRow<k4444Fields, 4, 4>, nullptr, 0, 0}},
    {67, {&BilinearPackedRow<k4444Fields, 4, 4>, nullptr, 0, 0}},
    {6, {&BilinearChannelsRow<uint8_t, 2, 16>, nullptr, 0, 0}},
    {21, {&BilinearChannelsRow<uint16_t, 1, 16>, nullptr, 0, 0}},
    {22, {&BilinearChannelsRow<uint16_t, 2, 16>, nullptr, 0, 0}},
    {23, {&BilinearChannelsRow<uint16_t, 3, 16>, nullptr, 0, 0}},
    {24, {&BilinearChannelsRow<uint16_t, 4, 16>, nullptr, 0, 0}},
    {49, {&BilinearFloatRow<ElementPixel<FloatElement, 1>>, nullptr, 0, 0}},
    {50, {&BilinearFloatRow<ElementPixel<FloatElement, 2>>, nullptr, 0, 0}},
    {51, {&BilinearFloatRow<ElementPixel<FloatElement, 3>>, nullptr, 0, 0}},
    {52, {&BilinearFloatRow<ElementPixel<FloatElement, 4>>, nullptr, 0, 0}},
    {89, {&BilinearFloatRow<ElementPixel<FloatElement, 4>>, nullptr, 0, 0}},
    {45, {&BilinearFloatRow<ElementPixel<HalfElement, 1>>, nullptr, 0, 0}},
    {46, {&BilinearFloatRow<ElementPixel<HalfElement, 2>>, nullptr, 0, 0}},
    {48, {&BilinearFloatRow<ElementPixel<HalfElement, 4>>, nullptr, 0, 0}},
    {73, {&BilinearFloatRow<SharedExponentPixel>, nullptr, 0, 0}},
};

struct PointKernelRow
{
    int32_t bytes;
    ConversionKernelEntry entry;
};
// Pixel sizes absent from this table have no point kernel, and ImageBlitScaled then falls back to
// format 88.
const PointKernelRow kPointKernels[] = {
    {1, {&PointScaleRow<1>, nullptr, 0, 0}}, {2, {&PointScaleRow<2>, nullptr, 0, 0}}, {3, {&PointScaleRow<3>, nullptr, 0, 0}},
    {4, {&PointScaleRow<4>, nullptr, 0, 0}}, {6, {&PointScaleRow<6>, nullptr, 0, 0}}, {8, {&PointScaleRow<8>, nullptr, 0, 0}},
};

const ConversionKernelEntry* FindBilinear(GraphicsFormat format)
{
    for (const ScaleKernelRow& row : kBilinearKernels)
    {
        if (row.format == format)
            return &row.entry;
    }
    return nullptr;
}

const ConversionKernelEntry* FindPoint(int32_t bytes)
{
    for (const PointKernelRow& row : kPointKernels)
    {
        if (row.bytes == bytes)
            return &row.entry;
    }
    return nullptr;
}

// The format the scaling kernel works in.
GraphicsFormat ChooseWorkingFormat(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode)
{
    if (source.format == destination.format)
        return source.format;
    // Puts the conversion on the side with the narrower rows. Shrinking from 512 to 128 pixels
    // scales in the source format and converts 128 pixels per row; enlarging from 128 to 512
    // converts the 128 source pixels first. Only widths are compared.
    if (mode == kImageBlitPoint)
        return destination.width < source.width ? source.format : destination.format;
    // The order is the preference: the first entry matching either side wins, so a blit between 69
    // and 54 works in 69 and converts the other side.
    for (GraphicsFormat format : {88u, 59u, 8u, 7u, 58u, 69u, 67u, 66u, 54u, 6u, 21u, 22u, 23u, 24u})
    {
        if (format == source.format || format == destination.format)
            return format;
    }
    return kGraphicsFormatNone;
}

// Meaningful for formats stored pixel by pixel; for a block format, a row one pixel wide still
// takes a whole block.
int32_t BytesPerPixel(GraphicsFormat format)
{
    return ComputeGraphicsFormatRowSize(1, format);
}

// Converted source rows, each slot tagged with the source row it holds.
struct RowCache
{
    uint8_t* slots[2];
    // -1 matches no real row, so the first fetch into a slot always converts.
    int64_t rows[2] = {-1, -1};

    // The parameters come by value, so setting src and dst here leaves the caller's block alone.
    // The returned row holds until the same slot is fetched for another row.
    uint8_t* Fetch(int32_t slot, int64_t row, ConversionPath& path, RowKernelParams convert, const ImageReference& source)
    {
        if (rows[slot] != row)
        {
            convert.src = source.GetRowPtr(static_cast<int32_t>(row));
            convert.dst = slots[slot];
            RunConversionPath(path, convert);
            rows[slot] = row;
        }
        return slots[slot];
    }
};
} // namespace

// The destination format matters in copy mode alone; the scaling modes read and write `from`. An
// unknown mode, or a format or pixel size missing from the tables, gives an empty call.
KernelCall GetBlitKernel(GraphicsFormat from, GraphicsFormat to, ImageBlitMode mode)
{
    const ConversionKernelEntry* entry = nullptr;
    if (mode == kImageBlitBilinear)
        entry = FindBilinear(from);
    else if (mode == kImageBlitPoint)
        entry = FindPoint(BytesPerPixel(from));
    else if (mode == kImageBlitCopy)
        entry = &GetConversionKernelEntry(from, to);
    return entry != nullptr ? GetConversionKernel(*entry) : KernelCall {};
}

void ImageBlitScaled(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode)
{
    // A block is no pixel: the kernels would step a whole block per pixel, past the rows.
    if (IsCompressedGraphicsFormat(source.format) || IsCompressedGraphicsFormat(destination.format))
    {
        LogUnsupportedConversion(source.format, destination.format);
        return;
    }
    GraphicsFormat working = ChooseWorkingFormat(source, destination, mode);
    KernelCall kernel = working == kGraphicsFormatNone ? KernelCall {} : GetBlitKernel(working, working, mode);
    if (kernel.IsEmpty())
    {
        // Format 88 stands in when the chosen format has no kernel, at the price of converting
        // each side that is not already 88.
        working = 88;
        kernel = GetBlitKernel(working, working, mode);
    }

    const bool convertSource = source.format != working;
    const bool convertDestination = destination.format != working;
    ConversionPath toWorking, fromWorking;
    if (convertSource)
        BuildConversionPath(source.format, working, toWorking);
    if (convertDestination)
        BuildConversionPath(working, destination.format, fromWorking);
    // Both routes are checked before any row is written, so a refused blit leaves the destination
    // untouched.
    if (toWorking.HasEmptyStep() || fromWorking.HasEmptyStep())
    {
        LogUnsupportedConversion(source.format, destination.format);
        return;
    }

    const bool bilinear = mode == kImageBlitBilinear;
    const AxisMapping xMap = MapAxis(source.width, destination.width, bilinear);
    const AxisMapping yMap = MapAxis(source.height, destination.height, bilinear);
    const uint8_t workingBytes = static_cast<uint8_t>(BytesPerPixel(working));

    // One scratch block for the whole call: the cached source rows, then the output row.
    const size_t sourceSlots = convertSource ? (bilinear ? 2 : 1) : 0;
    // Slots have one common size, wide enough for the longer of the rows that pass through
    // scratch. A bilinear blit from 100 to 200 pixels, converting both sides at 4 bytes, gets
    // slots of 800 bytes, with the output row at offset 1600.
    const size_t rowPixels = std::max(convertSource ? source.width : 0, convertDestination ? destination.width : 0);
    const size_t slotBytes = rowPixels * workingBytes;
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[(sourceSlots + (convertDestination ? 1 : 0)) * slotBytes + 1]);
    // In point mode the second pointer is not a source slot and may be the output row itself. It
    // is left alone because slot 1 is fetched for bilinear only and its tag stays -1.
    RowCache cache {{scratch.get(), scratch.get() + slotBytes}};
    uint8_t* const outputRow = scratch.get() + sourceSlots * slotBytes;

    RowKernelParams convertIn {};
    convertIn.srcBytesPerPixel = static_cast<uint8_t>(BytesPerPixel(source.format));
    convertIn.dstBytesPerPixel = workingBytes;
    convertIn.count = static_cast<uint64_t>(source.width);
    convertIn.srcWidth = convertIn.count;

    RowKernelParams scale {};
    scale.dstBytesPerPixel = workingBytes;
    scale.srcBytesPerPixel = workingBytes;
    scale.count = static_cast<uint64_t>(destination.width);
    scale.srcWidth = static_cast<uint64_t>(source.width);
    scale.x = xMap.start;
    scale.xStep = xMap.step;

    RowKernelParams convertOut {};
    // The output row is reused for each destination row, so it must be converted out before the
    // next kernel run overwrites it.
    convertOut.src = outputRow;
    convertOut.srcBytesPerPixel = workingBytes;
    convertOut.dstBytesPerPixel = static_cast<uint8_t>(BytesPerPixel(destination.format));
    convertOut.count = static_cast<uint64_t>(destination.width);
    convertOut.srcWidth = convertOut.count;

    uint64_t y = yMap.start;
    for (int32_t row = 0; row < destination.height; ++row, y += yMap.step)
    {
        const int64_t r0 = static_cast<int64_t>(y >> 16);
        // On the last source row both pointers name that row, which keeps the blend from reading
        // below the image.
        const int64_t r1 = r0 + 1 < source.height ? r0 + 1 : r0;
        if (convertSource)
        {
            // Moving from rows 4 and 5 to rows 5 and 6, slot 1 already holds row 5. Swapping the
            // pointers first lets slot 0 hit, and only row 6 is converted; fetching slot 0 without
            // the swap would convert row 5 again.
            if (cache.rows[0] != r0 && cache.rows[1] == r0)
            {
                std::swap(cache.slots[0], cache.slots[1]);
                std::swap(cache.rows[0], cache.rows[1]);
            }
            scale.src = cache.Fetch(0, r0, toWorking, convertIn, source);
            scale.src2 = bilinear ? cache.Fetch(1, r1, toWorking, convertIn, source) : scale.src;
        }
        else
        {
            scale.src = source.GetRowPtr(static_cast<int32_t>(r0));
            scale.src2 = source.GetRowPtr(static_cast<int32_t>(r1));
        }
        scale.dst = convertDestination ? outputRow : destination.GetRowPtr(row);
        scale.yFraction = static_cast<uint32_t>(y & 0xFFFF);
        kernel.Run(scale);
        if (convertDestination)
        {
            convertOut.dst = destination.GetRowPtr(row);
            RunConversionPath(fromWorking, convertOut);
        }
    }
}

void BilinearBlitFloat(const ImageReference& source, const ImageReference& destination)
{
    if (source.format != destination.format)
    {
        LogFormat(kLogError, "Bilinear floating-point blitter is not supported for different pixel formats");
        return;
    }
    const ConversionKernelEntry* kernel = FindBilinear(source.format);
    // A missing kernel or missing pixels ends the call without a log entry, unlike a format
    // mismatch.
    if (kernel == nullptr || source.data == nullptr || destination.data == nullptr)
        return;
    const AxisMapping xMap = MapAxis(source.width, destination.width, true);
    const AxisMapping yMap = MapAxis(source.height, destination.height, true);

    RowKernelParams params {};
    params.srcBytesPerPixel = params.dstBytesPerPixel = static_cast<uint8_t>(BytesPerPixel(source.format));
    params.count = static_cast<uint64_t>(destination.width);
    params.srcWidth = static_cast<uint64_t>(source.width);
    params.x = xMap.start;
    params.xStep = xMap.step;
    uint64_t y = yMap.start;
    for (int32_t row = 0; row < destination.height; ++row, y += yMap.step)
    {
        const int32_t r0 = static_cast<int32_t>(y >> 16);
        params.src = source.GetRowPtr(r0);
        params.src2 = source.GetRowPtr(r0 + 1 < source.height ? r0 + 1 : r0);
        params.dst = destination.GetRowPtr(row);
        // The float member is set, as the kernels for floating-point formats read it; the integer
        // kernels would misread these bits.
        params.yFractionFloat = static_cast<float>(y & 0xFFFF) * (1.0f / 65536.0f);
        kernel->scalarKernel(params);
    }
}

void ImageBlitScaledFloat(const ImageReference& source, const ImageReference& destination)
{
    const bool floatSource = IsFloatFormat(source.format);
    const bool floatDestination = IsFloatFormat(destination.format);
    // Two different floating-point formats also come this way and are refused with a log entry by
    // BilinearBlitFloat. One shared format without a scaling kernel goes on to the route below.
    if (floatSource && floatDestination && (source.format != destination.format || FindBilinear(source.format) != nullptr))
    {
        BilinearBlitFloat(source, destination);
        return;
    }
    // Scaled in the float side's format, or in RGBA floats for one without a
    // scaling kernel (RG11B10): left unscaled it would write nothing.
    const GraphicsFormat floatFormat = floatSource ? source.format : destination.format;
    const GraphicsFormat working = FindBilinear(floatFormat) != nullptr ? floatFormat : 52;
    // Both conversions are checked before any image is allocated or written, so half a route is
    // never run.
    if (!CanImageBlitCopy(source.format, working) || !CanImageBlitCopy(working, destination.format))
    {
        LogUnsupportedConversion(source.format, destination.format);
        return;
    }
    // Declared at this level because scaledSource may refer to its pixels until the last scaling
    // call is done.
    Image converted;
    ImageReference scaledSource = source;
    if (source.format != working)
    {
        converted.Construct(source.width, source.height, working);
        ImageBlitConvert(source, converted);
        scaledSource = converted;
    }
    if (destination.format == working)
    {
        BilinearBlitFloat(scaledSource, destination);
        return;
    }
    // Reached when the destination needs converting: scaling goes to an intermediate image of the
    // destination's size, so the final conversion is between equal sizes.
    Image scaled(destination.width, destination.height, working);
    BilinearBlitFloat(scaledSource, scaled);
    ImageBlitConvert(scaled, destination);
}
