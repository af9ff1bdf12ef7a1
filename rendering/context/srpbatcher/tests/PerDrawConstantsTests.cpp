// The per-draw blocks: which are written for the drawing settings, and the
// values a node gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/tests/PerDrawLayoutFixture.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
constexpr uint32_t kAllBlocks = 0xFFF;

TEST(SRPBatcherBlockMask, BlocksFollowThePerObjectData)
{
    struct Case
    {
        // False passes a null settings pointer, which leaves just the transform and
        // rendering-layer blocks; true passes the address of perObject, even when its value is 0.
        bool settings;
        uint32_t perObject;
        uint32_t expected;
    };
    // These five blocks stay whenever settings are given, whatever per-object bits they hold; a
    // per-object bit then adds its own blocks, as reflection probes add both HDR blocks and either
    // light flag adds the one light-data block.
    const uint32_t unconditional = kPerDrawTransform | kPerDrawRenderingLayer | kPerDrawLightmapST | kPerDrawSpecCube0Box | kPerDrawSpecCube1Box;
    const Case cases[] = {
        {false, 0, kPerDrawTransform | kPerDrawRenderingLayer},
        {true, 0, unconditional},
        {true, kPerObjectLightProbe, unconditional | kPerDrawSH},
        {true, kPerObjectLightProbeProxyVolume, unconditional | kPerDrawProbeVolume},
        {true, kPerObjectOcclusionProbe, unconditional | kPerDrawProbesOcclusion},
        {true, kPerObjectMotionVectors, unconditional | kPerDrawMotion},
        {true, kPerObjectReflectionProbes, unconditional | kPerDrawSpecCube0HDR | kPerDrawSpecCube1HDR},
        {true, kPerObjectLightData, unconditional | kPerDrawLightData},
        {true, kPerObjectLightIndices, unconditional | kPerDrawLightData},
        {true, 0xFFFFFFFF, kAllBlocks},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReducePerDrawBlockMask(kAllBlocks, c.settings ? &c.perObject : nullptr), c.expected) << c.settings << " " << c.perObject;
    const uint32_t everything = 0xFFFFFFFF;
    EXPECT_EQ(ReducePerDrawBlockMask(kPerDrawSH, &everything), kPerDrawSH) << "blocks the pass does not declare stay out";
}

Matrix4x4f TRS(Vector3f t, Quaternionf q, Vector3f s)
{
    Matrix4x4f m;
    m.SetTRS(t, q, s);
    return m;
}

TEST(SRPBatcherWorldToObject, InvertsRegularTransformsAndZeroesDegenerateOnes)
{
    // Sine and cosine of 45 degrees, so (0, h, 0, h) is a quarter turn about y and (h, 0, 0, h)
    // one about x.
    const float h = 0.70710678f;
    const Matrix4x4f cases[] = {
        TRS({1, 2, 3}, Quaternionf(0, 0, 0, 1), {1, 1, 1}),
        TRS({-4, 0.5f, 9}, Quaternionf(0, h, 0, h), {2, 3, 0.25f}),
        TRS({0, 0, 0}, Quaternionf(h, 0, 0, h), {-1, 1, 1}),
        TRS({1e3f, -2e3f, 5}, Quaternionf(0.5f, 0.5f, 0.5f, 0.5f), {1e-3f, 1e-3f, 1e-3f}),
    };
    for (const Matrix4x4f& world : cases)
    {
        Matrix4x4f expected;
        ASSERT_TRUE(InvertMatrixGeneral(world, expected));
        const Matrix4x4f inverse = PerDrawWorldToObject(world);
        // The tolerance grows with the entry: a scale of 1e-3 gives inverse entries near 1000,
        // where about 1 is allowed, while entries near 0 must agree to 0.001.
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_NEAR(inverse.m_Data[i], expected.m_Data[i], 1e-3f * (1 + std::fabs(expected.m_Data[i]))) << i;
    }
    Matrix4x4f zero;
    std::memset(zero.m_Data, 0, sizeof(zero.m_Data));
    // All three axes have zero length but the translation x is 5, so a result that merely negated
    // the translation would show up in element 12.
    zero.m_Data[12] = 5;
    const Matrix4x4f inverse = PerDrawWorldToObject(zero);
    for (int32_t i = 0; i < 15; ++i)
        EXPECT_EQ(inverse.m_Data[i], 0.0f) << i;
}

PerDrawNodeInputs InputsFor(const RenderNode& node)
{
    PerDrawNodeInputs inputs;
    // Stores the node's address, so the node must outlive the inputs; the fixture relies on this
    // when tests edit m_Node and write again.
    inputs.node = &node;
    return inputs;
}

class PerDrawValuesTest : public testing::Test
{
protected:
    std::vector<float> Write(uint32_t mask, uint32_t perObject, bool half = false)
    {
        // The layout holds all twelve blocks whatever `mask` says, so offsets stay the same and a
        // block outside the mask still has room to be checked.
        const PerDrawLayout layout = PackedPerDrawLayout(kAllBlocks, half);
        m_Layout = layout;
        // The fill value -99 marks floats that WritePerDrawConstants did not touch.
        std::vector<float> out(size_t(layout.bufferSize) / 4, -99.0f);
        WritePerDrawConstants(layout, mask, perObject, m_Inputs, reinterpret_cast<uint8_t*>(out.data()));
        return out;
    }
    // The float at `entry`'s row `row` component `c` of `block`.
    float At(const std::vector<float>& v, int32_t block, int32_t entry, int32_t row, int32_t c) const
    {
        // Byte offsets are divided by 4 to index floats, and a row is four floats: row 3,
        // component 1 adds 13. Entry offsets are taken for full precision, so this does not read
        // half layouts.
        return v[size_t(m_Layout.blockOffsets[block] + GetPerDrawEntryOffset(block, entry, false)) / 4 + size_t(row * 4 + c)];
    }

    RenderNode m_Node;
    PerDrawNodeInputs m_Inputs = InputsFor(m_Node);
    PerDrawLayout m_Layout;
};

TEST_F(PerDrawValuesTest, TransformBlockCarriesMatricesFadeAndWinding)
{
    m_Node.renderData.worldMatrix = TRS({1, 2, 3}, Quaternionf(0, 0, 0, 1), {2, 2, 2});
    struct Case
    {
        uint16_t fade;
        uint8_t state;
        uint8_t transformType;
        float x, y, w;
    };
    // The second fade value keeps just the top four bits of the 16: 65535 gives 0xF000 = 61440 and
    // 0x1234 gives 0x1000. State 3 negates both values, and transform type 4 turns the winding to
    // -1.
    const Case cases[] = {
        {65535, 2, 0, 1.0f, 61440 / 65535.0f, 1},
        {0x1234, 3, 0, -0x1234 / 65535.0f, -0x1000 / 65535.0f, 1},
        {0, 0, 4, 0, 0, -1},
    };
    for (const Case& c : cases)
    {
        // 0x3F800000 is the bit pattern of 1.0f, so reading it back as 1.0 shows the word was
        // copied without conversion.
        m_Inputs.lodFade = {c.fade, c.state, 0x3F800000u};
        m_Node.renderData.transformType = c.transformType;
        const std::vector<float> v = Write(kPerDrawTransform, 0);
        EXPECT_EQ(At(v, 0, 0, 3, 1), 2.0f) << "object-to-world translation y";
        EXPECT_EQ(At(v, 0, 1, 0, 0), 0.5f) << "world-to-object scale";
        EXPECT_FLOAT_EQ(At(v, 0, 1, 3, 2), -1.5f) << "world-to-object translation z";
        EXPECT_FLOAT_EQ(At(v, 0, 2, 0, 0), c.x);
        EXPECT_FLOAT_EQ(At(v, 0, 2, 0, 1), c.y);
        EXPECT_EQ(At(v, 0, 2, 0, 2), 1.0f) << "the node's word passed as raw bits";
        EXPECT_EQ(At(v, 0, 3, 0, 3), c.w);
        EXPECT_EQ(v[size_t(m_Layout.blockOffsets[1]) / 4], -99.0f) << "blocks outside the mask are left alone";
    }
}

TEST_F(PerDrawValuesTest, LightmapScaleOffsetsNeedTheFlagAndALightmap)
{
    struct Case
    {
        uint32_t perObject;
        uint16_t lightmap, dynamicLightmap, staticBatch;
        float expectedScale, expectedDynamicOffset;
    };
    // Indices 0xFFFF and 0xFFFE count as no lightmap, while 0xFFFD still counts. One valid index
    // of either kind is enough for both scale-offsets, and a static batch gets the identity, scale
    // 1 and offset 0.
    const Case cases[] = {
        {0, 3, 0xFFFF, 0, 0, 0},
        {kPerObjectLightmaps, 0xFFFE, 0xFFFF, 0, 0, 0},
        {kPerObjectLightmaps, 3, 0xFFFF, 0, 0.5f, 0.75f},
        {kPerObjectLightmaps, 0xFFFF, 0xFFFD, 0, 0.5f, 0.75f},
        {kPerObjectLightmaps, 3, 0xFFFF, 2, 1, 0},
    };
    m_Node.renderData.lightmapST = Vector4f(0.5f, 0.5f, 0.1f, 0.2f);
    m_Node.renderData.dynamicLightmapST = Vector4f(0.25f, 0.25f, 0.5f, 0.75f);
    for (const Case& c : cases)
    {
        m_Node.renderData.lightmapIndex = c.lightmap;
        m_Node.renderData.dynamicLightmapIndex = c.dynamicLightmap;
        m_Node.renderData.staticBatchSubMeshCount = c.staticBatch;
        const std::vector<float> v = Write(kPerDrawLightmapST, c.perObject);
        EXPECT_EQ(At(v, 2, 0, 0, 0), c.expectedScale) << c.lightmap << " " << c.staticBatch;
        EXPECT_EQ(At(v, 2, 1, 0, 3), c.expectedDynamicOffset) << c.lightmap << " " << c.staticBatch;
    }
}

TEST_F(PerDrawValuesTest, LayerMotionAndLightDataBlocks)
{
    m_Node.renderData.renderingLayerMask = 0x80000001u;
    m_Node.renderData.worldMatrix = TRS({1, 0, 0}, Quaternionf(0, 0, 0, 1), {1, 1, 1});
    m_Node.renderData.previousWorldMatrix = TRS({7, 0, 0}, Quaternionf(0, 0, 0, 1), {1, 1, 1});
    m_Node.renderData.flags = RendererFlags::kMotionVectors.Set(0, 2);
    const int32_t indices[10] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Ten indices are offered but the block holds eight, so the last one read back is indices[7] =
    // 11.
    const PerDrawLightRange lights{3, 10, true, indices};
    m_Inputs.lights = &lights;
    struct Case
    {
        bool moved;
        uint32_t perObject;
        float previousX, lastIndex;
    };
    // A moved node takes x = 7 from its previous matrix, an unmoved one x = 1 from its current
    // matrix. A lastIndex of 0 also tells the checks that no indices were asked for.
    for (const Case& c : {Case{true, kPerObjectLightData, 7, 0}, Case{false, kPerObjectLightData | kPerObjectLightIndices, 1, 11}})
    {
        m_Inputs.movedThisFrame = c.moved;
        const std::vector<float> v = Write(kPerDrawRenderingLayer | kPerDrawMotion | kPerDrawLightData, c.perObject);
        uint32_t layer;
        std::memcpy(&layer, &v[size_t(m_Layout.blockOffsets[1]) / 4], 4);
        EXPECT_EQ(layer, 0x80000001u) << "raw bits";
        EXPECT_EQ(At(v, 6, 0, 3, 0), c.previousX);
        EXPECT_EQ(At(v, 6, 1, 3, 0), -c.previousX);
        EXPECT_EQ(At(v, 6, 2, 0, 1), 0.0f) << "motion-vector mode 2";
        EXPECT_EQ(At(v, 6, 2, 0, 2), -0.001f);
        EXPECT_EQ(At(v, 6, 2, 0, 3), 1.0f);
        EXPECT_EQ(At(v, 9, 0, 0, 0), 3.0f);
        EXPECT_EQ(At(v, 9, 0, 0, 1), 10.0f);
        EXPECT_EQ(At(v, 9, 0, 0, 2), 1.0f) << "main light";
        EXPECT_EQ(At(v, 9, 1, 0, 0), c.lastIndex != 0 ? 4.0f : 0.0f) << "indices only with the light-indices flag";
        EXPECT_EQ(At(v, 9, 1, 1, 3), c.lastIndex) << "at most eight indices";
    }
}

TEST_F(PerDrawValuesTest, HalfLayoutsStoreTheWindingAsHalves)
{
    m_Node.renderData.transformType = 4;
    const std::vector<float> v = Write(kPerDrawTransform, 0, true);
    uint16_t halves[4];
    // Block 0 starts at offset 0 in a packed layout, so the entry offset alone finds the winding;
    // its four halves take 8 bytes.
    std::memcpy(halves, reinterpret_cast<const uint8_t*>(v.data()) + GetPerDrawEntryOffset(0, 3, true), sizeof(halves));
    EXPECT_EQ(halves[0], 0);
    EXPECT_EQ(halves[3], FloatToHalfBits(-1.0f));
}
}  // namespace

