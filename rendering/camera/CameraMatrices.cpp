// The camera's lens arithmetic and its cached view, projection and culling matrices.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GraphicsCaps.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/CameraLens.h"

namespace
{
    constexpr float kMinimumSensorExtent = 0.1f;

    // View space looks down negative z while a Transform looks along positive z: a point 5 ahead,
    // (0, 0, 5) in local space, becomes (0, 0, -5).
    Matrix4x4f MirrorZ()
    {
        Matrix4x4f mirror;
        mirror.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        return mirror;
    }

    Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        Matrix4x4f result = a;
        result.MultiplyInPlace(b);
        return result;
    }

    // Elements 1, 2, 4, 6, 8 and 9 zero: a symmetric frustum without skew.
    bool IsPlainProjection(const Matrix4x4f& m)
    {
        const float* d = m.m_Data;
        return d[1] == 0.0f && d[2] == 0.0f && d[4] == 0.0f && d[6] == 0.0f && d[8] == 0.0f && d[9] == 0.0f;
    }

    float PlaneHeightAt(float distance, float fovDegrees)
    {
        // Half the angle in radians gives half the height. At distance 10 and 60 degrees the
        // tangent of 0.5236 is 0.5774, so the height is 11.55.
        return 2.0f * distance * std::tan(fovDegrees * 0.5f / 360.0f * 2.0f * 3.1415927f);
    }
}

// Writes the clamped lens values back to the members before deriving the angle. The gate fit comes
// last because it reads those corrected values.
void Camera::UpdateFieldOfViewFromLens()
{
    // A sensor without extent (a script may give one) has no field of view: it gets the smallest one a stored camera keeps.
    m_SensorSize.x = std::max(m_SensorSize.x, kMinimumSensorExtent);
    m_SensorSize.y = std::max(m_SensorSize.y, kMinimumSensorExtent);
    const float half = 0.5f * m_SensorSize.y;
    // Keeps the angle above 0 and below 90 degrees on each side of the axis. For a sensor 24 high,
    // half is 12 and the shortest focal length 0.1047; zero or a negative one is raised to that,
    // which also rules out a division by zero below.
    m_FocalLength = std::clamp(m_FocalLength, half / 114.58831f, half / 0.000000087266457f);
    m_FieldOfView = std::atan(half / m_FocalLength) * kLensDegreesFactor;
    SetDirty();
    ApplyGateFit();
}

// Caches what FitGate makes of the lens, so it has to run again when sensor, shift, mode, focal
// length or aspect changes. It marks just the non-jittered projection stale;
// m_ProjectionMatrixDirty is up to the caller.
void Camera::ApplyGateFit()
{
    const GateFit fit = FitGate(m_SensorSize, m_LensShift, m_GateFitMode, m_FocalLength, m_Aspect);
    m_GateFittedFieldOfView = fit.fieldOfView;
    m_GateFittedLensShift = fit.lensShift;
    m_NonJitteredProjectionMatrixDirty = true;
}

float Camera::GetGateFittedFieldOfView() const
{
    return m_ProjectionMatrixMode == kProjectionPhysical ? m_GateFittedFieldOfView : m_FieldOfView;
}

void Camera::RebuildWorldToCameraIfImplicit()
{
    if (!m_ImplicitWorldToCameraMatrix)
        return;
    Transform* transform = GetTransform();
    Matrix4x4f worldToLocal;
    if (transform == nullptr)
    {
        worldToLocal.SetIdentity();
        m_WorldToCameraMatrix = Product(MirrorZ(), worldToLocal);
        return;
    }
    // A render asks several times: an unmoved Transform gives the matrix built last,
    // unless something else wrote the stored one since.
    const Vector3f position = transform->GetPosition();
    const Quaternionf rotation = transform->GetRotation();
    // Scale is no part of the key, since the view is built from position and rotation alone.
    const float pose[7] = { position.x, position.y, position.z, rotation.x, rotation.y, rotation.z, rotation.w };
    ImplicitView& view = m_ImplicitView;
    // The pose alone is not enough: after SetWorldToCameraMatrix and then ResetWorldToCameraMatrix
    // it can be unchanged while the stored matrix is still the given one. The second comparison
    // catches that.
    if (view.valid && std::memcmp(view.pose, pose, sizeof(pose)) == 0 &&
        std::memcmp(&view.worldToCamera, &m_WorldToCameraMatrix, sizeof(Matrix4x4f)) == 0)
        return;
    worldToLocal.SetTRInverse(position, rotation);
    m_WorldToCameraMatrix = Product(MirrorZ(), worldToLocal);
    std::memcpy(view.pose, pose, sizeof(pose));
    view.worldToCamera = m_WorldToCameraMatrix;
    view.valid = true;
}

const Matrix4x4f& Camera::GetWorldToCameraMatrix()
{
    RebuildWorldToCameraIfImplicit();
    return m_WorldToCameraMatrix;
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_WorldToCameraMatrix = matrix;
    m_ImplicitWorldToCameraMatrix = false;
}

// Sets the flag alone: the given matrix stays in the member until GetWorldToCameraMatrix rebuilds
// it, so code reading the member directly must call that first.
void Camera::ResetWorldToCameraMatrix()
{
    m_ImplicitWorldToCameraMatrix = true;
}

Matrix4x4f Camera::GetCameraToWorldMatrix()
{
    return m_CameraToWorld.Of(GetWorldToCameraMatrix());
}

const Matrix4x4f& Camera::GetProjectionMatrix()
{
    if (!m_ProjectionMatrixDirty)
        return m_ProjectionMatrix;
    // A given matrix cannot be rebuilt from parameters: in explicit mode it stays and just the
    // flag is cleared.
    if (m_ProjectionMatrixMode != kProjectionExplicit)
        m_ProjectionMatrix = BuildProjectionFromParameters();
    m_ProjectionMatrixDirty = false;
    return m_ProjectionMatrix;
}

Matrix4x4f Camera::BuildProjectionFromParameters() const
{
    // Physical mode is decided first, so m_Orthographic has no effect on it here. Explicit mode
    // takes the branches below when GetNonJitteredProjectionMatrix asks for the camera's own
    // projection.
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        return PhysicalProjection(m_FocalLength, m_SensorSize, m_LensShift, m_NearClipPlane, m_FarClipPlane, m_GateFitMode, m_Aspect);
    Matrix4x4f projection;
    if (m_Orthographic)
    {
        // The size is half the height: size 5 with aspect 2 spans -10 to 10 across and -5 to 5
        // upwards.
        const float size = m_OrthographicSize;
        projection.SetOrtho(-size * m_Aspect, size * m_Aspect, -size, size, m_NearClipPlane, m_FarClipPlane);
    }
    else
        projection.SetPerspective(m_FieldOfView, m_Aspect, m_NearClipPlane, m_FarClipPlane);
    return projection;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_ProjectionMatrix = matrix;
    m_ProjectionMatrixMode = kProjectionExplicit;
    m_ProjectionMatrixDirty = false;
    // An oblique matrix replaces the projection alone, and the non-jittered one stays as it was,
    // implicit or given. Any other matrix becomes both.
    if (!IsObliqueProjectionMatrix(matrix))
    {
        m_NonJitteredProjectionMatrix = matrix;
        m_ImplicitNonJitteredProjectionMatrix = false;
        m_NonJitteredProjectionMatrixDirty = false;
    }
}

void Camera::ResetProjectionMatrix()
{
    m_ProjectionMatrixMode = kProjectionImplicit;
    m_ImplicitNonJitteredProjectionMatrix = true;
    SetDirty();
}

const Matrix4x4f& Camera::GetNonJitteredProjectionMatrix()
{
    if (m_ImplicitNonJitteredProjectionMatrix && m_NonJitteredProjectionMatrixDirty)
    {
        // From the camera's own values: a script's projection set meanwhile is oblique
        // (a plain one makes the non-jittered one explicit) and must not become it.
        m_NonJitteredProjectionMatrix =
            m_ProjectionMatrixMode == kProjectionExplicit ? BuildProjectionFromParameters() : GetProjectionMatrix();
        m_NonJitteredProjectionMatrixDirty = false;
    }
    return m_NonJitteredProjectionMatrix;
}

float Camera::GetProjectionNear()
{
    const Matrix4x4f& m = GetProjectionMatrix();
    if (m_ProjectionMatrixMode == kProjectionImplicit || !IsPlainProjection(m))
        return m_NearClipPlane;
    // The near plane is the sum of the matrix's third and fourth rows; dividing by the length of
    // its normal gives the distance. With near 1 and far 3, elements 10, 11, 14 and 15 are -2, -1,
    // -3 and 0, so the result is 3 / 3 = 1.
    const float* d = m.m_Data;
    return -(d[14] + d[15]) / std::sqrt((d[2] + d[3]) * (d[2] + d[3]) + (d[6] + d[7]) * (d[6] + d[7])
                                        + (d[10] + d[11]) * (d[10] + d[11]));
}

float Camera::GetProjectionFar()
{
    const Matrix4x4f& m = GetProjectionMatrix();
    if (m_ProjectionMatrixMode == kProjectionImplicit || !IsPlainProjection(m))
        return m_FarClipPlane;
    // The far plane is the fourth row minus the third. With the numbers from GetProjectionNear
    // that is (0 + 3) / 1 = 3.
    const float* d = m.m_Data;
    return (d[15] - d[14]) / std::sqrt((d[3] - d[2]) * (d[3] - d[2]) + (d[7] - d[6]) * (d[7] - d[6])
                                       + (d[11] - d[10]) * (d[11] - d[10]));
}

const Matrix4x4f& Camera::GetViewProjectionMatrix()
{
    m_ViewProjectionMatrix = Product(GetProjectionMatrix(), GetWorldToCameraMatrix());
    return m_ViewProjectionMatrix;
}

const Matrix4x4f& Camera::GetCullingMatrix()
{
    if (m_ImplicitCullingMatrix)
        m_CullingMatrix = GetViewProjectionMatrix();
    return m_CullingMatrix;
}

void Camera::SetCullingMatrix(const Matrix4x4f& matrix)
{
    m_CullingMatrix = matrix;
    m_ImplicitCullingMatrix = false;
}

void Camera::ResetCullingMatrix()
{
    m_ImplicitCullingMatrix = true;
}

float Camera::GetStereoSeparation() const
{
    // The XR device's separation never applies: no XR device is registered.
    return m_StereoSeparation;
}

CameraRenderParams Camera::GetMatrices()
{
    CameraRenderParams params;
    params.worldToCamera = GetWorldToCameraMatrix();
    params.projection = GetProjectionMatrix();
    // Taken from the view matrix and not from the Transform, so the position also fits a view set
    // by SetWorldToCameraMatrix.
    params.position = m_CameraToWorld.Of(params.worldToCamera).GetPosition();
    params.stereoSeparation = GetStereoSeparation();
    return params;
}

// Copies the members as they stand, without the getters, so an implicit matrix may be out of date
// in the saved state. The mode and flags saved with it tell which matrices are derived.
void Camera::SaveMatrixState(CameraMatrixState& state)
{
    state.worldToCamera = m_WorldToCameraMatrix;
    state.projection = m_ProjectionMatrix;
    state.nonJitteredProjection = m_NonJitteredProjectionMatrix;
    state.implicitWorldToCamera = m_ImplicitWorldToCameraMatrix;
    state.projectionMatrixMode = m_ProjectionMatrixMode;
    state.implicitNonJitteredProjection = m_ImplicitNonJitteredProjectionMatrix;
}

void Camera::RestoreMatrixState(const CameraMatrixState& state)
{
    m_WorldToCameraMatrix = state.worldToCamera;
    m_ProjectionMatrix = state.projection;
    m_NonJitteredProjectionMatrix = state.nonJitteredProjection;
    m_ImplicitWorldToCameraMatrix = state.implicitWorldToCamera != 0;
    m_ProjectionMatrixMode = state.projectionMatrixMode;
    m_ImplicitNonJitteredProjectionMatrix = state.implicitNonJitteredProjection != 0;
    SetDirty();
}

void Camera::ResetPreviousViewProjection()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    Matrix4x4f deviceProjection = GetProjectionMatrix();
    AdjustProjectionMatrixForDevice(deviceProjection, caps.usesBottomOrigin, caps.texCoordsStartAtTop, caps.usesReversedZ);
    const Matrix4x4f viewProjection = Product(deviceProjection, GetWorldToCameraMatrix());
    // With the same matrix in both, comparing previous and current view shows no camera motion.
    m_PreviousViewProjectionMatrix = viewProjection;
    m_NonJitteredViewProjectionMatrix = viewProjection;
    // The per-eye copies are only made for a stereo camera, and no camera renders in stereo here.
    m_UseStereoNonJitteredProjection = false;
}

Vector2f Camera::GetFrustumPlaneSizeAt(float distance, float aspect)
{
    float height = 0.0f;
    if (m_ProjectionMatrixMode != kProjectionExplicit && m_Orthographic)
    {
        height = 2.0f * m_OrthographicSize;
        return Vector2f(height * aspect, height);
    }
    if (m_ProjectionMatrixMode == kProjectionPhysical)
    {
        height = PlaneHeightAt(distance, m_GateFittedFieldOfView);
        // Gate fit mode 0 keeps the sensor's own ratio: 36 by 24 at height 8 gives width 12. The
        // other modes take the given aspect.
        return Vector2f(m_GateFitMode != 0 ? height * aspect : height * m_SensorSize.x / m_SensorSize.y, height);
    }
    if (m_ProjectionMatrixMode == kProjectionImplicit)
    {
        height = PlaneHeightAt(distance, m_FieldOfView);
        return Vector2f(height * aspect, height);
    }
    // What is left is explicit mode, so the size comes from the matrix: 0.2 in element 5 of an
    // orthographic one means a height of 2 / 0.2 = 10. The tests for zero guard that division.
    const Matrix4x4f& m = GetProjectionMatrix();
    // A given orthographic matrix is a box whatever the distance.
    if (IsOrthographicProjectionMatrix(m) && m.m_Data[0] != 0.0f && m.m_Data[5] != 0.0f)
        return Vector2f(std::fabs(2.0f / m.m_Data[0]), std::fabs(2.0f / m.m_Data[5]));
    if (IsPlainProjection(m))
    {
        height = PlaneHeightAt(distance, FieldOfViewOfProjection(m));
        // Element 5 over element 0 is the matrix's own aspect, which replaces the argument: 1.732
        // / 0.866 gives a width twice the height.
        return Vector2f(height * m.m_Data[5] / m.m_Data[0], height);
    }
    // A skewed matrix has no single angle to work from, so three corners of the pixel rectangle
    // are carried into the world and the two edges measured.
    const Rectf pixels = GetPixelRect(false);
    const Vector3f origin = ScreenToWorldPoint(Vector3f(pixels.x, pixels.y, distance));
    const Vector3f right = ScreenToWorldPoint(Vector3f(pixels.x + pixels.width, pixels.y, distance));
    const Vector3f up = ScreenToWorldPoint(Vector3f(pixels.x, pixels.y + pixels.height, distance));
    return Vector2f(std::sqrt(SqrMagnitude(right - origin)), std::sqrt(SqrMagnitude(up - origin)));
}

// Has to run before the non-jittered view-projection is replaced for the next frame; run
// afterwards, previous and current would be equal and show no motion.
void Camera::StorePreviousViewProjection()
{
    if (GetStereoEnabled())
    {
        m_StereoPreviousViewProjectionMatrices[0] = m_StereoNonJitteredViewProjectionMatrices[0];
        m_StereoPreviousViewProjectionMatrices[1] = m_StereoNonJitteredViewProjectionMatrices[1];
        return;
    }
    m_PreviousViewProjectionMatrix = m_NonJitteredViewProjectionMatrix;
}
