/*
 * Checks how constant buffers declared for instancing become a layout, how many instances that
 * layout holds and how its buffers are sized for a draw. Typically a test fills
 * GpuProgramParamBlock objects through the helpers, runs BuildLayout and reads the result; the
 * sizing tests then pass the layout to SizeInstancingBuffers with an InstancingTestDevice, which
 * records the resizes. Instancing support is process-wide state, so a test that needs a certain
 * device type holds an InstancingSupportScope while it builds. Tests without a scope run under the
 * support left by the last reset.
 */
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/InstancingTestDevice.h"
#include "graphics/device/tests/InstancingTestPrograms.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
constexpr int32_t kMetal = 16;

// The flags depend on both the caps and the device type, and the buffer limit is the caps value
// capped at 65,536: 1 << 20 comes back as 65,536 while 16,384 stays. A constant buffer size of 0
// leaves only bit 0 set, even on kMetal, and without the caps bit both results are 0.
TEST(InstancingSupport, FlagsAndBufferLimitByDevice)
{
    struct Case
    {
        bool capsInstancing;
        int32_t deviceType;
        int32_t maxConstantBufferSize;
        uint32_t flags;
        uint32_t maxBufferSize;
    };
    const Case cases[] = {
        {true, kMetal, 1 << 20, 0xB, 65536}, {true, kMetal, 16384, 0xB, 16384}, {true, 21, 65536, 0xB, 65536}, {true, 11, 65536, 0x7, 65536},
        {true, 17, 65536, 0x7, 65536},       {true, 2, 65536, 0x3, 65536},      {true, 4, 65536, 0x1, 65536},  {true, 28, 65536, 0x1, 65536},
        {true, kMetal, 0, 0x1, 0},           {false, kMetal, 65536, 0x0, 0},
    };
    for (const Case& test : cases)
    {
        GraphicsCaps caps;
        if (test.capsInstancing)
            caps.shaderCaps |= kShaderRequireInstancing;
        caps.maxConstantBufferSize = test.maxConstantBufferSize;
        ApplyInstancingSupport(caps, test.deviceType);
        EXPECT_EQ(GetInstancingSupportFlags(), test.flags) << "device " << test.deviceType;
        EXPECT_EQ(GetMaxInstancingBufferSize(), test.maxBufferSize) << "device " << test.deviceType;
        EXPECT_EQ(IsGPUInstancingSupported(), (test.flags & 1) != 0);
    }
    // The loop leaves the last case's support in process-wide state. Applying default caps with
    // device type -1 is the same reset InstancingSupportScope does at its end, so later tests
    // without a scope do not depend on this table.
    ApplyInstancingSupport(GraphicsCaps(), -1);
}

TEST(InstancingLayout, DynamicCountComesFromTheBufferLimit)
{
    InstancingSupportScope support(kMetal);
    GpuProgramParamBlock program;
    const int32_t buffer = AddConstantBuffer(program, "PerDraw0", 128, kConstantBufferInstancing);
    AddInstancedArray(program, buffer, 2, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    InstancingLayout layout;
    BuildLayout(layout, {&program});
    EXPECT_TRUE(layout.dynamicCount);
    // Neither the declared 128 bytes nor the array size of 2 limits the count here: one 4 x 4
    // float matrix fills the 64-byte stride, and 65,536 / 64 = 1,024.
    EXPECT_EQ(layout.maxInstances, 1024u);
    EXPECT_EQ(layout.builtinMask, 1u << 14);

    // Two structure arrays in a second buffer turn the dynamic count off: the
    // smallest declared array size holds.
    const int32_t second = AddConstantBuffer(program, "PerDraw1", 4096, kConstantBufferInstancing);
    AddInstancedArray(program, second, 300, 16, {{"_Color", 0, kGpuDataFloat, 1, 4}}, 0, "A");
    AddInstancedArray(program, second, 200, 4, {{"_Size", 0, kGpuDataFloat, 1, 1}}, 4800, "B");
    BuildLayout(layout, {&program});
    EXPECT_FALSE(layout.dynamicCount);
    EXPECT_EQ(layout.maxInstances, 2u);
    ASSERT_EQ(layout.bufferKeys.size(), 2u);
    // A buffer key packs the byte size in the high 32 bits and the index of the buffer's name in
    // the low 32, so the same name with another size is another key.
    EXPECT_EQ(layout.bufferKeys[1], uint64_t(4096) << 32 | uint32_t(FastPropertyName("PerDraw1").index));

    // A last entry with stride 0 on a dynamic layout allows no instances.
    GpuProgramParamBlock packed;
    const int32_t packedBuffer = AddConstantBuffer(packed, "Packed", 64, kConstantBufferInstancing);
    AddInstancedArray(packed, packedBuffer, 2, 0, {{"_Bad", 0, kGpuDataInt, 1, 0}});
    BuildLayout(layout, {&packed});
    EXPECT_EQ(layout.maxInstances, 0u);
}

// The last entry of a buffer must start inside the device's buffer: one that
// starts at or past its end holds no instance, rather than a maximum wrapped round.
TEST(InstancingLayout, DynamicCountOfAnEntryNearOrPastTheBufferLimit)
{
    struct Case
    {
        int32_t maxBufferSize;
        int32_t structOffset;
        int32_t memberOffset;
        uint32_t maxInstances;
    };
    // The count is the space after the last entry's offset divided by the stride of 64, rounded
    // down: (256 - 32) / 64 = 3, while (64 - 48) / 64 gives 0. In the last two rows the offsets
    // add up to 65,552, which cut to 16 bits would be 16 and would give (65,536 - 16) / 64 = 1,023
    // instances.
    const Case cases[] = {
        {256, 0, 32, (256 - 32) / 64},
        {64, 0, 48, 0},
        {64, 0, 64, 0},
        {64, 0, 100, 0},
        {64, 80, 0, 0},
        // Offsets are kept in 16 bits: one past them starts past any buffer, not near its start.
        {65536, 65536, 16, 0},
        {65536, 65520, 32, 0},
    };
    for (const Case& test : cases)
    {
        InstancingSupportScope support(kMetal, test.maxBufferSize);
        GpuProgramParamBlock program;
        const int32_t buffer = AddConstantBuffer(program, "PerDraw0", 256, kConstantBufferInstancing);
        AddInstancedArray(program, buffer, 2, 64, {{"_Color", test.memberOffset, kGpuDataFloat, 1, 4}}, test.structOffset);
        InstancingLayout layout;
        BuildLayout(layout, {&program});
        ASSERT_TRUE(layout.dynamicCount);
        EXPECT_EQ(layout.maxInstances, test.maxInstances) << test.maxBufferSize << " " << test.structOffset << " " << test.memberOffset;
    }
}

// Entries keep their offset and stride in 16 bits. A member past them could
// only be uploaded over the bytes of others, with buffers sized too small for
// what the shader reads, so the layout holds no instance and its draws are skipped.
TEST(InstancingLayout, MembersPastTheSixteenBitOffsetsAndStridesHoldNoInstance)
{
    struct Case
    {
        int32_t structOffset;
        int32_t structSize;
        int32_t memberOffset;
        uint32_t maxInstances;
    };
    // A stride of 65,535 still fits and 65,536 does not. For offsets the sum of structure and
    // member offset counts: 65,520 + 0 fits, 65,520 + 32 = 65,552 does not, and a negative offset
    // is refused too. Cases that fit give 300, the smaller of the array sizes 300 and 400.
    const Case cases[] = {
        {60000, 64, 0, 300},
        {65520, 64, 0, 300},
        {65536, 64, 0, 0},
        {65520, 64, 32, 0},
        {4800, 65535, 0, 300},
        {4800, 65536, 0, 0},
        {4800, 70000, 16, 0},
        {-16, 64, 0, 0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.structOffset << " " << test.structSize << " " << test.memberOffset);
        InstancingSupportScope support(kMetal);
        GpuProgramParamBlock program;
        const int32_t buffer = AddConstantBuffer(program, "PerDraw1", 1 << 20, kConstantBufferInstancing);
        // Array A fills bytes 0 to 4,799 (300 x 16), so a B at 4,800 follows it directly. Two
        // structure arrays in one buffer keep the count static, which lets the declared array
        // sizes decide the maximum.
        AddInstancedArray(program, buffer, 300, 16, {{"_Color", 0, kGpuDataFloat, 1, 4}}, 0, "A");
        AddInstancedArray(program, buffer, 400, test.structSize, {{"_Size", test.memberOffset, kGpuDataFloat, 1, 1}}, test.structOffset, "B");
        InstancingLayout layout;
        BuildLayout(layout, {&program});
        ASSERT_FALSE(layout.dynamicCount);
        EXPECT_TRUE(layout.IsInstanced());
        EXPECT_EQ(layout.maxInstances, test.maxInstances);
        // The comparison is in 32 bits, so an entry whose offset had been cut to 16 bits would
        // fail: 65,536 would read back as 0. The loop checks the entries that are present and does
        // not demand that _Size be among them.
        for (const InstancedPropertyEntry& entry : layout.entries)
            EXPECT_EQ(entry.offset, entry.name == FastPropertyName("_Size") ? uint32_t(test.structOffset + test.memberOffset) : 0u);
    }
}

TEST(InstancingLayout, UnusableBuffersAndMembers)
{
    GpuProgramParamBlock program;
    const int32_t plain = AddConstantBuffer(program, "PlainArrays", 256, kConstantBufferInstancing);
    // An array of 16 with structure index -1 belongs to the buffer directly and not to a structure
    // array, and that gets the whole buffer ignored.
    AddVectorParam(program, "_Plain", 0, 16, kGpuDataFloat, 4, plain, -1, nullptr);
    const int32_t single = AddConstantBuffer(program, "Single", 64, kConstantBufferInstancing);
    AddInstancedArray(program, single, 0, 16, {{"_One", 0, kGpuDataFloat, 1, 4}}, 0, "NotArray");

    LogCapture log;
    InstancingLayout layout;
    BuildLayout(layout, {&program});
    EXPECT_TRUE(log.Contains("Instancing: CB 'PlainArrays' has non-struct arrays. Ignoring."));
    EXPECT_TRUE(log.Contains("Instancing: Ignore non-array property 'NotArray' declared in CB 'Single'."));
    EXPECT_FALSE(layout.IsInstanced());
    EXPECT_TRUE(layout.entries.empty());

    // Bool and short members are dropped silently; the rest keep buffer and offset order.
    const int32_t mixed = AddConstantBuffer(program, "Mixed", 1024, kConstantBufferInstancing);
    // Members are listed out of offset order, so the order expected below can only come from
    // sorting.
    AddInstancedArray(program, mixed, 8, 64,
                      {{"_M", 16, kGpuDataFloat, 3, 3}, {"_Flag", 4, kGpuDataBool, 1, 1}, {"_H", 8, kGpuDataHalf, 1, 4},
                       {"_I", 0, kGpuDataInt, 1, 1}, {"_S", 12, kGpuDataShort, 1, 1}, {"_I5", 60, 5, 1, 1}});
    BuildLayout(layout, {&program});
    struct Expected
    {
        const char* name;
        uint8_t type;
        uint8_t components;
        uint16_t offset;
    };
    // Four of the six members are left. The 3 x 3 matrix counts as 9 components, and data type 5
    // gets the same type value as kGpuDataInt.
    const Expected expected[] = {{"_I", 0x02, 1, 0}, {"_H", 0x21, 4, 8}, {"_M", 0x30, 9, 16}, {"_I5", 0x02, 1, 60}};
    ASSERT_EQ(layout.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const InstancedPropertyEntry& entry = layout.entries[i];
        EXPECT_EQ(entry.name, FastPropertyName(expected[i].name)) << i;
        EXPECT_EQ(entry.type, expected[i].type) << i;
        EXPECT_EQ(entry.components, expected[i].components) << i;
        EXPECT_EQ(entry.offset, expected[i].offset) << i;
        EXPECT_EQ(entry.stride, 64) << i;
        EXPECT_EQ(entry.builtinIndex, kNotBuiltinInstanced) << i;
    }
    EXPECT_EQ(layout.maxInstances, 8u);
    // The last entry is the one with the highest offset, _I5 at 60, given as its index in the
    // entry list.
    EXPECT_EQ(layout.lastEntryPerBuffer[layout.entries[0].bufferIndex], 3u);
}

// A buffer whose every member is refused has no entry to size it by: it is
// left out, beside a buffer with entries or alone, and the rest still sizes.
TEST(InstancingLayout, ABufferOfRefusedMembersOnlyIsLeftOut)
{
    for (const int32_t deviceType : {kMetal, 4})
    {
        for (const bool withColors : {false, true})
        {
            InstancingSupportScope support(deviceType);
            GpuProgramParamBlock program;
            if (withColors)
            {
                const int32_t colors = AddConstantBuffer(program, "Colors", 64, kConstantBufferInstancing);
                AddInstancedArray(program, colors, 2, 32, {{"_Color", 0, kGpuDataFloat, 1, 4}});
            }
            const int32_t flags = AddConstantBuffer(program, "Flags", 64, kConstantBufferInstancing);
            AddInstancedArray(program, flags, 2, 32, {{"_Flag", 0, kGpuDataBool, 1, 1}});
            InstancingLayout layout;
            BuildLayout(layout, {&program});
            // Flags yields no entry and no key, yet its structure array still makes the layout
            // instanced and, when it is alone, gives the maximum of 2 from its declared size.
            ASSERT_TRUE(layout.IsInstanced()) << deviceType;
            EXPECT_EQ(layout.entries.size(), withColors ? 1u : 0u) << deviceType;
            ASSERT_EQ(layout.bufferKeys.size(), withColors ? 1u : 0u) << deviceType;
            if (withColors)
            {
                EXPECT_EQ(uint32_t(layout.bufferKeys[0]), uint32_t(FastPropertyName("Colors").index));
            }
            else
            {
                EXPECT_EQ(layout.maxInstances, 2u) << deviceType;
            }

            InstancingTestDevice device;
            void* data[1];
            uint32_t sizes[1];
            ConstantBufferHandle* keys[1];
            SizeInstancingBuffers(layout, device, {data, sizes, keys}, 2);
            if (withColors)
            {
                // The last instance counts only up to the end of its last member: 1 x 32 + 16 =
                // 48, not 2 x 32 = 64.
                EXPECT_EQ(sizes[0], 48u) << deviceType;
            }
            device.SubmitConstantBufferScratch(JobFence(), data, keys, sizes, int32_t(layout.bufferKeys.size()));
        }
    }
}

TEST(InstancingLayout, StagesSharingABufferAndTheKindList)
{
    GpuProgramParamBlock vertex;
    GpuProgramParamBlock fragment;
    for (GpuProgramParamBlock* program : {&vertex, &fragment})
    {
        const int32_t buffer = AddConstantBuffer(*program, "Instanced", 512, kConstantBufferInstancing);
        AddInstancedArray(*program, buffer, 16, 32, {{"_Color", 0, kGpuDataFloat, 1, 4}, {"_Scale", 16, kGpuDataFloat, 1, 1}});
    }
    // Read outside instancing buffers: a plain value and a value of an ordinary buffer.
    AddVectorParam(fragment, "_Tint", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    const int32_t ordinary = AddConstantBuffer(fragment, "ZerozaPerMaterial", 64, kConstantBufferFromProperties);
    AddVectorParam(fragment, "_Glow", 0, 0, kGpuDataFloat, 1, ordinary, -1, nullptr);
    AddVectorParam(vertex, "_Tint", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);

    InstancingLayout layout;
    // A stage is given by its position in the list: vertex is at 0 and fragment at 4, with null
    // for the stages between that have no program. The buffer both stages declare must be merged
    // into one key and two entries.
    BuildLayout(layout, {&vertex, nullptr, nullptr, nullptr, &fragment});
    EXPECT_EQ(layout.bufferKeys.size(), 1u);
    EXPECT_EQ(layout.entries.size(), 2u);
    ASSERT_EQ(layout.kinds.size(), 4u);
    // A strict less-than shows both that the list is sorted by name and that no name occurs twice,
    // even _Tint, which both stages read.
    for (size_t i = 1; i < layout.kinds.size(); ++i)
        EXPECT_LT(layout.kinds[i - 1].name, layout.kinds[i].name);
    // Both returns must have the same type for the lambda's return type to be deduced, so the -1
    // for a name not found relies on the kind field being an int.
    auto kindOf = [&](const char* name) {
        for (const InstancedPropertyKind& kind : layout.kinds)
            if (kind.name == FastPropertyName(name))
                return kind.kind;
        return -1;
    };
    EXPECT_EQ(kindOf("_Color"), kInstancedVector);
    EXPECT_EQ(kindOf("_Scale"), kInstancedScalar);
    EXPECT_EQ(kindOf("_Tint"), kInstancedKindReadOutside);
    EXPECT_EQ(kindOf("_Glow"), kInstancedKindReadOutside);
}

TEST(InstancingLayout, BuiltinNamesAndContiguousGroups)
{
    struct Case
    {
        int32_t shagOffset;
        int32_t shabOffset;
        bool contiguous;
    };
    // Each SH vector takes 16 bytes, so with SHAr at 0 the group is free of gaps only at offsets
    // 16 and 32. Offset 48 leaves a gap after byte 31, and 20 leaves 4 bytes between the first two
    // vectors.
    for (const Case& test : {Case{16, 32, true}, Case{16, 48, false}, Case{20, 36, false}})
    {
        GpuProgramParamBlock program;
        const int32_t buffer = AddConstantBuffer(program, "SH", 4096, kConstantBufferInstancing);
        AddInstancedArray(program, buffer, 32, 64,
                          {{"zeroza_SHArArray", 0, kGpuDataFloat, 1, 4},
                           {"zeroza_SHAgArray", test.shagOffset, kGpuDataFloat, 1, 4},
                           {"zeroza_SHAbArray", test.shabOffset, kGpuDataFloat, 1, 4},
                           {"zeroza_RenderingLayerArray", 60, kGpuDataFloat, 1, 1}});
        InstancingLayout layout;
        BuildLayout(layout, {&program});
        EXPECT_EQ(layout.entries[0].builtinIndex, 4);
        EXPECT_EQ(layout.entries[0].name, FastPropertyName("zeroza_SHAr"));
        // Bit n stands for builtin index n: 0x71 is bits 4, 5 and 6 for the three SH vectors and
        // bit 0 for the rendering layer.
        EXPECT_EQ(layout.builtinMask, 0x71u);
        EXPECT_EQ((layout.contiguousGroupMask >> 4) & 1, test.contiguous ? 1u : 0u) << test.shagOffset << " " << test.shabOffset;
        // The rendering layer heads no group (size 0): never set.
        EXPECT_EQ(layout.contiguousGroupMask & 1, 0u);
        // Builtins are not ordinary properties of the kind list.
        EXPECT_TRUE(layout.kinds.empty());
    }
}

TEST(InstancingLayout, SheetCompatibility)
{
    GpuProgramParamBlock program;
    const int32_t buffer = AddConstantBuffer(program, "Instanced", 512, kConstantBufferInstancing);
    AddInstancedArray(program, buffer, 16, 32, {{"_Color", 0, kGpuDataFloat, 1, 4}, {"_Scale", 16, kGpuDataFloat, 1, 1}});
    AddVectorParam(program, "_Shared", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    InstancingLayout layout;
    BuildLayout(layout, {&program});

    const float color[4] = {1, 0, 0, 1};
    struct Case
    {
        const char* what;
        void (*fill)(ShaderPropertySheet&, const float*);
        bool compatible;
    };
    // A single value the pass does not read does no harm, but a texture or an array rules the
    // sheet out by its kind: _Unused passes as a float and fails as an array of 2.
    const Case cases[] = {
        {"empty", [](ShaderPropertySheet&, const float*) {}, true},
        {"matching shapes", [](ShaderPropertySheet& s, const float* c) { s.SetVector(FastPropertyName("_Color"), c, 0); s.SetFloat(FastPropertyName("_Scale"), 0, 2); }, true},
        {"not read by the pass", [](ShaderPropertySheet& s, const float*) { s.SetFloat(FastPropertyName("_Unused"), 0, 1); }, true},
        {"float for a vector", [](ShaderPropertySheet& s, const float*) { s.SetFloat(FastPropertyName("_Color"), 0, 1); }, false},
        {"read outside instancing", [](ShaderPropertySheet& s, const float* c) { s.SetVector(FastPropertyName("_Shared"), c, 0); }, false},
        {"texture", [](ShaderPropertySheet& s, const float*) { s.AddProperty(FastPropertyName("_MainTex"), kShaderPropertyTexture, 1); }, false},
        {"array", [](ShaderPropertySheet& s, const float*) { s.AddArray(FastPropertyName("_Unused"), kShaderPropertyFloat, 2); }, false},
    };
    for (const Case& test : cases)
    {
        ShaderPropertySheet sheet(MemLabelId::Default);
        test.fill(sheet, color);
        EXPECT_EQ(IsPropertySheetCompatibleWithLayout(layout, sheet), test.compatible) << test.what;
    }
}

TEST(InstancingLayout, BatchStrideByBuiltins)
{
    struct Case
    {
        uint32_t mask;
        uint32_t slots;
        uint32_t runLength;
        bool hasSH;
        uint32_t probeSlot;
        uint32_t lightmapSlot;
        uint32_t instances;
    };
    // A run is 1 slot, or 8 when SH bits such as 4 or 10 are set, plus 1 for bit 11 and 2 for bits
    // 12 and 13, whether one or both are set. The count is slots divided by run, rounded down:
    // bits 10 and 11 give 8 + 1 = 9 and 27 / 9 = 3, while bit 12 gives 1 + 2 = 3 and 7 / 3 = 2.
    // Parts follow in that order, so the last row has the probe at 8 and the lightmap at 9; an
    // absent part reports slot 0.
    const Case cases[] = {
        {0, 10, 1, false, 0, 0, 10},           {1u << 4, 16, 8, true, 0, 0, 2},     {1u << 10 | 1u << 11, 27, 9, true, 8, 0, 3},
        {1u << 11, 4, 2, false, 1, 0, 2},      {1u << 12, 7, 3, false, 0, 1, 2},    {1u << 13 | 1u << 11, 8, 4, false, 1, 2, 2},
        {0x7Fu << 4 | 7u << 11, 22, 11, true, 8, 9, 2},
    };
    for (const Case& test : cases)
    {
        InstancingLayout layout;
        layout.builtinMask = test.mask;
        InstancedBatchStride stride;
        EXPECT_EQ(GetInstancedBatchStride(layout, test.slots, &stride), test.instances) << std::hex << test.mask;
        EXPECT_EQ(stride.runLength, test.runLength) << std::hex << test.mask;
        EXPECT_EQ(stride.hasSH, test.hasSH) << std::hex << test.mask;
        EXPECT_EQ(stride.probeOcclusionSlot, test.probeSlot) << std::hex << test.mask;
        EXPECT_EQ(stride.lightmapSlot, test.lightmapSlot) << std::hex << test.mask;
        // The stride output is optional, and the count must be the same without it.
        EXPECT_EQ(GetInstancedBatchStride(layout, test.slots, nullptr), test.instances);
    }
}

TEST(InstancingLayout, BufferSizesForADraw)
{
    struct Case
    {
        int32_t deviceType;
        uint32_t instances;
        // Devices 11 and 2 round the bytes up to a multiple of 2,048: 64 x 48 = 3,072 becomes
        // 4,096, and 33 x 48 = 1,584 becomes 2,048. kMetal keeps the exact 1,584.
        int32_t resizedBytes;
        // The instance count passed with the resize, which can exceed the draw's: on device 11, 33
        // goes up to 64, the next multiple of 32.
        int32_t sizedInstances;
    };
    // Stride 48, last entry ends at 32 + 16: n instances need 48 n bytes.
    const Case cases[] = {
        {kMetal, 33, 33 * 48, 33},
        {11, 33, ((63 * 48 + 48) + 2047) / 2048 * 2048, 64},
        {2, 33, ((32 * 48 + 48) + 2047) / 2048 * 2048, 33},
        // Rounding up to 1,376 is capped at the maximum, (65,536 - 32) / 48 = 1,364.
        {11, 1360, 65536, 1364},
    };
    for (const Case& test : cases)
    {
        InstancingSupportScope support(test.deviceType);
        GpuProgramParamBlock program;
        const int32_t buffer = AddConstantBuffer(program, "Instanced", 96, kConstantBufferInstancing);
        // _B at 32 has the highest offset although _C is listed last, so the size has to follow
        // offsets and not the order of declaration.
        AddInstancedArray(program, buffer, 2, 48, {{"_A", 0, kGpuDataFloat, 1, 4}, {"_B", 32, kGpuDataFloat, 1, 4}, {"_C", 16, kGpuDataFloat, 1, 2}});
        InstancingLayout layout;
        BuildLayout(layout, {&program});
        ASSERT_TRUE(layout.dynamicCount);

        InstancingTestDevice device;
        void* data[1];
        uint32_t sizes[1];
        ConstantBufferHandle* keys[1];
        SizeInstancingBuffers(layout, device, {data, sizes, keys}, test.instances);
        // The upload size follows the instances of the draw and not the rounded count: 33 x 48 =
        // 1,584 bytes even where the buffer has grown to 4,096.
        EXPECT_EQ(sizes[0], test.instances * 48) << test.deviceType;
        ASSERT_EQ(device.resizes.size(), 1u);
        // The resize names the buffer by its key from before; afterwards the handle's key keeps
        // the low half and carries the new size in the high half.
        EXPECT_EQ(device.resizes[0].keys[0], layout.bufferKeys[0]);
        EXPECT_EQ(device.resizes[0].sizes[0], test.resizedBytes) << test.deviceType << " n " << test.instances;
        EXPECT_EQ(device.resizes[0].instanceCount, test.sizedInstances) << test.deviceType;
        EXPECT_EQ(ConstantBufferHandleKey(keys[0]), (layout.bufferKeys[0] & 0xFFFFFFFF) | uint64_t(test.resizedBytes) << 32);
        device.SubmitConstantBufferScratch(JobFence(), data, keys, sizes, 1);
    }

    // Without a dynamic count the declared keys stand and nothing is resized.
    GpuProgramParamBlock program;
    const int32_t buffer = AddConstantBuffer(program, "Instanced", 96, kConstantBufferInstancing);
    // The last scope of the loop has ended, so support is back to default caps and the count stays
    // static even with a single structure array.
    AddInstancedArray(program, buffer, 20, 48, {{"_A", 0, kGpuDataFloat, 1, 4}});
    InstancingLayout layout;
    BuildLayout(layout, {&program});
    InstancingTestDevice device;
    void* data[1];
    uint32_t sizes[1];
    ConstantBufferHandle* keys[1];
    SizeInstancingBuffers(layout, device, {data, sizes, keys}, 5);
    EXPECT_TRUE(device.resizes.empty());
    // Five instances need four full strides plus the 16 bytes of _A in the last one: 4 x 48 + 16 =
    // 208.
    EXPECT_EQ(sizes[0], 4 * 48 + 16u);
    EXPECT_EQ(ConstantBufferHandleKey(keys[0]), layout.bufferKeys[0]);
    device.SubmitConstantBufferScratch(JobFence(), data, keys, sizes, 1);
}
}  // namespace
