#include "graphics/device/GpuSampleRing.h"

#include "core/profiler/ProfilerMarker.h"

namespace
{
void RecordGpuSample(GpuSampleRing& ring, GpuSampler* sampler, const ProfilerMarker& marker, uint32_t endFlag)
{
    if (sampler == nullptr || (marker.flags & kProfilerMarkerGpuTimingFlag) == 0)
        return;
    if (!ring.active)
        return;
    // The index is claimed only with room for it: the reader takes every index
    // below the write index as a written sample.
    uint32_t index = ring.writeIndex.load(std::memory_order_seq_cst);
    do
    {
        if (index - ring.readIndex >= kGpuSampleRingSize)
            return;
    } while (!ring.writeIndex.compare_exchange_weak(index, index + 1, std::memory_order_seq_cst));
    const uint32_t slot = index % kGpuSampleRingSize;
    ring.entries[slot].marker = &marker;
    ring.entries[slot].endFlag = endFlag;
    sampler->SampleIntoSlot(slot, endFlag);
}
}  // namespace

void RecordGpuSampleBegin(GpuSampleRing& ring, GpuSampler* sampler, const ProfilerMarker& marker) { RecordGpuSample(ring, sampler, marker, 0); }

void RecordGpuSampleEnd(GpuSampleRing& ring, GpuSampler* sampler, const ProfilerMarker& marker) { RecordGpuSample(ring, sampler, marker, 1); }
