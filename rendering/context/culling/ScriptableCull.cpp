/*
 * Runs a scene cull from the parameters a pipeline supplies and returns its results, or null when
 * the parameters are rejected. After validation a CullResults is allocated, handed to the context
 * and filled from the parameters. The later steps work on that same object in a fixed order: LODs,
 * the cull itself, the render snapshot, then the arrays for managed code. Settings for shadow
 * matrices are copied into the results, so they can be used after the call without the parameters.
 */
#include "rendering/context/culling/ScriptableCull.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/culling/SRPBatcherActivity.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"

namespace
{
    // Only these option bits reach the scene cull; the others are handled separately in
    // CopyParameters.
    constexpr uint8_t kSceneCullOptionBits = kSceneCullLights | kSceneCullReflectionProbes | kSceneCullStereo;
    // Below 2, the value from which NodeNeedsLights starts to leave nodes without a light list.
    constexpr int32_t kScriptableRenderingPath = 1;

    bool ValidateParameters(const ScriptableCullingParameters& p)
    {
        // The upper bound protects the fixed-size plane array, and a cull without planes is
        // refused.
        if (p.cullingPlaneCount < 1 || p.cullingPlaneCount > kMaxScriptableCullingPlanes)
        {
            LogFormat(kLogError, "Culling parameters has no valid culling planes");
            return false;
        }
        if (p.cameraProperties.coreCameraValues.instanceID == 0)
        {
            LogFormat(kLogError, "A valid camera must be specified to provide for per-camera intermediate renderers & LOD fade");
            return false;
        }
        return true;
    }

    // What the shadow matrices read of the view: the camera's projection and
    // ranges, shadows reaching no further than the projection, and the camera's
    // shadow culling planes.
    void CopyShadowMatrixData(const ScriptableCullingParameters& p, ScriptableCullArrays& arrays)
    {
        const CameraProperties& camera = p.cameraProperties;
        ShadowMatrixCullData& data = arrays.shadowCullData;
        data.shadowProjection = camera.implicitProjection;
        data.clipToWorld = camera.cameraClipToWorld;
        data.cameraToWorld = camera.cameraToWorld;
        data.cameraNear = camera.cameraNear;
        data.projectionNear = camera.projectionNear;
        data.projectionFar = camera.projectionFar;
        // A shadow distance of 150 with a projection ending at 100 is stored as 100.
        data.shadowDistance = std::min(p.shadowDistance, camera.projectionFar);
        data.nearPlaneOffset = p.shadowNearPlaneOffset;
        data.farPlaneOffset = 0;
        // The last diagonal entry is 0 in a perspective projection and 1 in an orthographic one.
        data.orthographic = camera.implicitProjection.Get(3, 3) != 0 ? 1 : 0;
        // A zero vertical scale, as in a zeroed matrix, has no field of view to derive, so 0 is
        // stored for it and for orthographic cameras.
        const bool perspective = !data.orthographic && camera.implicitProjection.Get(1, 1) != 0;
        data.fieldOfView = perspective ? FieldOfViewOfProjection(camera.implicitProjection) : 0;
        std::copy(camera.shadowCullPlanes, camera.shadowCullPlanes + 6, data.shadowCullingPlanes);
        arrays.conservativeEnclosingSphere = p.conservativeEnclosingSphere ? 1 : 0;
        int32_t iterations = p.numIterationsEnclosingSphere;
        // Asking for too many iterations logs an error and lowers the count, but does not fail the
        // cull.
        if (iterations > kMaxEnclosingSphereIterations)
        {
            LogFormat(kLogError, "Culling parameters ask for %d enclosing sphere iterations; %d are used", iterations,
                      kMaxEnclosingSphereIterations);
            iterations = kMaxEnclosingSphereIterations;
        }
        arrays.enclosingSphereIterations = iterations;
    }

    // Fills the view first, because the shadow setup at the end reads it.
    void CopyParameters(const ScriptableCullingParameters& p, CullResults& results)
    {
        SceneCullingParameters& view = results.parameters;
        view.cullingMatrix = p.cullingMatrix;
        view.position = p.origin;
        view.viewDirection = p.cameraProperties.viewDirection;
        view.nearClipPlane = p.cameraProperties.cameraNear;
        view.farClipPlane = p.cameraProperties.cameraFar;
        // All of them: planar layer culling reads the far plane whatever the count.
        static_assert(kMaxScriptableCullingPlanes <= kMaxCullingPlanes);
        std::copy(p.cullingPlanes, p.cullingPlanes + kMaxScriptableCullingPlanes, view.planes);
        view.planeCount = p.cullingPlaneCount;
        view.cullingMask = p.cullingMask;
        view.sceneCullingMask = p.sceneCullingMask;
        view.lod = p.lodParameters;
        std::copy(p.layerFarCullDistances, p.layerFarCullDistances + kCullingLayerCount, view.layerFarCullDistances);
        view.layerCullKind = p.layerCull;

        results.maximumVisibleLights = p.maximumVisibleLights;
        results.shadowDistance = p.shadowDistance;
        // The mask itself fits in 8 bits, so the narrowing cast drops nothing.
        results.sceneCullOptions = static_cast<uint8_t>(p.cullingOptions & kSceneCullOptionBits);
        // The option is a negative one: per-object culling is on unless the bit is set.
        results.perObjectCulling = (p.cullingOptions & kCullingOptionDisablePerObjectCulling) == 0 ? 1 : 0;
        results.shadowCasters = (p.cullingOptions & kCullingOptionShadowCasters) != 0 ? 1 : 0;
        results.renderingPath = kScriptableRenderingPath;
        CopyShadowMatrixData(p, results.scriptable);
        // Where shadows end, as for a camera's own cull: the quality's shadow
        // projection decides between the distance plane and the stable-fit sphere,
        // and casters of a layer the camera limits end at its distance.
        static_assert(kCullingLayerCount == kNodeCullingLayerCount);
        std::copy(p.cameraProperties.layerCullDistances, p.cameraProperties.layerCullDistances + kCullingLayerCount,
                  results.layerShadowCullDistances);
        // Without the lighting option, shadowCulling keeps the state it was created with. When it
        // is set, the view's planes and the shadow distance must already be in place. Missing
        // quality settings select the non-stable projection.
        if ((p.cullingOptions & kCullingOptionNeedsLighting) != 0)
        {
            const QualitySettings* quality = GetQualitySettingsPtr();
            const bool stableFit = quality != nullptr && quality->GetCurrent().shadowProjection == 1;
            SetupShadowCullingData(view, results.shadowDistance, stableFit, results.shadowCulling);
        }
    }
}

CullResults* CullWithScriptableParameters(ScriptableRenderContext& context, const ScriptableCullingParameters& parameters)
{
    // Comes before validation, so the batching setting takes effect even when the cull is refused.
    RefreshSRPBatcherActive();
    // Checked before the allocation, so a refusal leaves nothing to free or to unregister.
    if (!ValidateParameters(parameters))
        return nullptr;
    CullResults* results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
    // Set ahead of the handover, so the context never holds results without an owner.
    results->ownerInstanceID = parameters.cameraProperties.coreCameraValues.instanceID;
    // Handed over before culling: callbacks of the cull may disable the camera, whose list the results read.
    context.AddCullResults(results);
    CopyParameters(parameters, *results);

    RendererScene& scene = GetSceneRendererRegistry();
    // Occlusion needs both the option and data in the scene; otherwise the cull goes on without it
    // and reports nothing.
    if ((parameters.cullingOptions & kCullingOptionOcclusion) != 0 && scene.GetOcclusionData() != nullptr)
    {
        results->occlusionData = scene.GetOcclusionData();
        results->occlusionQueryBuffer = scene.GetOcclusionQueryBuffer();
        results->occlusionCulling = true;
    }
    // Uses the LOD parameters copied above and precedes the cull, so the view's LODs are ready for
    // it.
    ComputeViewLODs(results->ownerInstanceID, *results);
    CullPreparedView(scene, *results);
    GetOrCreateRenderSnapshot(*results);
    // Comes last because the arrays are built from what the cull has found.
    BuildScriptableCullArrays(*results, parameters.reflectionProbeSortingCriteria);
    // The context already holds these results, so the caller borrows the pointer and must not
    // delete it.
    return results;
}
