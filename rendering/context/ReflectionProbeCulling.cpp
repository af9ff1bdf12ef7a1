/*
 * Culls the selected reflection probes against the view planes in parallel jobs, then builds a
 * record for each selected probe that tells whether it is visible. Each block job writes its
 * survivors into its own stretch of `visible`, and a combine step closes the gaps and stores the
 * total. The list job reads those results when it runs, so it has to depend on the culling fence.
 * Selection, result and record storage belongs to the caller and must outlive the jobs.
 */
#include "rendering/context/ReflectionProbeCulling.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Mutex.h"

namespace
{
    constexpr uint64_t kMinimumProbesPerBlock = 16;
    constexpr int kMaxBlocks = 16;

    // Comes from raw memory with no constructor run, so a field holds nothing usable until
    // ScheduleReflectionProbeCulling or a block sets it.
    struct ReflectionProbeCullingJobData
    {
        Plane planes[kMaxReflectionProbeCullingPlanes];
        int32_t planeCount;
        ReflectionProbeManagerData manager;
        const uint64_t* selected;
        JobBlock blocks[kMaxBlocks];
        uint32_t blockCount;
        // One row per block, so that blocks running at once do not share scratch planes.
        Plane carriedPlanes[kMaxBlocks][kMaxReflectionProbeCullingPlanes];
        // Needs a slot for each selected probe, because a block writes from its own start offset.
        uint64_t* visible;
        int32_t* visibleCount;
    };

    struct ReflectionProbeListJobHeader
    {
        ReflectionProbeManagerData manager;
        const uint64_t* selected;
        uint64_t selectedCount;
        const uint64_t* visible;
        const int32_t* visibleCount;
        dynamic_array<VisibleReflectionProbeRecord>* records;
    };

    // The view plane in the probe's frame, normalised.
    Plane CarryPlane(const Plane& plane, const Matrix4x4f& matrix)
    {
        const Vector3f n(plane.x, plane.y, plane.z);
        const Vector3f carried(Dot(n, matrix.GetAxis(0)), Dot(n, matrix.GetAxis(1)), Dot(n, matrix.GetAxis(2)));
        const Vector3f t = matrix.GetPosition();
        // The bounds are turned about the probe's position t, so a box point p stands for t + R(p
        // - t). This gives the offset w + n.t - carried.t. Without rotation or scale both t terms
        // cancel and the plane comes out unchanged, wherever the probe is.
        const float d = plane.w + Dot(n, t) - Dot(carried, t);
        // Scaled axes stretch the normal; dividing all four terms by its length leaves the plane
        // where it is.
        const float length = Magnitude(carried);
        return Plane(carried.x / length, carried.y / length, carried.z / length, d / length);
    }

    void ReflectionProbeCullingBlock(void* userData, uint32_t blockIndex)
    {
        ReflectionProbeCullingJobData& data = *static_cast<ReflectionProbeCullingJobData*>(userData);
        JobBlock& block = data.blocks[blockIndex];
        Plane* carried = data.carriedPlanes[blockIndex];
        // Held to the end of the block, covering the reads of the manager's matrices and bounds.
        std::lock_guard<Mutex> lock(*data.manager.mutex);
        uint64_t found = block.start;
        for (uint64_t s = block.start; s < block.start + block.count; ++s)
        {
            const uint64_t probe = data.selected[s];
            const Matrix4x4f& matrix = data.manager.records[probe].matrix;
            for (int32_t i = 0; i < data.planeCount; ++i)
                carried[i] = CarryPlane(data.planes[i], matrix);
            if (BoxInsidePlanes(data.manager.bounds[probe], carried, data.planeCount))
                data.visible[found++] = probe;
        }
        // The count changes meaning here, from probes to test to probes found, which is what the
        // combine step reads.
        block.count = found - block.start;
    }

    void CombineReflectionProbeCulling(void* userData)
    {
        ReflectionProbeCullingJobData* data = static_cast<ReflectionProbeCullingJobData*>(userData);
        uint64_t total = 0;
        for (uint32_t b = 0; b < data->blockCount; ++b)
        {
            const JobBlock& block = data->blocks[b];
            // `total` never exceeds block.start, so entries move towards the front and no later
            // block is overwritten unread. With starts 0 and 20 and 5 and 7 survivors, entries 20
            // to 26 move to 5 to 11. The order of the selection is kept.
            std::copy(data->visible + block.start, data->visible + block.start + block.count, data->visible + total);
            total += block.count;
        }
        *data->visibleCount = static_cast<int32_t>(total);
        VISTREL_FREE(MemLabelId::TempJobAlloc, data);
    }

    void VisibleReflectionProbeListJob(void* userData)
    {
        ReflectionProbeListJobHeader* header = static_cast<ReflectionProbeListJobHeader*>(userData);
        // The count is read through its pointer here, not at scheduling time, when culling may not
        // have stored it yet.
        BuildVisibleReflectionProbeList(*header->records, header->manager, header->selected, header->selectedCount, header->visible,
                                        *header->visibleCount);
        VISTREL_FREE(MemLabelId::TempJobAlloc, header);
    }
}

void ScheduleReflectionProbeCulling(JobFence& fence, const Plane* planes, int32_t planeCount, const ReflectionProbeManagerData& manager,
                                    const uint64_t* selected, uint64_t selectedCount, uint64_t* visible, int32_t* visibleCount)
{
    // Neither the fence nor *visibleCount is touched for an empty selection, so the caller has to
    // set the count to 0 beforehand.
    if (selectedCount == 0)
        return;
    ReflectionProbeCullingJobData* data =
        static_cast<ReflectionProbeCullingJobData*>(VISTREL_MALLOC(MemLabelId::TempJobAlloc, sizeof(ReflectionProbeCullingJobData)));
    data->planeCount = std::clamp(planeCount, 0, kMaxReflectionProbeCullingPlanes);
    // The planes are copied, so the caller's array may go once this returns; `selected`, `visible`
    // and `visibleCount` are kept as pointers.
    std::copy(planes, planes + data->planeCount, data->planes);
    data->manager = manager;
    data->selected = selected;
    data->blockCount = SplitWorkIntoBlocks(data->blocks, selectedCount, kMinimumProbesPerBlock);
    data->visible = visible;
    data->visibleCount = visibleCount;
    ScheduleParallelJob(fence, ReflectionProbeCullingBlock, data, data->blockCount, CombineReflectionProbeCulling);
}

void BuildVisibleReflectionProbeList(dynamic_array<VisibleReflectionProbeRecord>& records, const ReflectionProbeManagerData& manager,
                                     const uint64_t* selected, uint64_t selectedCount, const uint64_t* visible, int32_t visibleCount)
{
    std::lock_guard<Mutex> lock(*manager.mutex);
    if (records.capacity() < selectedCount)
        records.reserve(selectedCount);
    // One bit per probe of the manager, rounded up to whole words: 33 probes take 2. Probe 37 is
    // bit 5 of word 1. This replaces a search of `visible` for each selected probe.
    dynamic_array<uint32_t> visibleBits((manager.count + 31) / 32, 0u, MemLabelId::Default);
    for (int32_t i = 0; i < visibleCount; ++i)
        visibleBits[visible[i] / 32] |= 1u << (visible[i] % 32);
    for (uint64_t s = 0; s < selectedCount; ++s)
    {
        const uint64_t probe = selected[s];
        // Records are appended in selection order, hidden probes included with `visible` 0;
        // earlier contents of `records` stay.
        VisibleReflectionProbeRecord& record = records.emplace_back();
        record.record = manager.records[probe];
        record.bounds = manager.bounds[probe];
        record.probeIndex = probe;
        record.visible = static_cast<uint8_t>((visibleBits[probe / 32] >> (probe % 32)) & 1u);
    }
}

void ScheduleVisibleReflectionProbeList(JobFence& fence, JobFence dependency, dynamic_array<VisibleReflectionProbeRecord>& records,
                                        const ReflectionProbeManagerData& manager, const uint64_t* selected, uint64_t selectedCount,
                                        const uint64_t* visible, const int32_t* visibleCount)
{
    // The job frees this header after building the list. `records` is held by address, so it must
    // not be moved, read or changed until the fence completes.
    ReflectionProbeListJobHeader* header =
        static_cast<ReflectionProbeListJobHeader*>(VISTREL_MALLOC(MemLabelId::TempJobAlloc, sizeof(ReflectionProbeListJobHeader)));
    *header = { manager, selected, selectedCount, visible, visibleCount, &records };
    ScheduleJobAfter(fence, VisibleReflectionProbeListJob, header, dependency);
}
