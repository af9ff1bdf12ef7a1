#pragma once
// GPU timestamps through Metal's timestamp counter set: one shared sample
// buffer of as many samples as the profiler's GPU sample ring has slots, so a
// ring slot is a sample index.

#include <cstdint>
#include <memory>

class MTLCommandEncoder;
class MTLCounterSampleBuffer;
class MTLDevice;

namespace metal
{
constexpr uint32_t kCounterSampleCount = 8192;

// Nil when the device has no timestamp counter set or refuses the buffer.
std::shared_ptr<MTLCounterSampleBuffer> CreateCounterSampleBuffer(MTLDevice& device);
// Samples into `index` when the encoder is a render, compute or blit encoder; otherwise nothing.
void SampleCounter(MTLCommandEncoder* encoder, MTLCounterSampleBuffer* buffer, uint32_t index);
// Resolves [first, first + count) into `out`; a range that cannot be resolved
// reads as all ones, which readers treat as not resolved.
void ResolveTimestampCounters(MTLCounterSampleBuffer* buffer, uint32_t first, uint32_t count, uint64_t* out);
}  // namespace metal
