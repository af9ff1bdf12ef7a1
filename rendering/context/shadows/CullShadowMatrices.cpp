/*
 * Builds the input for one light's shadow matrices out of a pipeline's cull results and passes it
 * to the shared shadow-matrix operations. Each function makes a OneLightSource on its stack, whose
 * constructor waits for the light jobs and gathers the view, the caster records and the light. It
 * then calls the matching operation with light index 0, since the source holds at most that one
 * light.
 */
#include "rendering/context/shadows/CullShadowMatrices.h"

#include "core/jobs/JobSystem.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/shadows/ShadowMatrices.h"

namespace
{
    // The source of one call describes only the asked light, as light 0; its
    // split planes are the results' own record of that light.
    struct OneLightSource
    {
        OneLightSource(CullResults& results, int32_t activeLightIndex)
        {
            // The arrays below are read and resized directly, so the light finalization must be
            // over before the first access.
            WaitForFence(results.lightFinalizationFence);
            LightCullingResults& lights = results.lights;
            ScriptableCullArrays& arrays = results.scriptable;
            source.cullData = arrays.shadowCullData;
            source.conservativeSphere = arrays.conservativeEnclosingSphere;
            source.sphereIterations = arrays.enclosingSphereIterations;
            source.shadowedLights = lights.shadowedLights.data();
            source.shadowedLightCount = int32_t(lights.shadowedLights.size());
            // An index out of range leaves before the light, its count and its split planes are
            // set.
            if (activeLightIndex < 0 || size_t(activeLightIndex) >= lights.activeLights.size())
                return;
            const ActiveLight& active = lights.activeLights[size_t(activeLightIndex)];
            light.type = active.type;
            light.range = active.range;
            light.shadowNearPlane = active.shadowNearPlane;
            light.spotCotangent = active.spotCotangent;
            light.localToWorld = active.localToWorld;
            InvertMatrixAffine(active.localToWorld, light.worldToLocal);
            activeLight = ShadowActiveLight{ &light, active.shadowedLightIndex };
            // Sizes the record to one entry per active light, so the index checked above fits here
            // too. This has to come before the address of an entry is taken, because a resize can
            // move the storage. When the size already matches, entries kept by earlier calls stay
            // as they are.
            if (arrays.shadowSplitPlanes.size() != lights.activeLights.size())
                arrays.shadowSplitPlanes.resize(lights.activeLights.size(), true);
            source.lights = &activeLight;
            source.lightCount = 1;
            source.splitPlanes = &arrays.shadowSplitPlanes[size_t(activeLightIndex)];
        }

        OneLightSource(const OneLightSource&) = delete; // the source points into the record

        ShadowLightMatrixData light;
        ShadowActiveLight activeLight;
        ShadowMatrixSource source;
    };
}

bool ComputeCullSpotShadowMatrices(CullResults& results, int32_t activeLightIndex, Matrix4x4f& view, Matrix4x4f& projection,
                                   ShadowSplitData& split)
{
    const OneLightSource one(results, activeLightIndex);
    return ComputeSpotShadowMatricesAndCullingPrimitives(one.source, 0, view, projection, split);
}

bool ComputeCullPointShadowMatrices(CullResults& results, int32_t activeLightIndex, int32_t cubeFace, float fieldOfViewBias, Matrix4x4f& view,
                                    Matrix4x4f& projection, ShadowSplitData& split)
{
    const OneLightSource one(results, activeLightIndex);
    return ComputePointShadowMatricesAndCullingPrimitives(one.source, 0, cubeFace, fieldOfViewBias, view, projection, split);
}

bool ComputeCullDirectionalShadowMatrices(CullResults& results, int32_t activeLightIndex, int32_t splitIndex, int32_t splitCount,
                                          const float ratios[3], int32_t resolution, float nearPlaneOffset, Matrix4x4f& view,
                                          Matrix4x4f& projection, ShadowSplitData& split)
{
    // The source ends with this call, but its split-plane pointer leads into the cull results, so
    // planes written through it remain.
    OneLightSource one(results, activeLightIndex);
    return ComputeDirectionalShadowMatricesAndCullingPrimitives(one.source, 0, splitIndex, splitCount, ratios, resolution, nearPlaneOffset, view,
                                                                projection, split);
}
