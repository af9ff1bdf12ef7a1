/*
 * Runs instanced draws against a recording device and checks the bytes, ranges and resizes that
 * reach it. A test describes an instancing buffer with Build, puts arrays in the sheet, calls
 * Draw, then reads back m_Device.uploads by chunk, entry and instance. The layout, device and
 * sheet belong to the fixture, so a test that draws more than once must clear the device's records
 * for upload index 0 to mean the latest draw. The parameterised tests run in both a direct and a
 * client-threaded mode. The last test needs no device: it checks how a list of geometry keys is
 * cut into runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/HalfFloat.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/InstancedDraws.h"
#include "graphics/device/tests/InstancingTestDevice.h"
#include "graphics/device/tests/InstancingTestPrograms.h"
#include "graphics/device/tests/ThreadingModeTest.h"

namespace
{
FastPropertyName Name(const char* text) { return FastPropertyName(text); }

// The result tells the draw whether there is geometry to submit. Returning true with an index
// count is enough for these tests, which look at instance counts and not at the mesh.
bool PrepareQuad(void*, InstancedGeometry& geometry)
{
    geometry.range.indexCount = 6;
    return true;
}
// Stands for geometry that is not ready: the draw must then submit and upload nothing, as
// NothingToDraw checks.
bool PrepareNothing(void*, InstancedGeometry&) { return false; }

// The test framework makes a new fixture for each test and threading mode, so a sheet filled by
// one test is not seen by the next. Loops inside a test do share it, along with the device's
// records.
class InstancedDraws : public ThreadingModeTest
{
protected:
    void TearDown() override
    {
        // The base tear-down runs first, while the sheet still exists; the sheet is released last.
        ThreadingModeTest::TearDown();
        m_Sheet->Release();
    }

    // One instancing buffer of `arraySize` elements holding the members.
    void Build(int32_t arraySize, int32_t structSize, std::initializer_list<InstancedMemberSpec> members)
    {
        // Starting from an empty program lets a test call Build again in a loop. Otherwise the
        // earlier "Instanced" buffer would still be there and the new layout would be built from
        // both.
        m_Program = GpuProgramParamBlock();
        const int32_t buffer = AddConstantBuffer(m_Program, "Instanced", arraySize * structSize, kConstantBufferInstancing);
        AddInstancedArray(m_Program, buffer, arraySize, structSize, members);
        BuildLayout(m_Layout, {&m_Program});
    }
    // Looks an entry up by the name the layout gives it, which can differ from the declared one.
    // Vector and scalar builtins lose their suffix, so "zeroza_SHArArray" is found as
    // "zeroza_SHAr", while the matrix arrays keep theirs and are found as
    // "zeroza_ObjectToWorldArray".
    const InstancedPropertyEntry& Entry(const char* name) const
    {
        for (const InstancedPropertyEntry& entry : m_Layout.entries)
            if (entry.name == Name(name))
                return entry;
        // ADD_FAILURE records the failure but does not leave the function, so a reference must
        // still be returned. The first entry serves for that, which needs a layout with at least
        // one entry.
        ADD_FAILURE() << name;
        return m_Layout.entries[0];
    }
    // Gives element i the translation (i, 2i, 0), so a value read back tells which element an
    // instance got: x is component 12 of the matrix and y is component 13. Without an index list,
    // the count set here is also the number of instances drawn.
    void SetMatrices(uint32_t count)
    {
        dynamic_array<Matrix4x4f> matrices(MemLabelId::TempAlloc);
        for (uint32_t i = 0; i < count; ++i)
            matrices.push_back(Matrix4x4f().SetTranslate(Vector3f(float(i), 2.0f * i, 0.0f)));
        m_Sheet->SetMatrixArray(Name("zeroza_ObjectToWorldArray"), matrices, int32_t(count));
    }
    void Draw(const InstancedArraysDraw& draw) { DrawInstancedWithArrays(m_Device, m_Layout, draw); }
    // A draw of the fixture's sheet with geometry that is ready. Tests add an index list, custom
    // data or probes to the copy they get; those are pointers to the test's locals, which must
    // live until Draw returns.
    InstancedArraysDraw ArraysDraw()
    {
        InstancedArraysDraw draw;
        draw.sheet = m_Sheet;
        draw.prepareGeometry = &PrepareQuad;
        return draw;
    }

    GpuProgramParamBlock m_Program;
    InstancingLayout m_Layout;
    InstancingTestDevice m_Device;
    // Made together with the fixture and released in TearDown, so tests only borrow it.
    ShaderPropertySheet* m_Sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
};

// Sheet values are floats, and each entry's data kind decides how they are written. The cases sit
// at the limits of half and int, where a plain cast would go wrong.
TEST_P(InstancedDraws, ValuesConvertedForEachKind)
{
    Build(16, 96,
          {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"_Half", 64, kGpuDataHalf, 1, 4}, {"_Count", 72, kGpuDataInt, 1, 1},
           {"_Pair", 76, kGpuDataInt, 1, 2}});
    SetMatrices(3);
    dynamic_array<Vector4f> halves(MemLabelId::TempAlloc);
    halves.push_back(Vector4f(1.0f, 0.5f, -2.0f, 65504.0f));
    // 100000 is above 65504, the largest finite half, so it must become infinity (0x7C00) where
    // 65504 itself stays 0x7BFF. The negative zero must keep its sign bit, giving 0x8000.
    halves.push_back(Vector4f(0.0f, -0.0f, 0.25f, 100000.0f));
    halves.push_back(Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    m_Sheet->SetVectorArray(Name("_Half"), halves, 3);
    dynamic_array<float> counts(MemLabelId::TempAlloc);
    for (float value : {2.9f, -2.9f, 7.0f})
        counts.push_back(value);
    m_Sheet->SetFloatArray(Name("_Count"), counts, 3);
    dynamic_array<Vector4f> pairs(MemLabelId::TempAlloc);
    // These do not fit an int32_t, and converting them with a plain C++ cast is undefined. The
    // writer has to clamp 3e9 to INT32_MAX and -3e9 to INT32_MIN, and turn NaN into 0.
    for (float value : {3e9f, -3e9f, NAN})
        pairs.push_back(Vector4f(value, 0.5f, 0.0f, 0.0f));
    m_Sheet->SetVectorArray(Name("_Pair"), pairs, 3);

    Draw(ArraysDraw());
    // Three instances fit the sixteen of the layout, so there is one chunk and one upload. The
    // assertion stops the test before Read uses upload 0 if there is none.
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    const uint16_t expectedHalves[2][4] = {{0x3C00, 0x3800, 0xC000, 0x7BFF}, {0x0000, 0x8000, 0x3400, 0x7C00}};
    for (uint32_t instance = 0; instance < 2; ++instance)
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(m_Device.Read<uint16_t>(0, Entry("_Half"), instance, c), expectedHalves[instance][c]) << instance << " " << c;
    // Conversion to int drops the fraction towards zero: -2.9 gives -2, not the -3 that rounding
    // or flooring would give.
    const int32_t expectedCounts[] = {2, -2, 7};
    const int32_t expectedPairs[] = {INT32_MAX, INT32_MIN, 0};
    for (uint32_t instance = 0; instance < 3; ++instance)
    {
        EXPECT_EQ(m_Device.Read<int32_t>(0, Entry("_Count"), instance, 0), expectedCounts[instance]);
        EXPECT_EQ(m_Device.Read<int32_t>(0, Entry("_Pair"), instance, 0), expectedPairs[instance]);
        EXPECT_EQ(m_Device.Read<int32_t>(0, Entry("_Pair"), instance, 1), 0);
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ObjectToWorldArray"), instance, 12), float(instance));
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ObjectToWorldArray"), instance, 13), 2.0f * instance);
    }
}

// The fallback is chosen for each instance and not for the whole array. Of four instances, _Color
// has one element, so instances 1 to 3 take the material's (9, 8, 7, 6); _Glow has two and no
// material value, so instances 2 and 3 get zero.
TEST_P(InstancedDraws, ShortArraysFallBackToTheMaterialThenZero)
{
    Build(16, 96, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"_Color", 64, kGpuDataFloat, 1, 4}, {"_Glow", 80, kGpuDataFloat, 1, 1}});
    SetMatrices(4);
    dynamic_array<Vector4f> colors(MemLabelId::TempAlloc);
    colors.push_back(Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    m_Sheet->SetVectorArray(Name("_Color"), colors, 1);
    dynamic_array<float> glows(MemLabelId::TempAlloc);
    glows.push_back(5.0f);
    glows.push_back(6.0f);
    m_Sheet->SetFloatArray(Name("_Glow"), glows, 2);
    ShaderPropertySheet material(MemLabelId::Default);
    const float materialColor[4] = {9, 8, 7, 6};
    material.SetVector(Name("_Color"), materialColor, 0);
    // The layout holds a plain pointer to this local, so no draw may use the layout once the test
    // body has ended.
    m_Layout.owner = &material;

    Draw(ArraysDraw());
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    const float expectedColorX[] = {0.1f, 9, 9, 9};
    const float expectedGlow[] = {5, 6, 0, 0};
    for (uint32_t instance = 0; instance < 4; ++instance)
    {
        EXPECT_EQ(m_Device.Read<float>(0, Entry("_Color"), instance, 0), expectedColorX[instance]) << instance;
        EXPECT_EQ(m_Device.Read<float>(0, Entry("_Glow"), instance, 0), expectedGlow[instance]) << instance;
    }
    EXPECT_EQ(m_Device.Read<float>(0, Entry("_Color"), 3, 3), 6.0f);
}

// A 3x3 matrix and a three-component LOD fade are shapes the writers do not take. The draw still
// goes ahead, with a message for each and zeros in their place, so that no leftover memory reaches
// the buffer.
TEST_P(InstancedDraws, UnsupportedShapesWarnAndAreZeroed)
{
    Build(8, 160,
          {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"_Basis", 64, kGpuDataFloat, 3, 3}, {"_IntBasis", 100, kGpuDataInt, 3, 3},
           {"zeroza_LODFadeArray", 136, kGpuDataFloat, 1, 3}});
    SetMatrices(2);
    // Messages logged once stay suppressed afterwards, and this body runs again for the second
    // threading mode. The record is cleared so that the capture sees them each time.
    ClearLogMessageOnce();
    LogCapture log;
    Draw(ArraysDraw());
    EXPECT_TRUE(log.Contains("Instancing: Ignore property '_Basis' because the data type is not supported. Values are undefined."));
    EXPECT_TRUE(log.Contains("Instancing: Ignore property '_IntBasis' because the data type is not supported. Values are undefined."));
    EXPECT_TRUE(log.Contains("Instancing: Unhandled property 'zeroza_LODFade'. Values are undefined."));
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    for (uint32_t instance = 0; instance < 2; ++instance)
    {
        for (uint32_t c = 0; c < 9; ++c)
        {
            EXPECT_EQ(m_Device.Read<float>(0, Entry("_Basis"), instance, c), 0.0f);
            EXPECT_EQ(m_Device.Read<int32_t>(0, Entry("_IntBasis"), instance, c), 0);
        }
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_LODFade"), instance, c), 0.0f);
    }
}

// Instance i reads element list[i] from both the matrices and the custom data. Instance 0 gets
// element 3, and instance 3 asks for element 7 of four, which must yield zeros and not a read past
// the end.
TEST_P(InstancedDraws, IndexListPicksMatricesAndCustomData)
{
    Build(8, 160,
          {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"zeroza_WorldToObjectArray", 64, kGpuDataFloat, 4, 4},
           {"_Custom", 128, kGpuDataFloat, 1, 2}, {"_Missing", 136, kGpuDataFloat, 1, 1}});
    SetMatrices(4);
    const float custom[4][2] = {{10, 11}, {20, 21}, {30, 31}, {40, 41}};
    InstancedCustomDataMap customData;
    // The fields are the total bytes, the element count and the data. The size of one element
    // follows from the first two: 32 bytes over 4 elements is 8, the two floats that _Custom
    // takes.
    customData[Name("_Custom").index] = {sizeof(custom), 4, custom};
    const int32_t list[5] = {3, 0, 2, 7, 1};

    InstancedArraysDraw draw = ArraysDraw();
    draw.indexList = list;
    draw.indexCount = 5;
    draw.customData = &customData;
    Draw(draw);
    ASSERT_EQ(m_Device.draws.size(), 1u);
    // The index list alone sets the instance count: five are drawn though the sheet has four
    // matrices, and the index out of range still takes up an instance.
    EXPECT_EQ(m_Device.draws[0].ranges[0].instanceCount, 5u);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    for (uint32_t instance = 0; instance < 5; ++instance)
    {
        const int32_t element = list[instance];
        const bool present = element < 4;
        // Translation (e, 2e, 0), and its inverse (-e, -2e, 0); zero matrices past the array.
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ObjectToWorldArray"), instance, 12), present ? float(element) : 0.0f) << instance;
        // Component 15 is 1 in a real transform, so 0 here tells an all-zero matrix from an
        // identity one.
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ObjectToWorldArray"), instance, 15), present ? 1.0f : 0.0f) << instance;
        // For element 0 the expected value is -0.0, which compares equal to 0.0, so the sign of
        // zero does not matter here.
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_WorldToObjectArray"), instance, 13), present ? -2.0f * element : 0.0f) << instance;
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_WorldToObjectArray"), instance, 0), present ? 1.0f : 0.0f) << instance;
        EXPECT_EQ(m_Device.Read<float>(0, Entry("_Custom"), instance, 1), present ? custom[element][1] : 0.0f) << instance;
        EXPECT_EQ(m_Device.Read<float>(0, Entry("_Missing"), instance, 0), 0.0f);
    }
}

TEST_P(InstancedDraws, CustomDataReadInOrderWithoutAList)
{
    Build(8, 80, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"_Custom", 64, kGpuDataFloat, 1, 2}, {"_Narrow", 72, kGpuDataFloat, 1, 2}});
    SetMatrices(3);
    // Elements of three floats, of which the entry takes two; two elements for three instances.
    const float custom[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // Elements narrower than the entry's value are not read.
    const float narrow[3] = {7, 8, 9};
    InstancedCustomDataMap customData;
    customData[Name("_Custom").index] = {sizeof(custom), 2, custom};
    // 12 bytes over 3 elements is 4 bytes each, less than the 8 of the two floats _Narrow needs.
    // Reading them anyway would run into the next element and, at the last one, past the array.
    customData[Name("_Narrow").index] = {sizeof(narrow), 3, narrow};
    InstancedArraysDraw draw = ArraysDraw();
    draw.customData = &customData;
    Draw(draw);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    const float expected[3][2] = {{1, 2}, {4, 5}, {0, 0}};
    for (uint32_t instance = 0; instance < 3; ++instance)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ(m_Device.Read<float>(0, Entry("_Custom"), instance, c), expected[instance][c]) << instance;
            EXPECT_EQ(m_Device.Read<float>(0, Entry("_Narrow"), instance, c), 0.0f) << instance;
        }
    }
}

// The SH vectors are given once for the draw and shared by its instances, whereas occlusion comes
// from a sheet array of two elements for three instances. That leaves instance 2 to show the
// defaults.
TEST_P(InstancedDraws, ProbeValuesAndBuiltinDefaults)
{
    Build(8, 160,
          {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"zeroza_SHArArray", 64, kGpuDataFloat, 1, 4},
           {"zeroza_SHCArray", 80, kGpuDataFloat, 1, 4}, {"zeroza_ProbesOcclusionArray", 96, kGpuDataFloat, 1, 4},
           {"zeroza_RenderingLayerArray", 112, kGpuDataFloat, 1, 1}, {"zeroza_LightmapSTArray", 116, kGpuDataFloat, 1, 4}});
    SetMatrices(3);
    dynamic_array<Vector4f> occlusion(MemLabelId::TempAlloc);
    occlusion.push_back(Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    occlusion.push_back(Vector4f(0.5f, 0.6f, 0.7f, 0.8f));
    // The sheet array goes by the name without the suffix, which is the entry's name and not the
    // declared one.
    m_Sheet->SetVectorArray(Name("zeroza_ProbesOcclusion"), occlusion, 2);
    const float shA[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    const float shB[4][4] = {{13, 14, 15, 16}, {17, 18, 19, 20}, {21, 22, 23, 24}, {25, 26, 27, 28}};

    InstancedArraysDraw draw = ArraysDraw();
    draw.probes.shA = shA;
    draw.probes.shB = shB;
    draw.probes.occlusionChannel = 2;
    // The layer must arrive bit for bit even though the entry is declared float. Floats of this
    // size are 256 apart, so converting the number would lose its lowest bit; the test therefore
    // reads it back as uint32_t.
    draw.probes.renderingLayer = 0x80000101u;
    Draw(draw);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    for (uint32_t instance = 0; instance < 3; ++instance)
    {
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_SHAr"), instance, 3), 4.0f);
        // SHC is the last of the four shB vectors, so x is 25 and w is 28 unless the occlusion
        // channel replaces w.
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_SHC"), instance, 0), 25.0f);
        // SHC.w from component 2 of the per-instance occlusion, where the array reaches.
        const float expectedW[] = {0.3f, 0.7f, 28.0f};
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_SHC"), instance, 3), expectedW[instance]) << instance;
        EXPECT_EQ(m_Device.Read<uint32_t>(0, Entry("zeroza_RenderingLayer"), instance, 0), 0x80000101u);
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_LightmapST"), instance, 0), 0.0f);
    }
    // The per-instance occlusion array, then ones past its end.
    EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ProbesOcclusion"), 1, 1), 0.6f);
    EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ProbesOcclusion"), 2, 1), 1.0f);

    // A given probe-occlusion vector wins over the array and turns the channel off.
    m_Device.uploads.clear();
    const float given[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    draw.probes.probeOcclusion = given;
    Draw(draw);
    EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ProbesOcclusion"), 0, 0), 0.25f);
    EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_SHC"), 0, 3), 28.0f);
}

TEST_P(InstancedDraws, ChunksOfTheLayoutMaximum)
{
    Build(1023, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    // With a fixed count the buffers keep their declared size, which is why no resizes are
    // expected at the end of the test.
    ASSERT_FALSE(m_Layout.dynamicCount);
    SetMatrices(1000);
    // Sheet arrays hold at most 1,023 elements: an index list reaches 2,500 instances.
    std::vector<int32_t> list(2500);
    for (int32_t i = 0; i < 2500; ++i)
        list[i] = i % 1000;
    InstancedArraysDraw draw = ArraysDraw();
    draw.indexList = list.data();
    draw.indexCount = 2500;
    Draw(draw);
    ASSERT_EQ(m_Device.draws.size(), 3u);
    const uint32_t expected[] = {1023, 1023, 454};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Device.draws[i].ranges[0].instanceCount, expected[i]);
        // An upload covers just the chunk's own instances: 1,023 * 64 = 65,472 bytes for the full
        // chunks and 454 * 64 = 29,056 for the last.
        EXPECT_EQ(m_Device.uploads[i].bytes.size(), expected[i] * 64u);
    }
    // Instance 1,023 opens the second chunk and reads element 23.
    EXPECT_EQ(m_Device.Read<float>(1, m_Layout.entries[0], 0, 12), 23.0f);
    EXPECT_TRUE(m_Device.resizes.empty());
    // The last chunk begins at instance 2,046 of the draw, yet the base is 0, because instances
    // are numbered from the start of their own chunk.
    EXPECT_EQ(m_Device.lastBaseInstance, 0.0f);
}

TEST_P(InstancedDraws, DynamicLayoutsRestoreTheDeclaredSizes)
{
    // The scope must be in place before Build, since the layout decides there whether its count is
    // dynamic.
    InstancingSupportScope support(16);
    Build(2, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    ASSERT_TRUE(m_Layout.dynamicCount);
    SetMatrices(3);
    Draw(ArraysDraw());
    // The first resize grows the buffer from the declared 2 * 64 = 128 bytes to 192 for three
    // instances, and the second puts it back. The upper 32 bits of a key hold the buffer's size,
    // so the second must name the buffer by its 192-byte key; an instance count of 0 marks the
    // return to the declared size.
    ASSERT_EQ(m_Device.resizes.size(), 2u);
    EXPECT_EQ(m_Device.resizes[0].sizes[0], 3 * 64);
    EXPECT_EQ(m_Device.resizes[1].keys[0] >> 32, 3u * 64);
    EXPECT_EQ(m_Device.resizes[1].sizes[0], 2 * 64);
    EXPECT_EQ(m_Device.resizes[1].instanceCount, 0);

    // Warm-up: one instance of defaults.
    m_Device.uploads.clear();
    EXPECT_TRUE(WarmupInstancingBuffers(m_Device, m_Layout));
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].bytes, std::vector<uint8_t>(64, 0));
}

// A warm-up leaves the buffers under their declared sizes, as a draw does: a
// device that renames resized buffers must still find them by the declared key
// on the next draw, or that draw's instances land nowhere.
TEST_P(InstancedDraws, DrawsAfterAWarmupFindTheirBuffers)
{
    for (const int32_t deviceType : {13, 11, 16})
    {
        SCOPED_TRACE(deviceType);
        InstancingSupportScope scope(deviceType);
        Build(2, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
        ASSERT_TRUE(m_Layout.dynamicCount);
        // The device is shared by the passes of this loop, so the keys and the count of stale uses
        // left by the previous device type are dropped first.
        m_Device.currentKeys.clear();
        m_Device.staleKeyUses = 0;
        ASSERT_TRUE(WarmupInstancingBuffers(m_Device, m_Layout));
        SetMatrices(3);
        // Drops the warm-up's own upload, so that upload 0 below belongs to the draw.
        m_Device.uploads.clear();
        Draw(ArraysDraw());
        EXPECT_EQ(m_Device.staleKeyUses, 0);
        ASSERT_EQ(m_Device.uploads.size(), 1u);
        EXPECT_EQ(m_Device.Read<float>(0, Entry("zeroza_ObjectToWorldArray"), 2, 12), 2.0f);
    }
}

// Each chunk resizes the buffers from the keys the previous chunk left them
// under, so a device that renames resized buffers finds every chunk's buffers.
TEST_P(InstancedDraws, DynamicChunksResizeTheBuffersThePreviousChunkLeft)
{
    for (const int32_t deviceType : {13, 11, 16})
    {
        SCOPED_TRACE(deviceType);
        // Four instances of 64 bytes fill a buffer.
        InstancingSupportScope scope(deviceType, 256);
        Build(2, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
        ASSERT_TRUE(m_Layout.dynamicCount);
        // 256 / 64 = 4 instances to a buffer, so the six matrices below make chunks of 4 and 2.
        // Instance 1 of the second chunk is then element 5, which the last check reads.
        ASSERT_EQ(m_Layout.maxInstances, 4u);
        m_Device.currentKeys.clear();
        m_Device.staleKeyUses = 0;
        m_Device.uploads.clear();
        m_Device.draws.clear();
        SetMatrices(6);
        Draw(ArraysDraw());
        EXPECT_EQ(m_Device.staleKeyUses, 0);
        ASSERT_EQ(m_Device.draws.size(), 2u);
        ASSERT_EQ(m_Device.uploads.size(), 2u);
        EXPECT_EQ(m_Device.Read<float>(1, Entry("zeroza_ObjectToWorldArray"), 1, 12), 5.0f);
    }
}

TEST_P(InstancedDraws, NothingToDraw)
{
    Build(16, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    // A layout with a fixed count has no buffers to size ahead, so the warm-up reports false and
    // uploads nothing.
    EXPECT_FALSE(WarmupInstancingBuffers(m_Device, m_Layout));
    // No matrices and no index list: zero instances.
    Draw(ArraysDraw());
    // Geometry that cannot be prepared: skipped silently.
    SetMatrices(2);
    InstancedArraysDraw draw = ArraysDraw();
    draw.prepareGeometry = &PrepareNothing;
    Draw(draw);
    EXPECT_TRUE(m_Device.draws.empty());
    EXPECT_TRUE(m_Device.uploads.empty());
    // Both draws set the front-face flip before they find that there is nothing to draw, so device
    // state can change even when no draw follows.
    EXPECT_EQ(m_Device.frontFaceFlips.size(), 2u);
}

// A dynamic count whose buffer cannot hold one instance: chunks of one would
// still fill and draw an instance past the buffer, so nothing is drawn.
// Nor is such a layout warmed up: a rounding device would size its buffers for
// a count of none, wrapped round, and take an instance beyond them.
TEST_P(InstancedDraws, ALayoutHoldingNoInstanceDrawsNothing)
{
    for (const int32_t deviceType : {13, 11})
    {
        SCOPED_TRACE(deviceType);
        InstancingSupportScope scope(deviceType, 64);
        Build(2, 128, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
        // 64 / 128 is 0 in whole numbers. Code that divides or steps by maxInstances has to handle
        // this zero.
        ASSERT_EQ(m_Layout.maxInstances, 0u);
        SetMatrices(3);
        m_Device.draws.clear();
        m_Device.uploads.clear();
        m_Device.resizes.clear();
        // Cleared for each device type, or the second pass would find the error already logged and
        // count none.
        ClearLogMessageOnce();
        LogCapture log;
        Draw(ArraysDraw());
        EXPECT_FALSE(WarmupInstancingBuffers(m_Device, m_Layout));
        EXPECT_TRUE(m_Device.draws.empty());
        EXPECT_TRUE(m_Device.uploads.empty());
        EXPECT_TRUE(m_Device.resizes.empty());
        EXPECT_EQ(log.Count("one instance does not fit the instancing buffers"), 1);
    }
}

// A sheet array that the program reads outside the instancing buffer is handed to the device
// whole. _NotRead is left out because the program has no such parameter, and the matrices because
// they travel in the instancing buffer.
TEST_P(InstancedDraws, SharedValuesReachTheDeviceAsArrays)
{
    m_Program = GpuProgramParamBlock();
    const int32_t buffer = AddConstantBuffer(m_Program, "Instanced", 1024, kConstantBufferInstancing);
    AddInstancedArray(m_Program, buffer, 16, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    // Added before BuildLayout, so that the layout is built from a program that already reads
    // _Shared; Build has no room for this step.
    AddVectorParam(m_Program, "_Shared", 0, 4, kGpuDataFloat, 4, -1, -1, nullptr);
    BuildLayout(m_Layout, {&m_Program});
    SetMatrices(2);
    dynamic_array<Vector4f> shared(MemLabelId::TempAlloc);
    shared.push_back(Vector4f(1, 2, 3, 4));
    shared.push_back(Vector4f(5, 6, 7, 8));
    m_Sheet->SetVectorArray(Name("_Shared"), shared, 2);
    m_Sheet->SetVectorArray(Name("_NotRead"), shared, 2);
    Draw(ArraysDraw());
    EXPECT_EQ(m_Device.lastSheetArrays, std::vector<FastPropertyName>{Name("_Shared")});
}

INSTANTIATE_TEST_SUITE_P(ThreadingModes, InstancedDraws, ::testing::Values(kGfxThreadingModeDirect, kGfxThreadingModeClientThreaded));

// A run ends where the key changes or where a chunk is full. With keys 1 1 2 2 2 and chunks of 4,
// the runs are instances 0-1, 2-3 and 4. The last is cut by the chunk alone, so its chunkOffset
// returns to 0 while newGeometry stays 0, as the mesh is the one already prepared.
TEST(InstancedRuns, SplitByGeometryAndChunk)
{
    struct Case
    {
        const char* what;
        std::vector<uint64_t> keys;
        uint32_t maxInstances;
        std::vector<InstancedRun> expected;
    };
    std::vector<uint64_t> alternating;
    for (int i = 0; i < 10; ++i)
        alternating.push_back(i % 2);
    std::vector<InstancedRun> alternatingRuns;
    for (uint32_t i = 0; i < 10; ++i)
        alternatingRuns.push_back({i, 1, i, 1, {}});
    const Case cases[] = {
        {"alternating meshes", alternating, 1023, alternatingRuns},
        {"one mesh over three chunks", std::vector<uint64_t>(2500, 7), 1023, {{0, 1023, 0, 1, {}}, {1023, 1023, 0, 0, {}}, {2046, 454, 0, 0, {}}}},
        {"a change inside a chunk", {1, 1, 2, 2, 2}, 4, {{0, 2, 0, 1, {}}, {2, 2, 2, 1, {}}, {4, 1, 0, 0, {}}}},
        {"empty", {}, 4, {}},
    };
    for (const Case& test : cases)
    {
        // Equal sub-meshes throughout, so that only the keys and the chunk size can split a run.
        const std::vector<uint32_t> subMeshes(test.keys.size(), 0);
        // No case has more runs than instances. The extra element keeps the output array from
        // being empty in the case without keys.
        std::vector<InstancedRun> runs(test.keys.size() + 1);
        const uint32_t count = BuildInstancedRuns(test.keys.data(), subMeshes.data(), uint32_t(test.keys.size()), test.maxInstances, runs.data());
        // Stops the test on a wrong count, as the loop below would otherwise index past the
        // expected runs.
        ASSERT_EQ(count, test.expected.size()) << test.what;
        for (uint32_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(runs[i].firstInstance, test.expected[i].firstInstance) << test.what << " " << i;
            EXPECT_EQ(runs[i].instanceCount, test.expected[i].instanceCount) << test.what << " " << i;
            EXPECT_EQ(runs[i].chunkOffset, test.expected[i].chunkOffset) << test.what << " " << i;
            EXPECT_EQ(runs[i].newGeometry, test.expected[i].newGeometry) << test.what << " " << i;
        }
    }
}
}  // namespace
