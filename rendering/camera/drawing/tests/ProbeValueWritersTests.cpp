// Light-probe proxy volume and reflection-probe values of one draw: the
// vectors from a volume's box and flags, the default volume, the probe order
// sign, and an unchanged probe pair that leaves the pending batch alone.

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/drawing/ProbeValueWriters.h"

namespace
{
    // Feeds proxy volumes and reflection probes to their writers and reads the resulting vectors
    // and textures back from the built-in parameter block that the batcher was built with. Draws
    // are not rendered but counted here, in a global because the draw callbacks are plain
    // functions without a fixture pointer. The count shows whether a writer made the batcher draw
    // its pending requests before new values went in.
    int s_Draws = 0;
    // A batched call counts its requests, not itself, so two pending requests add 2 whether they
    // are drawn together or one by one.
    void CountDraws(const DrawBatchNodeQueue&, const DrawBatchDescription& batch, int32_t) { s_Draws += int(batch.requestCount); }
    void CountDraw(const DrawBatchNodeQueue&, uint32_t, int32_t, uint32_t) { ++s_Draws; }

    class ProbeValueWritersTest : public testing::Test
    {
    protected:
        ProbeValueWritersTest()
        {
            InitBuiltinShaderParamValues(m_Builtins);
            m_Node.drawSingle = CountDraw;
            m_Node.drawBatched = CountDraws;
            m_Node.batchFlags = DrawBatchNode::kMayBatch;
            AppliedDrawPass pass;
            pass.programIndex = 1;
            m_Batcher.SetAppliedPass(pass);
            // The counter outlives each fixture, so it is cleared for every test.
            s_Draws = 0;
        }
        Vector4f Vector(int32_t index) const { return m_Builtins.vectors[index]; }

        BuiltinShaderParamValues m_Builtins;
        StubGfxDevice m_Device;
        DrawBatchNode m_Node;
        // The queue points at m_Node, and the batcher below is built from the members above it.
        // Members are constructed in declaration order, so this order has to stay.
        DrawBatchNodeQueue m_Queue{ &m_Node, 1, nullptr };
        DrawBatcher m_Batcher{ m_Builtins, m_Device, m_Queue, false, false };
    };

    // Compares exactly, without a tolerance, so a NaN in any component fails.
    void ExpectVector(const Vector4f& actual, const Vector4f& expected, const char* what)
    {
        EXPECT_TRUE(actual.x == expected.x && actual.y == expected.y && actual.z == expected.z && actual.w == expected.w)
            << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ")";
    }
}

TEST_F(ProbeValueWritersTest, ProxyVolumeVectorsFollowTheBoxTheFlagsAndTheKind)
{
    struct Case
    {
        Vector3f extents;
        bool enabled;
        int32_t kind;
        Vector4f sizeInverse;
        TextureID texture;
    };
    // The size is twice the extents: 2, 4 and 5 give 1/4, 1/8 and 1/10. A disabled volume gets
    // ones instead, but its box minimum is still written, here 1 - 2 = -1 in x. Kind 2 binds the
    // first texture, kind 3 the second.
    const Case cases[] = {
        { Vector3f(2, 4, 5), true, 2, Vector4f(0.25f, 0.125f, 0.1f, 0), 41 },
        { Vector3f(2, 4, 5), false, 2, Vector4f(1, 1, 1, 0), 41 },
        { Vector3f(0, 0, 0), true, 3, Vector4f(1, 1, 1, 0), 42 }, // zero extents are not inverted
    };
    ProbeVolumeParams defaults;
    SetDefaultProxyVolumeParams(defaults);
    ProbeVolumeWriter writer(m_Batcher, defaults);
    // Checked before the first Set, so these values must already hold once the writer is
    // constructed.
    ExpectVector(Vector(kPerDrawProbeVolumeSizeInv), Vector4f(1, 1, 1, 0), "default size inverse");
    for (const Case& c : cases)
    {
        ProbeVolumeParams volume;
        volume.texture = 41;
        volume.secondTexture = 42;
        volume.parameter = 0.5f;
        volume.boxCenter = Vector3f(1, 1, 1);
        volume.boxExtents = c.extents;
        volume.flags[0] = 0;
        volume.worldToObject.SetIdentity();
        writer.Set(volume, c.kind, c.enabled);
        ExpectVector(Vector(kPerDrawProbeVolumeSizeInv), c.sizeInverse, "size inverse");
        ExpectVector(Vector(kPerDrawProbeVolumeMin), Vector4f(1 - c.extents.x, 1 - c.extents.y, 1 - c.extents.z, 0), "min");
        ExpectVector(Vector(kPerDrawProbeVolumeParams), Vector4f(c.enabled ? 1.0f : 0.0f, 0, 0.5f, 0), "params");
        EXPECT_EQ(TextureID(m_Builtins.textures[kPerDrawProbeVolumeSH].texture), c.texture);
    }
}

TEST_F(ProbeValueWritersTest, DefaultProxyVolumeIsUnboundedAndUsedForIndicesOutsideTheArray)
{
    dynamic_array<ProbeVolumeParams> volumes(MemLabelId::TempAlloc);
    volumes.push_back(ProbeVolumeParams{});
    volumes[0].parameter = 7;
    ProbeVolumeParams out;
    GetProxyVolumeParams(volumes, 0, out);
    EXPECT_EQ(out.parameter, 7);
    // Just below and just past the one-element array. The same out still holds 7 from the lookup
    // before, so reading 1 shows that the default overwrites it.
    for (int32_t index : { -1, 1 })
    {
        GetProxyVolumeParams(volumes, index, out);
        EXPECT_EQ(out.parameter, 1);
        EXPECT_TRUE(std::isinf(out.boxExtents.x) && out.boxCenter.x == 0);
        EXPECT_EQ(out.flags[0] + out.flags[1], 2);
    }
}

TEST_F(ProbeValueWritersTest, ReflectionProbeOrderSignAndUnchangedPairs)
{
    ReflectionProbeData data{};
    data.probes[0] = { Vector3f(0, 0, 0), Vector3f(1, 2, 3), 51, Vector4f(1, 2, 0, 0), Vector4f(0, 0, 0, 1), 4, 0.5f };
    data.probes[1] = { Vector3f(5, 0, 0), Vector3f(1, 1, 1), 52, Vector4f(3, 4, 0, 0), Vector4f(5, 0, 0, 1), 4, 0 };
    data.blend = 0.25f;
    ReflectionProbeWriter writer(m_Batcher);
    struct Case
    {
        int32_t secondOrder;
        float sign;
    };
    // The first probe has order 4, and w is the sign of its order minus the second's: 4 - 4 gives
    // 0, 4 - 2 gives 1 and 4 - 9 gives -1. The box minimum is the centre minus the extents, (5 -
    // 1, 0 - 1, 0 - 1).
    for (const Case& c : { Case{ 4, 0.0f }, Case{ 2, 1.0f }, Case{ 9, -1.0f } })
    {
        data.probes[1].order = c.secondOrder;
        writer.Set(data);
        ExpectVector(Vector(kPerDrawSpecCube1HDR + 2), Vector4f(4, -1, -1, c.sign), "probe 1 box min");
    }
    ExpectVector(Vector(kPerDrawSpecCube0HDR + 1), Vector4f(1, 2, 3, 0.5f), "probe 0 box max");
    // The w of the first probe's minimum holds the blend, not a sign as in the second probe's.
    ExpectVector(Vector(kPerDrawSpecCube0HDR + 2), Vector4f(-1, -2, -3, 0.25f), "probe 0 box min");
    EXPECT_EQ(TextureID(m_Builtins.textures[kPerDrawSpecCube1].texture), 52);

    m_Batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
    m_Batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
    // Repeats the loop's last Set, with order 9 still in place. A change to data before this call
    // would no longer test an unchanged pair.
    writer.Set(data);
    EXPECT_EQ(s_Draws, 0) << "the same probes keep the batch";
    data.blend = 0.5f;
    writer.Set(data);
    // The new blend forces the two waiting requests out, since they were added under the old probe
    // values.
    EXPECT_EQ(s_Draws, 2);
}
