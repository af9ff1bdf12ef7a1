#pragma once

#include "core/math/EulerAngles.h"
#include "core/math/Matrix4x4f.h"

// The plain matrix products that the transform tests check poses against.

inline Quaternionf Euler(float x, float y, float z)
{
    return EulerToQuaternion(Vector3f(x, y, z), kOrderDefault);
}

inline Matrix4x4f TRS(const Vector3f& t, const Quaternionf& r, const Vector3f& s)
{
    Matrix4x4f matrix;
    matrix.SetTRS(t, r, s);
    return matrix;
}

inline Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f result;
    MultiplyAffineMatrices(a, b, result);
    return result;
}
