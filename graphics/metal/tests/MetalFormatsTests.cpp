/*
 * Pins the tables that translate engine GraphicsFormat numbers to MTLPixelFormat values and back,
 * along with block sizes, blend and copy properties, vertex formats and data type sizes. A
 * MetalFormatTarget picks the GPU kind and the OS level, and one format can map differently under
 * each. The usage tests go a step further: InitMetalFormatCaps combines a caps struct, a stub
 * device and a target, and writes a bit mask per format into caps.formatUsage. Inputs such as
 * gpuFamily must therefore be set before that call. Many expected values are literal numbers, so
 * changing a mapping means changing its row here.
 */
#include <gtest/gtest.h>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/tests/StubMetalDevice.h"

namespace
{
// The first flag is appleGPU. The second is off in kAppleOS12 alone, and with it off D16 and the
// ASTC HDR formats map to nothing.
const MetalFormatTarget kApple{true, true};
const MetalFormatTarget kOther{false, true};
const MetalFormatTarget kAppleOS12{true, false};

// Every format that maps to Metal comes back as a format that maps to the same
// Metal format, and every Metal format the reverse knows maps back to itself.
TEST(MetalFormats, EveryFormatRoundTrips)
{
    for (const MetalFormatTarget& target : {kApple, kOther, kAppleOS12})
    {
        int mapped = 0;
        for (GraphicsFormat format = 0; format <= kGraphicsFormatLast; ++format)
        {
            // The second argument receives the upload format; null is accepted when the caller
            // needs just the Metal format.
            const MTLPixelFormat metal = MapGraphicsFormatToMetal(format, nullptr, target);
            if (metal == MTLPixelFormatInvalid)
                continue;
            ++mapped;
            // The result need not equal the starting format, because several formats can share one
            // Metal format: 3, 4, 56 and 87 all become 71. That is why the check below compares
            // Metal formats and not engine formats.
            const GraphicsFormat back = MapMetalToGraphicsFormat(metal, target);
            // Stops the test here, since mapping "none" forward again would say nothing about the
            // round trip.
            ASSERT_NE(back, kGraphicsFormatNone) << "format " << format << " -> metal " << metal << ", apple " << target.appleGPU;
            EXPECT_EQ(MapGraphicsFormatToMetal(back, nullptr, target), metal) << "format " << format << " came back as " << back;
        }
        // Unmapped formats are skipped above, so a table that mapped nothing would pass without
        // this lower bound.
        EXPECT_GT(mapped, 60);
    }
    // The range runs past 555, the largest Metal number in the forward table. It also feeds in
    // numbers that name no Metal format, which must come back as none or map to themselves.
    for (NSUInteger metal = 0; metal < 600; ++metal)
    {
        for (const MetalFormatTarget& target : {kApple, kOther})
        {
            const GraphicsFormat format = MapMetalToGraphicsFormat(MTLPixelFormat(metal), target);
            if (format != kGraphicsFormatNone)
            {
                EXPECT_EQ(MapGraphicsFormatToMetal(format, nullptr, target), MTLPixelFormat(metal)) << metal;
            }
        }
    }
}

TEST(MetalFormats, ForwardTable)
{
    // A row holds the Metal format and the upload format, first for Apple GPUs and then for
    // others. Row 66 shows a fallback: Apple GPUs use Metal format 42 and upload as 66, while
    // other GPUs use 70 and upload as 8, the engine format of RGBA8. Row 1 changes the Metal
    // format from 11 to 10 but keeps its upload format. Row 77 maps to 0 on both, yet its upload
    // format is still written as 77.
    struct Case
    {
        GraphicsFormat format;
        NSUInteger apple, appleUpload, other, otherUpload;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},          {1, 11, 1, 10, 1},        {2, 31, 2, 30, 2},        {3, 71, 4, 71, 4},        {4, 71, 4, 71, 4},
        {5, 10, 5, 10, 5},        {7, 70, 8, 70, 8},        {8, 70, 8, 70, 8},        {53, 10, 53, 10, 53},     {54, 1, 54, 1, 54},
        {56, 71, 4, 71, 4},       {57, 81, 57, 81, 57},     {59, 80, 59, 80, 59},     {87, 71, 4, 71, 4},       {88, 70, 8, 70, 8},
        {23, 110, 24, 110, 24},   {47, 115, 48, 115, 48},   {51, 125, 52, 125, 52},   {89, 125, 89, 125, 89},   {73, 93, 73, 93, 73},
        {74, 92, 74, 92, 74},     {75, 90, 75, 90, 75},     {77, 0, 77, 0, 77},       {78, 94, 78, 94, 78},     {66, 42, 66, 70, 8},
        {67, 42, 66, 70, 8},      {68, 40, 69, 70, 8},      {72, 43, 72, 70, 8},      {81, 555, 83, 115, 48},   {86, 552, 86, 115, 48},
        {90, 250, 90, 250, 90},   {91, 0, 91, 0, 91},       {92, 0, 92, 0, 92},       {93, 252, 93, 252, 93},   {94, 260, 94, 260, 94},
        {95, 253, 95, 253, 95},   {96, 0, 96, 0, 96},       {109, 0, 109, 0, 109},    {110, 161, 110, 0, 110},  {111, 160, 111, 0, 111},
        {117, 166, 117, 0, 117},  {118, 180, 118, 0, 118},  {120, 180, 120, 0, 120},  {121, 183, 121, 0, 121},  {125, 170, 125, 0, 125},
        {128, 176, 128, 0, 128},  {129, 186, 129, 0, 129},  {130, 204, 130, 0, 130},  {140, 218, 140, 0, 140},  {141, 240, 141, 240, 141},
        {142, 260, 142, 260, 142}, {143, 252, 143, 252, 143}, {144, 240, 144, 240, 144}, {145, 222, 145, 0, 145}, {150, 236, 150, 0, 150},
        {151, 0, 151, 0, 151},
    };
    for (const Case& test : cases)
    {
        GraphicsFormat upload = 0;
        EXPECT_EQ(MapGraphicsFormatToMetal(test.format, &upload, kApple), MTLPixelFormat(test.apple)) << test.format;
        EXPECT_EQ(upload, test.appleUpload) << test.format;
        EXPECT_EQ(MapGraphicsFormatToMetal(test.format, &upload, kOther), MTLPixelFormat(test.other)) << test.format;
        EXPECT_EQ(upload, test.otherUpload) << test.format;
    }
}

TEST(MetalFormats, OSGatedFormats)
{
    // Format 90 is D16. The same Metal format resolves on kOther below, so the gate follows the OS
    // flag and not the GPU kind.
    EXPECT_EQ(MapGraphicsFormatToMetal(90, nullptr, kAppleOS12), MTLPixelFormatInvalid);
    EXPECT_EQ(MapMetalToGraphicsFormat(MTLPixelFormatDepth16Unorm, kAppleOS12), 0u);
    EXPECT_EQ(MapMetalToGraphicsFormat(MTLPixelFormatDepth16Unorm, kOther), 90u);
    // 145 to 150 are ASTC HDR formats; the forward table places the two ends at Metal formats 222
    // and 236.
    for (GraphicsFormat format = 145; format <= 150; ++format)
        EXPECT_EQ(MapGraphicsFormatToMetal(format, nullptr, kAppleOS12), MTLPixelFormatInvalid) << format;
    EXPECT_EQ(MapMetalToGraphicsFormat(MTLPixelFormatASTC_4x4_HDR, kAppleOS12), 0u);
    EXPECT_EQ(MapMetalToGraphicsFormat(MTLPixelFormatASTC_4x4_HDR, kApple), 145u);
    // The second argument decides whether D16 has a size at all: 0 bytes without it, 2 bytes with
    // it.
    EXPECT_EQ(GetMetalFormatPixelSize(MTLPixelFormatDepth16Unorm, false), 0u);
    EXPECT_EQ(GetMetalFormatPixelSize(MTLPixelFormatDepth16Unorm, true), 2u);
}

TEST(MetalFormats, AppleOnlyFormatsAreUnknownElsewhere)
{
    for (NSUInteger metal : {11ul, 31ul, 40ul, 41ul, 42ul, 43ul, 160ul, 180ul, 204ul, 552ul, 555ul})
    {
        EXPECT_EQ(MapMetalToGraphicsFormat(MTLPixelFormat(metal), kOther), 0u) << metal;
        // Shows that the number is a known format, so the 0 above comes from the GPU kind and not
        // from a gap in the table.
        EXPECT_NE(MapMetalToGraphicsFormat(MTLPixelFormat(metal), kApple), 0u) << metal;
    }
}

TEST(MetalFormats, PixelPropertyTables)
{
    // For block-compressed formats pixelSize counts the bytes of a whole block, and minSize is the
    // block width in pixels. Format 200, for instance, takes 16 bytes per block and is 12 pixels
    // wide; format 70 takes 4 bytes for its single pixel. Format 261 has no size but still counts
    // as a stencil format.
    struct Case
    {
        NSUInteger format;
        uint32_t pixelSize, minSize;
        bool blit, blend, pvrtc, stencil;
    };
    const Case cases[] = {
        {1, 1, 1, false, false, false, false},    {10, 1, 1, true, true, false, false},     {25, 2, 1, true, true, false, false},
        {53, 4, 1, true, false, false, false},    {70, 4, 1, true, true, false, false},     {80, 4, 1, true, true, false, false},
        {103, 8, 1, true, false, false, false},   {115, 8, 1, true, true, false, false},    {125, 16, 1, true, false, false, false},
        {160, 8, 16, false, false, true, false},  {162, 8, 8, false, false, true, false},   {170, 8, 4, false, false, false, false},
        {174, 16, 4, false, false, false, false}, {180, 8, 4, false, false, false, false},  {178, 16, 4, false, false, false, false},
        {182, 8, 4, false, false, false, false},  {186, 16, 4, false, false, false, false},
        {188, 16, 5, false, false, false, false}, {200, 16, 12, false, false, false, false}, {216, 16, 10, false, false, false, false},
        {236, 16, 12, false, false, false, false}, {191, 16, 1, false, false, false, false}, {252, 4, 1, false, false, false, false},
        {253, 1, 1, false, false, false, true},   {260, 8, 1, false, false, false, true},   {261, 0, 1, false, false, false, true},
        {552, 8, 1, true, true, false, false},    {555, 4, 1, true, true, false, false},    {240, 0, 1, false, false, false, false},
    };
    for (const Case& test : cases)
    {
        const MTLPixelFormat format = MTLPixelFormat(test.format);
        EXPECT_EQ(GetMetalFormatPixelSize(format), test.pixelSize) << test.format;
        EXPECT_EQ(GetMetalFormatMinSize(format), test.minSize) << test.format;
        EXPECT_EQ(IsBlitConvertibleFormat(format), test.blit) << test.format;
        EXPECT_EQ(IsBlendableFormat(format), test.blend) << test.format;
        EXPECT_EQ(IsPVRTCMetalFormat(format), test.pvrtc) << test.format;
        EXPECT_EQ(IsStencilMetalFormat(format), test.stencil) << test.format;
    }
    // Equal size is not enough for a copy. RGBA8Unorm and RGBA8Uint both take 4 bytes, and ASTC
    // 4x4 and 5x5 both take 16, yet both pairs are refused. ASTC 4x4 and EAC RGBA8 pass, with 16
    // bytes and 4-pixel-wide blocks on both sides.
    EXPECT_TRUE(AreFormatsCopyCompatible(MTLPixelFormatRGBA8Unorm, MTLPixelFormatBGRA8Unorm));
    EXPECT_FALSE(AreFormatsCopyCompatible(MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint));
    EXPECT_FALSE(AreFormatsCopyCompatible(MTLPixelFormatASTC_4x4_LDR, MTLPixelFormatASTC_5x5_LDR));
    EXPECT_TRUE(AreFormatsCopyCompatible(MTLPixelFormatASTC_4x4_LDR, MTLPixelFormatEAC_RGBA8));
}

// Every ASTC shape in each of the sRGB, LDR and HDR groups, with the gap Metal leaves after 6x6.
TEST(MetalFormats, ASTCBlockShapes)
{
    struct Shape
    {
        NSUInteger offset;
        uint32_t width, height;
    };
    const Shape shapes[] = {{0, 4, 4},  {1, 5, 4},  {2, 5, 5},   {3, 6, 5},   {4, 6, 6},    {5, 1, 1},    {6, 8, 5},   {7, 8, 6},
                            {8, 8, 8}, {9, 10, 5}, {10, 10, 6}, {11, 10, 8}, {12, 10, 10}, {13, 12, 10}, {14, 12, 12}};
    // These are the first Metal numbers of the sRGB, LDR and HDR groups, and the same offsets
    // apply to all three. 186 + 14 = 200 is the 12x12 sRGB format. Offset 5 is the gap, for
    // example 191, and must give 1x1, so an unused number never yields a zero divisor for block
    // arithmetic.
    for (NSUInteger group : {186, 204, 222})
        for (const Shape& shape : shapes)
        {
            const MTLPixelFormat format = MTLPixelFormat(group + shape.offset);
            // The minimum size is the block width and not the smaller side: the 5x4 shape gives 5.
            EXPECT_EQ(GetMetalFormatMinSize(format), shape.width) << format;
            EXPECT_EQ(GetMetalFormatBlockHeight(format), shape.height) << format;
        }
    // Outside ASTC, ETC2 blocks are 4 rows high and uncompressed formats count as one row.
    EXPECT_EQ(GetMetalFormatBlockHeight(MTLPixelFormatETC2_RGB8), 4u);
    EXPECT_EQ(GetMetalFormatBlockHeight(MTLPixelFormatRGBA8Unorm), 1u);
}

TEST(MetalFormats, FloatFilteringFollowsTheCaps)
{
    // GetGraphicsCaps returns shared state by reference, so this copy is put back at the end to
    // keep the change out of other tests. The checks in between are EXPECTs, which do not return
    // early and skip the restore.
    GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().hasFloat32Filtering = false;
    EXPECT_FALSE(IsFilterableFormat(MTLPixelFormatRGBA32Float));
    // Half-float filtering does not depend on the flag, which is still off here.
    EXPECT_TRUE(IsFilterableFormat(MTLPixelFormatRGBA16Float));
    GetGraphicsCaps().hasFloat32Filtering = true;
    EXPECT_TRUE(IsFilterableFormat(MTLPixelFormatR32Float));
    GetGraphicsCaps() = saved;
}

TEST(MetalFormats, StencilViewOfDepthStencilFormats)
{
    // 94 and 142 both map to Metal format 260, which combines depth and stencil, so both get the
    // X32_Stencil8 view. 93 maps to a depth-only format and 92 to none, which leaves no stencil to
    // view.
    EXPECT_EQ(GetStencilViewFormat(94), MTLPixelFormatX32_Stencil8);
    EXPECT_EQ(GetStencilViewFormat(142), MTLPixelFormatX32_Stencil8);
    EXPECT_EQ(GetStencilViewFormat(93), MTLPixelFormatInvalid);
    EXPECT_EQ(GetStencilViewFormat(92), MTLPixelFormatInvalid);
}

// Get, set, set-32 and read pixels.
constexpr uint32_t kPixelAccessBits = 0x3C0;

// Sampled formats get the pixel bits their codecs take; rendered ones the
// read-back bit where the blitter reads them.
TEST(MetalFormats, PixelAccessFollowsTheCodecsAndTheReadBackBlitter)
{
    StubMetalDevice device;
    GraphicsCaps caps;
    // Family 3 is above the family 2 that ASTC LDR needs for sampling.
    caps.gpuFamily = 3;
    InitMetalFormatCaps(caps, device, kApple);
    // The mask 0x3C0 is 0x40 + 0x80 + 0x100 + 0x200. The first three bits come from the pixel
    // codecs and 0x200 is the read-back bit. A8 therefore gets 0x1C0, the codec bits alone, while
    // RG11B10 gets 0x200 alone. ASTC has a decoder but no encoder, which leaves 0x40.
    struct Case
    {
        GraphicsFormat format;
        uint32_t bits;
        const char* what;
    };
    const Case cases[] = {
        {8, 0x3C0, "RGBA8: every access"},
        {4, 0x3C0, "sRGB RGBA8 reads and writes as its linear twin"},
        {49, 0x3C0, "R32 float"},
        {73, 0x3C0, "RGB9E5"},
        {54, 0x1C0, "A8 is not rendered: no read-back"},
        {74, 0x200, "RG11B10: read back, but no single-pixel codec"},
        {130, 0x40, "ASTC: read through its decoder, never written"},
        {16, 0, "8-bit integers: no codec"},
        {93, 0, "depth"},
        {0, 0, "no format"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caps.formatUsage[c.format] & kPixelAccessBits, c.bits) << c.what;
}

TEST(MetalFormats, UsageMasks)
{
    StubMetalDevice device;
    device.sampleCounts = {1, 2, 4};  // multisampling bits 0x800 and 0x1000
    struct Case
    {
        GraphicsFormat format;
        uint32_t apple, other;
    };
    // 0x1800 is the pair of multisampling bits for the sample counts 2 and 4 set above. The two
    // masks differ in 0x20, which integer formats lack. R32 float (49) has 0x433 without 0x1800 on
    // Apple, and formats that can be sampled but not rendered, such as A8 (54), keep just 0x3.
    const uint32_t all = 0x1800 | 0x433, integer = 0x1800 | 0x413;
    const Case cases[] = {
        {0, 0, 0},           {1, all, all},         {2, all, 0},         {8, all, all},       {16, integer, integer},
        {76, integer, integer}, {37, 0x413, 0x413}, {44, 0x413, 0x413},  {54, 0x3, 0x3},      {141, 0, 0},
        {142, all, all},     {49, 0x433, 0},        {52, 0x413, 0},      {73, all, 0},        {66, all, 0},
        {110, 0x3, 0},       {128, 0x3, 0},         {130, 0x3, 0},       {145, 0, 0},         {83, all, 0},
        {78, all, all},      {90, all, all},        {93, all, all},      {95, all, all},      {96, 0, 0},
        {77, 0, 0},          {47, 0, 0},
    };
    for (const Case& test : cases)
    {
        // Fresh caps for each row keep masks and flags from leaking between runs. The non-Apple
        // caps leave the family and the extended-range flag at their defaults.
        GraphicsCaps apple;
        apple.gpuFamily = 3;
        apple.hasExtendedRangeFormats = true;
        InitMetalFormatCaps(apple, device, kApple);
        GraphicsCaps other;
        InitMetalFormatCaps(other, device, kOther);
        // The pixel-access bits come last, from the codecs (below).
        EXPECT_EQ(apple.formatUsage[test.format] & ~kPixelAccessBits, test.apple) << test.format;
        EXPECT_EQ(other.formatUsage[test.format] & ~kPixelAccessBits, test.other) << test.format;
    }

    // Family 6 adds ASTC HDR, which the family 3 row above reports as 0. The extended-range flag
    // is left unset here, so a high family alone does not enable format 83.
    GraphicsCaps newest;
    newest.gpuFamily = 6;
    InitMetalFormatCaps(newest, device, kApple);
    EXPECT_EQ(newest.formatUsage[145] & ~kPixelAccessBits, 0x3u) << "ASTC HDR from family 6";
    EXPECT_EQ(newest.formatUsage[83] & ~kPixelAccessBits, 0u) << "extended range only with its flag";
    GraphicsCaps first;
    first.gpuFamily = 1;
    InitMetalFormatCaps(first, device, kApple);
    EXPECT_EQ(first.formatUsage[130] & ~kPixelAccessBits, 0u) << "ASTC LDR from family 2";
    // The D16 row above has the full mask on both GPU kinds, so the missing mask here comes from
    // the target's OS flag.
    GraphicsCaps oldOS;
    InitMetalFormatCaps(oldOS, device, kAppleOS12);
    EXPECT_EQ(oldOS.formatUsage[90] & ~kPixelAccessBits, 0u) << "D16 from OS 13";
}

// YUY2 is sampleable only on a GPU that can make its textures.
TEST(MetalFormats, YUY2IsSampledWhereTheGpuMakesIt)
{
    struct Case
    {
        MTLTextureUsage usage;
        uint32_t expected;
    };
    for (const Case c : {Case{MTLTextureUsageUnknown, 0}, Case{MTLTextureUsageShaderRead, 0x3}})
    {
        StubMetalDevice device;
        // The stub reports texture usage per pixel format. Both 141 and 144 map to GBGR422, so
        // this one entry decides both, and without it they stay at 0 as in the usage table above.
        device.pixelFormatUsage[MTLPixelFormatGBGR422] = c.usage;
        for (GraphicsFormat format : {GraphicsFormat(141), GraphicsFormat(144)})
        {
            GraphicsCaps caps;
            InitMetalFormatCaps(caps, device, kApple);
            EXPECT_EQ(caps.formatUsage[format] & ~kPixelAccessBits, c.expected) << format << " usage " << c.usage;
        }
    }
}

TEST(MetalFormats, VertexFormatsOfChannels)
{
    // The dimension is the number of components. One-component half and 8-bit channels give
    // Invalid here, although GetMetalDataTypeSize does report single-component Half and UChar
    // formats. Five components are out of range and also give Invalid.
    struct Case
    {
        int32_t channel, dimension;
        MTLVertexFormat expected;
    };
    const Case cases[] = {
        {0, 1, MTLVertexFormatFloat},   {0, 4, MTLVertexFormatFloat4},  {1, 1, MTLVertexFormatInvalid}, {1, 3, MTLVertexFormatHalf3},
        {2, 4, MTLVertexFormatUChar4Normalized}, {3, 2, MTLVertexFormatChar2Normalized}, {4, 3, MTLVertexFormatUShort3Normalized},
        {5, 4, MTLVertexFormatShort4Normalized}, {6, 1, MTLVertexFormatInvalid}, {6, 2, MTLVertexFormatUChar2}, {7, 3, MTLVertexFormatChar3},
        {8, 4, MTLVertexFormatUShort4}, {9, 2, MTLVertexFormatShort2},  {10, 1, MTLVertexFormatUInt},   {11, 4, MTLVertexFormatInt4},
        {12, 2, MTLVertexFormatFloat2}, {13, 1, MTLVertexFormatInvalid}, {0, 5, MTLVertexFormatInvalid},
    };
    for (const Case& test : cases)
        EXPECT_EQ(GetMetalVertexFormat(test.channel, test.dimension), test.expected) << test.channel << "x" << test.dimension;
}

TEST(MetalFormats, DataTypes)
{
    // A three-component vector takes the room of four: Float3 is 4 x 4 = 16 bytes and Char3 is 4.
    // Float2x3 is two such columns, 32 bytes. Matrices, bools and structs have no vertex format,
    // and types without a size of their own, such as Struct and 57, report 256.
    struct Case
    {
        MTLDataType type;
        uint32_t size;
        MTLVertexFormat format;
    };
    const Case cases[] = {
        {MTLDataTypeFloat, 4, MTLVertexFormatFloat},
        {MTLDataTypeFloat3, 16, MTLVertexFormatFloat3},
        {MTLDataTypeFloat3x3, 64, MTLVertexFormatInvalid},
        {MTLDataTypeFloat4x4, 64, MTLVertexFormatInvalid},
        {MTLDataTypeFloat2x3, 32, MTLVertexFormatInvalid},
        {MTLDataTypeHalf, 2, MTLVertexFormatHalf},
        {MTLDataTypeHalf3, 8, MTLVertexFormatHalf3},
        {MTLDataTypeHalf4x4, 32, MTLVertexFormatInvalid},
        {MTLDataTypeInt2, 8, MTLVertexFormatInt2},
        {MTLDataTypeUInt4, 16, MTLVertexFormatUInt4},
        {MTLDataTypeShort, 2, MTLVertexFormatShort},
        {MTLDataTypeUShort3, 8, MTLVertexFormatUShort3},
        {MTLDataTypeChar3, 4, MTLVertexFormatChar3},
        {MTLDataTypeUChar, 1, MTLVertexFormatUChar},
        {MTLDataTypeUChar4, 4, MTLVertexFormatUChar4},
        {MTLDataTypeBool2, 2, MTLVertexFormatInvalid},
        {MTLDataTypeBool3, 4, MTLVertexFormatInvalid},
        {MTLDataTypeStruct, 256, MTLVertexFormatInvalid},
        {MTLDataType(57), 256, MTLVertexFormatInvalid},
    };
    for (const Case& test : cases)
    {
        // No row expects Float4, so a call that left the output unwritten would fail, also for the
        // types whose answer is Invalid.
        MTLVertexFormat format = MTLVertexFormatFloat4;
        EXPECT_EQ(GetMetalDataTypeSize(test.type, &format), test.size) << test.type;
        EXPECT_EQ(format, test.format) << test.type;
    }
}
}  // namespace
