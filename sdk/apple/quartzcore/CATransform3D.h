/*
 * Holds a 4x4 transform as plain values that start as the identity, with helpers that build, scale
 * and compare it.
 */
#pragma once

#include "sdk/apple/coregraphics/CGGeometry.h"

// A 4x4 transform in the platform's row-vector layout.
struct CATransform3D {
    CGFloat m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    CGFloat m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    CGFloat m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    CGFloat m41 = 0, m42 = 0, m43 = 0, m44 = 1;
    bool operator==(const CATransform3D&) const = default;
};

inline constexpr CATransform3D CATransform3DIdentity{};

inline CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz)
{
    CATransform3D t;
    t.m11 = sx;
    t.m22 = sy;
    t.m33 = sz;
    return t;
}

// Scales the transform's axes (the scale applies before t).
inline CATransform3D CATransform3DScale(CATransform3D t, CGFloat sx, CGFloat sy, CGFloat sz)
{
    // Multiplying whole rows leaves row four, the translation, alone: with m11 = 1, m41 = 10 and
    // sx = 2, x = 3 lands at 3 * 2 + 10 = 16.
    t.m11 *= sx; t.m12 *= sx; t.m13 *= sx; t.m14 *= sx;
    t.m21 *= sy; t.m22 *= sy; t.m23 *= sy; t.m24 *= sy;
    t.m31 *= sz; t.m32 *= sz; t.m33 *= sz; t.m34 *= sz;
    return t;
}

inline bool CATransform3DIsIdentity(const CATransform3D& t)
{
    return t == CATransform3DIdentity;
}
