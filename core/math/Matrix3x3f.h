#pragma once

#include "core/math/Vector3f.h"

class Matrix4x4f;

// Nine floats, column-major: element (row r, column c) is at index c * 3 + r.
class Matrix3x3f
{
public:
    float m_Data[9];

    float& Get(int row, int column) { return m_Data[column * 3 + row]; }
    float Get(int row, int column) const { return m_Data[column * 3 + row]; }

    Vector3f GetColumn(int c) const { return Vector3f(m_Data[c * 3], m_Data[c * 3 + 1], m_Data[c * 3 + 2]); }
    void SetColumn(int c, const Vector3f& v) { m_Data[c * 3] = v.x; m_Data[c * 3 + 1] = v.y; m_Data[c * 3 + 2] = v.z; }

    Matrix3x3f& SetIdentity();
    Matrix3x3f& SetZero();
    Matrix3x3f& FromMatrix4x4(const Matrix4x4f& m);
    // Rotation about a unit axis by angle radians.
    Matrix3x3f& SetAxisAngle(const Vector3f& axis, float angle);

    Matrix3x3f& Scale(const Vector3f& s);
    Matrix3x3f& MultiplyInPlace(const Matrix3x3f& b);
    Matrix3x3f& Transpose();

    float GetDeterminant() const;
    // Replaces this by the transpose of its inverse (the normal matrix); a singular matrix becomes all zeros.
    bool InvertTranspose();

    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
                        m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
                        m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
    }
};
