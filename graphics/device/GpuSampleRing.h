#pragma once
// The profiler's GPU timing samples: profiler regions that ask for GPU timing
// take the next slot of a ring without locks, and the device's sampler takes
// a timestamp into the sample of the same index.

#include <atomic>
#include <cstdint>

struct ProfilerMarker;

constexpr uint32_t kGpuSampleRingSize = 8192;
// Bit of a marker's flags that asks for GPU timing.
constexpr uint16_t kProfilerMarkerGpuTimingFlag = 1;

// What takes a GPU timestamp for a ring slot (the device's counter sampling).
class GpuSampler
{
public:
    virtual ~GpuSampler() = default;
    virtual void SampleIntoSlot(uint32_t slot, uint32_t endFlag) = 0;
};

struct GpuSampleRing
{
    struct Entry
    {
        const ProfilerMarker* marker = nullptr;
        // Left to the reader (the resolved timestamp).
        uint64_t value = 0;
        uint32_t endFlag = 0;
    };

    std::atomic<uint32_t> writeIndex{0};
    std::atomic<bool> active{false};
    // Stored by the reader, with release, once it is done with the slots below it;
    // it never passes the write index it loaded.
    std::atomic<uint32_t> readIndex{0};
    Entry entries[kGpuSampleRingSize];
};

// Nothing unless the marker asks for GPU timing and a sampler is given; a
// sample is dropped while the ring is inactive or 8,192 samples are unread.
void RecordGpuSampleBegin(GpuSampleRing& ring, GpuSampler* sampler, const ProfilerMarker& marker);
void RecordGpuSampleEnd(GpuSampleRing& ring, GpuSampler* sampler, const ProfilerMarker& marker);
