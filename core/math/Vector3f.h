/*
 * Plain float vectors of two, three and four components. Default construction gives zeros,
 * compound operators change their left side in place and free operators return new values. Only
 * Vector3f has arithmetic; the other two offer construction and comparison, and Vector4f indexing
 * as well.
 */
#pragma once

#include <cmath>

// Value types shared by every subsystem. Kept header-only and trivially copyable.

struct Vector2f
{
    float x, y;

    constexpr Vector2f() : x(0), y(0) {}
    constexpr Vector2f(float x_, float y_) : x(x_), y(y_) {}
};

struct Vector3f
{
    float x, y, z;

    constexpr Vector3f() : x(0), y(0), z(0) {}
    constexpr Vector3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Indexing steps through memory from x, so x, y and z must stay adjacent and in this order; i
    // must be 0 to 2.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    Vector3f& operator+=(const Vector3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3f& operator-=(const Vector3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
};

struct Vector4f
{
    float x, y, z, w;

    constexpr Vector4f() : x(0), y(0), z(0), w(0) {}
    constexpr Vector4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

// These comparisons are exact: 0 equals -0, and a vector holding a NaN is unequal even to itself.
inline bool operator==(const Vector2f& a, const Vector2f& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const Vector3f& a, const Vector3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator==(const Vector4f& a, const Vector4f& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

inline Vector3f operator+(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3f operator-(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3f operator-(const Vector3f& a) { return Vector3f(-a.x, -a.y, -a.z); }
inline Vector3f operator*(const Vector3f& a, float s) { return Vector3f(a.x * s, a.y * s, a.z * s); }
inline Vector3f operator*(float s, const Vector3f& a) { return a * s; }
inline Vector3f operator/(const Vector3f& a, float s) { return Vector3f(a.x / s, a.y / s, a.z / s); }

inline float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float SqrMagnitude(const Vector3f& v) { return Dot(v, v); }
inline float Magnitude(const Vector3f& v) { return std::sqrt(Dot(v, v)); }
// Needs a non-zero vector: for (0, 0, 0) the division is 0 / 0 and the components become NaN.
inline Vector3f Normalize(const Vector3f& v) { return v / Magnitude(v); }
// The order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the arguments flips
// the sign.
inline Vector3f Cross(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
