/*
 * Checks a layer's defaults when it is created through its class name, then that a mirroring
 * transform and a colour read back as set.
 */
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/quartzcore/CALayer.h"

#include <gtest/gtest.h>

namespace {

TEST(CALayer, FoundByNameWithDefaults)
{
    const NSClass* cls = NSClassFromString("CALayer");
    ASSERT_NE(cls, nullptr);
    auto layer = std::dynamic_pointer_cast<CALayer>(cls->create());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->contentsScale(), 1);
    EXPECT_TRUE(CATransform3DIsIdentity(layer->transform()));
    EXPECT_FALSE(layer->isOpaque());
    EXPECT_EQ(layer->backgroundColor(), nullptr);
    EXPECT_NE(NSBundle::bundleWithPath("/System/Library/Frameworks/QuartzCore.framework"), nullptr);
}

TEST(CALayer, MirrorTransformAndColour)
{
    CALayer layer;
    layer.setTransform(CATransform3DScale(CATransform3DIdentity, -1, 1, 1));
    EXPECT_EQ(layer.transform().m11, -1);
    EXPECT_EQ(layer.transform().m22, 1);
    // Scaling by -1 turns the zeros of row one into -0.0, which compare equal to 0, so both ways
    // of building the mirror match.
    EXPECT_EQ(CATransform3DMakeScale(-1, 1, 1), layer.transform());

    layer.setBackgroundColor(CGColorCreateDeviceRGB(1, 1, 1, 0));
    EXPECT_EQ(*layer.backgroundColor(), (CGColor{1, 1, 1, 0}));
}

} // namespace
