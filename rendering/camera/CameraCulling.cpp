#include "rendering/camera/CameraCulling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/RendererScene.h"
#include "scripting/playerloop/TimeManager.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/SceneCulling.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/context/CullingGroup.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"

namespace
{
    constexpr float kMinimumExtent = 1e-5f;
    constexpr float kMinimumAngle = 1e-6f;
    constexpr int32_t kForwardPath = 1;
}

bool IsValidToRender(const CameraCullingInput& camera)
{
    const Rectf& v = camera.viewport;
    // A NaN or infinite edge slips past the comparisons below and reaches the
    // pixel rectangle, and every integer viewport made from it, as NaN.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.width) || !std::isfinite(v.height))
        return false;
    if (v.width <= kMinimumExtent || v.height <= kMinimumExtent)
        return false;
    if (v.x >= 1 || v.x + v.width <= 0 || v.y >= 1 || v.y + v.height <= 0)
        return false;
    // An infinite or NaN clip plane or size builds a projection of NaN.
    if (!std::isfinite(camera.nearClipPlane) || !std::isfinite(camera.farClipPlane))
        return false;
    if (camera.farClipPlane <= camera.nearClipPlane)
        return false;
    // A physical camera puts twice its lens shift into the projection unchecked.
    if (!std::isfinite(2.0f * camera.lensShift.x) || !std::isfinite(2.0f * camera.lensShift.y))
        return false;
    // The perspective's width is divided by the aspect, the orthographic box's scaled by it:
    // near zero or not finite, the projection holds infinity or NaN.
    if (!std::isfinite(camera.aspect) || std::fabs(camera.aspect) < kMinimumAngle)
        return false;
    // Clip planes each finite can still overflow the projection's depth terms:
    // near + far and far - near in the orthographic one, 2 near far in the perspective one.
    // The box is divided by its whole width and height: when those overflow, the
    // projection is flat.
    if (camera.orthographic)
        return std::isfinite(camera.orthographicSize) && std::fabs(camera.orthographicSize) >= kMinimumAngle
            && std::isfinite(2.0f * camera.orthographicSize) && std::isfinite(2.0f * camera.orthographicSize * camera.aspect)
            && std::isfinite(camera.nearClipPlane + camera.farClipPlane) && std::isfinite(camera.farClipPlane - camera.nearClipPlane);
    // An infinite field of view passes the angle test yet builds a projection of NaN.
    return camera.nearClipPlane > 0 && std::isfinite(2.0f * camera.nearClipPlane * camera.farClipPlane)
        && std::isfinite(camera.fieldOfView) && std::fabs(camera.fieldOfView) >= kMinimumAngle;
}

float CalculateFarPlaneWorldSpace(const CameraCullingInput& camera, const Matrix4x4f& cullingMatrix, bool rebuild,
                                  float farDistance, Vector4f planes[6])
{
    ExtractProjectionPlanesSafe(cullingMatrix, planes);
    if (!camera.implicitCullingMatrix || !(camera.implicitWorldToCameraMatrix || rebuild))
        return planes[5].w - farDistance;

    const Vector3f position = camera.cameraToWorld.GetPosition();
    Vector3f forward = camera.cameraToWorld.GetAxis(2);
    const float length = Magnitude(forward);
    forward = length > 0.00001f ? forward / length : Vector3f(0, 0, 0);
    const float along = Dot(forward, position);
    planes[4] = Vector4f(-forward.x, -forward.y, -forward.z, along - camera.nearClipPlane);
    planes[5] = Vector4f(forward.x, forward.y, forward.z, -along + farDistance);
    return -along;
}

void CalculateCullingParameters(const CameraCullingInput& camera, SceneCullingParameters& parameters)
{
    parameters.cullingMatrix = camera.cullingMatrix;
    parameters.position = camera.position;
    // The camera's z axis points away from where it looks.
    const Vector3f back = camera.cameraToWorld.GetAxis(2);
    const float backLength = Magnitude(back);
    parameters.viewDirection = backLength > 0.00001f ? back / -backLength : Vector3f(0, 0, 1);
    parameters.nearClipPlane = camera.nearClipPlane;
    parameters.farClipPlane = camera.farClipPlane;
    const float farBase = CalculateFarPlaneWorldSpace(camera, camera.cullingMatrix, false, camera.farClipPlane, parameters.planes);
    parameters.planeCount = 6;

    parameters.lod.isOrthographic = camera.orthographic ? 1 : 0;
    parameters.lod.cameraPosition = camera.position;
    parameters.lod.fieldOfView = camera.fieldOfView;
    parameters.lod.orthoSize = camera.orthographicSize;
    parameters.lod.cameraPixelHeight = camera.pixelHeight;
    parameters.cullingMask = camera.cullingMask;
    parameters.sceneCullingMask = camera.sceneCullingMask;

    for (int32_t layer = 0; layer < kCullingLayerCount; ++layer)
    {
        const float distance = camera.layerCullDistances[layer];
        parameters.layerFarCullDistances[layer] =
            camera.layerCullSpherical ? distance : farBase + (distance != 0 ? distance : camera.farClipPlane);
    }
    parameters.layerCullKind = camera.layerCullSpherical ? 2 : 1;
}

uint64_t GetSceneCullingMask(uint64_t overrideMask, const uint64_t* sceneMask, int32_t cameraType)
{
    if (overrideMask != 0)
        return overrideMask;
    if (sceneMask != nullptr)
        return *sceneMask;
    return cameraType == 2 ? 0x6000000000000000ull : 0x8000000000000000ull;
}

int32_t GetActualRenderingPath(int32_t path, int32_t tierPath, bool supportsDeferred2, bool supportsDeferred3,
                               bool orthographic, const Matrix4x4f& projection)
{
    if (path == -1)
        path = tierPath;
    if (path != 2 && path != 3)
        return path;
    if ((path == 2 && !supportsDeferred2) || (path == 3 && !supportsDeferred3))
        return kForwardPath;
    // Element 2 and element 6: an oblique near plane.
    if (orthographic || projection.m_Data[2] != 0 || projection.m_Data[6] != 0)
        return kForwardPath;
    return path;
}

float GetShadowCullSphereOffsetFactor(bool orthographic, float fieldOfView)
{
    if (orthographic)
        return 0.4f;
    const float t = 1.0f - fieldOfView / 180.0f;
    return t < 0 ? 0.0f : 0.4f * std::min(t, 1.0f);
}

void SetupShadowCullingData(const SceneCullingParameters& parameters, float shadowDistance, bool withSphere, ShadowCullingData& data)
{
    // The far plane faces the camera; its distance less the far clip distance is where layer distances start.
    const Vector4f& far = parameters.planes[5];
    data.cameraPosition = parameters.position;
    data.farPlaneDistanceOffset = far.w - parameters.farClipPlane;
    data.shadowDistancePlane = Plane(far.x, far.y, far.z, data.farPlaneDistanceOffset + shadowDistance);
    if (withSphere)
    {
        const float offset = GetShadowCullSphereOffsetFactor(parameters.lod.isOrthographic != 0, parameters.lod.fieldOfView);
        data.shadowSphere = BoundingSphere{ parameters.position + parameters.viewDirection * (offset * shadowDistance), (1.0f - offset) * shadowDistance };
    }
    else
        data.shadowSphere = BoundingSphere{ parameters.position, 1e15f };
    data.acceptRadiusSqr = data.shadowSphere.radius * data.shadowSphere.radius;
    data.sphericalShadowCulling = withSphere ? 1 : 0;
}

void ComputeViewLODs(int32_t cameraInstanceID, CullResults& results)
{
    // The main LOD manager's choice for this camera is the view's LOD data set 0.
    results.lodDataSetCount = 0;
    LODGroupManager* manager = GetLODGroupManager();
    if (manager == nullptr)
        return;
    const TimeManager* time = GetTimeManagerPtr();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0;
    const LODCameraResult lods = manager->ComputeCameraLODs(cameraInstanceID, results.parameters.lod, deltaTime);
    results.lodDataSets[0] = LODDataSetVisibility{ lods.activeMasks, lods.recordCount };
    results.lodFadeValues[0] = lods.fadeValues;
    results.lodDataSetCount = 1;
    // Copied before anything is told of the cull: a camera destroyed by a
    // callback takes its LOD state, and with it these arrays, along.
    KeepLODChoices(results);
    // Cameras that stopped culling leave their fades behind.
    manager->RemoveExpiredCameraStates();
}

void CullPreparedView(RendererScene& scene, CullResults& results)
{
    // Culling groups learn what this camera sees before the renderers are culled.
    CullingGroupsCullAndNotify(GetActiveCullingGroups(), results.parameters.planes, results.parameters.planeCount, results.ownerInstanceID,
                               JobFence());
    // Renderers moved since the last cull: bring their matrices and bounds up to date first.
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
    {
        table->CallPrepareHooks(scene);
        ScheduleRendererTypeJobs(scene);
    }
    PrepareSceneCullingLists(scene, results);
    scene.SetLocked(true);
    // The scene cull is over its shadow-caster jobs too, which read the scene's node and bounds arrays.
    CullScene(results);
    scene.SetLocked(false);
    results.valid = true;
}

void CullCamera(CameraCullingInput camera, bool& isCulling, const CullRequest& request, CullResults& results,
                bool firePreCull)
{
    if (isCulling)
    {
        LogEntry entry;
        const core::string message = FormatToString(
            "Recursive culling with the same camera is not possible for camera with name '%s'.", camera.name);
        entry.message = message.c_str();
        entry.mode = kLogError;
        entry.instanceID = camera.instanceID;
        LogMessage(entry);
        return;
    }
    if (!IsValidToRender(camera))
        return;
    if (firePreCull && camera.firePreCull != nullptr)
    {
        const bool drawable = camera.firePreCull(camera.camera, camera);
        if (!drawable && (request.flags & 1) == 0)
            return;
        // A script may have left it unable to draw (a NaN field of view, an
        // empty rect): its planes would be NaN.
        if (!IsValidToRender(camera))
            return;
    }
    isCulling = true;

    RendererScene& scene = GetSceneRendererRegistry();
    const bool useOcclusion = (request.flags & 2) != 0;
    results.occlusionData = useOcclusion ? scene.GetOcclusionData() : nullptr;
    results.occlusionQueryBuffer = scene.GetOcclusionQueryBuffer();
    results.occlusionCulling = results.occlusionData != nullptr;
    CalculateCullingParameters(camera, results.parameters);
    results.passThrough = request.passThrough;
    results.passThroughValue = request.passThroughValue;
    results.sceneCullOptions = static_cast<uint8_t>(request.flags & 0x1C);
    results.renderingPath = camera.renderingPath;
    const bool requested = request.replacementShader != 0;
    results.replacementShader = requested ? request.replacementShader : camera.replacementShader;
    results.replacementTag = requested ? request.replacementTag : camera.replacementTag;
    results.ownerInstanceID = camera.instanceID;
    const QualitySettings* quality = GetQualitySettingsPtr();
    // Shadows reach no farther than the camera sees.
    results.shadowDistance = quality != nullptr ? std::min(camera.farClipPlane, quality->GetCurrentShadowDistance()) : 0;
    // Stable-fit shadows cover a sphere around the view, close-fit ones end at a plane.
    const bool stableFit = quality != nullptr && quality->GetCurrent().shadowProjection == 1;
    SetupShadowCullingData(results.parameters, results.shadowDistance, stableFit, results.shadowCulling);
    // Where the shadowmask is mixed in at every distance it stands in for the shadows of lightmapped casters.
    const auto usingShadowmask = GetBuiltinRenderLoopHooks().usingShadowmask;
    results.excludeLightmappedCastersByDefault = quality != nullptr && quality->GetCurrent().shadowmaskMode == 0 &&
                                                 IsBuiltinLoopStepAvailable(usingShadowmask != nullptr, BuiltinLoopStep::kShadowmaskSwitch) &&
                                                 usingShadowmask();
    std::copy(camera.layerCullDistances, camera.layerCullDistances + kCullingLayerCount, results.layerShadowCullDistances);
    ComputeViewLODs(camera.instanceID, results);
    CullPreparedView(scene, results);
    isCulling = false;
}
