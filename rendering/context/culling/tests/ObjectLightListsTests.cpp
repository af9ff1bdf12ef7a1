// Per-object light and probe lists against a brute-force walk of every node
// and light, on one and on eight workers, and the cases that decide whether
// a node gets a list at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/device/GraphicsCaps.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ReflectionProbeCulling.h"
#include "rendering/context/culling/ObjectLightLists.h"
#include "rendering/context/tests/GeometryTestRandom.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    constexpr uint16_t kLightmapped = 3;

    // World and local box describe the same volume here: the matrix moves a box centred on zero to
    // the world centre. A test that wants the two to disagree changes one of them afterwards.
    RenderNode Node(const AABB& world, int32_t layer = 0, uint16_t lightmap = RendererRenderData::kNoLightmap)
    {
        RenderNode node;
        node.renderData.worldMatrix.SetTranslate(world.m_Center);
        node.renderData.worldAABB = world;
        node.renderData.localAABB = AABB(Vector3f(0, 0, 0), world.m_Extent);
        node.renderData.lightmapIndex = lightmap;
        node.layer = layer;
        return node;
    }

    // Also the starting point for the spot lights, which then replace the type, the cotangent and
    // the bounds. The mask of -1 has every layer bit set, so layers exclude nothing unless a test
    // narrows it.
    ActiveLight PointLight(const Vector3f& position, float range, float luminance)
    {
        ActiveLight light;
        light.type = kCulledLightPoint;
        light.position = position;
        light.range = range;
        light.luminance = luminance;
        light.cullingMask = -1;
        light.worldBounds = AABB(position, Vector3f(range, range, range));
        light.localToWorld.SetTranslate(position);
        return light;
    }

    ActiveLight DirectionalLight(float luminance, int32_t shadowType)
    {
        ActiveLight light;
        light.type = kCulledLightDirectional;
        light.luminance = luminance;
        light.shadowType = shadowType;
        light.cullingMask = -1;
        return light;
    }

    // Squared distance from a point to a box: zero inside.
    float SquaredDistanceToBox(const Vector3f& p, const AABB& box)
    {
        const Vector3f min = box.GetMin(), max = box.GetMax();
        float sum = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Indexing from the address of x needs x, y and z to lie next to each other. On an
            // axis where the box spans -1 to 4, a point at 7 is 3 away and adds 9 to the sum.
            const float low = (&min.x)[axis], high = (&max.x)[axis], v = (&p.x)[axis];
            const float d = v < low ? low - v : v > high ? v - high : 0;
            sum += d * d;
        }
        return sum;
    }

    // One light the brute-force walk found for a node, with the importance it worked out for it.
    struct Expected
    {
        int32_t light;
        float importance;
    };

    // Tests add nodes and lights, build, and then read the lists. GoogleTest makes a new fixture
    // for each test, so nothing carries over between tests, but a test that loops over cases must
    // clear the nodes and lights itself.
    class ObjectLightListsTest : public ::testing::Test
    {
    protected:
        void AddNodes(const std::vector<RenderNode>& nodes)
        {
            // Nodes are appended and the count then covers the whole array, so a second call adds
            // to the first.
            for (const RenderNode& node : nodes)
                m_Queue.GetNodes().push_back(node);
            m_Queue.SetNodeCount(uint32_t(m_Queue.GetNodes().size()));
        }
        // Lights in array order with the count of each kind.
        void SetLights(const std::vector<ActiveLight>& lights, std::initializer_list<std::pair<ActiveLightCount, int64_t>> counts)
        {
            // Lights are appended, while counts are overwritten one kind at a time. The caller has
            // to pass the lights grouped in the order the counts describe.
            for (const ActiveLight& light : lights)
                m_Lights.activeLights.push_back(light);
            for (const auto& [kind, count] : counts)
                m_Lights.counts[kind] = count;
        }
        void BuildLights(int32_t renderingPath = 1)
        {
            // Starting from new lists keeps one build's results out of the next. The wait makes
            // the offsets and entries readable as soon as this returns.
            m_Lists = std::make_unique<PerObjectLists>();
            ScheduleObjectLightLists(renderingPath, m_Queue, m_Lights, *m_Lists);
            m_Lists->WaitForJobs();
        }
        std::vector<int32_t> LightsOf(uint32_t node) const
        {
            std::vector<int32_t> lights;
            // An offset shares its word with the off-screen flag, so both ends are masked before
            // use. Reading node + 1 works for the last node too, thanks to the closing offset, but
            // needs a build that produced offsets.
            for (uint32_t e = m_Lists->lightOffsets[node] & kObjectLightOffsetMask; e < (m_Lists->lightOffsets[node + 1] & kObjectLightOffsetMask); ++e)
                lights.push_back(m_Lists->lightEntries[e].activeLightIndex);
            return lights;
        }

        RenderNodeQueue m_Queue{ MemLabelId::TempJobAlloc };
        LightCullingResults m_Lights;
        std::unique_ptr<PerObjectLists> m_Lists;
    };
}

// Works out each node's list again from the plain rules (layer, lightmap, distance, importance)
// and compares it with what the jobs built: the count, the set of lights, the importances, their
// order and the off-screen flag.
TEST_F(ObjectLightListsTest, EveryNodeGetsTheLightsTouchingItByDescendingImportanceAsBruteForceFinds)
{
    GeometryRandom random(58);
    std::vector<RenderNode> nodes;
    for (int i = 0; i < 700; ++i)
        nodes.push_back(Node(random.Box(40, 3), random.Int(0, 3), random.Int(0, 4) == 0 ? kLightmapped : RendererRenderData::kNoLightmap));
    AddNodes(nodes);

    std::vector<ActiveLight> lights{ DirectionalLight(0.8f, 1), DirectionalLight(0.5f, 0) };
    for (int i = 0; i < 30; ++i)
    {
        ActiveLight light = PointLight(random.Point(40), random.Range(2, 15), random.Range(0.1f, 2));
        // 0x5 has bits 0 and 2 set, so such a light reaches nodes on layers 0 and 2 and none on
        // layer 1.
        light.cullingMask = random.Int(0, 3) == 0 ? 0x5 : -1;
        light.bakeCategory = random.Int(0, 3) == 0 ? 1 : 0;
        light.renderMode = random.Int(0, 2);
        lights.push_back(light);
    }
    // This directional light has all layers and unlimited reach, so its bake category alone makes
    // every lightmapped node skip at least one light.
    lights[1].bakeCategory = 2;
    SetLights(lights, { { kOnScreenDirectional, 2 }, { kOnScreenPoint, 20 }, { kOffScreenPoint, 10 } });
    // The 2 directional and 20 on-screen point lights take indices 0 to 21, and the 10 off-screen
    // ones take 22 to 31.
    const int32_t firstOffScreen = 22;

    // The same scene is checked with one worker and with eight, as the lists must not depend on
    // how the nodes are shared out.
    ForEachJobWorkerCount({ 1, 8 }, [&](int32_t workers) {
        BuildLights();
        ASSERT_EQ(m_Lists->lightOffsets.size(), nodes.size() + 1);
        EXPECT_EQ(m_Lists->lightOffsets.back(), m_Lists->lightEntries.size()) << "the closing offset is the total, without flag";
        size_t skippedForLightmaps = 0;
        for (uint32_t n = 0; n < nodes.size(); ++n)
        {
            const RenderNode& node = nodes[n];
            const bool lightmapped = node.renderData.lightmapIndex == kLightmapped;
            std::vector<Expected> expected;
            for (int32_t l = 0; l < int32_t(lights.size()); ++l)
            {
                const ActiveLight& light = lights[l];
                // The node's layer picks one bit of the light's mask; a clear bit means the light
                // ignores the node.
                if ((light.cullingMask & (1 << node.layer)) == 0)
                    continue;
                // A lightmapped node leaves out lights with a bake category other than 0, even if
                // they touch it.
                if (lightmapped && light.bakeCategory != 0)
                {
                    ++skippedForLightmaps;
                    continue;
                }
                // Without the bias the highest importance in this scene is 0.8 * 16 = 12.8, so
                // 1000 is enough to put render mode 1 before all other lights and mode 2 after
                // them.
                const float bias = light.renderMode == 1 ? 1000.0f : light.renderMode == 2 ? -1000.0f : 0.0f;
                if (light.type == kCulledLightDirectional)
                {
                    // Distance plays no part for a directional light, but shadows multiply its
                    // importance by 16: the first light gets 12.8, the second, without shadows,
                    // 0.5.
                    expected.push_back({ l, light.luminance * (light.shadowType != 0 ? 16.0f : 1.0f) + bias });
                    continue;
                }
                // Reach is measured to the nearest point of the box, and a box that lies exactly
                // at the range is not lit.
                if (SquaredDistanceToBox(light.position, node.renderData.worldAABB) >= light.range * light.range)
                    continue;
                // Importance falls with the distance to the box's centre, not its nearest point.
                // For luminance 1, range 10 and a centre 4 away it is 1 / (1 + 25 * 16 / 100) =
                // 0.2.
                const float d2 = SqrMagnitude(node.renderData.worldAABB.m_Center - light.position);
                expected.push_back({ l, light.luminance / (1 + 25 * d2 / (light.range * light.range)) + bias });
            }

            const uint32_t first = m_Lists->lightOffsets[n] & kObjectLightOffsetMask;
            const uint32_t end = m_Lists->lightOffsets[n + 1] & kObjectLightOffsetMask;
            // An equal count here, together with the equal sets checked below, also proves that no
            // light is listed twice.
            ASSERT_EQ(end - first, expected.size()) << "node " << n << " on " << workers << " workers";
            std::set<int32_t> expectedLights, foundLights;
            for (const Expected& e : expected)
                expectedLights.insert(e.light);
            bool anyOffScreen = false;
            for (uint32_t e = first; e < end; ++e)
            {
                const ObjectLightEntry& entry = m_Lists->lightEntries[e];
                foundLights.insert(entry.activeLightIndex);
                anyOffScreen |= entry.activeLightIndex >= firstOffScreen;
                const auto match = std::find_if(expected.begin(), expected.end(), [&](const Expected& x) { return x.light == entry.activeLightIndex; });
                // Must stop on failure, because the next line dereferences the match.
                ASSERT_NE(match, expected.end());
                // Biased importances lie near 1000, where neighbouring floats are about 0.00006
                // apart, so the tolerance leaves room for rounding.
                EXPECT_NEAR(entry.importance, match->importance, 1e-3f);
                // The entry before a node's first one belongs to another node, so comparison
                // starts with the second. Equal importances may stand in either order.
                if (e > first)
                {
                    EXPECT_GE(m_Lists->lightEntries[e - 1].importance, entry.importance) << "node " << n;
                }
            }
            EXPECT_EQ(foundLights, expectedLights) << "node " << n;
            // The flag on a node's own offset must be set exactly when its list names an
            // off-screen light.
            EXPECT_EQ((m_Lists->lightOffsets[n] & kObjectLightsOffScreen) != 0, anyOffScreen) << "node " << n;
        }
        EXPECT_GT(skippedForLightmaps, 0u) << "the scene exercises lightmapped nodes against mixed and baked lights";
    });
}

TEST_F(ObjectLightListsTest, SpotLightsReachOnlyNodesInsideTheirCone)
{
    // Looking down +z from the origin, a 90-degree cone of range 10.
    ActiveLight spot = PointLight(Vector3f(0, 0, 0), 10, 1);
    spot.type = kCulledLightSpot;
    // A cotangent of 1 is a half angle of 45 degrees: the cone is as wide to each side as it is
    // deep.
    spot.spotCotangent = 1;
    // The box covers the cone from z 0 to 10. The node at (8, 0, 2) lies inside this box and
    // within range 10, so only the shape of the cone can rule it out.
    spot.worldBounds = AABB(Vector3f(0, 0, 5), Vector3f(10, 10, 5));
    SetLights({ spot }, { { kOnScreenSpot, 1 } });
    struct Case
    {
        Vector3f center;
        bool lit;
    };
    const Case cases[] = {
        { { 0, 0, 5 }, true },    // on the axis
        { { 3, -3, 6 }, true },   // off the axis, inside
        { { 0, 0, -5 }, false },  // behind the light
        { { 8, 0, 2 }, false },   // beside the cone
        { { 0, 0, 14 }, false },  // beyond the range
    };
    std::vector<RenderNode> nodes;
    for (const Case& c : cases)
        nodes.push_back(Node(AABB(c.center, Vector3f(0.5f, 0.5f, 0.5f))));
    AddNodes(nodes);
    BuildLights();
    // With a single light in the scene, a list of length one means lit and an empty one means
    // unlit.
    for (uint32_t n = 0; n < std::size(cases); ++n)
        EXPECT_EQ(LightsOf(n).size(), cases[n].lit ? 1u : 0u) << "node at " << cases[n].center.x << ", " << cases[n].center.y << ", " << cases[n].center.z;
}

// A spot of long range still lights what stands just in front of it, and
// nothing just behind it: its cone starts at the light, however far it reaches.
TEST_F(ObjectLightListsTest, LongSpotLightsReachNodesRightInFrontOfThem)
{
    struct Case
    {
        float range, ahead;
        bool lit, facesMinusX;
    };
    // The distance ahead is counted along the spot's direction, so negative values are behind it.
    // The range of 1e20 has a square beyond the largest float, about 3.4e38, and a node 3 units
    // ahead must be listed all the same.
    const Case cases[] = {
        { 10, 0.6f, true, false },    { 1e5f, 0.6f, true, false },   { 1e6f, 5, true, false },     { 1e6f, 0.6f, true, false },
        { 1e20f, 3, true, false },    { 1e5f, -0.6f, false, false }, { 1e6f, -5, false, false },   { 1e6f, 2e6f, false, false },
        { 1e6f, 5, true, true },      { 1e6f, -5, false, true },
    };
    for (const Case& c : cases)
    {
        // Both arrays are emptied for each case, since the helpers append and node 0 has to be the
        // one this case adds.
        m_Lights.activeLights.clear();
        m_Queue.GetNodes().clear();
        // A 90-degree cone from the origin, looking down +z, or turned to look down -x.
        ActiveLight spot = PointLight(Vector3f(0, 0, 0), c.range, 1);
        spot.type = kCulledLightSpot;
        spot.spotCotangent = 1;
        // The bounds reach as far behind the light as in front, so nodes just behind it are inside
        // them and must be turned away by the cone itself.
        spot.worldBounds = AABB(Vector3f(0, 0, 0), Vector3f(c.range, c.range, c.range));
        const Vector3f forward = c.facesMinusX ? Vector3f(-1, 0, 0) : Vector3f(0, 0, 1);
        if (c.facesMinusX)
        {
            // The columns are where the light's own x, y and z axes point. They form a pure
            // rotation without mirroring: x cross y gives (-1, 0, 0), the new forward.
            const Vector3f axes[3] = { Vector3f(0, 0, 1), Vector3f(0, 1, 0), forward };
            for (int column = 0; column < 3; ++column)
                for (int row = 0; row < 3; ++row)
                    spot.localToWorld.Get(row, column) = axes[column][row];
        }
        SetLights({ spot }, { { kOnScreenSpot, 1 } });
        // The box has a half size of 0.5, so at 0.6 ahead its near face is just 0.1 in front of
        // the light, and at -0.6 it is 0.1 behind.
        AddNodes({ Node(AABB(forward * c.ahead, Vector3f(0.5f, 0.5f, 0.5f))) });
        BuildLights();
        EXPECT_EQ(LightsOf(0).size(), c.lit ? 1u : 0u) << "range " << c.range << ", node " << c.ahead << " ahead, turned " << c.facesMinusX;
    }
}

// Checks which nodes get a list at all on each rendering path. One directional light reaches every
// node, so the length of a node's list says only whether it was listed.
TEST_F(ObjectLightListsTest, DeferredPathsListOnlyNodesTheyDoNotLightThemselves)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // The capabilities are shared by the whole process, so the value is kept and put back at the
    // end. The loop uses EXPECT and not ASSERT, so a failing case still gets to that point.
    const int32_t savedTargets = caps.maxMRTs;
    RenderNodeMaterial transparent{ nullptr, 3000 }, opaqueWithoutDeferredPass{ nullptr, 2000 };
    struct Case
    {
        const char* name;
        int32_t path;
        int32_t renderTargets;
        uint16_t lightmap;
        uint32_t flags;
        RenderNodeMaterial* material;
        bool listed;
    };
    // The two lightmapped rows differ only in the number of render targets: with eight the node is
    // left out, with four it is listed.
    const Case cases[] = {
        { "forward lists every node", 1, 8, RendererRenderData::kNoLightmap, 0, nullptr, true },
        { "deferred, nothing forcing a list", 3, 8, RendererRenderData::kNoLightmap, 0, nullptr, false },
        { "deferred, lightmapped, many targets", 3, 8, kLightmapped, 0, nullptr, false },
        { "deferred, lightmapped, four targets", 3, 4, kLightmapped, 0, nullptr, true },
        { "deferred, forced per-object lights", 2, 8, RendererRenderData::kNoLightmap, 0x10000, nullptr, true },
        { "deferred, transparent material", 3, 8, RendererRenderData::kNoLightmap, 0, &transparent, true },
        { "deferred, material without a deferred pass", 3, 8, RendererRenderData::kNoLightmap, 0, &opaqueWithoutDeferredPass, true },
    };
    SetLights({ DirectionalLight(1, 0) }, { { kOnScreenDirectional, 1 } });
    for (const Case& c : cases)
    {
        m_Queue.Clear(true);
        RenderNode node = Node(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0, c.lightmap);
        // The flags are stored as 16 low bits and 8 high bits. 0x10000 becomes 0 in the low part
        // and 1 in the high part.
        node.nodeFlagsLow = uint16_t(c.flags);
        node.nodeFlagsHigh = uint8_t(c.flags >> 16);
        node.materials = c.material;
        node.materialCount = c.material != nullptr ? 1 : 0;
        AddNodes({ node });
        caps.maxMRTs = c.renderTargets;
        BuildLights(c.path);
        EXPECT_EQ(LightsOf(0).size(), c.listed ? 1u : 0u) << c.name;
        m_Queue.GetNodes()[0].materials = nullptr; // the test owns them
    }
    caps.maxMRTs = savedTargets;
}

// A world box the user set says where a renderer draws: a light reaching that
// box lights it, though its mesh's own box, placed by its matrix, lies far off;
// without the override the mesh's box rules out what the world box alone lets in.
TEST_F(ObjectLightListsTest, ARendererWithItsWorldBoxOverriddenIsLitByThatBox)
{
    ActiveLight spot = PointLight(Vector3f(0, 0, 0), 10, 1);
    spot.type = kCulledLightSpot;
    spot.spotCotangent = 1;
    spot.worldBounds = AABB(Vector3f(0, 0, 5), Vector3f(10, 10, 5));
    struct Case
    {
        const char* name;
        bool spot, worldOverride, lit;
    };
    const Case cases[] = {
        { "point, world box overridden", false, true, true },
        { "point, no override", false, false, false },
        { "spot, world box overridden", true, true, true },
    };
    for (const Case& c : cases)
    {
        m_Lights.activeLights.clear();
        m_Queue.GetNodes().clear();
        if (c.spot)
            SetLights({ spot }, { { kOnScreenSpot, 1 } });
        else
            SetLights({ PointLight(Vector3f(0, 0, 0), 10, 1) }, { { kOnScreenPoint, 1 } });
        // The mesh's box sits 50 units away; the world box is in front of the light.
        RenderNode node = Node(AABB(Vector3f(50, 0, 5), Vector3f(1, 1, 1)));
        // Only the world box moves. The matrix and the local box still place the mesh at x = 50,
        // outside the light's range of 10, while the new box spans z 4 to 6 on the light's axis.
        node.renderData.worldAABB = AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1));
        // The flags are built from 0, so the override bit is the only one that can differ between
        // the cases.
        node.renderData.flags = RendererFlags::kWorldBoundsOverride.Set(0, c.worldOverride ? 1 : 0);
        AddNodes({ node });
        BuildLights();
        // The second case is the counterpart to the first: the world box is the same, but without
        // the override the distant mesh box keeps the light out.
        EXPECT_EQ(LightsOf(0).size(), c.lit ? 1u : 0u) << c.name;
    }
}

// A light whose colour a script made NaN has no importance: it goes after every
// light that has one, which keep their descending order, so the forward list's
// pixel lights stay the brightest.
TEST_F(ObjectLightListsTest, LightsWithoutImportanceGoLastAndLeaveTheOthersInOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::vector<float> luminances;
        std::vector<int32_t> order;  // of the lights with a number
    };
    // The order holds light indices, not luminances: for 1, NaN, 5, 3 the brightest is light 2,
    // followed by light 3 and light 0, and light 1 is left for the end.
    const Case cases[] = {
        { { 1, nan, 5, 3 }, { 2, 3, 0 } },
        { { nan, 2, 7, nan, 4, 1 }, { 2, 4, 1, 5 } },
        { { 3, 1, 2, nan }, { 0, 2, 1 } },
    };
    // The lights stand at the node's own centre, so distance takes nothing away and luminance
    // alone decides the order.
    const Vector3f center(4, 0, 0);
    AddNodes({ Node(AABB(center, Vector3f(1, 1, 1))) });
    for (const Case& c : cases)
    {
        m_Lights.activeLights.clear();
        std::vector<ActiveLight> lights;
        for (float luminance : c.luminances)
            lights.push_back(PointLight(center, 10, luminance));
        SetLights(lights, { { kOnScreenPoint, int64_t(lights.size()) } });
        BuildLights();
        const std::vector<int32_t> found = LightsOf(0);
        // Lights without importance are still listed. The check must stop on failure, because the
        // ranges below rely on this length.
        ASSERT_EQ(found.size(), c.luminances.size());
        // Only the numbered lights have a fixed order; the NaN ones behind them may come in any.
        EXPECT_EQ(std::vector<int32_t>(found.begin(), found.begin() + c.order.size()), c.order) << "of " << c.luminances.size() << " lights";
        for (size_t e = c.order.size(); e < found.size(); ++e)
            EXPECT_TRUE(std::isnan(c.luminances[found[e]])) << "only lights without importance follow";
    }
}

// The first half has a node but no lights, the second a light but no nodes. An empty fence shows
// that no job was scheduled.
TEST_F(ObjectLightListsTest, NoLightsOrNoNodesScheduleNothing)
{
    AddNodes({ Node(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1))) });
    BuildLights();
    EXPECT_TRUE(m_Lists->lightFence.IsEmpty());
    EXPECT_TRUE(m_Lists->lightEntries.empty());
    // Not even the closing offset is written, so a reader has to check for empty offsets before
    // looking up a node.
    EXPECT_TRUE(m_Lists->lightOffsets.empty());

    m_Queue.Clear(true);
    SetLights({ DirectionalLight(1, 0) }, { { kOnScreenDirectional, 1 } });
    BuildLights();
    EXPECT_TRUE(m_Lists->lightFence.IsEmpty());
    EXPECT_TRUE(m_Lists->lightOffsets.empty());
}

// Compares the probe lists with a walk over every probe. A node that uses probes gets its assigned
// probe if that is visible, and otherwise each visible probe its box meets.
TEST_F(ObjectLightListsTest, NodesListTheVisibleProbesTheyOverlapOrTheirAssignedOne)
{
    GeometryRandom random(60);
    dynamic_array<VisibleReflectionProbeRecord> probes(MemLabelId::TempJobAlloc);
    for (int i = 0; i < 40; ++i)
    {
        VisibleReflectionProbeRecord& probe = probes.emplace_back();
        probe.bounds = random.Box(30, 8);
        // Starting at 100 keeps a probe's index apart from its position in the array; the lists
        // are expected to hold positions.
        probe.probeIndex = uint64_t(100 + i);
        // A culled record is handed to no pipeline: no list may name it.
        probe.visible = i % 4 != 0;
    }
    std::vector<RenderNode> nodes;
    for (int i = 0; i < 2500; ++i)
    {
        RenderNode node = Node(random.Box(30, 3));
        // Every seventh node, starting with node 0, uses no probes and must get an empty list even
        // where it overlaps some or has one assigned.
        node.renderData.flags = RendererFlags::kReflectionProbeUsage.Set(0, i % 7 == 0 ? 0 : 1);
        // Node 10 is assigned one of the existing probes, which may be a culled one, and node 5 is
        // assigned 7. Nodes that are no multiple of 5 keep the default.
        if (i % 5 == 0)
            node.reflectionProbeIndex = uint16_t(i % 10 == 0 ? 100 + random.Int(0, 39) : 7); // 7 matches no probe
        nodes.push_back(node);
    }
    AddNodes(nodes);

    ForEachJobWorkerCount({ 1, 8 }, [&](int32_t workers) {
        PerObjectLists lists;
        ScheduleObjectProbeLists(m_Queue, probes, lists);
        lists.WaitForJobs();
        ASSERT_EQ(lists.probeOffsets.size(), nodes.size() + 1);
        EXPECT_EQ(lists.probeOffsets.back(), lists.probeIndices.size());
        for (uint32_t n = 0; n < nodes.size(); ++n)
        {
            const RenderNode& node = nodes[n];
            std::vector<int32_t> expected;
            const bool usesProbes = RendererFlags::kReflectionProbeUsage.Get(node.renderData.flags) != 0;
            // 0xFFFF means no probe is assigned. Subtracting 100 turns a probe index into its
            // position, so 107 gives 7, while the unmatched 7 gives -93.
            const int32_t assigned = node.reflectionProbeIndex == 0xFFFF ? -1 : int32_t(node.reflectionProbeIndex) - 100;
            // An assigned probe replaces the overlap test completely. If it is culled or does not
            // exist, the node falls back to overlaps in the branch below.
            if (usesProbes && assigned >= 0 && assigned < 40 && probes[assigned].visible)
                expected.push_back(assigned);
            else if (usesProbes)
                for (int32_t p = 0; p < 40; ++p)
                {
                    if (!probes[p].visible)
                        continue;
                    const Vector3f low = probes[p].bounds.GetMin(), high = probes[p].bounds.GetMax();
                    const Vector3f nodeLow = node.renderData.worldAABB.GetMin(), nodeHigh = node.renderData.worldAABB.GetMax();
                    // The boxes overlap on an axis when the lower of the highs is at least the
                    // higher of the lows. Equality counts: -5 to 5 and 5 to 7 give 5 >= 5 and so
                    // touch.
                    if (std::min(high.x, nodeHigh.x) >= std::max(low.x, nodeLow.x) && std::min(high.y, nodeHigh.y) >= std::max(low.y, nodeLow.y) &&
                        std::min(high.z, nodeHigh.z) >= std::max(low.z, nodeLow.z))
                        expected.push_back(p);
                }
            // Probe offsets are used as they are, whereas light offsets need their flag masked
            // off.
            const std::vector<int32_t> found(lists.probeIndices.begin() + lists.probeOffsets[n], lists.probeIndices.begin() + lists.probeOffsets[n + 1]);
            // Compares whole vectors, so the probes must also be listed in ascending position,
            // whatever the number of workers.
            ASSERT_EQ(found, expected) << "node " << n << " on " << workers << " workers";
        }
    });
}

// A floor or a water surface is a renderer whose box has no thickness, and a
// probe box may end exactly where a renderer's begins: both still touch the
// probe, and only boxes apart on some axis list no probe.
TEST_F(ObjectLightListsTest, FlatAndTouchingNodesListTheProbesTheyMeet)
{
    dynamic_array<VisibleReflectionProbeRecord> probes(MemLabelId::TempJobAlloc);
    VisibleReflectionProbeRecord& probe = probes.emplace_back();
    probe.bounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
    probe.probeIndex = 100;
    probe.visible = 1;
    struct Case
    {
        const char* what;
        AABB bounds;
        bool listed;
    };
    // The probe reaches from -5 to 5 on each axis. The resting box starts at 6 - 1 = 5 and touches
    // it, the box beside it starts at 7.5 - 2 = 5.5 and misses. Flat boxes have an extent of 0 on
    // one or more axes.
    const Case cases[] = {
        { "flat floor inside", AABB(Vector3f(0, -2, 0), Vector3f(3, 0, 3)), true },
        { "flat quad facing z inside", AABB(Vector3f(1, 1, 0), Vector3f(1, 1, 0)), true },
        { "a point inside", AABB(Vector3f(1, 2, 3), Vector3f(0, 0, 0)), true },
        { "flat floor on the probe's top face", AABB(Vector3f(0, 5, 0), Vector3f(3, 0, 3)), true },
        { "box resting on the probe's top face", AABB(Vector3f(0, 6, 0), Vector3f(1, 1, 1)), true },
        { "box overlapping", AABB(Vector3f(4, 0, 0), Vector3f(2, 2, 2)), true },
        { "flat floor above the probe", AABB(Vector3f(0, 5.5f, 0), Vector3f(3, 0, 3)), false },
        { "box beside the probe", AABB(Vector3f(7.5f, 0, 0), Vector3f(2, 2, 2)), false },
    };
    std::vector<RenderNode> nodes;
    for (const Case& c : cases)
    {
        RenderNode node = Node(c.bounds);
        // Without this flag a node lists no probes wherever it stands, and the cases would say
        // nothing about the boxes.
        node.renderData.flags = RendererFlags::kReflectionProbeUsage.Set(0, 1);
        nodes.push_back(node);
    }
    AddNodes(nodes);
    PerObjectLists lists;
    ScheduleObjectProbeLists(m_Queue, probes, lists);
    lists.WaitForJobs();
    // Must stop on failure, since the loop reads one offset past each node.
    ASSERT_EQ(lists.probeOffsets.size(), nodes.size() + 1);
    // There is one probe in the scene, so the difference of neighbouring offsets is either 0 or 1.
    for (uint32_t n = 0; n < std::size(cases); ++n)
        EXPECT_EQ(lists.probeOffsets[n + 1] - lists.probeOffsets[n], cases[n].listed ? 1u : 0u) << cases[n].what;
}
