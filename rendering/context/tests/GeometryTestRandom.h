/*
 * Draws repeatable numbers, vectors, boxes and planes for geometry tests from one seeded engine;
 * each draw moves the shared sequence on, so an added call changes the values after it.
 */
#pragma once

#include <random>

#include "core/math/AABB.h"
#include "core/math/Vector3f.h"

inline MinMaxAABB MakeMinMax(const Vector3f& min, const Vector3f& max)
{
    MinMaxAABB box;
    box.m_Min = min;
    box.m_Max = max;
    return box;
}

// Seeded random values for geometry tests, so that a failure repeats.
class GeometryRandom
{
public:
    explicit GeometryRandom(unsigned seed) : m_Engine(seed) {}

    float Range(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_Engine); }
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_Engine); }
    Vector3f Point(float extent) { return Vector3f(Range(-extent, extent), Range(-extent, extent), Range(-extent, extent)); }
    // Draws from the cube until a point falls inside the unit ball; normalizing the cube's corners
    // too would favour the diagonals. Lengths up to 0.1 are redrawn, which keeps the division away
    // from zero.
    Vector3f Direction()
    {
        for (;;)
        {
            const Vector3f v = Point(1);
            const float length = Magnitude(v);
            if (length > 0.1f && length <= 1)
                return v / length;
        }
    }
    AABB Box(float placement, float size) { return AABB(Point(placement), Vector3f(Range(0, size), Range(0, size), Range(0, size))); }
    // A unit-normal plane at a distance within `reach` of the origin.
    Vector4f Plane(float reach)
    {
        const Vector3f n = Direction();
        return Vector4f(n.x, n.y, n.z, Range(-reach, reach));
    }

private:
    std::mt19937 m_Engine;
};
