// Shadow-caster culling of shadowed lights: the planes bounding what may cast
// into the view, and the casters each light of a culled view gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/math/AABB.h"
#include "core/utilities/LogMessageOnce.h"
#include "lighting/lights/Light.h"
#include "lighting/lights/ShadowCasterCulling.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/context/tests/LightCullingTestView.h"

namespace
{
    // The bit in SceneNode::flags that makes a node a possible caster. A node with flags 0 is
    // dropped wherever it stands.
    constexpr uint32_t kCastsShadows = 1u << 30;

    // The plane equation at a point: positive on the inner side, 0 on the plane. It is a true
    // distance only while the normal has unit length.
    float Distance(const Plane& p, const Vector3f& v) { return p.x * v.x + p.y * v.y + p.z * v.z + p.w; }

    // The second argument says how to read the vector after it: true for the direction the light
    // shines in, false for its position. The array of six marks the view planes to leave out, and
    // the return value is the number of planes written.
    TEST(ShadowCasterCullingPlanes, LightsInsideAndAlongTheFrustum)
    {
        const LightCullingView view = PerspectiveLightCullingView();
        const bool none[6] = {};
        Plane planes[kMaxShadowCasterCullingPlanes];

        // A point light inside faces every plane: the frustum itself, no silhouette.
        ASSERT_EQ(CalculateShadowCasterCullingPlanes(view.planes, false, Vector3f(0, 0, -10), none, planes), 6);
        for (int i = 0; i < 6; ++i)
        {
            // The planes come back unchanged and in the view's order, so exact equality is right
            // here.
            EXPECT_EQ(planes[i], view.planes[i]) << i;
        }

        // Shining along the view: the far plane and four planes through its edges, parallel to the light.
        const Vector3f direction(0, 0, -1);
        ASSERT_EQ(CalculateShadowCasterCullingPlanes(view.planes, true, direction, none, planes), 5);
        // Index 5 is the far plane, the only one whose inner side faces against a light shining
        // down -z. The near and side planes face away from it and would wrongly cut off casters
        // behind the camera.
        EXPECT_EQ(planes[0], view.planes[5]);
        for (int i = 1; i < 5; ++i)
        {
            // A plane through a far edge must contain the light's direction, so its normal is at
            // right angles to it. Otherwise the plane would cut off casters far enough up the
            // light.
            EXPECT_NEAR(planes[i].x * direction.x + planes[i].y * direction.y + planes[i].z * direction.z, 0, 1e-5f) << i;
            EXPECT_GT(Distance(planes[i], Vector3f(0, 0, -50)), 0) << i; // the view's middle stays inside
            EXPECT_GT(Distance(planes[i], Vector3f(0, 0, 500)), 0) << i; // so does what lies up the light
        }

        // An excluded plane is left out though it faces the light.
        const bool noFar[6] = { false, false, false, false, false, true };
        // One fewer than the 5 above: the far plane itself goes, but the four planes through its
        // edges stay.
        EXPECT_EQ(CalculateShadowCasterCullingPlanes(view.planes, true, direction, noFar, planes), 4);

        // No light gives more planes than there is room for.
        for (int i = 0; i < 200; ++i)
        {
            const float a = 0.1f * i;
            // The three coordinates run at different rates, so the 200 samples spread around the
            // view. Cosine and sine of the same angle are never both 0, so Normalize gets a vector
            // with a length.
            const Vector3f light(std::cos(a) * 300, std::sin(a * 1.7f) * 300, std::sin(a) * 300);
            // Even samples are used as directions and need unit length, odd ones are positions and
            // keep their distance from the view.
            EXPECT_LE(CalculateShadowCasterCullingPlanes(view.planes, i % 2 == 0, i % 2 == 0 ? Normalize(light) : light, none, planes),
                      kMaxShadowCasterCullingPlanes);
        }
    }

    // One row of a scene: the name identifies it in failures, the centre becomes a box, and layer
    // and flags go into its SceneNode.
    struct Caster
    {
        const char* name;
        Vector3f center;
        int32_t layer;
        uint32_t flags;
    };

    // Owns the lights of a test. Those passed to Keep are destroyed in TearDown, which runs even
    // when an assertion has ended the test body early.
    class ShadowCasterCulling : public ::testing::Test
    {
    protected:
        void SetUp() override { ClearLogMessageOnce(); }
        void TearDown() override
        {
            for (Light* light : m_Lights)
                DestroyLight(*light);
        }
        // Registers the light for destruction, gives it hard shadows so that culling makes a
        // record for it, and turns it round. The quaternion is a half turn about y, which takes a
        // light's forward axis from +z to -z. The same light is returned, so calls can be nested.
        Light& Keep(Light& light)
        {
            m_Lights.push_back(&light);
            light.SetShadows(kShadowsHard);
            // Shines down -z, into the view.
            light.GetGameObjectPtr()->GetTransform()->SetRotation(Quaternionf(0, 1, 0, 0));
            return light;
        }

    private:
        std::vector<Light*> m_Lights;
    };

    // The lights share one scene in which the rejected casters each break a different rule: far
    // plane, view side, shadow flag, layer distance, layer mask, cone or range. A caster missing
    // from a list, or one too many, thus points to the rule at fault.
    TEST_F(ShadowCasterCulling, EachShadowedLightOfAViewGetsTheCastersItsPlanesShapeAndLayersKeep)
    {
        const Caster casters[] = {
            { "in view", { 0, 0, -50 }, 0, kCastsShadows },
            { "behind the camera, up the sun", { 0, 0, 30 }, 0, kCastsShadows },
            { "past the far plane", { 0, 0, -150 }, 0, kCastsShadows },
            { "beside the view", { 200, 0, -50 }, 0, kCastsShadows },
            { "casts no shadow", { 0, 0, -50 }, 0, 0 },
            { "past its layer's shadow distance", { 0, 0, -50 }, 3, kCastsShadows },
            { "within its layer's shadow distance", { 0, 0, -10 }, 3, kCastsShadows },
            { "on a layer the lights skip", { 0, 0, -50 }, 5, kCastsShadows },
            { "in the spot's cone", { 0, 0, -25 }, 0, kCastsShadows },
            { "beside the spot's cone", { 5, 0, -22 }, 0, kCastsShadows },
            { "near the point light", { 22, 0, -50 }, 0, kCastsShadows },
            { "beyond the point light's range", { 30, 0, -50 }, 0, kCastsShadows },
        };
        const int32_t count = static_cast<int32_t>(std::size(casters));
        // The three arrays share one index. Culling returns these indices, and they lead back to
        // the names and boxes.
        std::vector<SceneNode> nodes(count);
        std::vector<AABB> bounds(count);
        for (int32_t i = 0; i < count; ++i)
        {
            nodes[i].layer = casters[i].layer;
            nodes[i].flags = casters[i].flags;
            bounds[i] = AABB(casters[i].center, Vector3f(0.5f, 0.5f, 0.5f));
        }

        // A distance of 0 sets no limit, so only layer 3 is limited. At 20, its caster 10 units
        // away stays and the one 50 units away goes.
        float layerDistances[SharedLightData::kLayerCount] = {};
        layerDistances[3] = 20;
        const uint32_t mask = ~(1u << 5);
        Light& sun = Keep(MakeLight(kLightDirectional));
        // With a range of 10 the cone runs from z = -20 to z = -30. It contains the caster at -25
        // but not the one at -50, and at -22 it is still far too narrow to reach x = 5.
        Light& spot = Keep(MakeLight(kLightSpot, Vector3f(0, 0, -20)));
        spot.SetRange(10);
        // With a range of 5 the light reaches the box at x = 22. The box at x = 30 begins at 29.5,
        // which is 9.5 units away.
        Light& point = Keep(MakeLight(kLightPoint, Vector3f(20, 0, -50)));
        point.SetRange(5);
        for (Light* light : { &sun, &spot, &point })
        {
            light->SetLayerShadowCullDistances(layerDistances);
            light->SetCullingMask(mask);
        }

        LightCullingView view = PerspectiveLightCullingView();
        view.shadowCasters = true;
        view.shadowDistance = 100;
        view.shadowCulling.sphericalShadowCulling = 1;
        // The sphere spans z = -100 to 20. The caster at z = 30 lies outside it but up the sun's
        // direction, so its shadow can still fall inside.
        view.shadowCulling.shadowSphere = BoundingSphere{ Vector3f(0, 0, -40), 60 };
        // The scene goes into list 1 and list 0 stays empty, which shows that results are kept
        // apart by list and that an empty list does no harm.
        view.casterLists[1] = RendererSource{ bounds.data(), nodes.data(), count, 0 };
        view.casterListCount = 2;
        // The outcome must not depend on how the work is split, so the same scene is culled with
        // no worker, one and eight, each time into new results.
        ForEachJobWorkerCount({ 0, 1, 8 }, [&](int32_t workers) {
            LightCullingResults results;
            CullLightsAndWait(view, results);

            std::map<int32_t, std::vector<std::string>> kept;
            for (ShadowedLightCullingRecord& record : results.shadowedLights)
            {
                // CullLightsAndWait is followed by a wait on each record's own fence. The casters,
                // their count and their bounds may be read only after it.
                WaitForFence(record.fence);
                const ActiveLight& light = results.activeLights[size_t(record.activeLightIndex)];
                EXPECT_TRUE(record.casters[0].empty());
                // Rebuilt from the corners of the boxes that were kept, so a record whose bounds
                // also cover a rejected caster fails.
                MinMaxAABB expectedBounds;
                for (int32_t i : record.casters[1])
                {
                    // Grouping by type works because the scene has one light of each. Names are
                    // added in the order of the record, so the comparisons below also require the
                    // casters to keep their scene order.
                    kept[light.type].push_back(casters[i].name);
                    expectedBounds.Encapsulate(bounds[i].m_Center - bounds[i].m_Extent);
                    expectedBounds.Encapsulate(bounds[i].m_Center + bounds[i].m_Extent);
                }
                EXPECT_EQ(record.casterCount, static_cast<int32_t>(record.casters[1].size()));
                EXPECT_EQ(record.casterBounds.m_Min, expectedBounds.m_Min);
                EXPECT_EQ(record.casterBounds.m_Max, expectedBounds.m_Max);
                // Only the spot's shape is given as planes. The point light reports none and still
                // drops the caster beyond its range.
                EXPECT_EQ(record.lightPlaneCount, light.type == kLightSpot ? 6 : 0);
            }
            using Names = std::vector<std::string>;
            // Seven of the twelve remain. The sun has no range or cone, so it loses only the
            // casters past the far plane, beside the view, without the shadow flag, past the layer
            // distance and on the masked layer. A light with no casters gives an empty list here.
            EXPECT_EQ(kept[kLightDirectional], (Names{ "in view", "behind the camera, up the sun", "within its layer's shadow distance",
                                                       "in the spot's cone", "beside the spot's cone", "near the point light",
                                                       "beyond the point light's range" }));
            EXPECT_EQ(kept[kLightSpot], (Names{ "in the spot's cone" }));
            EXPECT_EQ(kept[kLightPoint], (Names{ "near the point light" }));
            EXPECT_EQ(results.shadowedLights.size(), 3u) << workers << " workers";
        });
    }

    TEST_F(ShadowCasterCulling, AScriptsCullingMatrixBoundsTheCastersInPlaceOfTheLightsShape)
    {
        // The spot at z = -20 shines down -z; the matrix's box lies along the light's -z axis, up to the camera.
        const Caster casters[] = {
            { "in the spot's cone", { 0, 0, -25 }, 0, kCastsShadows },
            { "between camera and spot", { 0, 0, -10 }, 0, kCastsShadows },
            { "beside both", { 10, 0, -10 }, 0, kCastsShadows },
        };
        const int32_t count = static_cast<int32_t>(std::size(casters));
        std::vector<SceneNode> nodes(count);
        std::vector<AABB> bounds(count);
        for (int32_t i = 0; i < count; ++i)
        {
            nodes[i].flags = casters[i].flags;
            bounds[i] = AABB(casters[i].center, Vector3f(0.5f, 0.5f, 0.5f));
        }
        Matrix4x4f ortho;
        // In world space the box runs from z = -19 to z = 10 with x and y within 3. It holds the
        // caster at z = -10, while the one at -25 is behind it and the one at x = 10 is beside it.
        ortho.SetOrtho(-3, 3, -3, 3, 1, 30);
        Matrix4x4f perspective;
        // At z = -10, ten units from the light, the 30 degree pyramid is about 2.7 wide to each
        // side, so it keeps the same caster as the orthographic box.
        perspective.SetPerspective(30, 1, 1, 30);

        struct Case
        {
            const char* name;
            // The first case passes a matrix with this set to false, which must leave the light's
            // own cone in charge.
            bool use;
            const Matrix4x4f* matrix;
            std::vector<std::string> kept;
            // An orthographic matrix culls by the view as a light shining down -z would.
            int32_t cullingPlanes;
        };
        const Case cases[] = {
            { "no override", false, &ortho, { "in the spot's cone" }, 6 },
            { "orthographic", true, &ortho, { "between camera and spot" }, 5 },
            { "perspective", true, &perspective, { "between camera and spot" }, 6 },
        };
        Light& spot = Keep(MakeLight(kLightSpot, Vector3f(0, 0, -20)));
        spot.SetRange(10);
        LightCullingView view = PerspectiveLightCullingView();
        view.shadowCasters = true;
        view.shadowDistance = 100;
        view.casterLists[0] = RendererSource{ bounds.data(), nodes.data(), count, 0 };
        view.casterListCount = 1;
        ForEachJobWorkerCount({ 0, 4 }, [&](int32_t) {
            for (const Case& c : cases)
            {
                // One light serves all cases, so the override is set anew before each culling,
                // including switching it off.
                spot.SetShadowMatrixOverride(c.use, *c.matrix);
                LightCullingResults results;
                CullLightsAndWait(view, results);
                ASSERT_EQ(results.shadowedLights.size(), 1u) << c.name;
                ShadowedLightCullingRecord& record = results.shadowedLights[0];
                WaitForFence(record.fence);
                std::vector<std::string> kept;
                for (int32_t i : record.casters[0])
                    kept.push_back(casters[i].name);
                EXPECT_EQ(kept, c.kept) << c.name;
                // A matrix replaces the cone's planes one for one: its box or pyramid also has six
                // sides.
                EXPECT_EQ(record.lightPlaneCount, 6) << c.name;
                // This counts the planes made from the view. The spot stands inside the view, so
                // all six face it. An orthographic matrix is treated as a direction along the view
                // and gives the 5 found in the first test.
                EXPECT_EQ(record.cullingPlaneCount, c.cullingPlanes) << c.name;
            }
        });
    }
}

namespace
{
    // A script's NaN or negative layer distance, on the light or the camera, is
    // no limit: the other side's limit holds alone, whichever side has one.
    TEST_F(ShadowCasterCulling, UnusableLayerDistancesLeaveTheOtherSidesLimit)
    {
        const float nan = std::nanf("");
        // The kept list holds scene indices: 0 is the box 10 units away and 1 the box 50 units
        // away. Any usable limit of 20 keeps just the first, and without one both stay.
        struct Case { float light, camera; std::vector<int32_t> kept; };
        const Case cases[] = {
            { nan, 0, { 0, 1 } }, { nan, 20, { 0 } }, { -5, 0, { 0, 1 } }, { -5, 20, { 0 } },
            { 20, nan, { 0 } }, { 20, -5, { 0 } }, { nan, -5, { 0, 1 } }, { 20, 0, { 0 } },
        };
        std::vector<SceneNode> nodes(2);
        std::vector<AABB> bounds = { AABB(Vector3f(0, 0, -10), Vector3f(0.5f, 0.5f, 0.5f)), AABB(Vector3f(0, 0, -50), Vector3f(0.5f, 0.5f, 0.5f)) };
        for (SceneNode& node : nodes)
        {
            // Both boxes are on layer 3, the one layer that gets a distance on either side.
            node.layer = 3;
            node.flags = kCastsShadows;
        }
        Light& sun = Keep(MakeLight(kLightDirectional));
        for (const Case& c : cases)
        {
            float layerDistances[SharedLightData::kLayerCount] = {};
            layerDistances[3] = c.light;
            sun.SetLayerShadowCullDistances(layerDistances);
            // Made anew for each case so that no camera limit is left over from the one before.
            // The light's distances are overwritten instead.
            LightCullingView view = PerspectiveLightCullingView();
            view.shadowCasters = true;
            view.shadowDistance = 100;
            view.shadowCulling.sphericalShadowCulling = 1;
            view.shadowCulling.shadowSphere = BoundingSphere{ Vector3f(0, 0, -40), 60 };
            view.layerShadowCullDistances[3] = c.camera;
            view.casterLists[0] = RendererSource{ bounds.data(), nodes.data(), 2, 0 };
            view.casterListCount = 1;
            ForEachJobWorkerCount({ 1 }, [&](int32_t) {
                LightCullingResults results;
                CullLightsAndWait(view, results);
                ASSERT_EQ(results.shadowedLights.size(), 1u);
                WaitForFence(results.shadowedLights[0].fence);
                const dynamic_array<int32_t>& kept = results.shadowedLights[0].casters[0];
                // Copied into a standard vector to compare with the expected indices. The message
                // gives both distances because the cases have no names.
                EXPECT_EQ(std::vector<int32_t>(kept.begin(), kept.end()), c.kept) << "light " << c.light << ", camera " << c.camera;
            });
        }
    }
}

namespace
{
    // A spot light of unlimited range still bounds its casters by a cone: the planes it
    // reports are numbers, and casters outside the cone are dropped as for any range.
    TEST_F(ShadowCasterCulling, ASpotOfUnlimitedRangeKeepsACone)
    {
        // The first caster is 30 units from the spot, past the range of 10 used in the other
        // tests, so it stays only if the range really has no end. The other two check the sides
        // and the tip of the cone.
        const Caster casters[] = {
            { "in the spot's cone", { 0, 0, -50 }, 0, kCastsShadows },
            { "beside the spot's cone", { 5, 0, -22 }, 0, kCastsShadows },
            { "behind the spot", { 0, 0, -10 }, 0, kCastsShadows },
        };
        const int32_t count = static_cast<int32_t>(std::size(casters));
        std::vector<SceneNode> nodes(count);
        std::vector<AABB> bounds(count);
        for (int32_t i = 0; i < count; ++i)
        {
            nodes[i].flags = casters[i].flags;
            bounds[i] = AABB(casters[i].center, Vector3f(0.5f, 0.5f, 0.5f));
        }
        Light& spot = Keep(MakeLight(kLightSpot, Vector3f(0, 0, -20)));
        // Infinity times 0 is NaN, so a cone built by scaling with the range could give planes
        // that are not numbers. The finite checks at the end look for this.
        spot.SetRange(INFINITY);
        LightCullingView view = PerspectiveLightCullingView();
        view.shadowCasters = true;
        view.shadowDistance = 100;
        view.casterLists[0] = RendererSource{ bounds.data(), nodes.data(), count, 0 };
        view.casterListCount = 1;
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            LightCullingResults results;
            CullLightsAndWait(view, results);
            ASSERT_EQ(results.shadowedLights.size(), 1u);
            ShadowedLightCullingRecord& record = results.shadowedLights[0];
            WaitForFence(record.fence);
            std::vector<std::string> kept;
            for (int32_t i : record.casters[0])
                kept.push_back(casters[i].name);
            EXPECT_EQ(kept, std::vector<std::string>{ "in the spot's cone" });
            // Stops here on a wrong count, before the loop reads six planes.
            ASSERT_EQ(record.lightPlaneCount, 6);
            for (int32_t i = 0; i < 6; ++i)
            {
                const Plane& p = record.lightPlanes[i];
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w)) << "plane " << i;
            }
        });
    }
}
