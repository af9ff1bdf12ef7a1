#pragma once
// The Metal render-state machine. Setting state only records it and marks the
// pipeline or depth-stencil state dirty; the draw paths build Metal objects
// from it later. Used for the frame's device and, alone, for per-job devices.

#include <atomic>
#include <memory>
#include <vector>

#include "core/jobs/JobFence.h"
#include "core/threads/Mutex.h"
#include "graphics/device/GfxThreadableDevice.h"
#include "graphics/device/SinglePassStereoImpl.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalFrameCounters.h"
#include "graphics/metal/MetalNativeRenderPass.h"

class MTLBuffer;
class MTLCommandBuffer;
struct GfxDeviceStateCaches;
struct GfxTransformState;
struct MetalCommandBufferList;
class BufferMetal;
class MetalTextureBindings;
struct DrawBuffersBatchCommand;
struct DrawBuffersBatchGeometry;
struct MetalDrawGeometry;
struct MetalScratchBufferArea;
struct MetalDrawState;
struct MetalPreparedDraw;
struct MetalBatchPipelineMemo;
struct TessellationRangeInput;
struct TessellationDirectSlots;
struct VertexChannelsInfo;
class MetalClearShader;
class MTLDevice;
class MTLParallelRenderCommandEncoder;
class MTLRenderCommandEncoder;
struct MTLRenderPassDescriptor;

class GfxDeviceMetalBase : public GfxThreadableDevice, public ISinglePassStereoImpl
{
public:
    explicit GfxDeviceMetalBase(MemLabelId label);
    ~GfxDeviceMetalBase() override;

    MetalContext& GetContext() { return m_Context; }
    bool IsPipelineDirty() const { return m_PipelineDirty; }
    bool IsDepthStencilDirty() const { return m_DepthStencilDirty; }
    void ClearDirtyFlags() { m_PipelineDirty = m_DepthStencilDirty = false; }
    // Buffers keep a reference: their writes compare against it.
    const uint64_t& GetVersionCounter() const { return m_VersionCounter; }

    // Metal-only operations.
    // Patch draws of programs with hull and domain stages (GfxDeviceMetalTessellation.cpp):
    // kernels on the asynchronous compute encoder write control points, per-patch
    // constants and factors into temporary buffers, then the render encoder draws
    // the patches.
    void DrawTessellated(const MetalPreparedDraw& draw, GfxBuffer* indexBuffer, uint32_t indexSize, const MetalDrawGeometry& geometry,
                         const DrawBuffersRange* ranges, int32_t rangeCount, uint32_t instanceMultiplier);
    // The open parallel render encoder whose sub-encoders this device records into.
    virtual MTLParallelRenderCommandEncoder* GetParallelRenderEncoder() { return nullptr; }
    virtual const MTLRenderPassDescriptor* GetParallelRenderPass() const { return nullptr; }
    // Job devices leave commits to the frame's device.
    virtual void CommitCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode)
    {
        (void)commandBuffer, (void)waitMode;
    }
    virtual void EndCurrentRenderPass(MetalCommitWaitMode waitMode);
    // Waits until the GPU completed every command buffer committed so far; job devices commit none.
    virtual void WaitForCommittedWork() {}
    void SplitCommandBuffer();

    // A job device of a parallel render batch (GfxDeviceMetalJobDevice.cpp).
    // Takes the frame device's render states, state caches, pass and queue;
    // `encoder` is the sub-encoder of the parallel pass the job records into,
    // `batch` the list its batch commits.
    void PrepareJobDevice(GfxDeviceMetalBase& frame, std::shared_ptr<MTLRenderCommandEncoder> encoder, MetalCommandBufferList& batch);
    // A job's GPU copy into buffer storage, on its batch's upload
    // encoder; false on the frame's device or when nothing could encode it.
    bool EncodeJobUpload(MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination, uint64_t destinationOffset, uint64_t size) const;
    // The command buffer of those copies; null on the frame's device.
    std::shared_ptr<MTLCommandBuffer> GetJobUploadCommandBuffer() const;
    // A job of an earlier batch may still record GPU writes into buffer
    // versions that no list of noted writes shows yet: renames of shared
    // storage then copy on the GPU, after those writes, not on the CPU. On a
    // job device: such jobs ran when its batch began; on the frame device:
    // jobs of a batch are running.
    bool RenamesThroughTheGpu() const;
    // On the frame device: the jobs of its batches that have not finished.
    void CountStartedJobs(int32_t count) { m_RunningJobs.fetch_add(count, std::memory_order_relaxed); }
    void CountFinishedJob() { m_RunningJobs.fetch_sub(1, std::memory_order_release); }
    // On the job's thread: the saved builtin values and the encoder state, then BeginFrame.
    void BeginJob(const GfxTransformState& saved);
    // Ends the job's encoders, hands a command buffer of its own to `commandBuffers`
    // and its recorded fences to `fences`, and forgets the frame device's objects.
    void FinishJob(MetalCommandBufferList& commandBuffers, std::vector<JobFence>& fences);
    // Native render passes where the caps have them (GfxDeviceMetalNativePass.cpp),
    // else the emulation: subpasses only change the output remap.
    void BeginRenderPass(const RenderPassSetup& pass) override;
    void NextSubPass() override;
    void EndRenderPass() override;
    // Input word low, colour word high; pipelines are built for it.
    uint64_t GetOutputRemap() const { return m_OutputRemap; }
    // On a job device: the commit of its batch waits for this fence.
    void RecordJobDeviceCommand(JobGroup* group, uint32_t version) override;
    const std::vector<JobFence>& GetRecordedJobFences() const { return m_JobFences; }
    // Buffers whose renamed version may still wait for bytes of the one
    // before (GfxDeviceMetalBuffers.cpp). Jobs bind the versions of their
    // batch's number without finishing carries, so a batch finishes them all
    // before its jobs start. A buffer keeps its slot on the list; removing
    // one moves the last buffer into that slot and returns it (null when the
    // removed one was the last).
    size_t AddPendingCarryBuffer(BufferMetal* buffer);
    BufferMetal* RemovePendingCarryBuffer(size_t slot);
    void FinishPendingCarries();
    // GPU writes into buffer versions (copies, counters, programs) that the
    // CPU has not waited for: a version noted before the device's latest
    // wait has its bytes.
    uint64_t GetGpuBufferWaits() const { return m_GpuBufferWaits.load(std::memory_order_relaxed); }
    // The buffer's current version was told to be written by the GPU; job
    // devices note the writes of their bindings here too, on their threads.
    void NoteGpuBufferWrite(BufferMetal& buffer);
    // A released or destroyed buffer leaves the noted ones for good.
    void ForgetGpuBufferWrites(BufferMetal& buffer);
    // Ends the pass, commits and waits until the GPU completed everything recorded.
    void WaitForGpuBufferWrites();
    // A job cannot wait, and its batch's uploads run ahead of the frame's
    // work: before a batch, the GPU writes the frame and earlier jobs noted
    // are waited for when they went into a version a job of the batch may
    // write or rename from (a buffer's current one), so that it finds their bytes.
    void FinishGpuBufferWrites();
    // Job devices use the frame device's default streams and vertex declarations.
    GfxBuffer* GetDefaultVertexBuffer(int32_t index) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override;

    // The Metal device textures are made on.
    void SetMetalDevice(MTLDevice* device) { m_MetalDevice = device; }
    MTLDevice* GetMetalDeviceObject() const { return m_MetalDevice; }

    // Render passes: the render encoder of the bound targets, opened when missing.
    MTLRenderCommandEncoder* EnsureRenderEncoder();
    MTLRenderPassDescriptor BuildRenderPassDescriptor();
    // Runs an empty pass that clears a surface whose textures were re-created,
    // before a resolve or copy writes part of it.
    void InitializeSurfaceIfNeeded(RenderSurfaceBase* surface);
    // Binds the display's surfaces as this frame's back buffer and releases
    // the texture versions that completed frames no longer need.
    void AttachBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    // Frees the texture and buffer versions that only completed frames used.
    void ReleaseCompletedFrameResources();
    // The body of Clear and ClearTargets: through the next pass's load actions
    // when possible, else by drawing.
    void ClearRenderTargets(uint32_t flags, const ColorRGBA* colors, int32_t colorCount, uint32_t colorMask, int32_t stencil, float depth);
    // Draws a full-target quad writing the colour (into colorTarget), depth and stencil the flags name.
    void ClearWithShader(uint32_t flags, const ColorRGBA& color, int32_t colorTarget, int32_t stencil, float depth);
    // The newest device frame (version) whose work the GPU completed.
    virtual uint64_t GetLastCompletedVersion() const { return 0; }

    // Lifetime and queries.
    void InvalidateState() override;
    bool QueryDeviceFlag() override { return false; }
    bool CanSetMaxQueuedFramesImmediately() override { return false; }
    int32_t GetGraphicsJobCount(int32_t itemCount) override;
    int32_t GetMinGraphicsJobItemCount() override { return 100; }

    // Render state.
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state) override { m_BlendState = state; }
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) override;
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetInvertCulling(bool invert) override;
    void SetForcedCullMode(int32_t cullMode) override;
    void SetWireframe(bool wireframe) override;
    bool GetWireframe() override { return m_FillMode == 1; }
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    void SetInvertProjectionMatrix(bool enable) override;
    void SetFrontFaceFlip(bool flip) override;
    const DeviceBlendState* GetBlendState() const { return m_BlendState; }
    const DeviceRasterState* GetRasterState() const { return m_RasterState; }
    const DeviceDepthState* GetDepthState() const { return m_DepthState; }
    const DeviceStencilState* GetStencilState() const { return m_StencilState; }
    int32_t GetStencilRef() const { return m_StencilRef; }

    // Viewport and scissor.
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    RectInt GetScissorRect() const override { return m_ScissorRect; }

    // Single-pass stereo.
    void SetStereoViewport(const RectInt& rect) override;
    void EnableStereoScissor() override { m_ScissorEnabled = true; }
    void SetStereoScissorRect(const RectInt& rect) override;
    // The eye index, and unless only the eye switches, the slot's matrix block, go
    // to the bound programs' stereo constant buffers.
    void SetStereoConstants(int32_t slot, uint32_t flags) override;
    void SetStereoEyeParameters(bool, int32_t, int32_t, const void*) override {}
    void RestoreStereoConstants(bool, const void*) override {}
    void SetStereoMatrixConstant(bool, int32_t, const Matrix4x4f&) override {}
    void StereoReservedHook(bool, int32_t, const Vector4f&) override {}
    void DrawBuffersStereo(const StereoDrawArgs& draw, int32_t instanceMultiplier) override;

    // Draws (GfxDeviceMetalDraw.cpp). The programs to draw with are set in
    // GetDrawState().programs; geometry names the vertex layout and streams.
    MetalDrawState& GetDrawState() { return *m_Draw; }
    // `memo` (batched draws) skips the pipeline lookup when the key repeats.
    MetalPreparedDraw PrepareDraw(const MetalDrawGeometry& geometry, int32_t topology, bool applyBuiltins,
                                  MetalBatchPipelineMemo* memo = nullptr);
    // One pass of a draw: each range's instances times `instanceMultiplier`.
    void DrawGeometry(GfxBuffer* indexBuffer, int32_t topology, const MetalDrawGeometry& geometry, const DrawBuffersRange* ranges,
                      int32_t rangeCount, uint32_t instanceMultiplier = 1);
    void DrawGeometryIndirect(GfxBuffer* indexBuffer, int32_t topology, const MetalDrawGeometry& geometry, GfxBufferID arguments,
                              uint32_t offset);
    // A vertex declaration made by this device's GetVertexDeclaration names the layout.
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override;
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override;
    void DrawBuffersIndirect(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                             int32_t streamCount, GfxBufferID argumentBuffer, uint32_t argumentOffset, VertexDeclaration* declaration) override;
    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
    void DrawNullGeometryIndirect(int32_t topology, GfxBufferID arguments, uint32_t offset) override;
    void DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount,
                                 int32_t firstIndex) override;
    void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID indexBuffer, GfxBufferID arguments, uint32_t offset) override;
    // The texture and sampler table, made once the Metal device is known (null before).
    MetalTextureBindings* GetTextureBindings();

    // Frame and GPU fences.
    bool IsReadyToBeginFrame() override { return true; }
    void InsertGPUFence(GfxGpuFence& fence) override;
    bool HasGPUFencePassed(GfxGpuFence fence) override;

    // Buffers and operations that the Metal resource code provides.
    GfxBuffer* CreateDynamicChunkBuffer(DynamicVBOChunkMemory** memory, uint64_t size, uint32_t stride, uint32_t target, int32_t usage) override;
    void SetBufferData(GfxBuffer* buffer, const void* data, size_t size) override;
    void UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode) override;
    void UpdateBufferRanges(GfxBuffer* buffer, const BufferRange* ranges, int32_t count, size_t begin, size_t end) override;
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override;
    void EndBufferWriteImpl(GfxBuffer* buffer, size_t bytesWritten) override;
    void* BeginBufferWriteThreadable(GfxBuffer* buffer, size_t offset, size_t size) override;
    bool EndBufferWriteThreadable(GfxBuffer* buffer, size_t bytesWritten) override;
    void SetTextures(int32_t stage, int32_t count, const GfxTextureBinding* bindings) override;
    void SetShaderProperties(const ShaderPropertySheet& properties) override;
    // A constant-buffer handle on this device carries the buffer's 64-bit key.
    void UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size) override;
    // Resizes the buffers to the sizes their bind infos carry; the stage plays no part.
    void SetConstantBuffers(ConstantBufferHandle* const* buffers, const uint64_t* bindInfos, int32_t count, int32_t stage) override;
    void InvalidateConstantBuffers(ConstantBufferHandle* const* buffers, int32_t count) override;
    void SetShadersThreadable(const GfxProgramStages& stages) override;
    bool IsShaderActive(int32_t stage) const override;
    // A bound program is unbound first: the draw state points into it.
    void DestroyGpuProgram(GpuProgram* program) override;
    void DestroySubProgram(SubProgram* subProgram) override;
    void BeginGpuCapture(int32_t kind, const char* destination) override;
    void EndGpuCapture() override;
    void SetGpuCaptureOptions(int32_t kind, const char* destination) override;
    void DiscardContents(RenderSurfaceBase* surface) override;
    RenderSurfaceBase* GetActiveRenderColorSurface(int32_t index) override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() override;
    int32_t GetActiveRenderTargetCount() override;
    size_t GetRenderSurfaceSize(bool color) override;
    RenderSurfaceBase* AllocRenderSurface(bool color) override;
    void DeallocRenderSurface(RenderSurfaceBase* surface) override;
    void CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source) override;
    void DiscardRenderSurfaceContents(RenderSurfaceBase* surface, uint32_t flags) override;
    // The back-buffer records are re-described in place: the pass bound to them closes and unbinds first.
    void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    // Debug labels: " MSAA" after the name of a multisampled texture, " resolved" after that for its resolve.
    void SetTextureName(TextureID texture, const char* name) override;
    // The empty program (kind -1) is no Metal program and keeps no name.
    void SetProgramName(GpuProgram* program, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    // A record that shares another surface's textures makes them its texture id's.
    void RegisterRenderSurfaceTexture(RenderSurfaceBase* surface, TextureID texture) override;
    // Profiler regions become debug groups of the context.
    void BeginProfileEvent(ProfilerMarker* marker) override;
    void EndProfileEvent(ProfilerMarker* marker) override;
    bool CreateColorSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override;
    bool CreateDepthSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override;
    // The host's Metal texture (borrowed, as by RegisterNativeTexture) becomes the surface's, under its texture id.
    bool CreateColorSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native) override;
    bool CreateDepthSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native) override;
    void DestroyRenderSurfaceResources(RenderSurfaceBase* surface) override;
    void ResizeRenderSurface(RenderSurfaceBase* surface, float widthScale, float heightScale) override;
    bool BindDepthSurfaceTextureResources(TextureID texture, RenderSurfaceBase* surface, uint32_t flags) override;
    void UnbindDepthSurfaceTexture(TextureID texture, RenderSurfaceBase* surface) override;
    void BeginFrame() override {}
    void EndFrame() override {}
    void PresentFrame() override {}
    void FinishCommands() override {}
    void SetVSyncCount(int32_t count) override { (void)count; }
    void ApplyBuiltinMatrices() override;
    // Random-write targets of the fragment stage (GfxDeviceMetalRandomWrite.cpp):
    // index i holds a texture or a buffer; draws bind them.
    void SetRandomWriteTargetTexture(int32_t index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    bool HasRandomWriteTargets() const override { return m_HighestRandomWrite != -1; }
    void BindRandomWriteTargets();
    // A draw that could not be encoded wrote none of its target buffers.
    void LoseRandomWriteBuffers();

    // What a job context answers: it only records the draws of its job, so
    // whatever creates, uploads, copies, reads back, computes, presents or
    // submits is refused here and done by the frame's device (GfxDeviceMetal).
    bool IsJobDevice() const override { return true; }
    // The frame device cleared the pass the job draws into.
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override
    {
        (void)clearFlags, (void)color, (void)depth, (void)stencil;
    }
    void ClearTargets(uint32_t clearFlags, const ColorRGBA* colors, int32_t colorCount, uint32_t targetMask, float depth, int32_t stencil) override
    {
        (void)clearFlags, (void)colors, (void)colorCount, (void)targetMask, (void)depth, (void)stencil;
    }
    bool SupportsPlatformFeature() override { return false; }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override { (void)desc; return nullptr; }
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override { (void)buffer, (void)data, (void)mode; }
    void ReleaseBuffer(GfxBuffer* buffer) override { (void)buffer; }
    void CopyBuffer(GfxBufferID source, GfxBufferID destination) override { (void)source, (void)destination; }
    void SetTextureParams(TextureID texture, const GfxSamplerParams& params) override { (void)texture, (void)params; }
    void DeleteTexture(TextureID texture) override { (void)texture; }
    void UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                         GraphicsFormat format, int32_t mipCount, uint32_t flags) override
    {
        (void)texture, (void)dimension, (void)data, (void)size, (void)width, (void)height, (void)format, (void)mipCount, (void)flags;
    }
    void UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format, int32_t mipCount,
                           uint32_t flags) override
    {
        (void)texture, (void)data, (void)size, (void)faceSize, (void)format, (void)mipCount, (void)flags;
    }
    void UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                         GraphicsFormat format, int32_t mipCount, uint32_t flags) override
    {
        (void)texture, (void)data, (void)size, (void)width, (void)height, (void)depth, (void)format, (void)mipCount, (void)flags;
    }
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override { (void)source, (void)destination; }
    void SetRenderTargets(const RenderTargetSetup& setup) override { (void)setup; }
    void UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width,
                                          int32_t height, GraphicsFormat format) override
    {
        (void)texture, (void)data, (void)size, (void)mip, (void)x, (void)y, (void)width, (void)height, (void)format;
    }
    bool ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        (void)image, (void)x, (void)y, (void)width, (void)height;
        return false;
    }
    bool ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                    int32_t destinationY) override
    {
        (void)image, (void)x, (void)y, (void)width, (void)height, (void)destinationX, (void)destinationY;
        return false;
    }
    void GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y, int32_t width,
                               int32_t height) override
    {
        (void)surface, (void)resolveSurface, (void)x, (void)y, (void)width, (void)height;
    }

    // Answers both Metal classes share.
    bool HasCPUFencePassed(GfxCpuFence fence) override;
    int32_t GetCurrentTargetWidth() const override;
    int32_t GetCurrentTargetHeight() const override;
    bool IsCurrentTargetBackBuffer() override;

protected:
    // Advances the buffer version counter (at each submit and when the back buffer is attached).
    uint64_t AdvanceVersionCounter()
    {
        AdvanceWriteWindowEpoch();
        return ++m_VersionCounter;
    }
    // The rectangle in the current target's top-left orientation.
    RectInt FlipRect(const RectInt& rect) const;
    void SetRenderTargetsInternal(const RenderTargetSetup& setup, const float (*clearColors)[4], const float* depthStencil);
    // One change of bound targets in the frame statistics.
    static void CountRenderTargetChange();

    MetalContext m_Context;
    MTLDevice* m_MetalDevice = nullptr;
    std::unique_ptr<MetalClearShader> m_ClearShader;

private:
    void DrawBuffersCommon(const MetalPreparedDraw& draw, GfxBuffer* indexBuffer, uint32_t indexSize, const MetalDrawGeometry& geometry,
                           const DrawBuffersRange* ranges, int32_t rangeCount, uint32_t instanceMultiplier);
    void DrawNullGeometryCommon(int32_t topology, BufferMetal* indexBuffer, int32_t count, int32_t instanceCount, int32_t firstIndex);
    void DrawIndexedNullGeometryIndirectCommon(int32_t topology, BufferMetal* indexBuffer, GfxBufferID arguments, uint32_t offset);
    // Binds the default stream where the program reads more streams than the draw has.
    bool EnsureVertexStreams(const MetalPreparedDraw& draw, const MetalDrawGeometry& geometry);
    // Binds the default stream buffer at each stream the vertex program reads but the geometry has no buffer for.
    bool BindMissingStreams(int32_t stage, uint32_t firstSlot, const MetalDrawGeometry& geometry);
    // Binds each stream's buffer from `firstSlot` of `stage`; `baseVertex` moves each offset.
    void BindStreamBuffers(int32_t stage, uint32_t firstSlot, const MetalDrawGeometry& geometry, int32_t baseVertex);
    // The tessellated draw's two forms, one range each; false when nothing may be drawn.
    bool EncodeTessellationVertexKernel(const MetalPreparedDraw& draw, const TessellationRangeInput& input);
    bool EncodeTessellationDirect(const MetalPreparedDraw& draw, const TessellationRangeInput& input);
    // The kernels' compute inputs: constants, temporary buffers, indices, streams and textures.
    void BindTessellationKernelInputs(const TessellationRangeInput& input, const TessellationDirectSlots& slots);
    // Through the slot cache; `baseVertex` moves each stream's offset.
    void BindVertexStreams(const MetalPreparedDraw& draw, const MetalDrawGeometry& geometry, int32_t baseVertex);
    // Reads the arguments on the CPU when the GPU cannot, moving the streams by
    // an indexed draw's base vertex; false when the draw was skipped.
    bool EncodeIndirectDraw(const MetalPreparedDraw& draw, int32_t topology, GfxBuffer* indexBuffer, const MetalDrawGeometry& geometry,
                            GfxBuffer* arguments, uint32_t offset);
    void FlushDrawBindings();
    // One command of a batch; advances `textures` past the bindings it owns,
    // also when it draws nothing (no geometry record yet included).
    void DrawBatchCommand(const DrawBuffersBatchCommand& command, const DrawBuffersBatchGeometry* geometry, const DrawBuffersRange* ranges,
                          const GfxTextureBinding*& textures, const MetalScratchBufferArea* constants, uint32_t constantOffset,
                          const DrawBuffersBatch& batch, MetalBatchPipelineMemo& memo);
    void CountDraw(int32_t topology, uint32_t count, uint32_t instances, bool firstRange);
    uint32_t GetStereoInstanceFactor() const;
    // The eye passes of a draw without a stereo support pass of its own: bit 0
    // for the current eye, bit 1 for the other one.
    uint32_t GetEyePasses(bool perEyeInInstancedStereo) const;
    // Runs `encode` once per eye pass, moving to the other eye before the second.
    template <typename Encode>
    void ForEachEyePass(uint32_t passes, const Encode& encode);

    void ReapplyEncoderState();

    const DeviceBlendState* m_BlendState = nullptr;
    const DeviceRasterState* m_RasterState = nullptr;
    const DeviceDepthState* m_DepthState = nullptr;
    const DeviceStencilState* m_StencilState = nullptr;
    // Shared with the threads that record parallel jobs.
    std::shared_ptr<GfxDeviceStateCaches> m_StateCaches;
    MetalDrawState* m_Draw;
    bool m_PipelineDirty = true;
    bool m_DepthStencilDirty = true;
    bool m_FrontFaceFlip = false;
    int32_t m_FillMode = 0;
    bool m_SRGBWrite = false;
    RectInt m_Viewport;
    RectInt m_ScissorRect;
    bool m_ScissorEnabled = false;
    uint64_t m_VersionCounter = 1;
    // The native pass being recorded (GfxDevice keeps its storage), and its remap.
    const RenderPassSetup* m_NativePass = nullptr;
    uint64_t m_OutputRemap = kNoOutputRemap;
    static constexpr int32_t kRandomWriteTargetCount = 8;
    TextureID m_RandomWriteTextures[kRandomWriteTargetCount] = {};
    GfxBufferID m_RandomWriteBuffers[kRandomWriteTargetCount] = {};
    int32_t m_HighestRandomWrite = -1;
    // Set on job devices while they run a job.
    GfxDeviceMetalBase* m_FrameDevice = nullptr;
    MetalCommandBufferList* m_JobBatch = nullptr;
    std::vector<JobFence> m_JobFences;
    std::vector<BufferMetal*> m_PendingCarryBuffers;
    // Jobs binding buffers their programs write read it beside the frame.
    std::atomic<uint64_t> m_GpuBufferWaits{0};
    std::atomic<int32_t> m_RunningJobs{0};
    // Buffers whose current version had a GPU write noted since the latest wait.
    Mutex m_NotedLock;
    std::vector<BufferMetal*> m_NotedBuffers;
};

