#include "graphics/metal/MetalContext.h"

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

void MetalContext::InheritForJob(const MetalContext& frame)
{
    m_OS14 = frame.m_OS14;
    m_DisplayQueue = frame.m_DisplayQueue;
    m_CommandQueue = frame.m_CommandQueue;
    m_CommandBuffer.reset();
    m_FrameCommandBuffer = frame.m_CommandBuffer;
    m_PassDescriptor.reset();
    m_PassState = frame.m_PassState;
    m_PassPending = false;
    m_SubmitPending = false;
    m_TargetWidth = frame.m_TargetWidth;
    m_TargetHeight = frame.m_TargetHeight;
    m_DebugLabels = frame.m_DebugLabels;
}

std::shared_ptr<MTLRenderCommandEncoder> MetalContext::TakeRenderEncoder() { return std::move(m_RenderEncoder); }

void MetalContext::DropEncoders()
{
    m_RenderEncoder.reset();
    m_ComputeEncoder.reset();
    m_BlitEncoder.reset();
    // The asynchronous compute command buffer stays: its kernels, encoded
    // before the jobs, are committed ahead of the frame's at the next submit.
    m_TessellationFences = MetalFencePair();
}
