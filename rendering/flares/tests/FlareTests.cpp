#include <gtest/gtest.h>

#include "rendering/flares/Flare.h"

TEST(Flare, AResetFlareHasOneHalfSizeElementWithLightColourZoomAndFadeAndFogOn)
{
    Flare flare(MemLabelId::Default);
    EXPECT_TRUE(flare.GetElements().empty()) << "constructed: no element until reset";
    for (int pass = 0; pass < 2; ++pass)
    {
        flare.Reset();
        ASSERT_EQ(flare.GetElements().size(), 1u) << "pass " << pass;
        const FlareElement& element = flare.GetElements()[0];
        EXPECT_EQ(element.m_ImageIndex, 0u);
        EXPECT_EQ(element.m_Position, 0);
        EXPECT_EQ(element.m_Size, 0.5f);
        EXPECT_EQ(element.m_Color, (ColorRGBA{1, 1, 1, 0}));
        EXPECT_TRUE(element.m_UseLightColor);
        EXPECT_FALSE(element.m_Rotate);
        EXPECT_TRUE(element.m_Zoom);
        EXPECT_TRUE(element.m_Fade);
        EXPECT_TRUE(flare.GetUseFog());
        EXPECT_EQ(flare.GetTextureLayout(), 0);
        EXPECT_EQ(flare.GetTextureInstanceID(), 0);
    }
}
