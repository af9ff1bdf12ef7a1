// The scene cull of one view: visible renderers of every list on random scenes
// against a node-by-node reference, per-type lists, lights, reflection probes,
// batch renderer groups, and a camera's cull of real mesh renderers into
// render nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/Quaternionf.h"
#include "core/threads/Mutex.h"
#include "core/utilities/GlobalCallbacks.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RendererVisibility.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/camera/culling/RendererTypePostPass.h"
#include "rendering/camera/culling/SceneCulling.h"
#include "rendering/camera/culling/SceneCullingHooks.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/tests/BruteForceBox.h"
#include "rendering/context/tests/CullingNodeFixture.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // Runs the scene cull on prepared views and compares its output lists with results worked out
    // independently. Random scenes go through a slow node-by-node reference and through the
    // single-threaded cull, while small hand-placed scenes cover lights, probes, batch groups,
    // callbacks and render nodes. A typical test points the results at the scene, fills the view
    // parameters, culls, and waits on a fence before reading what a job wrote. Hooks and the scene
    // registry are global, so the fixture saves the hooks before a test and puts everything back
    // after it.
    constexpr int32_t kSceneRendererCount = 10000;
    constexpr int32_t kOccludedCount = 1500;
    constexpr int32_t kIntermediateCount = 500;
    constexpr uint32_t kExcluded = 1u << 29;
    // Entries 0 to 4 of each level table; group number 0 means a node is in no group, which leaves
    // 1 to 4 usable.
    constexpr int32_t kLODGroups = 5;

    // Scene, lighting and probe slots are the test's while it runs.
    class SceneCullTest : public CullingNodeFixture
    {
    protected:
        void SetUp() override
        {
            CullingNodeFixture::SetUp();
            m_SavedSceneHooks = GetSceneCullingHooks();
            m_SavedLightHooks = GetLightCullingHooks();
        }
        void TearDown() override
        {
            // The registry goes while the test's hooks are still set, and the base fixture is torn
            // down last, the reverse of the set-up.
            DestroySceneRendererRegistry();
            GetSceneCullingHooks() = m_SavedSceneHooks;
            GetLightCullingHooks() = m_SavedLightHooks;
            CullingNodeFixture::TearDown();
        }

        // Renderers of the scene registry on random layers, some excluded,
        // forced off, empty or in LOD groups (some of groups or sets the view
        // has no choice for); the first ones in the occluder list, then the
        // dynamic list; intermediate renderers with bounds only.
        void BuildRandomScene(GeometryRandom& random)
        {
            RendererScene& scene = GetSceneRendererRegistry();
            for (int32_t i = 0; i < kSceneRendererCount; ++i)
            {
                CullingTestRenderer& renderer = renderers.emplace_back();
                // The bounds of Int are inclusive, so about 1 renderer in 30 is forced off; below,
                // 1 in 20 is excluded, 1 in 4 gets a LOD group and 1 in 50 is left without a
                // renderer.
                renderer.forceRenderingOff = random.Int(0, 29) == 0;
                const int32_t handle = scene.AddNode(&renderer, random.Int(0, 31));
                scene.GetBounds()[handle] = random.Box(30, 3);
                SceneNode& node = scene.GetNodes()[handle];
                node.flags = random.Int(0, 19) == 0 ? kExcluded : 0u;
                if (random.Int(0, 3) == 0)
                {
                    // Group numbers run from 1 to 6 and set numbers from 0 to 2, while the view
                    // knows groups up to 4 and sets 0 and 1. A node with group 5 or 6, or set 2,
                    // must be culled as if it had no group.
                    node.flags |= static_cast<uint32_t>(random.Int(1, kLODGroups + 1));
                    node.cullFlags[0] = static_cast<uint8_t>(random.Int(0, 2));
                    node.cullFlags[2] = static_cast<uint8_t>(random.Int(0, 255));
                }
                // Cleared after the node was added, so its bounds and layer remain and only the
                // missing renderer can hide it.
                if (random.Int(0, 49) == 0)
                    node.renderer = nullptr;
            }
            for (int32_t i = 0; i < kIntermediateCount; ++i)
                intermediateBounds.push_back(random.Box(30, 3));
            for (auto& set : lodLevels)
                for (uint8_t& levels : set)
                    levels = static_cast<uint8_t>(random.Int(0, 255));
        }

        void PointResultsAtScene(CullResults& results)
        {
            RendererScene& scene = GetSceneRendererRegistry();
            // Must come first: the sources it sets up are replaced below.
            PrepareSceneCullingLists(scene, results);
            // As occlusion data would split them.
            results.sources[0] = { scene.GetBounds(), scene.GetNodes(), kOccludedCount, 0 };
            // Starts 1,500 nodes into the same arrays, leaving 8,500. Visible indices count from
            // the start of their own list, so index 0 here is scene node 1,500; the reference
            // reads bounds and nodes through the same shifted pointers.
            results.sources[1] = { scene.GetBounds() + kOccludedCount, scene.GetNodes() + kOccludedCount,
                                   kSceneRendererCount - kOccludedCount, kOccludedCount };
            results.sources[2] = { intermediateBounds.data(), nullptr, kIntermediateCount, 0 };
            for (int32_t set = 0; set < 2; ++set)
                results.lodDataSets[set] = LODDataSetVisibility{ lodLevels[set], kLODGroups };
            results.lodDataSetCount = 2;
        }

        // A random perspective view inside the scene, a culling mask, layer distances in `mode`.
        void RandomView(GeometryRandom& random, int32_t mode, SceneCullingParameters& view)
        {
            const float angle = random.Range(-3, 3);
            // A unit axis scaled by sin(angle / 2), together with cos(angle / 2) as w, gives a
            // quaternion of length 1, so the matrix below is a pure rotation and translation.
            const Vector3f axis = random.Direction() * std::sin(angle / 2);
            Matrix4x4f cameraToWorld, worldToCamera, projection;
            view.position = random.Point(10);
            cameraToWorld.SetTR(view.position, Quaternionf(axis.x, axis.y, axis.z, std::cos(angle / 2)));
            InvertMatrixGeneral(cameraToWorld, worldToCamera);
            projection.SetPerspective(random.Range(30, 100), random.Range(0.5f, 2), random.Range(0.1f, 3), random.Range(20, 80));
            view.cullingMatrix = projection;
            // Multiplied on the right, so world points go through the camera transform first and
            // the projection second. The planes extracted from the product are therefore in world
            // space, like the bounds.
            view.cullingMatrix.MultiplyInPlace(worldToCamera);
            ExtractProjectionPlanes(view.cullingMatrix, view.planes);
            // Hides one or two layers, one when both draws hit the same number.
            view.cullingMask = ~(1u << random.Int(0, 31)) & ~(1u << random.Int(0, 31));
            view.layerCullKind = mode;
            // In spherical mode the value is a radius around the camera, and a quarter of the
            // layers get 0, which means no limit. Otherwise it is a plane constant: taking x off
            // the far plane's w moves that plane x nearer to the camera. With a far plane at 80,
            // taking off 60 cuts the layer at 20; with one at 20, it hides the whole layer.
            // Without layer distances the values are filled in but must have no effect.
            for (float& distance : view.layerFarCullDistances)
                distance = mode == kLayerCullSpherical ? (random.Int(0, 3) == 0 ? 0 : random.Range(5, 50))
                                                       : view.planes[5].w - random.Range(0, 60);
        }

        // 1 visible, -1 not, 0 too close to call in floats.
        int Expected(const CullResults& results, int32_t list, int32_t i) const
        {
            const SceneCullingParameters& view = results.parameters;
            const RendererSource& source = results.sources[list];
            const AABB& box = source.bounds[i];
            const int inPlanes = BruteForceBoxInside(box, view.planes, 6);
            // Intermediate renderers have no node, so neither mask, LOD nor layer distance applies
            // to them.
            if (source.nodes == nullptr)
                return inPlanes;
            const SceneNode& node = source.nodes[i];
            // These checks are exact, so they return a firm -1 even for a box that lies too close
            // to a plane to call.
            if (node.renderer == nullptr || (node.flags & kExcluded) != 0 || (view.cullingMask & (1u << node.layer)) == 0 ||
                static_cast<const CullingTestRenderer*>(node.renderer)->forceRenderingOff)
                return -1;
            // The low 28 bits hold the group number; the flag bits used in these tests, 28 and 29,
            // lie above it and must be masked off.
            const uint32_t group = node.flags & 0x0FFFFFFFu;
            // A grouped node shows only if it shares a bit with the levels chosen for its group:
            // node levels 0110 against chosen 0001 give 0, hidden; against 0100 they overlap, and
            // the node goes on to the plane tests.
            if (group != 0 && node.cullFlags[0] < 2 && group < kLODGroups && (node.cullFlags[2] & lodLevels[node.cullFlags[0]][group]) == 0)
                return -1;
            int result = inPlanes;
            const float distance = view.layerFarCullDistances[node.layer];
            if (view.layerCullKind == kLayerCullPlanar)
            {
                const Plane layerPlane(view.planes[5].x, view.planes[5].y, view.planes[5].z, distance);
                // The minimum combines the verdicts: a certain miss (-1) beats an unclear result
                // (0), which beats a hit (1). A box clearly beyond the layer plane is therefore
                // hidden even if a view plane is undecided.
                result = std::min(result, BruteForceBoxInside(box, &layerPlane, 1));
            }
            if (view.layerCullKind == kLayerCullSpherical && distance != 0)
            {
                // Measured to the centre of the box, not to its nearest point. A centre 12 away
                // with a limit of 10 gives a gap of 2 and is hidden; a gap of -0.0005 is within
                // the margin and left open.
                const float gap = Magnitude(box.m_Center - view.position) - distance;
                result = std::min(result, std::fabs(gap) < 1e-3f ? 0 : (gap > 0 ? -1 : 1));
            }
            return result;
        }

        void ExpectMatchesReference(const CullResults& results, const char* what)
        {
            int32_t visibleTotal = 0;
            for (int32_t list = 0; list < 3; ++list)
            {
                const dynamic_array<int32_t>& visible = results.visible[list];
                std::vector<bool> listed(static_cast<size_t>(results.sources[list].count), false);
                for (size_t k = 0; k < visible.size(); ++k)
                {
                    // Strictly rising, so this also rules out a renderer listed twice. It matters
                    // for the check below, where the flags would hide a duplicate.
                    ASSERT_TRUE(k == 0 || visible[k - 1] < visible[k]) << what << " list " << list << ": in index order";
                    listed[static_cast<size_t>(visible[k])] = true;
                }
                for (int32_t i = 0; i < results.sources[list].count; ++i)
                {
                    const int expected = Expected(results, list, i);
                    // Undecided boxes may be listed or not; every other one must agree with the
                    // reference in both directions.
                    if (expected != 0)
                    {
                        ASSERT_EQ(listed[static_cast<size_t>(i)], expected > 0) << what << " list " << list << " renderer " << i;
                    }
                }
                visibleTotal += static_cast<int32_t>(visible.size());
            }
            // Without this, a view that shows nothing would pass with empty lists on both sides.
            EXPECT_GT(visibleTotal, 0) << what << ": the scene shows something";
            for (int32_t list = 3; list < kCullingOutputCount; ++list)
                EXPECT_TRUE(results.visible[list].empty()) << what;
        }

        std::vector<AABB> intermediateBounds;
        uint8_t lodLevels[2][kLODGroups] = {};
        SceneCullingHooks m_SavedSceneHooks;
        LightCullingHooks m_SavedLightHooks;
    };
}

TEST_F(SceneCullTest, TenThousandRandomRenderersCullAsTheReferenceDoesInEveryLayerMode)
{
    // A fixed seed gives the same sequence of scenes and views on each run, so a failure can be
    // repeated. Scene and views draw from one generator, so an added draw changes everything after
    // it.
    GeometryRandom random(5601);
    BuildRandomScene(random);
    struct Mode { const char* name; int32_t mode; };
    const Mode modes[] = { { "no layer distances", kLayerCullNone }, { "planar layer distances", kLayerCullPlanar },
                           { "spherical layer distances", kLayerCullSpherical } };
    for (const Mode& mode : modes)
        for (int view = 0; view < 4; ++view)
        {
            CullResults results;
            PointResultsAtScene(results);
            RandomView(random, mode.mode, results.parameters);
            CullScene(results);
            ExpectMatchesReference(results, mode.name);
            EXPECT_EQ(results.batchCullingOutput, nullptr) << "no batch renderer groups";
            EXPECT_TRUE(results.willRenderRenderers.empty()) << "no renderer components";
        }
}

TEST_F(SceneCullTest, TheCullingJobsGiveTheSingleThreadedResultsWithAnyWorkerCount)
{
    GeometryRandom random(5602);
    BuildRandomScene(random);
    // 334 views for each of three worker counts make 1,002 culls.
    constexpr int32_t kViewsPerWorkerCount = 334; // a thousand culls in all
    const int32_t modes[] = { kLayerCullNone, kLayerCullPlanar, kLayerCullSpherical };
    ForEachJobWorkerCount({ 1, 2, 8 }, [&](int32_t workers) {
        for (int32_t view = 0; view < kViewsPerWorkerCount; ++view)
        {
            CullResults results;
            PointResultsAtScene(results);
            RandomView(random, modes[view % 3], results.parameters);
            CullScene(results);

            CullResults reference;
            PointResultsAtScene(reference);
            // Copied rather than drawn again, since another call to RandomView would give a
            // different view.
            reference.parameters = results.parameters;
            // The single-threaded cull is called directly instead of through CullScene, so the
            // node culling parameters are filled here first.
            FillNodeCullingParameters(reference);
            CullRendererListsSingleThreaded(reference);
            for (int32_t list = 0; list < kCullingOutputCount; ++list)
                ASSERT_EQ(std::vector<int32_t>(results.visible[list].begin(), results.visible[list].end()),
                          std::vector<int32_t>(reference.visible[list].begin(), reference.visible[list].end()))
                    << workers << " workers, view " << view << ", list " << list;
        }
    });
}

TEST_F(SceneCullTest, AViewWithoutLightsOrProbesLeavesTheirResultsEmptyAndRunsNoJobsForThem)
{
    // Both kinds of culling are asked for in the options below, so it is the missing lights and
    // probes that must keep the jobs from starting.
    GetLightCullingHooks().countLights = [] { return 0; };
    GetSceneCullingHooks().getReflectionProbeManager = [](ReflectionProbeManagerData&) { return false; };
    CullResults results;
    results.sceneCullOptions = kSceneCullLights | kSceneCullReflectionProbes;
    // Set beforehand to show that the cull resets values left from earlier use, even when it has
    // no lights to process.
    results.lights.hasMainLight = 1;
    results.lights.anyDirectionalLightHasShadows = 1;
    CullScene(results);
    EXPECT_EQ(results.lights.hasMainLight, 0);
    EXPECT_EQ(results.lights.anyDirectionalLightHasShadows, 0);
    EXPECT_TRUE(results.lightFinalizationFence.IsEmpty()) << "no light job";
    EXPECT_TRUE(results.reflectionProbeFence.IsEmpty()) << "no probe job";
    EXPECT_TRUE(results.lights.activeLights.empty());
    EXPECT_TRUE(results.visibleReflectionProbes.empty());
}

TEST_F(SceneCullTest, LightsOfTheLightSourceBecomeActiveLightsOfTheCull)
{
    // Matches the two records appended by gatherLights; keep the two hooks in step when adding a
    // light.
    GetLightCullingHooks().countLights = [] { return 2; };
    GetLightCullingHooks().gatherLights = [](dynamic_array<CullingLightRecord>& lights) {
        CullingLightRecord& sun = lights.emplace_back();
        sun.type = kCulledLightDirectional;
        sun.instanceID = 11;
        CullingLightRecord& lamp = lights.emplace_back();
        lamp.type = kCulledLightPoint;
        lamp.instanceID = 12;
        lamp.range = 2;
        lamp.localToWorld.SetTranslate(Vector3f(500, 0, 0)); // far outside the view
    };
    CullResults results;
    results.sceneCullOptions = kSceneCullLights;
    results.parameters.cullingMask = ~0u;
    results.parameters.sceneCullingMask = 1;
    Matrix4x4f projection;
    projection.SetPerspective(60, 1, 0.3f, 100);
    // The camera stands at the world origin looking down -z, so the projection alone serves as the
    // culling matrix. At its far plane the view is about 58 wide to each side (100 * tan 30
    // degrees), while the lamp at x = 500 reaches only from 498 to 502.
    results.parameters.cullingMatrix = projection;
    ExtractProjectionPlanesSafe(projection, results.parameters.planes);
    results.parameters.viewDirection = Vector3f(0, 0, -1);
    results.parameters.nearClipPlane = 0.3f;
    results.parameters.farClipPlane = 100;
    CullScene(results);
    // The light lists may be read only after this fence, as a job may still be writing them.
    WaitForFence(results.lightFinalizationFence);
    ASSERT_EQ(results.lights.activeLights.size(), 1u) << "the point light is off screen and out of reach";
    EXPECT_EQ(results.lights.activeLights[0].type, kCulledLightDirectional);
    EXPECT_EQ(results.lights.hasMainLight, 1);
}

TEST_F(SceneCullTest, ReflectionProbesOfTheViewsScenesAreCulledAndListed)
{
    static Mutex s_Mutex;
    static std::vector<AABB> s_Bounds;
    static std::vector<ReflectionProbeRecord> s_Records;
    // The first probe lies ahead, the second behind and the third ahead but in another scene, so a
    // missing third record can only come from the scene mask: 2 & 1 is 0.
    s_Bounds = { AABB(Vector3f(0, 0, -10), Vector3f(1, 1, 1)), AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)),
                 AABB(Vector3f(0, 0, -20), Vector3f(1, 1, 1)) };
    s_Records.assign(3, ReflectionProbeRecord());
    for (size_t i = 0; i < s_Records.size(); ++i)
    {
        s_Records[i].matrix.SetTranslate(s_Bounds[i].m_Center);
        s_Records[i].sceneMask = i == 2 ? 2 : 1; // the third probe is of another scene
    }
    GetSceneCullingHooks().getReflectionProbeManager = [](ReflectionProbeManagerData& data) {
        // The hook hands out pointers into static storage, which therefore outlives the jobs that
        // read it; the vectors are not changed once the culls begin.
        data = { s_Bounds.data(), s_Records.data(), s_Records.size(), &s_Mutex };
        return true;
    };
    struct Case { const char* name; uint8_t options; size_t records; };
    const Case cases[] = { { "probes culled", kSceneCullReflectionProbes, 2 }, { "probes not culled", 0, 0 } };
    for (const Case& test : cases)
    {
        CullResults results;
        results.sceneCullOptions = test.options;
        results.parameters.sceneCullingMask = 1;
        Matrix4x4f projection;
        projection.SetPerspective(60, 1, 0.3f, 100); // looks down -z
        ExtractProjectionPlanesSafe(projection, results.parameters.planes);
        CullScene(results);
        WaitForFence(results.reflectionProbeFence);
        // A probe outside the view keeps its record with visible set to 0, while one of another
        // scene gets no record. Hence 2 records rather than 1 or 3.
        ASSERT_EQ(results.visibleReflectionProbes.size(), test.records) << test.name;
        if (test.records == 0)
            continue;
        EXPECT_EQ(results.visibleReflectionProbes[0].probeIndex, 0u);
        EXPECT_EQ(results.visibleReflectionProbes[0].visible, 1);
        EXPECT_EQ(results.visibleReflectionProbes[1].probeIndex, 1u);
        EXPECT_EQ(results.visibleReflectionProbes[1].visible, 0) << "behind the camera";
        EXPECT_EQ(results.reflectionProbeIndexMap.size(), 2u);
    }
}

TEST_F(SceneCullTest, BatchRendererGroupsAreCulledWithTheViewAndTheirOutputReleasedWithTheResults)
{
    // Counts outputs that are alive: the cull hook adds one, the release hook takes one away
    // through the pointer it gets back, which is the address of this counter.
    static int s_Outputs = 0;
    static Plane s_CameraPlane;
    s_Outputs = 0;
    GetSceneCullingHooks().cullBatchRendererGroups = [](const BatchRendererCullingInput& input) -> void* {
        s_CameraPlane = input.cameraPlane;
        ++s_Outputs;
        return &s_Outputs;
    };
    GetSceneCullingHooks().releaseBatchCullingOutput = [](void* output) { --*static_cast<int*>(output); };
    {
        // The inner scope ends the results before the last check, so their destructor has released
        // the remaining output by then.
        CullResults results;
        Matrix4x4f projection;
        projection.SetPerspective(60, 1, 0.3f, 100);
        Matrix4x4f view;
        view.SetTranslate(Vector3f(0, 0, -5)); // the camera stands at z = 5
        results.parameters.cullingMatrix = projection;
        results.parameters.cullingMatrix.MultiplyInPlace(view);
        results.parameters.position = Vector3f(0, 0, 5);
        CullScene(results);
        EXPECT_EQ(results.batchCullingOutput, &s_Outputs);
        EXPECT_EQ(s_Outputs, 1);
        // The near plane's normal, facing down -z, and the camera's distance behind the near plane.
        EXPECT_NEAR(s_CameraPlane.z, -1, 1e-4f);
        // The near plane stands at z = 4.7 with its normal along -z. The camera at z = 5 has a
        // signed distance of -5 + 4.7 = -0.3 to it, which appears here with its sign turned.
        EXPECT_NEAR(s_CameraPlane.w, 0.3f, 1e-4f);
        CullScene(results);
        // Still 1, not 2: the output of the first cull was released when the second took its
        // place.
        EXPECT_EQ(s_Outputs, 1) << "a second cull replaces the output";
    }
    EXPECT_EQ(s_Outputs, 0);
}

TEST_F(SceneCullTest, VisibleRenderersOfTypesWithCallbacksAndWillRenderScriptsAreListedInOrder)
{
    GetNodeRendererHooks() = savedHooks; // the renderers' own slots
    RendererScene& scene = GetSceneRendererRegistry();
    const AABB ahead(Vector3f(0, 0, -10), Vector3f(1, 1, 1));
    const AABB behind(Vector3f(0, 0, 10), Vector3f(1, 1, 1));
    TestRenderer& wantsWillRender = MakeTestRenderer(Vector3f(0, 0, 0), ahead);
    TestRenderer& hidden = MakeTestRenderer(Vector3f(0, 0, 0), behind);
    TestRenderer& plain = MakeTestRenderer(Vector3f(0, 0, 0), ahead);
    const int32_t other = scene.AddNode(&renderers.emplace_back(), 0); // not a renderer component
    // The hidden renderer asks for the callback too, so its absence from the list below is due to
    // the view alone. The last entry is visible but no renderer component, so it may appear only
    // among the visible indices.
    const struct { int32_t handle; AABB box; bool willRender; } placed[] = {
        { wantsWillRender.GetSceneHandle(), ahead, true }, { hidden.GetSceneHandle(), behind, true },
        { plain.GetSceneHandle(), ahead, false }, { other, ahead, false } };
    for (const auto& entry : placed)
    {
        // Bounds are written straight into the scene arrays, so the cull sees exactly these boxes.
        scene.GetBounds()[entry.handle] = entry.box;
        if (entry.willRender)
            scene.GetNodes()[entry.handle].flags |= 1u << 28; // a script wants OnWillRenderObject
    }
    RendererWillRenderCallbackArray& callbacks = GetRendererWillRenderCallbacks(TestRenderer::kType);
    const auto callback = [](BaseRenderer* const*, int32_t, const void*) {};

    // Only the type list depends on registered callbacks. Without them it stays empty although two
    // renderers of the type are visible, while the will-render list is the same in both cases.
    struct Case { const char* name; bool callbacks; std::vector<BaseRenderer*> typeList; };
    const Case cases[] = { { "type with callbacks", true, { &wantsWillRender, &plain } }, { "type without callbacks", false, {} } };
    for (const Case& test : cases)
    {
        if (test.callbacks)
            callbacks.Register(callback);
        CullResults results;
        PrepareSceneCullingLists(scene, results);
        results.parameters.cullingMask = ~0u;
        results.parameters.layerCullKind = kLayerCullNone;
        Matrix4x4f projection;
        projection.SetPerspective(60, 1, 0.3f, 100); // looks down -z
        ExtractProjectionPlanesSafe(projection, results.parameters.planes);
        CullScene(results);
        // The visible list follows scene handles, which rise here in the order the renderers were
        // added.
        EXPECT_EQ(std::vector<int32_t>(results.visible[1].begin(), results.visible[1].end()),
                  (std::vector<int32_t>{ wantsWillRender.GetSceneHandle(), plain.GetSceneHandle(), other }))
            << test.name;
        EXPECT_EQ(std::vector<BaseRenderer*>(results.willRenderRenderers.begin(), results.willRenderRenderers.end()),
                  std::vector<BaseRenderer*>{ &wantsWillRender })
            << test.name;
        const auto& typeList = results.rendererTypeLists[TestRenderer::kType];
        EXPECT_EQ(std::vector<BaseRenderer*>(typeList.begin(), typeList.end()), test.typeList) << test.name;
        // Runs in both cases; in the second, nothing was registered, so there is nothing to
        // remove.
        callbacks.Unregister(callback);
    }
    scene.RemoveRenderer(other);
    for (TestRenderer* renderer : { &wantsWillRender, &hidden, &plain })
        DestroyTestRenderer(*renderer);
}

TEST_F(SceneCullTest, ThePostPassRunsNoJobsWhenNoListHasRenderers)
{
    RendererScene& scene = GetSceneRendererRegistry();
    // One real node gives the arrays valid addresses for the cases below.
    scene.AddNode(&renderers.emplace_back(), 0);
    const struct { const char* name; RendererSource source; bool jobs; } cases[] = {
        { "no renderers", RendererSource{}, false },
        { "bounds without scene nodes", { scene.GetBounds(), nullptr, 1, 0 }, false },
        { "one renderer", { scene.GetBounds(), scene.GetNodes(), 1, 0 }, true },
    };
    for (const auto& test : cases)
    {
        CullResults results;
        results.listCount = kCullingOutputCount;
        // Placed directly in list 3 without a cull, so no visible indices exist. The pass decides
        // by the sources: it needs a count above 0 and scene nodes. The last case therefore starts
        // jobs and still lists nothing.
        results.sources[3] = test.source;
        ScheduleRendererTypePostPass(results.rendererTypePostPassFence, results);
        EXPECT_EQ(!results.rendererTypePostPassFence.IsEmpty(), test.jobs) << test.name;
        WaitForFence(results.rendererTypePostPassFence);
        EXPECT_TRUE(results.willRenderRenderers.empty()) << test.name;
    }
}

TEST_F(SceneCullTest, ManyVisibleRenderersKeepTheirOrderAcrossThePostPassBlocks)
{
    GetNodeRendererHooks() = savedHooks;
    RendererScene& scene = GetSceneRendererRegistry();
    const AABB ahead(Vector3f(0, 0, -10), Vector3f(1, 1, 1));
    std::vector<TestRenderer*> created;
    std::vector<BaseRenderer*> all, willRender;
    // Enough renderers to be split over several blocks. Every third one, from 0 to 1,698, wants
    // the callback, which makes 567, so each block adds a different share to the two lists.
    for (int32_t i = 0; i < 1700; ++i)
    {
        TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), ahead);
        scene.GetBounds()[renderer.GetSceneHandle()] = ahead;
        if (i % 3 == 0)
        {
            scene.GetNodes()[renderer.GetSceneHandle()].flags |= 1u << 28;
            willRender.push_back(&renderer);
        }
        created.push_back(&renderer);
        all.push_back(&renderer);
    }
    RendererWillRenderCallbackArray& callbacks = GetRendererWillRenderCallbacks(TestRenderer::kType);
    const auto callback = [](BaseRenderer* const*, int32_t, const void*) {};
    callbacks.Register(callback);
    ForEachJobWorkerCount({ 1, 8 }, [&](int32_t workers) {
        CullResults results;
        PrepareSceneCullingLists(scene, results);
        results.parameters.cullingMask = ~0u;
        results.parameters.layerCullKind = kLayerCullNone;
        Matrix4x4f projection;
        projection.SetPerspective(60, 1, 0.3f, 100);
        ExtractProjectionPlanesSafe(projection, results.parameters.planes);
        CullScene(results);
        const auto& typeList = results.rendererTypeLists[TestRenderer::kType];
        // Blocks may finish in any order with 8 workers, yet their parts must be joined in scene
        // order. Comparing whole vectors catches a swapped block as well as a lost or repeated
        // renderer.
        EXPECT_EQ(std::vector<BaseRenderer*>(typeList.begin(), typeList.end()), all) << workers << " workers";
        EXPECT_EQ(std::vector<BaseRenderer*>(results.willRenderRenderers.begin(), results.willRenderRenderers.end()), willRender)
            << workers << " workers";
    });
    // Unregistered before the renderers are destroyed; the callback array is shared and outlives
    // this test.
    callbacks.Unregister(callback);
    for (TestRenderer* renderer : created)
        DestroyTestRenderer(*renderer);
}

TEST(SceneCullOfMeshRenderers, ACameraCullOfMeshRenderersGivesFilledNodesOfTheVisibleOnes)
{
    DeclarationRecordingDevice device;
    CurrentGfxDeviceScope scope{ device };
    ScreenSizeScope screen(640, 480);
    Mesh* mesh = NewObject<Mesh>();
    FillTriangleMesh(*mesh);

    std::vector<GameObject*> gameObjects;
    // Only 10 and 20 are ahead of the camera. The middle object is the hidden one, so the expected
    // nodes skip an index: node 0 belongs to object 0 and node 1 to object 2.
    for (const float z : { 10.0f, -10.0f, 20.0f })
    {
        GameObject& gameObject = MakeGameObject("Mesh");
        gameObject.AppendComponent(*NewObject<MeshFilter>());
        gameObject.AppendComponent(*NewObject<MeshRenderer>());
        gameObject.GetTransform()->SetPosition(Vector3f(0, 0, z));
        // The mesh is set before the object is activated, so the renderer enters the scene with
        // its mesh in place.
        gameObject.QueryComponent<MeshFilter>()->SetMesh(mesh);
        gameObject.Activate();
        gameObjects.push_back(&gameObject);
    }
    Camera& camera = MakeSceneCamera();
    {
        // The results own the snapshot's first reference, so this scope ends both, and with them
        // the nodes, before the camera, objects and mesh are destroyed.
        CullResults results;
        camera.Cull(CullRequest{ 12 }, results, true);
        ASSERT_TRUE(results.valid);
        RenderSceneSnapshot& snapshot = *GetOrCreateRenderSnapshot(results);
        ASSERT_EQ(snapshot.mainQueue.GetNodeCount(), 2u) << "the renderer behind the camera has no node";
        for (uint32_t i = 0; i < 2; ++i)
        {
            const RenderNode& node = snapshot.mainQueue.GetNodes()[i];
            EXPECT_EQ(node.renderer, gameObjects[i == 0 ? 0 : 2]->QueryComponent<MeshRenderer>()) << i;
            EXPECT_EQ(node.meshIndex, mesh->GetMeshID()) << i;
            ASSERT_NE(node.rendererData, nullptr) << i;
            // Compares addresses: the node must refer to the mesh's current shared data itself,
            // not to a copy with equal contents.
            EXPECT_EQ(static_cast<const MeshRenderNodeData*>(node.rendererData)->sharedData[kDrawnMeshSlot], &mesh->GetSharedMeshData());
        }
    }
    DestroyCamera(camera);
    for (GameObject* gameObject : gameObjects)
        DestroyGameObjectTree(*gameObject);
    // The mesh goes last, as the filters of the objects above still point to it until they are
    // destroyed.
    DestroyObjectWithChecks(mesh, 0);
}
