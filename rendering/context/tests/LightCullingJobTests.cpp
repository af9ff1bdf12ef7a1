// Light culling from a fake light source: exact plane boundaries and fades,
// lights added by the culling hooks, shadowed-light records and shadow-mask
// flags, stereo rectangles, and references taken and released in balance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/LightGathering.h"
#include "rendering/context/tests/LightCullingTestView.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
    // Lights stand for themselves by their index: fake pointers, counted references.
    std::vector<CullingLightRecord> g_Source;
    // Balance for each light: gathering and retaining add one, releasing takes one away, and
    // TearDown expects zero.
    std::map<SharedLightData*, int> g_References;

    // The addresses are only compared and used as map keys here, never read through. Steps of 16
    // keep them distinct: index 1 gives 0x1010 and index 2 gives 0x1020.
    SharedLightData* FakeLight(int index) { return reinterpret_cast<SharedLightData*>(static_cast<uintptr_t>(0x1000 + 16 * index)); }

    // The range of shadowed lights that one call to the shadow-caster hook was asked to cull.
    struct ShadowCullingCall { int32_t first, count; };
    std::vector<ShadowCullingCall> g_ShadowCullingCalls;

    // Puts fakes into the shared light culling hooks for the length of one test. The hook lambdas
    // capture nothing, so their state lives in the globals above and has to be reset before each
    // test.
    class LightCullingJobs : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ClearLogMessageOnce();
            g_Source.clear();
            g_Source.reserve(32); // tests keep references to the records they add
            g_References.clear();
            g_ShadowCullingCalls.clear();
            LightCullingHooks& hooks = GetLightCullingHooks();
            hooks.gatherLights = [](dynamic_array<CullingLightRecord>& lights) {
                for (const CullingLightRecord& light : g_Source)
                {
                    // The copy handed to culling counts as one reference, which culling has to
                    // give back through releaseLight.
                    ++g_References[light.light];
                    lights.push_back(light);
                }
            };
            hooks.retainLight = [](SharedLightData* light) { ++g_References[light]; };
            hooks.releaseLight = [](SharedLightData* light) { --g_References[light]; };
            // Only notes the requested range. No casters are culled, so the caster bounds in the
            // results keep their starting value.
            hooks.scheduleShadowCasterCulling = [](const LightCullingView&, LightCullingResults&, int32_t first, int32_t count) {
                g_ShadowCullingCalls.push_back({ first, count });
            };
        }
        void TearDown() override
        {
            // The default hooks come back first, so that later tests outside this fixture don't
            // reach these lambdas.
            GetLightCullingHooks() = LightCullingHooks();
            // The results of each test are local to a lambda, a block or the test body, so they
            // are destroyed by now and the references they held must be gone.
            for (const auto& [light, count] : g_References)
                EXPECT_EQ(count, 0) << "unbalanced references of light " << light;
        }

        // Adds a light that a test may still change through the returned reference. That reference
        // stays valid for up to 32 lights, the capacity reserved in SetUp; beyond that the vector
        // would move its records.
        static CullingLightRecord& AddLight(int32_t type, const Vector3f& position, float range)
        {
            CullingLightRecord& light = g_Source.emplace_back();
            // The size already counts the new record, so the first light is FakeLight(1), and the
            // light at position i of a case table is FakeLight(i + 1).
            light.light = FakeLight(static_cast<int>(g_Source.size()));
            light.instanceID = static_cast<int32_t>(g_Source.size());
            light.type = type;
            light.range = range;
            light.areaRange = range;
            light.localToWorld.SetTranslate(position);
            return light;
        }
    };

    TEST_F(LightCullingJobs, PlaneBoundariesAndFades)
    {
        // One plane keeping x >= 0; point lights of radius 2.
        struct Case { float x; bool recorded; uint8_t offScreen; float fade; };
        // The fade falls from 1 at one radius outside the plane to 0 at two: (2 · 2 - distance) /
        // 2. For x = -3 this is (4 - 3) / 2 = 0.5, and for x = -3.99 it is 0.01 / 2 = 0.005.
        const Case cases[] = {
            { 1, true, 0, 1 },
            { -1.9f, true, 0, 1 },   // within one radius: visible
            { -2, true, 1, 1 },      // exactly one radius out: off screen, fade 1
            { -3, true, 1, 0.5f },
            { -3.99f, true, 1, 0.005f },
            { -4, false, 0, 0 },     // two radii out: discarded
        };
        for (const Case& c : cases)
            AddLight(kCulledLightPoint, Vector3f(c.x, 0, -10), 2);
        LightCullingView view = PerspectiveLightCullingView();
        // With the normal along x and no offset, the distance to the plane is x itself. With a
        // plane count of 1, the view's other planes can't affect the result.
        view.planes[0] = Plane(1, 0, 0, 0);
        view.planeCount = 1;
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            LightCullingResults results;
            CullLightsAndWait(view, results);
            for (size_t i = 0; i < std::size(cases); ++i)
            {
                const ActiveLight* found = nullptr;
                // The light is searched by its pointer, since a discarded light leaves no gap and
                // shifts the positions of those after it.
                for (const ActiveLight& light : results.activeLights)
                    if (light.light == FakeLight(static_cast<int>(i + 1)))
                        found = &light;
                // A failed ASSERT returns from the lambda only, so ForEachJobWorkerCount still
                // stops the job system it started.
                ASSERT_EQ(found != nullptr, cases[i].recorded) << cases[i].x;
                if (found == nullptr)
                    continue;
                EXPECT_EQ(found->offScreen, cases[i].offScreen) << cases[i].x;
                EXPECT_NEAR(found->fade, cases[i].fade, 1e-5f) << cases[i].x;
            }
        });
    }

    TEST_F(LightCullingJobs, HookLightsFollowTheirTypeAndGrowTheIndexMap)
    {
        AddLight(kCulledLightDirectional, Vector3f(0, 0, 0), 10);
        AddLight(kCulledLightPoint, Vector3f(0, 0, -10), 2);
        // The quaternion (0, 1, 0, 0) is a half turn about y, so the spot points along -z, away
        // from the camera.
        AddLight(kCulledLightSpot, Vector3f(0, 0, -10), 2).localToWorld.SetTRS(Vector3f(0, 0, -10), Quaternionf(0, 1, 0, 0), Vector3f(1, 1, 1));
        // Static, so that the lambda below can use it without a capture. It outlives the test and
        // is therefore cleared before use.
        static std::vector<intptr_t> types;
        types.clear();
        // Acts as a culling hook: it is called once for each light type it may add to, appends its
        // lights to the shared hook data and reports through countSlot how many it added.
        auto addLights = [](void*, void*, void* hookData, void* countSlot, void* type) {
            types.push_back(reinterpret_cast<intptr_t>(type));
            LightCullingHookData& data = *static_cast<LightCullingHookData*>(hookData);
            // The type arrives as a number in a pointer, so a null pointer is type 0 and not a
            // missing value. The spot call comes as null and adds one light; the point call adds
            // two.
            const int added = type == nullptr ? 1 : 2;
            for (int i = 0; i < added; ++i)
            {
                ActiveLight& light = data.lights.emplace_back();
                // The list carries over from one call to the next, so the spot call creates light
                // 101 and the point call 102 and 103.
                light.light = FakeLight(100 + static_cast<int>(data.lights.size()));
                light.type = static_cast<int32_t>(reinterpret_cast<intptr_t>(type));
            }
            *static_cast<int32_t*>(countSlot) = added;
        };
        // The callback list is global: without the matching Unregister at the end, later tests
        // would get these extra lights.
        GetGlobalCallbacks().cullingPass.Register(addLights);
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            {
                // The inner block destroys the results before the reference counts are read below.
                LightCullingResults results;
                CullLightsAndWait(PerspectiveLightCullingView(), results);
                // The hook is called for spots first and then for points, and not for directional
                // lights. types is not cleared between runs, so a second worker count in the list
                // would make this comparison fail.
                EXPECT_EQ(types, (std::vector<intptr_t>{ kCulledLightSpot, kCulledLightPoint }));
                std::vector<SharedLightData*> order;
                for (const ActiveLight& light : results.activeLights)
                    order.push_back(light.light);
                // Lights are grouped by type, directional, spot, point, and within a type the
                // gathered ones come before those of the hook.
                EXPECT_EQ(order, (std::vector<SharedLightData*>{ FakeLight(1), FakeLight(3), FakeLight(101), FakeLight(2), FakeLight(102),
                                                                 FakeLight(103) }));
                // One gathered spot and one from the hook make 2; one gathered point light and two
                // from the hook make 3.
                EXPECT_EQ(results.counts[kOnScreenSpot], 2);
                EXPECT_EQ(results.counts[kOnScreenPoint], 3);
                // The map starts with the 3 gathered lights and grows by 3 for the hook's, each of
                // which maps to its own index, as 5 does here.
                EXPECT_EQ(results.lightIndexMap.size(), 3u + 3u);
                EXPECT_EQ(results.lightIndexMap[5], 5);
            }
            // The hook data keeps the hooks' own references; culling's copies are released.
            for (int i = 101; i <= 103; ++i)
                EXPECT_EQ(g_References[FakeLight(i)], 0);
        });
        GetGlobalCallbacks().cullingPass.Unregister(addLights);
    }

    TEST_F(LightCullingJobs, ShadowedLightsAndShadowMaskFlags)
    {
        CullingLightRecord& sun = AddLight(kCulledLightDirectional, Vector3f(0, 0, 0), 10);
        // This light's bake settings account for the directional shadow-mask flag; the strong
        // point light below carries the same settings for the local flag.
        sun.shadowType = 1;
        sun.bakeType = 1;
        sun.mixedLightingMode = 2;
        AddLight(kCulledLightDirectional, Vector3f(0, 0, 0), 10).intensity = 0.5f; // no shadows
        CullingLightRecord& strong = AddLight(kCulledLightPoint, Vector3f(0, 0, -10), 2);
        strong.shadowType = 2;
        strong.shadowStrength = 1;
        strong.bakeType = 1;
        strong.mixedLightingMode = 2;
        CullingLightRecord& weak = AddLight(kCulledLightPoint, Vector3f(0, 0, -20), 2);
        weak.shadowType = 1;
        weak.shadowStrength = 0.5f;
        // At 80 units with radius 2 the light's nearest point is 78 away, past the shadow distance
        // of 50. It stays an active light but gets no shadow record.
        AddLight(kCulledLightPoint, Vector3f(0, 0, -80), 2).shadowType = 1; // beyond the shadow distance

        LightCullingView view = PerspectiveLightCullingView();
        view.shadowCasters = true;
        view.shadowDistance = 50;
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            LightCullingResults results;
            CullLightsAndWait(view, results);
            EXPECT_EQ(results.strongShadows.size(), 3u);
            EXPECT_EQ(std::vector<uint8_t>(results.strongShadows.begin(), results.strongShadows.end()), (std::vector<uint8_t>{ 1, 0, 1 }));
            EXPECT_EQ(results.anyDirectionalLightHasShadows, 1);
            EXPECT_EQ(results.shadowMaskMixedDirectionalLight, 1);
            EXPECT_EQ(results.shadowMaskMixedLocalLight, 1);
            ASSERT_EQ(results.activeLights.size(), 5u);
            EXPECT_EQ(results.activeLights[0].light, sun.light);
            EXPECT_EQ(results.activeLights[0].shadowedLightIndex, 0);
            // -1 marks an active light without a shadowed-light record.
            EXPECT_EQ(results.activeLights[1].shadowedLightIndex, -1);
            EXPECT_EQ(results.activeLights[2].shadowedLightIndex, 1);
            EXPECT_EQ(results.activeLights[3].shadowedLightIndex, 2);
            EXPECT_EQ(results.activeLights[4].shadowsVisible, 0);
            EXPECT_EQ(results.activeLights[4].shadowedLightIndex, -1);
            ASSERT_EQ(results.shadowedLights.size(), 3u);
            // The link goes both ways: active light 2 names shadow record 1, and shadow record 1
            // names active light 2.
            EXPECT_EQ(results.shadowedLights[1].activeLightIndex, 2);
            // A minimum of +infinity is the start of an empty box that grows with each caster. The
            // fake hook adds none, so it must still be there.
            EXPECT_EQ(results.shadowedLights[0].casterBounds.m_Min.x, INFINITY);
            // Directional lights and local lights are culled in separate calls: record 0 alone,
            // then records 1 and 2. The calls pile up over runs, so this count holds for a single
            // worker count only.
            ASSERT_EQ(g_ShadowCullingCalls.size(), 2u);
            EXPECT_EQ(g_ShadowCullingCalls[0].first, 0);
            EXPECT_EQ(g_ShadowCullingCalls[0].count, 1);
            EXPECT_EQ(g_ShadowCullingCalls[1].first, 1);
            EXPECT_EQ(g_ShadowCullingCalls[1].count, 2);
        });
    }

    // A light whose range reaches everything covers the whole screen and casts shadows like any other.
    TEST_F(LightCullingJobs, InfiniteRangeShadowedLightStaysOnScreen)
    {
        const float inf = std::numeric_limits<float>::infinity();
        AddLight(kCulledLightPoint, Vector3f(0, 0, -10), inf).shadowType = 1;
        AddLight(kCulledLightPoint, Vector3f(0, 0, -10), 2).shadowType = 1;
        CullingLightRecord& spot = AddLight(kCulledLightSpot, Vector3f(0, 0, -10), inf);
        spot.shadowType = 1;
        spot.spotAngle = 60;
        // The cotangent belongs to half the spot angle: 1 / tan 30° ≈ 1.732 for 60 degrees.
        spot.spotCotangent = 1.7320508f;
        // Both ways of culling shadow casters must cope with the infinite range, so the same
        // lights run through each.
        for (const uint8_t spherical : { uint8_t(0), uint8_t(1) })
        {
            LightCullingView view = PerspectiveLightCullingView();
            view.shadowCasters = true;
            view.shadowDistance = 50;
            view.shadowCulling.sphericalShadowCulling = spherical;
            // The sphere spans z from 0 to -50, matching the shadow distance, and holds the
            // positions of all three lights.
            view.shadowCulling.shadowSphere = { Vector3f(0, 0, -25), 25 };
            ForEachJobWorkerCount({ 1 }, [&](int32_t) {
                LightCullingResults results;
                CullLightsAndWait(view, results);
                ASSERT_EQ(results.activeLights.size(), 3u);
                EXPECT_EQ(results.counts[kOnScreenPoint], 2);
                EXPECT_EQ(results.counts[kOnScreenSpot], 1);
                for (const ActiveLight& light : results.activeLights)
                {
                    EXPECT_EQ(light.visibleOnScreen, 1) << light.type << " " << light.range << " spherical " << int(spherical);
                    EXPECT_EQ(light.shadowsVisible, 1) << light.type << " " << light.range << " spherical " << int(spherical);
                    // Only the presence of a shadow record is asked for, not its position in the
                    // list.
                    EXPECT_GE(light.shadowedLightIndex, 0) << light.type << " " << light.range << " spherical " << int(spherical);
                }
                EXPECT_EQ(results.shadowedLights.size(), 3u);
            });
        }
    }

    // Infinite reach: the world box and the clip-plane flags cover everything down the
    // light, as the light lists and the light volumes drawn for it rely on them.
    // A wide spot of the float limit's range has infinite corners too.
    TEST_F(LightCullingJobs, InfiniteRangeLightBoundsReachEverywhere)
    {
        const float inf = std::numeric_limits<float>::infinity();
        // In the last case the half angle is 60 degrees, so the cone's radius at full range is
        // 1.73 times the largest float and overflows to infinity although the range itself is
        // finite.
        const struct
        {
            int32_t type;
            float range, angle, cotangent;
        } cases[] = {
            { kCulledLightPoint, inf, 60, 1.7320508f },
            { kCulledLightSpot, inf, 60, 1.7320508f },
            { kCulledLightSpot, std::numeric_limits<float>::max(), 120, 0.57735026f },
        };
        for (const auto& c : cases)
        {
            const int32_t type = c.type;
            SCOPED_TRACE(testing::Message() << "range " << c.range << " angle " << c.angle);
            // The fixture clears the source only once per test, so each case has to remove the
            // light of the case before.
            g_Source.clear();
            CullingLightRecord& light = AddLight(type, Vector3f(0, 0, -10), c.range);
            light.spotAngle = c.angle;
            light.spotCotangent = c.cotangent;
            LightCullingResults results;
            CullLightsAndWait(PerspectiveLightCullingView(), results);
            ASSERT_EQ(results.activeLights.size(), 1u) << type;
            const ActiveLight& active = results.activeLights[0];
            const AABB& box = active.worldBounds;
            // The spot is only moved, not turned, so it points along +z. The second point lies
            // about 4.2e5 off the axis at a depth of 1e6, a slope of 0.42, inside even the
            // narrower cone with its slope of 0.577.
            for (const Vector3f& far : { Vector3f(0, 0, 1e6f), Vector3f(3e5f, -3e5f, 1e6f) })
            {
                for (int axis = 0; axis < 3; ++axis)
                {
                    // A NaN centre or extent fails this comparison as well, so the box has to be
                    // infinite in a usable form: a finite centre with an infinite extent passes.
                    EXPECT_LE(std::fabs(far[axis] - box.m_Center[axis]), box.m_Extent[axis]) << type << " axis " << axis << " of " << far.z;
                }
            }
            EXPECT_EQ(active.intersectsNearPlane, 1) << type;
            EXPECT_EQ(active.intersectsFarPlane, 1) << type;
        }
    }

    TEST_F(LightCullingJobs, StereoGivesOneRectanglePerEye)
    {
        AddLight(kCulledLightPoint, Vector3f(0, 0, -10), 1);
        LightCullingView view = PerspectiveLightCullingView();
        view.eyeCount = 2;
        Matrix4x4f shift;
        shift.SetTranslate(Vector3f(-3, 0, 0)); // the right eye sees the light 3 units to its left
        // The shift is multiplied in on the right, so it moves world points before the eye's own
        // matrix projects them. The first eye keeps the plain matrix.
        view.worldToClip[1].MultiplyInPlace(shift);
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            LightCullingResults results;
            CullLightsAndWait(view, results);
            ASSERT_EQ(results.activeLights.size(), 1u);
            const ActiveLight& light = results.activeLights[0];
            EXPECT_EQ(light.stereo, 1);
            EXPECT_GT(light.screenRects[0].width, 0);
            // The light lies straight ahead of the first eye, so the middle of its rectangle is
            // the middle of the screen, 0.5. For the second eye the middle must lie further left.
            EXPECT_NEAR(light.screenRects[0].x + light.screenRects[0].width / 2, 0.5f, 1e-4f);
            EXPECT_LT(light.screenRects[1].x + light.screenRects[1].width / 2, 0.5f);
        });
    }

    TEST_F(LightCullingJobs, OutOfRangeEyeAndPlaneCountsAreClamped)
    {
        AddLight(kCulledLightPoint, Vector3f(0, 0, -10), 1);
        struct Case { int32_t eyes, planes; bool stereo; };
        // Each case has one count out of range and the other valid. Five eyes must act as stereo
        // and zero eyes as a single view, and neither 40 nor -3 planes may lose the light.
        for (const Case c : { Case{ 5, 6, true }, Case{ 0, 6, false }, Case{ 1, 40, false }, Case{ 1, -3, false } })
        {
            LightCullingView view = PerspectiveLightCullingView();
            view.eyeCount = c.eyes;
            view.planeCount = c.planes;
            ForEachJobWorkerCount({ 1 }, [&](int32_t) {
                LightCullingResults results;
                CullLightsAndWait(view, results);
                ASSERT_EQ(results.activeLights.size(), 1u) << c.eyes << " " << c.planes;
                EXPECT_EQ(results.activeLights[0].stereo, c.stereo ? 1 : 0);
            });
        }
    }

    // A light placed at NaN by a script has no distance to the camera: the budget
    // keeps the nearest of the others as without it, and the sort keeps a
    // consistent order (NaN compared as neither nearer nor farther broke it).
    TEST_F(LightCullingJobs, VisibleLightBudgetKeepsTheNearestBesideNaNPositions)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        struct Case { std::vector<float> distances; int32_t maximum; std::vector<int> kept; };
        // kept holds positions in distances. In the first case the two nearest of 20, 30, 25 and
        // 40 are 20 and 25, at positions 0 and 3. In the last only one light has a distance, so
        // one is expected although the budget is 2.
        const Case cases[] = {
            { { 20, 30, nan, 25, 40 }, 2, { 0, 3 } },
            { { nan, 50, 10, nan, 30, 20 }, 3, { 2, 5, 4 } },
            { { 35, 15, nan, 45, 5, 25, nan, 55, 10, 30, nan, 20, 50, 40, 60, nan, 65, 70 }, 4, { 4, 8, 1, 11 } },
            { { nan, 10, nan }, 2, { 1 } },
        };
        for (const Case& c : cases)
        {
            g_Source.clear();
            // A NaN distance puts NaN into both x and z, and the x of the bounding sphere is what
            // the check below recognizes such lights by.
            for (float distance : c.distances)
                AddLight(kCulledLightPoint, Vector3f(std::isnan(distance) ? nan : 0.0f, 0, -distance), 1);
            LightCullingView view = PerspectiveLightCullingView();
            view.obliqueProjection = true; // every visible light shows on screen
            view.maximumVisibleLights = c.maximum;
            ForEachJobWorkerCount({ 1 }, [&](int32_t) {
                LightCullingResults results;
                CullLightsAndWait(view, results);
                std::vector<const SharedLightData*> onScreen, expected;
                // Lights at NaN are left out, so the test does not say whether they show on
                // screen, only that they take no place from the others.
                for (const ActiveLight& light : results.activeLights)
                    if (light.visibleOnScreen != 0 && !std::isnan(light.boundingSphere.center.x))
                        onScreen.push_back(light.light);
                for (int index : c.kept)
                    expected.push_back(FakeLight(index + 1));
                // Sorting by pointer turns both lists into sets: which lights were kept matters
                // here, not their order.
                std::sort(onScreen.begin(), onScreen.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(onScreen, expected) << testing::PrintToString(c.distances);
            });
        }
    }

    // An infinite intensity on a black colour has a NaN luminance; that light
    // lights nothing and must not hold the main slot against a real sun.
    TEST(LightGathering, MainDirectionalLightIsTheBrightestThatLightsAnything)
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        struct Light { float intensity; ColorRGBA color; int32_t shadowType; int32_t renderMode; };
        struct Case { const char* name; std::vector<Light> lights; int32_t main; };
        const ColorRGBA white{ 1, 1, 1, 1 }, black{ 0, 0, 0, 1 };
        // main is the expected index. With a shadow weight of 16, intensity 1 counts as 16 and
        // beats an unshadowed 10. Render mode 2 takes a light out of the choice when another is
        // there. Infinity times a black channel is NaN, which loses to any real light in either
        // order, yet a light with no rival is still chosen.
        const Case cases[] = {
            { "brightest wins", { { 1, white, 0, 0 }, { 2, white, 0, 0 } }, 1 },
            { "first of equals", { { 1, white, 0, 0 }, { 1, white, 0, 0 } }, 0 },
            { "shadows weigh 16", { { 10, white, 0, 0 }, { 1, white, 1, 0 } }, 1 },
            { "not important skipped", { { 10, white, 0, 2 }, { 1, white, 0, 0 } }, 1 },
            { "infinite black first", { { inf, black, 1, 0 }, { 1, white, 0, 0 } }, 1 },
            { "infinite black later", { { 1, white, 0, 0 }, { inf, black, 1, 0 } }, 0 },
            { "NaN colour first", { { 1, { nan, 0, 0, 1 }, 0, 0 }, { 0.5f, white, 0, 0 } }, 1 },
            { "only a NaN one", { { inf, black, 0, 0 } }, 0 },
            { "infinite white beats all", { { 5, white, 1, 0 }, { inf, white, 0, 0 } }, 1 },
        };
        for (const Case& c : cases)
        {
            std::vector<CullingLightRecord> lights(c.lights.size());
            for (size_t i = 0; i < lights.size(); ++i)
            {
                lights[i].type = kCulledLightDirectional;
                lights[i].intensity = c.lights[i].intensity;
                lights[i].color = c.lights[i].color;
                lights[i].shadowType = c.lights[i].shadowType;
                lights[i].renderMode = c.lights[i].renderMode;
            }
            EXPECT_EQ(ChooseMainDirectionalLight(lights.data(), int32_t(lights.size())), c.main) << c.name;
        }
    }

    // The pipelines take an active light's colour as it is: an infinite intensity
    // times a channel of 0 must leave that channel 0, not make it no number.
    TEST(LightGathering, ActiveLightColourIsTheColourTimesTheIntensityWithoutNaN)
    {
        const float inf = std::numeric_limits<float>::infinity();
        struct Case { const char* name; ColorRGBA color; float intensity; ColorRGBA expected; };
        // Intensity scales red, green and blue but not alpha: { 0.5, 0, 1, 0.3 } times 2 gives {
        // 1, 0, 2, 0.3 }. With infinity a nonzero channel becomes infinite and keeps its sign.
        const Case cases[] = {
            { "finite", { 0.5f, 0, 1, 0.3f }, 2, { 1, 0, 2, 0.3f } },
            { "infinite red", { 1, 0, 0, 1 }, inf, { inf, 0, 0, 1 } },
            { "infinite black", { 0, 0, 0, 0.5f }, inf, { 0, 0, 0, 0.5f } },
            { "infinite on a negative channel", { -1, 0.5f, 0, 1 }, inf, { -inf, inf, 0, 1 } },
        };
        for (const Case& c : cases)
        {
            CullingLightRecord light;
            light.type = kCulledLightDirectional;
            light.color = c.color;
            light.intensity = c.intensity;
            ActiveLight record;
            CopyLightIntoActiveLight(light, record);
            // Equality is exact and works for infinities, while a NaN equals nothing and fails. A
            // tolerance would not do, since infinity minus infinity is NaN.
            EXPECT_EQ(record.finalColor.r, c.expected.r) << c.name;
            EXPECT_EQ(record.finalColor.g, c.expected.g) << c.name;
            EXPECT_EQ(record.finalColor.b, c.expected.b) << c.name;
            EXPECT_EQ(record.finalColor.a, c.expected.a) << c.name;
        }
    }

    // Each value must reach its threshold to keep the light: NaN reaches none,
    // and a NaN intensity would otherwise win the main-light choice.
    TEST(LightGathering, LightsKeptOnlyWhenTheirValuesReachTheThresholds)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        struct Case
        {
            const char* name;
            int32_t type;
            float intensity, range, spotAngle;
            bool kept;
        };
        // The limits are inclusive: an intensity, range or spot angle of exactly 0.001 keeps the
        // light, and an intensity of 0.0009 drops it. The directional and rectangle rows show that
        // the intensity check is not limited to point and spot lights.
        const Case cases[] = {
            { "intensity at the threshold", kCulledLightPoint, 0.001f, 1, 30, true },
            { "intensity below it", kCulledLightPoint, 0.0009f, 1, 30, false },
            { "NaN intensity, point", kCulledLightPoint, nan, 1, 30, false },
            { "NaN intensity, directional", kCulledLightDirectional, nan, 1, 30, false },
            { "NaN intensity, rectangle", kCulledLightRectangle, nan, 1, 30, false },
            { "NaN range", kCulledLightPoint, 1, nan, 30, false },
            { "zero range", kCulledLightPoint, 1, 0, 30, false },
            { "NaN spot angle", kCulledLightSpot, 1, 1, nan, false },
            { "spot at the thresholds", kCulledLightSpot, 1, 0.001f, 0.001f, true },
        };
        for (const Case& c : cases)
        {
            CullingLightRecord light;
            light.type = c.type;
            light.intensity = c.intensity;
            light.range = c.range;
            light.spotAngle = c.spotAngle;
            // The mask has all bits set, so that a rejection comes from the values under test and
            // not from the light's layers.
            EXPECT_EQ(IsLightActiveForMask(light, ~0u), c.kept) << c.name;
        }
    }
}
namespace
{
    // Culls the current source, which must hold exactly one light, and expects its rectangle to be
    // the full unit square. The comparison is exact, so a projected rectangle that only nearly
    // fills the view fails.
    void ExpectTheOneLightCoversTheWholeView()
    {
        LightCullingResults results;
        CullLightsAndWait(PerspectiveLightCullingView(), results);
        ASSERT_EQ(results.activeLights.size(), 1u);
        const ActiveLight& active = results.activeLights[0];
        EXPECT_EQ(active.visibleOnScreen, 1);
        const Rectf& rect = active.screenRects[0];
        EXPECT_EQ(rect.x, 0);
        EXPECT_EQ(rect.y, 0);
        EXPECT_EQ(rect.width, 1);
        EXPECT_EQ(rect.height, 1);
    }

    // A range near the float limit (a script's float max) is finite, yet its volume
    // cannot be projected in float: such a light covers the whole view, as an infinite one does.
    TEST_F(LightCullingJobs, LightsOfTheFloatLimitsRangeCoverTheWholeView)
    {
        const float big = std::numeric_limits<float>::max();
        // 1e38 is still below the float limit of about 3.4e38, but its square overflows, as does
        // twice the largest float. The two spots cover a cone wider than its range, with slope
        // 1.73, and a narrower one with slope 0.577.
        const struct
        {
            int32_t type;
            float range, angle, cotangent;
        } cases[] = {
            { kCulledLightPoint, big, 30, 1 },
            { kCulledLightPoint, 1e38f, 30, 1 },
            { kCulledLightSpot, big, 120, 0.57735026f },
            { kCulledLightSpot, big, 60, 1.7320508f },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " range " << c.range << " angle " << c.angle);
            g_Source.clear();
            CullingLightRecord& light = AddLight(c.type, Vector3f(0, 0, -10), c.range);
            light.spotAngle = c.angle;
            light.spotCotangent = c.cotangent;
            ExpectTheOneLightCoversTheWholeView();
        }
    }

    // A point light whose box holds the camera lights every pixel, however far its
    // range reaches: the box's faces through the near plane must not lose it.
    TEST_F(LightCullingJobs, PointLightHoldingTheCameraCoversTheWholeView)
    {
        // The light is 20 units from the camera, so even the smallest range holds it. As the range
        // grows, float steps outgrow that offset: at 1e9 neighbouring floats are 64 apart, and
        // adding or subtracting 20 changes nothing. The ranges around 1.9e7 lie where whole
        // numbers first stop being exact.
        for (const float range : { 1e3f, 1.9e7f, 3e7f, 1e8f, 1e9f, 1e20f, std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE(testing::Message() << "range " << range);
            // The helper expects a single light, so the one from the previous range has to go
            // first.
            g_Source.clear();
            AddLight(kCulledLightPoint, Vector3f(0, 0, -20), range);
            ExpectTheOneLightCoversTheWholeView();
        }
    }
}
