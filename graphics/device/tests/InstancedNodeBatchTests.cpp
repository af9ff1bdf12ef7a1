#include <gtest/gtest.h>

#include <vector>

#include "core/jobs/JobSystem.h"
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

// Nodes translated to x = their index, with one sheet each.
struct NodeFixture
{
    std::vector<Matrix4x4f> worlds;
    std::vector<InstancedRenderNode> nodes;
    std::vector<InstancedBatchSlot> slots;
    std::vector<const ShaderPropertySheet*> sheets;

    NodeFixture(uint32_t nodeCount, uint32_t meshCount) : worlds(nodeCount), nodes(nodeCount), sheets(nodeCount, nullptr)
    {
        for (uint32_t i = 0; i < nodeCount; ++i)
        {
            worlds[i].SetIdentity();
            worlds[i].Get(0, 3) = float(i);
            InstancedRenderNode& node = nodes[i];
            node = InstancedRenderNode{};
            node.worldMatrix = worlds[i].m_Data;
            node.previousWorldMatrix = worlds[i].m_Data;
            node.geometryKey = i % meshCount;
            node.sheets = &sheets[i];
            node.renderingLayer = 0x100u + i;
            InstancedBatchSlot item{};
            item.item.nodeIndex = i;
            slots.push_back(item);
        }
    }
};

int32_t s_Prepared = 0;
bool Prepare(const InstancedRenderNode&, uint32_t, InstancedGeometry& geometry)
{
    ++s_Prepared;
    geometry.range.indexCount = 36;
    return true;
}
int32_t s_Fences = 0;
void Register(void*, const JobFence&) { ++s_Fences; }

class InstancedNodeBatch : public ThreadingModeTest
{
protected:
    void SetUp() override
    {
        ThreadingModeTest::SetUp();
        s_Prepared = 0;
        s_Fences = 0;
    }

    void Build(int32_t arraySize, int32_t structSize, std::initializer_list<InstancedMemberSpec> members)
    {
        const int32_t buffer = AddConstantBuffer(m_Program, "Instanced", arraySize * structSize, kConstantBufferInstancing);
        AddInstancedArray(m_Program, buffer, arraySize, structSize, members);
        BuildLayout(m_Layout, {&m_Program});
    }
    void Draw(NodeFixture& fixture)
    {
        DrawInstancedNodeBatch(m_Device, m_Layout,
                               {fixture.nodes.data(), fixture.slots.data(), uint32_t(fixture.slots.size()), &Prepare, &Register, nullptr});
    }

    GpuProgramParamBlock m_Program;
    InstancingLayout m_Layout;
    InstancingTestDevice m_Device;
};

TEST_P(InstancedNodeBatch, AlternatingMeshesDrawOneRunEach)
{
    Build(64, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    NodeFixture fixture(10, 2);
    Draw(fixture);
    ASSERT_EQ(m_Device.draws.size(), 10u);
    EXPECT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(s_Prepared, 10);
    for (uint32_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(m_Device.draws[i].baseInstance, float(i) + 0.5f);
        EXPECT_EQ(m_Device.draws[i].ranges[0].baseInstance, i);
        EXPECT_EQ(m_Device.draws[i].ranges[0].instanceCount, 1u);
        EXPECT_EQ(m_Device.Read<float>(0, m_Layout.entries[0], i, 12), float(i));
    }
    // Matrix builtins: the front-face flip of the first node instead of its world matrix.
    EXPECT_EQ(m_Device.frontFaceFlips, std::vector<bool>{false});
    EXPECT_EQ(m_Device.worldMatrixSets, 0);
    // Without graphics jobs the chunk is filled by a job whose fence the queue keeps.
    EXPECT_EQ(s_Fences, 1);
}

TEST_P(InstancedNodeBatch, ChunksOfTheLayoutMaximum)
{
    Build(1023, 16, {{"zeroza_RenderingLayerArray", 0, kGpuDataFloat, 1, 1}});
    NodeFixture fixture(2500, 1);
    Draw(fixture);
    ASSERT_EQ(m_Device.draws.size(), 3u);
    const uint32_t expected[] = {1023, 1023, 454};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Device.draws[i].ranges[0].instanceCount, expected[i]);
        EXPECT_EQ(m_Device.draws[i].baseInstance, 0.5f);
    }
    EXPECT_EQ(s_Prepared, 1);
    ASSERT_EQ(m_Device.uploads.size(), 3u);
    EXPECT_EQ(m_Device.Read<uint32_t>(2, m_Layout.entries[0], 0, 0), 0x100u + 2046);
    // No matrix builtin: the first node's world matrix is set.
    EXPECT_EQ(m_Device.worldMatrixSets, 1);
    EXPECT_TRUE(m_Device.resizes.empty());
}

// A dynamic count: every chunk resizes the buffers from the keys the previous
// one left them under, and the last restores the declared sizes.
TEST_P(InstancedNodeBatch, DynamicChunksResizeTheBuffersThePreviousChunkLeft)
{
    for (const int32_t deviceType : {13, 11, 16})
    {
        SCOPED_TRACE(deviceType);
        // Four instances of 64 bytes fill a buffer.
        InstancingSupportScope scope(deviceType, 256);
        m_Program = GpuProgramParamBlock();
        Build(2, 64, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
        ASSERT_TRUE(m_Layout.dynamicCount);
        ASSERT_EQ(m_Layout.maxInstances, 4u);
        m_Device.currentKeys.clear();
        m_Device.staleKeyUses = 0;
        m_Device.uploads.clear();
        m_Device.draws.clear();
        NodeFixture fixture(6, 1);
        Draw(fixture);
        EXPECT_EQ(m_Device.staleKeyUses, 0);
        ASSERT_EQ(m_Device.draws.size(), 2u);
        ASSERT_EQ(m_Device.uploads.size(), 2u);
        EXPECT_EQ(m_Device.Read<float>(1, m_Layout.entries[0], 1, 12), 5.0f);
        // Sized back from the last chunk's keys to the declared ones.
        EXPECT_EQ(m_Device.resizes.back().keys[0], m_Device.uploads[1].key);
        EXPECT_EQ(m_Device.resizes.back().sizes[0], int32_t(m_Layout.bufferKeys[0] >> 32));
    }
}

// A dynamic count whose buffer cannot hold even one instance leaves the layout
// a maximum of none: drawn in chunks of one, each draw would read an instance
// past its buffer. Nothing is drawn, with an error.
TEST_P(InstancedNodeBatch, ALayoutHoldingNoInstanceDrawsNothing)
{
    // One instance takes 128 bytes of a 64-byte buffer.
    InstancingSupportScope scope(13, 64);
    Build(2, 128, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}});
    ASSERT_TRUE(m_Layout.dynamicCount);
    ASSERT_EQ(m_Layout.maxInstances, 0u);
    NodeFixture fixture(3, 1);
    ClearLogMessageOnce();
    LogCapture log;
    Draw(fixture);
    EXPECT_TRUE(m_Device.draws.empty());
    EXPECT_TRUE(m_Device.uploads.empty());
    EXPECT_EQ(log.Count("one instance does not fit the instancing buffers"), 1);
}

TEST_P(InstancedNodeBatch, ValuesFromNodesSlotsAndSheets)
{
    Build(16, 128,
          {{"zeroza_WorldToObjectArray", 0, kGpuDataFloat, 4, 4}, {"zeroza_LODFadeArray", 64, kGpuDataFloat, 1, 2},
           {"zeroza_SHArArray", 72, kGpuDataFloat, 1, 4}, {"_Color", 88, kGpuDataFloat, 1, 4}, {"_Glow", 104, kGpuDataHalf, 1, 1}});
    // Three instances; SH puts eight slots in each run.
    NodeFixture fixture(3, 1);
    fixture.nodes[1].lodFade = 0xF000;
    fixture.nodes[2].lodFade = 0xF000;
    fixture.nodes[2].fadeMode = 3;
    ShaderPropertySheet own(MemLabelId::Default);
    const float red[4] = {1, 0, 0, 1};
    own.SetVector(Name("_Color"), red, 0);
    fixture.sheets[1] = &own;
    ShaderPropertySheet material(MemLabelId::Default);
    const float blue[4] = {0, 0, 1, 1};
    material.SetVector(Name("_Color"), blue, 0);
    m_Layout.owner = &material;
    std::vector<InstancedBatchSlot> slots;
    for (uint32_t i = 0; i < 3; ++i)
    {
        slots.push_back(fixture.slots[i]);
        for (uint32_t s = 1; s < 8; ++s)
        {
            InstancedBatchSlot vector{};
            vector.vector[0] = float(10 * i + s);
            slots.push_back(vector);
        }
    }
    fixture.slots = slots;
    Draw(fixture);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    const InstancedPropertyEntry& inverse = m_Layout.entries[0];
    const float expectedFade[3] = {0.0f, 61440.0f / 65535.0f, -61440.0f / 65535.0f};
    const float expectedRed[3] = {0, 1, 0};
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Device.Read<float>(0, inverse, i, 12), -float(i));
        EXPECT_FLOAT_EQ(m_Device.Read<float>(0, m_Layout.entries[1], i, 0), expectedFade[i]);
        EXPECT_FLOAT_EQ(m_Device.Read<float>(0, m_Layout.entries[1], i, 1), expectedFade[i]);
        EXPECT_EQ(m_Device.Read<float>(0, m_Layout.entries[2], i, 0), float(10 * i + 1));
        EXPECT_EQ(m_Device.Read<float>(0, m_Layout.entries[3], i, 0), expectedRed[i]) << i;
        EXPECT_EQ(m_Device.Read<float>(0, m_Layout.entries[3], i, 2), 1.0f - expectedRed[i]) << i;
        EXPECT_EQ(m_Device.Read<uint16_t>(0, m_Layout.entries[4], i, 0), 0);
    }
}

// The widest values a writer takes (32 floats) that no sheet holds are zero,
// read from defaults as wide as they are.
TEST_P(InstancedNodeBatch, TheWidestValuesWithoutASheetValueAreZero)
{
    Build(4, 128, {{"_Wide", 0, kGpuDataFloat, 8, 4}});
    ASSERT_EQ(m_Layout.entries.size(), 1u);
    ASSERT_EQ(m_Layout.entries[0].components, 32u);
    NodeFixture fixture(2, 1);
    Draw(fixture);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t c = 0; c < 32; ++c)
            EXPECT_EQ(m_Device.Read<float>(0, m_Layout.entries[0], i, c), 0.0f) << i << "/" << c;
}

INSTANTIATE_TEST_SUITE_P(ThreadingModes, InstancedNodeBatch, ::testing::Values(kGfxThreadingModeDirect, kGfxThreadingModeClientThreaded));
}  // namespace
