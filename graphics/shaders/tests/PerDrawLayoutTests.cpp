/*
 * Checks the lookup tables for built-in per-draw properties, buffers and texture slots, then the
 * layout check that decides whether shader programs place those properties consistently in one
 * constant buffer. The layout tests describe programs as plain member lists, which Check feeds
 * through one PerDrawLayoutCheck in a fixed order: begin a buffer, add its properties, repeat for
 * the next program, finish, and store the layout only if no reason was recorded. The expected
 * offsets all follow from the block sizes pinned near the top, so a change to the tables moves
 * many numbers below.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "graphics/shaders/BuiltinBatchingNames.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/PerDrawLayout.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count: it replaces malloc, so mallinfo2 sees nothing.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
class PerDrawNamesTest : public testing::Test
{
protected:
    // Runs once, ahead of the suite's first test, because the tests turn strings into property
    // names from the start.
    static void SetUpTestSuite() { InitPropertyNameTable(); }
};

TEST_F(PerDrawNamesTest, BlockLookupGivesBlockAndPosition)
{
    struct Case
    {
        const char* name;
        bool found;
        int32_t block, entry;
    };
    const Case cases[] = {
        {"zeroza_SHC", true, 3, 6},
        {"zeroza_ProbeVolumeMin", true, 4, 3},
        {"zeroza_ObjectToWorld", true, 0, 0},
        {"zeroza_LightIndices0", true, 9, 1},
        {"zeroza_SpecCube1_ProbePosition", true, 11, 2},
        {"zeroza_Lightmap", false, 0, 0}, // a per-draw texture, not a block property
        {"_Color", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Starting at -1 makes a lookup that reports success without writing its results fail the
        // comparison below.
        int32_t block = -1, entry = -1;
        EXPECT_EQ(FindBuiltinPerDrawProperty(FastPropertyName(c.name), block, entry), c.found) << c.name;
        EXPECT_EQ(IsBuiltinPerDrawProperty(FastPropertyName(c.name)), c.found) << c.name;
        if (c.found)
        {
            // Folds both numbers into one comparison, which is unambiguous while entries stay
            // below 10: block 3 entry 6 gives 36, block 11 entry 2 gives 112.
            EXPECT_EQ(block * 10 + entry, c.block * 10 + c.entry) << c.name;
        }
    }
    int32_t block = 0, entry = 0;
    EXPECT_FALSE(FindBuiltinPerDrawProperty(FastPropertyName(), block, entry)) << "an uninitialised name matches no terminator";
}

TEST_F(PerDrawNamesTest, BlockSizesAtFullAndHalfPrecision)
{
    // Half precision shrinks only some blocks. Block 0 loses just 8 bytes, from 160 to 152, while
    // block 3 halves from 112 to 56 and block 4 stays at 112.
    const int32_t full[kPerDrawBlockCount] = {160, 16, 32, 112, 112, 16, 144, 16, 16, 48, 48, 48};
    const int32_t half[kPerDrawBlockCount] = {152, 16, 32, 56, 112, 16, 144, 8, 8, 24, 48, 48};
    for (int32_t b = 0; b < kPerDrawBlockCount; ++b)
    {
        EXPECT_EQ(GetPerDrawBlockSize(b, false), full[b]) << "block " << b;
        EXPECT_EQ(GetPerDrawBlockSize(b, true), half[b]) << "block " << b;
        // A row's position must equal its own blockIndex, since the loop indexes the table by
        // block number.
        EXPECT_EQ(BuiltinPerDrawBlockTable[b].blockIndex, b);
    }
    // Entry 3 stays at 144 even at half precision because the entries before it keep full size;
    // its own 8 bytes end the block at 152. In block 9 the first entry does shrink, so the second
    // starts at 8.
    EXPECT_EQ(GetPerDrawEntryOffset(0, 3, true), 144);
    EXPECT_EQ(GetPerDrawEntryOffset(9, 1, true), 8);
}

TEST_F(PerDrawNamesTest, BufferClassesAndTextureSlots)
{
    struct Case
    {
        const char* name;
        int32_t batchingClass;
    };
    const Case cases[] = {
        {"ZerozaPerDraw", 0},
        {"ZerozaInstancing_PerDraw0", 1},
        {"ZerozaPerMaterial", 2},
        {"ZerozaInstancingDOTS_InstanceVisibility", 1},
        {"ZerozaDOTSInstancing_InstanceVisibility", 1},
        {"ZerozaDOTSInstancing_BuiltinPropertyMetadata", 3},
        {"ZerozaDOTSInstancing_MaterialPropertyMetadata", 4},
        {"ZerozaDOTSInstancing_UserPropertyMetadata", 5},
        {"ZerozaInstanceData", 6},
        {"MyBuffer", 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetConstantBufferBatchingClass(FastPropertyName(c.name)), c.batchingClass) << c.name;
    // Slots count from 0, so -1 is the answer for a name that is not a per-draw texture.
    EXPECT_EQ(GetPerDrawTextureSlot(FastPropertyName("zeroza_DynamicLightmap")), 0);
    EXPECT_EQ(GetPerDrawTextureSlot(FastPropertyName("zeroza_ShadowMask")), 7);
    EXPECT_EQ(GetPerDrawTextureSlot(FastPropertyName("_MainTex")), -1);
    EXPECT_EQ(std::string(GetBuiltinBatchingNames().passValue.GetName()), "_PassValue");
}

// The defaults describe one full-precision vector of four floats, so a case spells out only what
// differs; a matrix sets rows to 4.
struct Member
{
    const char* name;
    int32_t offset;
    int32_t type = kGpuDataFloat;
    int32_t columns = 4;
    int32_t rows = 1;
};

GpuProgramValueEntry Entry(const Member& m)
{
    GpuProgramValueEntry entry;
    entry.name.Init(m.name);
    entry.offset = m.offset;
    entry.dataType = m.type;
    entry.columns = uint8_t(m.columns);
    entry.rows = uint8_t(m.rows);
    entry.isMatrix = m.rows == 4;
    return entry;
}

// One program per inner list: its buffer size and members.
struct Program
{
    int32_t size;
    std::vector<Member> members;
};

// Owns a copy of the name, because the check it comes from is gone once Check returns.
struct CheckResult
{
    int32_t reason;
    std::string name;
};

// All programs go through the same check object, so conflicts between programs are found as well
// as those inside one. On failure the caller's layout is left as it was.
CheckResult Check(const std::vector<Program>& programs, PerDrawLayout* layout = nullptr)
{
    PerDrawLayoutCheck check(MemLabelId::TempAlloc);
    for (const Program& program : programs)
    {
        check.BeginBuffer(program.size);
        for (const Member& m : program.members)
            check.AddProperty(Entry(m));
    }
    check.Finish();
    if (layout != nullptr && check.GetReason() == 0)
        check.StoreLayout(*layout);
    return {check.GetReason(), check.GetOffendingName().c_str()};
}

TEST_F(PerDrawNamesTest, LayoutCheckFailures)
{
    struct Case
    {
        const char* what;
        std::vector<Program> programs;
        int32_t reason;
        const char* name;
    };
    // Covers bytes 0 to 63 itself, while its block 0 reserves 160 bytes from the same start. A
    // property at 48 therefore hits the matrix, one at 128 hits only the reserved extent, and a
    // buffer of 80 bytes cannot hold the block.
    const Member objectToWorld{"zeroza_ObjectToWorld", 0, kGpuDataFloat, 4, 4};
    // A fault of one property reports that property, a clash of block extents or precisions
    // reports the buffer, and differing buffer sizes report no name. Full-precision offsets must
    // be multiples of 16 and half ones of 8, so 8 fails for the first and 132 for the second.
    const Case cases[] = {
        {"two columns", {{160, {{"zeroza_LODFade", 128, kGpuDataFloat, 2}}}}, kPerDrawTooFewColumns, "zeroza_LODFade"},
        {"full precision off 16", {{176, {{"zeroza_RenderingLayer", 8}}}}, kPerDrawFullMisaligned, "zeroza_RenderingLayer"},
        {"half at 132", {{160, {{"zeroza_WorldTransformParams", 132, kGpuDataHalf}}}}, kPerDrawHalfMisaligned, "zeroza_WorldTransformParams"},
        {"past the end", {{160, {{"zeroza_LightmapST", 160}}}}, kPerDrawPastBufferEnd, "zeroza_LightmapST"},
        {"overlapping properties", {{160, {objectToWorld, {"zeroza_RenderingLayer", 48}}}}, kPerDrawBlockOverlap, "zeroza_RenderingLayer"},
        {"block extent reserved", {{160, {objectToWorld, {"zeroza_RenderingLayer", 128}}}}, kPerDrawBlockOverlap, "ZerozaPerDraw"},
        {"block past the buffer", {{80, {objectToWorld}}}, kPerDrawBlockOverlap, "ZerozaPerDraw"},
        {"two sizes", {{160, {objectToWorld}}, {176, {objectToWorld}}}, kPerDrawBufferSizeMismatch, ""},
        {"integer type", {{160, {{"zeroza_LODFade", 128, kGpuDataInt}}}}, kPerDrawBadValueType, "zeroza_LODFade"},
        {"half of a full-only", {{160, {{"zeroza_LODFade", 128, kGpuDataHalf}}}}, kPerDrawNotHalfCapable, "zeroza_LODFade"},
        {"mixed precision",
         {{288, {{"zeroza_SHAr", 160, kGpuDataHalf}, {"zeroza_WorldTransformParams", 144}}}},
         kPerDrawMixedPrecision,
         "ZerozaPerDraw"},
        {"a texture name", {{160, {{"zeroza_SpecCube0", 0}}}}, kPerDrawNotInTable, "zeroza_SpecCube0"},
    };
    for (const Case& c : cases)
    {
        const CheckResult result = Check(c.programs);
        EXPECT_EQ(result.reason, c.reason) << c.what;
        EXPECT_EQ(result.name, c.name) << c.what;
    }
}

TEST_F(PerDrawNamesTest, AcceptedLayoutsGiveBlocksAndSizes)
{
    PerDrawLayout layout;
    // A layout without blocks needs no data, whichever blocks are asked for.
    EXPECT_EQ(layout.GetDataSize(~0u), 0);
    // Block 0 at half precision and the spherical harmonics after it; a second program repeats a property.
    const Member params{"zeroza_WorldTransformParams", 144, kGpuDataHalf};
    ASSERT_EQ(Check({{208, {{"zeroza_ObjectToWorld", 0, kGpuDataFloat, 4, 4}, params, {"zeroza_SHAr", 152, kGpuDataHalf}}}, {208, {params}}},
                    &layout)
                  .reason,
              0);
    // Bits 0 and 3 are set, for blocks 0 and 3. Block 0 ends at 152, block 3 adds 56, and 208
    // fills the buffer exactly.
    EXPECT_EQ(layout.blockMask, 0x9u);
    EXPECT_TRUE(layout.halfPrecision);
    EXPECT_EQ(layout.bufferSize, 208);
    EXPECT_EQ(layout.blockOffsets[0], 0);
    EXPECT_EQ(layout.blockSizes[0], 152);
    EXPECT_EQ(layout.blockOffsets[3], 152);
    EXPECT_EQ(layout.blockSizes[3], 56);
    // -1 marks a block that no property placed.
    EXPECT_EQ(layout.blockOffsets[1], -1);
    EXPECT_EQ(layout.GetDataSize(0), 0);
    EXPECT_EQ(layout.GetDataSize(0x1), 152);
    EXPECT_EQ(layout.GetDataSize(0x9), 208);

    // Blocks 0 and 2 at full precision: 160 + 32 bytes.
    ASSERT_EQ(Check({{192, {{"zeroza_WorldToObject", 64, kGpuDataFloat, 4, 4}, {"zeroza_DynamicLightmapST", 176}}}}, &layout).reason, 0);
    // The same layout object is stored into a second time, so the mask and the half-precision flag
    // of the first result must be replaced.
    EXPECT_EQ(layout.blockMask, 0x5u);
    EXPECT_FALSE(layout.halfPrecision);
    EXPECT_EQ(layout.blockOffsets[2], 160);
    EXPECT_EQ(layout.GetDataSize(0x5), 192);
    // The size runs from the start of the buffer to the end of the last requested block, so block
    // 2 alone still needs 160 + 32 bytes.
    EXPECT_EQ(layout.GetDataSize(0x4), 192);
}

// Blocks placed far into a large buffer, and properties that conflict part-way through.
TEST_F(PerDrawNamesTest, LayoutsInLargeBuffersAndPartialOverlaps)
{
    constexpr int32_t kLarge = 1 << 26;
    const Member objectToWorld{"zeroza_ObjectToWorld", 0, kGpuDataFloat, 4, 4};
    struct Case
    {
        const char* what;
        std::vector<Program> programs;
        int32_t reason;
        const char* name;
        int32_t block0Offset;
    };
    // A block's start is derived from a property's offset minus its place in the block. The second
    // matrix sits 64 bytes in, so kLarge - 96 puts block 0 at kLarge - 160, ending exactly at the
    // buffer's end, and kLarge - 80 would run 16 bytes over. In the last case 256 - 144 gives 112.
    const Case cases[] = {
        {"block 0 near the end", {{kLarge, {{"zeroza_WorldToObject", kLarge - 96, kGpuDataFloat, 4, 4}}}}, 0, "", kLarge - 160},
        {"block 0 one row short of the end", {{kLarge, {{"zeroza_WorldToObject", kLarge - 80, kGpuDataFloat, 4, 4}}}}, kPerDrawBlockOverlap,
         "ZerozaPerDraw", -1},
        {"the same block at two offsets keeps the lower",
         {{kLarge, {{"zeroza_WorldToObject", kLarge - 96, kGpuDataFloat, 4, 4}}}, {kLarge, {objectToWorld}}},
         0,
         "",
         0},
        // The conflicting property keeps the bytes before the conflict, so block 0's extent then overlaps block 2.
        {"a property cut short still places its block",
         {{512, {{"zeroza_LightmapST", 256}, {"zeroza_ObjectToWorld", 208, kGpuDataFloat, 4, 4}}}},
         kPerDrawBlockOverlap,
         "ZerozaPerDraw",
         -1},
        {"the first property at a byte places its block",
         {{512, {{"zeroza_WorldTransformParams", 256}}}, {512, {{"zeroza_ObjectToWorld", 256, kGpuDataFloat, 4, 4}}}},
         0,
         "",
         112},
    };
    for (const Case& c : cases)
    {
        // A fresh layout per case, so a failed check, which stores nothing, reads back the default
        // offset of -1.
        PerDrawLayout layout;
        const CheckResult result = Check(c.programs, &layout);
        EXPECT_EQ(result.reason, c.reason) << c.what;
        EXPECT_EQ(result.name, c.name) << c.what;
        EXPECT_EQ(layout.blockOffsets[0], c.block0Offset) << c.what;
    }
}

// The declared size comes from the shader's data: the check keeps what its
// properties occupy, not a record per byte of the buffer.
size_t HeapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // Large allocations are mapped separately and counted in hblkhd, so uordblks alone would miss
    // a record the size of the buffer.
    return info.uordblks + info.hblkhd;
#endif
}

TEST_F(PerDrawNamesTest, LayoutCheckMemoryDoesNotFollowBufferSize)
{
    const size_t before = HeapBytesInUse();
    PerDrawLayoutCheck check(MemLabelId::TempAlloc);
    check.BeginBuffer(1 << 26);
    check.AddProperty(Entry({"zeroza_ObjectToWorld", 0, kGpuDataFloat, 4, 4}));
    // Measured while the check still holds its records. For this 64 MiB buffer even one bit per
    // byte would take 8 MiB, well over the 1 MiB allowed.
    EXPECT_LT(HeapBytesInUse(), before + (1u << 20));
    check.Finish();
    EXPECT_EQ(check.GetReason(), kPerDrawLayoutOK);
}
} // namespace
