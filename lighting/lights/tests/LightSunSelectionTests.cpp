/*
 * Checks which light the render settings choose as the sun and what the sky then reads from it.
 * ChooseSun makes lights from a short table, asks the settings for their sun and turns the answer
 * back into an index, so each expectation is one line. The other checks call the readSun hook,
 * which fills in a direction and a colour, and compare them with the light's transform and record.
 * GetSun is not handed the candidates, so lights must be destroyed before the next choice or they
 * could take part in it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lighting/lights/tests/LightTestScene.h"
#include "objects/types/ClassRegistration.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/camera/sky/SkyboxRenderer.h"

namespace
{
// What decides the choice, in the order the tables below give it. A shadows value of 1 earns the
// extra weight, and a renderMode of 2 keeps a directional light from being chosen.
struct SunCandidate
{
    int32_t type;
    float intensity;
    ColorRGBA color;
    int32_t shadows;
    int32_t renderMode;
};

// The settings' sun among fresh lights; returns the chosen light's index, -1 for none.
int32_t ChooseSun(std::initializer_list<SunCandidate> candidates, int32_t namedSun = -1)
{
    std::vector<Light*> lights;
    for (const SunCandidate& c : candidates)
    {
        Light& light = MakeLight(c.type);
        light.SetIntensity(c.intensity);
        light.SetColor(c.color);
        light.SetShadows(c.shadows);
        light.SetRenderMode(c.renderMode);
        lights.push_back(&light);
    }
    RenderSettings settings(MemLabelId::Default);
    // The settings refer to the sun by instance ID, so the lights have to exist first. namedSun is
    // an index into the candidates, and -1 leaves the sun unnamed.
    if (namedSun >= 0)
        settings.m_Sun = lights[namedSun]->GetInstanceID();
    Object* sun = settings.GetSun(~0ull);
    int32_t chosen = -1;
    // Must run before the lights are destroyed. A null sun, or one that is not a candidate,
    // matches nothing and leaves -1.
    for (size_t i = 0; i < lights.size(); ++i)
        if (lights[i] == sun)
            chosen = int32_t(i);
    for (Light* light : lights)
        DestroyLight(*light);
    return chosen;
}
}

TEST(LightSunSelection, TheBrightestDirectionalLightWinsShadowsCountSixteenfold)
{
    const ColorRGBA white(1, 1, 1, 1), red(1, 0, 0, 1);
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, white, 0, 0 }, { kLightDirectional, 2.0f, white, 0, 0 } }), 1);
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, white, 0, 0 }, { kLightDirectional, 1.0f, white, 0, 0 } }), 0) << "first of equals";
    // The shadowed light counts 1 x 16 = 16 and beats the plain 10.
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 10.0f, white, 0, 0 }, { kLightDirectional, 1.0f, white, 1, 0 } }), 1);
    // Red at intensity 3 weighs 3 x 0.3 = 0.9, just under the white light's 1.
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, white, 0, 0 }, { kLightDirectional, 3.0f, red, 0, 0 } }), 0) << "luminance weighs red 0.3";
    EXPECT_EQ(ChooseSun({ { kLightPoint, 5.0f, white, 0, 0 }, { kLightDirectional, 5.0f, white, 0, 2 } }), -1);
    // Naming a sun overrides both brightness and type: a point light of intensity 1 wins over a
    // directional light of 5.
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 5.0f, white, 0, 0 }, { kLightPoint, 1.0f, white, 0, 0 } }, 1), 1) << "the named sun wins";
}

TEST(LightSunSelection, ALightWithANaNIntensityOrColourNeitherWinsNorLightsTheSky)
{
    const ColorRGBA white(1, 1, 1, 1), greenNaN(0, NAN, 0, 1);
    // Both orders are tried because comparisons with NaN are false: a NaN taken as the best so far
    // could never be beaten by a later light.
    EXPECT_EQ(ChooseSun({ { kLightDirectional, NAN, white, 0, 0 }, { kLightDirectional, 1.0f, white, 0, 0 } }), 1);
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, white, 0, 0 }, { kLightDirectional, NAN, white, 1, 0 } }), 0);
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, greenNaN, 1, 0 }, { kLightDirectional, 0.5f, white, 0, 0 } }), 1) << "NaN first";
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 0.5f, white, 0, 0 }, { kLightDirectional, 1.0f, greenNaN, 1, 0 } }), 0);
    // The NaN channel is stored as 0, as a NaN intensity is: alone, the light is a sun without that channel.
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, greenNaN, 0, 0 } }), 0) << "alone";

    struct SkyCase
    {
        const char* name;
        float intensity;
        ColorRGBA color;
        ColorRGBA sky;
    };
    // The intensity scales alpha too: a NaN intensity, stored as 0, gives alpha 0, while a NaN
    // green at intensity 1 leaves alpha at 1.
    const SkyCase skies[] = {
        { "NaN intensity", NAN, white, ColorRGBA(0, 0, 0, 0) },
        { "NaN green", 1.0f, greenNaN, ColorRGBA(0, 0, 0, 1) },
    };
    for (const SkyCase& c : skies)
    {
        SCOPED_TRACE(c.name);
        Light& light = MakeLight(kLightDirectional);
        light.SetColor(c.color);
        light.SetIntensity(c.intensity);
        Vector4f direction;
        ColorRGBA color;
        ASSERT_TRUE(GetSkyboxHooks().readSun(light, direction, color));
        // NaN equals nothing, so these exact comparisons also fail if one gets through.
        EXPECT_EQ(color.r, c.sky.r);
        EXPECT_EQ(color.g, c.sky.g);
        EXPECT_EQ(color.b, c.sky.b);
        EXPECT_EQ(color.a, c.sky.a);
        DestroyLight(light);
    }
}

TEST(LightSunSelection, TheSkyReadsTheSunsTravelDirectionAndFinalColor)
{
    Light& light = MakeLight(kLightDirectional);
    light.GetGameObjectPtr()->GetTransform()->SetLocalEulerAngles(Vector3f(90, 0, 0));
    light.SetColor(ColorRGBA(1, 0.5f, 0.25f, 1));
    light.SetIntensity(2);
    light.EnsureTransformUpToDate();
    ASSERT_NE(GetSkyboxHooks().readSun, nullptr);
    Vector4f direction;
    ColorRGBA color;
    ASSERT_TRUE(GetSkyboxHooks().readSun(light, direction, color));
    // Pitched 90 degrees down, the light's forward is -y: it travels from above.
    EXPECT_NEAR(direction.x, 0, 1e-6f);
    // The hook gives the opposite of the light's forward, so a light shining down yields +1 here.
    EXPECT_NEAR(direction.y, 1, 1e-6f);
    EXPECT_NEAR(direction.z, 0, 1e-6f);
    EXPECT_EQ(direction.w, 0);
    EXPECT_EQ(color, light.GetSharedData().finalColor);
    RenderSettings settings(MemLabelId::Default);
    EXPECT_FALSE(GetSkyboxHooks().readSun(settings, direction, color)) << "only lights are suns";
    DestroyLight(light);
}

// The sky's sun points where the sun's transform points now: the light's
// record follows its transform only while the light is registered and only
// once its moves are gathered, but a named sun may be disabled or inactive.
TEST(LightSunSelection, TheSkyTakesTheSunTransformsRotationAsItIsNow)
{
    enum class Sun { MovedSinceGathered, Disabled, OnInactiveGameObject };
    for (Sun state : { Sun::MovedSinceGathered, Sun::Disabled, Sun::OnInactiveGameObject })
    {
        Light& light = MakeLight(kLightDirectional, Vector3f(0, 0, 0), state != Sun::OnInactiveGameObject);
        // Gathers the transform before it is turned, so the record holds the old direction. A hook
        // that read the direction from the record would fail below.
        light.EnsureTransformUpToDate();
        if (state == Sun::Disabled)
            light.SetEnabled(false);
        // Pitched 90 degrees down: the light travels from above.
        light.GetGameObjectPtr()->GetTransform()->SetLocalEulerAngles(Vector3f(90, 0, 0));
        Vector4f direction;
        ColorRGBA color;
        ASSERT_TRUE(GetSkyboxHooks().readSun(light, direction, color));
        EXPECT_NEAR(direction.x, 0, 1e-6f) << int(state);
        EXPECT_NEAR(direction.y, 1, 1e-6f) << int(state);
        EXPECT_NEAR(direction.z, 0, 1e-6f) << int(state);
        EXPECT_EQ(direction.w, 0) << int(state);
        // Unlike the direction, the colour matches the light's record in all three states.
        EXPECT_EQ(color, light.GetSharedData().finalColor) << int(state);
        DestroyLight(light);
    }
}
