#pragma once
// The one place where the Metal device turns work into command buffers and
// encoders: it picks the queue, opens command buffers lazily, keeps at most one
// render, compute and blit encoder open on the frame's command buffer, keeps
// uploads in a command buffer of their own and labels everything for GPU tools.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/MetalBindingState.h"
#include "sdk/apple/metal/MTLRenderPass.h"

class GfxDeviceMetalBase;
class ShaderPropertySheet;
class GpuProgramMetal;
struct GpuProgramParamBlock;
class MTLBlitCommandEncoder;
class MTLCommandBuffer;
class MTLCommandEncoder;
class MTLCommandQueue;
class MTLCounterSampleBuffer;
class MTLComputeCommandEncoder;
class MTLFence;
class MTLRenderCommandEncoder;
class MTLResourceStateCommandEncoder;
class MetalTimestampResults;
// A command buffer that took timestamp samples, and whether it failed.
struct MetalSampledWork;

// Bits naming encoders to end; they end in the order blit, compute, render.
enum MetalEncoderKind : uint32_t
{
    kMetalEncoderRender = 1,
    kMetalEncoderCompute = 2,
    kMetalEncoderBlit = 4,
    kMetalEncoderAll = 7,
};

// How a commit waits (passed on to the device's CommitCommandBuffer).
enum MetalCommitWaitMode : int32_t
{
    kMetalCommitNoWait = 0,
    kMetalCommitWaitScheduled = 1,
    kMetalCommitWaitCompleted = 2,
};

// The bound render targets and what the next pass does with them. Setting
// targets only records them here; the pass starts at the first draw or when
// a pending clear must run.
struct RenderPassState
{
    RectInt viewport;
    RectInt scissor;
    // The pipeline cache's name for the targets' formats (0xFFFF until computed).
    uint16_t formatSetId = 0xFFFF;
    RenderTargetSetup targets;
    // Clear values of targets the pass's own clears do not name; kept per
    // device, as job devices begin their passes at the same time.
    float fallbackColors[kMaxColorRenderTargets][4] = {};
    float fallbackDepth = 1.0f;
    int32_t fallbackStencil = 0;
};

// A fence and the one it replaced. For the tessellation fence: the pending
// fence (current) and the signalled one the next kernels wait for (previous).
struct MetalFencePair
{
    std::shared_ptr<MTLFence> current;
    std::shared_ptr<MTLFence> previous;
};

// Where the bound programs read one per-draw matrix: per stage, the
// binding-state index of its constant buffer and its byte offset there.
struct MetalPerDrawMatrixTarget
{
    uint32_t stageMask = 0;
    int32_t binding[kMetalBufferStageCount] = {-1, -1, -1};
    int32_t offset[kMetalBufferStageCount] = {-1, -1, -1};
};

// Gives each target a clear of `count` colours under `mask` reaches its colour
// (one colour with every bit set reaches all eight); returns their bits.
uint32_t ClearColorsOfTargets(const float (*colors)[4], int32_t count, uint32_t mask, float (&targets)[8][4]);

class MetalContext
{
public:
    MetalContext();
    ~MetalContext();
    MetalContext(const MetalContext&) = delete;
    MetalContext& operator=(const MetalContext&) = delete;

    void SetDevice(GfxDeviceMetalBase* device) { m_Device = device; }
    GfxDeviceMetalBase* GetDevice() const { return m_Device; }
    // The queues of the main display surface; the context uses the main one.
    void SetDisplayQueue(std::shared_ptr<MTLCommandQueue> queue) { m_DisplayQueue = std::move(queue); }
    // OS 14 and later: command-buffer descriptors and GPU timestamp counters.
    void SetHasOS14Features(bool has) { m_OS14 = has; }
    bool HasOS14Features() const { return m_OS14; }

    // Command buffers and queue.
    MTLCommandBuffer* GetCommandBuffer(bool create);
    const std::shared_ptr<MTLCommandBuffer>& GetCommandBufferRef() const { return m_CommandBuffer; }
    // The command buffer of the open render or compute encoder: a job's
    // sub-encoder of the parallel pass is the frame's command buffer's.
    const std::shared_ptr<MTLCommandBuffer>& GetEncodingCommandBuffer() const;
    const std::shared_ptr<MTLCommandBuffer>& GetUploadCommandBufferRef() const { return m_UploadCommandBuffer; }
    const std::shared_ptr<MTLCommandBuffer>& GetStateCommandBufferRef() const { return m_StateCommandBuffer; }
    MTLCommandQueue* GetCommandQueue() const { return m_CommandQueue.get(); }
    void UpdateCommandQueue();
    void Submit(MetalCommitWaitMode waitMode);
    // Submits and waits until the GPU is done; false when that work failed.
    bool SubmitAndWait();
    // Submits now, or when the open render encoder ends.
    void RequestSubmit();
    bool IsSubmitPending() const { return m_SubmitPending; }

    // Encoders.
    MTLRenderCommandEncoder* BeginRenderEncoder(const MTLRenderPassDescriptor& descriptor);
    void SetRenderEncoder(std::shared_ptr<MTLRenderCommandEncoder> encoder);
    MTLRenderCommandEncoder* GetRenderEncoder() const { return m_RenderEncoder.get(); }
    void EndRenderEncoder();
    void EndRenderPass();
    MTLComputeCommandEncoder* GetComputeEncoder();
    MTLComputeCommandEncoder* GetOpenComputeEncoder() const { return m_ComputeEncoder.get(); }
    void EndComputeEncoder();
    // A compute encoder on a command buffer of its own, committed before the
    // frame's; the open compute encoder when there is one. Ends no other encoder.
    MTLComputeCommandEncoder* GetAsyncComputeEncoder();
    // The open compute encoder is the asynchronous one.
    bool IsComputeEncoderAsync() const { return m_ComputeEncoder != nullptr && m_ComputeEncoderAsync; }
    // Orders tessellation kernels before the render encoder's vertex stage
    // (MetalContextFences.cpp): the kernels wait for the signalled fence, and
    // a new pending fence, which the next ending encoder signals, holds the
    // render encoder. Nothing while the fence pairs order the encoders.
    void OrderTessellationWork(MTLComputeCommandEncoder& compute);
    const MetalFencePair& GetTessellationFences() const { return m_TessellationFences; }
    // Encoders are ordered by fence pairs only before OS 13, in command
    // buffers drawing into heap textures; the OS versions served here never are.
    bool AreFencesActive() const { return m_FencesActive; }
    void SetFencesActive(bool active) { m_FencesActive = active; }
    MTLBlitCommandEncoder* GetBlitEncoder();
    MTLBlitCommandEncoder* GetOpenBlitEncoder() const { return m_BlitEncoder.get(); }
    void EndBlitEncoder();
    void EndEncoders(uint32_t kinds);
    // Sparse-texture mappings go to a command buffer of their own, committed
    // before the uploads and the frame's work.
    MTLResourceStateCommandEncoder* GetStateEncoder();
    void CommitStateChanges();
    MTLBlitCommandEncoder* GetUploadEncoder();
    // Called after each copy on the upload encoder: at most 50 share one.
    void CountUploadCopy();
    // Commits the mappings first: uploads may fill tiles they map.
    void CommitUploads();
    const MTLRenderPassDescriptor* GetPassDescriptor() const { return m_PassDescriptor ? &*m_PassDescriptor : nullptr; }

    // Clear values of the next pass: flag 1 colours (one colour for all eight
    // targets when count is 1 and the mask all ones), 2 depth, 4 stencil.
    void SetClearValues(uint32_t flags, const float (*colors)[4], int32_t count, uint32_t mask, int32_t stencil, float depth);
    uint32_t GetClearColorMask() const { return m_ClearColorMask; }
    const float* GetClearColor(int32_t target) const { return m_ClearColors[target]; }
    float GetClearDepth() const { return m_ClearDepth; }
    int32_t GetClearStencil() const { return m_ClearStencil; }
    bool HasPendingClears() const { return m_ClearValuesPending; }
    bool HasDepthClear() const { return m_DepthClearGiven; }
    bool HasStencilClear() const { return m_StencilClearGiven; }
    // The pass that took the clear values has ended.
    void ResetClearValues();

    RenderPassState& GetPassState() { return m_PassState; }
    const RenderPassState& GetPassState() const { return m_PassState; }
    // A pass must run at the end even when nothing is drawn (a clear was asked for).
    void SetPassPending(bool pending) { m_PassPending = pending; }
    bool IsPassPending() const { return m_PassPending; }

    // Profiler regions become debug groups and label the encoders.
    void PushDebugGroup(const char* name);
    void PopDebugGroup();

    // Size of the current render target, for clipping scissor rectangles.
    void SetRenderTargetSize(int32_t width, int32_t height)
    {
        m_TargetWidth = width;
        m_TargetHeight = height;
    }
    int32_t GetRenderTargetWidth() const { return m_TargetWidth; }
    int32_t GetRenderTargetHeight() const { return m_TargetHeight; }

    // Forgets the queue and command buffers without committing them.
    void Shutdown();

    // Parallel render jobs (MetalContextJobs.cpp). A job's context takes the
    // frame context's queue, pass state, debug groups and target size, but no
    // command buffer and no pass descriptor: the job commits nothing itself.
    void InheritForJob(const MetalContext& frame);
    // Lets go of the open render encoder without ending it and returns it.
    std::shared_ptr<MTLRenderCommandEncoder> TakeRenderEncoder();
    // Lets go of every open encoder without ending them (jobs own them now).
    void DropEncoders();

    // GPU timestamps (MetalContextCounters.cpp), OS 14 and later. The sample
    // buffer exists between CreateCounters and DestroyCounters.
    bool CreateCounters();
    void DestroyCounters();
    MTLCounterSampleBuffer* GetCounterSampleBuffer() const { return m_CounterSampleBuffer.get(); }
    // Samples at `index` on the first open encoder that may sample; false when none may.
    bool SampleTimestamp(uint32_t index);
    // Resolves now, or once the open command buffer completes, into the results under the claim's ticket.
    void ResolveMetalCounters(uint32_t first, uint32_t count, std::shared_ptr<MetalTimestampResults> results, uint64_t ticket);
    // The open render, compute or blit encoder, in that order, whose boundaries the caps allow sampling at.
    MTLCommandEncoder* GetSamplingEncoder() const;

    // Constant buffers and buffer slots of the encoders.
    MetalBindingState& GetBindingState() { return m_BindingState; }
    const MetalBindingState& GetBindingState() const { return m_BindingState; }
    // Registers the constant buffers of the vertex and fragment programs
    // (index 0 and 1; either may be null), applies their value streams and
    // notes where they read the per-draw matrices.
    void BindPrograms(GpuProgramMetal* const programs[2], const GpuProgramParamBlock* const params[2], const uint8_t* const streams[2]);
    GpuProgramMetal* GetBoundProgram(int32_t stage) const { return m_BoundPrograms[stage - kMetalStageVertex]; }
    const GpuProgramParamBlock* GetBoundParams(int32_t stage) const { return m_BoundParams[stage - kMetalStageVertex]; }
    const MetalPerDrawMatrixTarget& GetPerDrawMatrixTarget(int32_t matrix) const { return m_PerDrawMatrixTargets[matrix]; }

    // Writes the values `sheet` holds for the bound vertex and fragment
    // programs; `scratch` holds each program's value stream in turn.
    void ApplyProperties(const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& scratch);
    // Constant buffers named by key (size in the upper half, name id in the lower).
    void UpdateConstantBuffer(uint64_t key, const void* source, uint32_t length);
    // Each key's buffer takes the size in the upper half of its bind info.
    void ResizeConstantBuffers(const uint64_t* keys, const uint64_t* bindInfos, int32_t count);
    // Each registered key's buffer goes back to the slot its bound programs declare.
    void InvalidateConstantBuffers(const uint64_t* keys, int32_t count);

private:
    void CreateCommandBuffer();
    // A command buffer of its own (uploads, state changes, asynchronous compute), made from the queue when missing.
    MTLCommandBuffer* OwnCommandBuffer(std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    void LabelEncoder(MTLCommandEncoder& encoder, const char* prefix) const;
    // The render encoder inside a native render pass, else null (the command buffer takes the group).
    MTLCommandEncoder* DebugGroupEncoder() const;
    // An ending encoder signals the pending tessellation fence.
    void SignalTessellationFence(MTLCommandEncoder& encoder, bool render);
    // Whether the GPU has run the newest work that took a timestamp sample.
    bool AreSamplesWritten() const;

    GfxDeviceMetalBase* m_Device = nullptr;
    bool m_OS14 = true;
    std::shared_ptr<MTLCounterSampleBuffer> m_CounterSampleBuffer;
    // The newest sample's work: the queue holds its command buffer until it completes.
    std::shared_ptr<MetalSampledWork> m_NewestSampledWork;
    // Per sample index, the work that took it last: failed work wrote none of its samples.
    std::vector<std::shared_ptr<MetalSampledWork>> m_SampledWorkByIndex;
    std::shared_ptr<MTLCommandQueue> m_DisplayQueue;
    std::shared_ptr<MTLCommandQueue> m_CommandQueue;
    std::shared_ptr<MTLCommandBuffer> m_CommandBuffer;
    // A job's: the frame's command buffer its parallel pass is encoded into.
    std::shared_ptr<MTLCommandBuffer> m_FrameCommandBuffer;
    std::shared_ptr<MTLRenderCommandEncoder> m_RenderEncoder;
    std::shared_ptr<MTLComputeCommandEncoder> m_ComputeEncoder;
    std::shared_ptr<MTLCommandBuffer> m_AsyncComputeCommandBuffer;
    bool m_ComputeEncoderAsync = false;
    MetalFencePair m_TessellationFences;
    bool m_FencesActive = false;
    std::shared_ptr<MTLBlitCommandEncoder> m_BlitEncoder;
    std::shared_ptr<MTLCommandBuffer> m_StateCommandBuffer;
    std::shared_ptr<MTLResourceStateCommandEncoder> m_StateEncoder;
    std::shared_ptr<MTLCommandBuffer> m_UploadCommandBuffer;
    std::shared_ptr<MTLBlitCommandEncoder> m_UploadEncoder;
    int32_t m_UploadCommandCount = 0;
    bool m_SubmitPending = false;
    std::optional<MTLRenderPassDescriptor> m_PassDescriptor;

    uint32_t m_ClearColorMask = 0;
    float m_ClearColors[8][4] = {};
    float m_ClearDepth = 1.0f;
    int32_t m_ClearStencil = 0;
    bool m_DepthClearGiven = false;
    bool m_StencilClearGiven = false;
    bool m_ClearValuesPending = false;

    RenderPassState m_PassState;
    bool m_PassPending = false;

    MetalBindingState m_BindingState;
    GpuProgramMetal* m_BoundPrograms[2] = {};
    const GpuProgramParamBlock* m_BoundParams[2] = {};
    MetalPerDrawMatrixTarget m_PerDrawMatrixTargets[kBuiltinPerDrawMatrixCount];

    int32_t m_TargetWidth = 0;
    int32_t m_TargetHeight = 0;
    std::vector<const char*> m_DebugLabels;
};
