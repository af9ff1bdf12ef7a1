// The view's node filters: each node test on its boundary cases, then random
// scenes for 1 to 12 planes under the three layer-cull modes against a
// node-by-node brute force, with the survivors kept in order.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/AABB.h"
#include "core/utilities/tests/LogCapture.h"
#include "rendering/context/NodeVisibilityFilters.h"
#include "rendering/context/tests/BruteForceBox.h"
#include "rendering/context/tests/CullingNodeFixture.h"

namespace
{
    // Expected tests flags >> 30, so bit 30 or bit 31 alone is enough to count as a shadow caster.
    constexpr uint32_t kCastsShadows = 1u << 30;
    // Sits above the low 28 bits that hold the LOD group, so a node can carry a group and be
    // excluded at once.
    constexpr uint32_t kExcluded = 1u << 29;

    // Adds LOD tables, planes and layer distances to the node fixture, plus a slow reference
    // answer. A test fills these arrays, takes parameters that point into them, runs a filter on
    // the shared index list and compares the survivors with Expected through ExpectListMatches.
    class NodeVisibilityFilters : public CullingNodeFixture
    {
    protected:
        // Two LOD data sets of four groups each; group g of set s shows levels lodLevels[s][g].
        uint8_t lodLevels[2][4] = { { 0, 0x1, 0x2, 0x6 }, { 0, 0x4, 0x0, 0xFF } };
        // Each entry points into lodLevels and gives its group count, 4. Group 0 stands for a node
        // without a LOD group, so the first column is not consulted for it.
        LODDataSetVisibility lodSets[2] = { { lodLevels[0], 4 }, { lodLevels[1], 4 } };
        Plane planes[12];
        // In spherical mode 0 means no limit. In planar mode Expected uses the value as it is, so
        // 0 puts the layer's plane through the world origin.
        float layerDistances[32] = {};

        // The result holds pointers to the fixture's arrays, not copies, so later writes to planes
        // or layerDistances show through it. The origin must stay (1, 2, 3), because Expected has
        // the same numbers written in.
        NodeCullingParameters Parameters(int planeCount, int32_t mode)
        {
            NodeCullingParameters p;
            p.planes = planes;
            p.planeCount = planeCount;
            p.cullingMask = 0xFFFFFFFFu;
            p.layerCullDistances = layerDistances;
            p.layerCullMode = mode;
            p.origin = Vector3f(1, 2, 3);
            p.lodDataSets = lodSets;
            p.lodDataSetCount = 2;
            return p;
        }

        // Keeps the group within 0 to 3 and the set within 0 to 1, the ranges Expected indexes
        // without a check. The level mask has a single bit: in set 0, group 3 shows 0x6, so a node
        // with 0x2 or 0x4 is visible and one with 0x1 or 0x8 is not.
        void RandomizeNodesLOD(GeometryRandom& random)
        {
            for (SceneNode& node : nodes)
            {
                const uint32_t group = random.Int(0, 3);
                // Clears just the 28 group bits, so the shadow bits the node already had survive.
                node.flags = (node.flags & ~0x0FFFFFFFu) | group | (random.Int(0, 9) == 0 ? kExcluded : 0);
                node.cullFlags[0] = static_cast<uint8_t>(random.Int(0, 1));
                node.cullFlags[2] = static_cast<uint8_t>(1u << random.Int(0, 3));
            }
            for (CullingTestRenderer& r : renderers)
                r.forceRenderingOff = random.Int(0, 9) == 0;
        }

        // 1 keep, -1 drop, 0 too close to call.
        int Expected(int32_t i, const NodeCullingParameters& p, bool testPlanes, bool shadowCasters)
        {
            // A certain rejection by any test returns -1 at once and outranks an earlier 0. Once
            // the -1 cases have returned, side is 0 or 1, and std::min lets one close call make
            // the whole answer undecided.
            const SceneNode& node = nodes[i];
            const CullingTestRenderer& renderer = static_cast<const CullingTestRenderer&>(*node.renderer);
            const uint32_t group = node.flags & 0x0FFFFFFFu;
            // The node's cullFlags[0] picks the data set and cullFlags[2] holds the level bits
            // that must overlap the levels shown for its group.
            const bool lodVisible = group == 0 || (node.cullFlags[2] & lodLevels[node.cullFlags[0]][group]) != 0;
            if ((node.flags & kExcluded) || renderer.forceRenderingOff || !lodVisible || (p.cullingMask & (1u << node.layer)) == 0)
                return -1;
            if (shadowCasters && (node.flags >> 30) == 0)
                return -1;
            int result = 1;
            const float d = layerDistances[node.layer];
            if (p.layerCullMode == kLayerCullSpherical && d != 0)
            {
                // Measures from the box centre to the origin set in Parameters and ignores the
                // extents. Working in double keeps rounding well below the tolerance.
                const double dx = bounds[i].m_Center.x - 1.0, dy = bounds[i].m_Center.y - 2.0, dz = bounds[i].m_Center.z - 3.0;
                const double gap = dx * dx + dy * dy + dz * dz - double(d) * d;
                // The tolerance applies to squared distances. At d = 10 a gap of 0.01 is about
                // 0.0005 in distance, close enough for float code to fall on either side.
                if (std::fabs(gap) < 1e-2)
                    result = 0;
                else if (gap > 0)
                    return -1;
            }
            if (p.layerCullMode == kLayerCullPlanar)
            {
                // Planar mode takes the normal of planes[5] and swaps its offset for the layer's
                // distance. It does so even when planeCount is below 6, so planes[5] must be set
                // for this mode.
                const Plane layerPlane(planes[5].x, planes[5].y, planes[5].z, d);
                const int side = BruteForceBoxInside(bounds[i], &layerPlane, 1);
                if (side < 0)
                    return -1;
                result = std::min(result, side);
            }
            if (testPlanes)
            {
                const int side = BruteForceBoxInside(bounds[i], planes, p.planeCount);
                if (side < 0)
                    return -1;
                result = std::min(result, side);
            }
            return result;
        }

        // Checks the current contents of the shared list, so it must run before the next filter
        // call overwrites them. The two flags must name the tests that the filter under check
        // really applies.
        void ExpectListMatches(const NodeCullingParameters& p, bool testPlanes, bool shadowCasters, const char* what)
        {
            std::vector<int> expected(nodes.size());
            for (size_t i = 0; i < nodes.size(); ++i)
                expected[i] = Expected(static_cast<int32_t>(i), p, testPlanes, shadowCasters);
            const std::vector<int32_t> listed = Listed();
            std::vector<bool> present(nodes.size(), false);
            for (size_t k = 0; k < listed.size(); ++k)
            {
                present[listed[k]] = true;
                if (k > 0)
                {
                    // Strictly rising indices prove both that the order was kept and that no node
                    // was listed twice.
                    EXPECT_LT(listed[k - 1], listed[k]) << what << ": order kept";
                }
            }
            // Nodes with an expected 0 are skipped, since either outcome is acceptable for them.
            for (size_t i = 0; i < nodes.size(); ++i)
                if (expected[i] != 0)
                {
                    EXPECT_EQ(present[i], expected[i] > 0) << what << " node " << i << " planes " << p.planeCount << " mode " << p.layerCullMode;
                }
        }
    };

    TEST_F(NodeVisibilityFilters, BaseVisibility)
    {
        const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        struct Case { const char* name; int32_t layer; uint32_t flags; uint8_t lodSet; uint8_t lodMask; bool forcedOff; bool visible; };
        // The LOD rows trace through lodLevels: set 0, group 2 shows 0x2, so mask 0x2 passes and
        // 0x1 fails. Set 1, group 2 shows 0x0, so even mask 0xFF fails. Group 9 and set 5 lie past
        // the tables and must be kept.
        const Case cases[] = {
            { "plain", 3, 0, 0, 0, false, true },
            { "layer outside the mask", 4, 0, 0, 0, false, false },
            { "excluded", 3, kExcluded, 0, 0, false, false },
            { "forced off", 3, 0, 0, 0, true, false },
            { "LOD level shown", 3, 2, 0, 0x2, false, true },
            { "LOD level hidden though in the frustum", 3, 2, 0, 0x1, false, false },
            { "LOD group of the second set", 3, 1, 1, 0x4, false, true },
            { "LOD group with no level shown", 3, 2, 1, 0xFF, false, false },
            { "LOD group past its set's groups has no choice yet", 3, 9, 0, 0x1, false, true },
            { "LOD data set past the known sets has no choice yet", 3, 2, 5, 0x1, false, true },
        };
        // Nodes are added in case order to an empty scene, so node i belongs to case i. The loop
        // below relies on that.
        for (const Case& c : cases)
        {
            const int32_t i = AddNode(box, c.layer, c.flags);
            nodes[i].cullFlags[0] = c.lodSet;
            nodes[i].cullFlags[2] = c.lodMask;
            renderers.back().forceRenderingOff = c.forcedOff;
        }
        AddNode(box, 3); // then emptied
        // Slot 10 passes on layer and flags, so its null renderer is the sole reason to reject it.
        // It must also be missing from the collected lists below.
        nodes.back().renderer = nullptr;

        NodeCullingParameters p = Parameters(0, kLayerCullNone);
        // Clears layer 4 alone, which makes the second case fail on its layer while the others
        // pass that check.
        p.cullingMask = ~(1u << 4);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(NodeBaseVisible(nodes[i], p), cases[i].visible) << cases[i].name;
        EXPECT_FALSE(NodeBaseVisible(nodes.back(), p)) << "empty slot";

        // Without LOD groups the LOD arrays are never read.
        p.lodDataSets = nullptr;
        EXPECT_TRUE(NodeBaseVisible(nodes[0], p));

        // An empty range must give an empty list.
        CollectBaseVisibleNodes(p, nodes.data(), 0, 0, EmptyList());
        EXPECT_EQ(list.size, 0);
        p.lodDataSets = lodSets;
        CollectBaseVisibleNodes(p, nodes.data(), 0, static_cast<int32_t>(nodes.size()), EmptyList());
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 0, 4, 6, 8, 9 }));
        // Starting at 5 drops nodes 0 and 4. The list still holds node indices, not offsets from
        // the start of the range.
        CollectBaseVisibleNodes(p, nodes.data(), 5, static_cast<int32_t>(nodes.size()), EmptyList());
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 6, 8, 9 }));
    }

    TEST_F(NodeVisibilityFilters, LayerDistanceModes)
    {
        // The 0 offset plays no part in planar mode, where the layer's distance replaces it. With
        // distance 10, a box at z = 12 with extent 1 starts at z = 11 and gives -11 + 10 = -1, so
        // it is culled. At z = 11 it starts at 10, gives 0 and is kept.
        planes[5] = Plane(0, 0, -1, 0); // far plane normal -z
        layerDistances[1] = 10;
        layerDistances[2] = 0;
        layerDistances[3] = NAN; // a script's array: no number, no limit, as 0
        // Centre 10 from the origin (1, 2, 3) along +x.
        const AABB atDistance(Vector3f(11, 2, 3), Vector3f(0.5f, 0.5f, 0.5f));
        // The centre is 10.01 away, while the near face at x = 10.51 is within 10. The box must
        // still be culled, which shows that the spherical test goes by the centre.
        const AABB beyond(Vector3f(11.01f, 2, 3), Vector3f(0.5f, 0.5f, 0.5f));
        const AABB farAway(Vector3f(0, 0, 1000), Vector3f(1, 1, 1));
        struct Case { const char* name; AABB box; int32_t layer; int32_t mode; bool within; };
        const Case cases[] = {
            { "spherical, exactly at the distance", atDistance, 1, kLayerCullSpherical, true },
            { "spherical, beyond", beyond, 1, kLayerCullSpherical, false },
            { "spherical, distance 0 keeps all", farAway, 2, kLayerCullSpherical, true },
            { "planar, behind the layer's far plane", AABB(Vector3f(0, 0, 12), Vector3f(1, 1, 1)), 1, kLayerCullPlanar, false },
            { "planar, touching it", AABB(Vector3f(0, 0, 11), Vector3f(1, 1, 1)), 1, kLayerCullPlanar, true },
            { "spherical, NaN distance keeps all", farAway, 3, kLayerCullSpherical, true },
            { "planar, NaN distance keeps all", farAway, 3, kLayerCullPlanar, true },
            { "none", farAway, 1, kLayerCullNone, true },
            { "unknown mode", farAway, 1, 7, true },
        };
        for (const Case& c : cases)
        {
            const NodeCullingParameters p = Parameters(6, c.mode);
            EXPECT_EQ(NodeWithinLayerDistance(c.box, c.layer, p), c.within) << c.name;
            // The spherical helper answers the opposite question, culled rather than within, and
            // has no mode check to rely on here, so it is compared for spherical cases alone.
            if (c.mode == kLayerCullSpherical)
            {
                EXPECT_EQ(LayerDistanceCulledSpherical(c.layer, c.box, p), !c.within) << c.name;
            }
        }
    }

    TEST_F(NodeVisibilityFilters, RandomScenesForOneToTwelvePlanesAndEveryLayerMode)
    {
        GeometryRandom random(61);
        AddRandomNodes(random, 600);
        // Runs once, after the nodes exist. All rounds below share these nodes and redraw the
        // planes, distances and mask.
        RandomizeNodesLOD(random);
        for (int planeCount = 1; planeCount <= 12; ++planeCount)
            for (int32_t mode : { kLayerCullNone, kLayerCullPlanar, kLayerCullSpherical })
            {
                // Redraws all twelve planes whatever planeCount is, because planar mode reads
                // planes[5] even in rounds with fewer than six.
                for (Plane& plane : planes)
                    plane = random.Plane(25);
                // Spherical distances are radii and stay positive. Planar ones are plane offsets,
                // so negative values are valid input too.
                for (float& d : layerDistances)
                    d = random.Int(0, 4) == 0 ? 0 : (mode == kLayerCullSpherical ? random.Range(5, 50) : random.Range(-20, 30));
                NodeCullingParameters p = Parameters(planeCount, mode);
                p.cullingMask = 0xFFFFFFFFu & ~(1u << random.Int(0, 31));

                // The visibility-job sequence: collect, planes, layer distance.
                CollectBaseVisibleNodes(p, nodes.data(), 0, static_cast<int32_t>(nodes.size()), EmptyList());
                // Each filter narrows the list left by the step before, so the collect call has to
                // come first.
                FilterNodesByPlanes(p, bounds.data(), list);
                FilterNodesByLayerDistance(p, nodes.data(), bounds.data(), list);
                ExpectListMatches(p, true, false, "collect, planes, layers");

                // Starts again from the full list. The frustum planes are not part of this filter,
                // hence testPlanes is false.
                FilterNodesBaseAndLayerDistance(p, nodes.data(), bounds.data(), AllNodes());
                ExpectListMatches(p, false, false, "base and layers");

                FilterShadowCastingNodes(p, nodes.data(), bounds.data(), AllNodes());
                ExpectListMatches(p, false, true, "shadow casting");

                // Does the collecting, caster, plane and layer tests in one call over an index
                // range, so it starts from an empty list and both flags are true.
                CullShadowCasterCandidates(EmptyList(), p, nodes.data(), bounds.data(), 0, static_cast<int32_t>(nodes.size()));
                ExpectListMatches(p, true, true, "caster candidates");

                // A sub-range collects only its own indices.
                CullShadowCasterCandidates(EmptyList(), p, nodes.data(), bounds.data(), 100, 200);
                for (int32_t index : Listed())
                    EXPECT_TRUE(index >= 100 && index < 200);
            }
    }

    TEST_F(NodeVisibilityFilters, CasterCandidatesLeaveTheListWithoutPlanesOrWithAnUnknownMode)
    {
        AddNode(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0, kCastsShadows);
        int32_t storage[3] = { 7, 8, 9 };
        // One pair has a known mode but no planes, the other has planes but an unknown mode.
        // Either alone must make the call return without touching the list.
        for (const auto& [planeCount, mode] : { std::pair<int, int32_t>{ 0, kLayerCullNone }, std::pair<int, int32_t>{ 6, 5 } })
        {
            // The list comes in full with marker values, so clearing it or writing node 0 to it
            // would show.
            IndexList untouched{ storage, 3, 3 };
            // A plane (0, 0, 0, 1) gives 1 for every point, so node 0 would pass. An unchanged
            // list therefore comes from the early exit and not from culling.
            for (Plane& plane : planes)
                plane = Plane(0, 0, 0, 1);
            CullShadowCasterCandidates(untouched, Parameters(planeCount, mode), nodes.data(), bounds.data(), 0, 1);
            EXPECT_EQ(untouched.size, 3);
            EXPECT_EQ(storage[0], 7);
        }
        // Six planes fill two groups; the last lanes repeat plane 5, which rejects.
        planes[5] = Plane(0, 0, 0, -1);
        // Planes 0 to 4 still accept everything, so an empty result proves that the plane in the
        // second group is tested.
        CullShadowCasterCandidates(EmptyList(), Parameters(6, kLayerCullNone), nodes.data(), bounds.data(), 0, 1);
        EXPECT_EQ(list.size, 0);
    }

    TEST_F(NodeVisibilityFilters, OcclusionSplitAndListBounds)
    {
        for (int i = 0; i < 6; ++i)
        {
            AddNode(AABB(Vector3f(float(i), 0, 0), Vector3f(0.5f, 1, 2)));
            // Odd nodes get the flag and stay in the list, while even ones move to the other list.
            nodes.back().cullFlags[3] = static_cast<uint8_t>(i % 2);
        }
        int32_t otherStorage[6];
        // One entry is already used out of a capacity of six, which leaves room for the three
        // nodes moved here.
        IndexList others{ otherStorage, 1, 6 };
        otherStorage[0] = 42; // appended after what is there
        SplitNodesByOcclusionFlag(nodes.data(), AllNodes(), others);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 1, 3, 5 }));
        EXPECT_EQ(std::vector<int32_t>(otherStorage, otherStorage + others.size), (std::vector<int32_t>{ 42, 0, 2, 4 }));

        // The occlusion service sees the split list; without one nothing changes.
        OcclusionFilterNodes(nullptr, bounds.data(), list);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 1, 3, 5 }));
        // The callback gets its context pointer back as the first argument. Passing the bounds
        // there lets it check that it was handed the same array. It edits the list in place
        // through the reference, and shifting down by one is a valid overlapping std::copy because
        // the destination starts before the source.
        OcclusionQueryService dropFirst{ bounds.data(), [](void* expectedBounds, const AABB* seenBounds, IndexList& seen) {
                                            EXPECT_EQ(seenBounds, expectedBounds);
                                            std::copy(seen.indices + 1, seen.indices + seen.size, seen.indices);
                                            --seen.size;
                                        } };
        OcclusionFilterNodes(&dropFirst, bounds.data(), list);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 3, 5 }));

        // Nodes 3 and 5 remain: x runs from 3 - 0.5 = 2.5 to 5 + 0.5 = 5.5, and the extents 1 and
        // 2 give y and z.
        const MinMaxAABB box = NodeListBounds(bounds.data(), list);
        EXPECT_EQ(box.m_Min, Vector3f(2.5f, -1, -2));
        EXPECT_EQ(box.m_Max, Vector3f(5.5f, 1, 2));
        // An empty list gives an inverted infinite box, the neutral start for min and max: growing
        // it by any box yields that box.
        const MinMaxAABB empty = NodeListBounds(bounds.data(), EmptyList());
        EXPECT_EQ(empty.m_Min, Vector3f(INFINITY, INFINITY, INFINITY));
        EXPECT_EQ(empty.m_Max, Vector3f(-INFINITY, -INFINITY, -INFINITY));
    }

    TEST_F(NodeVisibilityFilters, ShadowDistanceBox)
    {
        ShadowCullingData shadow;
        shadow.shadowDistancePlane = Plane(0, 0, -1, 50); // keeps z <= 50
        shadow.shadowSphere = BoundingSphere{ Vector3f(0, 0, 20), 30 };
        shadow.acceptRadiusSqr = 100;
        struct Case { const char* name; uint8_t spherical; AABB box; bool within; };
        // The two modes differ at the limit. The plane keeps a box whose near face is at z = 50,
        // since -50 + 50 = 0. The sphere ends at 20 + 30 = 50 and rejects the same box, as
        // touching is not enough. The box at 55 with extent 6 reaches z = 49, which is 29 from the
        // centre, and is kept. The centre at 25 is 5 away, and 25 is within the accept limit of
        // 100.
        const Case cases[] = {
            { "plane: before it", 0, AABB(Vector3f(0, 0, 40), Vector3f(1, 1, 1)), true },
            { "plane: touching it", 0, AABB(Vector3f(0, 0, 51), Vector3f(1, 1, 1)), true },
            { "plane: beyond it", 0, AABB(Vector3f(0, 0, 52), Vector3f(1, 1, 1)), false },
            { "sphere: centre accepted at once", 1, AABB(Vector3f(0, 0, 25), Vector3f(0, 0, 0)), true },
            { "sphere: intersecting", 1, AABB(Vector3f(0, 0, 55), Vector3f(6, 6, 6)), true },
            { "sphere: touching only", 1, AABB(Vector3f(0, 0, 51), Vector3f(1, 1, 1)), false },
        };
        for (const Case& c : cases)
        {
            shadow.sphericalShadowCulling = c.spherical;
            EXPECT_EQ(BoxWithinShadowDistance(shadow, c.box), c.within) << c.name;
        }
    }

    TEST_F(NodeVisibilityFilters, EmptyRendererHookIsReportedOnceAndForcesNothingOff)
    {
        AddNode(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
        // The renderer asks to be off, but with the hook cleared below nobody can read that, so
        // the node must count as visible.
        renderers.back().forceRenderingOff = true;
        GetNodeRendererHooks().isForceRenderingOff = nullptr;
        // Has to exist before the first filter call, or the single report would be missed.
        LogCapture log;
        const NodeCullingParameters p = Parameters(0, kLayerCullNone);
        EXPECT_TRUE(NodeBaseVisible(nodes[0], p));
        CollectBaseVisibleNodes(p, nodes.data(), 0, 1, EmptyList());
        EXPECT_EQ(list.size, 1);
        // Two calls have met the empty hook by now, so a count of 1 shows that the second one did
        // not report again. Other log messages are ignored.
        int reports = 0;
        for (const LogCapture::Entry& entry : log.entries())
            reports += entry.message.find("forced-off") != std::string::npos;
        EXPECT_EQ(reports, 1);
    }
}
