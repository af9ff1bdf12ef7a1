#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "rendering/context/CullingPlanes.h"

class Mutex;

// What culling reads of one probe in the reflection-probe manager.
struct ReflectionProbeRecord
{
    Matrix4x4f matrix;       // axis columns and translation carry the view's planes into the probe's frame
    uint64_t sceneMask = 0;  // tested against the view's scene culling mask when probes are selected
};

// The reflection-probe manager's arrays, read under its mutex.
struct ReflectionProbeManagerData
{
    const AABB* bounds = nullptr;
    const ReflectionProbeRecord* records = nullptr;
    uint64_t count = 0;
    Mutex* mutex = nullptr;
};

// One selected probe of a cull, visible or not.
struct VisibleReflectionProbeRecord
{
    ReflectionProbeRecord record;
    AABB bounds;
    uint64_t probeIndex = 0;
    uint8_t visible = 0;
};

constexpr int kMaxReflectionProbeCullingPlanes = 10;

// Tests the selected probes' bounds against the view's planes in parallel
// blocks; `visible` gets the passing indices in selection order and
// `*visibleCount` their number once `fence` is done. Nothing is scheduled for
// no selected probes. At most 10 planes are used.
void ScheduleReflectionProbeCulling(JobFence& fence, const Plane* planes, int32_t planeCount, const ReflectionProbeManagerData& manager,
                                    const uint64_t* selected, uint64_t selectedCount, uint64_t* visible, int32_t* visibleCount);
// Appends one record per selected probe, in order, flagged visible when its
// index is among the visible ones.
void BuildVisibleReflectionProbeList(dynamic_array<VisibleReflectionProbeRecord>& records, const ReflectionProbeManagerData& manager,
                                     const uint64_t* selected, uint64_t selectedCount, const uint64_t* visible, int32_t visibleCount);
// Runs BuildVisibleReflectionProbeList as a job after `dependency`; the
// visible count is read when the job runs.
void ScheduleVisibleReflectionProbeList(JobFence& fence, JobFence dependency, dynamic_array<VisibleReflectionProbeRecord>& records,
                                        const ReflectionProbeManagerData& manager, const uint64_t* selected, uint64_t selectedCount,
                                        const uint64_t* visible, const int32_t* visibleCount);
