#include "core/math/Matrix4x4f.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/math/Matrix3x3f.h"
#include "core/math/MatrixQuaternion.h"
#include "core/math/PolarDecomposition.h"
#include "core/math/VertexTransform.h"

namespace
{
void SetRotationColumns(Matrix4x4f& m, const Quaternionf& q)
{
    Matrix3x3f r;
    QuaternionToMatrix(q, r);
    m.FromMatrix3x3(r);
}

float Determinant3x3(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return Dot(a, Cross(b, c));
}
} // namespace

Matrix4x4f& Matrix4x4f::SetZero()
{
    std::fill(std::begin(m_Data), std::end(m_Data), 0.0f);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    SetZero();
    m_Data[0] = m_Data[5] = m_Data[10] = m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& s)
{
    SetIdentity();
    m_Data[0] = s.x;
    m_Data[5] = s.y;
    m_Data[10] = s.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& t)
{
    SetIdentity();
    m_Data[12] = t.x;
    m_Data[13] = t.y;
    m_Data[14] = t.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    return SetPositionAndAxes(Vector3f(), x, y, z);
}

Matrix4x4f& Matrix4x4f::SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    SetBasis(x, y, z);
    for (int r = 0; r < 3; ++r)
        for (int c = r + 1; c < 3; ++c)
            std::swap(Get(r, c), Get(c, r));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPositionAndAxes(const Vector3f& p, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    const Vector3f columns[4] = { x, y, z, p };
    for (int c = 0; c < 4; ++c)
    {
        Get(0, c) = columns[c].x;
        Get(1, c) = columns[c].y;
        Get(2, c) = columns[c].z;
        Get(3, c) = c == 3 ? 1.0f : 0.0f;
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::FromMatrix3x3(const Matrix3x3f& m)
{
    SetIdentity();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& t, const Quaternionf& q)
{
    SetRotationColumns(*this, q);
    m_Data[12] = t.x;
    m_Data[13] = t.y;
    m_Data[14] = t.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& t, const Quaternionf& q, const Vector3f& s)
{
    SetTR(t, q);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) *= s[c];
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& t, const Quaternionf& q)
{
    SetRotationColumns(*this, Conjugate(q));
    const Vector3f inverseT = -MultiplyVector3(t);
    m_Data[12] = inverseT.x;
    m_Data[13] = inverseT.y;
    m_Data[14] = inverseT.z;
    return *this;
}

Matrix4x4f QuaternionToMatrix4x4(const Quaternionf& q)
{
    Matrix4x4f m;
    SetRotationColumns(m, q);
    return m;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovYDegrees, float aspect, float zNear, float zFar)
{
    const float halfAngle = (fovYDegrees * 0.5f / 360.0f) * 2.0f * 3.1415927f;
    const float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    SetPerspectiveCotan(cotangent, zNear, zFar);
    m_Data[0] = cotangent / aspect;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotangent, float zNear, float zFar)
{
    SetZero();
    Get(0, 0) = cotangent;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zNear + zFar) / (zNear - zFar);
    Get(2, 3) = 2.0f * zNear * zFar / (zNear - zFar);
    Get(3, 2) = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    SetZero();
    Get(0, 0) = 2.0f / (right - left);
    Get(1, 1) = 2.0f / (top - bottom);
    Get(2, 2) = -2.0f / (zFar - zNear);
    Get(0, 3) = -(right + left) / (right - left);
    Get(1, 3) = -(top + bottom) / (top - bottom);
    Get(2, 3) = -(zFar + zNear) / (zFar - zNear);
    Get(3, 3) = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar)
{
    SetZero();
    Get(0, 0) = 2.0f * zNear / (right - left);
    Get(1, 1) = 2.0f * zNear / (top - bottom);
    Get(0, 2) = (right + left) / (right - left);
    Get(1, 2) = (top + bottom) / (top - bottom);
    Get(2, 2) = -(zFar + zNear) / (zFar - zNear);
    Get(2, 3) = -2.0f * zFar * zNear / (zFar - zNear);
    Get(3, 2) = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetProjectionNearFar(float zNear, float zFar)
{
    const bool perspective = Get(3, 0) != 0.0f || Get(3, 1) != 0.0f || Get(3, 2) != 0.0f || Get(3, 3) != 1.0f;
    if (perspective)
    {
        Get(2, 2) = -(zNear + zFar) / (zFar - zNear);
        Get(2, 3) = -2.0f * zFar * zNear / (zFar - zNear);
    }
    else
    {
        Get(2, 2) = -2.0f / (zFar - zNear);
        Get(2, 3) = -(zNear + zFar) / (zFar - zNear);
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& s)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            Get(r, c) *= s[c];
    return *this;
}

Matrix4x4f& Matrix4x4f::MultiplyInPlace(const Matrix4x4f& b)
{
    MultiplyMatrices4x4_NEON(this, &b, this);
    return *this;
}

void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    for (int c = 0; c < 4; ++c)
    {
        for (int r = 0; r < 3; ++r)
        {
            float v = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
            if (c == 3)
                v += a.Get(r, 3);
            out.Get(r, c) = v;
        }
        out.Get(3, c) = c == 3 ? 1.0f : 0.0f;
    }
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(Get(r, c), Get(c, r));
    return *this;
}

float Matrix4x4f::GetDeterminant() const
{
    auto m = [this](int r, int c) { return static_cast<double>(Get(r, c)); };
    // 2x2 minors of the lower two rows, then cofactor expansion along the upper two.
    const double s0 = m(2, 0) * m(3, 1) - m(2, 1) * m(3, 0);
    const double s1 = m(2, 0) * m(3, 2) - m(2, 2) * m(3, 0);
    const double s2 = m(2, 0) * m(3, 3) - m(2, 3) * m(3, 0);
    const double s3 = m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1);
    const double s4 = m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1);
    const double s5 = m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2);
    const double c0 = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const double c1 = m(0, 0) * m(1, 2) - m(0, 2) * m(1, 0);
    const double c2 = m(0, 0) * m(1, 3) - m(0, 3) * m(1, 0);
    const double c3 = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    const double c4 = m(0, 1) * m(1, 3) - m(0, 3) * m(1, 1);
    const double c5 = m(0, 2) * m(1, 3) - m(0, 3) * m(1, 2);
    return static_cast<float>(c0 * s5 - c1 * s4 + c2 * s3 + c3 * s2 - c4 * s1 + c5 * s0);
}

bool Matrix4x4f::IsIdentity(float tolerance) const
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(Get(r, c) - (r == c ? 1.0f : 0.0f)) <= tolerance))
                return false;
    return true;
}

bool ApproxEqual(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) <= tolerance))
            return false;
    return true;
}

bool Matrix4x4f::ValidTRS() const
{
    return Get(3, 0) == 0.0f && Get(3, 1) == 0.0f && Get(3, 2) == 0.0f && std::fabs(Get(3, 3)) == 1.0f;
}

int Matrix4x4f::ClassifyScale(float tolerance) const
{
    const float lx = SqrMagnitude(GetAxis(0));
    const float ly = SqrMagnitude(GetAxis(1));
    const float lz = SqrMagnitude(GetAxis(2));
    const float lmin = std::min(lx, std::min(ly, lz));
    const float lmax = std::max(lx, std::max(ly, lz));
    if (!(lmin < 1.0f - tolerance) && !(lmax > 1.0f + tolerance))
        return 0;
    if (lmin != 0.0f && std::sqrt(lmax) / std::sqrt(lmin) < 1.0f + tolerance)
        return 1;
    return 2;
}

Vector3f Matrix4x4f::GetLossyScale() const
{
    Vector3f scale(Magnitude(GetAxis(0)), Magnitude(GetAxis(1)), Magnitude(GetAxis(2)));
    if (Determinant3x3(GetAxis(0), GetAxis(1), GetAxis(2)) < 0.0f)
        scale.x = -scale.x;
    return scale;
}

FrustumPlanes Matrix4x4f::DecomposeProjection() const
{
    FrustumPlanes p;
    const bool orthographic = Get(3, 0) == 0.0f && Get(3, 1) == 0.0f && Get(3, 2) == 0.0f && Get(3, 3) == 1.0f;
    if (orthographic)
    {
        p.zNear = (Get(2, 3) + 1.0f) / Get(2, 2);
        p.zFar = (Get(2, 3) - 1.0f) / Get(2, 2);
        p.left = (-1.0f - Get(0, 3)) / Get(0, 0);
        p.right = (1.0f - Get(0, 3)) / Get(0, 0);
        p.bottom = (-1.0f - Get(1, 3)) / Get(1, 1);
        p.top = (1.0f - Get(1, 3)) / Get(1, 1);
    }
    else
    {
        p.zNear = Get(2, 3) / (Get(2, 2) - 1.0f);
        p.zFar = Get(2, 3) / (Get(2, 2) + 1.0f);
        p.left = (Get(0, 2) - 1.0f) * p.zNear / Get(0, 0);
        p.right = (Get(0, 2) + 1.0f) * p.zNear / Get(0, 0);
        p.bottom = (Get(1, 2) - 1.0f) * p.zNear / Get(1, 1);
        p.top = (Get(1, 2) + 1.0f) * p.zNear / Get(1, 1);
    }
    return p;
}

Quaternionf Matrix4x4f::GetRotation() const
{
    Matrix3x3f m;
    m.FromMatrix4x4(*this);
    const float det = Determinant3x3(m.GetColumn(0), m.GetColumn(1), m.GetColumn(2));
    if (std::fabs(1.0f - det) < 1e-6f)
        return MatrixToQuaternion(m);

    if (std::fabs(det) > 1e-6f)
    {
        Matrix3x3f normalised;
        for (int c = 0; c < 3; ++c)
            normalised.SetColumn(c, Normalize(m.GetColumn(c)));
        const float normalisedDet = Determinant3x3(normalised.GetColumn(0), normalised.GetColumn(1), normalised.GetColumn(2));
        if (std::fabs(1.0f - normalisedDet) < 1e-6f)
            return MatrixToQuaternion(normalised);
    }

    // Near-singular, sheared or mirrored: fall back to the rotation factor of the polar decomposition.
    Matrix3x3f rotation;
    QuaternionToMatrix(PolarRotationQuaternion(m), rotation);
    return MatrixToQuaternion(rotation);
}

float FieldOfViewOfProjection(const Matrix4x4f& projection)
{
    return 2.0f * std::atan(1.0f / projection.Get(1, 1)) * 57.29578f;
}
