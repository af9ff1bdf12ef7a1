// Light culling with real lights through the light manager: the gathering
// filters, the main directional light, the visible-light budget, screen
// rectangles, off-screen fades, "Unsupported light type", references, and the
// same results whatever the job worker count.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/RenderTexture.h"
#include "lighting/lights/Light.h"
#include "lighting/lights/LightManager.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/tests/GeometryTestRandom.h"
#include "rendering/context/tests/LightCullingTestView.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
    // Turns a light to shine down -z, into the view.
    void FaceTheView(Light& light)
    {
        // With x, y, z, w in that order this is a half turn about the y axis, which takes +z to
        // -z.
        light.GetGameObjectPtr()->GetTransform()->SetRotation(Quaternionf(0, 1, 0, 0));
    }

    // The caller owns the light: either pass it to Keep or destroy it in the test.
    Light& MakeDirectional(float intensity, int32_t shadows = kShadowsNone, int32_t renderMode = 0)
    {
        Light& light = MakeLight(kLightDirectional);
        light.SetIntensity(intensity);
        light.SetShadows(shadows);
        light.SetRenderMode(renderMode);
        return light;
    }

    Light& MakePoint(const Vector3f& position, float range)
    {
        Light& light = MakeLight(kLightPoint, position);
        light.SetRange(range);
        return light;
    }

    // Culling sees the lights registered with the manager, so one left behind by a test would turn
    // up in the results of the next. Lights given to Keep are destroyed after the test, whether it
    // passed or not.
    class LightCulling : public ::testing::Test
    {
    protected:
        // Forgets which once-only messages were logged, so a test that expects one gets it
        // whatever ran before.
        void SetUp() override { ClearLogMessageOnce(); }
        void TearDown() override
        {
            // A light the test destroys itself must not also be in this list, or it would be
            // destroyed twice.
            for (Light* light : m_Lights)
                DestroyLight(*light);
        }
        // Returns the light it was given, so a setter can follow in the same statement.
        Light& Keep(Light& light)
        {
            m_Lights.push_back(&light);
            return light;
        }
        // Reduces the results to the addresses of the lights' records. A test compares these with
        // GetSharedData, so both the choice of lights and their order are checked.
        static std::vector<const SharedLightData*> Order(const LightCullingResults& results)
        {
            std::vector<const SharedLightData*> order;
            for (const ActiveLight& light : results.activeLights)
                order.push_back(light.light);
            return order;
        }

    private:
        std::vector<Light*> m_Lights;
    };

    // Only the main light moves to the front; the others stay in gathering order and are not
    // sorted by brightness.
    TEST_F(LightCulling, MainDirectionalLightComesFirst)
    {
        // The numbers in order are indices into the case's lights, listed as the results should
        // hold them.
        struct DirectionalSettings { float intensity; int32_t shadows; int32_t renderMode; };
        struct Case { const char* name; std::vector<DirectionalSettings> lights; std::vector<int> order; };
        // In the first case the light of intensity 2 moves ahead and 0.5 still precedes 1, giving
        // 1, 0, 2. In the second, soft shadows make 1 count as 16, which beats the unshadowed 10.
        // A light with render mode 2 can't be main but is still listed.
        const Case cases[] = {
            { "brightest", { { 0.5f, 0, 0 }, { 2, 0, 0 }, { 1, 0, 0 } }, { 1, 0, 2 } },
            { "shadows weigh sixteen times", { { 10, 0, 0 }, { 1, kShadowsSoft, 0 } }, { 1, 0 } },
            { "first of equals", { { 1, 0, 0 }, { 1, 0, 0 } }, { 0, 1 } },
            { "render mode 2 is never main", { { 5, 0, 2 }, { 1, 0, 0 } }, { 1, 0 } },
            { "no main light", { { 5, 0, 2 } }, { 0 } },
        };
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            for (const Case& c : cases)
            {
                // Made per case and not given to Keep, because a case must see no lights but its
                // own.
                std::vector<Light*> lights;
                for (const DirectionalSettings& settings : c.lights)
                    lights.push_back(&MakeDirectional(settings.intensity, settings.shadows, settings.renderMode));
                {
                    // The inner block ends before the lights are destroyed, so the results have
                    // let go of the records by then.
                    LightCullingResults results;
                    CullLightsAndWait(PerspectiveLightCullingView(), results);
                    std::vector<const SharedLightData*> expected;
                    for (int index : c.order)
                        expected.push_back(&lights[index]->GetSharedData());
                    EXPECT_EQ(Order(results), expected) << c.name;
                    // In the last case the only light has render mode 2, so there is no main light
                    // although one light is listed.
                    EXPECT_EQ(results.hasMainLight, std::string(c.name) == "no main light" ? 0 : 1) << c.name;
                    EXPECT_EQ(results.counts[kOnScreenDirectional], static_cast<int64_t>(c.lights.size()));
                    for (const ActiveLight& light : results.activeLights)
                    {
                        // A directional light has no position or range to bound it: it covers the
                        // whole screen and its box is infinite.
                        EXPECT_EQ(light.screenRects[0].width, 1);
                        EXPECT_EQ(light.visibleOnScreen, 1);
                        EXPECT_TRUE(std::isinf(light.worldBounds.m_Extent.x));
                    }
                }
                for (Light* light : lights)
                    DestroyLight(*light);
            }
        });
    }

    // The lights share one spot in front of the camera, so what separates the dropped ones from
    // the kept one is their settings and not where they are.
    TEST_F(LightCulling, GatheringKeepsOnlyLightsTheViewCanUse)
    {
        Light& kept = Keep(MakePoint(Vector3f(0, 0, -10), 2));
        Keep(MakePoint(Vector3f(0, 0, -10), 2)).SetIntensity(0.0005f);
        // This light reaches layer 7 only, the one layer the view below leaves out, so the two
        // masks have no bit in common.
        Keep(MakePoint(Vector3f(0, 0, -10), 2)).SetCullingMask(1u << 7);
        Keep(MakePoint(Vector3f(0, 0, -10), 0));
        Keep(MakeLight(kLightSpot, Vector3f(0, 0, -10))).SetRange(0.0005f); // spots need range and angle of 0.001
        // NaN passes the light's own clamps; culling must still drop it.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        Keep(MakePoint(Vector3f(0, 0, -10), 2)).SetRange(nan);
        Keep(MakeLight(kLightSpot, Vector3f(0, 0, -10))).SetSpotAngle(nan);
        // Set up like the kept light, so its baking output is the only reason to drop it.
        Light& baked = Keep(MakePoint(Vector3f(0, 0, -10), 2));
        LightBakingOutput output;
        output.isBaked = true;
        output.lightmapBakeMode.lightmapBakeType = kLightmapBakeBaked;
        baked.SetBakingOutput(output);
        Keep(MakeLight(kLightDisc, Vector3f(0, 0, -10)));

        ForEachJobWorkerCount({ 2 }, [&](int32_t) {
            LightCullingView view = PerspectiveLightCullingView();
            // All layers but 7. The other lights still share layers with the view and have to be
            // dropped for their own reasons.
            view.cullingMask = ~(1u << 7);
            LightCullingResults results;
            CullLightsAndWait(view, results);
            EXPECT_EQ(Order(results), (std::vector<const SharedLightData*>{ &kept.GetSharedData() }));
            // The scene holds several point lights; the count must cover only the one that passed,
            // in agreement with the list.
            EXPECT_EQ(results.counts[kOnScreenPoint], 1);
        });
    }

    // Directional lights use up the budget first, and what remains goes to the nearest local
    // lights.
    TEST_F(LightCulling, VisibleLightBudget)
    {
        Keep(MakeDirectional(1));
        Keep(MakeDirectional(0.5f));
        // Points straight ahead at increasing distance, pushed in reverse order.
        std::vector<Light*> points;
        // Counting down puts the farthest first: points[0] is at z = -50 and points[4] at z = -10.
        // Gathering order is thus the reverse of distance order, and the two can't be confused.
        for (int i = 5; i >= 1; --i)
            points.push_back(&Keep(MakePoint(Vector3f(0, 0, -10.0f * i), 2)));
        // The numbers in nearest index points, in the order the results should hold them after the
        // directional lights.
        struct Case { int32_t maximum; int64_t directional; std::vector<int> nearest; };
        // With a maximum of 4 the two directional lights leave room for two: points 4 and 3, at
        // distances 10 and 20, nearest first. With 1 even a directional light is dropped, while 0
        // keeps both of them.
        const Case cases[] = {
            { -1, 2, { 0, 1, 2, 3, 4 } }, // no limit: all, in gathering order
            { 0, 2, {} },                 // directional lights stay
            { 1, 1, {} },                 // fewer than the directional lights
            { 2, 2, {} },
            { 4, 2, { 4, 3 } },           // the two nearest
        };
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            for (const Case& c : cases)
            {
                LightCullingView view = PerspectiveLightCullingView();
                view.maximumVisibleLights = c.maximum;
                LightCullingResults results;
                CullLightsAndWait(view, results);
                EXPECT_EQ(results.counts[kOnScreenDirectional], c.directional) << c.maximum;
                std::vector<const SharedLightData*> expected;
                for (int index : c.nearest)
                    expected.push_back(&points[index]->GetSharedData());
                std::vector<const SharedLightData*> order = Order(results);
                // The directional lights come first in the results, so cutting them off the front
                // leaves the points alone.
                order.erase(order.begin(), order.begin() + c.directional);
                EXPECT_EQ(order, expected) << c.maximum;
            }
        });
    }

    // The light's box (half size = range) projected corner by corner; all in front of the camera.
    Rectf BruteForceRect(const Matrix4x4f& worldToClip, const Vector3f& center, float half)
    {
        // Starting from the infinities lets the first corner set all four limits.
        float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (int corner = 0; corner < 8; ++corner)
        {
            // The bits of the corner number choose the signs of x, y and z. Corner 5, binary 101,
            // is +half, -half, +half.
            const Vector3f p = center + Vector3f((corner & 1) ? half : -half, (corner & 2) ? half : -half, (corner & 4) ? half : -half);
            float clip[4];
            // Multiplies the matrix by the point with a fourth coordinate of 1, which brings in
            // the translation column.
            for (int r = 0; r < 4; ++r)
                clip[r] = worldToClip.Get(r, 0) * p.x + worldToClip.Get(r, 1) * p.y + worldToClip.Get(r, 2) * p.z + worldToClip.Get(r, 3);
            // Dividing by w gives the screen position. This holds only while w is positive, hence
            // the need for the whole box to be in front of the camera.
            minX = std::fmin(minX, clip[0] / clip[3]);
            maxX = std::fmax(maxX, clip[0] / clip[3]);
            minY = std::fmin(minY, clip[1] / clip[3]);
            maxY = std::fmax(maxY, clip[1] / clip[3]);
        }
        // Cut to the screen before the conversion, so a box reaching past the edge gives the part
        // that shows.
        minX = std::fmax(minX, -1), minY = std::fmax(minY, -1), maxX = std::fmin(maxX, 1), maxY = std::fmin(maxY, 1);
        // Takes -1..1 to 0..1. Limits of -0.5 and 0.5 give a start of 0.25 and a width of 0.5; the
        // added 1 cancels out in the sizes, which are only halved.
        return Rectf{ (minX + 1) / 2, (minY + 1) / 2, (maxX - minX) / 2, (maxY - minY) / 2 };
    }

    // The culling code and the corner-by-corner reference may round differently, so the fields are
    // compared within a small tolerance.
    void ExpectRect(const Rectf& actual, const Rectf& expected)
    {
        EXPECT_NEAR(actual.x, expected.x, 1e-4f);
        EXPECT_NEAR(actual.y, expected.y, 1e-4f);
        EXPECT_NEAR(actual.width, expected.width, 1e-4f);
        EXPECT_NEAR(actual.height, expected.height, 1e-4f);
    }

    // Four lights with different outcomes: on screen, off screen but fading, far beyond the view,
    // and dropped altogether.
    TEST_F(LightCulling, ScreenRectanglesFadesAndFarSpots)
    {
        // Off the axis by different amounts in x and y, so a swapped or mirrored axis would show
        // in the rectangle.
        Light& ahead = Keep(MakePoint(Vector3f(3, -2, -20), 2));
        // Behind the camera on its axis: the near plane gives t = -(z + 0.3) = -1.2 r.
        Light& behind = Keep(MakePoint(Vector3f(0, 0, 5.7f), 5));
        Light& farSpot = Keep(MakeLight(kLightSpot, Vector3f(0, 0, -105)));
        farSpot.SetRange(10);
        farSpot.SetSpotAngle(90);
        // Shining away from the camera, the spot has its nearest point at its own position, z =
        // -105. Unturned, its range of 10 would bring it back to z = -95.
        FaceTheView(farSpot);
        Light& gone = Keep(MakePoint(Vector3f(0, 0, 30), 5)); // beyond twice its radius

        ForEachJobWorkerCount({ 2 }, [&](int32_t) {
            // On-screen points, then off-screen spots and points: the far spot shows
            // on no eye, so it is off screen with fade 1.
            LightCullingView view = PerspectiveLightCullingView();
            LightCullingResults results;
            CullLightsAndWait(view, results);
            EXPECT_EQ(results.counts[kOnScreenSpot], 0);
            EXPECT_EQ(results.counts[kOnScreenPoint], 1);
            EXPECT_EQ(results.counts[kOffScreenSpot], 1);
            EXPECT_EQ(results.counts[kOffScreenPoint], 1);
            // Three of the four lights remain. The test must stop here on a mismatch, since the
            // entries are read by index below.
            ASSERT_EQ(results.activeLights.size(), 3u);
            for (const ActiveLight& light : results.activeLights)
                EXPECT_NE(light.light, &gone.GetSharedData());

            const ActiveLight& point = results.activeLights[0];
            EXPECT_EQ(point.light, &ahead.GetSharedData());
            // The expected rectangle comes from the box around the light's range, so the half size
            // is the range of 2.
            ExpectRect(point.screenRects[0], BruteForceRect(view.worldToClip[0], Vector3f(3, -2, -20), 2));
            EXPECT_EQ(point.fade, 1);
            EXPECT_EQ(point.visibleOnScreen, 1);
            // The second vector is the half size of the box, not its full size.
            EXPECT_EQ(point.worldBounds, AABB(Vector3f(3, -2, -20), Vector3f(2, 2, 2)));

            // Off-screen lights follow the on-screen ones, spots ahead of points, so the far spot
            // is entry 1 and the point behind the camera entry 2.
            const ActiveLight& spotOff = results.activeLights[1];
            EXPECT_EQ(spotOff.light, &farSpot.GetSharedData());
            EXPECT_EQ(spotOff.offScreen, 1);
            EXPECT_EQ(spotOff.fade, 1);

            const ActiveLight& off = results.activeLights[2];
            EXPECT_EQ(off.light, &behind.GetSharedData());
            EXPECT_EQ(off.offScreen, 1);
            // The fade falls from 1 at one radius behind the near plane to 0 at two: 2 - 1.2 =
            // 0.8. The dropped light is 30.3 behind with a radius of 5, about six radii.
            EXPECT_NEAR(off.fade, 0.8f, 1e-4f);

            // An oblique projection gives every visible local light the whole
            // viewport; the far spot is then on screen, but its nearest point lies
            // beyond the far plane: recorded, not visible, zero rectangles.
            view.obliqueProjection = true;
            LightCullingResults oblique;
            CullLightsAndWait(view, oblique);
            ASSERT_EQ(oblique.counts[kOnScreenSpot], 1);
            ASSERT_EQ(oblique.activeLights.size(), 3u);
            // The spot is on screen this time, so it moves ahead of the point to entry 0.
            const ActiveLight& spot = oblique.activeLights[0];
            EXPECT_EQ(spot.light, &farSpot.GetSharedData());
            EXPECT_EQ(spot.offScreen, 0);
            EXPECT_EQ(spot.visibleOnScreen, 0);
            ExpectRect(spot.screenRects[0], Rectf{});
            ExpectRect(oblique.activeLights[1].screenRects[0], Rectf{ 0, 0, 1, 1 });
        });
    }

    TEST_F(LightCulling, UnsupportedLightTypeIsLoggedAndSkipped)
    {
        // Made before the valid light and otherwise set up like it, so the test also shows that
        // gathering carries on past the bad type.
        Light& odd = Keep(MakePoint(Vector3f(0, 0, -10), 2));
        // The setter lets the unknown number through; it is culling that reports it.
        odd.SetType(7);
        Light& point = Keep(MakePoint(Vector3f(0, 0, -10), 2));
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            LogCapture log;
            LightCullingResults results;
            CullLightsAndWait(PerspectiveLightCullingView(), results);
            EXPECT_EQ(Order(results), (std::vector<const SharedLightData*>{ &point.GetSharedData() }));
            int errors = 0;
            for (const LogCapture::Entry& entry : log.entries())
                if (entry.message == "Unsupported light type")
                {
                    ++errors;
                    // The mode is a set of flags, so only the error bit is tested and others may
                    // be set as well.
                    EXPECT_EQ(entry.mode & kLogError, kLogError);
                    // The message must carry the id of the offending light, so that it can be
                    // found from the log.
                    EXPECT_EQ(entry.instanceID, odd.GetInstanceID());
                }
            EXPECT_EQ(errors, 1);
        });
    }

    // The results keep the records alive while they are in use, with one reference per listed
    // light.
    TEST_F(LightCulling, ActiveLightsHoldReferencesUntilTheResultsGo)
    {
        Light& point = Keep(MakePoint(Vector3f(0, 0, -10), 2));
        Light& sun = Keep(MakeDirectional(1));
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            // The light and other holders have references of their own, so only the difference
            // from this starting count matters.
            const int32_t pointBefore = point.GetSharedData().GetReferenceCount();
            const int32_t sunBefore = sun.GetSharedData().GetReferenceCount();
            {
                LightCullingResults results;
                CullLightsAndWait(PerspectiveLightCullingView(), results);
                EXPECT_EQ(point.GetSharedData().GetReferenceCount(), pointBefore + 1);
                EXPECT_EQ(sun.GetSharedData().GetReferenceCount(), sunBefore + 1);
            }
            EXPECT_EQ(point.GetSharedData().GetReferenceCount(), pointBefore);
            EXPECT_EQ(sun.GetSharedData().GetReferenceCount(), sunBefore);
        });
    }

    // A destroyed texture's id is handed to another texture once enough others
    // were freed after it: a culled light must not name it any longer.
    TEST_F(LightCulling, ADestroyedCookieIsNoLongerCulledWithTheLight)
    {
        // The device is declared ahead of the scope that makes it current, so it is destroyed
        // after that scope has ended.
        StubGfxDevice device;
        CurrentGfxDeviceScope deviceScope(device);
        Light& point = Keep(MakePoint(Vector3f(0, 0, -10), 2));
        CookieTexture& cookie = MakeCookie(32, 32, 4);
        point.SetCookie(&cookie);
        // Noted now, because the cookie can't be asked for its id once it is destroyed.
        const TextureID cookieID = cookie.GetTextureID();
        ASSERT_NE(cookieID, 0);
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            {
                LightCullingResults results;
                CullLightsAndWait(PerspectiveLightCullingView(), results);
                ASSERT_EQ(results.activeLights.size(), 1u);
                EXPECT_EQ(results.activeLights[0].hasCookie, 1);
                EXPECT_EQ(results.activeLights[0].cookieParams.texture, cookieID);
            }
            // The light is not told to drop its cookie: it still has it assigned when the texture
            // goes.
            DestroyObject(cookie);
            CookieTexture* unrelated = nullptr;
            // A freed id has to wait until enough others are freed after it, and a turn of this
            // loop frees one. Twice the delay is ample, and the limit ends the loop if the id does
            // not come back.
            for (int i = 0; i < 2 * TextureIDAllocator::kReuseDelay && unrelated == nullptr; ++i)
            {
                CookieTexture& texture = MakeCookie(8, 8, 4);
                // The texture that received the old id stays alive, so during the next cull the id
                // names a live texture that is not the light's cookie.
                if (texture.GetTextureID() == cookieID)
                    unrelated = &texture;
                else
                    DestroyObject(texture);
            }
            // Without a reused id the cull below would not be testing the case it is meant for.
            ASSERT_NE(unrelated, nullptr) << "the cookie's id came back";

            LightCullingResults results;
            CullLightsAndWait(PerspectiveLightCullingView(), results);
            ASSERT_EQ(results.activeLights.size(), 1u);
            EXPECT_EQ(results.activeLights[0].hasCookie, 0);
            EXPECT_EQ(results.activeLights[0].cookieParams.texture, 0);
            EXPECT_EQ(point.GetSharedData().hasCookie, 0) << "the light's own record, which the loops' light set-up reads";
            DestroyObject(*unrelated);
        });
    }

    // A render texture not yet created may still change its dimension after
    // it became a light's cookie: the light must not bind it as the other kind.
    TEST_F(LightCulling, ACookieWhoseDimensionChangedAfterItWasAssignedIsNotBound)
    {
        StubGfxDevice device;
        CurrentGfxDeviceScope deviceScope(device);
        // The cases start from a dimension the light accepts, 2D for a spot and cube for a point,
        // and change to one it can't use.
        const struct
        {
            int32_t type, assigned, changed;
        } cases[] = {
            { kLightSpot, kTexDim2D, kTexDimCube },
            { kLightSpot, kTexDim2D, kTexDim2DArray },
            { kLightPoint, kTexDimCube, kTexDim2D },
        };
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            for (const auto& c : cases)
            {
                // Destroyed at the end of the case and so not given to Keep; the next case must
                // find an empty scene.
                Light& light = MakeLight(c.type, Vector3f(0, 0, -10));
                light.SetRange(2);
                FaceTheView(light);
                auto* cookie = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                                MemLabelId::Texture, kCreateObjectDefault));
                cookie->SetWidth(32);
                cookie->SetHeight(32);
                cookie->SetDimension(c.assigned);
                light.SetCookie(cookie);
                // Shows that the light accepted the cookie. Had it refused, the missing cookie
                // below would prove nothing.
                ASSERT_EQ(light.GetCookie(), cookie) << c.type;
                // Only the texture is changed and SetCookie is not called again, so culling has to
                // look at the dimension as it is now.
                cookie->SetDimension(c.changed);
                {
                    LightCullingResults results;
                    CullLightsAndWait(PerspectiveLightCullingView(), results);
                    ASSERT_EQ(results.activeLights.size(), 1u) << c.type << " " << c.changed;
                    EXPECT_EQ(results.activeLights[0].hasCookie, 0) << c.type << " " << c.changed;
                    EXPECT_EQ(results.activeLights[0].cookieParams.texture, 0) << c.type << " " << c.changed;
                    EXPECT_EQ(light.GetSharedData().hasCookie, 0) << "the light's own record, which the loops' light set-up reads";
                }
                // Back to a kind the light can use: the cookie applies again, as it now is.
                cookie->SetDimension(c.assigned);
                {
                    LightCullingResults results;
                    CullLightsAndWait(PerspectiveLightCullingView(), results);
                    ASSERT_EQ(results.activeLights.size(), 1u) << c.type;
                    // The cookie is back without a new SetCookie call, so the mismatch may switch
                    // it off in the record but must not clear the assignment.
                    EXPECT_EQ(results.activeLights[0].hasCookie, 1) << c.type;
                    EXPECT_EQ(results.activeLights[0].cookieParams.texture, cookie->GetTextureID()) << c.type;
                    EXPECT_EQ(results.activeLights[0].cookieParams.dimension, c.assigned) << c.type;
                }
                // The light goes first, so it is not left with a destroyed cookie.
                DestroyLight(light);
                DestroyObject(*cookie);
            }
        });
    }

    // A copy of the compared values that outlasts the culling results. The pointer only identifies
    // the light, whose record may no longer be referenced by those results.
    struct CulledLight
    {
        const SharedLightData* light;
        float fade;
        uint8_t offScreen;
        uint8_t visible;
        Rectf rect;
        // The floats are compared exactly on purpose: another worker count must give the same bits
        // of work, not merely close values.
        bool operator==(const CulledLight& o) const
        {
            return light == o.light && fade == o.fade && offScreen == o.offScreen && visible == o.visible && rect.x == o.rect.x &&
                   rect.y == o.rect.y && rect.width == o.rect.width && rect.height == o.rect.height;
        }
    };

    TEST_F(LightCulling, ResultsDoNotDependOnTheWorkerCount)
    {
        // A fixed seed gives the same scene on every run, so a failure can be repeated.
        GeometryRandom random(91);
        for (int i = 0; i < 120; ++i)
        {
            // The camera looks down -z, so these depths put lights behind it as well as in front,
            // and the wide x and y ranges put many to the sides.
            const Vector3f position(random.Range(-60, 60), random.Range(-60, 60), random.Range(-120, 20));
            Light& light = Keep(MakeLight(random.Int(0, 1) == 0 ? kLightSpot : kLightPoint, position));
            light.SetRange(random.Range(1, 15));
            light.SetSpotAngle(random.Range(10, 120));
            // With w fixed at 1 the quaternion can't be zero, whatever x and y turn out to be.
            light.GetGameObjectPtr()->GetTransform()->SetRotation(Quaternionf(random.Range(-1, 1), random.Range(-1, 1), 0, 1));
        }
        Keep(MakeDirectional(1));
        std::vector<std::vector<CulledLight>> runs;
        // Three worker counts with two budgets each make six runs. Even runs have no limit and odd
        // ones allow 12 lights; runs 0 and 1, with no workers, serve as the reference.
        ForEachJobWorkerCount({ 0, 1, 8 }, [&](int32_t) {
            for (int32_t maximum : { -1, 12 })
            {
                LightCullingView view = PerspectiveLightCullingView();
                view.maximumVisibleLights = maximum;
                LightCullingResults results;
                CullLightsAndWait(view, results);
                std::vector<CulledLight> culled;
                for (const ActiveLight& light : results.activeLights)
                    culled.push_back({ light.light, light.fade, light.offScreen, light.visibleOnScreen, light.screenRects[0] });
                runs.push_back(culled);
            }
        });
        ASSERT_EQ(runs.size(), 6u);
        // Enough visible lights that the comparison means something and the limit of 12 has lights
        // to drop.
        EXPECT_GT(runs[0].size(), 20u);
        EXPECT_LT(runs[1].size(), runs[0].size()); // the budget dropped visible lights
        // The remainder picks the reference with the same budget: runs 2 and 4 are compared with
        // run 0, runs 3 and 5 with run 1.
        for (size_t run = 2; run < runs.size(); ++run)
            EXPECT_TRUE(runs[run] == runs[run % 2]) << "run " << run;
    }
}
