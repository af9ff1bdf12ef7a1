/*
 * Checks that an instancing mode leaves at most one of three instancing keywords enabled, and that
 * the support queries decode a process-wide flag word.
 */
#include <gtest/gtest.h>

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"

TEST(InstancingKeywords, EachModeEnablesItsKeywordOnly)
{
    struct Case
    {
        int32_t mode;
        bool instancing, procedural, dots;
    } cases[] = {
        {0, false, false, false},
        {1, true, false, false},
        {2, false, true, false},
        {3, false, false, true},
    };
    for (const Case& c : cases)
    {
        ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
        keywords.Resize(kBuiltinKeywordCount);
        // Everything starts enabled, so a mode passes only if it also clears the keywords it does
        // not select. The HDR keyword is the control that must survive.
        for (uint32_t keyword : {kKeywordInstancingOn, kKeywordProceduralInstancingOn, kKeywordDOTSInstancingOn, kKeywordHDROn})
            keywords.Enable(keyword);
        SetInstancingKeywords(keywords, c.mode);
        EXPECT_EQ(keywords.IsEnabled(kKeywordInstancingOn), c.instancing) << c.mode;
        EXPECT_EQ(keywords.IsEnabled(kKeywordProceduralInstancingOn), c.procedural) << c.mode;
        EXPECT_EQ(keywords.IsEnabled(kKeywordDOTSInstancingOn), c.dots) << c.mode;
        EXPECT_TRUE(keywords.IsEnabled(kKeywordHDROn)) << "other keywords stay";
        // Comparing addresses proves that the same set comes back, not an equal copy.
        EXPECT_EQ(&IdentityKeywordSetPassThrough(keywords), &keywords);
    }
}

TEST(InstancingKeywords, SupportQueriesReadTheFlagWord)
{
    const uint32_t saved = GetInstancingSupportFlags();
    struct Case
    {
        uint32_t flags;
        // Bit 0 alone decides supported. Rounded needs bits 1 and 2 together: 3 and 5 fail, while
        // 6 passes even without bit 0.
        bool supported, rounded;
    } cases[] = {{0, false, false}, {1, true, false}, {3, true, false}, {5, true, false}, {6, false, true}, {7, true, true}};
    for (const Case& c : cases)
    {
        SetInstancingSupportFlags(c.flags);
        EXPECT_EQ(IsGPUInstancingSupported(), c.supported) << c.flags;
        EXPECT_EQ(HasRoundedDynamicInstanceCounts(), c.rounded) << c.flags;
        EXPECT_TRUE(HasPlatformInstancingSupport()) << "independent of the flags: " << c.flags;
    }
    // The flags outlive this test, so the saved word goes back for later ones.
    SetInstancingSupportFlags(saved);
}
