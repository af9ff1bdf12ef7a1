/*
 * Turns the light and probe results of a finished cull into the flat arrays a pipeline reads, all
 * inside the CullResults it is given. Lights are split into on-screen and off-screen arrays first,
 * because the light index map is then rebuilt from the sizes of those two. Probes are ordered and
 * filtered on their own, and leave behind a table from record to final position. The allocation
 * record comes last, as it only holds the addresses and sizes of the finished arrays.
 */
#include <algorithm>
#include <cmath>

#include "core/jobs/JobSystem.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/culling/ScriptableCull.h"

namespace
{
    VisibleLight ToVisibleLight(const ActiveLight& light)
    {
        VisibleLight visible;
        visible.lightType = light.type;
        visible.finalColor = light.finalColor;
        // Of the light's screen rectangles only the first is carried over.
        visible.screenRect = light.screenRects[0];
        visible.localToWorld = light.localToWorld;
        visible.range = light.range; // already the area range for area lights
        visible.spotAngle = light.spotAngle;
        visible.instanceID = light.instanceID;
        visible.flags = (light.intersectsNearPlane ? kVisibleLightIntersectsNearPlane : 0u) |
                        (light.intersectsFarPlane ? kVisibleLightIntersectsFarPlane : 0u);
        return visible;
    }

    // Relies on activeLights holding the on-screen lights first and the off-screen ones right
    // behind them, so the counts alone give the split. With 5 on-screen and 4 off-screen lights,
    // indices 0 to 4 become visible lights and 5 to 8 off-screen vertex lights.
    void ConvertLights(const LightCullingResults& lights, ScriptableCullArrays& arrays)
    {
        const int64_t* counts = lights.counts;
        const size_t onScreen = size_t(counts[kOnScreenDirectional] + counts[kOnScreenSpot] + counts[kOnScreenPoint] + counts[kOnScreenArea]);
        const size_t offScreen = size_t(counts[kOffScreenSpot] + counts[kOffScreenPoint] + counts[kOffScreenArea]);
        const size_t available = lights.activeLights.size();
        arrays.visibleLights.reserve(std::min(onScreen, available));
        // The second bound keeps counts that exceed the array from reading past its end: 5 counted
        // lights with 3 present convert 3, and the next loop, starting at 5, converts none.
        for (size_t i = 0; i < onScreen && i < available; ++i)
            arrays.visibleLights.push_back(ToVisibleLight(lights.activeLights[i]));
        for (size_t i = onScreen; i < onScreen + offScreen && i < available; ++i)
            arrays.offscreenVertexLights.push_back(ToVisibleLight(lights.activeLights[i]));
    }

    // The scene cull maps every gathered light, culled ones too; the pipeline
    // sizes and indexes its light arrays by the map, so it gets one entry per
    // light of those arrays.
    void MapEachArrayLight(const ScriptableCullArrays& arrays, dynamic_array<int32_t>& map)
    {
        // Visible lights take the first entries and off-screen ones follow, so entry i stands for
        // the i-th light of the two arrays laid end to end.
        const size_t count = arrays.visibleLights.size() + arrays.offscreenVertexLights.size();
        map.resize_uninitialized(count);
        for (size_t i = 0; i < count; ++i)
            map[i] = int32_t(i);
    }

    // Criteria 1, or 3 between different importances: lower importance first;
    // criteria 2, or 3 between equal importances: larger bounds first.
    bool ProbeComesFirst(const VisibleReflectionProbe& a, const VisibleReflectionProbe& b, int32_t criteria)
    {
        if (criteria == 1 || (criteria == 3 && a.importance != b.importance))
            return a.importance < b.importance;
        // A NaN size (a probe loaded with one) goes after every number: the order stays a strict weak one.
        const float sizeA = SqrMagnitude(a.bounds.m_Extent), sizeB = SqrMagnitude(b.bounds.m_Extent);
        // Two NaN sizes answer false both ways and so count as equal, while a number against a NaN
        // comes first whichever side it is on.
        return std::isnan(sizeA) ? false : std::isnan(sizeB) || sizeA > sizeB;
    }

    VisibleReflectionProbe ToVisibleProbe(const VisibleReflectionProbeRecord& record)
    {
        // The probe's own settings (texture, importance, blending) come with the reflection-probe manager.
        VisibleReflectionProbe probe{};
        probe.bounds = record.bounds;
        probe.localToWorld = record.record.matrix;
        return probe;
    }

    void ConvertProbes(const dynamic_array<VisibleReflectionProbeRecord>& records, int32_t criteria, ScriptableCullArrays& arrays)
    {
        dynamic_array<VisibleReflectionProbe> all(MemLabelId::TempAlloc);
        dynamic_array<uint8_t> visible(MemLabelId::TempAlloc);
        for (const VisibleReflectionProbeRecord& record : records)
        {
            all.push_back(ToVisibleProbe(record));
            visible.push_back(record.visible);
        }
        // Indices are sorted instead of the probes, so the visible flags and probePlaces can still
        // be addressed by record number.
        dynamic_array<int32_t> order(MemLabelId::TempAlloc);
        for (int32_t i = 0; i < int32_t(all.size()); ++i)
            order.push_back(i);
        // The stable sort leaves probes that compare equal in record order; criteria 0 keeps
        // record order throughout.
        if (criteria != 0)
            std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ProbeComesFirst(all[a], all[b], criteria); });
        // Culled records keep -1. With criteria 2, squared extents 4, 9 and 16 and record 1
        // culled, the order is 2, 1, 0 and the places become 1, -1, 0.
        arrays.probePlaces.resize_initialized(all.size(), -1);
        for (int32_t index : order)
            if (visible[index] != 0)
            {
                // The place is read before the push, when the array's size is still the index this
                // probe is about to get.
                arrays.probePlaces[size_t(index)] = int32_t(arrays.visibleReflectionProbes.size());
                arrays.visibleReflectionProbes.push_back(all[index]);
            }
    }
}

void BuildScriptableCullArrays(CullResults& results, int32_t sortingCriteria)
{
    // Both fences come before the first read, since the jobs behind them may still be writing the
    // lights and probes converted below.
    WaitForFence(results.lightFinalizationFence);
    WaitForFence(results.reflectionProbeFence);
    // The conversions append and clear nothing, so the arrays have to arrive empty.
    ScriptableCullArrays& arrays = results.scriptable;
    ConvertLights(results.lights, arrays);
    MapEachArrayLight(arrays, results.lights.lightIndexMap);
    ConvertProbes(results.visibleReflectionProbes, sortingCriteria, arrays);
    // These are raw pointers: a later push into one of the arrays may move its storage and leave
    // the record pointing at the old one.
    arrays.allocationInfo = CullingAllocationInfo{ arrays.visibleLights.data(),
                                                   arrays.offscreenVertexLights.data(),
                                                   arrays.visibleReflectionProbes.data(),
                                                   int32_t(arrays.visibleLights.size()),
                                                   int32_t(arrays.offscreenVertexLights.size()),
                                                   int32_t(arrays.visibleReflectionProbes.size()) };
}
