// Conversions between world, screen and viewport space, rays through screen
// points, frustum corners and the oblique projection.

#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/log/Log.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    // The distance of the second point a perspective ray is unprojected at.
    constexpr float kRaySecondPointDistance = 1000.0f;

    float Sign(float value)
    {
        return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f);
    }

    // Screen points are on the whole pixels ScreenToWorldPoint and the rays unproject from.
    Rectf ScreenRect(const Camera& camera)
    {
        const RectInt pixels = camera.GetScreenViewportRect(false);
        return Rectf{ float(pixels.x), float(pixels.y), float(pixels.width), float(pixels.height) };
    }
}

// Every eye takes the mono matrices: without an XR device no camera renders in
// stereo, as for ScreenToWorldPoint.
Vector3f Camera::WorldToScreenPoint(const Vector3f& position, int32_t /*eye*/, bool* inFront)
{
    Vector3f screen;
    const bool projected = ProjectPointToScreen(position, GetCameraToWorldMatrix(), GetViewProjectionMatrix(), ScreenRect(*this), screen);
    if (inFront != nullptr)
        *inFront = projected;
    return screen;
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& position, int32_t /*eye*/)
{
    const Rectf rect = GetPixelRect(true);
    Vector3f screen;
    ProjectPointToScreen(position, GetCameraToWorldMatrix(), GetViewProjectionMatrix(), rect, screen);
    return Vector3f((screen.x - rect.x) / rect.width, (screen.y - rect.y) / rect.height, screen.z);
}

Vector3f Camera::ViewportToScreenPoint(const Vector3f& position) const
{
    const Rectf rect = ScreenRect(*this);
    return Vector3f(rect.x + position.x * rect.width, rect.y + position.y * rect.height, position.z);
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& position) const
{
    const Rectf rect = ScreenRect(*this);
    return Vector3f((position.x - rect.x) / rect.width, (position.y - rect.y) / rect.height, position.z);
}

Vector3f Camera::ViewportToWorldPoint(const Vector3f& position, int32_t eye)
{
    return ScreenToWorldPoint(ViewportToScreenPoint(position), eye);
}

CameraRay Camera::ScreenPointToRay(const Vector2f& position, int32_t /*eye*/)
{
    const RectInt viewport = RoundRectfToRectInt(GetPixelRect(false));
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    Matrix4x4f clipToWorld;
    InvertMatrixGeneral(GetViewProjectionMatrix(), clipToWorld);

    Vector3f start;
    if (UnprojectScreenPoint(Vector3f(position.x, position.y, m_NearClipPlane), cameraToWorld, clipToWorld, viewport, start))
    {
        if (m_Orthographic)
            return CameraRay{ start, -Normalize(cameraToWorld.GetAxis(2)) };
        Vector3f end;
        if (UnprojectScreenPoint(Vector3f(position.x, position.y, m_NearClipPlane + kRaySecondPointDistance), cameraToWorld,
                                 clipToWorld, viewport, end))
            return CameraRay{ start, Normalize(end - start) };
    }
    // A camera without pixels has no frustum to be outside of.
    if (viewport.x > 0 || viewport.y > 0 || viewport.width > 0 || viewport.height > 0)
        LogScriptFormat(kLogError, GetInstanceID(), "Screen position out of view frustum (screen pos %f, %f) (Camera rect %d %d %d %d)",
                        position.x, position.y, viewport.x, viewport.y, viewport.width, viewport.height);
    return CameraRay{ GetPosition(), Vector3f(0.0f, 0.0f, 1.0f) };
}

CameraRay Camera::ViewportPointToRay(const Vector2f& position, int32_t eye)
{
    const Vector3f screen = ViewportToScreenPoint(Vector3f(position.x, position.y, 0.0f));
    return ScreenPointToRay(Vector2f(screen.x, screen.y), eye);
}

void Camera::CalculateFrustumCorners(const Rectf& viewport, float z, int32_t /*eye*/, Vector3f corners[4])
{
    const Matrix4x4f& projection = GetProjectionMatrix();
    const Matrix4x4f& clipToCamera = m_InverseProjection.Of(projection);
    // Orthographic rays are parallel: scaling towards the origin would shrink the box.
    const bool orthographic = IsOrthographicProjectionMatrix(projection);
    const float xs[4] = { viewport.x, viewport.x, viewport.x + viewport.width, viewport.x + viewport.width };
    const float ys[4] = { viewport.y, viewport.y + viewport.height, viewport.y + viewport.height, viewport.y };
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f point = TransformHomogeneousPoint(clipToCamera, 2.0f * xs[i] - 1.0f, 2.0f * ys[i] - 1.0f, 0.95f);
        if (orthographic)
            corners[i] = Vector3f(point.x, point.y, -z);
        else // a point at the origin stays there
            corners[i] = point.z != 0.0f ? point * (-z / point.z) : point;
    }
}

Matrix4x4f Camera::CalculateObliqueMatrix(const Vector4f& clipPlane)
{
    Matrix4x4f projection = GetProjectionMatrix();
    // Start from the plain projection, so an earlier oblique plane leaves no trace.
    if (IsObliqueProjectionMatrix(projection))
    {
        if (m_Orthographic)
            projection.SetOrtho(-m_OrthographicSize * m_Aspect, m_OrthographicSize * m_Aspect, -m_OrthographicSize, m_OrthographicSize,
                                m_NearClipPlane, m_FarClipPlane);
        else
            projection.SetPerspective(m_ProjectionMatrixMode == kProjectionPhysical ? m_GateFittedFieldOfView : m_FieldOfView, m_Aspect,
                                      m_NearClipPlane, m_FarClipPlane);
    }
    Matrix4x4f inverse;
    InvertMatrixGeneral(projection, inverse);
    const float corner[4] = { Sign(clipPlane.x), Sign(clipPlane.y), 1.0f, 1.0f };
    const float plane[4] = { clipPlane.x, clipPlane.y, clipPlane.z, clipPlane.w };
    float dot = 0.0f;
    for (int row = 0; row < 4; ++row)
    {
        float q = 0.0f;
        for (int column = 0; column < 4; ++column)
            q += inverse.Get(row, column) * corner[column];
        dot += plane[row] * q;
    }
    const float scale = 2.0f / dot;
    float row[4];
    for (int column = 0; column < 4; ++column)
    {
        row[column] = scale * plane[column] - projection.Get(3, column);
        // A plane of zeros or of non-finite values is no near plane: a NaN row
        // would reach the renderer with the matrix, so the plain one stays.
        if (!std::isfinite(row[column]))
            return projection;
    }
    for (int column = 0; column < 4; ++column)
        projection.Get(2, column) = row[column];
    return projection;
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& position, int32_t /*eye*/)
{
    const Matrix4x4f& clipToCamera = m_InverseProjection.Of(GetProjectionMatrix());
    const float ndcZ = 2.0f * (position.z - m_NearClipPlane) / m_FarClipPlane - 1.0f;
    const Vector3f point = TransformHomogeneousPoint(clipToCamera, 2.0f * position.x - 1.0f, 2.0f * position.y - 1.0f, ndcZ);
    return Vector3f(point.x, point.y, position.z);
}
