/*
 * Does the job side of light culling for the local lights. CullLightsJob sorts each light of its
 * block into visible, off-screen or dropped and computes screen rectangles; CombineCulledLights
 * then joins the blocks' results and applies the light budget. FinalizeActiveLights turns the
 * surviving indices into records, adds the hooks' lights and starts shadow-caster culling.
 * LightCullingJobData carries everything between the steps, and its arrays are indexed by a
 * light's position in the gathered local list.
 */
#include "rendering/context/LightCullingJobs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/BoundsOverlap.h"
#include "rendering/context/FrustumGeometry.h"
#include "rendering/context/NodeVisibilityFilters.h"
#include "rendering/context/PolygonClipping.h"

namespace
{
    // The position in this array is also the offset from kOnScreenSpot and kOffScreenSpot in the
    // result counts, so the order here must match those constants.
    constexpr int32_t kLocalTypes[3] = { kCulledLightSpot, kCulledLightPoint, kCulledLightRectangle };

    // Polygons lie one after another in `vertices`, each as long as its entry in `counts`. A box
    // is the largest case, with 6 faces of 4 vertices. A polygonCount of 0 means there is no
    // volume to project.
    struct LightVolume
    {
        Vector3f vertices[24];
        uint8_t counts[6];
        int polygonCount = 0;
    };

    void BoxVolume(const Vector3f& center, float half, LightVolume& volume)
    {
        for (int f = 0; f < 6; ++f)
        {
            for (int i = 0; i < 4; ++i)
            {
                // Scales the cube from -1..1 to the box: centre 10 and half size 2 give faces at 8
                // and 12.
                const float* c = kClipCubeCorners[kFrustumFaceCorners[f][i]];
                volume.vertices[f * 4 + i] = center + Vector3f(c[0], c[1], c[2]) * half;
            }
            volume.counts[f] = 4;
        }
        volume.polygonCount = 6;
    }

    // The apex and far quad: the quad, then four triangles to the apex.
    void SpotVolume(const CullingLightRecord& light, LightVolume& volume)
    {
        Vector3f p[5];
        SpotPyramidPoints(light.localToWorld, light.range, light.spotCotangent, p);
        // Four vertices for the quad and three for each of the four triangles, 16 in all, in the
        // order that the counts below cut them.
        const Vector3f vertices[16] = { p[1], p[2], p[3], p[4], p[0], p[1], p[2], p[0], p[2], p[3], p[0], p[3], p[4], p[0], p[4], p[1] };
        std::copy(vertices, vertices + 16, volume.vertices);
        const uint8_t counts[5] = { 4, 3, 3, 3, 3 };
        std::copy(counts, counts + 5, volume.counts);
        volume.polygonCount = 5;
    }

    // A box that holds the eye's whole near rectangle lies over every pixel. Said so
    // directly, as clipping such a box's faces at the near plane loses the small
    // near-plane values among ones of the box's size once the box is large.
    bool BoxHoldsNearPlane(const Vector3f& center, float half, const Matrix4x4f& worldToClip)
    {
        Matrix4x4f clipToWorld;
        // Without an inverse there are no near corners to test, so the caller goes on to its other
        // checks.
        if (!InvertMatrixGeneral(worldToClip, clipToWorld))
            return false;
        Vector3f corners[kFrustumCornerCount];
        FrustumCornersFromMatrix(clipToWorld, corners);
        // Corners 0 to 3 are the near rectangle. The comparison is written negated so that a NaN
        // coordinate counts as outside the box.
        for (int k = 0; k < 4; ++k)
            for (int axis = 0; axis < 3; ++axis)
                if (!(std::fabs(corners[k][axis] - center[axis]) <= half))
                    return false;
        return true;
    }

    // Positive on the side the normal points to. It is a true distance only for a normal of unit
    // length, which comparing it with a light's radius relies on.
    float PlaneDistance(const Plane& plane, const Vector3f& p) { return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w; }

    // A finite reach near the float limit gives corners whose clip coordinates, or
    // the clipper's sums and differences of them, overflow: the clipped outline is
    // then garbage, as an infinite volume's is. A quarter of the limit leaves room.
    bool ProjectsInFloat(const LightVolume& volume, const Matrix4x4f& worldToClip)
    {
        constexpr float kLargestClipCoordinate = std::numeric_limits<float>::max() / 4;
        int vertexCount = 0;
        for (int i = 0; i < volume.polygonCount; ++i)
            vertexCount += volume.counts[i];
        for (int v = 0; v < vertexCount; ++v)
        {
            const Vector3f& p = volume.vertices[v];
            // Tests all four clip coordinates, w included. Negating the comparison makes NaN fail
            // along with values that are too large.
            for (int row = 0; row < 4; ++row)
                if (!(std::fabs(worldToClip.Get(row, 0) * p.x + worldToClip.Get(row, 1) * p.y + worldToClip.Get(row, 2) * p.z +
                                worldToClip.Get(row, 3)) <= kLargestClipCoordinate))
                    return false;
        }
        return true;
    }

    // The lights a block found sit from its start; they move down into one run.
    int32_t CombineBlocks(const JobBlock* blocks, uint32_t blockCount, const int32_t* counts, int32_t* storage)
    {
        // With blocks starting at 0, 16 and 32 that found 3, 2 and 5 lights, the runs move to 0, 3
        // and 5 and the total is 10. A block finds no more lights than it holds, so the target
        // never passes the source and no unread index is overwritten. Going in block order keeps
        // the result independent of which worker finished first.
        int32_t total = 0;
        for (uint32_t b = 0; b < blockCount; ++b)
        {
            std::copy(storage + blocks[b].start, storage + blocks[b].start + counts[b], storage + total);
            total += counts[b];
        }
        return total;
    }

    // Keeps the lights nearest the camera among those on some eye's screen.
    void ApplyVisibleLightBudget(LightCullingJobData& data)
    {
        // A negative maximum means no limit, and 0 removes all local lights. Otherwise the
        // directional lights use up their share first: a maximum of 8 with 3 directional lights
        // leaves 5 local ones, and with 9 it leaves none.
        const int32_t maximum = data.view.maximumVisibleLights;
        if (maximum < 0)
            return;
        const int32_t budget = maximum == 0 ? 0 : maximum - data.directionalCount;
        if (budget <= 0)
        {
            data.visible.size = 0;
            return;
        }
        if (budget >= data.visible.size)
            return;
        const Vector3f camera = data.view.cameraPosition;
        // Lights on some eye's screen come first, nearest first. The others compare as equal, so
        // the stable sort keeps their order behind them, and they are the first to be cut. A light
        // cut here gets no record at all; it does not join the off-screen list.
        std::stable_sort(data.visible.indices, data.visible.indices + data.visible.size, [&](int32_t a, int32_t b) {
            const bool aShows = data.eyeMasks[a] != 0, bShows = data.eyeMasks[b] != 0;
            if (aShows != bShows)
                return aShows;
            if (!aShows)
                return false;
            // A NaN distance (a light or camera placed at NaN) goes after every number, so the order stays a strict weak one.
            const float da = SqrMagnitude(data.gathered.spheres[a].center - camera);
            const float db = SqrMagnitude(data.gathered.spheres[b].center - camera);
            return std::isnan(da) ? false : std::isnan(db) || da < db;
        });
        data.visible.size = budget;
    }

    // `sources` gets, per on-screen local record, the gathered light it came from (-1: a hook's).
    void BuildActiveLights(LightCullingJobData& data, dynamic_array<int32_t>& sources)
    {
        // Appends after the directional records: on-screen spots, points and rectangles, then the
        // off-screen lights in the same type order. Hook lights follow the gathered lights of
        // their type. `sources` grows by one with each on-screen record, which is what lets
        // AddLocalShadowedLights match the two by position.
        LightCullingResults& results = *data.results;
        const GatheredLights& gathered = data.gathered;
        const int32_t eyes = data.view.eyeCount;
        // Visible lights that show on no eye join the off-screen ones, with fade 1.
        dynamic_array<int32_t> offScreen(MemLabelId::TempJobAlloc);
        offScreen.assign(data.offScreen.indices, data.offScreen.indices + data.offScreen.size);
        for (int kind = 0; kind < 3; ++kind)
        {
            const int32_t type = kLocalTypes[kind];
            const size_t before = results.activeLights.size();
            for (int32_t v = 0; v < data.visible.size; ++v)
            {
                const int32_t k = data.visible.indices[v];
                if (gathered.local[k].type != type)
                    continue;
                if (data.eyeMasks[k] == 0)
                {
                    data.fades[k] = 1.0f;
                    offScreen.push_back(k);
                    continue;
                }
                SetupActiveLight(data, gathered.local[k], gathered.spheres[k], &data.rects[k * eyes], true, 1.0f, results.activeLights.emplace_back());
                sources.push_back(k);
                results.shadowMaskMixedLocalLight |= gathered.local[k].bakeType == 1 && gathered.local[k].mixedLightingMode == 2 ? 1 : 0;
            }
            // The hooks' list holds all spots and then all points. With 2 spots and 3 points, the
            // points are entries 2 to 4. Rectangles have no hook lights.
            const int32_t hookFirst = type == kCulledLightPoint ? data.hookData.spotCount : 0;
            const int32_t hookCount = type == kCulledLightSpot ? data.hookData.spotCount : type == kCulledLightPoint ? data.hookData.pointCount : 0;
            for (int32_t h = 0; h < hookCount; ++h)
            {
                ActiveLight& copy = results.activeLights.emplace_back(data.hookData.lights[hookFirst + h]);
                // The record holds its own reference to the light, separate from the one in the
                // hook's list.
                if (GetLightCullingHooks().retainLight != nullptr && copy.light != nullptr)
                    GetLightCullingHooks().retainLight(copy.light);
                sources.push_back(-1);
            }
            results.counts[kOnScreenSpot + kind] = static_cast<int64_t>(results.activeLights.size() - before);
        }
        for (int kind = 0; kind < 3; ++kind)
        {
            const size_t before = results.activeLights.size();
            for (int32_t k : offScreen)
                if (gathered.local[k].type == kLocalTypes[kind])
                    SetupActiveLight(data, gathered.local[k], gathered.spheres[k], &data.rects[k * eyes], false, data.fades[k],
                                     results.activeLights.emplace_back());
            results.counts[kOffScreenSpot + kind] = static_cast<int64_t>(results.activeLights.size() - before);
        }
    }

    // Local on-screen lights that cast visible shadows get caster culling.
    void AddLocalShadowedLights(LightCullingJobData& data, const dynamic_array<int32_t>& sources)
    {
        LightCullingResults& results = *data.results;
        if (!data.view.shadowCasters || data.view.renderingPath == 0)
            return;
        const int32_t first = static_cast<int32_t>(results.shadowedLights.size());
        // Entry s of `sources` belongs to the active light at firstLocal + s. With two directional
        // lights and sources 5, -1, 7, the records are 2, 3 and 4, and record 3 is skipped as a
        // hook's.
        const int64_t firstLocal = results.counts[kOnScreenDirectional];
        for (size_t s = 0; s < sources.size(); ++s)
        {
            const int64_t index = firstLocal + static_cast<int64_t>(s);
            ActiveLight& light = results.activeLights[index];
            // visibleOnScreen needs its own test, because SetupActiveLight clears it for a spot
            // beyond the far plane that still sits in the on-screen run.
            if (sources[s] < 0 || !light.visibleOnScreen || !light.shadowsVisible || data.gathered.local[sources[s]].shadowType == 0)
                continue;
            light.shadowedLightIndex = static_cast<int32_t>(results.shadowedLights.size());
            results.shadowedLights.emplace_back().activeLightIndex = static_cast<int32_t>(index);
        }
        // Only the newly appended range is scheduled; the directional entries before it were
        // handed over when the culling was set up.
        const int32_t added = static_cast<int32_t>(results.shadowedLights.size()) - first;
        if (added == 0)
            return;
        if (GetLightCullingHooks().scheduleShadowCasterCulling != nullptr)
            GetLightCullingHooks().scheduleShadowCasterCulling(data.view, results, first, added);
        else
            LogMessageOnce("Light culling has no shadow-caster culling; shadowed lights keep empty caster bounds", kLogMessage, 0);
    }
}

void PrepareLightCullingJobData(LightCullingJobData& data)
{
    // Sizes every per-light array up front, so the blocks write into their own slots without
    // allocating or locking. The defaults stand for a light no block has touched: fade 1, empty
    // rectangles and no eye.
    const size_t n = data.gathered.local.size();
    const size_t eyes = static_cast<size_t>(data.view.eyeCount);
    data.fades.resize_initialized(n, 1.0f);
    data.rects.resize_initialized(n * eyes, Rectf{});
    data.eyeMasks.resize_initialized(n, 0);
    data.visibleStorage.resize_initialized(n, -1);
    data.offScreenStorage.resize_initialized(n, -1);
    // These lists point into the storage arrays, which therefore must not be resized from here on.
    // Their size stays 0 when there is no local light and no culling job runs.
    data.visible = { data.visibleStorage.data(), 0, static_cast<int32_t>(n) };
    data.offScreen = { data.offScreenStorage.data(), 0, static_cast<int32_t>(n) };
}

void InvokeLightCullingHooks(LightCullingJobData& data, LightCullingResults& results, LightCullingHookData& hookData)
{
    int32_t* slots[2] = { &hookData.spotCount, &hookData.pointCount };
    const intptr_t types[2] = { kCulledLightSpot, kCulledLightPoint };
    // One round per type, spots first, which gives the order BuildActiveLights reads the hooks'
    // lights in. The count restarts at 0, so a round in which no callback adds anything leaves 0.
    for (int round = 0; round < 2; ++round)
    {
        int32_t count = 0;
        GetGlobalCallbacks().cullingPass.Invoke(&data, &results, &hookData, &count, reinterpret_cast<void*>(types[round]));
        *slots[round] = count;
    }
    const int32_t added = hookData.spotCount + hookData.pointCount;
    if (added != 0)
    {
        // Carries on the numbering of the gathered lights: after 5 of them, two hook lights get 5
        // and 6.
        const int32_t start = static_cast<int32_t>(results.lightIndexMap.size());
        for (int32_t i = 0; i < added; ++i)
            results.lightIndexMap.push_back(start + i);
        results.shadowedLights.reserve(results.shadowedLights.size() + static_cast<size_t>(added));
    }
}

void ComputeLightScreenRects(const LightCullingView& view, const BoundingSphere& sphere, const CullingLightRecord& light, Rectf* rects,
                             int32_t& eyeMask)
{
    LightVolume volume;
    // An overriding sphere wins over the light's own range, whatever its type.
    const float reach = light.useBoundingSphereOverride ? sphere.radius : light.type == kCulledLightRectangle ? light.areaRange : light.range;
    if (std::isinf(reach))
    {
        // An infinite volume projects to NaN corners, yet it covers every eye's whole view.
        for (int32_t eye = 0; eye < view.eyeCount; ++eye)
            rects[eye] = Rectf{ 0, 0, 1, 1 };
        // One bit per eye: 1 for a single eye, 3 for two.
        eyeMask = (1 << view.eyeCount) - 1;
        return;
    }
    // A spot light with an overriding sphere is treated as a box too. A light that is neither a
    // box nor a spot leaves the volume empty, and so gets empty rectangles and no eye bit.
    const bool isBox = light.useBoundingSphereOverride || light.type == kCulledLightPoint || light.type == kCulledLightRectangle;
    const Vector3f boxCenter = light.useBoundingSphereOverride ? sphere.center : light.localToWorld.GetPosition();
    if (isBox)
        BoxVolume(boxCenter, reach, volume);
    else if (light.type == kCulledLightSpot)
        SpotVolume(light, volume);
    eyeMask = 0;
    for (int32_t eye = 0; eye < view.eyeCount; ++eye)
    {
        rects[eye] = Rectf{};
        if (volume.polygonCount == 0)
            continue;
        // When the projection can't be relied on, the light is taken to cover the whole view,
        // which may cost work but doesn't lose a light that shows.
        if ((isBox && BoxHoldsNearPlane(boxCenter, reach, view.worldToClip[eye])) || !ProjectsInFloat(volume, view.worldToClip[eye]))
        {
            rects[eye] = Rectf{ 0, 0, 1, 1 };
            eyeMask |= 1 << eye;
            continue;
        }
        MinMaxAABB bounds;
        ProjectedPolygonBounds(volume.vertices, volume.counts, volume.polygonCount, view.worldToClip[eye], bounds);
        // Nothing of the volume was left in this eye's view, so its rectangle stays empty and its
        // bit clear.
        if (!bounds.IsValid())
            continue;
        // Maps -1..1 to 0..1 as corner and size: x from -0.5 to 0.5 becomes x = 0.25 and width
        // 0.5.
        rects[eye] = Rectf{ (bounds.m_Min.x + 1) / 2, (bounds.m_Min.y + 1) / 2, (bounds.m_Max.x - bounds.m_Min.x) / 2,
                            (bounds.m_Max.y - bounds.m_Min.y) / 2 };
        eyeMask |= 1 << eye;
    }
}

void CullLightsJob(void* jobData, uint32_t blockIndex)
{
    LightCullingJobData& data = *static_cast<LightCullingJobData*>(jobData);
    const JobBlock& block = data.blocks[blockIndex];
    const int32_t eyes = data.view.eyeCount;
    int32_t visible = 0, offScreen = 0;
    for (uint64_t k = block.start; k < block.start + block.count; ++k)
    {
        const BoundingSphere& sphere = data.gathered.spheres[k];
        const float r = sphere.radius;
        // The lowest plane distance so far, capped at 0 for a centre inside every plane. The loop
        // stops early once the light is more than two radii out, as further planes can only lower
        // the value.
        float t = 0;
        // The argument order matters for NaN: std::min keeps t when the plane distance is NaN.
        for (int32_t i = 0; i < data.view.planeCount && t >= -2 * r; ++i)
            t = std::min(t, PlaneDistance(data.view.planes[i], sphere.center));
        // The sphere reaches into the volume. A radius of 0 passes neither this test nor the next,
        // so such a light is dropped.
        if (t > -r)
        {
            // Each block writes from its own start and never past its end, so blocks running at
            // once don't touch each other's entries. The gaps this leaves are closed by
            // CombineCulledLights.
            data.visible.indices[block.start + visible++] = static_cast<int32_t>(k);
            Rectf* rects = &data.rects[k * eyes];
            if (data.view.obliqueProjection)
            {
                for (int32_t eye = 0; eye < eyes; ++eye)
                    rects[eye] = Rectf{ 0, 0, 1, 1 };
                data.eyeMasks[k] = (1 << eyes) - 1;
            }
            else
                ComputeLightScreenRects(data.view, sphere, data.gathered.local[k], rects, data.eyeMasks[k]);
        }
        else if (t > -2 * r)
        {
            data.offScreen.indices[block.start + offScreen++] = static_cast<int32_t>(k);
            // Falls from 1 at one radius outside to 0 at two: radius 4 and t = -6 give (8 - 6) / 4
            // = 0.5.
            data.fades[k] = (2 * r + t) / r;
        }
    }
    data.blockVisibleCounts[blockIndex] = visible;
    data.blockOffScreenCounts[blockIndex] = offScreen;
}

void CombineCulledLights(void* jobData)
{
    LightCullingJobData& data = *static_cast<LightCullingJobData*>(jobData);
    data.visible.size = CombineBlocks(data.blocks, data.blockCount, data.blockVisibleCounts, data.visible.indices);
    data.offScreen.size = CombineBlocks(data.blocks, data.blockCount, data.blockOffScreenCounts, data.offScreen.indices);
    // Must follow the joining, since the budget sorts the visible lights of all blocks as one
    // list.
    ApplyVisibleLightBudget(data);
}

void SetupActiveLight(const LightCullingJobData& data, const CullingLightRecord& light, const BoundingSphere& sphere, const Rectf* rects,
                      bool onScreen, float fade, ActiveLight& record)
{
    // Comes first, because the lines below set fields on top of the copy and read record.range
    // from it.
    CopyLightIntoActiveLight(light, record);
    const LightCullingView& view = data.view;
    record.boundingSphere = sphere;
    record.fade = fade;
    record.offScreen = onScreen ? 0 : 1;
    record.visibleOnScreen = onScreen ? 1 : 0;
    record.stereo = view.eyeCount == 2 ? 1 : 0;
    for (int32_t eye = 0; eye < view.eyeCount; ++eye)
        record.screenRects[eye] = rects[eye];

    const float g = PlaneDistance(data.cameraPlane, sphere.center);
    const float r = sphere.radius;
    float minimumDepth;
    // An infinite cone's far corners are NaN (so are a wide one's whose range is
    // near the float limit): its reach is the sphere's, as a point light's is.
    if (light.type == kCulledLightSpot && std::isfinite(light.range / light.spotCotangent))
    {
        Vector3f points[5];
        SpotPyramidPoints(light.localToWorld, light.range, light.spotCotangent, points);
        // Depths of the apex and far corners along the view direction. The pyramid is convex, so
        // no part of it lies nearer or farther than these points.
        float nearest = PlaneDistance(data.cameraPlane, points[0]), farthest = nearest;
        MinMaxAABB bounds;
        for (const Vector3f& p : points)
        {
            nearest = std::min(nearest, PlaneDistance(data.cameraPlane, p));
            farthest = std::max(farthest, PlaneDistance(data.cameraPlane, p));
            bounds.Encapsulate(p);
        }
        // The factors 1.001 and 0.999 widen both tests slightly: a near plane at 0.3 is tested at
        // 0.3003, a far plane at 1000 at 999.
        record.intersectsNearPlane = nearest <= view.nearPlane * 1.001f ? 1 : 0;
        record.intersectsFarPlane = farthest >= view.farPlane * 0.999f ? 1 : 0;
        // The sphere and the pyramid each give a lower limit for the depth, and the larger one is
        // tighter: 20 - 10 = 10 against a nearest corner at 14 gives 14.
        minimumDepth = std::max(g - r, nearest);
        if (minimumDepth > view.farPlane)
        {
            // The record keeps its place in the on-screen run, since the counts and `sources` rely
            // on it; only its visibility and rectangles are cleared.
            record.visibleOnScreen = 0;
            for (int32_t eye = 0; eye < view.eyeCount; ++eye)
                record.screenRects[eye] = Rectf{};
        }
        record.worldBounds = ToAABB(bounds);
    }
    else
    {
        record.worldBounds = AABB(sphere.center, Vector3f(record.range, record.range, record.range));
        // Both plane tests scale the radius by 1.27, while minimumDepth takes it as it is.
        record.intersectsNearPlane = g - 1.27f * r <= view.nearPlane * 1.001f ? 1 : 0;
        record.intersectsFarPlane = g + 1.27f * r >= view.farPlane * 0.999f ? 1 : 0;
        minimumDepth = g - r;
    }

    record.shadowsVisible = 0;
    if (minimumDepth < view.shadowDistance && data.shadowsPossible)
    {
        // Off-screen lights, and spots hidden just above, have visibleOnScreen 0 and so never get
        // visible shadows.
        record.shadowsVisible = record.visibleOnScreen;
        const ShadowCullingData& shadow = view.shadowCulling;
        if (shadow.sphericalShadowCulling != 0)
        {
            // Comparing squares avoids a square root. With radii 5 and 50, centres 54 apart meet,
            // while at exactly 55 they do not. The light's world bounds must pass the box test as
            // well.
            const float reach = r + shadow.shadowSphere.radius;
            const bool spheresMeet = SqrMagnitude(sphere.center - shadow.shadowSphere.center) < reach * reach;
            if (!spheresMeet || !BoxWithinShadowDistance(shadow, record.worldBounds))
                record.shadowsVisible = 0;
        }
    }
}

void FinalizeActiveLights(void* jobData)
{
    LightCullingJobData* data = static_cast<LightCullingJobData*>(jobData);
    // Filled by the first call and read by the second, so the two can't swap places.
    dynamic_array<int32_t> sources(MemLabelId::TempJobAlloc);
    BuildActiveLights(*data, sources);
    AddLocalShadowedLights(*data, sources);
    // The gathered lights are released only after both steps above have read them. Deleting the
    // data comes last, as it also frees the arrays behind the index lists.
    for (const CullingLightRecord& light : data->gathered.local)
        ReleaseLight(light.light);
    VISTREL_DELETE(data, MemLabelId::TempJobAlloc);
}
