#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/ForwardLightListBuilder.h"
#include "rendering/camera/lighting/LightAttenuation.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    constexpr uint8_t kAmbient(int32_t mode) { return static_cast<uint8_t>(mode << kForwardLightsAmbientModeShift); }

    class FakeProbes : public ForwardLightProbes
    {
    public:
        SphericalHarmonicsL2 ambient;
        bool tetrahedra = false;
        bool proxyWithoutSH = false;
        mutable int32_t interpolations = 0;
        FakeProbes() { ambient.Clear(); }
        const SphericalHarmonicsL2& GetAmbientProbe() const override { return ambient; }
        bool HasTetrahedra() const override { return tetrahedra; }
        void AddInterpolatedSH(const RenderNode&, int32_t, SphericalHarmonicsL2& sh) const override
        {
            ++interpolations;
            sh.Get(0, 0) += 1.0f;
        }
        float InterpolateLightOcclusion(const RenderNode&, int32_t index) const override { return index < 0 ? 0.5f : 0.1f * index; }
        bool IsProxyVolumeWithoutSH(int32_t index) const override { return proxyWithoutSH && index >= 0; }
    };

    // A local light per entry; `type`, `mode` and the importance are the test's.
    struct LightSpec
    {
        int32_t type;
        int32_t renderMode;
        float importance;
    };

    class ForwardLightListTest : public ::testing::Test
    {
    protected:
        void SetUp() override { m_Node.layer = 3; }

        // Active lights in the given order; entry i names active light i.
        void MakeLights(const std::vector<LightSpec>& specs, bool hasMainLight = false)
        {
            m_Active.clear();
            m_Entries.clear();
            m_Active.reserve(specs.size());
            for (size_t i = 0; i < specs.size(); ++i)
            {
                LightSetupData& light = m_Lights.Add(specs[i].type, Vector3f(float(i) + 1, 0, 0), 10, ColorRGBA(1, 1, 1, 1));
                ActiveLight active = m_Lights.Activate(light);
                active.renderMode = specs[i].renderMode;
                active.cullingMask = -1;
                m_Active.push_back(active);
                m_Entries.push_back({ int32_t(i), specs[i].importance });
            }
            m_Set = { m_Active.data(), int32_t(m_Active.size()), hasMainLight };
        }
        const ForwardLightList& Build(uint8_t flags, int32_t limit, bool lightsUsed = true, bool offScreen = false,
                                      const ShaderPropertySheet* block = nullptr, float shadowmaskFade = 0)
        {
            m_Buffer.resize_uninitialized(0);
            ForwardLightListSettings settings;
            settings.flags = flags;
            settings.pixelLightLimit = limit;
            settings.probes = &m_Probes;
            BuildObjectForwardLightList(m_Buffer, lightsUsed, m_Entries.data(), int32_t(m_Entries.size()), offScreen, m_Set, m_Node, block,
                                        shadowmaskFade, settings);
            const ForwardLightList& list = *reinterpret_cast<const ForwardLightList*>(m_Buffer.data());
            EXPECT_EQ(m_Buffer.size(), list.GetSize());
            return list;
        }
        // Active-light indices of the list's lights, pixel lights first.
        std::vector<int32_t> Listed(const ForwardLightList& list)
        {
            std::vector<int32_t> indices;
            for (int32_t i = 0; i < list.GetLightCount(); ++i)
                indices.push_back(int32_t(list.GetLights()[i] - m_Active.data()));
            return indices;
        }
        int32_t MainIndex(const ForwardLightList& list) { return list.mainLight != nullptr ? int32_t(list.mainLight - m_Active.data()) : -1; }
        static bool SHIsEmpty(const ForwardLightList& list)
        {
            for (int32_t i = 0; i < 7; ++i)
                if (!(list.shVectors[i] == (i == 6 ? Vector4f(0, 0, 0, 1) : Vector4f())))
                    return false;
            return true;
        }

        ColorSpaceScope m_Linear{ 1 };
        TestLightSource m_Lights;
        FakeProbes m_Probes;
        RenderNode m_Node;
        std::vector<ActiveLight> m_Active;
        std::vector<ObjectLightEntry> m_Entries;
        ActiveLightSet m_Set;
        dynamic_array<uint8_t> m_Buffer{ MemLabelId::TempAlloc };
    };

    constexpr int32_t kPoint = kLightSetupPoint, kSpot = kLightSetupSpot, kDirectional = kLightSetupDirectional;
}

TEST_F(ForwardLightListTest, ASubshaderWithoutLightsGetsAnEmptyListWithDefaultVectors)
{
    MakeLights({ { kPoint, 0, 10000 } });
    m_Buffer.resize_initialized(512, 0xAB);
    m_Buffer.resize_uninitialized(0);
    const ForwardLightList& list = Build(kAmbient(3), 4, false);
    EXPECT_EQ(list.ambientMode, 3);
    EXPECT_EQ(list.mainLight, nullptr);
    EXPECT_EQ(list.GetLightCount(), 0);
    EXPECT_EQ(list.lastPixelLightFade, 1.0f);
    EXPECT_EQ(list.lastVertexLightFade, 1.0f);
    EXPECT_EQ(list.mainLightFade, 1.0f);
    EXPECT_TRUE(SHIsEmpty(list));
}

TEST_F(ForwardLightListTest, LightsGoToTheirClassByBudgetAndRenderMode)
{
    // Importance gaps of 1000 or more: no fades.
    const struct
    {
        const char* name;
        std::vector<LightSpec> lights;
        uint8_t flags;
        int32_t limit;
        int32_t main, pixelCount;
        std::vector<int32_t> listed;
        bool shEmpty;
    } cases[] = {
        { "budget of two", { { kPoint, 0, 9000 }, { kPoint, 0, 8000 }, { kPoint, 0, 7000 } }, 0, 2, -1, 2, { 0, 1, 2 }, true },
        { "limit 0: only important lights", { { kPoint, 1, 9000 }, { kPoint, 0, 8000 }, { kPoint, 2, 7000 } }, 0, 0, -1, 1, { 0, 1, 2 }, true },
        { "not-important never pixel", { { kPoint, 2, 9000 } }, 0, 4, -1, 0, { 0 }, true },
        // An important light after vertex lights still reads as a pixel light.
        { "pixel lights precede vertex lights", { { kPoint, 0, 9000 }, { kPoint, 2, 8000 }, { kPoint, 1, 7000 } }, 0, 0, -1, 1, { 2, 0, 1 }, true },
        { "fifth local light folds", { { kPoint, 0, 9000 }, { kSpot, 0, 8000 }, { kPoint, 0, 7000 }, { kPoint, 0, 6000 }, { kPoint, 0, 5000 } },
          0, 0, -1, 0, { 0, 1, 2, 3 }, false },
        { "first directional becomes main", { { kPoint, 0, 9000 }, { kDirectional, 0, 8000 }, { kDirectional, 0, 7000 } }, 0, 0, 1, 0, { 0 }, false },
        { "not-important directional is not main", { { kDirectional, 2, 9000 } }, 0, 4, -1, 0, {}, false },
        { "lightmapped drops the rest", { { kPoint, 0, 9000 }, { kPoint, 0, 8000 }, { kDirectional, 2, 7000 } }, kForwardLightsLightmapped, 1, -1, 1,
          { 0 }, true },
        { "no additive pass", { { kPoint, 1, 9000 }, { kPoint, 0, 8000 } }, kForwardLightsNoForwardAdd, 4, -1, 0, { 0, 1 }, true },
        { "main directional only", { { kPoint, 1, 9000 }, { kDirectional, 0, 8000 } }, kForwardLightsMainDirectionalOnly, 4, -1, 0, {}, true },
    };
    for (const auto& c : cases)
    {
        MakeLights(c.lights);
        const ForwardLightList& list = Build(c.flags, c.limit);
        EXPECT_EQ(MainIndex(list), c.main) << c.name;
        EXPECT_EQ(list.pixelLightCount, c.pixelCount) << c.name;
        EXPECT_EQ(Listed(list), c.listed) << c.name;
        EXPECT_EQ(SHIsEmpty(list), c.shEmpty) << c.name;
        EXPECT_EQ(list.lastPixelLightFade, 1.0f) << c.name;
        EXPECT_EQ(list.lastVertexLightFade, 1.0f) << c.name;
    }
}

TEST_F(ForwardLightListTest, TheCullsMainLightNeedsTheLayerAndNoCookie)
{
    const struct
    {
        int32_t cullingMask;
        bool cookie;
        float importance;
        int32_t main;
        std::vector<int32_t> listed;
    } cases[] = {
        { -1, false, 9000, 0, { 1, 2 } },
        { 1 << 3, false, 9000, 0, { 1, 2 } },
        // Refused before the walk, which does not look at the culling mask.
        { ~(1 << 3), false, 9000, 0, { 1, 2 } },
        // A cookie keeps it a pixel light; the walk takes the next directional light.
        { -1, true, 9000, 2, { 0, 1 } },
        // Still so when the walk meets it after the light it made the main one.
        { -1, true, 6000, 2, { 1, 0 } },
    };
    for (const auto& c : cases)
    {
        MakeLights({ { kDirectional, 0, c.importance }, { kPoint, 0, 8000 }, { kDirectional, 0, 7000 } }, true);
        // The walk takes the entries most important first.
        std::stable_sort(m_Entries.begin(), m_Entries.end(),
                         [](const ObjectLightEntry& a, const ObjectLightEntry& b) { return a.importance > b.importance; });
        m_Active[0].cullingMask = c.cullingMask;
        m_Active[0].hasCookie = c.cookie;
        const ForwardLightList& list = Build(0, 4);
        EXPECT_EQ(MainIndex(list), c.main) << c.cullingMask << " " << c.cookie;
        EXPECT_EQ(Listed(list), c.listed) << c.cullingMask << " " << c.cookie;
    }
    // With only the main light wanted, the cull's choice is all there is.
    MakeLights({ { kDirectional, 0, 9000 }, { kPoint, 1, 8000 } }, true);
    const ForwardLightList& only = Build(kForwardLightsMainDirectionalOnly, 4);
    EXPECT_EQ(MainIndex(only), 0);
    EXPECT_EQ(only.GetLightCount(), 0);
}

TEST_F(ForwardLightListTest, FadesAtTheBudgetBorders)
{
    // The last pixel light stands halfway between its neighbours; it is also
    // the first vertex light, which carries the rest of its light.
    MakeLights({ { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2 }, { kPoint, 0, 1 } });
    const ForwardLightList& faded = Build(0, 2);
    EXPECT_NEAR(faded.lastPixelLightFade, 1 / 2.001f, 1e-6f);
    EXPECT_EQ(faded.pixelLightCount, 2);
    EXPECT_EQ(Listed(faded), (std::vector<int32_t>{ 0, 1, 1, 2, 3 }));
    EXPECT_EQ(faded.lastVertexLightFade, 1.0f);

    // With the vertex budget full, the faded light carried on pushes the last
    // vertex light out: that light still lights the object through the harmonics.
    MakeLights({ { kPoint, 0, 6 }, { kPoint, 0, 5 }, { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2 }, { kPoint, 0, 1 } });
    const ForwardLightList& pushed = Build(0, 2);
    EXPECT_EQ(Listed(pushed), (std::vector<int32_t>{ 0, 1, 1, 2, 3, 4 }));
    EXPECT_FALSE(SHIsEmpty(pushed));

    // Lightmapped: the fade stays, the light is not re-added.
    const ForwardLightList& lightmapped = Build(kForwardLightsLightmapped, 2);
    EXPECT_NEAR(lightmapped.lastPixelLightFade, 1 / 2.001f, 1e-6f);
    EXPECT_EQ(Listed(lightmapped), (std::vector<int32_t>{ 0, 1 }));

    // A gap of 1000 or more keeps the fade at 1.
    MakeLights({ { kPoint, 0, 3000 }, { kPoint, 0, 2000 }, { kPoint, 0, 1000 } });
    const ForwardLightList& wide = Build(0, 2);
    EXPECT_EQ(wide.lastPixelLightFade, 1.0f);
    EXPECT_EQ(Listed(wide), (std::vector<int32_t>{ 0, 1, 2 }));

    // A bright auto light fills the budget; an important light sorted after it
    // is a pixel light in full, and the auto light is the one faded and carried
    // on as the first vertex light.
    MakeLights({ { kPoint, 0, 1700 }, { kPoint, 0, 1600 }, { kPoint, 1, 1001 }, { kPoint, 0, 10 } });
    const ForwardLightList& important = Build(0, 2);
    EXPECT_NEAR(important.lastPixelLightFade, 599 / 699.001f, 1e-6f);
    EXPECT_EQ(important.pixelLightCount, 3);
    EXPECT_EQ(Listed(important), (std::vector<int32_t>{ 0, 2, 1, 1, 3 }));

    // A light of no-number importance (a NaN colour) sorts last; next to it
    // the gap is no number and the light before keeps its full light.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MakeLights({ { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, nan }, { kPoint, 0, nan } });
    const ForwardLightList& pixelBeforeNaN = Build(0, 2);
    EXPECT_EQ(pixelBeforeNaN.lastPixelLightFade, 1.0f);
    EXPECT_EQ(Listed(pixelBeforeNaN), (std::vector<int32_t>{ 0, 1, 2, 3 }));
    MakeLights({ { kPoint, 0, 5 }, { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2 }, { kPoint, 0, nan } });
    const ForwardLightList& vertexBeforeNaN = Build(0, 0);
    EXPECT_EQ(vertexBeforeNaN.vertexLightCount, 4);
    EXPECT_EQ(vertexBeforeNaN.lastVertexLightFade, 1.0f);

    // The last of four vertex lights against the two around it.
    MakeLights({ { kPoint, 0, 6 }, { kPoint, 0, 5 }, { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2.5f }, { kPoint, 0, 2 } });
    const ForwardLightList& vertex = Build(0, 0);
    EXPECT_EQ(vertex.vertexLightCount, 4);
    EXPECT_NEAR(vertex.lastVertexLightFade, 0.5f / 1.501f, 1e-6f);

    // Lights taken out of the walk (the main light, a directional light folded
    // into the harmonics) come before the vertex lights in the entries: the fade
    // is still that of the last vertex light against its own neighbours.
    const struct
    {
        const char* name;
        std::vector<LightSpec> lights;
        bool hasMainLight;
        std::vector<int32_t> listed;
    } skipped[] = {
        { "after the cull's main light", { { kDirectional, 0, 7 }, { kPoint, 0, 6 }, { kPoint, 0, 5 }, { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2.5f }, { kPoint, 0, 2 } },
          true, { 1, 2, 3, 4 } },
        { "after the walk's main light", { { kDirectional, 0, 7 }, { kPoint, 0, 6 }, { kPoint, 0, 5 }, { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2.5f }, { kPoint, 0, 2 } },
          false, { 1, 2, 3, 4 } },
        { "after a folded directional light", { { kPoint, 0, 7 }, { kDirectional, 0, 6.5f }, { kDirectional, 0, 6 }, { kPoint, 0, 5 }, { kPoint, 0, 4 }, { kPoint, 0, 3 }, { kPoint, 0, 2.5f }, { kPoint, 0, 2 } },
          false, { 0, 3, 4, 5 } },
    };
    for (const auto& c : skipped)
    {
        MakeLights(c.lights, c.hasMainLight);
        const ForwardLightList& list = Build(0, 0);
        EXPECT_EQ(Listed(list), c.listed) << c.name;
        EXPECT_NEAR(list.lastVertexLightFade, 0.5f / 1.501f, 1e-6f) << c.name;
    }
}

TEST_F(ForwardLightListTest, FoldedLightsFollowTheAttenuationAtTheBounds)
{
    m_Node.renderData.worldAABB = AABB(Vector3f(1, 0, 0), Vector3f(1, 0, 0));
    MakeLights({ { kPoint, 0, 9000 }, { kPoint, 0, 8000 }, { kPoint, 0, 7000 }, { kPoint, 0, 6000 }, { kPoint, 0, 5000 } });
    const ForwardLightList& folded = Build(0, 0);
    // Light 4 at (5, 0, 0): 4 from the centre, range 10.
    SphericalHarmonicsL2 expected;
    expected.Clear();
    const float a = LightAttenuationAtDistance(16, 100);
    expected.AddDirectionalLight(Vector3f(1, 0, 0), ColorRGBA(a, a, a, a));
    Vector4f vectors[7];
    SphericalHarmonicsL2::GetShaderConstants(expected, vectors);
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(folded.shVectors[i][k], vectors[i][k], 1e-6f) << i << " " << k;

    // Bounds wider than the range scale the light down by r^2 / e^2; a light at
    // the bounds centre has no direction.
    m_Node.renderData.worldAABB = AABB(Vector3f(5, 0, 0), Vector3f(20, 0, 0));
    const ForwardLightList& wide = Build(0, 0);
    expected.Clear();
    const float b = LightAttenuationAtDistance(400, 100) * 100 / 400;
    expected.AddDirectionalLight(Vector3f(0, 0, 0), ColorRGBA(b, b, b, b));
    SphericalHarmonicsL2::GetShaderConstants(expected, vectors);
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(wide.shVectors[i][k], vectors[i][k], 1e-6f) << i << " " << k;
}

// Bounds made endless so that nothing culls them square to infinity, as does the range of a
// light set to reach everything: the light then folds in at full strength, not as no number.
TEST_F(ForwardLightListTest, AnEndlessRangeReachesBoundsPastTheFloatSquare)
{
    m_Node.renderData.worldAABB = AABB(Vector3f(1, 0, 0), Vector3f(std::numeric_limits<float>::max(), 0, 0));
    MakeLights({ { kPoint, 0, 9000 }, { kPoint, 0, 8000 }, { kPoint, 0, 7000 }, { kPoint, 0, 6000 }, { kPoint, 0, 5000 } });
    reinterpret_cast<LightSetupData*>(m_Active[4].light)->range = std::numeric_limits<float>::infinity();
    const ForwardLightList& folded = Build(0, 0);
    SphericalHarmonicsL2 expected;
    expected.Clear();
    expected.AddDirectionalLight(Vector3f(1, 0, 0), ColorRGBA(1, 1, 1, 1));
    Vector4f vectors[7];
    SphericalHarmonicsL2::GetShaderConstants(expected, vectors);
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(folded.shVectors[i][k], vectors[i][k], 1e-6f) << i << " " << k;
}

// A light a script gave a colour or a range of no number folds in as no light:
// the object's harmonics stay those of the lights that have numbers.
TEST_F(ForwardLightListTest, ALightOfNoNumberFoldsInAsNoLight)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        void (*spoil)(LightSetupData&, float);
    } cases[] = {
        { "colour", [](LightSetupData& light, float value) { light.finalColor = ColorRGBA(value, value, value, value); } },
        { "range", [](LightSetupData& light, float value) { light.range = value; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Node.renderData.worldAABB = AABB(Vector3f(1, 0, 0), Vector3f(0, 0, 0));
        MakeLights({ { kPoint, 0, 9000 }, { kPoint, 0, 8000 }, { kPoint, 0, 7000 }, { kPoint, 0, 6000 }, { kPoint, 0, 5000 } });
        c.spoil(*reinterpret_cast<LightSetupData*>(m_Active[4].light), nan);
        const ForwardLightList& folded = Build(0, 0);
        EXPECT_EQ(folded.vertexLightCount, 4);
        EXPECT_TRUE(SHIsEmpty(folded));
    }
}

TEST_F(ForwardLightListTest, ProbeLightingByAmbientModeAndProxyVolume)
{
    MakeLights({});
    m_Probes.ambient.Get(1, 0) = 2.0f;
    const struct
    {
        int32_t mode;
        uint32_t usage;
        bool proxyWithoutSH;
        bool ambient;
        int32_t interpolations;
    } cases[] = {
        { 0, 0, false, true, 0 }, { 1, 0, false, true, 0 }, { 2, 0, false, false, 1 },
        { 4, 2, false, false, 1 }, { 4, 2, true, false, 0 }, { 3, 1, true, false, 1 },
    };
    for (const auto& c : cases)
    {
        m_Probes.interpolations = 0;
        m_Probes.proxyWithoutSH = c.proxyWithoutSH;
        m_Node.renderData.flags = RendererFlags::kLightProbeUsage.Set(0, c.usage);
        m_Node.lightProbeProxyVolumeIndex = 0;
        const ForwardLightList& list = Build(kAmbient(c.mode), 4);
        EXPECT_EQ(m_Probes.interpolations, c.interpolations) << c.mode;
        EXPECT_EQ(list.shVectors[1].w != 0, c.ambient) << c.mode; // green's constant term
    }
}

TEST_F(ForwardLightListTest, OcclusionFromTheBlockTheProbesOrNothing)
{
    MakeLights({ { kDirectional, 0, 9000 }, { kPoint, 1, 8000 }, { kPoint, 1, 7000 } }, true);
    m_Active[0].bakingOutput.occlusionMaskChannel = 2;
    m_Active[0].bakingOutput.probeOcclusionLightIndex = 3;
    m_Active[1].bakingOutput.occlusionMaskChannel = 1;
    m_Active[1].bakingOutput.probeOcclusionLightIndex = 5;

    ShaderPropertySheet block(MemLabelId::Shader);
    FastPropertyName occlusion;
    occlusion.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | 47); // "zeroza_ProbesOcclusion"
    const float values[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    block.SetVector(occlusion, values, 0);
    FastPropertyName shc;
    shc.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | (68 + 6)); // "zeroza_SHC"
    const float shcValue[4] = { 1, 2, 3, 4 };
    block.SetVector(shc, shcValue, 0);

    const ForwardLightList& supplied = Build(kAmbient(5), 4, true, false, &block, 0.5f);
    EXPECT_NEAR(supplied.mainLightFade, 0.8f, 1e-6f);
    EXPECT_NEAR(supplied.GetOcclusionFactors()[0], 0.7f, 1e-6f);
    EXPECT_EQ(supplied.GetOcclusionFactors()[1], 1.0f); // channel -1: 1 + fade, clamped
    EXPECT_EQ(supplied.shVectors[6], Vector4f(1, 2, 3, 4));
    EXPECT_EQ(supplied.shVectors[0], Vector4f());

    // Ambient mode 5 without the value: the probes answer when they have tetrahedra.
    m_Probes.tetrahedra = true;
    const ForwardLightList& probed = Build(kAmbient(5), 4, true, false, nullptr, 0.0f);
    EXPECT_NEAR(probed.mainLightFade, 0.3f, 1e-6f);
    EXPECT_NEAR(probed.GetOcclusionFactors()[0], 0.5f, 1e-6f);
    m_Probes.tetrahedra = false;
    const ForwardLightList& none = Build(kAmbient(2), 4, true, false, nullptr, 0.0f);
    EXPECT_EQ(none.mainLightFade, 1.0f);
    EXPECT_EQ(none.GetOcclusionFactors()[1], 1.0f);
}

TEST_F(ForwardLightListTest, OcclusionThatIsNoNumberLeavesTheLightUnoccluded)
{
    MakeLights({ { kDirectional, 0, 9000 }, { kPoint, 1, 8000 }, { kPoint, 1, 7000 } }, true);
    m_Active[0].bakingOutput.occlusionMaskChannel = 2;
    m_Active[1].bakingOutput.occlusionMaskChannel = 1;
    m_Active[2].bakingOutput.occlusionMaskChannel = 3;

    ShaderPropertySheet block(MemLabelId::Shader);
    FastPropertyName occlusion;
    occlusion.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | 47); // "zeroza_ProbesOcclusion"
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[4] = { 0.2f, nan, nan, 0.4f };
    block.SetVector(occlusion, values, 0);

    // A script's value reaches the shader as the light's factor: no number is no occlusion, as a missing channel is.
    const ForwardLightList& list = Build(kAmbient(5), 4, true, false, &block, 0.0f);
    ASSERT_EQ(list.GetLightCount(), 2);
    EXPECT_EQ(list.mainLightFade, 1.0f);
    EXPECT_EQ(list.GetOcclusionFactors()[0], 1.0f);
    EXPECT_NEAR(list.GetOcclusionFactors()[1], 0.4f, 1e-6f); // a number keeps its own
}

TEST_F(ForwardLightListTest, VertexLitTakesTheFirstEightUnfiltered)
{
    std::vector<LightSpec> specs;
    for (int32_t i = 0; i < 10; ++i)
        specs.push_back({ i == 0 ? kDirectional : kPoint, 0, float(100 - i) });
    MakeLights(specs, true);
    m_Active[1].offScreen = 1;
    const ForwardLightList& list = Build(kForwardLightsVertexLit | kAmbient(1), 0, true, true);
    EXPECT_EQ(list.mainLight, nullptr);
    EXPECT_EQ(list.pixelLightCount, 0);
    EXPECT_EQ(Listed(list), (std::vector<int32_t>{ 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_TRUE(SHIsEmpty(list));

    // Other objects leave off-screen lights out.
    const ForwardLightList& filtered = Build(0, 8, true, true);
    EXPECT_EQ(MainIndex(filtered), 0);
    EXPECT_EQ(filtered.pixelLightCount, 8);
    EXPECT_EQ(Listed(filtered), (std::vector<int32_t>{ 2, 3, 4, 5, 6, 7, 8, 9 }));
}

// Two draws share a pass set-up only when their lists light them alike: a
// main-light fade apart changes the main light's colour as much as any other fade.
TEST_F(ForwardLightListTest, ListsCompareEqualOnlyWhenEveryLightAndFadeMatches)
{
    struct Case
    {
        const char* name;
        void (*change)(ForwardLightList&);
        bool equal;
    };
    const Case cases[] = {
        { "a copy", [](ForwardLightList&) {}, true },
        { "main-light fade 1e-7 apart", [](ForwardLightList& l) { l.mainLightFade -= 1e-7f; }, true },
        { "main-light fade 0.25 apart", [](ForwardLightList& l) { l.mainLightFade -= 0.25f; }, false },
        { "last-pixel fade apart", [](ForwardLightList& l) { l.lastPixelLightFade -= 0.25f; }, false },
        { "last-vertex fade apart", [](ForwardLightList& l) { l.lastVertexLightFade -= 0.25f; }, false },
        { "a light's occlusion apart", [](ForwardLightList& l) { l.GetOcclusionFactors()[1] -= 0.25f; }, false },
        { "another pixel light", [](ForwardLightList& l) { l.GetLights()[0] = l.GetLights()[2]; }, false },
        { "no main light", [](ForwardLightList& l) { l.mainLight = nullptr; }, false },
        { "other probe lighting", [](ForwardLightList& l) { l.ambientMode = 4; }, true },
        { "no probe lighting", [](ForwardLightList& l) { l.ambientMode = 0; }, false },
    };
    MakeLights({ { kDirectional, 0, 3 }, { kPoint, 0, 2 }, { kPoint, 0, 1 } });
    const ForwardLightList& built = Build(kAmbient(1), 1);
    ASSERT_EQ(MainIndex(built), 0);
    // The faded pixel light shares its light as the first vertex light.
    ASSERT_EQ(Listed(built), (std::vector<int32_t>{ 1, 1, 2 }));
    for (const Case& c : cases)
    {
        std::vector<uint8_t> copy(m_Buffer.begin(), m_Buffer.end());
        ForwardLightList& other = *reinterpret_cast<ForwardLightList*>(copy.data());
        c.change(other);
        EXPECT_EQ(ForwardLightListEquals(built, other), c.equal) << c.name;
        EXPECT_EQ(ForwardLightListEquals(other, built), c.equal) << c.name << ", the other way";
    }
}

// A light of infinite colour (an infinite intensity keeps its lit channels
// infinite) or one near the float limit, folded into the harmonics, must not
// give the shader constants no number: along an axis some weights are 0, and
// across the terms the constants add and subtract.
TEST_F(ForwardLightListTest, FoldedLightsOfEndlessColourGiveFiniteConstants)
{
    const float inf = std::numeric_limits<float>::infinity(), huge = std::numeric_limits<float>::max();
    const struct
    {
        const char* name;
        int32_t type;
        Vector3f forward;
        float red;
    } cases[] = {
        { "directional along z, infinite", kDirectional, Vector3f(0, 0, 1), inf },
        { "directional at a slant, infinite", kDirectional, Vector3f(1, 2, 3) / std::sqrt(14.0f), inf },
        { "directional at a slant, float max", kDirectional, Vector3f(1, 2, 3) / std::sqrt(14.0f), huge },
        { "fifth point light, infinite", kPoint, Vector3f(0, 0, 1), inf },
    };
    for (const auto& c : cases)
    {
        // Four vertex lights first, so that a point light is folded.
        MakeLights({ { kPoint, 0, 9000 }, { kPoint, 0, 8000 }, { kPoint, 0, 7000 }, { kPoint, 0, 6000 }, { c.type, 2, 5000 } });
        LightSetupData& light = *reinterpret_cast<LightSetupData*>(m_Active[4].light);
        light.finalColor = ColorRGBA(c.red, 0, 0, 1);
        for (int32_t k = 0; k < 3; ++k)
            light.localToWorld.Get(k, 2) = c.forward[k];
        const ForwardLightList& list = Build(0, 0);
        for (int32_t i = 0; i < 7; ++i)
            for (int32_t k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isfinite(list.shVectors[i][k])) << c.name << " " << i << " " << k;
        // Red lights the object past anything finite lights can; green and blue stay dark.
        EXPECT_GT(list.shVectors[0].w, 1e20f) << c.name;
        EXPECT_EQ(list.shVectors[1], Vector4f()) << c.name;
        EXPECT_EQ(list.shVectors[2], Vector4f()) << c.name;
    }
}
