/*
 * Finds the device's timestamp counter set, makes a shared-storage sample buffer from it, has
 * encoders write GPU times into that buffer and copies ranges of them out as 64-bit values.
 * Resolving dereferences the buffer, so a caller that got null from the creation step must not go
 * on to it.
 */
#include "graphics/metal/MetalCounters.h"

#include <cstring>
#include <vector>

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLSync.h"

namespace metal
{
std::shared_ptr<MTLCounterSampleBuffer> CreateCounterSampleBuffer(MTLDevice& device)
{
    std::shared_ptr<MTLCounterSet> timestamps;
    for (const std::shared_ptr<MTLCounterSet>& set : device.counterSets())
    {
        // The list may hold null entries; the first set with the timestamp name wins.
        if (set != nullptr && set->name() == MTLCommonCounterSetTimestamp)
        {
            timestamps = set;
            break;
        }
    }
    if (timestamps == nullptr)
        return nullptr;
    MTLCounterSampleBufferDescriptor descriptor;
    descriptor.counterSet = timestamps;
    descriptor.sampleCount = kCounterSampleCount;
    descriptor.storageMode = MTLStorageModeShared;
    return device.newCounterSampleBufferWithDescriptor(descriptor, nullptr);
}

void SampleCounter(MTLCommandEncoder* encoder, MTLCounterSampleBuffer* buffer, uint32_t index)
{
    // Render, compute and blit encoders share the sampling interface; others (resource-state encoders) never sample.
    if (auto* sampling = dynamic_cast<MTLCounterSamplingEncoder*>(encoder))
        sampling->sampleCountersInBuffer(buffer, index, true);
}

void ResolveTimestampCounters(MTLCounterSampleBuffer* buffer, uint32_t first, uint32_t count, uint64_t* out)
{
    const std::vector<MTLCounterResultTimestamp> data = buffer->resolveCounterRange({first, count});
    static_assert(sizeof(MTLCounterResultTimestamp) == sizeof(uint64_t), "timestamps are 8 bytes");
    // A short result is not copied in part: with a count of 4 and three timestamps returned, all
    // four outputs become 0xFFFFFFFFFFFFFFFF. A count of 0 leaves the output untouched.
    if (data.size() >= count && count != 0)
        std::memcpy(out, data.data(), size_t(count) * sizeof(uint64_t));
    else if (count != 0)
        std::memset(out, 0xFF, size_t(count) * sizeof(uint64_t));
}
}  // namespace metal
