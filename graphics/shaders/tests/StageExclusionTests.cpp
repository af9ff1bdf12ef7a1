/*
 * Checks which shader stages a platform leaves out, first against fixed rows and then by comparing
 * the per-platform answer with the per-stage answers it has to agree with.
 */
#include <gtest/gtest.h>

#include <string>

#include "graphics/shaders/StageExclusion.h"

TEST(StageExclusion, ExcludedStagesPerPlatform)
{
    struct Case
    {
        uint32_t platform;
        const char* excluded; // one flag per stage 0 to 7
    };
    const Case cases[] = {
        { 14, "00001100" }, { 5, "00111110" }, { 9, "00111110" },  { 15, "00111110" }, { 18, "00111110" },
        { 19, "00111110" }, { 4, "00000000" }, { 0, "00000000" },  { 20, "00000000" }, { 25, "00000000" },
        { 0xFFFFFFFFu, "00000000" },
    };
    for (const Case& c : cases)
    {
        // Stage 0 is the leftmost flag, so "00111110" means stages 2 to 6 are excluded and
        // "00001100" means stages 4 and 5.
        std::string actual;
        for (uint32_t stage = 0; stage < 8; ++stage)
            actual += IsShaderStageExcluded(c.platform, stage) ? '1' : '0';
        EXPECT_EQ(actual, c.excluded) << "platform " << c.platform;
    }
}

TEST(StageExclusion, APlatformHasExcludedStagesExactlyWhenOneIsExcluded)
{
    for (uint32_t platform = 0; platform < 32; ++platform)
    {
        bool any = false;
        for (uint32_t stage = 0; stage < 8; ++stage)
            any = any || IsShaderStageExcluded(platform, stage);
        EXPECT_EQ(ShaderPlatformHasExcludedStages(platform), any) << platform;
    }
}
