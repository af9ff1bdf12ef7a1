#pragma once

#include <cmath>
#include <limits>

#include "core/math/Vector3f.h"

// An axis-aligned box as centre and half extent.
struct AABB
{
    Vector3f m_Center;
    Vector3f m_Extent;

    constexpr AABB() = default;
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}

    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }
};

inline bool operator==(const AABB& a, const AABB& b) { return a.m_Center == b.m_Center && a.m_Extent == b.m_Extent; }

// An axis-aligned box as its two corners; starts empty (min +inf, max -inf) so
// that the first encapsulated point defines it.
struct MinMaxAABB
{
    Vector3f m_Min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    Vector3f m_Max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};

    void Encapsulate(const Vector3f& p)
    {
        m_Min = Vector3f(std::fmin(m_Min.x, p.x), std::fmin(m_Min.y, p.y), std::fmin(m_Min.z, p.z));
        m_Max = Vector3f(std::fmax(m_Max.x, p.x), std::fmax(m_Max.y, p.y), std::fmax(m_Max.z, p.z));
    }
    bool IsValid() const { return m_Min.x <= m_Max.x && m_Min.y <= m_Max.y && m_Min.z <= m_Max.z; }
};

// Centre (min + max) / 2 and extent (max - min) / 2, per component.
inline AABB ToAABB(const MinMaxAABB& box)
{
    return AABB((box.m_Min + box.m_Max) * 0.5f, (box.m_Max - box.m_Min) * 0.5f);
}
