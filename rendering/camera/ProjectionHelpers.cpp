/*
 * Converts points between world space and screen pixels and reads clipping planes out of a matrix,
 * with no state kept between calls. Matrices multiply column vectors, so row 3 yields w, which is
 * checked against a small epsilon before any divide. ProjectPointToScreen and UnprojectScreenPoint
 * undo each other when their matrices and viewports match; their z is a distance along the view
 * direction, not a depth-buffer value.
 */
#include "rendering/camera/ProjectionHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/math/SaturatedInt32.h"
#include "graphics/device/GfxDeviceTypes.h"

namespace
{
    constexpr float kClipWEpsilon = 1e-7f;
    constexpr float kViewDistanceEpsilon = 1e-6f;

    int32_t TruncateNonNegative(float value)
    {
        return value < 0.0f ? 0 : SaturatedInt32(value);
    }

    Vector4f Row(const Matrix4x4f& m, int row)
    {
        return Vector4f(m.Get(row, 0), m.Get(row, 1), m.Get(row, 2), m.Get(row, 3));
    }

    Vector4f Combine(const Vector4f& a, const Vector4f& b, float sign)
    {
        return Vector4f(a.x + sign * b.x, a.y + sign * b.y, a.z + sign * b.z, a.w + sign * b.w);
    }

    Vector4f Scaled(const Vector4f& plane, float factor)
    {
        return Vector4f(plane.x * factor, plane.y * factor, plane.z * factor, plane.w * factor);
    }

    float NormalLength(const Vector4f& plane)
    {
        return std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    }

    // Row 4 plus and minus rows 1, 2 and 3, not normalised.
    void PlanesFromRows(const Matrix4x4f& matrix, Vector4f planes[6])
    {
        // Inside means -w <= x <= w, and likewise for y and z. The lower bound is w + x >= 0,
        // hence row 3 plus the axis row; the upper is w - x >= 0, hence the difference.
        const Vector4f w = Row(matrix, 3);
        for (int axis = 0; axis < 3; ++axis)
        {
            const Vector4f row = Row(matrix, axis);
            planes[axis * 2] = Combine(w, row, 1.0f);
            planes[axis * 2 + 1] = Combine(w, row, -1.0f);
        }
    }

    Vector4f Transform4(const Matrix4x4f& m, float x, float y, float z, float w)
    {
        return Vector4f(m.Get(0, 0) * x + m.Get(0, 1) * y + m.Get(0, 2) * z + m.Get(0, 3) * w,
                        m.Get(1, 0) * x + m.Get(1, 1) * y + m.Get(1, 2) * z + m.Get(1, 3) * w,
                        m.Get(2, 0) * x + m.Get(2, 1) * y + m.Get(2, 2) * z + m.Get(2, 3) * w,
                        m.Get(3, 0) * x + m.Get(3, 1) * y + m.Get(3, 2) * z + m.Get(3, 3) * w);
    }
}

RectInt RoundRectfToRectInt(const Rectf& rect)
{
    RectInt result;
    result.x = SaturatedInt32(std::floor(rect.x + 0.5f));
    result.y = SaturatedInt32(std::floor(rect.y + 0.5f));
    // The size comes from the rounded far edge, not the rounded width: with x 10.4 and width 5.3,
    // x is 10, the far edge 15.7 + 0.5 truncates to 16, and the width is 6. Double is used because
    // two int32 values can lie further apart than int32 holds.
    result.width = SaturatedInt32(double(TruncateNonNegative(rect.x + rect.width + 0.5f)) - result.x);
    result.height = SaturatedInt32(double(TruncateNonNegative(rect.y + rect.height + 0.5f)) - result.y);
    return result;
}

bool IsObliqueProjectionMatrix(const Matrix4x4f& m)
{
    return m.m_Data[2] != 0.0f || m.m_Data[6] != 0.0f;
}

bool IsOrthographicProjectionMatrix(const Matrix4x4f& m)
{
    return m.m_Data[3] == 0.0f && m.m_Data[7] == 0.0f && m.m_Data[11] == 0.0f && m.m_Data[15] == 1.0f;
}

Vector3f TransformHomogeneousPoint(const Matrix4x4f& m, float x, float y, float z)
{
    const Vector4f q = Transform4(m, x, y, z, 1.0f);
    if (std::fabs(q.w) <= kClipWEpsilon)
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(q.x / q.w, q.y / q.w, q.z / q.w);
}

bool ProjectPointToScreen(const Vector3f& point, const Matrix4x4f& cameraToWorld, const Matrix4x4f& worldToClip,
                          const Rectf& viewport, Vector3f& out)
{
    const Vector4f clip = Transform4(worldToClip, point.x, point.y, point.z, 1.0f);
    if (std::fabs(clip.w) <= kClipWEpsilon)
    {
        out = Vector3f(0, 0, 0);
        return false;
    }
    // With x / w at 0.5 and a viewport at 100 that is 800 wide, this gives 1.5 * 800 * 0.5 + 100 =
    // 700.
    out.x = (clip.x / clip.w + 1.0f) * viewport.width * 0.5f + viewport.x;
    out.y = (clip.y / clip.w + 1.0f) * viewport.height * 0.5f + viewport.y;
    // The view runs along the negative third axis, so points in front get a positive distance. A
    // point behind still returns true, with a negative z.
    out.z = -Dot(point - cameraToWorld.GetPosition(), cameraToWorld.GetAxis(2));
    return true;
}

bool UnprojectScreenPoint(const Vector3f& screenPoint, const Matrix4x4f& cameraToWorld, const Matrix4x4f& clipToWorld,
                          const RectInt& viewport, Vector3f& out)
{
    out = Vector3f(0, 0, 0);
    const float nx = 2.0f * (screenPoint.x - static_cast<float>(viewport.x)) / static_cast<float>(viewport.width) - 1.0f;
    const float ny = 2.0f * (screenPoint.y - static_cast<float>(viewport.y)) / static_cast<float>(viewport.height) - 1.0f;
    // The depth 0.95 only picks a reference point under the pixel; the scaling or shift below
    // cancels it out of the result.
    const Vector4f q = Transform4(clipToWorld, nx, ny, 0.95f, 1.0f);
    // Written to fail on NaN too: a viewport without pixels divides by zero above.
    if (!(std::fabs(q.w) > kClipWEpsilon))
        return false;
    const Vector3f nearPoint(q.x / q.w, q.y / q.w, q.z / q.w);
    const Vector3f cameraPosition = cameraToWorld.GetPosition();
    const Vector3f cameraAxis = cameraToWorld.GetAxis(2);
    const float nearDistance = -Dot(nearPoint - cameraPosition, cameraAxis);
    if (!(std::fabs(nearDistance) >= kViewDistanceEpsilon))
        return false;
    const bool perspective = clipToWorld.Get(3, 0) != 0.0f || clipToWorld.Get(3, 1) != 0.0f || clipToWorld.Get(3, 2) != 0.0f ||
                             clipToWorld.Get(3, 3) != 1.0f;
    // Perspective rays meet at the camera, so going from distance 2 to 10 scales the offset by 5.
    // Orthographic rays are parallel: the point shifts by 2 - 10 = -8 along the axis, which is 8
    // forward.
    if (perspective)
        out = cameraPosition + (nearPoint - cameraPosition) * (screenPoint.z / nearDistance);
    else
        out = nearPoint + cameraAxis * (nearDistance - screenPoint.z);
    return true;
}

void ExtractProjectionPlanes(const Matrix4x4f& matrix, Vector4f planes[6])
{
    PlanesFromRows(matrix, planes);
    // A plane without a normal (a far plane at infinity) becomes all zeros
    // rather than NaN: it holds every point, and NaN would reach shaders.
    for (int i = 0; i < 6; ++i)
    {
        // The distance term is scaled along with the normal, which keeps the plane in place: (0,
        // 0, 2, 6) becomes (0, 0, 1, 3).
        const float length = NormalLength(planes[i]);
        planes[i] = Scaled(planes[i], length > 1e-16f ? 1.0f / length : 0.0f);
    }
}

void ExtractProjectionPlanesSafe(const Matrix4x4f& matrix, Vector4f planes[6])
{
    // The guard lives in ExtractProjectionPlanes, so both names give the same planes and a change
    // there reaches both.
    ExtractProjectionPlanes(matrix, planes);
}
