/*
 * Computes the view matrix, projection and split data for shadows of directional, spot and point
 * lights. Each entry point resets its outputs, looks the light up by active index and type, and
 * returns false when the light or its numbers do not fit. The directional path also waits for the
 * caster record, fits a sphere around a slice of the camera frustum, builds a light-aligned box
 * around it and stores the split's planes back into the source. Spot and point lights need only
 * the light itself and leave the source unchanged.
 */
#include "rendering/context/shadows/ShadowMatrices.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/jobs/JobSystem.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/FrustumGeometry.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/ShadowDrawingSettings.h"

// Row 2 holds the negated look direction, because view space looks down -z. For face 0 a point at
// (5, 0, 0) gets view z = -5 and so lies in front. The faces run +x, -x, +y, -y, +z, -z.
const float kCubeFaceOrientation[6][3][3] = {
    { { 0, 0, -1 }, { 0, -1, 0 }, { -1, 0, 0 } },
    { { 0, 0, 1 }, { 0, -1, 0 }, { 1, 0, 0 } },
    { { 1, 0, 0 }, { 0, 0, 1 }, { 0, -1, 0 } },
    { { 1, 0, 0 }, { 0, 0, -1 }, { 0, 1, 0 } },
    { { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } },
    { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
};

// The face is not range-checked here, so callers must pass 0 to 5.
Matrix4x4f CubeFaceRotation(int32_t face)
{
    Matrix4x4f rotation;
    rotation.SetIdentity();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            rotation.Get(row, column) = kCubeFaceOrientation[face][row][column];
    return rotation;
}

namespace
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();

    void ResetOutputs(Matrix4x4f& view, Matrix4x4f& projection, ShadowSplitData& split)
    {
        view.SetIdentity();
        projection.SetIdentity();
        split.cullingPlaneCount = 0;
        for (Vector4f& plane : split.cullingPlanes)
            plane = Vector4f(0, 0, 0, 0);
        // The fourth component is the radius. Minus infinity means no sphere, and cannot be
        // mistaken for a radius ComputeCascade accepts.
        split.cullingSphere = Vector4f(0, 0, 0, -kInfinity);
    }

    // The light of an active light with a shadow-caster record and of `type`, else null.
    const ShadowLightMatrixData* ShadowedLightOfType(const ShadowMatrixSource& source, int32_t index, int32_t type)
    {
        if (index < 0 || index >= source.lightCount)
            return nullptr;
        const ShadowActiveLight& active = source.lights[index];
        // Checking the record index here lets the directional path index shadowedLights without a
        // second test.
        if (active.shadowedLightIndex < 0 || active.shadowedLightIndex >= source.shadowedLightCount || active.light == nullptr ||
            active.light->type != type)
            return nullptr;
        return active.light;
    }

    // A script can store any near plane; a NaN or one below the light's own
    // lower bound takes that bound, as the light's consistency check does.
    float LocalShadowNear(const ShadowLightMatrixData& light)
    {
        // The bound is 1% of the range, capped at 0.1: range 2 gives 0.02, range 50 gives 0.1. A
        // NaN range makes the result NaN, which NearBeforeFar then rejects.
        const float minimum = std::min(light.range * 0.01f, 0.1f);
        return light.shadowNearPlane >= minimum ? light.shadowNearPlane : minimum;
    }

    // A shadow near plane at or past the light's reach (or a NaN range) leaves
    // nothing to draw and would invert or divide the projection by zero.
    bool NearBeforeFar(float near, float far)
    {
        return near < far;
    }

    // A light of infinite range: its depth terms are inf / inf, NaN; their limit
    // puts the far plane at infinity. A finite range near the float limit
    // overflows 2 near far into an infinite term: the same limit is its value.
    void PlaceFarPlaneAtInfinity(float near, float far, Matrix4x4f& projection)
    {
        if (!std::isinf(far) && std::isfinite(projection.Get(2, 2)) && std::isfinite(projection.Get(2, 3)))
            return;
        // As far grows, -(far + near) / (far - near) tends to -1 and -2 far near / (far - near) to
        // -2 near, so near 0.1 stores -0.2.
        projection.Get(2, 2) = -1.0f;
        projection.Get(2, 3) = -2.0f * near;
    }

    // The caller has checked both indices. It also calls this after a failed cascade, so a plane
    // count of 0 replaces whatever the split held before.
    void StoreSplitPlanes(ShadowMatrixSource& source, int32_t lightIndex, int32_t splitIndex, const ShadowSplitData& split)
    {
        if (source.splitPlanes == nullptr)
            return;
        ShadowSplitPlanes& planes = source.splitPlanes[lightIndex];
        planes.planeCount[splitIndex] = split.cullingPlaneCount;
        std::copy(split.cullingPlanes, split.cullingPlanes + split.cullingPlaneCount, planes.planes[splitIndex]);
    }

    // How far along the camera's far corner the shadow distance reaches.
    float SphereDistanceFactor(const ShadowMatrixSource& source, const Matrix4x4f& clipToView, float w)
    {
        if (source.conservativeSphere)
            return 1;
        const ShadowMatrixCullData& data = source.cullData;
        // Multiplying by clip point (1, 1, 1, 1) just sums each row. Dividing by w then gives the
        // far corner in view space; the caller has ruled out a w near zero.
        Vector3f q;
        for (int row = 0; row < 3; ++row)
            (&q.x)[row] = (clipToView.Get(row, 0) + clipToView.Get(row, 1) + clipToView.Get(row, 2) + clipToView.Get(row, 3)) / w;
        const float ratio = Magnitude(q) / data.projectionFar;
        const float t2 = ratio * ratio;
        const float k = data.orthographic ? 0.4f : 0.4f * std::clamp(1.0f - data.fieldOfView / 180.0f, 0.0f, 1.0f);
        // In units of the shadow distance, this is the depth at which the ray through the far
        // corner meets a sphere centred k ahead of the camera with radius 1 - k. It solves t2 c^2
        // - 2 k c + k^2 = (1 - k)^2. With k = 0.4 and t2 = 2, c is about 0.574; on the view axis
        // t2 is 1 and c is 1. Since k is at most 0.4, the root's argument stays positive.
        return (k + std::sqrt(k * k + (1 - k) * (1 - k) * t2 - k * k * t2)) / t2;
    }

    void ComputeSplitPlanes(const ShadowMatrixSource& source, const Vector3f& forward, float splitNear, float splitFar,
                            ShadowSplitData& split)
    {
        const ShadowMatrixCullData& data = source.cullData;
        Plane planes[6];
        // Works on a copy, because the source planes serve every split of the camera.
        std::copy(data.shadowCullingPlanes, data.shadowCullingPlanes + 6, planes);
        // The far plane's distance is replaced, while the near plane's is shifted from where the
        // camera put it: camera near 0.3 and split near 10.3 add 10.
        planes[5].w = splitFar + data.farPlaneOffset;
        planes[4].w += splitNear - data.cameraNear;
        const ShadowMatrixHooks& hooks = GetShadowMatrixHooks();
        if (!IsRenderContextStepAvailable(hooks.computeSplitCullingPlanes != nullptr, RenderContextStep::kShadowSplitCullingPlanes))
            return;
        int32_t count = 0;
        // The near ratio is relative to the projection's near plane, the far ratio to the shadow
        // distance: a split ending at 25 of 50 passes 0.5.
        hooks.computeSplitCullingPlanes(planes, splitNear / data.projectionNear, splitFar / data.shadowDistance, data.orthographic != 0,
                                        forward, split.cullingPlanes, count, ShadowSplitData::kMaxCullingPlanes);
        // The count comes from outside and later sizes the copy in StoreSplitPlanes, so it is held
        // to the array's capacity.
        split.cullingPlaneCount = std::clamp(count, 0, ShadowSplitData::kMaxCullingPlanes);
    }

    bool IsFiniteMatrix(const Matrix4x4f& m)
    {
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                if (!std::isfinite(m.Get(row, column)))
                    return false;
        return true;
    }

    // Everything after the caster-record wait; false for the early outs.
    bool ComputeCascade(ShadowMatrixSource& source, const ShadowLightMatrixData& light, const MinMaxAABB& casters, int32_t splitIndex,
                        const CascadeSplitTable& table, int32_t resolution, float nearPlaneOffset, Matrix4x4f& view,
                        Matrix4x4f& projection, ShadowSplitData& split)
    {
        if (!casters.IsValid())
        {
            // Without casters the projection becomes a small well-formed box instead of the
            // identity. The view stays identity and the result is still false.
            split.splitNearDistance = 0.1f;
            projection.SetOrtho(-1, 1, -1, 1, 0.1f, 10);
            return false;
        }
        const ShadowMatrixCullData& data = source.cullData;
        // A camera with no field of view or a 0 x 0 viewport has no frustum to slice.
        if (!IsFiniteMatrix(data.shadowProjection))
            return false;
        const float far = data.projectionFar;
        // Depth at which slice fraction 0 lies; fraction 1 lies at far.
        const float d0 = data.projectionNear - data.nearPlaneOffset;
        Matrix4x4f cornerMatrix;
        InvertMatrixGeneral(data.shadowProjection, cornerMatrix);
        const float w = cornerMatrix.Get(3, 0) + cornerMatrix.Get(3, 1) + cornerMatrix.Get(3, 2) + cornerMatrix.Get(3, 3);
        float c = 1;
        // SphereDistanceFactor divides by w, so a w near zero takes the stored clipToWorld instead
        // and leaves the factor at 1.
        if (std::fabs(w) <= 1e-7f)
            cornerMatrix = data.clipToWorld;
        else
            c = SphereDistanceFactor(source, cornerMatrix, w);
        // Turns the shadow distance into a fraction of the frustum's depth. With d0 0.3, far 1000,
        // distance 50 and c 1, t is 49.7 / 999.7, about 0.0497. A shadow distance at or before d0
        // stops below; a NaN passes that test and is caught by the finite checks.
        const float t = c * (data.shadowDistance - d0) / (far - d0);
        if (t <= 1e-5f)
            return false;
        const float sliceNear = t * table.fractions[splitIndex], sliceFar = t * table.fractions[splitIndex + 1];
        // A NaN or infinite ratio, culling value or near-plane offset leaves no box to fit,
        // as does an offset so large that the near clip it pulls back overflows.
        const float nearPullBack = 10 * std::max(nearPlaneOffset, 0.0f);
        if (!std::isfinite(sliceNear) || !std::isfinite(sliceFar) || !std::isfinite(nearPlaneOffset) || !std::isfinite(nearPullBack))
            return false;

        Vector3f corners[kFrustumCornerCount], slice[kFrustumCornerCount];
        FrustumCornersFromMatrix(cornerMatrix, corners);
        FrustumSliceCorners(corners, sliceNear, sliceFar, slice);
        // The slice's start as a camera depth. Continuing the numbers above, a fraction of 0.25
        // gives 0.3 + 49.7 * 0.25 = 12.725.
        const float splitNear = d0 + (far - d0) * t * table.fractions[splitIndex];

        Vector3f center;
        float radius = 0;
        // The sphere is fitted before the camera's transform is applied, so turning the camera
        // does not change its radius or the size of the light's box.
        if (source.conservativeSphere)
            RefineBoundingSphere8(slice, source.sphereIterations, center, radius);
        else
            FrustumSliceBoundingSphere(slice, center, radius);
        // A slice of NaN corners, or one collapsed to a point, has no box: its projection would divide by zero.
        if (!(radius > 0) || !std::isfinite(radius) || !std::isfinite(center.x) || !std::isfinite(center.y) || !std::isfinite(center.z))
            return false;
        // Camera depth of the sphere's far side, capped at the shadow distance. The centre's z is
        // negative in front of the camera, hence the absolute value: z -20 and radius 12 give 32,
        // or 30 if shadows end there.
        const float splitFar = std::min(data.shadowDistance, radius + std::fabs(center.z));
        const Vector3f worldCenter = data.cameraToWorld.MultiplyPoint3(center);
        split.cullingSphere = Vector4f(worldCenter.x, worldCenter.y, worldCenter.z, radius);

        float width = 2 * radius, height = 2 * radius;
        const float depth = 2 * radius;
        if (table.cascadeCount > 1)
        {
            // Several cascades widen the box by ten texels: a width of 100 at resolution 1024
            // becomes about 100.98. This must precede the snapping below, which derives its texel
            // size from the final width.
            width += width / float(resolution) * 10;
            height += height / float(resolution) * 10;
        }
        const Vector3f right = light.localToWorld.GetAxis(0), up = light.localToWorld.GetAxis(1), forward = light.localToWorld.GetAxis(2);
        // Whole texels only, so the map does not swim as the camera moves.
        const double dx = std::fmod(double(Dot(worldCenter, right)), double(width) / resolution);
        const double dy = std::fmod(double(Dot(worldCenter, up)), double(height) / resolution);
        const float halfDepth = depth / 2;
        // The eye sits 1.2 radii behind the centre, so the sphere spans 0.2 to 2.2 radii ahead of
        // it and the clip range of 0.1 to 2.3 leaves a margin at both ends. For radius 10 the
        // clips are 1 and 23; a near-plane offset of 1 pulls the near clip back to -9, which takes
        // in casters behind the eye.
        const Vector3f position = worldCenter - right * float(dx) - up * float(dy) + forward * (halfDepth * -1.2f);

        projection.SetOrtho(-width / 2, width / 2, -height / 2, height / 2, 0.1f * halfDepth - nearPullBack, 2.3f * halfDepth);
        Matrix4x4f lightToWorld;
        // The forward axis is negated because the view looks down -z; inverting this placement
        // gives the world-to-view matrix.
        lightToWorld.SetPositionAndAxes(position, right, up, -forward);
        InvertMatrixGeneral(lightToWorld, view);

        // Runs after the last early out, so a cascade that fails carries no planes.
        ComputeSplitPlanes(source, forward, splitNear, splitFar, split);
        split.splitNearDistance = splitNear;
        return true;
    }
}

ShadowMatrixHooks& GetShadowMatrixHooks()
{
    static ShadowMatrixHooks hooks;
    return hooks;
}

CascadeSplitTable BuildCascadeSplitTable(const ShadowMatrixSource& source, int32_t splitCount, const float ratios[3],
                                         float nearPlaneOffset)
{
    // The split count must be 1 to 4, since the arrays hold five boundaries and the ratios three
    // inner ones. Split k runs from entry k to entry k + 1. With near 0.3, far 50.3 and a first
    // ratio of 0.2, boundary 1 is at distance 10.3 and fraction 0.2.
    CascadeSplitTable table;
    table.cascadeCount = splitCount;
    table.nearPlaneOffset = nearPlaneOffset;
    table.conservativeSphere = source.conservativeSphere;
    table.sphereIterations = source.sphereIterations;
    const float near = source.cullData.cameraNear, far = source.cullData.shadowDistance;
    table.distances[0] = near;
    table.fractions[0] = 0;
    for (int32_t k = 1; k < splitCount; ++k)
    {
        table.distances[k] = near + (far - near) * ratios[k - 1];
        table.fractions[k] = ratios[k - 1];
    }
    table.distances[splitCount] = far;
    table.fractions[splitCount] = 1;
    float growth = 1;
    // Slots past the last split keep rising by 1% each, so they lie beyond the shadow range: two
    // splits ending at 50 are followed by 50.5 and 51.005.
    for (int32_t k = splitCount + 1; k <= 4; ++k)
    {
        growth *= 1.01f;
        table.distances[k] = far * growth;
        table.fractions[k] = growth;
    }
    return table;
}

bool ComputeDirectionalShadowMatricesAndCullingPrimitives(ShadowMatrixSource& source, int32_t activeLightIndex, int32_t splitIndex,
                                                          int32_t splitCount, const float ratios[3], int32_t resolution,
                                                          float nearPlaneOffset, Matrix4x4f& view, Matrix4x4f& projection,
                                                          ShadowSplitData& split)
{
    ResetOutputs(view, projection, split);
    const ShadowLightMatrixData* light = ShadowedLightOfType(source, activeLightIndex, kCulledLightDirectional);
    // These limits keep splitIndex + 1 inside the cascade table and splitIndex inside the stored
    // split planes.
    if (light == nullptr || splitIndex < 0 || splitIndex >= splitCount || splitCount > ShadowSplitPlanes::kMaxSplits)
        return false;
    ShadowedLightCullingRecord& casters = source.shadowedLights[source.lights[activeLightIndex].shadowedLightIndex];
    // Must come before the caster bounds are read below, as the work behind the fence may still be
    // writing the record.
    WaitForFence(casters.fence);
    const CascadeSplitTable table = BuildCascadeSplitTable(source, splitCount, ratios, nearPlaneOffset);
    const bool computed = ComputeCascade(source, *light, casters.casterBounds, splitIndex, table, std::max(resolution, 1),
                                         nearPlaneOffset, view, projection, split);
    StoreSplitPlanes(source, activeLightIndex, splitIndex, split);
    return computed;
}

bool ComputeSpotShadowMatricesAndCullingPrimitives(const ShadowMatrixSource& source, int32_t activeLightIndex, Matrix4x4f& view,
                                                   Matrix4x4f& projection, ShadowSplitData& split)
{
    ResetOutputs(view, projection, split);
    const ShadowLightMatrixData* light = ShadowedLightOfType(source, activeLightIndex, kCulledLightSpot);
    if (light == nullptr)
        return false;
    const float near = LocalShadowNear(*light), far = light->range;
    if (!NearBeforeFar(near, far))
        return false;
    Matrix4x4f flip;
    // The light shines along its local +z while the view looks down -z, so z is negated after
    // worldToLocal: a point 5 ahead of the light gets view z = -5.
    flip.SetScale(Vector3f(1, 1, -1));
    view = flip.MultiplyInPlace(light->worldToLocal);
    projection.SetPerspectiveCotan(light->spotCotangent, near, far);
    PlaceFarPlaneAtInfinity(near, far, projection);
    // A spot split gets a near distance but no culling planes or sphere; those keep their reset
    // values.
    split.splitNearDistance = near;
    return true;
}

bool ComputePointShadowMatricesAndCullingPrimitives(const ShadowMatrixSource& source, int32_t activeLightIndex, int32_t cubeFace,
                                                    float fieldOfViewBias, Matrix4x4f& view, Matrix4x4f& projection,
                                                    ShadowSplitData& split)
{
    ResetOutputs(view, projection, split);
    const ShadowLightMatrixData* light = ShadowedLightOfType(source, activeLightIndex, kCulledLightPoint);
    if (light == nullptr || cubeFace < 0 || cubeFace > 5)
        return false;
    // The far plane lies 1% past the range, so range 10 gives 10.1.
    const float near = LocalShadowNear(*light), far = light->range * 1.01f;
    // A positive bias widens each face past 90 degrees so that neighbouring faces overlap; a bias
    // of 2 gives 92.
    const float fieldOfView = 90 + fieldOfViewBias;
    // Outside 0..180 degrees (or NaN) the face's projection is infinite or turned inside out.
    if (!NearBeforeFar(near, far) || !(fieldOfView > 0 && fieldOfView < 180))
        return false;
    Matrix4x4f translation;
    // Only the light's position is used, so the faces stay aligned with the world axes however the
    // light is turned. The translation is multiplied on the right and therefore applies before the
    // face rotation.
    translation.SetTranslate(-light->localToWorld.GetPosition());
    view = CubeFaceRotation(cubeFace);
    view.MultiplyInPlace(translation);
    projection.SetPerspective(fieldOfView, 1, near, far);
    PlaceFarPlaneAtInfinity(near, far, projection);
    // Multiplied in a copy, because the projection itself is an output. Planes taken from the
    // combined matrix are in world space.
    Matrix4x4f worldToClip = projection;
    worldToClip.MultiplyInPlace(view);
    ExtractProjectionPlanes(worldToClip, split.cullingPlanes);
    split.cullingPlaneCount = 6;
    split.splitNearDistance = near;
    return true;
}
