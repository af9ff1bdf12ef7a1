/*
 * Owns the command buffers and encoders the device records into. Rendering, blits and ordinary
 * compute share the main command buffer and must take turns, so asking for one kind of encoder
 * ends the others. Async compute, uploads and sparse state changes have command buffers of their
 * own and leave an open pass undisturbed. Submit ends the shared encoders and commits everything
 * in dependency order; while a render encoder is open, a requested submit waits in m_SubmitPending
 * until EndRenderEncoder. Clear values and debug labels are kept here too, until a pass or a new
 * command buffer takes them up.
 */
#include "graphics/metal/MetalContext.h"

#include <cstring>

#include "graphics/metal/FrameTimingManagerMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalRenderPass.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

MetalContext::MetalContext() = default;
MetalContext::~MetalContext() = default;

// The queue is brought up to date first, which may submit the current buffer. Null when there is
// none and create is false, or when none could be made.
MTLCommandBuffer* MetalContext::GetCommandBuffer(bool create)
{
    UpdateCommandQueue();
    if (m_CommandBuffer == nullptr && create)
        CreateCommandBuffer();
    return m_CommandBuffer.get();
}

void MetalContext::CreateCommandBuffer()
{
    if (m_CommandQueue == nullptr)
        return;
    m_CommandBuffer = m_OS14 ? m_CommandQueue->commandBufferWithDescriptor(MTLCommandBufferDescriptor{})
                                       : m_CommandQueue->commandBuffer();
    // The queue may have none to give: the callers take a null one as no work encoded.
    if (m_CommandBuffer == nullptr)
        return;
    // Groups still open are opened again, so work in the new buffer shows under the same nesting.
    for (const char* label : m_DebugLabels)
        m_CommandBuffer->pushDebugGroup(label);
    if (FrameTimingStatsEnabled())
        m_CommandBuffer->addCompletedHandler(OnCommandBufferGpuTime);
}

// Prefers the async buffer while an async encoder is open, then the main one, then the frame's.
// The reference is to a member, so it follows later resets; copy it to keep the buffer.
const std::shared_ptr<MTLCommandBuffer>& MetalContext::GetEncodingCommandBuffer() const
{
    if (IsComputeEncoderAsync())
        return m_AsyncComputeCommandBuffer;
    return m_CommandBuffer != nullptr ? m_CommandBuffer : m_FrameCommandBuffer;
}

// Fills the given member on first use. The queue update has to precede the test, as it can submit
// and thereby empty that same member.
MTLCommandBuffer* MetalContext::OwnCommandBuffer(std::shared_ptr<MTLCommandBuffer>& commandBuffer)
{
    UpdateCommandQueue();
    if (commandBuffer == nullptr && m_CommandQueue != nullptr)
        commandBuffer = m_CommandQueue->commandBuffer();
    return commandBuffer.get();
}

void MetalContext::UpdateCommandQueue()
{
    // Without a VR display the main queue of the main display surface is used.
    const std::shared_ptr<MTLCommandQueue>& chosen = m_DisplayQueue;
    // A command buffer belongs to the queue that made it, so work begun on the old queue must be
    // submitted there. Inside a pass this is put off, because submitting would end the encoder.
    if (m_CommandBuffer != nullptr && m_CommandQueue != nullptr && chosen != m_CommandQueue)
    {
        if (m_RenderEncoder == nullptr)
            Submit(kMetalCommitNoWait);
        else
            m_SubmitPending = true;
    }
    m_CommandQueue = chosen;
}

// Metal runs a queue's buffers in commit order, so mappings and uploads go first, then async
// compute, then the main buffer that may use their results. Encoders are ended before that, since
// a buffer with an open encoder cannot be committed.
void MetalContext::Submit(MetalCommitWaitMode waitMode)
{
    EndEncoders(kMetalEncoderAll);
    CommitStateChanges();
    CommitUploads();
    if (m_AsyncComputeCommandBuffer != nullptr)
    {
        // The wait mode is passed on here only if no main buffer follows to carry it.
        m_Device->CommitCommandBuffer(m_AsyncComputeCommandBuffer, m_CommandBuffer != nullptr ? kMetalCommitNoWait : waitMode);
        m_AsyncComputeCommandBuffer.reset();
    }
    if (m_CommandBuffer != nullptr)
    {
        m_Device->CommitCommandBuffer(m_CommandBuffer, waitMode);
        m_CommandBuffer.reset();
    }
    m_SubmitPending = false;
    m_FencesActive = false;
}

// The result concerns the main command buffer; with none open it is true.
bool MetalContext::SubmitAndWait()
{
    // Held past the commit: its status tells whether the work ran.
    const std::shared_ptr<MTLCommandBuffer> commandBuffer = m_CommandBuffer;
    Submit(kMetalCommitWaitCompleted);
    return commandBuffer == nullptr || commandBuffer->status() != MTLCommandBufferStatusError;
}

// Does not cut a running pass in two: the submit happens once EndRenderEncoder has closed it.
void MetalContext::RequestSubmit()
{
    if (m_RenderEncoder != nullptr)
        m_SubmitPending = true;
    else
        Submit(kMetalCommitNoWait);
}

// Ends blit and compute encoders only, so an earlier render encoder must have been ended by the
// caller. Null when no command buffer or encoder is available.
MTLRenderCommandEncoder* MetalContext::BeginRenderEncoder(const MTLRenderPassDescriptor& descriptor)
{
    EndEncoders(kMetalEncoderBlit | kMetalEncoderCompute);
    // Kept as a copy: EndRenderEncoder picks the store actions from it, and the sample buffer can
    // be added without touching the caller's descriptor.
    m_PassDescriptor = descriptor;
    if (m_OS14 && m_CounterSampleBuffer != nullptr)
        m_PassDescriptor->sampleBufferAttachments[0].sampleBuffer = m_CounterSampleBuffer;
    MTLCommandBuffer* commandBuffer = GetCommandBuffer(true);
    if (commandBuffer == nullptr)
        return nullptr;
    SetRenderEncoder(commandBuffer->renderCommandEncoderWithDescriptor(*m_PassDescriptor));
    return m_RenderEncoder.get();
}

void MetalContext::SetRenderEncoder(std::shared_ptr<MTLRenderCommandEncoder> encoder)
{
    m_RenderEncoder = std::move(encoder);
    if (m_RenderEncoder != nullptr)
        LabelEncoder(*m_RenderEncoder, "[R] ");
}

// Store actions and the fence have to be encoded before endEncoding. The pass descriptor is left
// in place; EndRenderPass drops it.
void MetalContext::EndRenderEncoder()
{
    if (m_RenderEncoder == nullptr)
        return;
    if (m_PassDescriptor)
        ApplyStoreActions(*m_RenderEncoder, ChooseDeferredStoreActions(*m_PassDescriptor, m_PassState.targets));
    SignalTessellationFence(*m_RenderEncoder, true);
    m_RenderEncoder->endEncoding();
    m_RenderEncoder.reset();
    // A new Metal encoder starts with nothing bound, so the remembered bindings of these stages no
    // longer hold.
    m_BindingState.ResetBindingsAfterEncoder(kMetalStageVertex, kMetalStageFragment);
    // The encoder is already reset at this point, so the EndEncoders inside Submit does not come
    // back here.
    if (m_SubmitPending)
        Submit(kMetalCommitNoWait);
}

void MetalContext::EndRenderPass()
{
    EndComputeEncoder();
    // Noted before the encoder goes. If no encoder was open, clear values set for a coming pass
    // must survive this call.
    const bool hadRenderEncoder = m_RenderEncoder != nullptr;
    EndRenderEncoder();
    if (hadRenderEncoder)
    {
        m_PassDescriptor.reset();
        ResetClearValues();
    }
}

MTLComputeCommandEncoder* MetalContext::GetComputeEncoder()
{
    if (m_ComputeEncoder == nullptr)
    {
        // Done before the command buffer is fetched, because ending a render encoder can submit
        // the current one and a new one is then needed.
        EndEncoders(kMetalEncoderBlit | kMetalEncoderRender);
        MTLCommandBuffer* commandBuffer = GetCommandBuffer(true);
        if (commandBuffer == nullptr)
            return nullptr;
        m_ComputeEncoder = commandBuffer->computeCommandEncoder();
        m_ComputeEncoderAsync = false;
        if (m_ComputeEncoder != nullptr)
            LabelEncoder(*m_ComputeEncoder, "[C] ");
    }
    return m_ComputeEncoder.get();
}

void MetalContext::EndComputeEncoder()
{
    if (m_ComputeEncoder == nullptr)
        return;
    SignalTessellationFence(*m_ComputeEncoder, false);
    m_ComputeEncoder->endEncoding();
    m_ComputeEncoder.reset();
    m_BindingState.ResetBindingsAfterEncoder(kMetalStageCompute, kMetalStageCompute);
}

// Does not end render or blit encoders, as it records into another command buffer.
// m_ComputeEncoder is shared with GetComputeEncoder and an open one is returned as it is, so call
// EndComputeEncoder before changing between the two.
MTLComputeCommandEncoder* MetalContext::GetAsyncComputeEncoder()
{
    if (m_ComputeEncoder == nullptr)
    {
        // Read before the call below fills the member, so that further encoders in the same buffer
        // do not add the timing handler again.
        const bool created = m_AsyncComputeCommandBuffer == nullptr;
        MTLCommandBuffer* commandBuffer = OwnCommandBuffer(m_AsyncComputeCommandBuffer);
        if (commandBuffer == nullptr)
            return nullptr;
        if (created && FrameTimingStatsEnabled())
            commandBuffer->addCompletedHandler(OnAsyncComputeGpuTime);
        m_ComputeEncoder = commandBuffer->computeCommandEncoder();
        if (m_ComputeEncoder == nullptr)
            return nullptr;
        m_ComputeEncoderAsync = true;
        LabelEncoder(*m_ComputeEncoder, "[C] ");
    }
    return m_ComputeEncoder.get();
}

// Same order as for compute: end the others, which may submit, and only then take the command
// buffer.
MTLBlitCommandEncoder* MetalContext::GetBlitEncoder()
{
    if (m_BlitEncoder == nullptr)
    {
        EndEncoders(kMetalEncoderCompute | kMetalEncoderRender);
        MTLCommandBuffer* commandBuffer = GetCommandBuffer(true);
        if (commandBuffer == nullptr)
            return nullptr;
        m_BlitEncoder = commandBuffer->blitCommandEncoder();
        if (m_BlitEncoder != nullptr)
            LabelEncoder(*m_BlitEncoder, "[B] ");
    }
    return m_BlitEncoder.get();
}

void MetalContext::EndBlitEncoder()
{
    if (m_BlitEncoder == nullptr)
        return;
    m_BlitEncoder->endEncoding();
    m_BlitEncoder.reset();
}

// Render goes last because EndRenderEncoder may submit, and the other requested encoders are
// closed by then.
void MetalContext::EndEncoders(uint32_t kinds)
{
    if (kinds & kMetalEncoderBlit)
        EndBlitEncoder();
    if (kinds & kMetalEncoderCompute)
        EndComputeEncoder();
    if (kinds & kMetalEncoderRender)
        EndRenderEncoder();
}

// Stays open across calls and collects state changes until CommitStateChanges.
MTLResourceStateCommandEncoder* MetalContext::GetStateEncoder()
{
    if (m_StateEncoder == nullptr)
    {
        MTLCommandBuffer* commandBuffer = OwnCommandBuffer(m_StateCommandBuffer);
        if (commandBuffer == nullptr)
            return nullptr;
        m_StateEncoder = commandBuffer->resourceStateCommandEncoder();
    }
    return m_StateEncoder.get();
}

void MetalContext::CommitStateChanges()
{
    if (m_StateEncoder != nullptr)
    {
        m_StateEncoder->endEncoding();
        m_StateEncoder.reset();
    }
    if (m_StateCommandBuffer != nullptr)
    {
        m_Device->CommitCommandBuffer(m_StateCommandBuffer, kMetalCommitNoWait);
        m_StateCommandBuffer.reset();
    }
}

// Uploads can be recorded in the middle of a pass; they still run before its draws because Submit
// commits them first.
MTLBlitCommandEncoder* MetalContext::GetUploadEncoder()
{
    if (m_UploadEncoder == nullptr)
    {
        MTLCommandBuffer* commandBuffer = OwnCommandBuffer(m_UploadCommandBuffer);
        if (commandBuffer == nullptr)
            return nullptr;
        m_UploadEncoder = commandBuffer->blitCommandEncoder();
        if (m_UploadEncoder != nullptr)
            m_UploadEncoder->setLabel("[B] UploadEncoder");
    }
    return m_UploadEncoder.get();
}

// Call after each copy. The calls see counts 0, 1, 2 and so on; the 50th sees 49 and commits. An
// encoder pointer obtained earlier is then no longer usable, so fetch it again for the next copy.
void MetalContext::CountUploadCopy()
{
    constexpr int32_t kCopiesPerUploadEncoder = 50;
    if (m_UploadCommandCount++ >= kCopiesPerUploadEncoder - 1)
        CommitUploads();
}

void MetalContext::CommitUploads()
{
    // A copy into a sparse tile that runs before the tile's mapping is lost.
    CommitStateChanges();
    if (m_UploadEncoder != nullptr)
    {
        m_UploadEncoder->endEncoding();
        m_UploadEncoder.reset();
        m_UploadCommandCount = 0;
    }
    if (m_UploadCommandBuffer != nullptr)
    {
        m_Device->CommitCommandBuffer(m_UploadCommandBuffer, kMetalCommitNoWait);
        m_UploadCommandBuffer.reset();
    }
}

// Colours are packed while targets are not: two colours with mask 0b101 go to targets 0 and 2, and
// the result is 0x5. Targets not in the result are left untouched, also when the colours run out
// before the mask does.
uint32_t ClearColorsOfTargets(const float (*colors)[4], int32_t count, uint32_t mask, float (&targets)[8][4])
{
    // A single colour with a full mask is meant for all eight targets; the loop below would give
    // it to target 0 alone.
    if (count == 1 && mask == ~0u)
    {
        for (float(&target)[4] : targets)
            std::memcpy(target, colors[0], sizeof(target));
        return 0xFF;
    }
    uint32_t cleared = 0;
    int32_t next = 0;
    for (int32_t target = 0; target < 8 && next < count; ++target)
    {
        if (!(mask & (1u << target)))
            continue;
        std::memcpy(targets[target], colors[next++], sizeof(targets[target]));
        cleared |= 1u << target;
    }
    return cleared;
}

// The colour mask is replaced on each call and becomes 0 without flag 1. Depth and stencil add up
// instead: once given, they stay until given anew or until ResetClearValues.
void MetalContext::SetClearValues(uint32_t flags, const float (*colors)[4], int32_t count, uint32_t mask, int32_t stencil, float depth)
{
    m_ClearColorMask = (flags & 1) ? ClearColorsOfTargets(colors, count, mask, m_ClearColors) : 0;
    if (flags & 2)
    {
        m_ClearDepth = depth;
        m_DepthClearGiven = true;
    }
    if (flags & 4)
    {
        m_ClearStencil = stencil;
        m_StencilClearGiven = true;
    }
    m_ClearValuesPending = true;
}

void MetalContext::ResetClearValues()
{
    std::memset(m_ClearColors, 0, sizeof(m_ClearColors));
    m_ClearColorMask = 0;
    m_ClearDepth = 1.0f;
    m_ClearStencil = 0;
    m_DepthClearGiven = m_StencilClearGiven = m_ClearValuesPending = false;
}

// Null also when a native pass has no open encoder; callers then fall back to the command buffer.
MTLCommandEncoder* MetalContext::DebugGroupEncoder() const
{
    // Inside a native render pass the group belongs to the pass's encoder.
    const bool nativePass = m_Device != nullptr && m_Device->GetCurrentSubPass() != -1;
    return nativePass ? m_RenderEncoder.get() : nullptr;
}

// The label is remembered even if nothing is open to take it, and CreateCommandBuffer applies it
// later.
void MetalContext::PushDebugGroup(const char* name)
{
    m_DebugLabels.push_back(name);
    if (MTLCommandEncoder* encoder = DebugGroupEncoder())
        encoder->pushDebugGroup(name);
    else if (m_CommandBuffer != nullptr)
        m_CommandBuffer->pushDebugGroup(name);
}

void MetalContext::PopDebugGroup()
{
    // A pop without a matching push is ignored.
    if (m_DebugLabels.empty())
        return;
    m_DebugLabels.pop_back();
    if (MTLCommandEncoder* encoder = DebugGroupEncoder())
        encoder->popDebugGroup();
    else if (m_CommandBuffer != nullptr)
        m_CommandBuffer->popDebugGroup();
}

// Uses the innermost open group; without one the encoder stays unlabelled.
void MetalContext::LabelEncoder(MTLCommandEncoder& encoder, const char* prefix) const
{
    if (!m_DebugLabels.empty())
        encoder.setLabel(std::string(prefix) + m_DebugLabels.back());
}

void MetalContext::Shutdown()
{
    // Cleared first, or EndRenderEncoder would submit. Shutdown drops recorded work without
    // committing it.
    m_SubmitPending = false;
    EndEncoders(kMetalEncoderAll);
    // Metal requires endEncoding before an encoder is released, even when its buffer is never
    // committed.
    if (m_UploadEncoder != nullptr)
        m_UploadEncoder->endEncoding();
    m_UploadEncoder.reset();
    m_UploadCommandBuffer.reset();
    if (m_StateEncoder != nullptr)
        m_StateEncoder->endEncoding();
    m_StateEncoder.reset();
    m_StateCommandBuffer.reset();
    m_AsyncComputeCommandBuffer.reset();
    m_CommandBuffer.reset();
    m_FrameCommandBuffer.reset();
    m_CommandQueue.reset();
    m_DisplayQueue.reset();
    m_PassDescriptor.reset();
}
