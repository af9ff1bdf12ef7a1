/*
 * Runs two helpers over tables of cases: one turns a mask of required features into a shader
 * level, the other fits a source shape into a target rectangle.
 */
#include <gtest/gtest.h>

#include "graphics/device/GfxDeviceUtilities.h"

TEST(GetShaderLevelForRequirements, MasksAndSingleFeaturesPickTheLevel)
{
    // The level is not the maximum of the single features: 0x4000 alone gives 45 and 0x20000 alone
    // 46, but 0x24000 gives 50. An empty mask gives 30, above the 20 of 0x1.
    struct Case
    {
        uint32_t requirements;
        int32_t level;
    } cases[] = {
        {0, 30},          // nothing required
        {0x1, 20},        // the base set
        {0x21, 25},
        {0x29, 30},       // 0x8 lifts 25 to 30
        {0xE3, 30},
        {0x400, 35},      // one of 0xC00 alone
        {0xFEB, 35},
        {0x1000, 40},
        {0x1FEB, 40},
        {0x4000, 45},
        {0x10CFEB, 45},
        {0x131FEB, 46},
        {0x20000, 46},
        {0x24000, 50},
        {0x13DFEB, 50},
        {0x40000, 50},
        {0x40001, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetShaderLevelForRequirements(c.requirements), c.level) << std::hex << c.requirements;
}

TEST(GetAspectFitRect, CentresTheSourceShapeFillingOneSide)
{
    // For 1920x1080 in 1000x1000 the height is 1000 * 1080 / 1920 = 562.5, cut to 562, and the top
    // margin is (1000 - 562) / 2 = 219.
    struct Case
    {
        int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
        RectInt expected;
    } cases[] = {
        {1920, 1080, 1000, 1000, {0, 219, 1000, 562}},  // whole pixels, rounded toward zero
        {100, 50, 200, 200, {0, 50, 200, 100}},
        {100, 50, 200, 100, {0, 0, 200, 100}},
        {50, 100, 200, 100, {75, 0, 50, 100}},
        {640, 480, 1280, 720, {160, 0, 960, 720}},
        {100, 0, 10, 10, {0, 0, 0, 0}},
        {0, 10, 64, 64, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetAspectFitRect(c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight), c.expected)
            << c.sourceWidth << "x" << c.sourceHeight << " in " << c.targetWidth << "x" << c.targetHeight;
}
