#include "graphics/device/GpuSampleRing.h"

#include "core/profiler/ProfilerMarker.h"

namespace
{
void RecordGpuSample(GpuSampleRing& ring, GpuSampler* sampler, const ProfilerMarker& marker, uint32_t endFlag)
{
    if (sampler == nullptr || (marker.flags & kProfilerMarkerGpuTimingFlag) == 0)
        return;
    if (!ring.active.load(std::memory_order_acquire))
        return;
    // The index is claimed only with room for it: the reader takes every index
    // below the write index as a written sample. The read index is loaded first:
    // a write index loaded before it may be one the reader has since passed.
    uint32_t index;
    do
    {
        const uint32_t read = ring.readIndex.load(std::memory_order_acquire);
        index = ring.writeIndex.load(std::memory_order_seq_cst);
        if (index - read >= kGpuSampleRingSize)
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
