#pragma once

#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"

class Matrix3x3f;

struct FrustumPlanes
{
    float left, right, bottom, top, zNear, zFar;
};

// Sixteen floats, column-major: element (row r, column c) is at index c * 4 + r. Columns 0-2 are
// the transformed axes, column 3 the translation; matrices multiply column vectors.
class Matrix4x4f
{
public:
    float m_Data[16];

    float& Get(int row, int column) { return m_Data[column * 4 + row]; }
    float Get(int row, int column) const { return m_Data[column * 4 + row]; }

    Vector3f GetAxis(int c) const { return Vector3f(m_Data[c * 4], m_Data[c * 4 + 1], m_Data[c * 4 + 2]); }
    Vector3f GetPosition() const { return GetAxis(3); }

    Matrix4x4f& SetIdentity();
    Matrix4x4f& SetZero();
    Matrix4x4f& SetScale(const Vector3f& s);
    Matrix4x4f& SetTranslate(const Vector3f& t);
    Matrix4x4f& SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetPositionAndAxes(const Vector3f& p, const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& FromMatrix3x3(const Matrix3x3f& m);
    Matrix4x4f& SetTR(const Vector3f& t, const Quaternionf& q);
    Matrix4x4f& SetTRS(const Vector3f& t, const Quaternionf& q, const Vector3f& s);
    Matrix4x4f& SetTRInverse(const Vector3f& t, const Quaternionf& q);

    Matrix4x4f& SetPerspective(float fovYDegrees, float aspect, float zNear, float zFar);
    Matrix4x4f& SetPerspectiveCotan(float cotangent, float zNear, float zFar);
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
    Matrix4x4f& SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar);
    Matrix4x4f& SetProjectionNearFar(float zNear, float zFar);

    Matrix4x4f& Scale(const Vector3f& s);
    Matrix4x4f& MultiplyInPlace(const Matrix4x4f& b);
    Matrix4x4f& Transpose();

    float GetDeterminant() const;
    bool IsIdentity(float tolerance) const;
    bool ValidTRS() const;
    // 0: no scale, 1: uniform scale, 2: non-uniform scale.
    int ClassifyScale(float tolerance) const;
    Vector3f GetLossyScale() const;
    FrustumPlanes DecomposeProjection() const;
    Quaternionf GetRotation() const;

    Vector3f MultiplyPoint3(const Vector3f& p) const
    {
        return Vector3f(m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
                        m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
                        m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14]);
    }
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
};

Matrix4x4f QuaternionToMatrix4x4(const Quaternionf& q);
// Affine product (row 3 of both taken as 0, 0, 0, 1); out must not alias a or b.
void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
bool ApproxEqual(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance);
// The vertical field of view, in degrees, of a perspective projection.
float FieldOfViewOfProjection(const Matrix4x4f& projection);

// On failure dst becomes all zeros. src and dst may be the same matrix.
bool InvertMatrixGeneral(const Matrix4x4f& src, Matrix4x4f& dst);
bool InvertMatrixAffine(const Matrix4x4f& src, Matrix4x4f& dst);
