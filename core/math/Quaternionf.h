/*
 * Quaternion arithmetic for rotations: the product, component-wise sums and scaling, length, and
 * turning a vector. Only Normalize restores unit length, so a sum or blend has to go through it
 * before it can rotate a vector.
 */
#pragma once

#include <cmath>

#include "core/math/Vector3f.h"

// Stored x, y, z, w (w is the scalar part). The product a * b applies b first, then a.
struct Quaternionf
{
    float x, y, z, w;

    constexpr Quaternionf() : x(0), y(0), z(0), w(1) {}
    constexpr Quaternionf(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quaternionf Identity() { return Quaternionf(0, 0, 0, 1); }

    // Relies on x, y, z, w being declared in this order with nothing between them; i must be 0..3
    // and is not checked.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

// Exact comparison: q and -q are the same rotation yet compare unequal.
inline bool operator==(const Quaternionf& a, const Quaternionf& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

inline Quaternionf operator*(const Quaternionf& a, const Quaternionf& b)
{
    return Quaternionf(
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
        a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

inline Quaternionf operator+(const Quaternionf& a, const Quaternionf& b) { return Quaternionf(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Quaternionf operator-(const Quaternionf& a, const Quaternionf& b) { return Quaternionf(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Quaternionf operator-(const Quaternionf& a) { return Quaternionf(-a.x, -a.y, -a.z, -a.w); }
inline Quaternionf operator*(const Quaternionf& a, float s) { return Quaternionf(a.x * s, a.y * s, a.z * s, a.w * s); }

inline float Dot(const Quaternionf& a, const Quaternionf& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float Magnitude(const Quaternionf& q) { return std::sqrt(Dot(q, q)); }
// q must not be zero, since its length is divided by.
inline Quaternionf Normalize(const Quaternionf& q) { return q * (1.0f / Magnitude(q)); }
// Equals the inverse only when q has unit length.
inline Quaternionf Conjugate(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }

// Rotates v by the unit quaternion q (q * v * q^-1).
inline Vector3f RotateVectorByQuat(const Quaternionf& q, const Vector3f& v)
{
    // Two cross products replace the two quaternion products. With q = (0, 0, 0.7071, 0.7071) and
    // v = (1, 0, 0), t is (0, 1.414, 0); t * w adds (0, 1, 0) and Cross(u, t) adds (-1, 0, 0),
    // giving (0, 1, 0).
    const Vector3f u(q.x, q.y, q.z);
    const Vector3f t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}
