/*
 * Points, sizes, rectangles and affine transforms as plain values with inline helpers and no
 * shared state. A rectangle keeps its size as given, even negative, so the edge, middle and width
 * helpers, not the raw fields, give its true extent. Infinity in the origin marks the null
 * rectangle, and the emptiness test builds on that mark. Transforms are made by the factories and
 * applied one point at a time.
 */
#pragma once

#include <cmath>
#include <limits>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;
};

inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
// The null rectangle: the result of intersecting rectangles that do not meet.
inline constexpr CGRect CGRectNull{{std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()},
                                   {0, 0}};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline CGSize CGSizeMake(CGFloat width, CGFloat height) { return {width, height}; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return {{x, y}, {width, height}}; }

// One infinite coordinate of either sign is enough to make a rectangle null; the size is not
// looked at.
inline bool CGRectIsNull(const CGRect& rect)
{
    return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

// Null, or without area (a zero or NaN width or height).
inline bool CGRectIsEmpty(const CGRect& rect)
{
    // The NaN tests are needed because NaN == 0 is false. A negative size is not empty: width -10
    // still covers ten units.
    return CGRectIsNull(rect) || rect.size.width == 0 || rect.size.height == 0 ||
        std::isnan(rect.size.width) || std::isnan(rect.size.height);
}

// Rectangles with a negative size are measured as if normalised.
inline CGFloat CGRectGetWidth(const CGRect& rect) { return std::fabs(rect.size.width); }
inline CGFloat CGRectGetHeight(const CGRect& rect) { return std::fabs(rect.size.height); }
// With origin 10 and width -4 the edges are 10 and 6, so the minimum is 6 and the maximum 10.
inline CGFloat CGRectGetMinX(const CGRect& rect) { return std::fmin(rect.origin.x, rect.origin.x + rect.size.width); }
inline CGFloat CGRectGetMinY(const CGRect& rect) { return std::fmin(rect.origin.y, rect.origin.y + rect.size.height); }
inline CGFloat CGRectGetMaxX(const CGRect& rect) { return std::fmax(rect.origin.x, rect.origin.x + rect.size.width); }
inline CGFloat CGRectGetMaxY(const CGRect& rect) { return std::fmax(rect.origin.y, rect.origin.y + rect.size.height); }
inline CGFloat CGRectGetMidX(const CGRect& rect) { return (CGRectGetMinX(rect) + CGRectGetMaxX(rect)) / 2; }
inline CGFloat CGRectGetMidY(const CGRect& rect) { return (CGRectGetMinY(rect) + CGRectGetMaxY(rect)) / 2; }

// The affine transform [a b 0; c d 0; tx ty 1] applied to row vectors.
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    // The minus sits in c because points are row vectors: a quarter turn takes (1, 0) to (0, 1)
    // and (0, 1) to (-1, 0).
    return {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
}

inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    return {sx, 0, 0, sy, 0, 0};
}

inline CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t)
{
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
