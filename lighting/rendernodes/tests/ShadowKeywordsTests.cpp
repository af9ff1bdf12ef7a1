#include <gtest/gtest.h>

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "lighting/lights/LightTypes.h"
#include "lighting/rendernodes/ShadowKeywords.h"

TEST(ShadowKeywords, SelectsExactlyOneSamplingKeywordAndTheSoftAndSplitOptions)
{
    const struct
    {
        int32_t light;
        int32_t shadows;
        int32_t projection;
        bool screenSpace;
        bool softEnabled;
        uint32_t on; // the keywords expected on among 5..9
    } cases[] = {
        { kLightSpot, kShadowsSoft, 0, false, false, 1u << kKeywordShadowsDepth },
        { kLightSpot, kShadowsSoft, 0, false, true, 1u << kKeywordShadowsDepth | 1u << kKeywordShadowsSoft },
        { kLightPoint, kShadowsHard, 0, true, true, 1u << kKeywordShadowsScreen },
        { kLightPoint, kShadowsHard, 0, false, true, 1u << kKeywordShadowsCube },
        { kLightDirectional, kShadowsHard, 1, true, true, 1u << kKeywordShadowsScreen | 1u << kKeywordShadowsSplitSpheres },
        { kLightDirectional, kShadowsHard, 0, true, true, 1u << kKeywordShadowsScreen },
        { kLightDirectional, kShadowsNone, 1, false, true, 1u << kKeywordShadowsDepth },
    };
    for (const auto& c : cases)
    {
        ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
        keywords.Resize(kBuiltinKeywordCount);
        for (uint32_t keyword = kKeywordShadowsDepth; keyword <= kKeywordShadowsSplitSpheres; ++keyword)
            keywords.Enable(keyword); // everything left over from an earlier light
        SetLightShadowKeywords(keywords, c.light, c.shadows, c.projection, c.screenSpace, c.softEnabled);
        uint32_t on = 0;
        for (uint32_t keyword = kKeywordShadowsDepth; keyword <= kKeywordShadowsSplitSpheres; ++keyword)
            on |= keywords.IsEnabled(keyword) ? 1u << keyword : 0u;
        EXPECT_EQ(on, c.on) << "light " << c.light << " shadows " << c.shadows << " screen " << c.screenSpace;
    }
}
