/*
 * Translates between the engine's GraphicsFormat numbers and Metal's pixel, vertex and data types,
 * and answers size, block and capability questions about them. The forward direction reads one of
 * two tables, for Apple or other GPUs, each built on top of a shared one; the reverse direction
 * scans separate lists. A MetalFormatTarget carries the GPU kind and OS level into both
 * directions, and the overloads without one ask the running system. InitMetalFormatCaps fills the
 * per-format usage masks from the same numbers, so a change to a mapping has to be carried through
 * the tables, the reverse lists, the size queries and the masks.
 */
#include "graphics/metal/MetalFormats.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>

#include "files/platform/SystemInfo.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/image/PixelAccess.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr int32_t kOS13 = 130000;

// An entry that no row fills keeps the invalid Metal format, which is how a GraphicsFormat without
// a Metal counterpart is reported.
struct Mapping
{
    MTLPixelFormat metal = MTLPixelFormatInvalid;
    GraphicsFormat upload = kGraphicsFormatNone;  // none: the format itself
};

using MappingTable = std::array<Mapping, kGraphicsFormatCount>;

// Several formats may share one Metal format. {{3, 56, 87}, 71, 4} maps formats 3, 56 and 87 to
// Metal format 71 with their texels converted to format 4 for upload, while {{4}, 71, 0} takes
// format 4 as it is.
struct Row
{
    std::initializer_list<GraphicsFormat> formats;
    NSUInteger metal;
    GraphicsFormat via;
};

// Whole entries are assigned, so a format listed again in a later row would take the later
// mapping.
void Apply(MappingTable& table, std::initializer_list<Row> rows)
{
    for (const Row& row : rows)
        for (GraphicsFormat format : row.formats)
            table[format] = {MTLPixelFormat(row.metal), row.via};
}

// Fills consecutive GraphicsFormats starting at `first`, so the position in the list is the
// mapping: from 110 on, {161, 160, ...} gives 110 the value 161 and 111 the value 160. Dropping a
// value would shift the ones after it.
void ApplySequence(MappingTable& table, GraphicsFormat first, std::initializer_list<NSUInteger> metals)
{
    for (NSUInteger metal : metals)
        table[first++] = {MTLPixelFormat(metal), kGraphicsFormatNone};
}

MappingTable BuildSharedTable()
{
    MappingTable table{};
    Apply(table, {
        // 8-bit
        {{3, 56, 87}, 71, 4}, {{4}, 71, 0}, {{5, 53}, 10, 0}, {{6}, 30, 0}, {{7, 58, 88}, 70, 8}, {{8}, 70, 0},
        {{9}, 12, 0}, {{10}, 32, 0}, {{11, 60, 61}, 72, 12}, {{12}, 72, 0}, {{13}, 13, 0}, {{14}, 33, 0},
        {{15, 62, 63}, 73, 16}, {{16}, 73, 0}, {{17}, 14, 0}, {{18}, 34, 0}, {{19, 64, 65}, 74, 20}, {{20}, 74, 0},
        {{54}, 1, 0}, {{57}, 81, 0}, {{59}, 80, 0},
        // 16-bit
        {{21, 55}, 20, 0}, {{22}, 60, 0}, {{23}, 110, 24}, {{24}, 110, 0}, {{25}, 22, 0}, {{26}, 62, 0},
        {{27}, 112, 28}, {{28}, 112, 0}, {{29}, 23, 0}, {{30}, 63, 0}, {{31}, 113, 32}, {{32}, 113, 0},
        {{33}, 24, 0}, {{34}, 64, 0}, {{35}, 114, 36}, {{36}, 114, 0}, {{45}, 25, 0}, {{46}, 65, 0},
        {{47}, 115, 48}, {{48}, 115, 0},
        // 32-bit
        {{37}, 53, 0}, {{38}, 103, 0}, {{39}, 123, 40}, {{40}, 123, 0}, {{41}, 54, 0}, {{42}, 104, 0},
        {{43}, 124, 44}, {{44}, 124, 0}, {{49}, 55, 0}, {{50}, 105, 0}, {{51}, 125, 52}, {{52, 89}, 125, 0},
        // packed
        {{73}, 93, 0}, {{74}, 92, 0}, {{75}, 90, 0}, {{76}, 91, 0}, {{78}, 94, 0},
        // depth and special (90 depends on the OS, see below)
        {{90}, 250, 0}, {{93, 143}, 252, 0}, {{94, 142}, 260, 0}, {{95}, 253, 0}, {{141, 144}, 240, 0},
    });
    return table;
}

// Adds what Apple GPUs can store natively: one- and two-channel sRGB, packed 16-bit,
// extended-range, EAC/ETC2, PVRTC and ASTC formats.
MappingTable BuildAppleTable()
{
    MappingTable table = BuildSharedTable();
    Apply(table, {
        {{1}, 11, 0}, {{2}, 31, 0}, {{66}, 42, 0}, {{67}, 42, 66}, {{68}, 40, 69}, {{69}, 40, 0}, {{70}, 41, 0},
        {{71}, 41, 70}, {{72}, 43, 0}, {{81}, 555, 83}, {{83}, 555, 0}, {{82}, 554, 84}, {{84}, 554, 0},
        {{85}, 553, 0}, {{86}, 552, 0}, {{118, 120}, 180, 0}, {{119}, 181, 0}, {{121}, 183, 0}, {{122}, 182, 0},
        {{123}, 179, 0}, {{124}, 178, 0}, {{125}, 170, 0}, {{126}, 172, 0}, {{127}, 174, 0}, {{128}, 176, 0},
    });
    // Each sRGB/linear PVRTC pair is swapped against Metal's order.
    ApplySequence(table, 110, {161, 160, 163, 162, 165, 164, 167, 166});
    // sRGB and LDR ASTC formats alternate for the same block size: 129 gets 186 and 130 gets 204,
    // both 4x4, up to 139 and 140 with 200 and 218, both 12x12.
    ApplySequence(table, 129, {186, 204, 188, 206, 190, 208, 194, 212, 198, 216, 200, 218});
    // The HDR forms of the same six block sizes, 4x4, 5x5, 6x6, 8x8, 10x10 and 12x12, without an
    // sRGB partner in between.
    ApplySequence(table, 145, {222, 224, 226, 230, 234, 236});
    return table;
}

// These formats have no native storage in this table, so their rows name a wider upload format: 66
// to 72 are expanded to format 8, and 81 to 86 to format 48.
MappingTable BuildOtherTable()
{
    MappingTable table = BuildSharedTable();
    // No sRGB one- and two-channel formats; packed 16-bit formats become RGBA8
    // and extended-range ones RGBA16 float.
    Apply(table, {
        {{1}, 10, 0}, {{2}, 30, 0}, {{66, 67, 68, 69, 70, 71, 72}, 70, 8}, {{81, 82, 83, 84, 85, 86}, 115, 48},
    });
    return table;
}

// Must match the six formats that BuildAppleTable places from 145 on; both mapping directions use
// it to hold HDR ASTC back before OS 13.
bool IsASTCHDR(GraphicsFormat format) { return format >= 145 && format <= 150; }

// One GraphicsFormat is chosen per Metal format, so a round trip need not return the starting
// value: format 3 maps to Metal 71, and 71 maps back to 4.
struct ReverseRow
{
    NSUInteger metal;
    GraphicsFormat format;
};

constexpr ReverseRow kReverseShared[] = {
    {1, 54}, {10, 5}, {12, 9}, {13, 13}, {14, 17}, {20, 21}, {22, 25}, {23, 29}, {24, 33}, {25, 45}, {30, 6},
    {32, 10}, {33, 14}, {34, 18}, {53, 37}, {54, 41}, {55, 49}, {60, 22}, {62, 26}, {63, 30}, {64, 34}, {65, 46},
    {70, 8}, {71, 4}, {72, 12}, {73, 16}, {74, 20}, {80, 59}, {81, 57}, {90, 75}, {91, 76}, {92, 74}, {93, 73},
    {94, 78}, {103, 38}, {104, 42}, {105, 50}, {110, 24}, {112, 28}, {113, 32}, {114, 36}, {115, 48}, {123, 40},
    {124, 44}, {125, 52}, {240, 141}, {252, 93}, {253, 95}, {260, 94}, {250, 90},
};

constexpr ReverseRow kReverseApple[] = {
    {11, 1}, {31, 2}, {40, 69}, {41, 70}, {42, 66}, {43, 72}, {160, 111}, {161, 110}, {162, 113}, {163, 112},
    {164, 115}, {165, 114}, {166, 117}, {167, 116}, {170, 125}, {172, 126}, {174, 127}, {176, 128}, {178, 124},
    {179, 123}, {180, 120}, {181, 119}, {182, 122}, {183, 121}, {186, 129}, {188, 131}, {190, 133}, {194, 135},
    {198, 137}, {200, 139}, {204, 130}, {206, 132}, {208, 134}, {212, 136}, {216, 138}, {218, 140}, {552, 86},
    {553, 85}, {554, 84}, {555, 83}, {222, 145}, {224, 146}, {226, 147}, {230, 148}, {234, 149}, {236, 150},
};

bool InList(NSUInteger value, std::initializer_list<NSUInteger> values)
{
    for (NSUInteger v : values)
        if (v == value)
            return true;
    return false;
}

// Both ends are included.
bool InRange(NSUInteger value, NSUInteger first, NSUInteger last) { return value >= first && value <= last; }

// Spans the sRGB (from 186), LDR (from 204) and HDR (from 222) groups, together with the unused
// values between them.
bool IsASTCMetalFormat(NSUInteger format) { return InRange(format, 186, 236); }

// Block side of an ASTC format by its shape, in Metal's order within each of the three groups.
uint32_t ASTCBlockSide(NSUInteger format, const uint8_t (&sides)[15])
{
    // The three groups list their block sizes in the same order, so the offset from the group's
    // first value indexes one table. 213 is 204 + 9, which gives width 10 and height 5. Unused
    // values hit a zero entry or an index of 15 or more and yield 1, so callers can divide by the
    // result.
    const NSUInteger base = format >= 222 ? 222 : format >= 204 ? 204 : 186;
    const NSUInteger index = format - base;
    return index < 15 && sides[index] != 0 ? sides[index] : 1;
}

constexpr uint8_t kASTCBlockWidths[15] = {4, 5, 5, 6, 6, 0, 8, 8, 8, 10, 10, 10, 10, 12, 12};
constexpr uint8_t kASTCBlockHeights[15] = {4, 4, 5, 5, 6, 0, 5, 6, 8, 5, 6, 8, 10, 10, 12};
}  // namespace

MetalFormatTarget GetCurrentMetalFormatTarget()
{
    return {GetGraphicsCaps().isAppleGPU, GetOSVersionNumber() >= kOS13};
}

MTLPixelFormat MapGraphicsFormatToMetal(GraphicsFormat format, GraphicsFormat* uploadFormat, const MetalFormatTarget& target)
{
    static const MappingTable kApple = BuildAppleTable();
    static const MappingTable kOther = BuildOtherTable();
    // Written before the checks, so the caller gets a usable value even when the result is
    // invalid; it is replaced below only if the mapping names another upload format.
    if (uploadFormat)
        *uploadFormat = format;
    if (!IsValidGraphicsFormat(format))
        return MTLPixelFormatInvalid;
    // The tables are built once and do not know the OS, so formats that need OS 13 are refused
    // here, before the lookup.
    if (!target.os13 && (format == 90 || IsASTCHDR(format)))
        return MTLPixelFormatInvalid;
    const Mapping& mapping = (target.appleGPU ? kApple : kOther)[format];
    if (uploadFormat && mapping.upload != kGraphicsFormatNone)
        *uploadFormat = mapping.upload;
    return mapping.metal;
}

MTLPixelFormat MapGraphicsFormatToMetal(GraphicsFormat format, GraphicsFormat* uploadFormat)
{
    return MapGraphicsFormatToMetal(format, uploadFormat, GetCurrentMetalFormatTarget());
}

MTLPixelFormat MapGraphicsFormatToMetalFormat(GraphicsFormat format)
{
    return MapGraphicsFormatToMetal(format, nullptr);
}

GraphicsFormat MapMetalToGraphicsFormat(MTLPixelFormat format, const MetalFormatTarget& target)
{
    // Mirrors the OS check of the forward mapping, so a 16-bit depth format that cannot be
    // requested is not reported either.
    if (format == MTLPixelFormatDepth16Unorm && !target.os13)
        return kGraphicsFormatNone;
    for (const ReverseRow& row : kReverseShared)
        if (row.metal == format)
            return row.format;
    if (!target.appleGPU)
        return kGraphicsFormatNone;
    // Reached only for Apple GPUs; the HDR ASTC rows additionally need OS 13, as in the forward
    // mapping.
    for (const ReverseRow& row : kReverseApple)
        if (row.metal == format)
            return IsASTCHDR(row.format) && !target.os13 ? kGraphicsFormatNone : row.format;
    return kGraphicsFormatNone;
}

GraphicsFormat MapMetalToGraphicsFormat(MTLPixelFormat format)
{
    return MapMetalToGraphicsFormat(format, GetCurrentMetalFormatTarget());
}

MTLPixelFormat GetStencilViewFormat(GraphicsFormat depthFormat)
{
    // Only the combined depth and stencil format has a separate stencil view. Several
    // GraphicsFormats can lead to it, such as 94 and 142, which is why the mapped Metal format is
    // compared.
    return MapGraphicsFormatToMetalFormat(depthFormat) == MTLPixelFormatDepth32Float_Stencil8 ? MTLPixelFormatX32_Stencil8
                                                                                              : MTLPixelFormatInvalid;
}

// Bytes of one texel, or of one block for compressed formats, and 0 for a value in none of the
// lists. 16-bit depth (250) has a size only from OS 13 on, in step with the mappings.
uint32_t GetMetalFormatPixelSize(MTLPixelFormat format, bool os13)
{
    const NSUInteger f = format;
    if (f == 1 || InRange(f, 10, 14) || f == 253)
        return 1;
    // BGR5A1 (43) is as packed as the three before it.
    if (f == 20 || InRange(f, 22, 25) || InRange(f, 30, 34) || InRange(f, 40, 43) || (f == 250 && os13))
        return 2;
    if (InRange(f, 53, 55) || f == 60 || InRange(f, 62, 65) || InRange(f, 70, 74) || f == 80 || f == 81 || InRange(f, 90, 94) ||
        InList(f, {252, 554, 555}))
        return 4;
    // Compressed formats: the bytes of one block. ETC2 RGB8 and RGB8A1 and EAC
    // R11 hold 8 bytes a 4x4 block, EAC RG11 and RGBA8 16.
    if (InRange(f, 103, 105) || f == 110 || InRange(f, 112, 115) || InRange(f, 160, 167) ||
        InList(f, {170, 172, 180, 181, 182, 183, 260, 552, 553}))
        return 8;
    if (InRange(f, 123, 125) || IsASTCMetalFormat(f) || InList(f, {174, 176, 178, 179}))
        return 16;
    return 0;
}

// Smallest texture width in texels: 1 for uncompressed formats and the block width for EAC, ETC2
// and ASTC. PVRTC needs two blocks a side, hence 16 at 2 bits a texel (two 8-wide blocks) and 8 at
// 4 bits (two 4-wide blocks).
uint32_t GetMetalFormatMinSize(MTLPixelFormat format)
{
    const NSUInteger f = format;
    if (!InRange(f, 160, 236))
        return 1;
    if (InList(f, {160, 161, 164, 165}))
        return 16;
    if (InList(f, {162, 163, 166, 167}))
        return 8;
    if (InList(f, {170, 172, 174, 176, 178, 179, 180, 181, 182, 183}))
        return 4;
    if (IsASTCMetalFormat(f))
        return ASTCBlockSide(f, kASTCBlockWidths);
    return 1;
}

// Differs from the minimum size only for ASTC, whose blocks may be wider than high. For PVRTC it
// returns the two-block minimum, so GetMetalFormatBlockShape handles that family itself.
uint32_t GetMetalFormatBlockHeight(MTLPixelFormat format)
{
    return IsASTCMetalFormat(format) ? ASTCBlockSide(format, kASTCBlockHeights) : GetMetalFormatMinSize(format);
}

MetalBlockShape GetMetalFormatBlockShape(MTLPixelFormat format)
{
    // 8x4 texels a block at 2 bits a texel, 4x4 at 4.
    if (IsPVRTCMetalFormat(format))
        return {GetMetalFormatMinSize(format) / 2, 4};
    return {GetMetalFormatMinSize(format), GetMetalFormatBlockHeight(format)};
}

bool IsBlitConvertibleFormat(MTLPixelFormat format)
{
    return InList(format, {10, 11, 20, 25, 30, 31, 40, 41, 42, 53, 55, 60, 65, 70, 71, 72, 80, 81, 90, 92, 93, 103, 105, 110, 115, 123,
                           125, 552, 553, 554, 555});
}

// Takes out the 32-bit unsigned integer formats (53, 103, 123) and four-channel 32-bit float
// (125).
bool IsBlendableFormat(MTLPixelFormat format)
{
    return IsBlitConvertibleFormat(format) && !InList(format, {53, 103, 123, 125});
}

bool IsFilterableFormat(MTLPixelFormat format)
{
    // Integer texels are read as they are: no sampler filters them.
    if (InList(format, {13, 14, 23, 24, 33, 34, 53, 54, 63, 64, 73, 74, 91, 103, 104, 113, 114, 123, 124}))
        return false;
    // Filtering of 32-bit floats varies between GPUs, so the answer for one, two and four channels
    // comes from the caps and is valid only once they are filled.
    if (InList(format, {55, 105, 125}))
        return GetGraphicsCaps().hasFloat32Filtering;
    return true;
}

bool IsPVRTCMetalFormat(MTLPixelFormat format) { return InRange(format, 160, 167); }
bool IsStencilMetalFormat(MTLPixelFormat format) { return InList(format, {253, 260, 261}); }

// Requires the same minimum size, the same answer on blit conversion, and both formats compressed
// or both not. 71 and 80 agree on all three; 71 and 73 do not, because 73 is not convertible.
bool AreFormatsCopyCompatible(MTLPixelFormat a, MTLPixelFormat b)
{
    return GetMetalFormatMinSize(a) == GetMetalFormatMinSize(b) && IsBlitConvertibleFormat(a) == IsBlitConvertibleFormat(b) &&
           InRange(a, 160, 236) == InRange(b, 160, 236);
}

// Reads gpuFamily and hasExtendedRangeFormats from the caps, so these must be set before the call.
// A format no list names keeps a mask of 0, meaning no supported use.
void InitMetalFormatCaps(GraphicsCaps& caps, const MTLDevice& device, const MetalFormatTarget& target)
{
    std::fill(std::begin(caps.formatUsage), std::end(caps.formatUsage), 0u);
    uint32_t multisample = 0;
    // The multisample usages are consecutive bits starting at kUsageMSAA2, so 2, 4, 8, 16 and 32
    // samples move the bit along by one each time.
    for (NSUInteger samples = 2, bit = kUsageMSAA2; samples <= 32; samples *= 2, ++bit)
        if (device.supportsTextureSampleCount(samples))
            multisample |= 1u << bit;
    const uint32_t everything = multisample | 0x433;  // sample, linear, render, blend, random write
    // 0x413 is 0x433 without 0x20, the blend bit. Below, 0x3 leaves just sampling and linear
    // filtering, and a bare 0x413 or 0x433 leaves out the multisample bits.
    const uint32_t integer = multisample | 0x413;     // no blending
    // Assigns the mask rather than adding to it, so a format named twice would keep only the later
    // one.
    auto set = [&](std::initializer_list<GraphicsFormat> formats, uint32_t mask) {
        for (GraphicsFormat format : formats)
            caps.formatUsage[format] = mask;
    };
    auto setRange = [&](GraphicsFormat first, GraphicsFormat last, uint32_t mask) {
        for (GraphicsFormat format = first; format <= last; ++format)
            caps.formatUsage[format] = mask;
    };

    set({1, 5, 9, 6, 10, 4, 8, 12, 57, 59, 21, 25, 22, 26, 24, 28, 45, 46, 48, 74, 75, 53, 55, 87, 88, 89}, everything);
    if (target.appleGPU)
        set({2}, everything);
    set({13, 17, 14, 18, 29, 33, 16, 20, 30, 34, 32, 36, 76}, integer);
    set({37, 38, 40, 41, 42, 44}, 0x413);
    set({54}, 0x3);
    // YUY2 is sampled only where the GPU can make its textures: a software GPU
    // cannot, and a texture claimed sampleable would be taken and never made.
    if ((device.supportedUsageOfPixelFormat(MTLPixelFormatGBGR422) & MTLTextureUsageShaderRead) != 0)
        set({141, 144}, 0x3);
    set({142, 143}, everything);
    if (target.appleGPU)
    {
        set({73, 66, 67, 68, 69, 70, 71, 72}, everything);
        set({49, 50}, 0x433);
        set({52}, 0x413);
        // Compressed formats can be sampled but not rendered to. The ASTC ranges after this one
        // are further tied to the GPU family.
        setRange(110, 128, 0x3);
        if (caps.gpuFamily >= 2)
            setRange(129, 140, 0x3);
        if (caps.gpuFamily >= 6)
            setRange(145, 150, 0x3);
        if (caps.hasExtendedRangeFormats)
            set({83, 84, 85, 86}, everything);
    }
    set({78}, everything);
    if (target.os13)
        set({90}, everything);
    set({93, 94, 95}, everything);

    // Pixel access follows what the pixel codecs and the read-back blitter take.
    for (GraphicsFormat format = 0; format < GraphicsFormat(std::size(caps.formatUsage)); ++format)
    {
        // Runs last because it builds on the masks set above: pixel reads and writes need a format
        // that can be sampled, and reading back from a render target needs one that can be
        // rendered.
        uint32_t& usage = caps.formatUsage[format];
        if ((usage & kUsageMaskSample) != 0)
        {
            if (AcceptsGetPixels(format))
                usage |= kUsageMaskGetPixels;
            if (AcceptsSetPixels(format))
                usage |= kUsageMaskSetPixels | kUsageMaskSetPixels32;
        }
        if ((usage & kUsageMaskRender) != 0 && IsBlitReadable(format))
            usage |= kUsageMaskReadPixels;
    }
}

// Channel format 0 with 3 dimensions gives 30, a three-float attribute. A 0 in the first column is
// the invalid vertex format: the 8- and 16-bit channels have no one-component entry here, so
// callers must handle an invalid result for inputs that are in range.
MTLVertexFormat GetMetalVertexFormat(int32_t channelFormat, int32_t dimension)
{
    // Rows: channel formats 0-12; columns: dimensions 1-4.
    static const uint8_t kFormats[13][4] = {
        {28, 29, 30, 31}, {0, 25, 26, 27}, {0, 7, 8, 9},     {0, 10, 11, 12}, {0, 19, 20, 21}, {0, 22, 23, 24}, {0, 1, 2, 3},
        {0, 4, 5, 6},     {0, 13, 14, 15}, {0, 16, 17, 18}, {36, 37, 38, 39}, {32, 33, 34, 35}, {28, 29, 30, 31},
    };
    if (channelFormat < 0 || channelFormat > 12 || dimension < 1 || dimension > 4)
        return MTLVertexFormatInvalid;
    return MTLVertexFormat(kFormats[channelFormat][dimension - 1]);
}

// Returns the size in bytes rounded up to a power of two, and the matching vertex format if asked.
// Matrices, booleans and unknown types leave the vertex format invalid.
uint32_t GetMetalDataTypeSize(MTLDataType type, MTLVertexFormat* vertexFormat)
{
    struct Group
    {
        NSUInteger first;
        uint32_t componentSize;
        // Vertex formats of the scalar and the 2-, 3- and 4-vectors.
        uint8_t formats[4];
    };
    static const Group kVectorGroups[] = {
        {MTLDataTypeFloat, 4, {28, 29, 30, 31}}, {MTLDataTypeHalf, 2, {53, 25, 26, 27}},  {MTLDataTypeInt, 4, {32, 33, 34, 35}},
        {MTLDataTypeUInt, 4, {36, 37, 38, 39}},  {MTLDataTypeShort, 2, {50, 16, 17, 18}}, {MTLDataTypeUShort, 2, {49, 13, 14, 15}},
        {MTLDataTypeChar, 1, {46, 4, 5, 6}},     {MTLDataTypeUChar, 1, {45, 1, 2, 3}},    {MTLDataTypeBool, 1, {0, 0, 0, 0}},
    };
    // Smallest power of two not below `size`: a three-float vector of 12 bytes becomes 16, and a
    // three-half vector of 6 becomes 8.
    auto roundUp = [](uint32_t size) {
        uint32_t power = 1;
        while (power < size)
            power <<= 1;
        return power;
    };
    if (vertexFormat)
        *vertexFormat = MTLVertexFormatInvalid;
    for (const Group& group : kVectorGroups)
    {
        // Relies on Metal numbering a scalar and its 2-, 3- and 4-vectors consecutively, so the
        // distance from the scalar gives the component count.
        if (InRange(type, group.first, group.first + 3))
        {
            const NSUInteger components = type - group.first + 1;
            if (vertexFormat)
                *vertexFormat = MTLVertexFormat(group.formats[components - 1]);
            return roundUp(group.componentSize * uint32_t(components));
        }
    }
    // Matrices: columns x rows, in the order 2x2 2x3 2x4 3x2 3x3 3x4 4x2 4x3 4x4.
    const bool floatMatrix = InRange(type, MTLDataTypeFloat2x2, MTLDataTypeFloat4x4);
    const bool halfMatrix = InRange(type, MTLDataTypeHalf2x2, MTLDataTypeHalf4x4);
    if (floatMatrix || halfMatrix)
    {
        // Rows vary fastest in that order: index 5 gives 5 / 3 + 2 = 3 columns and 5 % 3 + 2 = 4
        // rows. As floats that is 48 bytes, returned as 64.
        const NSUInteger index = type - (floatMatrix ? MTLDataTypeFloat2x2 : MTLDataTypeHalf2x2);
        const uint32_t columns = uint32_t(index / 3 + 2);
        const uint32_t rows = uint32_t(index % 3 + 2);
        return roundUp((floatMatrix ? 4u : 2u) * columns * rows);
    }
    // Types outside the tables, such as structs and textures, get this fixed size instead of an
    // error.
    return 256;
}
