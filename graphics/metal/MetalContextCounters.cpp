// The context's timestamp counters: one sample buffer, sampled on whichever
// open encoder the GPU allows and resolved once the GPU has written it.

#include <vector>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalCounters.h"
#include "graphics/metal/MetalTimestampResults.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLSync.h"

bool MetalContext::CreateCounters()
{
    if (!m_OS14)
        return false;
    MTLDevice* device = m_Device != nullptr ? m_Device->GetMetalDeviceObject() : nullptr;
    if (m_CounterSampleBuffer == nullptr && device != nullptr)
        m_CounterSampleBuffer = metal::CreateCounterSampleBuffer(*device);
    return m_CounterSampleBuffer != nullptr;
}

void MetalContext::DestroyCounters()
{
    m_CounterSampleBuffer.reset();
    m_SampledCommandBuffer.reset();
    m_SampledWorkFailed.reset();
}

MTLCommandEncoder* MetalContext::GetSamplingEncoder() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (m_RenderEncoder != nullptr && caps.hasCounterSamplingAtDraw)
        return m_RenderEncoder.get();
    if (m_ComputeEncoder != nullptr && caps.hasCounterSamplingAtDispatch)
        return m_ComputeEncoder.get();
    if (m_BlitEncoder != nullptr && caps.hasCounterSamplingAtBlit)
        return m_BlitEncoder.get();
    return nullptr;
}

bool MetalContext::SampleTimestamp(uint32_t index)
{
    if (!m_OS14 || m_CounterSampleBuffer == nullptr)
        return false;
    MTLCommandEncoder* encoder = GetSamplingEncoder();
    if (encoder == nullptr)
        return false;
    metal::SampleCounter(encoder, m_CounterSampleBuffer.get(), index);
    // The asynchronous buffer is committed just ahead of the open one, which completes last.
    const std::shared_ptr<MTLCommandBuffer>& sampled = encoder == m_ComputeEncoder.get() && m_ComputeEncoderAsync && m_CommandBuffer == nullptr
                                                           ? m_AsyncComputeCommandBuffer
                                                           : m_CommandBuffer != nullptr ? m_CommandBuffer
                                                                                        : m_FrameCommandBuffer;
    if (sampled == m_SampledCommandBuffer.lock())
        return true;
    m_SampledCommandBuffer = sampled;
    m_SampledWorkFailed = std::make_shared<std::atomic<bool>>(false);
    if (sampled != nullptr)
        sampled->addCompletedHandler([failed = m_SampledWorkFailed](MTLCommandBuffer* done) {
            failed->store(done->status() == MTLCommandBufferStatusError, std::memory_order_release);
        });
    return true;
}

bool MetalContext::AreSamplesWritten() const
{
    // Gone: completed, or dropped unsubmitted and never to write anything.
    const std::shared_ptr<MTLCommandBuffer> sampled = m_SampledCommandBuffer.lock();
    return sampled == nullptr || sampled->status() >= MTLCommandBufferStatusCompleted;
}

namespace
{
void ResolveInto(MTLCounterSampleBuffer* samples, uint32_t first, uint32_t count, MetalTimestampResults& results, uint64_t ticket)
{
    std::vector<uint64_t> values(count);
    metal::ResolveTimestampCounters(samples, first, count, values.data());
    results.Deliver(ticket, first, count, values.data());
}

// Failed work wrote none of its samples: the buffer still holds an earlier round's.
bool Failed(const std::shared_ptr<std::atomic<bool>>& failed) { return failed != nullptr && failed->load(std::memory_order_acquire); }
}  // namespace

void MetalContext::ResolveMetalCounters(uint32_t first, uint32_t count, std::shared_ptr<MetalTimestampResults> results, uint64_t ticket)
{
    if (!m_OS14 || m_CounterSampleBuffer == nullptr || results == nullptr)
        return;
    // Committed samples the GPU has not written yet read as the previous round's
    // (or block the driver): read them once later work on the queue completes.
    if (m_CommandBuffer == nullptr && !AreSamplesWritten())
        GetCommandBuffer(true);
    // The claimed values stay unresolved for failed sampling work.
    std::shared_ptr<std::atomic<bool>> failed = m_SampledWorkFailed;
    if (m_CommandBuffer == nullptr)
    {
        // A failed buffer reads as failed before its handlers have told the flag.
        const std::shared_ptr<MTLCommandBuffer> sampled = m_SampledCommandBuffer.lock();
        const bool sampledFailed = sampled != nullptr && sampled->status() == MTLCommandBufferStatusError;
        if (!Failed(failed) && !sampledFailed)
            ResolveInto(m_CounterSampleBuffer.get(), first, count, *results, ticket);
        return;
    }
    // The samples of the open command buffer exist only once it completes; the
    // handler keeps the sample buffer and the results alive. The sampling
    // buffer's own handler, added first or run earlier, has told its outcome.
    std::shared_ptr<MTLCounterSampleBuffer> samples = m_CounterSampleBuffer;
    m_CommandBuffer->addCompletedHandler(
        [samples, first, count, results = std::move(results), ticket, failed = std::move(failed)](MTLCommandBuffer*) {
            if (!Failed(failed))
                ResolveInto(samples.get(), first, count, *results, ticket);
        });
}
