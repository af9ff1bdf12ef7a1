/*
 * Fills CameraProperties from a camera and its culling input. The view and projection matrices
 * come first, because the shadow planes are computed from the world-to-clip matrix chosen here.
 * That matrix is the camera's real one when it describes a plain frustum seen from the camera
 * position; otherwise one rebuilt from field of view, size and clip planes takes its place. The
 * real product stays available in actualWorldToClip. Directions that cannot be normalized become
 * zero vectors, and matrices that cannot be inverted become zero matrices.
 */
#include "rendering/context/culling/ScriptableCameraProperties.h"

#include <algorithm>

#include "core/math/EulerAngles.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/settings/QualitySettings.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/context/FrustumGeometry.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"

namespace
{
    constexpr float kMinimumLength = 1e-5f;

    // Very short vectors yield zero, which avoids dividing by a length near 0 and spreading huge
    // or NaN values.
    Vector3f NormalizedOrZero(const Vector3f& v)
    {
        const float length = Magnitude(v);
        return length > kMinimumLength ? v / length : Vector3f(0, 0, 0);
    }

    Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        Matrix4x4f result = a;
        result.MultiplyInPlace(b);
        return result;
    }

    // A singular matrix gives zeros, so callers never read an unset result.
    Matrix4x4f Inverse(const Matrix4x4f& m)
    {
        Matrix4x4f inverse;
        if (!InvertMatrixGeneral(m, inverse))
            inverse.SetZero();
        return inverse;
    }

    // Width in the orthographic case follows cameraAspect, while `aspect` serves the perspective
    // case only. Size 5 with a camera aspect of 2 spans -10 to 10 across and -5 to 5 up.
    Matrix4x4f ImplicitProjection(bool orthographic, float nearPlane, float farPlane, float fieldOfView, float aspect, float orthoSize,
                                  float cameraAspect)
    {
        Matrix4x4f projection;
        if (orthographic)
            projection.SetOrtho(-orthoSize * cameraAspect, orthoSize * cameraAspect, -orthoSize, orthoSize, nearPlane, farPlane);
        else
            projection.SetPerspective(fieldOfView, aspect, nearPlane, farPlane);
        return projection;
    }

    // Far corners on the rays from the origin through the near corners: a plain frustum.
    bool FrustumSeenFromOrigin(const Matrix4x4f& clipToWorld, const Vector3f& origin, float farOverNear)
    {
        Vector3f corners[kFrustumCornerCount];
        FrustumCornersFromMatrix(clipToWorld, corners);
        for (int32_t i = 0; i < 4; ++i)
        {
            // Corners 0 to 3 are on the near plane, and each far corner is four places after its
            // near one.
            const Vector3f& nearCorner = corners[i];
            const Vector3f& farCorner = corners[i + 4];
            // With the origin at 0, near 1 and far 100, a near corner (0.5, 0.5, 1) predicts (50,
            // 50, 100).
            const Vector3f predicted = origin + (nearCorner - origin) * farOverNear;
            // Squared lengths are compared, so 0.01 allows an error of a tenth of the edge from
            // near to far corner. An orthographic box of half size 5 with the same planes predicts
            // x = 500 instead of 5 and fails.
            if (SqrMagnitude(predicted - farCorner) > 0.01f * SqrMagnitude(farCorner - nearCorner))
                return false;
        }
        return true;
    }

    // Reads cameraWorldToClip, so it must run after that matrix has been chosen.
    void FillShadowPlanes(const CameraCullingInput& input, CameraProperties& properties, uint32_t& options)
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        const bool pipeline = HasActiveRenderPipeline();
        float shadowDistance = input.farClipPlane;
        // The quality setting shortens shadows only without an active pipeline; with one, the
        // camera's far plane is the limit here.
        if (!pipeline && quality != nullptr)
            shadowDistance = std::min(shadowDistance, quality->GetCurrentShadowDistance());
        if (pipeline || (quality != nullptr && quality->GetCurrent().shadows != 0))
            options |= kCullingOptionShadowCasters;
        properties.baseFarDistance =
            CalculateFarPlaneWorldSpace(input, properties.cameraWorldToClip, true, shadowDistance, properties.shadowCullPlanes);
        std::copy(properties.shadowCullPlanes, properties.shadowCullPlanes + 6, properties.cameraShadowCullPlanes);
    }

    // Leaves the vectors and angles untouched when the camera has no transform.
    void FillTransformVectors(Camera& camera, CameraProperties& properties)
    {
        GameObject* gameObject = camera.GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->GetTransform() : nullptr;
        if (transform == nullptr)
            return;
        Vector3f localUp = transform->InverseTransformDirection(Vector3f(0, 1, 0));
        // Dropping the local forward part of world up leaves an up vector at right angles to the
        // view. For a camera looking straight down nothing remains, so `up` and then `right`
        // become zero.
        localUp.z = 0;
        properties.up = NormalizedOrZero(transform->TransformDirection(localUp));
        properties.transformDirection = transform->TransformDirection(Vector3f(0, 0, 1));
        // Up (0, 1, 0) crossed with forward (0, 0, 1) gives (1, 0, 0), so this operand order
        // yields right and not left.
        properties.right = NormalizedOrZero(Cross(properties.up, properties.transformDirection));
        properties.cameraEuler = QuaternionToEulerPrecise(transform->GetRotation(), kOrderZXY);
    }
}

void FillCameraProperties(Camera& camera, const CameraCullingInput& input, CameraProperties& properties, uint32_t& options)
{
    const CameraParameters& parameters = camera.GetParameters();
    const Matrix4x4f& projection = camera.GetProjectionMatrix();
    properties.screenRect = camera.GetPixelRect(false);
    properties.cameraToWorld = camera.GetCameraToWorldMatrix();
    // A camera looks down the negative Z axis of its space, hence the sign change.
    properties.viewDirection = NormalizedOrZero(properties.cameraToWorld.GetAxis(2)) * -1.0f;
    properties.projectionNear = camera.GetProjectionNear();
    properties.projectionFar = camera.GetProjectionFar();
    properties.cameraNear = input.nearClipPlane;
    properties.cameraFar = input.farClipPlane;
    // A physical camera with gate fit mode 0 takes its aspect from the sensor: 36 by 24 gives 1.5
    // whatever the viewport's shape.
    properties.cameraAspect = parameters.m_ProjectionMatrixMode == kProjectionPhysical && parameters.m_GateFitMode == 0
                                  ? parameters.m_SensorSize.x / parameters.m_SensorSize.y
                                  : camera.GetAspect();

    properties.worldToCamera = camera.GetWorldToCameraMatrix();
    properties.actualWorldToClip = Product(projection, properties.worldToCamera);
    // Replaces the matrix read above with the inverse of the stored view matrix, so the two match.
    // The view direction was already taken from the earlier one.
    properties.cameraToWorld = Inverse(properties.worldToCamera);
    properties.cameraClipToWorld = Inverse(properties.actualWorldToClip);
    properties.implicitProjection = ImplicitProjection(input.orthographic, properties.projectionNear, properties.projectionFar, input.fieldOfView,
                                                       properties.cameraAspect, input.orthographicSize, camera.GetAspect());
    // A near distance of 0 would divide by zero; ratio 0 puts the predicted corners at the origin
    // instead.
    const float farOverNear = properties.projectionNear != 0 ? properties.projectionFar / properties.projectionNear : 0;
    if (FrustumSeenFromOrigin(properties.cameraClipToWorld, input.position, farOverNear))
        properties.cameraWorldToClip = properties.actualWorldToClip;
    else
    {
        // Uses the input's clip planes, whereas implicitProjection above uses the projection's own
        // near and far.
        const Matrix4x4f implicit = ImplicitProjection(input.orthographic, input.nearClipPlane, input.farClipPlane, input.fieldOfView,
                                                       properties.cameraAspect, input.orthographicSize, camera.GetAspect());
        properties.cameraWorldToClip = Product(implicit, properties.worldToCamera);
        // Recomputed with its partner, as the earlier inverse belongs to the rejected projection.
        properties.cameraClipToWorld = Inverse(properties.cameraWorldToClip);
    }
    for (int32_t eye = 0; eye < 2; ++eye)
        properties.stereoWorldToClip[eye] = Product(camera.GetStereoProjectionMatrix(eye), camera.GetStereoViewMatrix(eye));

    FillTransformVectors(camera, properties);
    properties.velocity = camera.GetVelocity();
    properties.farPlaneWorldSpaceLength = camera.GetFrustumPlaneSize(input.farClipPlane).x;
    FillShadowPlanes(input, properties, options);

    std::copy(input.layerCullDistances, input.layerCullDistances + kCullingLayerCount, properties.layerCullDistances);
    properties.layerCullSpherical = input.layerCullSpherical ? 1 : 0;
    properties.coreCameraValues.cullingMask = input.cullingMask;
    properties.coreCameraValues.instanceID = input.instanceID;
    properties.cameraType = uint32_t(camera.GetCameraType());
    properties.projectionIsOblique = projection.m_Data[2] != 0 || projection.m_Data[6] != 0 ? 1 : 0;
    // Anything but an explicit matrix counts as implicit, physical cameras included.
    properties.isImplicitProjectionMatrix = parameters.m_ProjectionMatrixMode != kProjectionExplicit ? 1 : 0;
}
