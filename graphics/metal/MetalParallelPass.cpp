// The frame device's parallel render pass: one pass of the bound targets that
// several recording contexts encode into, each through a sub-encoder.

#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalRenderPass.h"
#include "graphics/metal/MetalSubmissionQueue.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLRenderPass.h"

MTLParallelRenderCommandEncoder* GfxDeviceMetal::BeginParallelRenderEncoder()
{
    if (m_ParallelEncoder != nullptr)
        return m_ParallelEncoder.get();
    // An open pass ends first; clears still pending become the new pass's load actions.
    if (m_Context.GetRenderEncoder() != nullptr)
        EndCurrentRenderPass(kMetalCommitNoWait);
    m_Context.EndEncoders(kMetalEncoderBlit | kMetalEncoderCompute);
    MTLCommandBuffer* commandBuffer = m_Context.GetCommandBuffer(true);
    if (commandBuffer == nullptr)
        return nullptr;
    m_ParallelPass = std::make_unique<MTLRenderPassDescriptor>(BuildRenderPassDescriptor());
    m_ParallelEncoder = commandBuffer->parallelRenderCommandEncoderWithDescriptor(*m_ParallelPass);
    if (m_ParallelEncoder == nullptr)
        m_ParallelPass.reset();
    return m_ParallelEncoder.get();
}

void GfxDeviceMetal::EndParallelRenderEncoder()
{
    if (m_ParallelEncoder == nullptr)
        return;
    // This device's own sub-encoder ends before the pass does; the jobs' ones
    // have ended by the time the queue gets to it.
    m_Context.EndRenderEncoder();
    m_Submission->EndParallelEncoder(std::move(m_ParallelEncoder), std::move(m_ParallelPass), m_Context.GetPassState().targets,
                                     m_Context.GetCommandBuffer(true));
    m_Context.ResetClearValues();
    m_Context.SetPassPending(false);
}

void GfxDeviceMetal::EndCurrentRenderPass(MetalCommitWaitMode waitMode)
{
    if (m_ParallelEncoder == nullptr)
        return GfxDeviceMetalBase::EndCurrentRenderPass(waitMode);
    // The pass may end on the submission thread, so its command buffer is
    // committed after it and nothing else encodes into it meanwhile.
    EndParallelRenderEncoder();
    m_Context.Submit(waitMode);
}
