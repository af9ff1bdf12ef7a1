#include <gtest/gtest.h>

#include "lighting/lights/tests/LightTestScene.h"
#include "objects/types/ClassRegistration.h"
#include "rendering/camera/settings/RenderSettings.h"

namespace
{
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
    if (namedSun >= 0)
        settings.m_Sun = lights[namedSun]->GetInstanceID();
    Object* sun = settings.GetSun(~0ull);
    int32_t chosen = -1;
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
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 10.0f, white, 0, 0 }, { kLightDirectional, 1.0f, white, 1, 0 } }), 1);
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 1.0f, white, 0, 0 }, { kLightDirectional, 3.0f, red, 0, 0 } }), 0) << "luminance weighs red 0.3";
    EXPECT_EQ(ChooseSun({ { kLightPoint, 5.0f, white, 0, 0 }, { kLightDirectional, 5.0f, white, 0, 2 } }), -1);
    EXPECT_EQ(ChooseSun({ { kLightDirectional, 5.0f, white, 0, 0 }, { kLightPoint, 1.0f, white, 0, 0 } }, 1), 1) << "the named sun wins";
}
