/*
 * Gives the math tests comparisons with a tolerance, a plain matrix product to compare against,
 * and repeatable random inputs. The comparisons report each differing component and let the test
 * go on.
 */
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "core/math/Matrix4x4f.h"

// Shared by the math tests: tolerance checks with readable failures and seeded random inputs.

inline void ExpectNear(const Vector3f& expected, const Vector3f& actual, float tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// q and -q are the same rotation.
inline void ExpectSameRotation(const Quaternionf& expected, const Quaternionf& actual, float tolerance)
{
    // Flips the actual quaternion into the half of the sphere where the expected one lies. For -q
    // against q the dot product is negative, the sign becomes -1 and the components match.
    const float sign = Dot(expected, actual) < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(expected[i], sign * actual[i], tolerance) << "component " << i;
}

inline void ExpectMatrixNear(const Matrix4x4f& expected, const Matrix4x4f& actual, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m_Data[i], actual.m_Data[i], tolerance) << "element " << i;
}

// a * b in double precision, the reference of the matrix kernels.
inline Matrix4x4f NaiveMatrixProduct(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a.Get(r, k)) * b.Get(k, c);
            // Rounds to float once per element, after the whole sum.
            out.Get(r, c) = static_cast<float>(sum);
        }
    return out;
}

// Draws from one engine, so inserting or removing a call shifts every later value of that test.
class RandomValues
{
public:
    explicit RandomValues(unsigned seed) : m_Engine(seed) {}

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_Engine); }
    // C++ leaves the order of evaluating the arguments open, so which draw becomes x may differ
    // between compilers.
    Vector3f Vector(float lo, float hi) { return Vector3f(Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)); }
    void Fill(float* values, int count, float lo, float hi)
    {
        for (int i = 0; i < count; ++i)
            values[i] = Uniform(lo, hi);
    }
    Quaternionf Rotation()
    {
        Quaternionf q(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
        return Normalize(q);
    }

private:
    std::mt19937 m_Engine;
};
