// The light probe context against a hand-made store: blending by kind, outer
// cells, occlusion channels and the counted reference it keeps for its frame.
#include <gtest/gtest.h>

#include "graphics/textures/LightProbeSharedData.h"
#include "rendering/camera/LightProbeContext.h"

namespace
{
// The data behind the fake hooks. It owns one reference to the shared data, from Create in SetUp
// until Release in TearDown.
struct FakeStore
{
    LightProbeSharedData* shared = nullptr;
    dynamic_array<SphericalHarmonicsL2> realtime{ MemLabelId::DynamicArray };
    int32_t activeProbes = 0;
};
// The hook lambdas capture nothing, so they find the running test's store through this pointer.
FakeStore* gStore = nullptr;

// Replaces the context's hooks with ones that read the store, so each expected value can be worked
// out by hand from five probes and two cells.
class LightProbeContextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        saved = GetLightProbeContextHooks();
        gStore = &store;
        LightProbeContextHooks& hooks = GetLightProbeContextHooks();
        hooks.getActiveProbeCount = [] { return gStore->activeProbes; };
        // Retains before returning: the caller receives a reference of its own and has to give it
        // back.
        hooks.acquireSharedData = [] {
            gStore->shared->Retain();
            return gStore->shared;
        };
        hooks.getRealtimeCoefficients = []() -> const dynamic_array<SphericalHarmonicsL2>* { return &gStore->realtime; };
        // Does no search, but makes its inputs visible: the cell is the hint plus one, and the
        // weights are x, y, z and x again.
        hooks.findTetrahedron = [](const LightProbeData&, const Vector3f& position, int32_t& cell, float weights[4]) {
            cell += 1;
            for (int i = 0; i < 4; ++i)
                weights[i] = position[i % 3];
        };
        store.shared = LightProbeSharedData::Create();
        // Five probes: baked sh[0] = 10 (i + 1), realtime sh[0] = 100 (i + 1).
        for (int i = 0; i < 5; ++i)
        {
            SphericalHarmonicsL2 baked{}, realtime{};
            baked.sh[0] = 10.0f * float(i + 1);
            realtime.sh[0] = 100.0f * float(i + 1);
            store.shared->coefficients.push_back(baked);
            store.realtime.push_back(realtime);
            // One entry per probe keeps this array as long as the coefficients. Only the first two
            // are filled in below.
            store.shared->occlusion.push_back(LightProbeOcclusion());
        }
        Tetrahedron inner, outer;
        inner.indices[0] = 0, inner.indices[1] = 1, inner.indices[2] = 2, inner.indices[3] = 3;
        // An index of -1 in fourth place marks an outer cell, which has just three probes.
        outer.indices[0] = 1, outer.indices[1] = 2, outer.indices[2] = 4, outer.indices[3] = -1;
        store.shared->data.m_Tetrahedralization.m_Tetrahedra.push_back(inner);
        store.shared->data.m_Tetrahedralization.m_Tetrahedra.push_back(outer);
        // Light 7 is in probe 0 with 0.5 and in probe 1 with 0.25, both on channel 0. Light 9 is
        // only in probe 1, with 0 on channel 2.
        LightProbeOcclusion& first = store.shared->occlusion[0];
        first.m_ProbeOcclusionLightIndex[0] = 7, first.m_Occlusion[0] = 0.5f, first.m_OcclusionMaskChannel[0] = 0;
        LightProbeOcclusion& second = store.shared->occlusion[1];
        second.m_ProbeOcclusionLightIndex[0] = 7, second.m_Occlusion[0] = 0.25f, second.m_OcclusionMaskChannel[0] = 0;
        second.m_ProbeOcclusionLightIndex[1] = 9, second.m_Occlusion[1] = 0.0f, second.m_OcclusionMaskChannel[1] = 2;
        store.activeProbes = 5;
    }
    void TearDown() override
    {
        // The contexts are locals of the test bodies and gone by now, so only the store's
        // reference may be left.
        EXPECT_EQ(store.shared->refCount.load(), 1) << "every context gave its reference back";
        store.shared->Release();
        GetLightProbeContextHooks() = saved;
        gStore = nullptr;
    }

    static LightProbeInterpolation Cell(int32_t index, float w0, float w1, float w2, float w3)
    {
        LightProbeInterpolation interpolation;
        interpolation.index = index;
        interpolation.isTetrahedral = true;
        interpolation.weights[0] = w0, interpolation.weights[1] = w1, interpolation.weights[2] = w2, interpolation.weights[3] = w3;
        return interpolation;
    }
    static LightProbeInterpolation Probe(int32_t index)
    {
        LightProbeInterpolation interpolation;
        SetExplicitProbeInterpolation(index, interpolation);
        return interpolation;
    }

    FakeStore store;
    LightProbeContextHooks saved;
};

TEST_F(LightProbeContextTest, BlendsCoefficientsByKind)
{
    LightProbeContext context;
    SphericalHarmonicsL2 ambient{};
    ambient.sh[0] = 3.0f;
    context.SetupFromSettings(ambient, 0.5f);
    EXPECT_EQ(context.GetFlags(), LightProbeContext::kHasProbes | LightProbeContext::kHasTetrahedra);
    EXPECT_EQ(context.GetAmbientProbe().sh[0], 3.0f);
    struct Case
    {
        const char* name;
        LightProbeInterpolation interpolation;
        int32_t kind;
        float expected;
    };
    // Baked in cell 0: 10 * 0.1 + 20 * 0.2 + 30 * 0.3 + 40 * 0.4 = 30. Realtime gives 300, times
    // the scale 0.5 = 150, and kind 4 adds the two. The outer cell uses probes 1, 2 and 4: 20 *
    // 0.5 + 30 * 0.25 + 50 * 0.25 = 30, ignoring the fourth weight of 9. The ambient value 3 is
    // never added in.
    const Case cases[] = {
        { "baked in a cell", Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 2, 30.0f },
        { "realtime in a cell, scaled", Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 3, 150.0f },
        { "both in a cell", Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 4, 180.0f },
        { "an outer cell blends three probes", Cell(1, 0.5f, 0.25f, 0.25f, 9.0f), 2, 30.0f },
        { "ambient only", Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 1, 0.0f },
        { "lightmapped", Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 0, 0.0f },
        { "supplied coefficients", Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 5, 0.0f },
        { "no cell", Cell(-1, 1, 0, 0, 0), 4, 0.0f },
        { "a cell past the array", Cell(2, 1, 0, 0, 0), 4, 0.0f },
        { "one probe, baked", Probe(3), 2, 40.0f },
        { "one probe, both", Probe(3), 4, 240.0f },
        { "one probe past the arrays", Probe(99), 4, 0.0f },
        { "a negative probe", Probe(-1), 4, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SphericalHarmonicsL2 sh = context.InterpolateSH(c.interpolation, c.kind);
        EXPECT_FLOAT_EQ(sh.sh[0], c.expected);
        EXPECT_EQ(sh.sh[26], 0.0f);
    }
}

TEST_F(LightProbeContextTest, BlendsOcclusionPerChannelAndPerLight)
{
    LightProbeContext context;
    context.SetupFromSettings(SphericalHarmonicsL2{}, 1.0f);
    float occlusion[4];
    context.InterpolateOcclusion(Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), occlusion);
    // Only probes with an entry on the channel add to it: 0.1 * 0.5 + 0.2 * 0.25 = 0.1. Probes 2
    // and 3 add nothing, unlike in the blend for one light.
    EXPECT_FLOAT_EQ(occlusion[0], 0.1f);
    EXPECT_EQ(occlusion[1], 1.0f) << "no probe feeds it: exactly 1";
    EXPECT_EQ(occlusion[2], 0.0f);
    EXPECT_EQ(occlusion[3], 1.0f);
    context.InterpolateOcclusion(Probe(1), occlusion);
    EXPECT_EQ(occlusion[0], 0.25f);

    struct Case
    {
        LightProbeInterpolation interpolation;
        int32_t light;
        float expected;
    };
    // Here a probe without the light counts as 1. Light 7: 0.05 + 0.05 + 0.3 + 0.4 = 0.8; light 9:
    // 0.1 + 0 + 0.3 + 0.4 = 0.8; in the outer cell 0.5 * 0.25 + 0.5 * 1 = 0.625. An invalid light,
    // cell or probe gives 1, fully unoccluded.
    const Case cases[] = {
        { Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 7, 0.8f },
        { Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), 9, 0.8f },
        { Cell(1, 0.5f, 0.5f, 0.0f, 0.0f), 7, 0.625f },
        { Cell(0, 0.1f, 0.2f, 0.3f, 0.4f), -1, 1.0f },
        { Cell(-1, 0.1f, 0.2f, 0.3f, 0.4f), 7, 1.0f },
        { Probe(1), 9, 0.0f },
        { Probe(1), 8, 1.0f },
        { Probe(-3), 7, 1.0f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(context.InterpolateLightOcclusion(c.interpolation, c.light), c.expected) << c.light;
}

TEST_F(LightProbeContextTest, WithoutProbesEverythingIsNeutral)
{
    // The shared data still holds five probes; the active count alone must switch them off.
    store.activeProbes = 0;
    LightProbeContext context;
    context.SetupFromSettings(SphericalHarmonicsL2{}, 1.0f);
    EXPECT_EQ(context.GetFlags(), 0);
    for (int32_t kind : { 2, 3, 4 })
        EXPECT_EQ(context.InterpolateSH(Cell(0, 1, 0, 0, 0), kind).sh[0], 0.0f);
    EXPECT_EQ(context.InterpolateSH(Probe(0), 4).sh[0], 0.0f);
    float occlusion[4];
    context.InterpolateOcclusion(Cell(0, 1, 0, 0, 0), occlusion);
    EXPECT_EQ(std::vector<float>(occlusion, occlusion + 4), std::vector<float>(4, 1.0f));
    LightProbeInterpolation found;
    // A leftover value, so that the check below proves a failed search writes -1.
    found.index = 5;
    EXPECT_FALSE(context.FindProbeInterpolation(Vector3f(1, 2, 3), 0, found));
    EXPECT_EQ(found.index, -1);
}

TEST_F(LightProbeContextTest, KeepsItsReferenceForTheFrame)
{
    {
        LightProbeContext first;
        first.SetupFromSettings(SphericalHarmonicsL2{}, 2.0f);
        // One reference from the store and one from the context.
        EXPECT_EQ(store.shared->refCount.load(), 2);
        LightProbeContext second;
        second.CopySetup(first);
        EXPECT_EQ(store.shared->refCount.load(), 3);
        // Realtime probe 0 is 100, times the scale 2 taken over from the first context.
        EXPECT_FLOAT_EQ(second.InterpolateSH(Probe(0), 3).sh[0], 200.0f) << "the copied scale";

        LightProbeInterpolation found;
        EXPECT_TRUE(second.FindProbeInterpolation(Vector3f(0.25f, 0.5f, 0.75f), 6, found));
        EXPECT_EQ(found.index, 7);
        EXPECT_TRUE(found.isTetrahedral);
        EXPECT_EQ(found.weights[2], 0.75f);

        // Giving the data back early clears the first context but must not touch the copy, which
        // holds its own reference.
        first.ReleaseProbeData();
        EXPECT_EQ(first.GetFlags(), 0);
        EXPECT_EQ(store.shared->refCount.load(), 2);
    }
    // The second context released its reference on destruction, and the first did not release
    // again.
    EXPECT_EQ(store.shared->refCount.load(), 1);
}
} // namespace
