/*
 * Checks how a light's set-up data becomes a shader record, how lights are classified, and what a
 * shadow settings reset restores. The record tests start from one sample light that varies only in
 * type, and preset the output so that fields left alone can be told from fields written. A scope
 * object fixes the colour space, because the record's colour depends on it. The classification
 * tests are tables of inputs placed at and around the limits where the answer changes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "rendering/camera/lighting/LightClassification.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/camera/lighting/ShadowSettings.h"
#include "rendering/context/LightCullingTypes.h"

namespace
{
    // The two ranges differ on purpose, so a record shows which one was used: area types take 6.5,
    // the others 4. The instance id reappears in the log entry for an unsupported type.
    LightSetupData MakeLight(int32_t type)
    {
        LightSetupData light;
        light.type = type;
        light.instanceID = 42;
        light.range = 4;
        light.areaRange = 6.5f;
        light.spotAngle = 60;
        light.finalColor = ColorRGBA(0.5f, 1.0f, 2.0f, 0.25f);
        light.localToWorld.SetTranslate(Vector3f(1, 2, 3)); // forward +z
        return light;
    }
}

TEST(LightShaderRecord, EachTypeWritesItsFields)
{
    ColorSpaceScope linear(1);
    const Vector4f untouched(9, 9, 9, 9);
    // Attenuation is 25 / range^2, so range 4 gives 25/16, and 0 for a directional light. A
    // directional light stores its forward axis as position with w = 0. Area types leave position,
    // direction and attenuation alone, and type 7 leaves the spot angle alone too, but type, range
    // and colour are written in each case.
    const struct
    {
        int32_t type;
        Vector4f position, direction;
        float attenuation, spotAngle, range;
    } cases[] = {
        { kLightSetupSpot, { 1, 2, 3, 1 }, { 0, 0, 1, 0 }, 25.0f / 16, 60, 4 },
        { kLightSetupDirectional, { 0, 0, 1, 0 }, { 1, 0, 0, 0 }, 0, -1, 4 },
        { kLightSetupPoint, { 1, 2, 3, 1 }, { 1, 0, 0, 0 }, 25.0f / 16, -1, 4 },
        { kLightSetupRectangle, untouched, untouched, 9, -1, 6.5f },
        { kLightSetupDisc, untouched, untouched, 9, -1, 6.5f },
        { 7, untouched, untouched, 9, 9, 4 },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        LightShaderRecord record;
        record.position = record.direction = untouched;
        // 9 matches none of the values the function writes to these fields, so finding it
        // afterwards means that the field was skipped.
        record.attenuation = record.spotAngle = 9;
        BuildLightShaderRecord(MakeLight(c.type), record);
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.position, c.position) << c.type;
        EXPECT_EQ(record.direction, c.direction) << c.type;
        EXPECT_FLOAT_EQ(record.attenuation, c.attenuation) << c.type;
        EXPECT_EQ(record.spotAngle, c.spotAngle) << c.type;
        EXPECT_EQ(record.range, c.range) << c.type;
        EXPECT_EQ(record.color, Vector4f(0.5f, 1.0f, 2.0f, 0.25f)) << c.type;
        const bool unsupported = c.type > kLightSetupDisc;
        // An assertion that stops the test, because the lines below read entry 0 and need it to
        // exist.
        ASSERT_EQ(log.entries().size(), unsupported ? 1u : 0u) << c.type;
        if (unsupported)
        {
            EXPECT_EQ(log.entries()[0].message, "Unsupported light type");
            EXPECT_EQ(log.entries()[0].instanceID, 42);
        }
    }
}

TEST(LightShaderRecord, GammaSpaceEncodesTheColourAndOthersKeepIt)
{
    // In colour space 0, channels up to 1 follow the sRGB curve, 1.055 * 0.5^(1/2.4) - 0.055 =
    // 0.7354, while 2.0 is raised to the power 1/2.2 and gives about 1.37. Alpha stays 0.25 in
    // each space.
    const struct
    {
        int32_t colorSpace;
        Vector4f expected;
    } cases[] = {
        { 0, { 0.7353569f, 1.0f, std::pow(2.0f, 0.45454547f), 0.25f } },
        { 1, { 0.5f, 1.0f, 2.0f, 0.25f } },
        { -1, { 0.5f, 1.0f, 2.0f, 0.25f } }, // no player settings
    };
    for (const auto& c : cases)
    {
        ColorSpaceScope space(c.colorSpace);
        LightShaderRecord record;
        BuildLightShaderRecord(MakeLight(kLightSetupPoint), record);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(record.color[i], c.expected[i], 1e-5f) << c.colorSpace << " " << i;
    }
}

TEST(LightClassification, EffectBakeAndRenderMode)
{
    // The limits are inclusive. A spot light needs at least 0.001 for both range and angle; a
    // point light needs a range of 1e-8 and its angle is ignored; a directional light counts even
    // with both at 0.
    const struct
    {
        int32_t type;
        float range, spotAngle;
        bool effect;
    } effects[] = {
        { kLightSetupSpot, 0.0005f, 30, false }, { kLightSetupSpot, 1, 0, false }, { kLightSetupSpot, 0.001f, 0.001f, true },
        { kLightSetupPoint, 1e-9f, 30, false },  { kLightSetupPoint, 1e-8f, 0, true }, { kLightSetupDirectional, 0, 0, true },
    };
    for (const auto& c : effects)
    {
        LightSetupData light;
        light.type = c.type;
        light.range = c.range;
        light.spotAngle = c.spotAngle;
        EXPECT_EQ(LightHasEffect(light), c.effect) << c.type << " " << c.range << " " << c.spotAngle;
    }

    // A bake type other than realtime takes effect only once the light is baked: type 2 with
    // isBaked 0 falls back to 4. Rectangle and disc lights give 2 whatever the record says. For
    // mixed lights, type 1, the usage also depends on the mixed mode: mode 1 gives 1 and mode 0
    // gives 0.
    const struct
    {
        int32_t type;
        uint8_t isBaked;
        int32_t bakeType, mixedMode;
        int32_t effective, usage;
        bool fullyBaked;
    } bakes[] = {
        { kLightSetupPoint, 0, 2, 1, 4, 0, false }, // not baked yet: realtime
        { kLightSetupPoint, 1, 2, 1, 2, 2, true },  { kLightSetupSpot, 1, 1, 1, 1, 1, false },
        { kLightSetupSpot, 1, 1, 0, 1, 0, false },  { kLightSetupRectangle, 0, 4, 1, 2, 2, true },
        { kLightSetupDisc, 1, 4, 1, 2, 2, true },
    };
    for (const auto& c : bakes)
    {
        LightBakingRecord baking;
        baking.isBaked = c.isBaked;
        baking.lightmapBakeType = c.bakeType;
        baking.mixedLightingMode = c.mixedMode;
        EXPECT_EQ(GetEffectiveLightBakeType(c.type, baking), c.effective) << c.type;
        EXPECT_EQ(GetLightLightmapUsage(c.type, baking), c.usage) << c.type;
        EXPECT_EQ(IsLightFullyBaked(c.type, baking), c.fullyBaked) << c.type;
    }

    EXPECT_EQ(GetLightRenderModeBias(0), 0.0f);
    // The bias is signed: mode 1 raises a light by 1000 and mode 2 lowers it by the same amount.
    EXPECT_EQ(GetLightRenderModeBias(1), 1000.0f);
    EXPECT_EQ(GetLightRenderModeBias(2), -1000.0f);
}

TEST(ShadowSettings, DefaultsComeBackOnReset)
{
    ShadowSettings settings;
    // These fields are moved off their defaults first, so the checks on them can pass only if
    // SetDefaults writes them again. The zeroed matrix must come back as the identity.
    settings.m_Type = 2;
    settings.m_Bias = 3;
    settings.m_CullingMatrixOverride.SetZero();
    settings.SetDefaults();
    EXPECT_EQ(settings.m_Type, 0);
    EXPECT_EQ(settings.m_Resolution, -1);
    EXPECT_EQ(settings.m_CustomResolution, -1);
    EXPECT_EQ(settings.m_Strength, 1.0f);
    EXPECT_EQ(settings.m_Bias, 0.05f);
    EXPECT_EQ(settings.m_NormalBias, 0.4f);
    EXPECT_EQ(settings.m_NearPlane, 0.2f);
    EXPECT_FALSE(settings.m_UseCullingMatrixOverride);
    EXPECT_TRUE(settings.m_CullingMatrixOverride.IsIdentity(0));
}
