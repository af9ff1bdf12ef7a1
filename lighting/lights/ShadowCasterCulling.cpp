/*
 * Finds, for the shadowed lights of a view, the renderers whose shadows may reach what the camera
 * sees. The scheduler walks a range of light records, and for each one with a live light it copies
 * the settings of light and view into a heap-allocated job on the calling thread. The job then
 * tests every renderer's box against planes built from the frustum and the light, narrows the
 * survivors by the light's own shape, and writes indices, count and bounds into the record. That
 * record, and the node and bounds arrays the caster lists point to, must stay in place until the
 * record's fence has completed.
 */
#include "lighting/lights/ShadowCasterCulling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/jobs/JobSystem.h"
#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "lighting/lights/SharedLightData.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/IndexList.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ShadowCasterFilters.h"

namespace
{
    // Far enough that a pushed-out camera plane rejects nothing.
    constexpr float kUnlimitedPlaneDistance = 1e12f;

    Vector3f PlaneNormal(const Plane& p) { return Vector3f(p.x, p.y, p.z); }

    // The point on all three planes; the frustum's planes always meet in one.
    Vector3f IntersectPlanes(const Plane& a, const Plane& b, const Plane& c)
    {
        const Vector3f na = PlaneNormal(a), nb = PlaneNormal(b), nc = PlaneNormal(c);
        const Vector3f bc = Cross(nb, nc);
        const float determinant = Dot(na, bc);
        // Without a single meeting point the determinant is 0; the origin is returned instead of
        // dividing by it.
        if (determinant == 0)
            return Vector3f(0, 0, 0);
        // Cramer's rule in vector form. For the planes x = 2, y = 3 and z = 4, stored with w of
        // -2, -3 and -4, the determinant is 1 and the sum gives (2, 3, 4).
        return (bc * -a.w + Cross(nc, na) * -b.w + Cross(na, nb) * -c.w) / determinant;
    }

    // Everything one light's job reads, held by value so that later changes to the light or view
    // settings do not reach it. The test data points back into this same object (shadow,
    // layerDistances), so a filled job must not be copied or moved.
    struct CasterCullJob
    {
        RendererSource lists[kCullingOutputCount];
        int32_t listCount = 0;
        ShadowCullingData shadow;
        float layerDistances[kNodeCullingLayerCount] = {};
        ShadowCasterTestData test;
        int32_t type = kLightPoint;
        // A spot light's cone or a script's culling matrix: casters must lie within six planes of the light.
        bool lightPlanes = false;
        Plane planes[kMaxShadowCasterCullingPlanes];
        int32_t planeCount = 0;
        ShadowedLightCullingRecord* record = nullptr;
    };

    bool ExcludesLightmappedCasters(const SharedLightData& light, bool sceneDefault)
    {
        const std::pair<int32_t, int32_t> bake = light.GetEffectiveBakeMode();
        // These cases decide before the light's own caster mode is looked at, so
        // m_LightShadowCasterMode has no effect on them.
        if (light.m_Type == kLightDisc || bake.first == kLightmapBakeBaked || (bake.first == kLightmapBakeMixed && bake.second == 1))
            return true;
        if (light.m_BakingOutput.occlusionMaskChannel == -1)
            return false;
        // Mode 0 defers to the scene, 1 excludes lightmapped casters, and any other value keeps
        // them.
        return light.m_LightShadowCasterMode == 0 ? sceneDefault : light.m_LightShadowCasterMode == 1;
    }

    // Per layer the nearer of the camera's and the light's limits; 0 is no limit.
    void CombineLayerDistances(const float* camera, const float* light, float* out)
    {
        for (int32_t layer = 0; layer < kNodeCullingLayerCount; ++layer)
        {
            // A script's NaN or negative value is no limit, as 0 is, so the other side's limit holds.
            const float rawCamera = camera[layer], rawLight = light != nullptr ? light[layer] : 0.0f;
            const float c = rawCamera > 0 ? rawCamera : 0.0f, l = rawLight > 0 ? rawLight : 0.0f;
            // A plain minimum would let a 0 win and turn "no limit" into the tightest one. Camera
            // 50 and light 30 give 30; camera 0 and light 30 also give 30; two zeros stay 0.
            out[layer] = c == 0 ? l : l == 0 ? c : std::min(c, l);
        }
    }

    void SpotLightPlanes(const SharedLightData& light, Plane planes[6])
    {
        // An infinite far distance makes the depth row NaN, and with it the near and far
        // planes; the largest float gives a far plane without a normal, which holds everything.
        Matrix4x4f m;
        m.SetPerspectiveCotan(light.spotCotangent, 0.0001f, std::min(light.m_Range, std::numeric_limits<float>::max()));
        // The light shines along its positive z axis while the projection looks down negative z,
        // so z is mirrored between the two. The multiplications keep that order: a world point
        // goes into light space first, then is mirrored, then projected.
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1, 1, -1));
        m.MultiplyInPlace(flip);
        m.MultiplyInPlace(light.worldToLocalNoScale);
        ExtractProjectionPlanes(m, planes);
    }

    // A script's culling matrix is in the light's own space.
    void OverrideLightPlanes(const SharedLightData& light, Plane planes[6])
    {
        Matrix4x4f m = light.m_Shadows.m_CullingMatrixOverride;
        m.MultiplyInPlace(light.worldToLocalNoScale);
        ExtractProjectionPlanes(m, planes);
    }

    void CullCastersJob(void* userData)
    {
        CasterCullJob* job = static_cast<CasterCullJob*>(userData);
        ShadowedLightCullingRecord& record = *job->record;
        // The results are cleared first, so a record that was used before does not carry old
        // casters over, even when a list turns out empty.
        record.casterCount = 0;
        record.casterBounds = MinMaxAABB();
        for (int32_t l = 0; l < job->listCount; ++l)
        {
            const RendererSource& source = job->lists[l];
            dynamic_array<int32_t>& casters = record.casters[l];
            casters.clear();
            if (source.nodes == nullptr || source.bounds == nullptr || source.count <= 0)
                continue;
            // Sized for the case that every renderer passes, because the loop and the filters
            // write indices straight into this storage without growing it. The contents are
            // uninitialized until list.size covers them.
            casters.resize_uninitialized(static_cast<size_t>(source.count));
            IndexList list{ casters.data(), 0, source.count };
            for (int32_t i = 0; i < source.count; ++i)
                if (BoxInsidePlanes(source.bounds[i], job->planes, job->planeCount))
                    list.indices[list.size++] = i;
            // The light planes come first in the choice, so a point light with a culling matrix
            // override is tested against the matrix and not against its sphere.
            if (job->lightPlanes)
                FilterCastersInLightPlanes(list, source.nodes, source.bounds, job->test);
            else if (job->type == kLightPoint)
                FilterCastersInLightSphere(list, source.nodes, source.bounds, job->test);
            else
                FilterCastersForLight(list, source.nodes, source.bounds, job->test);
            // The filters shorten the list in place; cutting the array to the same size drops the
            // leftover indices, which the bounds loop below would otherwise read as casters.
            casters.resize_uninitialized(static_cast<size_t>(list.size));
            for (int32_t i : casters)
            {
                const AABB& box = source.bounds[i];
                record.casterBounds.Encapsulate(box.m_Center - box.m_Extent);
                record.casterBounds.Encapsulate(box.m_Center + box.m_Extent);
            }
            record.casterCount += list.size;
        }
        // The job owns its data and frees it here, so nothing may use the pointer once the job has
        // been scheduled.
        VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
    }

    // Reads the light now: the active-light array may grow while the job runs.
    CasterCullJob* SetupCasterCulling(const LightCullingView& view, const ActiveLight& active, ShadowedLightCullingRecord& record)
    {
        const SharedLightData& light = *active.light;
        CasterCullJob* job = VISTREL_NEW(CasterCullJob, MemLabelId::TempJobAlloc)();
        job->record = &record;
        // The count is held to what the fixed arrays can take, as it bounds both the copy below
        // and the record's lists.
        job->listCount = std::clamp(view.casterListCount, 0, kCullingOutputCount);
        std::copy(view.casterLists, view.casterLists + job->listCount, job->lists);
        job->shadow = view.shadowCulling;
        job->type = light.m_Type;
        const bool matrixOverride = light.m_Shadows.m_UseCullingMatrixOverride;

        if (view.planeCount >= 6 && light.m_UseViewFrustumForShadowCasterCull)
        {
            // An orthographic culling matrix shines one way, as a directional light does.
            const bool directional =
                light.m_Type == kLightDirectional || (matrixOverride && light.m_Shadows.m_CullingMatrixOverride.Get(3, 3) == 1.0f);
            // For a directional light this is the direction it shines in, for the others its
            // position, as the plane calculation expects.
            const Vector3f toward = directional ? light.localToWorldNoScale.GetAxis(2) : light.localToWorldNoScale.GetPosition();
            const bool none[6] = {};
            job->planeCount = CalculateShadowCasterCullingPlanes(view.planes, directional, toward, none, job->planes);
        }
        else if (view.planeCount >= 6)
        {
            // The normals are kept but the distance is replaced, so the plane count stays at six
            // while the view no longer limits the casters.
            for (int32_t i = 0; i < 6; ++i)
                job->planes[i] = Plane(view.planes[i].x, view.planes[i].y, view.planes[i].z, kUnlimitedPlaneDistance);
            job->planeCount = 6;
        }
        // With fewer than six view planes neither branch ran, and the count recorded here is 0.
        record.cullingPlaneCount = job->planeCount;
        std::copy(job->planes, job->planes + job->planeCount, record.cullingPlanes);

        CombineLayerDistances(view.layerShadowCullDistances, light.GetLayerShadowCullDistances(), job->layerDistances);
        ShadowCasterTestData& test = job->test;
        test.shadow = &job->shadow;
        test.layerShadowCullDistances = job->layerDistances;
        // A caster's layer has to be enabled in both masks.
        test.layerMask = light.m_CullingMask & view.cullingMask;
        test.excludeLightmapped = ExcludesLightmappedCasters(light, view.excludeLightmappedCastersByDefault) ? 1 : 0;
        test.sphere = BoundingSphere{ light.localToWorldNoScale.GetPosition(), light.m_Range };
        record.lightPlaneCount = 0;
        job->lightPlanes = matrixOverride || light.m_Type == kLightSpot;
        if (job->lightPlanes)
        {
            // The override takes precedence over the cone, also for a spot light.
            if (matrixOverride)
                OverrideLightPlanes(light, test.planes);
            else
                SpotLightPlanes(light, test.planes);
            std::copy(test.planes, test.planes + 6, record.lightPlanes);
            record.lightPlaneCount = 6;
        }
        return job;
    }
}

int32_t CalculateShadowCasterCullingPlanes(const Plane planes[6], bool directional, const Vector3f& light, const bool excluded[6], Plane* out)
{
    const float f = directional ? -1.0f : 1.0f;
    const float a = directional ? 0.0f : 1.0f;
    bool facing[6];
    int32_t count = 0;
    for (int32_t i = 0; i < 6; ++i)
    {
        // Normals point into the frustum. A positional light faces a plane when it lies on its
        // inner side; a directional one when it shines against the normal. With light going
        // straight down, the floor plane (0, 1, 0) gives 1 and is kept, since nothing below it can
        // shadow the view; the ceiling (0, -1, 0) gives -1 and is dropped, since casters above it
        // can. The result is stored before the exclusion is applied because the edge loop needs it
        // for all six.
        facing[i] = f * Dot(PlaneNormal(planes[i]), light) + a * planes[i].w > 0;
        if (facing[i] && !excluded[i])
            out[count++] = planes[i];
    }
    const Plane* p = planes;
    // Corners 0 to 3 lie on the near plane and 4 to 7 on the far plane in the same order round the
    // sides; kEdges indexes them by these positions.
    const Vector3f corners[8] = {
        IntersectPlanes(p[4], p[1], p[2]), IntersectPlanes(p[4], p[1], p[3]), IntersectPlanes(p[4], p[3], p[0]),
        IntersectPlanes(p[4], p[0], p[2]), IntersectPlanes(p[5], p[1], p[2]), IntersectPlanes(p[5], p[1], p[3]),
        IntersectPlanes(p[5], p[3], p[0]), IntersectPlanes(p[5], p[0], p[2]),
    };
    Vector3f centroid(0, 0, 0);
    for (const Vector3f& c : corners)
        centroid = centroid + c;
    centroid = centroid * 0.125f;
    // Corner pair, then the two planes meeting along the edge.
    static const int kEdges[12][4] = {
        { 0, 1, 4, 1 }, { 1, 2, 4, 3 }, { 2, 3, 4, 0 }, { 3, 0, 4, 2 }, { 4, 5, 5, 1 }, { 5, 6, 5, 3 },
        { 6, 7, 5, 0 }, { 7, 4, 5, 2 }, { 0, 4, 2, 1 }, { 1, 5, 1, 3 }, { 2, 6, 3, 0 }, { 3, 7, 0, 2 },
    };
    for (const auto& edge : kEdges)
    {
        if (count >= kMaxShadowCasterCullingPlanes)
            break;
        // An edge is on the silhouette only when exactly one of its planes faces the light. A
        // positional light inside the frustum faces all six, so no edge planes are added.
        if (facing[edge[2]] == facing[edge[3]])
            continue;
        const Vector3f& first = corners[edge[0]];
        const Vector3f e = corners[edge[1]] - first;
        // For a positional light this runs from the edge to the light; for a directional one a is
        // 0 and the direction itself is used.
        const Vector3f v = light - first * a;
        Vector3f n = Cross(e, v);
        // The edge runs along the light ray, so the two span no plane and normalizing would divide
        // by almost nothing.
        if (SqrMagnitude(n) <= 1.1920929e-7f)
            continue;
        n = Normalize(n);
        // The cross product may point either way; the centroid lies inside the frustum, so the
        // normal is turned towards it.
        if (Dot(centroid - first, n) < 0)
            n = n * -1.0f;
        // Chosen so that the edge lies on the plane: a normal of (1, 0, 0) through x = 3 gives w =
        // -3.
        out[count++] = Plane(n.x, n.y, n.z, -Dot(n, first));
    }
    return count;
}

void ScheduleShadowCasterCulling(const LightCullingView& view, LightCullingResults& results, int32_t first, int32_t count)
{
    const int32_t end = std::min<int32_t>(first + count, static_cast<int32_t>(results.shadowedLights.size()));
    // The range is cut to the existing records: first = -2 with count = 5 visits records 0 to 2.
    for (int32_t i = std::max(first, 0); i < end; ++i)
    {
        ShadowedLightCullingRecord& record = results.shadowedLights[static_cast<size_t>(i)];
        const int32_t index = record.activeLightIndex;
        if (index < 0 || static_cast<size_t>(index) >= results.activeLights.size() || results.activeLights[static_cast<size_t>(index)].light == nullptr)
            continue;
        CasterCullJob* job = SetupCasterCulling(view, results.activeLights[static_cast<size_t>(index)], record);
        // The job keeps a pointer to this record, so shadowedLights must not be resized before the
        // fence completes.
        ScheduleJob(record.fence, CullCastersJob, job);
    }
}
