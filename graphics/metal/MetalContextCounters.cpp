// The context's timestamp counters: one sample buffer, sampled on whichever
// open encoder the GPU allows and resolved once the GPU has written it.

#include <atomic>
#include <vector>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalCounters.h"
#include "graphics/metal/MetalTimestampResults.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLSync.h"

struct MetalSampledWork
{
    // Gone once the queue has let go of it.
    std::weak_ptr<MTLCommandBuffer> commandBuffer;
    // Set when it completes failed, however long after anything holds it.
    std::atomic<bool> failed{false};

    // A failed buffer reads as failed before its handlers have told the flag.
    bool Failed() const
    {
        if (failed.load(std::memory_order_acquire))
            return true;
        const std::shared_ptr<MTLCommandBuffer> sampled = commandBuffer.lock();
        return sampled != nullptr && sampled->status() == MTLCommandBufferStatusError;
    }
};

bool MetalContext::CreateCounters()
{
    if (!m_OS14)
        return false;
    MTLDevice* device = m_Device != nullptr ? m_Device->GetMetalDeviceObject() : nullptr;
    if (m_CounterSampleBuffer == nullptr && device != nullptr)
        m_CounterSampleBuffer = metal::CreateCounterSampleBuffer(*device);
    if (m_CounterSampleBuffer != nullptr)
        m_SampledWorkByIndex.resize(metal::kCounterSampleCount);
    return m_CounterSampleBuffer != nullptr;
}

void MetalContext::DestroyCounters()
{
    m_CounterSampleBuffer.reset();
    m_NewestSampledWork.reset();
    m_SampledWorkByIndex.clear();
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
    if (!m_OS14 || m_CounterSampleBuffer == nullptr || index >= m_SampledWorkByIndex.size())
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
    if (m_NewestSampledWork == nullptr || sampled == nullptr || sampled != m_NewestSampledWork->commandBuffer.lock())
    {
        m_NewestSampledWork = std::make_shared<MetalSampledWork>();
        m_NewestSampledWork->commandBuffer = sampled;
        if (sampled != nullptr)
            sampled->addCompletedHandler([work = m_NewestSampledWork](MTLCommandBuffer* done) {
                work->failed.store(done->status() == MTLCommandBufferStatusError, std::memory_order_release);
            });
    }
    m_SampledWorkByIndex[index] = m_NewestSampledWork;
    return true;
}

bool MetalContext::AreSamplesWritten() const
{
    // Gone: completed, or dropped unsubmitted and never to write anything.
    const std::shared_ptr<MTLCommandBuffer> sampled = m_NewestSampledWork != nullptr ? m_NewestSampledWork->commandBuffer.lock() : nullptr;
    return sampled == nullptr || sampled->status() >= MTLCommandBufferStatusCompleted;
}

namespace
{
// Indices whose work failed stay all ones, unresolved: the sample buffer still holds an earlier round's.
void ResolveInto(MTLCounterSampleBuffer* samples, uint32_t first, const std::vector<std::shared_ptr<MetalSampledWork>>& sampledBy,
                 MetalTimestampResults& results, uint64_t ticket)
{
    const uint32_t count = uint32_t(sampledBy.size());
    std::vector<uint64_t> values(count);
    metal::ResolveTimestampCounters(samples, first, count, values.data());
    for (uint32_t i = 0; i < count; ++i)
        if (sampledBy[i] != nullptr && sampledBy[i]->Failed())
            values[i] = ~uint64_t(0);
    results.Deliver(ticket, first, count, values.data());
}
}  // namespace

void MetalContext::ResolveMetalCounters(uint32_t first, uint32_t count, std::shared_ptr<MetalTimestampResults> results, uint64_t ticket)
{
    if (!m_OS14 || m_CounterSampleBuffer == nullptr || results == nullptr || uint64_t(first) + count > m_SampledWorkByIndex.size())
        return;
    // Committed samples the GPU has not written yet read as the previous round's
    // (or block the driver): read them once later work on the queue completes.
    if (m_CommandBuffer == nullptr && !AreSamplesWritten())
        GetCommandBuffer(true);
    // The work each index was sampled by as of now: later samples belong to a later resolve.
    std::vector<std::shared_ptr<MetalSampledWork>> sampledBy(m_SampledWorkByIndex.begin() + first, m_SampledWorkByIndex.begin() + first + count);
    if (m_CommandBuffer == nullptr)
    {
        ResolveInto(m_CounterSampleBuffer.get(), first, sampledBy, *results, ticket);
        return;
    }
    // The samples of the open command buffer exist only once it completes; the
    // handler keeps the sample buffer and the results alive. Each sampling
    // buffer's own handler, added first or run earlier, has told its outcome.
    std::shared_ptr<MTLCounterSampleBuffer> samples = m_CounterSampleBuffer;
    m_CommandBuffer->addCompletedHandler(
        [samples, first, sampledBy = std::move(sampledBy), results = std::move(results), ticket](MTLCommandBuffer*) {
            ResolveInto(samples.get(), first, sampledBy, *results, ticket);
        });
}
