// A pipeline's cull: the parameters a camera fills, their validation, the
// results the context keeps with the arrays read in place, the per-object
// index operations on a hand-made cull, and culling groups told before the
// scene is culled through either path.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/CullingGroup.h"
#include "rendering/context/ShadowCasterFilters.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/context/culling/CullingResultsAccess.h"
#include "rendering/context/culling/SRPBatcherActivity.h"
#include "rendering/context/culling/ScriptableCull.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"
#include "core/utilities/GlobalCallbacks.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"

namespace
{
    // Written into a field before a call, so that finding it there afterwards proves the call left
    // the field alone.
    constexpr int32_t kSentinel = 0x5EED;

    // Lights stand for themselves by their index: fake pointers, counted references.
    std::vector<CullingLightRecord> g_Lights;
    // The net number of references held on each fake light: gathering and retaining add one,
    // releasing takes one away. The fixture's destructor expects zero for each light that was
    // touched.
    std::map<SharedLightData*, int> g_References;
    // Gives distinct, non-null addresses 16 bytes apart, such as 0x1010 for index 1 and 0x1020 for
    // index 2. They serve as map keys here and must not be dereferenced, since no light lives
    // there.
    SharedLightData* FakeLight(int index) { return reinterpret_cast<SharedLightData*>(static_cast<uintptr_t>(0x1000 + 16 * index)); }

    // Sums the events sent per group. Reading a group that heard nothing creates an entry of 0, so
    // a missing event shows up as a wrong count.
    std::map<CullingGroup*, int32_t> g_EventCounts;
    void RecordEvents(CullingGroup& group, CullingGroupEvent*, int32_t count) { g_EventCounts[&group] += count; }

    // Three mesh renderers in front of a camera at the origin, and lights given to culling by the test.
    class ScriptableCullTest : public ::testing::Test
    {
    protected:
        // Replaces the light hooks before any cull can run. The lambdas capture nothing and work
        // on the file's globals, so a test adds lights simply by filling g_Lights before it culls.
        ScriptableCullTest()
        {
            LightCullingHooks& hooks = GetLightCullingHooks();
            // Handing a light to the cull counts as one reference taken, which the results have to
            // give back through releaseLight before the fixture is torn down.
            hooks.gatherLights = [](dynamic_array<CullingLightRecord>& lights) {
                for (const CullingLightRecord& light : g_Lights)
                {
                    ++g_References[light.light];
                    lights.push_back(light);
                }
            };
            hooks.countLights = []() { return int32_t(g_Lights.size()); };
            hooks.retainLight = [](SharedLightData* light) { ++g_References[light]; };
            hooks.releaseLight = [](SharedLightData* light) { --g_References[light]; };

            // One mesh is shared by the three renderers, so the destructor destroys it after the
            // objects that use it.
            m_Mesh = NewObject<Mesh>();
            FillTriangleMesh(*m_Mesh);
            // The depths matter to the tests: the planar distance of 15 falls between the first
            // two meshes, and the node counts of 3 rely on the default camera seeing all of them.
            for (const float z : { 10.0f, 20.0f, 30.0f })
            {
                GameObject& gameObject = MakeGameObject("Mesh");
                gameObject.AppendComponent(*NewObject<MeshFilter>());
                gameObject.AppendComponent(*NewObject<MeshRenderer>());
                gameObject.GetTransform()->SetPosition(Vector3f(0, 0, z));
                gameObject.QueryComponent<MeshFilter>()->SetMesh(m_Mesh);
                gameObject.Activate();
                m_GameObjects.push_back(&gameObject);
            }
            m_Camera = &MakeSceneCamera();
        }
        // Runs after the test body's locals are gone, so contexts and results declared there have
        // already dropped their lights. The hooks must still be in place up to that point, because
        // the releases go through them.
        ~ScriptableCullTest() override
        {
            DestroyCamera(*m_Camera);
            for (GameObject* gameObject : m_GameObjects)
                DestroyGameObjectTree(*gameObject);
            DestroyObjectWithChecks(m_Mesh, 0);
            // Assigning a default-made table also removes the caster scheduling hook that one of
            // the tests installs for itself.
            GetLightCullingHooks() = LightCullingHooks();
            g_Lights.clear();
            // A positive count is a light that was never released, a negative one a light released
            // too often; both fail here.
            for (const auto& [light, count] : g_References)
                EXPECT_EQ(count, 0) << "unbalanced references of light " << light;
            g_References.clear();
        }

        // The returned reference points into g_Lights, so it is valid until the next light is
        // added or the vector is resized.
        static CullingLightRecord& AddDirectionalLight()
        {
            CullingLightRecord& light = g_Lights.emplace_back();
            // The size is read after the element was added, so the first light gets fake index 1
            // and instance ID 901.
            light.light = FakeLight(int(g_Lights.size()));
            light.instanceID = 900 + int32_t(g_Lights.size());
            light.type = kCulledLightDirectional;
            light.color = ColorRGBA(1, 0.5f, 0.25f, 1);
            // With the green of 0.5 above this makes a final green of 1.0, which the test of the
            // visible lights checks.
            light.intensity = 2;
            return light;
        }

        // Starts from zeroed parameters, so fields the fill does not write are 0 rather than
        // garbage. It uses EXPECT because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        ScriptableCullingParameters Filled()
        {
            ScriptableCullingParameters parameters{};
            EXPECT_TRUE(FillCullingParametersFromCamera(*m_Camera, false, parameters));
            return parameters;
        }

        // Members are built in declaration order, before the constructor's body: the device, its
        // scope as current device, then the screen size. Meshes and the camera are therefore made
        // with all three in place, and the scope ends before its device dies.
        DeclarationRecordingDevice m_Device;
        CurrentGfxDeviceScope m_DeviceScope{ m_Device };
        // The height of 480 comes back as the LOD pixel height and as the height of the screen
        // rectangle in the camera fill test.
        ScreenSizeScope m_Screen{ 640, 480 };
        Mesh* m_Mesh = nullptr;
        std::vector<GameObject*> m_GameObjects;
        Camera* m_Camera = nullptr;
    };
}

// Seeds fields with recognisable values, fills the record once, then checks which of them survived
// and which now hold the camera's values.
TEST_F(ScriptableCullTest, TheCameraFillWritesTheCameraValuesAndKeepsWhatItDoesNotOwn)
{
    ScriptableCullingParameters p{};
    p.leadingWord = kSentinel;
    // A bit set in advance, to show that the fill adds its option bits to the word instead of
    // assigning it.
    p.cullingOptions = kCullingOptionDisablePerObjectCulling;
    p.stereoSeparationDistance = 3.5f;
    p.stereoViewMatrix.SetTranslate(Vector3f(1, 2, 3));
    p.cameraProperties.coreCameraValues.filterMode = kSentinel;
    p.cameraProperties.rendererCount = kSentinel;
    m_Camera->SetNear(0.5f);
    m_Camera->SetFar(200);
    // The false argument asks for no stereo, which is why the separation and stereo view matrix
    // seeded above must come through unchanged.
    ASSERT_TRUE(FillCullingParametersFromCamera(*m_Camera, false, p));

    EXPECT_EQ(p.leadingWord, kSentinel);
    EXPECT_EQ(p.cameraProperties.coreCameraValues.filterMode, kSentinel);
    EXPECT_EQ(p.cameraProperties.rendererCount, uint32_t(kSentinel));
    EXPECT_EQ(p.stereoSeparationDistance, 3.5f) << "no stereo without stereo-aware";
    EXPECT_EQ(p.stereoViewMatrix.GetPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(p.cullingOptions & (kCullingOptionDisablePerObjectCulling | kCullingOptionNeedsLighting | kCullingOptionNeedsReflectionProbes),
              uint32_t(kCullingOptionDisablePerObjectCulling | kCullingOptionNeedsLighting | kCullingOptionNeedsReflectionProbes))
        << "the fill sets bits and clears none";
    EXPECT_EQ(p.cullingOptions & kCullingOptionStereo, 0u);
    EXPECT_EQ(p.cullingPlaneCount, 6);
    EXPECT_EQ(p.accurateOcclusionThreshold, -1.0f);
    EXPECT_EQ(p.maximumPortalCullingJobs, 6);
    EXPECT_EQ(p.maximumVisibleLights, -1);
    EXPECT_FALSE(p.conservativeEnclosingSphere);
    EXPECT_EQ(p.numIterationsEnclosingSphere, 64);
    // The shadow distance comes out equal to the far clip of 200 set above. Tests that need
    // shorter shadows overwrite it after the fill.
    EXPECT_EQ(p.shadowDistance, 200.0f);
    EXPECT_EQ(p.reflectionProbeSortingCriteria, 0);
    EXPECT_EQ(p.cameraProperties.coreCameraValues.instanceID, m_Camera->GetInstanceID());
    EXPECT_EQ(p.cameraProperties.coreCameraValues.cullingMask, p.cullingMask);
    EXPECT_EQ(p.lodParameters.cameraPixelHeight, 480);
    // Plane 5 is the far plane. For this camera at the origin its w is the distance to the plane,
    // so a layer without a distance of its own ends up at about 200.
    for (int32_t layer = 0; layer < kCullingLayerCount; ++layer)
        EXPECT_NEAR(p.layerFarCullDistances[layer], p.cullingPlanes[5].w, 1e-3f) << "a planar distance of 0 is the far plane";
    EXPECT_EQ(p.layerCull, 1);

    const CameraProperties& c = p.cameraProperties;
    EXPECT_NEAR(c.viewDirection.z, 1, 1e-6f) << "an unrotated camera looks along +z";
    // The projection's near and far are compared with a tolerance, wider at the far end, while
    // cameraNear and cameraFar must match the set values exactly.
    EXPECT_NEAR(c.projectionNear, 0.5f, 1e-4f);
    EXPECT_NEAR(c.projectionFar, 200, 0.05f);
    EXPECT_EQ(c.cameraNear, 0.5f);
    EXPECT_EQ(c.cameraFar, 200.0f);
    EXPECT_EQ(c.screenRect.height, 480.0f);
    EXPECT_EQ(c.projectionIsOblique, 0);
    EXPECT_EQ(c.isImplicitProjectionMatrix, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(c.cameraWorldToClip.m_Data[i], c.actualWorldToClip.m_Data[i], 1e-5f) << "a plain frustum keeps its matrix";
    // The near plane faces forward at the near clip, every point in front of the camera is inside the shadow planes' near one.
    EXPECT_NEAR(c.shadowCullPlanes[4].z, 1, 1e-5f);
    // With a normal of +z, a w of -0.5 puts the plane at depth 0.5: a point there gives 0.5 - 0.5
    // = 0, and deeper points give positive values, the inner side.
    EXPECT_NEAR(c.shadowCullPlanes[4].w, -0.5f, 1e-4f);
    // Compares the bytes, which is stricter than comparing floats: 0 and -0 would count as
    // different, so the two sets have to be the same values bit for bit.
    EXPECT_EQ(std::memcmp(c.shadowCullPlanes, c.cameraShadowCullPlanes, sizeof(c.shadowCullPlanes)), 0);
}

TEST_F(ScriptableCullTest, ACameraThatCannotRenderFillsNothingButTheOcclusionBit)
{
    // A viewport of zero width is what keeps the camera from rendering.
    m_Camera->SetNormalizedViewportRect(Rectf{ 0, 0, 0, 1 });
    ScriptableCullingParameters p{};
    p.cullingPlaneCount = kSentinel;
    LogCapture log;
    EXPECT_FALSE(FillCullingParametersFromCamera(*m_Camera, true, p));
    // The options started at zero, so whatever is set now came from this call. The stereo-aware
    // request must leave no trace either.
    EXPECT_EQ(p.cullingOptions, m_Camera->GetOcclusionCulling() ? uint32_t(kCullingOptionOcclusion) : 0u);
    EXPECT_EQ(p.cullingPlaneCount, kSentinel);
    EXPECT_TRUE(log.entries().empty());

    // The same camera through the context: the failed fill has to end in a null result, with no
    // entry left in the context's list.
    ScriptableRenderContext context;
    EXPECT_EQ(CullThroughContext(context, *m_Camera), nullptr);
    EXPECT_TRUE(context.GetCullResults().empty());
    EXPECT_TRUE(log.entries().empty()) << "a camera that cannot render is no error";
}

// Changes one thing at a time in otherwise valid parameters. The plane counts probe both ends of
// the accepted range: 0 and 11 are refused, 1 and 10 are culled.
TEST_F(ScriptableCullTest, TheCullRefusesInvalidParametersWithTheirMessage)
{
    struct Case
    {
        int32_t planeCount;
        bool noCamera;
        const char* message; // null: culled
    };
    const Case cases[] = {
        { 0, false, "Culling parameters has no valid culling planes" },
        { 11, false, "Culling parameters has no valid culling planes" },
        { 1, false, nullptr },
        { 10, false, nullptr },
        { 6, true, "A valid camera must be specified to provide for per-camera intermediate renderers & LOD fade" },
    };
    for (const Case& c : cases)
    {
        ScriptableCullingParameters p = Filled();
        // The camera fill writes six planes, yet the case of ten uses more. This plane keeps what
        // has z >= 0, so the meshes at 10, 20 and 30 pass it and the expected count stays 3.
        for (int32_t i = 6; i < kMaxScriptableCullingPlanes; ++i)
            p.cullingPlanes[i] = Plane(0, 0, 1, 0); // in front of the camera
        p.cullingPlaneCount = c.planeCount;
        // An instance ID of 0 names no camera, while the six planes remain valid, so the camera
        // check alone can refuse this case.
        if (c.noCamera)
            p.cameraProperties.coreCameraValues.instanceID = 0;
        ScriptableRenderContext context;
        LogCapture log;
        CullResults* results = CullWithScriptableParameters(context, p);
        if (c.message != nullptr)
        {
            EXPECT_EQ(results, nullptr) << c.planeCount;
            EXPECT_TRUE(log.Contains(c.message)) << c.planeCount;
            // A refused cull must not leave a half-made entry among the results the context keeps.
            EXPECT_TRUE(context.GetCullResults().empty());
            continue;
        }
        ASSERT_NE(results, nullptr) << c.planeCount;
        ASSERT_EQ(context.GetCullResults().size(), 1u);
        EXPECT_EQ(context.GetCullResults()[0], results) << "the context owns what it culled";
        EXPECT_EQ(results->nodeParameters.planeCount, c.planeCount);
        // The node count stays at 3 even with a single plane, because the three meshes lie within
        // the full frustum and dropping planes can only let more through.
        EXPECT_EQ(results->snapshot->mainQueue.GetNodeCount(), 3u) << c.planeCount << " planes";
    }
}

// The shadow pass refines each cascade's sphere once per iteration, for every
// shadowed light and frame: a script's count of billions would stall the frame.
TEST_F(ScriptableCullTest, EnclosingSphereIterationsFromScriptsAreBounded)
{
    struct Case
    {
        int32_t requested;
        int32_t handedOn;
        // Tells whether a message is logged. The cull itself goes through in either case, with the
        // count cut down to the limit, so the results are expected to be non-null throughout.
        bool refused;
    };
    const Case cases[] = {
        { 64, 64, false },
        { 0, 0, false },
        { -3, -3, false }, // no refinement: the corners' mean sphere
        { kMaxEnclosingSphereIterations, kMaxEnclosingSphereIterations, false },
        { kMaxEnclosingSphereIterations + 1, kMaxEnclosingSphereIterations, true },
        { std::numeric_limits<int32_t>::max(), kMaxEnclosingSphereIterations, true },
    };
    for (const Case& c : cases)
    {
        ScriptableCullingParameters p = Filled();
        // The fill leaves the conservative sphere off, so it is switched on here for the iteration
        // count to matter.
        p.conservativeEnclosingSphere = true;
        p.numIterationsEnclosingSphere = c.requested;
        ScriptableRenderContext context;
        LogCapture log;
        CullResults* results = CullWithScriptableParameters(context, p);
        ASSERT_NE(results, nullptr) << c.requested;
        // Zero and negative counts pass unchanged; one above the limit comes back as the limit, as
        // does the largest int32_t.
        EXPECT_EQ(results->scriptable.enclosingSphereIterations, c.handedOn) << c.requested;
        EXPECT_EQ(log.Contains("enclosing sphere iterations"), c.refused) << c.requested;
    }
}

// Planar layer distances measure along the far plane, which a pipeline keeps
// in the record even when it culls with fewer planes.
TEST_F(ScriptableCullTest, PlanarLayerDistancesCullWhateverThePlaneCount)
{
    // The far plane has index 5, so the counts 5, 4 and 1 leave it out of the planes culled with,
    // though it is still filled in the record. The layer distance must work from there.
    for (const int32_t planeCount : { 6, 5, 4, 1 })
    {
        ScriptableCullingParameters p = Filled();
        p.cullingPlaneCount = planeCount;
        p.layerCull = kLayerCullPlanar;
        // Falls between the meshes at 10 and 20, so a distance that was ignored would give 3 nodes
        // instead of 1.
        p.layerFarCullDistances[0] = 15;
        ScriptableRenderContext context;
        CullResults* results = CullWithScriptableParameters(context, p);
        ASSERT_NE(results, nullptr) << planeCount;
        EXPECT_EQ(results->snapshot->mainQueue.GetNodeCount(), 1u) << "only the mesh at 10 lies within 15, with " << planeCount << " planes";
    }
}

TEST_F(ScriptableCullTest, ResultsHoldTheVisibleLightsInPlaceAndEveryNodesLights)
{
    // This reference stays valid through the loop because no further light is added.
    CullingLightRecord& light = AddDirectionalLight();
    light.shadowType = 1;
    ScriptableRenderContext context;
    // Both passes cull into the same context, so the second must add its results next to the
    // first's; the count of 2 at the end checks this.
    for (const bool perObject : { true, false })
    {
        ScriptableCullingParameters p = Filled();
        if (!perObject)
            p.cullingOptions |= kCullingOptionDisablePerObjectCulling;
        CullResults* results = CullWithScriptableParameters(context, p);
        ASSERT_NE(results, nullptr);
        const CullingAllocationInfo& info = results->scriptable.allocationInfo;
        ASSERT_EQ(info.visibleLightCount, 1);
        EXPECT_EQ(info.offscreenVertexLightCount, 0);
        EXPECT_EQ(info.visibleLights, results->scriptable.visibleLights.data()) << "managed code reads the array itself";
        EXPECT_EQ(info.visibleLights[0].instanceID, light.instanceID);
        EXPECT_EQ(info.visibleLights[0].lightType, kCulledLightDirectional);
        EXPECT_EQ(info.visibleLights[0].finalColor.g, 1.0f) << "colour times intensity";
        EXPECT_EQ(GetLightIndexMapSize(*results), 1);
        // The one directional light reaches each of the three nodes, giving 3 * 1 entries. With
        // per-object culling off no lists are built, although the light itself is still reported
        // as visible.
        EXPECT_EQ(GetLightIndexCount(*results), perObject ? 3 : 0) << "one entry per node, unless per-object culling is off";
        EXPECT_EQ(GetReflectionProbeIndexCount(*results), 0);
    }
    EXPECT_EQ(context.GetCullResults().size(), 2u);
}

// A pipeline's shadows end where the quality's shadow projection ends them, as a
// camera's do: with stable fit a light on screen but clear of the shadow sphere
// casts no shadow and gets no caster record, and casters of a layer the camera
// limits end at its distance.
TEST_F(ScriptableCullTest, ShadowsEndWhereTheQualitysShadowProjectionEndsThem)
{
    // Keeps the registered manager so that it can be put back after the loop; until then culls in
    // this test read the local settings.
    Object* saved = ManagerContextTryGet(ManagerContext::kQualitySettings);
    QualitySettings quality(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kQualitySettings, &quality);
    // Limits layer 3 to a distance of 10 and leaves layer 4 without a limit, which the caster
    // checks below compare.
    m_Camera->GetParametersForUpdate().m_LayerCullDistances[3] = 10;
    // The lights here are stand-ins: their casters are not culled.
    GetLightCullingHooks().scheduleShadowCasterCulling = [](const LightCullingView&, LightCullingResults&, int32_t, int32_t) {};
    // On screen at a depth of 22 to 24, short of the shadow distance of 25, but far to the side.
    CullingLightRecord& light = g_Lights.emplace_back();
    light.light = FakeLight(1);
    light.instanceID = 901;
    light.type = kCulledLightPoint;
    light.range = 1;
    light.intensity = 1;
    light.shadowType = 1;
    // The depth of 23 is within the shadow distance, but the straight distance from the camera is
    // sqrt(16 * 16 + 23 * 23), about 28. Less the range of 1 that is still over 25, so the two
    // projections disagree about this light.
    light.localToWorld.SetTranslate(Vector3f(16, 0, 23));
    struct Case
    {
        const char* what;
        int32_t projection;
        bool shadowed;
    };
    const Case cases[] = { { "close fit", 0, true }, { "stable fit", 1, false } };
    ScriptableRenderContext context;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        quality.SetShadowProjection(c.projection);
        ScriptableCullingParameters p = Filled();
        // Has to come after the fill, which writes the camera's own shadow distance into the
        // field.
        p.shadowDistance = 25;
        p.cullingOptions |= kCullingOptionShadowCasters;
        CullResults* results = CullWithScriptableParameters(context, p);
        ASSERT_NE(results, nullptr);
        // Light finalization runs behind a fence, so the active lights may be read only once it
        // has completed.
        WaitForFence(results->lightFinalizationFence);
        ASSERT_EQ(results->lights.activeLights.size(), 1u);
        const ActiveLight& active = results->lights.activeLights[0];
        EXPECT_EQ(active.visibleOnScreen, 1);
        // A negative index means that the light has no shadow record. The light is on screen in
        // both cases, so the projection is what makes the difference.
        EXPECT_EQ(active.shadowedLightIndex >= 0, c.shadowed);
        AABB bounds;
        EXPECT_FALSE(GetShadowCasterBounds(*results, 0, bounds)) << "no caster was culled, shadowed or not";

        // Runs the per-node caster test directly on the cull's own shadow data, since the replaced
        // hook culls no casters.
        ShadowCasterTestData caster;
        caster.shadow = &results->shadowCulling;
        caster.layerShadowCullDistances = results->layerShadowCullDistances;
        // Lets every layer through the mask, so that the layer distances decide the outcome.
        caster.layerMask = ~0u;
        SceneNode node;
        node.flags = 1u << 30;
        // The boxes reach 0.5 to either side: layer 3 at 9 spans 8.5 to 9.5 and at 11 spans 10.5
        // to 11.5, so neither straddles the limit of 10. Layer 4 has no limit and must show even
        // at 100.
        const std::pair<int32_t, float> casters[] = { { 3, 9 }, { 3, 11 }, { 4, 100 } };
        for (const auto& [layer, z] : casters)
        {
            node.layer = layer;
            EXPECT_EQ(ShadowCasterNodeVisible(caster, node, AABB(Vector3f(0, 0, z), Vector3f(0.5f, 0.5f, 0.5f))), z < 10 || layer != 3)
                << "layer " << layer << " at " << z;
        }
    }
    SetManagerInContext(ManagerContext::kQualitySettings, saved);
}

// Managed code sizes and indexes its light arrays by the map: the map holds one
// entry per light the arrays hold, whatever culling left out.
TEST_F(ScriptableCullTest, TheLightIndexMapHoldsOneEntryPerLightOfTheArrays)
{
    AddDirectionalLight();
    struct Case
    {
        Vector3f position;
        const char* what;
    };
    const Case cases[] = {
        { Vector3f(0, 0, 20), "a point light in view" },
        { Vector3f(0, 0, -1000), "a point light far behind the camera" },
    };
    ScriptableRenderContext context;
    for (const Case& c : cases)
    {
        // Keeps the directional light and drops the point light of the previous case, so each case
        // culls exactly two lights.
        g_Lights.resize(1);
        CullingLightRecord& point = g_Lights.emplace_back();
        point.light = FakeLight(int(g_Lights.size()));
        point.instanceID = 950;
        point.type = kCulledLightPoint;
        point.range = 1;
        point.localToWorld.SetTranslate(c.position);
        CullResults* results = CullWithScriptableParameters(context, Filled());
        ASSERT_NE(results, nullptr) << c.what;
        const CullingAllocationInfo& info = results->scriptable.allocationInfo;
        // The size to match is what the two arrays hold together, not the two lights handed to the
        // cull, because a light out of reach may be missing from both.
        const int32_t lightCount = info.visibleLightCount + info.offscreenVertexLightCount;
        EXPECT_EQ(GetLightIndexMapSize(*results), lightCount) << c.what;
        // Prefilled with a value no identity map contains, so an entry that the fill skips is
        // caught below.
        std::vector<int32_t> map(size_t(GetLightIndexMapSize(*results)), -7);
        FillLightIndexMap(*results, map.data());
        for (int32_t i = 0; i < int32_t(map.size()); ++i)
            EXPECT_EQ(map[size_t(i)], i) << c.what << ": the identity";
        LogCapture log;
        AABB bounds;
        // Valid indices run from 0 to lightCount - 1, which makes lightCount itself the first one
        // refused.
        EXPECT_FALSE(GetShadowCasterBounds(*results, lightCount, bounds)) << c.what;
        EXPECT_TRUE(log.Contains("Out of range light index")) << c.what << ": one past the lights";
    }
}

// Scripts told of the cull (here the scene-culled notices) may create LOD
// groups, which grows every camera's LOD choice; the render nodes made after
// that still read the choice the renderers were culled with.
TEST_F(ScriptableCullTest, LODGroupsCreatedWhileCullingLeaveTheCullsLODChoiceReadable)
{
    // A plain function pointer can carry no captures. The static lets the callback below reach the
    // local manager without one.
    static LODGroupManager* s_Manager = nullptr;
    LODGroupManager manager(1);
    s_Manager = &manager;
    const uint32_t group = manager.AddGroupRecord();
    // Bit 0 forces level 0 of the group, so the outcome does not depend on how far away the camera
    // is.
    manager.GetRecord(group).forcedLODMask = 1;
    RendererScene& scene = GetSceneRendererRegistry();
    // Puts the group index into the low 28 bits of each node's flags and keeps the top four bits.
    // The levels argument is a mask of the levels the node belongs to.
    const auto setGroup = [&](uint32_t index, uint8_t levels) {
        for (int32_t i = 0; i < scene.GetNodeCount(); ++i)
        {
            SceneNode& node = scene.GetNodes()[i];
            node.flags = (node.flags & ~0x0FFFFFFFu) | index;
            node.cullFlags[2] = levels;
        }
    };
    setGroup(group, 1);

    // The results are prepared by hand so that the LOD choice comes from the local manager, whose
    // growth this test controls.
    CullResults results;
    CameraCullingInput input;
    m_Camera->GetCullingInput(input);
    CalculateCullingParameters(input, results.parameters);
    const LODCameraResult lods = manager.ComputeCameraLODsAt(input.instanceID, results.parameters.lod, 0, 0);
    // Records the choice together with the record count as it is now, before the callback adds a
    // thousand more groups.
    results.lodDataSets[0] = LODDataSetVisibility{ lods.activeMasks, lods.recordCount };
    results.lodFadeValues[0] = lods.fadeValues;
    results.lodDataSetCount = 1;
    // Kept in one variable so that registering and unregistering name the same function pointer.
    static void (*const addGroups)(void*, void*) = [](void*, void*) {
        for (int i = 0; i < 1000; ++i)
            s_Manager->AddGroupRecord();
    };
    GetGlobalCallbacks().cullingSetup.Register(addGroups);
    CullPreparedView(scene, results);
    // Taken off at once, because the callback uses a manager that lives no longer than this test.
    GetGlobalCallbacks().cullingSetup.Unregister(addGroups);
    // The snapshot is made here, after the groups were added, so this is where the earlier LOD
    // choice is read again. Losing it would change the count of 3.
    EXPECT_EQ(GetOrCreateRenderSnapshot(results)->mainQueue.GetNodeCount(), 3u) << "level 0 of the group shows";
    // Clears the group index and levels again, so that the nodes no longer refer to the local
    // manager's record.
    setGroup(0, 0);
}

// The light culling and the forward shadows measure depth along the cull's view
// direction: the pipeline's cull must hand on the camera's, as the camera's own cull does.
TEST_F(ScriptableCullTest, TheCullLooksWhereTheCameraLooks)
{
    ScriptableRenderContext context;
    const ScriptableCullingParameters p = Filled();
    CullResults* results = CullWithScriptableParameters(context, p);
    ASSERT_NE(results, nullptr);
    const Vector3f& direction = results->parameters.viewDirection;
    EXPECT_NEAR(direction.z, 1, 1e-6f) << "an unrotated camera looks along +z";
    EXPECT_NEAR(Magnitude(direction - p.cameraProperties.viewDirection), 0, 1e-6f);
}

TEST_F(ScriptableCullTest, TheBatchingSettingTakesEffectAtTheNextCull)
{
    ScriptableRenderContext context;
    // Goes both ways, so at least one of the two passes changes the active state, whatever it was
    // at the start.
    for (const bool use : { true, false })
    {
        const bool before = IsSRPBatcherActive();
        SetUseScriptableRenderPipelineBatching(use);
        EXPECT_EQ(IsSRPBatcherActive(), before) << "storing the setting changes nothing yet";
        // The cull is what carries the stored setting into the active state; the checks before and
        // after it bracket that moment.
        ASSERT_NE(CullWithScriptableParameters(context, Filled()), nullptr);
        EXPECT_EQ(IsSRPBatcherActive(), use);
    }
}

// Gives each of two cameras its own group, then culls one through the context and the other by its
// own call, so each path has to notify for itself.
TEST_F(ScriptableCullTest, CullingGroupsOfTheCameraHearFromBothCulls)
{
    SetCullingGroupEventSender(RecordEvents);
    Camera& second = MakeSceneCamera();
    // Lies in view of both cameras, so the first cull takes the sphere from not visible to
    // visible, which is one event per group.
    std::vector<BoundingSphere> spheres{ { Vector3f(0, 0, 10), 1 } };
    CullingGroup* groups[2] = { CreateCullingGroup(nullptr), CreateCullingGroup(nullptr) };
    // A group hears the culls of its target camera alone: with counts of exactly 1, neither may
    // have received the other camera's event.
    groups[0]->SetTargetCamera(m_Camera->GetInstanceID());
    groups[1]->SetTargetCamera(second.GetInstanceID());
    for (CullingGroup* group : groups)
        group->SetBoundingSpheres(nullptr, spheres.data(), 1);
    {
        // The block ends the life of the context and the results before the groups and the second
        // camera are destroyed.
        ScriptableRenderContext context;
        ASSERT_NE(CullThroughContext(context, *m_Camera), nullptr);
        CullResults results;
        second.Cull(CullRequest{}, results, false);
        ASSERT_TRUE(results.valid);
    }
    EXPECT_EQ(g_EventCounts[groups[0]], 1) << "the context's cull";
    EXPECT_EQ(g_EventCounts[groups[1]], 1) << "the camera's own cull";
    EXPECT_TRUE((groups[0]->GetState(0) & kCullingGroupVisible) != 0);
    for (CullingGroup* group : groups)
        DisposeCullingGroup(group);
    DestroyCamera(second);
    // The sender and the counts are global, so they are reset for the tests that follow.
    SetCullingGroupEventSender(nullptr);
    g_EventCounts.clear();
}

namespace
{
    // A finished cull made by hand: three lights, three nodes with light
    // entries {0, 2}, {}, {1, 0, 2}, and one shadow-casting record per light.
    class CullingResultsAccessTest : public ::testing::Test
    {
    protected:
        CullingResultsAccessTest()
        {
            m_Results.snapshot = VISTREL_NEW(RenderSceneSnapshot, MemLabelId::TempJobAlloc)(MemLabelId::TempJobAlloc);
            PerObjectLists& lists = m_Results.snapshot->perObjectLists;
            // The entries of all nodes lie in one flat list; the first number is the light's
            // index, giving 0, 2, 1, 0, 2.
            for (const ObjectLightEntry entry : { ObjectLightEntry{ 0, 3 }, { 2, 1 }, { 1, 5 }, { 0, 4 }, { 2, 2 } })
                lists.lightEntries.push_back(entry);
            // One offset more than there are nodes: node n owns the entries from offsets[n] up to,
            // but not including, offsets[n + 1]. That is 0 to 2, then 2 to 2 for the node without
            // lights, then 2 to 5.
            for (const uint32_t offset : { 0u, 2u, 2u, 5u })
                lists.lightOffsets.push_back(offset);
            for (const int32_t type : { kCulledLightPoint, kCulledLightRectangle, kCulledLightSpot })
            {
                m_Results.lights.activeLights.emplace_back().type = type;
                // The size is read before the element goes in, so the map starts as 0, 1, 2, the
                // identity.
                m_Results.lights.lightIndexMap.push_back(int32_t(m_Results.lights.lightIndexMap.size()));
                ShadowedLightCullingRecord& record = m_Results.lights.shadowedLights.emplace_back();
                // Here the record has already been added, so subtracting one gives the index of
                // the light it belongs to.
                record.activeLightIndex = int32_t(m_Results.lights.shadowedLights.size()) - 1;
                // These corners have their centre at (1, 2, 4) and an extent of (2, 2, 2), the
                // form in which the bounds are handed out later.
                record.casterBounds.m_Min = Vector3f(-1, 0, 2);
                record.casterBounds.m_Max = Vector3f(3, 4, 6);
                // The rectangle light does get casters, so when its bounds are refused it is
                // because of its type, while the spot light is refused for having none.
                record.casterCount = type == kCulledLightSpot ? 0 : 2;
            }
        }

        std::vector<int32_t> Lights() const
        {
            std::vector<int32_t> lights;
            for (const ObjectLightEntry& entry : m_Results.snapshot->perObjectLists.lightEntries)
                lights.push_back(entry.activeLightIndex);
            return lights;
        }
        std::vector<uint32_t> Offsets() const
        {
            const dynamic_array<uint32_t>& offsets = m_Results.snapshot->perObjectLists.lightOffsets;
            return std::vector<uint32_t>(offsets.begin(), offsets.end());
        }

        CullResults m_Results;
    };
}

TEST_F(CullingResultsAccessTest, TheLightIndexMapRemapsAndDropsPerObjectEntries)
{
    struct Case
    {
        std::vector<int32_t> map;
        std::vector<int32_t> lights;
        std::vector<uint32_t> offsets;
    };
    // The second map sends light 0 to 2, drops 1 and sends 2 to 0. The nodes' lists {0, 2}, {},
    // {1, 0, 2} become {2, 0}, {}, {2, 0}, and the last offset falls from 5 to 4.
    const Case cases[] = {
        { { 0, 1, 2 }, { 0, 2, 1, 0, 2 }, { 0, 2, 2, 5 } },
        { { 2, -1, 0 }, { 2, 0, 2, 0 }, { 0, 2, 2, 4 } },
        // Applied to the result of the previous map.
        { { 1, 1, -1 }, { 1, 1 }, { 0, 1, 1, 2 } },
        { { -1, -1, -1 }, {}, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        // The map is passed without a length and must hold an entry for each of the three lights.
        // A negative entry removes that light from the nodes' lists.
        SetLightIndexMap(m_Results, c.map.data());
        std::vector<int32_t> map(3);
        FillLightIndexMap(m_Results, map.data());
        // The stored map is the one set last, not the product of those before it, although the
        // entries carry the effect of each map in turn.
        EXPECT_EQ(map, c.map);
        EXPECT_EQ(Lights(), c.lights);
        // Dropping entries must move the offsets too. Even with nothing left there are still four
        // of them, so each node keeps a valid, empty range.
        EXPECT_EQ(Offsets(), c.offsets);
        EXPECT_EQ(GetLightIndexCount(m_Results), int32_t(c.lights.size()));
    }
}

TEST_F(CullingResultsAccessTest, IndicesGoIntoABufferBigEnoughForThemAll)
{
    DeclarationRecordingDevice device;
    CurrentGfxDeviceScope scope{ device };
    // With the five light entries this makes six indices of 4 bytes, the 24 bytes that the
    // messages ask for.
    m_Results.snapshot->perObjectLists.probeIndices.push_back(7);
    // Eight probes, listed for the pipeline in their cull order.
    for (int32_t place = 0; place < 8; ++place)
        m_Results.scriptable.probePlaces.push_back(place);
    LogCapture log;
    // A missing buffer is reported as one of 0 bytes, through the same message as one that is too
    // small.
    FillLightAndReflectionProbeIndices(m_Results, nullptr);
    EXPECT_TRUE(log.Contains("Size was: 0 bytes, size required: 24 bytes (light count: 5, probe count: 1)"));

    GfxBufferDesc desc;
    // Exactly one index short, the closest size that must still be refused.
    desc.size = 20;
    desc.stride = 4;
    GfxBuffer* small = device.CreateBuffer(desc);
    log.Clear();
    FillLightAndReflectionProbeIndices(m_Results, small);
    EXPECT_TRUE(log.Contains("Size was: 20 bytes, size required: 24 bytes"));
    // A refused fill uploads nothing, not even the indices that would have fitted.
    EXPECT_EQ(device.rangeUpdates, 0);

    desc.size = 24;
    GfxBuffer* exact = device.CreateBuffer(desc);
    log.Clear();
    FillLightAndReflectionProbeIndices(m_Results, exact);
    EXPECT_TRUE(log.entries().empty());
    const std::vector<uint8_t>& bytes = device.Find(exact)->contents;
    ASSERT_EQ(bytes.size(), 24u);
    std::vector<int32_t> words(6);
    std::memcpy(words.data(), bytes.data(), 24);
    EXPECT_EQ(words, (std::vector<int32_t>{ 0, 2, 1, 0, 2, 7 })) << "light indices in list order, then probe indices";
    device.ReleaseBuffer(small);
    device.ReleaseBuffer(exact);
}

// The pipeline pairs the per-object probe indices with the visible probes it
// was handed, which the sorting criteria reorder and from which culled probes
// are left out: an index names a probe's place there, not its cull record.
TEST(CullingResultsAccess, ProbeIndicesNameTheProbesPlaceAmongTheVisibleOnes)
{
    DeclarationRecordingDevice device;
    CurrentGfxDeviceScope scope{ device };
    struct Probe
    {
        float extent;
        bool visible;
    };
    const Probe probes[] = { { 1, true }, { 2, false }, { 3, true }, { 4, true } };
    struct Case
    {
        int32_t criteria;
        std::vector<int32_t> staged; // for the records 0, 2, 3, 3
    };
    // Records 0, 2 and 3 are visible. In cull order they take the places 0, 1 and 2. With larger
    // ones first the order is 3, 2, 0, so record 0 moves to place 2 and record 3 to place 0.
    const Case cases[] = {
        { 0, { 0, 1, 2, 2 } },
        { 2, { 2, 1, 0, 0 } }, // larger first
    };
    for (const Case& c : cases)
    {
        CullResults results;
        results.snapshot = VISTREL_NEW(RenderSceneSnapshot, MemLabelId::TempJobAlloc)(MemLabelId::TempJobAlloc);
        for (const Probe& probe : probes)
        {
            VisibleReflectionProbeRecord& record = results.visibleReflectionProbes.emplace_back();
            record.bounds = AABB(Vector3f(0, 0, 0), Vector3f(probe.extent, probe.extent, probe.extent));
            record.visible = probe.visible;
        }
        // Has to run before the indices are filled, because it settles which probes are listed and
        // in what order, and with that each record's place.
        BuildScriptableCullArrays(results, c.criteria);
        PerObjectLists& lists = results.snapshot->perObjectLists;
        for (const int32_t record : { 0, 2, 3, 3 })
            lists.probeIndices.push_back(record);
        // Two nodes with two probe entries each. There are no light entries, so the buffer needs 4
        // * 4 = 16 bytes.
        for (const uint32_t offset : { 0u, 2u, 4u })
            lists.probeOffsets.push_back(offset);

        GfxBufferDesc desc;
        desc.size = 16;
        desc.stride = 4;
        GfxBuffer* buffer = device.CreateBuffer(desc);
        FillLightAndReflectionProbeIndices(results, buffer);
        const std::vector<uint8_t>& bytes = device.Find(buffer)->contents;
        ASSERT_EQ(bytes.size(), 16u);
        std::vector<int32_t> words(4);
        std::memcpy(words.data(), bytes.data(), 16);
        EXPECT_EQ(words, c.staged) << "criteria " << c.criteria;
        device.ReleaseBuffer(buffer);
    }
}

TEST_F(CullingResultsAccessTest, ShadowCasterBoundsOnlyForLightsWithCasters)
{
    struct Case
    {
        int32_t light;
        bool found;
        const char* message;
    };
    const Case cases[] = {
        { 0, true, nullptr },
        { 1, false, nullptr },   // a rectangle light
        { 2, false, nullptr },   // no casters
        { 3, false, "Out of range light index" },
        { -1, false, "Out of range light index" },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        // Starts from a box that is neither result, so a call that fails without resetting its
        // output is noticed.
        AABB bounds(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
        EXPECT_EQ(GetShadowCasterBounds(m_Results, c.light, bounds), c.found) << c.light;
        // A valid light without bounds to give is an ordinary answer and stays silent; an index
        // outside the lights is logged.
        EXPECT_EQ(log.entries().empty(), c.message == nullptr) << c.light;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message));
        }
        // From the corners (-1, 0, 2) and (3, 4, 6) the centre is (1, 2, 4) and the half size (2,
        // 2, 2). A failed call has to hand back the zero box.
        EXPECT_EQ(bounds, c.found ? AABB(Vector3f(1, 2, 4), Vector3f(2, 2, 2)) : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0))) << c.light;
    }
}

TEST(ScriptableCullArrays, ProbesAreOrderedByTheSortingCriteriaAndOnlyVisibleOnesListed)
{
    struct Probe
    {
        float extent;
        bool visible;
    };
    // The hidden probe of extent 2 sits in the middle, so listing it by mistake would change each
    // of the expected orders.
    const Probe probes[] = { { 1, true }, { 3, true }, { 2, false }, { 3, true }, { 5, true } };
    struct Case
    {
        int32_t criteria;
        std::vector<float> extents;
    };
    const Case cases[] = {
        { 0, { 1, 3, 3, 5 } },
        { 2, { 5, 3, 3, 1 } },
        { 1, { 1, 3, 3, 5 } }, // equal importances keep their order
    };
    for (const Case& c : cases)
    {
        CullResults results;
        for (const Probe& probe : probes)
        {
            VisibleReflectionProbeRecord& record = results.visibleReflectionProbes.emplace_back();
            record.bounds = AABB(Vector3f(probe.extent, 0, 0), Vector3f(probe.extent, probe.extent, probe.extent));
            record.visible = probe.visible;
        }
        BuildScriptableCullArrays(results, c.criteria);
        const CullingAllocationInfo& info = results.scriptable.allocationInfo;
        std::vector<float> extents;
        for (int32_t i = 0; i < info.visibleReflectionProbeCount; ++i)
            extents.push_back(info.visibleReflectionProbes[i].bounds.m_Extent.x);
        EXPECT_EQ(extents, c.extents) << "criteria " << c.criteria;
    }
}

// A probe loaded with a NaN size has no size to compare: the larger-first
// orders keep the other probes by size with it after them, instead of the
// sort leaving them out of order around it.
TEST(ScriptableCullArrays, ProbesOfNaNSizeGoAfterTheOthersInTheSizeOrders)
{
    // Comparisons with NaN are false both ways, so a plain size comparison would treat it as equal
    // to every number and break the consistent ordering that a sort requires.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::vector<float> extents;
        std::vector<float> numbersInOrder;
        size_t nanCount;
    };
    const Case cases[] = {
        { { 2, 3, nan, 4, 1 }, { 4, 3, 2, 1 }, 1 },
        { { nan, 1, 5, nan, 3 }, { 5, 3, 1 }, 2 },
        { { 6, nan, 2, 9, 4, nan, 1, 8, 3, nan, 7, 5, 12, 10, nan, 11, 14, 13 }, { 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 }, 4 },
    };
    // The records set no importance, so both criteria are expected to give the same order here, by
    // falling size.
    for (int32_t criteria : { 2, 3 })
    {
        for (const Case& c : cases)
        {
            CullResults results;
            for (float extent : c.extents)
            {
                VisibleReflectionProbeRecord& record = results.visibleReflectionProbes.emplace_back();
                record.bounds = AABB(Vector3f(0, 0, 0), Vector3f(extent, extent, extent));
                record.visible = true;
            }
            BuildScriptableCullArrays(results, criteria);
            const CullingAllocationInfo& info = results.scriptable.allocationInfo;
            std::vector<float> numbers;
            size_t nanCount = 0;
            for (int32_t i = 0; i < info.visibleReflectionProbeCount; ++i)
            {
                const float extent = info.visibleReflectionProbes[i].bounds.m_Extent.x;
                // The NaN probes are counted rather than collected, because NaN is not equal to
                // itself and a list holding it could never match the expected one. A number seen
                // after the count has left zero is out of place.
                if (std::isnan(extent))
                    ++nanCount;
                else
                    EXPECT_EQ(nanCount, 0u) << "a number after a NaN size, criteria " << criteria << " " << testing::PrintToString(c.extents);
                if (!std::isnan(extent))
                    numbers.push_back(extent);
            }
            EXPECT_EQ(numbers, c.numbersInOrder) << "criteria " << criteria << " " << testing::PrintToString(c.extents);
            // Makes sure that the NaN probes are moved to the end and not dropped from the list.
            EXPECT_EQ(nanCount, c.nanCount);
        }
    }
}
