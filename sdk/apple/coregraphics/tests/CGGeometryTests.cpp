/*
 * Checks the rectangle and transform helpers on plain values, with no fixture or shared state. The
 * cases centre on inputs that raw field access would get wrong: zero, NaN and negative sizes and
 * the null rectangle.
 */
#include "sdk/apple/coregraphics/CGGeometry.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

TEST(CGGeometry, EmptyRectangles)
{
    struct Case {
        CGRect rect;
        bool empty;
    };
    const Case cases[] = {
        {CGRectMake(0, 0, 10, 10), false},
        {CGRectMake(5, 5, 0, 10), true},
        {CGRectMake(5, 5, 10, 0), true},
        {CGRectMake(0, 0, -10, 10), false},
        {CGRectMake(0, 0, std::nan(""), 10), true},
        {CGRectNull, true},
        {CGRectZero, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGRectIsEmpty(c.rect), c.empty) << c.rect.size.width << "x" << c.rect.size.height;
}

TEST(CGGeometry, NegativeSizesMeasureAsNormalised)
{
    // The corners are (10, 20) and (6, 14), so the middle in y is (14 + 20) / 2 = 17.
    const CGRect rect = CGRectMake(10, 20, -4, -6);
    EXPECT_EQ(CGRectGetWidth(rect), 4);
    EXPECT_EQ(CGRectGetMinX(rect), 6);
    EXPECT_EQ(CGRectGetMaxY(rect), 20);
    EXPECT_EQ(CGRectGetMidY(rect), 17);
}

TEST(CGGeometry, RotationComponents)
{
    // Pi is rounded in a double, so the cosine is tiny rather than exactly zero, hence the
    // tolerance.
    const CGAffineTransform quarter = CGAffineTransformMakeRotation(std::numbers::pi / 2);
    EXPECT_NEAR(quarter.a, 0, 1e-12);
    EXPECT_NEAR(quarter.b, 1, 1e-12);
    const CGPoint turned = CGPointApplyAffineTransform({1, 0}, quarter);
    EXPECT_NEAR(turned.x, 0, 1e-12);
    EXPECT_NEAR(turned.y, 1, 1e-12);
}

} // namespace
