// The light component: its setters and their side effects, and copy on write
// against readers that hold the shared record.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "core/utilities/tests/LogCapture.h"
#include "files/serialization/RemapPPtrTransfer.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "lighting/lights/LightManager.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"
#include "rendering/context/LightCullingTypes.h"

// One light is used throughout, so each step starts from what the earlier ones left in the record.
TEST(Light, SettersApplyTheirRules)
{
    Light& light = MakeLight(kLightPoint);

    light.SetType(kLightDisc);
    EXPECT_EQ(light.GetSharedData().m_Lightmapping, kLightmapBakeBaked);
    // Going to disc forced the baked mode. Going back to point does not undo it: the type change
    // writes the mode but keeps no earlier one to restore.
    light.SetType(kLightPoint);
    EXPECT_EQ(light.GetSharedData().m_Lightmapping, kLightmapBakeBaked);

    light.SetIntensity(-3);
    EXPECT_EQ(light.GetSharedData().m_Intensity, 0.0f);

    // 200 is above the widest angle a light stores, so the record ends at 179.
    light.SetSpotAngle(200);
    EXPECT_EQ(light.GetSharedData().m_SpotAngle, 179.0f);

    // These lie just outside the accepted range, -1 to 3. A refused value returns false and leaves
    // the record alone, which is why -1 is still there afterwards.
    for (int32_t resolution : { -2, 4 })
        EXPECT_FALSE(light.SetShadowResolution(resolution));
    EXPECT_EQ(light.GetSharedData().m_Shadows.m_Resolution, -1);
    EXPECT_TRUE(light.SetShadowResolution(3));
    EXPECT_EQ(light.GetSharedData().m_Shadows.m_Resolution, 3);

    light.SetType(kLightRectangle);
    light.SetRange(2);
    light.SetIntensity(1);
    EXPECT_FLOAT_EQ(light.GetRange(), 2.0f + 0.5f * std::sqrt(2.0f)); // range plus half the 1 x 1 diagonal
    DestroyLight(light);
}

// A colour channel that is no number would make the light's final colour and its
// render block NaN: whatever it lights draws with NaN, and as the first directional
// light it would stay the main one. Scripts and stored lights alike get 0 there.
TEST(Light, AColourChannelThatIsNoNumberBecomesZero)
{
    struct Case
    {
        const char* name;
        ColorRGBA color;
        ColorRGBA stored;
    };
    const Case cases[] = {
        { "red", ColorRGBA(NAN, 0.5f, 1, 1), ColorRGBA(0, 0.5f, 1, 1) },
        { "green", ColorRGBA(1, NAN, 1, 1), ColorRGBA(1, 0, 1, 1) },
        { "blue", ColorRGBA(1, 1, NAN, 1), ColorRGBA(1, 1, 0, 1) },
        { "alpha", ColorRGBA(1, 1, 1, NAN), ColorRGBA(1, 1, 1, 0) },
        // Negative and bright colours are a light's own business.
        { "negative and bright kept", ColorRGBA(-1, 4, 0.25f, 1), ColorRGBA(-1, 4, 0.25f, 1) },
    };
    // The final colour and the render block are both derived from the stored colour, so a clean
    // stored colour is not enough: the derived values are checked on their own.
    const auto expectFinite = [](const SharedLightData& data) {
        const float values[] = { data.finalColor.r, data.finalColor.g, data.finalColor.b, data.finalColor.a,
                                 data.renderData.color.x, data.renderData.color.y, data.renderData.color.z, data.renderData.color.w };
        for (float v : values)
        {
            EXPECT_FALSE(std::isnan(v));
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Light& light = MakeLight(kLightDirectional);
        light.SetColor(c.color);
        const ColorRGBA& set = light.GetSharedData().m_Color;
        // NaN compares unequal to everything, itself included, so a NaN left in a channel fails
        // these comparisons.
        EXPECT_EQ(set.r, c.stored.r);
        EXPECT_EQ(set.g, c.stored.g);
        EXPECT_EQ(set.b, c.stored.b);
        EXPECT_EQ(set.a, c.stored.a);
        expectFinite(light.GetSharedData());

        // As a load leaves it: written straight into the record, then checked.
        light.UnshareLightData();
        // This bypasses SetColor, so the zero must come from the load steps below. The record is
        // unshared first because the write goes through a const accessor, which makes no private
        // copy for other holders.
        const_cast<SharedLightData&>(light.GetSharedData()).m_Color = c.color;
        light.CheckConsistency();
        light.AwakeFromLoad(0);
        const ColorRGBA& loaded = light.GetSharedData().m_Color;
        EXPECT_EQ(loaded.r, c.stored.r);
        EXPECT_EQ(loaded.g, c.stored.g);
        EXPECT_EQ(loaded.b, c.stored.b);
        EXPECT_EQ(loaded.a, c.stored.a);
        expectFinite(light.GetSharedData());
        DestroyLight(light);
    }
}

TEST(Light, ShadowStrengthIsClampedWithAWarning)
{
    Light& light = MakeLight(kLightSpot);
    // NaN ends at 1 here, the upper limit, while the bias, cookie size and range setters tested
    // below take it to 0. A value already in range logs nothing.
    const struct
    {
        float value;
        float stored;
        const char* warning;
    } cases[] = {
        { 1.5f, 1.0f, "Shadow strength 1.500000 was clamped to 0..1 range." },
        { -0.25f, 0.0f, "Shadow strength -0.250000 was clamped to 0..1 range." },
        { 0.5f, 0.5f, nullptr },
        { NAN, 1.0f, "Shadow strength nan was clamped to 0..1 range." },
    };
    for (const auto& c : cases)
    {
        // A new capture for each case keeps the count below to the messages of that one call.
        LogCapture log;
        light.SetShadowStrength(c.value);
        EXPECT_EQ(light.GetSharedData().m_Shadows.m_Strength, c.stored);
        // An assertion that stops the test, because the first entry is read next and must exist
        // when a warning is expected.
        ASSERT_EQ(log.entries().size(), c.warning != nullptr ? 1u : 0u) << c.value;
        if (c.warning != nullptr)
        {
            EXPECT_EQ(log.entries()[0].message, c.warning);
            EXPECT_EQ(log.entries()[0].instanceID, light.GetInstanceID());
        }
    }
    DestroyLight(light);
}

namespace
{
// Gathers the only light as culling does and checks the shadow near plane it is handed.
void ExpectCulledShadowNearPlaneThenDestroy(Light& light, float culled)
{
    // The records are filled by the same hook that culling calls, so the near plane seen here is
    // the one handed on, not the one the setter stored.
    dynamic_array<CullingLightRecord> records(MemLabelId::TempJobAlloc);
    ASSERT_NE(GetLightCullingHooks().gatherLights, nullptr);
    GetLightCullingHooks().gatherLights(records);
    // Only an expectation, so that a wrong count still lets the gathered lights be released and
    // the light destroyed below. The record is read only if it is the single one.
    EXPECT_EQ(records.size(), 1u);
    if (records.size() == 1)
    {
        EXPECT_FLOAT_EQ(records[0].shadowNearPlane, culled);
    }
    // Gathering leaves a light in each record that must be given back through the hooks, and this
    // happens before the light itself goes.
    for (CullingLightRecord& record : records)
        GetLightCullingHooks().releaseLight(record.light);
    DestroyLight(light);
}
}

// What culling hands the shadow code is kept in the range a stored light gets:
// at most 10, at least a hundredth of the range (0.1 for long ranges), NaN the least.
TEST(Light, AScriptShadowNearPlaneReachesCullingInTheStoredLightsRange)
{
    // The lowest value is the smaller of range / 100 and 0.1. Range 5 gives 0.05, so 0.01 is
    // raised to it. Range 2000 would give 20, above the upper limit of 10, but the 0.1 cap applies
    // and a near plane of 10 passes unchanged.
    const struct
    {
        float range, nearPlane, culled;
    } cases[] = {
        { 10, 0.5f, 0.5f }, { 10, 50, 10 }, { 10, INFINITY, 10 }, { 10, 0.01f, 0.1f },
        { 5, 0.01f, 0.05f }, { 10, -1, 0.1f }, { 10, NAN, 0.1f }, { 2000, 10, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nearPlane);
        Light& light = MakeLight(kLightSpot);
        light.SetRange(c.range);
        light.SetShadowNearPlane(c.nearPlane);
        ExpectCulledShadowNearPlaneThenDestroy(light, c.culled);
    }
}

// The near plane's lowest value follows the range: one set while the range was
// negative or 0 must not reach culling as such once the range grows.
TEST(Light, AShadowNearPlaneFollowsALaterRange)
{
    // In the first row the range counts as 0 when the near plane is set, so the lowest value is 0
    // then; at range 10 it is 0.1, and that is what culling must get. The last two rows shrink the
    // range: the lowest value falls to 0.01 and the near plane stays as it was.
    const struct
    {
        float rangeBefore, nearPlane, rangeAfter, culled;
    } cases[] = {
        { -100, -5, 10, 0.1f }, { 0, 0, 10, 0.1f }, { -100, 0.5f, 10, 0.5f }, { 10, 0.5f, 1, 0.5f }, { 10, 0.1f, 1, 0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rangeBefore << " " << c.nearPlane);
        Light& light = MakeLight(kLightSpot);
        light.SetRange(c.rangeBefore);
        light.SetShadowNearPlane(c.nearPlane);
        // Set after the near plane on purpose: a limit applied only inside SetShadowNearPlane
        // would have used the earlier range.
        light.SetRange(c.rangeAfter);
        ExpectCulledShadowNearPlaneThenDestroy(light, c.culled);
    }
}

// A script's range that is not above 0 (NaN too) is 0: kept as it is, a directional
// light (which culling keeps at any range) let a shadow near plane behind it through.
TEST(Light, AScriptRangeThatIsNotPositiveIsStoredAsZero)
{
    // The third number is the lowest near plane for the stored range: 5 / 100 is 0.05, infinity is
    // capped at 0.1, and a range of 0 gives 0.
    const struct
    {
        float range, stored, culledNearPlane;
    } cases[] = {
        { 5, 5, 0.05f }, { INFINITY, INFINITY, 0.1f }, { 0, 0, 0 }, { -100, 0, 0 }, { -INFINITY, 0, 0 }, { NAN, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.range);
        Light& light = MakeLight(kLightDirectional);
        light.SetRange(c.range);
        EXPECT_EQ(light.GetSharedData().m_Range, c.stored);
        // -5 is below the lowest value for each of these ranges, so culling hands out exactly that
        // lowest value.
        light.SetShadowNearPlane(-5);
        ExpectCulledShadowNearPlaneThenDestroy(light, c.culledNearPlane);
    }
}

namespace
{
// Reads through the hook that fills the shadow settings rather than from the record, so a limit
// applied at either the setter or the reader satisfies the test.
float ShadowBiasAsRead(const SharedLightData& light)
{
    ShadowSettings settings;
    GetForwardShadowHooks().readLightShadows(light, settings);
    return settings.m_Bias;
}

float NormalBiasAsRead(const SharedLightData& light)
{
    ShadowSettings settings;
    GetForwardShadowHooks().readLightShadows(light, settings);
    return settings.m_NormalBias;
}

// The cookie size is taken from the set-up data the light hook fills, for the same reason as the
// biases above.
float CookieSizeAsRead(const SharedLightData& light)
{
    LightSetupData setup;
    GetLightSetupHooks().readLight(light, setup);
    return setup.cookieSize;
}
} // namespace

// Values the shadow set-up, the pipeline's bias vectors and the cookie matrix read
// as they are: a script's value takes the range a stored light's gets, NaN the lowest.
TEST(Light, ScriptShadowBiasesAndCookieSizeReachTheirReadersInTheStoredLightsRange)
{
    using Setter = void (Light::*)(float);
    // Each row pairs a setter with the function that reads its value back, so one loop serves the
    // three properties. Values inside the range must come back exactly: 0.3 stays 0.3, while 50
    // becomes 10 for a bias and -1 becomes 0.
    const struct
    {
        const char* name;
        Setter set;
        float (*read)(const SharedLightData&);
        float value, asRead;
    } cases[] = {
        { "bias", &Light::SetShadowBias, ShadowBiasAsRead, 0.3f, 0.3f },
        { "bias", &Light::SetShadowBias, ShadowBiasAsRead, 50, 10 },
        { "bias", &Light::SetShadowBias, ShadowBiasAsRead, -1, 0 },
        { "bias", &Light::SetShadowBias, ShadowBiasAsRead, NAN, 0 },
        { "normal bias", &Light::SetShadowNormalBias, NormalBiasAsRead, 0.7f, 0.7f },
        { "normal bias", &Light::SetShadowNormalBias, NormalBiasAsRead, 50, 10 },
        { "normal bias", &Light::SetShadowNormalBias, NormalBiasAsRead, -1, 0 },
        { "normal bias", &Light::SetShadowNormalBias, NormalBiasAsRead, NAN, 0 },
        { "cookie size", &Light::SetCookieSize, CookieSizeAsRead, 5, 5 },
        { "cookie size", &Light::SetCookieSize, CookieSizeAsRead, -3, 0 },
        { "cookie size", &Light::SetCookieSize, CookieSizeAsRead, NAN, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.value);
        Light& light = MakeLight(kLightDirectional);
        (light.*c.set)(c.value);
        EXPECT_EQ(c.read(light.GetSharedData()), c.asRead);
        DestroyLight(light);
    }
}

TEST(Light, ACookieIsCheckedAgainstTheLightType)
{
    Light& light = MakeLight(kLightSpot);
    // Twice as wide as high, so it has the right dimension for a spot light and is refused for its
    // shape alone.
    CookieTexture& wide = MakeCookie(256, 128, 2);
    CookieTexture& square = MakeCookie(32, 32, 2);
    {
        LogCapture log;
        light.SetCookie(&wide);
        // The light had no cookie before, so a refused one leaves it with none. The flag has to
        // agree with the reference, since the set-up code looks at the flag.
        EXPECT_EQ(light.GetCookie(), nullptr);
        EXPECT_EQ(light.GetSharedData().hasCookie, 0);
        EXPECT_TRUE(log.Contains("Spotlight cookies must be square"));
    }
    light.SetCookie(&square);
    EXPECT_EQ(light.GetCookie(), &square);
    EXPECT_EQ(light.GetSharedData().hasCookie, 1);
    light.SetCookie(nullptr);
    EXPECT_EQ(light.GetSharedData().hasCookie, 0);
    // The textures are destroyed only after the light has let go of its cookie.
    DestroyObject(wide);
    DestroyObject(square);
    DestroyLight(light);
}

TEST(Light, ATypeChangeDropsACookieTheNewTypeCannotUse)
{
    // The first two rows fail on dimension: a point light takes a cube, a spot light a 2D texture.
    // The third is 2D but 64 x 32, which a directional light accepts and a spot light does not.
    // The last two fit both types, so they must survive the change.
    const struct
    {
        int32_t from, to;
        int32_t width, height, dimension;
        bool kept;
    } cases[] = {
        { kLightSpot, kLightPoint, 32, 32, 2, false },
        { kLightPoint, kLightSpot, 32, 32, 4, false },
        { kLightDirectional, kLightSpot, 64, 32, 2, false },
        { kLightSpot, kLightDirectional, 32, 32, 2, true },
        { kLightDirectional, kLightSpot, 32, 32, 2, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.from << " to " << c.to << ", dimension " << c.dimension);
        Light& light = MakeLight(c.from);
        CookieTexture& cookie = MakeCookie(c.width, c.height, c.dimension);
        light.SetCookie(&cookie);
        // The first type has to accept the cookie, or finding none after the change would prove
        // nothing.
        ASSERT_EQ(light.GetCookie(), &cookie);
        LogCapture log;
        light.SetType(c.to);
        EXPECT_EQ(light.GetCookie(), c.kept ? &cookie : nullptr);
        EXPECT_EQ(light.GetSharedData().hasCookie, c.kept ? 1 : 0);
        DestroyObject(cookie);
        DestroyLight(light);
    }
}

TEST(Light, ResetTakesEffectAtOnce)
{
    Light& light = MakeLight(kLightDisc);
    light.SetColor(ColorRGBA(1, 0, 0, 1));
    light.SetIntensity(2);
    // A disc light is baked, so it starts outside the realtime set; this makes the membership
    // check after the reset meaningful.
    ASSERT_FALSE(GetLightManager()->IsRealtime(light));

    light.Reset();
    const SharedLightData& data = light.GetSharedData();
    EXPECT_EQ(data.m_Type, kLightPoint);
    // The render block carries the default white of intensity 1, not the red it had.
    EXPECT_EQ(data.renderData.color.x, 1.0f);
    EXPECT_EQ(data.renderData.color.y, 1.0f);
    EXPECT_EQ(data.renderData.range, 10.0f);
    // A point light is not fully baked: it joins the realtime set.
    EXPECT_TRUE(GetLightManager()->IsRealtime(light));
    DestroyLight(light);
}

// A reset keeps the cookie but makes the light a point light: the render
// loops bind the cookie in effect with its parameters as the point light's texture.
TEST(Light, AfterAResetOnlyACookieThePointLightCanUseIsInEffectWithItsTexture)
{
    // Each cookie fits the type the light starts with. After the reset the light is a point light,
    // so only the cube cookie is still usable.
    const struct
    {
        int32_t from;
        int32_t width, height, dimension;
        bool kept;
    } cases[] = {
        { kLightSpot, 32, 32, 2, false },
        { kLightDirectional, 64, 32, 2, false },
        { kLightPoint, 64, 64, 4, true },
    };
    // Cookies get texture ids from a device.
    StubGfxDevice device;
    // Declared after the device, so it is destroyed first and the device is no longer current when
    // it goes away.
    CurrentGfxDeviceScope deviceScope(device);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.from << ", dimension " << c.dimension);
        Light& light = MakeLight(c.from);
        CookieTexture& cookie = MakeCookie(c.width, c.height, c.dimension);
        light.SetCookie(&cookie);
        ASSERT_EQ(light.GetSharedData().hasCookie, 1);
        light.Reset();
        const SharedLightData& data = light.GetSharedData();
        EXPECT_EQ(data.m_Type, kLightPoint);
        EXPECT_EQ(light.GetCookie(), c.kept ? &cookie : nullptr);
        EXPECT_EQ(data.hasCookie, c.kept ? 1 : 0);
        // Id 0 is what the parameters hold without a cookie. If this texture had id 0 too, the
        // next check could not tell a bound cookie from a dropped one.
        ASSERT_NE(cookie.GetTextureID(), 0);
        EXPECT_EQ(data.cookieParams.texture, c.kept ? cookie.GetTextureID() : 0);
        DestroyObject(cookie);
        DestroyLight(light);
    }
}

// Spot and directional cookies are sampled as flat textures: a volume, array or
// cube-array texture there would be bound where the loops expect a 2D one, and the
// spot light would lose its cone for whatever the shader's default is.
TEST(Light, ACookieOfATextureKindTheLightCannotSampleIsDropped)
{
    constexpr int32_t k2D = 2, k3D = 3, kCube = 4, k2DArray = 5, kCubeArray = 6;
    // The textures are all 32 x 32, so the square rule never decides a row; only the dimension
    // does.
    const struct
    {
        int32_t type;
        int32_t dimension;
        bool kept;
    } cases[] = {
        { kLightSpot, k2D, true },
        { kLightSpot, k3D, false },
        { kLightSpot, k2DArray, false },
        { kLightSpot, kCubeArray, false },
        { kLightDirectional, k2D, true },
        { kLightDirectional, k3D, false },
        { kLightDirectional, k2DArray, false },
        { kLightDirectional, kCubeArray, false },
        { kLightPoint, kCube, true },
        { kLightPoint, kCubeArray, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", dimension " << c.dimension);
        Light& light = MakeLight(c.type);
        CookieTexture& cookie = MakeCookie(32, 32, c.dimension);
        light.SetCookie(&cookie);
        EXPECT_EQ(light.GetCookie(), c.kept ? &cookie : nullptr);
        EXPECT_EQ(light.GetSharedData().hasCookie, c.kept ? 1 : 0);
        LightSetupData setup;
        // The copy made for rendering carries its own flag, which must say the same as the light's
        // record.
        FillLightSetupData(light.GetSharedData(), setup);
        EXPECT_EQ(setup.hasCookie, c.kept);
        DestroyObject(cookie);
        DestroyLight(light);
    }
}

TEST(Light, ClearingACookieWhoseTextureWasDestroyedDropsIt)
{
    Light& light = MakeLight(kLightSpot);
    CookieTexture& cookie = MakeCookie(32, 32, 2);
    light.SetCookie(&cookie);
    ASSERT_EQ(light.GetSharedData().hasCookie, 1);
    // The light is not told here, and its record still refers to the texture by id.
    DestroyObject(cookie);

    // The old reference no longer leads to a texture, so a setter that compared only the resolved
    // cookies could find null on both sides and return early. The stored id itself must become 0.
    light.SetCookie(nullptr);
    EXPECT_EQ(light.GetSharedData().m_Cookie, 0);
    EXPECT_EQ(light.GetSharedData().hasCookie, 0);
    DestroyLight(light);
}

TEST(Light, ACookieReferenceToAnotherKindOfObjectIsNoCookie)
{
    // A stored reference that leads to a GameObject instead of a texture.
    struct CookieToGameObject : GenerateIDFunctor
    {
        int32_t cookie = 0, replacement = 0;
        // Replaces the cookie's id alone; other references, such as the one to the GameObject,
        // keep theirs.
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return id == cookie ? replacement : id; }
    };
    for (int32_t type : { kLightSpot, kLightDirectional, kLightPoint })
    {
        SCOPED_TRACE(type);
        Light& light = MakeLight(type);
        // The dimension suits the type, 4 for a point light and 2 for the others, so the cookie is
        // in effect before its reference is redirected.
        CookieTexture& cookie = MakeCookie(32, 32, type == kLightPoint ? 4 : 2);
        light.SetCookie(&cookie);
        ASSERT_EQ(light.GetSharedData().hasCookie, 1);

        CookieToGameObject functor;
        functor.cookie = cookie.GetInstanceID();
        // The light's own GameObject exists, so the new id does lead to an object, only not to a
        // texture. That is a different case from an id that leads nowhere.
        functor.replacement = light.GetGameObjectPtr()->GetInstanceID();
        RemapPPtrTransfer remap(0, true);
        remap.SetGenerateIDFunctor(&functor);
        // The remap rewrites the reference without going through SetCookie, so the flag and the
        // cookie parameters are stale until AwakeFromLoad works them out again.
        light.TransferRemapPPtr(remap);
        light.AwakeFromLoad(1);

        EXPECT_EQ(light.GetCookie(), nullptr);
        EXPECT_EQ(light.GetSharedData().hasCookie, 0) << "the loops would bind texture id 0 as the cookie";
        EXPECT_EQ(light.GetSharedData().cookieParams.texture, 0);
        DestroyObject(cookie);
        DestroyLight(light);
    }
}

TEST(Light, WritesGoToAPrivateCopyWhileAReaderHoldsTheRecord)
{
    Light& light = MakeLight(kLightPoint);
    light.SetColor(ColorRGBA(1, 0, 0, 1));

    // Nobody else holds it: written in place.
    const SharedLightData* before = &light.GetSharedData();
    // The light is the only holder, so the write needs no copy and the record keeps its address.
    light.SetRange(3);
    EXPECT_EQ(&light.GetSharedData(), before);

    // Taking the record adds a reference: one for the light and one for this test make 2.
    SharedLightData* held = light.AcquireSharedData();
    EXPECT_EQ(held->GetReferenceCount(), 2);
    // The write finds a second holder, so the light moves to a copy and gives up its reference to
    // the old record. Each record then has one holder, and the old one still shows red.
    light.SetColor(ColorRGBA(0, 1, 0, 1));
    EXPECT_NE(&light.GetSharedData(), held);
    EXPECT_EQ(light.GetSharedData().GetReferenceCount(), 1);
    EXPECT_EQ(held->GetReferenceCount(), 1);
    EXPECT_EQ(held->m_Color.r, 1.0f);
    EXPECT_EQ(light.GetSharedData().m_Color.g, 1.0f);
    // The range was set before the split, so finding 3 here shows that the copy took over the
    // other fields.
    EXPECT_EQ(light.GetSharedData().m_Range, 3.0f);
    // The test is the last holder of the old record by now, so it has to release it.
    held->Release();
    DestroyLight(light);
}

TEST(Light, AReaderThreadSeesItsRecordUnchangedWhileTheLightChangesManyTimes)
{
    Light& light = MakeLight(kLightPoint);
    light.SetIntensity(1);
    // Taken before the thread starts, with the intensity at 1, and kept until after the join, so
    // the reader's record stays alive for as long as it is read.
    SharedLightData* held = light.AcquireSharedData();

    std::atomic<bool> stop{ false };
    std::atomic<int> changedReads{ 0 };
    std::thread reader([&] {
        // Relaxed order is enough, as the flag guards no other data; the join below makes the
        // reader's count visible to this thread.
        while (!stop.load(std::memory_order_relaxed))
        {
            // Checks one field a setter writes and one that is derived from it, as a write to the
            // shared record could show in either.
            if (held->m_Intensity != 1.0f || held->finalColor.a != 1.0f)
                changedReads.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        light.SetIntensity(static_cast<float>(i + 2));
        // Every other round a fresh reference is taken and dropped, forcing copies.
        if (i % 2 == 0)
            light.AcquireSharedData()->Release();
        // With this reference held, the record has two holders and SetRange must copy. The light
        // then leaves the old record, so the release on the next line drops its last reference
        // while the reader runs.
        SharedLightData* transient = light.AcquireSharedData();
        light.SetRange(static_cast<float>(i));
        transient->Release();
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(changedReads.load(), 0);
    // The light left this record at its first write in the loop, so only the test's reference
    // remains.
    EXPECT_EQ(held->GetReferenceCount(), 1);
    // The last round has i = 1999 and sets 1999 + 2.
    EXPECT_EQ(light.GetSharedData().m_Intensity, 2001.0f);
    held->Release(); // the last release frees it; the sanitizers report any leak
    DestroyLight(light);
}

// Lights are not told of moves while they are not registered: enabling one
// again must bring its render block to where it is now.
TEST(Light, ReEnablingALightThatMovedMeanwhileRefreshesItsRenderBlock)
{
    // Two ways to take a light out of the manager and back: through the component itself, and
    // through the GameObject that carries it.
    const struct
    {
        const char* name;
        void (*stop)(Light&);
        void (*start)(Light&);
    } cases[] = {
        { "light disabled", [](Light& l) { l.SetEnabled(false); }, [](Light& l) { l.SetEnabled(true); } },
        { "GameObject deactivated", [](Light& l) { l.GetGameObjectPtr()->Deactivate(0); },
          [](Light& l) { l.GetGameObjectPtr()->Activate(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Light& light = MakeLight(kLightSpot, Vector3f(1, 2, 3));
        // Handles the changes left from creating the light, so that a refresh seen later comes
        // from enabling it again.
        GetLightManager()->ProcessLightTransformChanges();
        c.stop(light);
        Transform& transform = *light.GetGameObjectPtr()->GetTransform();
        transform.SetPosition(Vector3f(5, 6, 7));
        // A quarter turn about the y axis takes the forward axis from +z to +x, which is why
        // forward.x is expected to be 1.
        transform.SetLocalEulerAngles(Vector3f(0, 90, 0));
        c.start(light);
        GetLightManager()->ProcessLightTransformChanges();

        const SharedLightData& data = light.GetSharedData();
        const Vector3f position = data.localToWorldNoScale.GetPosition();
        const Vector3f forward = data.localToWorldNoScale.GetAxis(2);
        EXPECT_FLOAT_EQ(position.x, 5.0f);
        EXPECT_NEAR(forward.x, 1.0f, 1e-5f);
        const LightShaderRecord& block = data.renderData;
        // The matrix and the render block are separate copies of the pose. A block that was not
        // refreshed would still hold the position (1, 2, 3).
        EXPECT_EQ(Vector3f(block.position.x, block.position.y, block.position.z), position);
        EXPECT_NEAR(block.direction.x, forward.x, 1e-6f);
        EXPECT_NEAR(block.direction.z, forward.z, 1e-6f);
        DestroyLight(light);
    }
}

TEST(Light, ALightOnAGameObjectWithoutATransformStaysOutOfTheManager)
{
    // Damaged data can leave a GameObject without its Transform.
    GameObject* gameObject = static_cast<GameObject*>(
        Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    // Put together by hand, because MakeLight gives its GameObject a Transform.
    gameObject->Reset();
    Light* light = static_cast<Light*>(
        Object::CreateOfType(Light::GetTypeInfo(), &Light::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    light->Reset();
    gameObject->AppendComponent(*light);
    gameObject->Activate();
    // The GameObject must be active, or the light would stay out of the manager for that reason
    // and not for the missing Transform.
    ASSERT_TRUE(gameObject->IsActiveInHierarchy());
    EXPECT_FALSE(light->GetManagerNode().IsInList());
    // This counts the lights of the whole manager, so it also relies on earlier tests having
    // destroyed theirs.
    EXPECT_EQ(GetLightManager()->CountLights(), 0);

    // Loading and enabling are further ways into the manager, and they too must leave the light
    // out when there is no Transform.
    light->AwakeFromLoad(0);
    light->SetEnabled(false);
    light->SetEnabled(true);
    EXPECT_FALSE(light->GetManagerNode().IsInList());
    // Works here as well, since it walks the component list and does not ask for a Transform.
    DestroyLight(*light);
}

namespace
{
    // Runs `onAdded` and `onChanged` on what it hears.
    class ChangeListener : public LightManager::LightListener
    {
    public:
        void OnLightAdded(Light& light) override
        {
            // A test sets only the function it needs; calling an empty std::function would throw.
            if (onAdded)
                onAdded(light);
        }
        void OnLightRemoved(Light&) override {}
        void OnLightChanged(Light& light) override
        {
            if (onChanged)
                onChanged(light);
        }
        std::function<void(Light&)> onAdded, onChanged;
    };

    // One change to a light, shared by the two listener tests below: one compares derived values,
    // the other destroys the light during the notification.
    struct SetterCase
    {
        const char* name;
        int32_t type;
        // The texture is passed to each change so that the signatures match; only the cookie row
        // uses it.
        std::function<void(Light&, Texture&)> change;
        // What the setter recomputes from what it wrote; null where the stale value would equal it.
        std::function<float(const Light&)> derived;
    };

    // The starting type is chosen so that the change has an effect on the derived value, such as a
    // spot light for the angle and the cookie. Reset has no derived value, so only the destroying
    // test runs it.
    const SetterCase kNotifyingSetters[] = {
        { "range of a rectangle light", kLightRectangle, [](Light& light, Texture&) { light.SetRange(7); },
          [](const Light& light) { return light.GetRange(); } },
        { "type", kLightPoint, [](Light& light, Texture&) { light.SetType(kLightDisc); },
          [](const Light& light) { return light.GetRange(); } },
        { "spot angle", kLightSpot, [](Light& light, Texture&) { light.SetSpotAngle(40); },
          [](const Light& light) { return light.GetSharedData().spotCotangent; } },
        { "colour", kLightPoint, [](Light& light, Texture&) { light.SetColor(ColorRGBA(0.5f, 0.25f, 0, 1)); },
          [](const Light& light) { return light.GetSharedData().finalColor.g; } },
        { "intensity", kLightPoint, [](Light& light, Texture&) { light.SetIntensity(3); },
          [](const Light& light) { return light.GetSharedData().finalColor.r; } },
        { "cookie", kLightSpot, [](Light& light, Texture& cookie) { light.SetCookie(&cookie); },
          [](const Light& light) { return float(light.GetSharedData().hasCookie); } },
        { "reset", kLightSpot, [](Light& light, Texture&) { light.Reset(); }, nullptr },
    };
}

TEST(Light, ListenersHearOfAChangeWithTheValuesItDerives)
{
    LightManager& manager = *GetLightManager();
    for (const SetterCase& c : kNotifyingSetters)
    {
        if (!c.derived)
            continue;
        SCOPED_TRACE(c.name);
        Light& light = MakeLight(c.type);
        CookieTexture& cookie = MakeCookie(32, 32, 2);
        ChangeListener listener;
        // If the listener is never called this stays NaN, which equals nothing, and the comparison
        // below fails.
        float heard = NAN;
        // The value is read inside the notification. If listeners were told before the setter had
        // recomputed it, they would hear the old value, and it would differ from the one read
        // afterwards.
        listener.onChanged = [&](Light& changed) { heard = c.derived(changed); };
        manager.AddListener(listener);
        c.change(light, cookie);
        EXPECT_EQ(heard, c.derived(light));
        // The manager must forget the listener before it goes out of scope at the end of the
        // round.
        manager.RemoveListener(listener);
        DestroyObject(cookie);
        DestroyLight(light);
    }
}

TEST(Light, AListenerMayDestroyTheLightWhoseChangeItHears)
{
    LightManager& manager = *GetLightManager();
    for (const SetterCase& c : kNotifyingSetters)
    {
        SCOPED_TRACE(c.name);
        Light& light = MakeLight(c.type);
        // Kept as an id, because the light and its GameObject are gone once the change returns and
        // neither may be read then.
        const int32_t gameObjectID = light.GetGameObjectPtr()->GetInstanceID();
        CookieTexture& cookie = MakeCookie(32, 32, 2);
        ChangeListener listener;
        // Destroys the GameObject, and the light with it, while the setter is still on the stack.
        // Setters must therefore notify as their last step and not touch the light afterwards.
        listener.onChanged = [](Light& changed) { DestroyObjectWithChecks(changed.GetGameObjectPtr(), 0); };
        manager.AddListener(listener);
        c.change(light, cookie);
        EXPECT_EQ(Object::IDToPointer(gameObjectID), nullptr);
        EXPECT_EQ(manager.CountLights(), 0);
        manager.RemoveListener(listener);
        // Only the cookie is left to clean up: DestroyLight here would use a dangling reference.
        DestroyObject(cookie);
    }
}

// A light loaded onto an active GameObject joins the manager from its awake step.
TEST(Light, ALoadedLightIsAnnouncedWithItsOwnerAndMayBeDestroyedThen)
{
    LightManager& manager = *GetLightManager();
    for (const bool destroy : { false, true })
    {
        SCOPED_TRACE(destroy ? "destroyed" : "read");
        // Supplies the active GameObject; its own light is registered before the listener is
        // added.
        Light& host = MakeLight(kLightPoint);
        GameObject& gameObject = *host.GetGameObjectPtr();
        const int32_t gameObjectID = gameObject.GetInstanceID();
        Light* light = static_cast<Light*>(
            Object::CreateOfType(Light::GetTypeInfo(), &Light::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        light->Reset();
        // The pair goes into the component list without the attaching step, so the light joins the
        // manager only when AwakeFromLoad runs.
        gameObject.AppendComponentPairUnattached(*light);

        ChangeListener listener;
        int32_t ownerHeard = 0;
        listener.onAdded = [&](Light& added) {
            if (&added != light)
                return;
            // Read before the destruction, which may free the record. The owner has to be in the
            // record by the time the light is announced; otherwise the id heard would not match.
            ownerHeard = added.GetSharedData().GetOwnerInstanceID();
            if (destroy)
                DestroyObjectWithChecks(added.GetGameObjectPtr(), 0);
        };
        manager.AddListener(listener);
        // Taken before AwakeFromLoad, since in the destroying round the light no longer exists
        // when that returns.
        const int32_t lightID = light->GetInstanceID();
        light->AwakeFromLoad(1);
        EXPECT_EQ(ownerHeard, lightID);
        manager.RemoveListener(listener);
        if (destroy)
            EXPECT_EQ(Object::IDToPointer(gameObjectID), nullptr);
        else
        {
            // In the reading round both lights sit on the same GameObject, so destroying the host
            // also destroys the loaded light.
            EXPECT_TRUE(light->GetManagerNode().IsInList());
            DestroyLight(host);
        }
    }
}
