/*
 * Converts unit quaternions to 3x3 rotation matrices and back with matching signs, so a round trip
 * keeps the rotation, though q may return as -q.
 */
#include "core/math/MatrixQuaternion.h"

#include <cmath>

#include "core/math/Matrix3x3f.h"

void QuaternionToMatrix(const Quaternionf& q, Matrix3x3f& m)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    m.Get(0, 0) = 1.0f - 2.0f * (y * y + z * z);
    m.Get(1, 0) = 2.0f * (x * y + w * z);
    m.Get(2, 0) = 2.0f * (x * z - w * y);
    m.Get(0, 1) = 2.0f * (x * y - w * z);
    m.Get(1, 1) = 1.0f - 2.0f * (x * x + z * z);
    m.Get(2, 1) = 2.0f * (y * z + w * x);
    m.Get(0, 2) = 2.0f * (x * z + w * y);
    m.Get(1, 2) = 2.0f * (y * z - w * x);
    m.Get(2, 2) = 1.0f - 2.0f * (x * x + y * y);
}

Quaternionf MatrixToQuaternion(const Matrix3x3f& m)
{
    Quaternionf q;
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    if (trace > 0.0f)
    {
        // For a rotation s is 2|w|, so s * 0.5 is w and f is 1 / (4w); the identity has trace 3, s
        // = 2 and w = 1.
        const float s = std::sqrt(trace + 1.0f);
        const float f = 0.5f / s;
        q = Quaternionf(f * (m.Get(2, 1) - m.Get(1, 2)), f * (m.Get(0, 2) - m.Get(2, 0)), f * (m.Get(1, 0) - m.Get(0, 1)), s * 0.5f);
    }
    else
    {
        // With w small, the largest of x, y and z is the divisor instead, which for a rotation
        // keeps the root below at 1 or more. A half turn about x gives i = 0, s = 2.
        int i = m.Get(1, 1) > m.Get(0, 0) ? 1 : 0;
        if (m.Get(2, 2) > m.Get(i, i))
            i = 2;
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const float s = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        const float f = 0.5f / s;
        q[i] = s * 0.5f;
        q.w = f * (m.Get(k, j) - m.Get(j, k));
        q[j] = f * (m.Get(j, i) + m.Get(i, j));
        q[k] = f * (m.Get(k, i) + m.Get(i, k));
    }
    return Normalize(q);
}
