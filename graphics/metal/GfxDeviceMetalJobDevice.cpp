// A job device of a parallel render batch: it takes over the frame device's
// state for one job, records the job's draws into its sub-encoder of the
// parallel pass, and lets go of everything when the job ends.

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalSubmissionQueue.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

void GfxDeviceMetalBase::PrepareJobDevice(GfxDeviceMetalBase& frame, std::shared_ptr<MTLRenderCommandEncoder> encoder,
                                          MetalCommandBufferList& batch)
{
    m_FrameDevice = &frame;
    m_JobBatch = &batch;
    m_MetalDevice = frame.m_MetalDevice;
    // States the frame device made are found again in the same caches.
    m_StateCaches = frame.m_StateCaches;
    m_BlendState = frame.m_BlendState;
    m_RasterState = frame.m_RasterState;
    m_DepthState = frame.m_DepthState;
    m_StencilState = frame.m_StencilState;
    m_StencilRef = frame.m_StencilRef;
    m_FrontFaceFlip = frame.m_FrontFaceFlip;
    m_FillMode = frame.m_FillMode;
    m_SRGBWrite = frame.m_SRGBWrite;
    m_InvertCulling = frame.m_InvertCulling;
    m_ForcedCullMode = frame.m_ForcedCullMode;
    // A flipped target's projection comes with the saved builtins; the winding
    // and depth-stencil state follow this flag, which they do not carry.
    m_InvertProjectionMatrix = frame.m_InvertProjectionMatrix;
    m_GlobalDepthBias = frame.m_GlobalDepthBias;
    m_GlobalSlopeDepthBias = frame.m_GlobalSlopeDepthBias;
    m_Viewport = frame.m_Viewport;
    m_ScissorRect = frame.m_ScissorRect;
    m_ScissorEnabled = frame.m_ScissorEnabled;
    m_VersionCounter = frame.m_VersionCounter;
    m_OutputRemap = frame.m_OutputRemap;
    // Inside the frame device's pass a job renders into it: it answers that
    // pass's sub-pass and may not begin, step or end a pass there.
    CopyActiveTargetFrom(frame);
    m_Context.InheritForJob(frame.m_Context);
    m_Context.SetRenderEncoder(std::move(encoder));
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    // The frame device's keys: no name lookups per job.
    m_Context.GetBindingState().Setup(&m_Context, memory != nullptr ? &memory->scratch : nullptr, frame.m_Context.GetBindingState().GetKeys());
}

void GfxDeviceMetalBase::BeginJob(const GfxTransformState& saved)
{
    RestoreBuiltinParams(&saved);
    m_Context.GetBindingState().ResetConstantBufferBindings();
    if (m_Context.GetRenderEncoder() != nullptr)
        ReapplyEncoderState();
    BeginFrame();
}

void GfxDeviceMetalBase::FinishJob(MetalCommandBufferList& commandBuffers, std::vector<JobFence>& fences)
{
    m_Context.EndBlitEncoder();
    m_Context.EndRenderPass();
    // Only work the job had to split off has a command buffer here.
    if (const std::shared_ptr<MTLCommandBuffer>& own = m_Context.GetCommandBufferRef())
        commandBuffers.Add(own);
    fences.swap(m_JobFences);
    m_JobFences.clear();

    SetShadersThreadable(GfxProgramStages{});
    if (MetalTextureBindings* textures = m_Draw->textures.get())
        textures->ResetStages(kMetalStageCompute, kMetalStageFragment);
    InvalidateState();
    m_Context.Shutdown();
    m_StateCaches.reset();
    m_BlendState = nullptr;
    m_RasterState = nullptr;
    m_DepthState = nullptr;
    m_StencilState = nullptr;
    m_FrameDevice = nullptr;
    m_JobBatch = nullptr;
}

bool GfxDeviceMetalBase::EncodeJobUpload(MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination, uint64_t destinationOffset,
                                         uint64_t size) const
{
    return m_JobBatch != nullptr && m_JobBatch->uploads.Copy(m_Context.GetCommandQueue(), source, sourceOffset, destination, destinationOffset, size);
}

std::shared_ptr<MTLCommandBuffer> GfxDeviceMetalBase::GetJobUploadCommandBuffer() const
{
    return m_JobBatch != nullptr ? m_JobBatch->uploads.GetCommandBuffer() : nullptr;
}

bool GfxDeviceMetalBase::RenamesThroughTheGpu() const
{
    if (m_JobBatch != nullptr)
        return m_JobBatch->afterRunningJobs;
    // Acquire: once none runs, every note its jobs made is on the list.
    return m_RunningJobs.load(std::memory_order_acquire) != 0;
}

void GfxDeviceMetalBase::RecordJobDeviceCommand(JobGroup* group, uint32_t version) { m_JobFences.push_back(JobFence{group, version}); }

GfxBuffer* GfxDeviceMetalBase::GetDefaultVertexBuffer(int32_t index)
{
    return m_FrameDevice != nullptr ? m_FrameDevice->GetDefaultVertexBuffer(index) : GfxDevice::GetDefaultVertexBuffer(index);
}

// Meshes ask the device that draws them; a draw without a declaration is dropped.
VertexDeclaration* GfxDeviceMetalBase::GetVertexDeclaration(const VertexChannelsInfo& layout)
{
    return m_FrameDevice != nullptr ? m_FrameDevice->GetVertexDeclaration(layout) : GfxDevice::GetVertexDeclaration(layout);
}
