/*
 * Fills a scriptable culling record from a camera. The camera's culling input is gathered once and
 * checked; a camera that cannot render ends the work there, before the defaults are written. After
 * that the same input yields the planes, matrix, LOD values and layer distances, then the shadow
 * distance, and last the camera properties.
 */
#include "rendering/context/culling/ScriptableCullingParameters.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/camera/Camera.h"
#include "rendering/context/culling/ScriptableCameraProperties.h"

namespace
{
    // The viewport's pixel height inside the render target, truncated.
    int32_t VisiblePixelHeight(const Camera& camera)
    {
        // Intersects viewport and target vertically. A viewport from 500 to 900 in a target 720
        // high gives 720 - 500 = 220; one wholly outside would come out negative and is clamped to
        // 0.
        const Rectf pixels = camera.GetPixelRect(false);
        const Rectf target = camera.GetRenderTargetRect(false, false);
        const float top = std::min(pixels.y + pixels.height, target.y + target.height);
        const float bottom = std::max(pixels.y, target.y);
        return static_cast<int32_t>(std::max(0.0f, top - bottom));
    }

    void FillCameraCulling(Camera& camera, const CameraCullingInput& input, ScriptableCullingParameters& p)
    {
        SceneCullingParameters scene;
        CalculateCullingParameters(input, scene);
        p.cullingMatrix = scene.cullingMatrix;
        p.origin = input.position;
        std::copy(scene.planes, scene.planes + 6, p.cullingPlanes);
        // Only six of the ten plane slots are written; the count tells readers to stop before the
        // rest, which keep what the caller passed.
        p.cullingPlaneCount = 6;
        p.lodParameters = scene.lod;
        // Has to follow the copy of the whole LOD record, which would otherwise overwrite the
        // height.
        p.lodParameters.cameraPixelHeight = VisiblePixelHeight(camera);
        p.cullingMask = scene.cullingMask;
        p.sceneCullingMask = scene.sceneCullingMask;
        std::copy(scene.layerFarCullDistances, scene.layerFarCullDistances + kCullingLayerCount, p.layerFarCullDistances);
        p.layerCull = scene.layerCullKind;
    }
}

bool FillCullingParametersFromCamera(Camera& camera, bool stereoAware, ScriptableCullingParameters& p)
{
    // Options are only ever added with OR, so bits the caller passed in stay set.
    if (camera.GetOcclusionCulling())
        p.cullingOptions |= kCullingOptionOcclusion;
    CameraCullingInput input;
    camera.GetCullingInput(input);
    if (!IsValidToRender(input))
        return false;

    p.accurateOcclusionThreshold = -1.0f;
    p.maximumPortalCullingJobs = 6;
    p.maximumVisibleLights = -1;
    p.conservativeEnclosingSphere = false;
    p.numIterationsEnclosingSphere = 64;
    // A stereo camera needs an XR device's combined culling view, and none is ever registered.
    if (stereoAware && camera.GetStereoEnabled())
        LogMessageOnce("No XR device gives combined stereo culling matrices; the camera is culled mono.", kLogMessage, camera.GetInstanceID());

    FillCameraCulling(camera, input, p);
    p.shadowDistance = input.farClipPlane;
    p.shadowNearPlaneOffset = 0;
    p.reflectionProbeSortingCriteria = 0;
    p.cullingOptions |= kCullingOptionNeedsLighting | kCullingOptionNeedsReflectionProbes;
    // Runs after the last option bit is set, because it is handed the options too.
    FillCameraProperties(camera, input, p.cameraProperties, p.cullingOptions);
    return true;
}
