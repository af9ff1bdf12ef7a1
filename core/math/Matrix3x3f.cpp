#include "core/math/Matrix3x3f.h"

#include <cmath>

#include "core/math/Matrix4x4f.h"

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    SetZero();
    m_Data[0] = m_Data[4] = m_Data[8] = 1.0f;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    for (float& v : m_Data)
        v = 0.0f;
    return *this;
}

Matrix3x3f& Matrix3x3f::FromMatrix4x4(const Matrix4x4f& m)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
    return *this;
}

Matrix3x3f& Matrix3x3f::SetAxisAngle(const Vector3f& axis, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    Get(0, 0) = c + k * x * x;
    Get(1, 1) = c + k * y * y;
    Get(2, 2) = c + k * z * z;
    Get(1, 0) = k * x * y + s * z;
    Get(0, 1) = k * x * y - s * z;
    Get(2, 0) = k * x * z - s * y;
    Get(0, 2) = k * x * z + s * y;
    Get(2, 1) = k * y * z + s * x;
    Get(1, 2) = k * y * z - s * x;
    return *this;
}

Matrix3x3f& Matrix3x3f::Scale(const Vector3f& s)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) *= s[c];
    return *this;
}

Matrix3x3f& Matrix3x3f::MultiplyInPlace(const Matrix3x3f& b)
{
    const Matrix3x3f a = *this;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
    return *this;
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    for (int r = 0; r < 3; ++r)
        for (int c = r + 1; c < 3; ++c)
        {
            const float t = Get(r, c);
            Get(r, c) = Get(c, r);
            Get(c, r) = t;
        }
    return *this;
}

float Matrix3x3f::GetDeterminant() const
{
    const Matrix3x3f& m = *this;
    return m.Get(0, 0) * m.Get(1, 1) * m.Get(2, 2) + m.Get(0, 1) * m.Get(1, 2) * m.Get(2, 0) + m.Get(0, 2) * m.Get(1, 0) * m.Get(2, 1)
         - m.Get(2, 0) * m.Get(1, 1) * m.Get(0, 2) - m.Get(2, 1) * m.Get(1, 2) * m.Get(0, 0) - m.Get(2, 2) * m.Get(1, 0) * m.Get(0, 1);
}

bool Matrix3x3f::InvertTranspose()
{
    Matrix4x4f wide;
    wide.FromMatrix3x3(*this);
    const bool ok = InvertMatrixGeneral(wide, wide);
    // Copied back either way: a singular matrix leaves all zeros.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = wide.Get(c, r);
    return ok;
}
