#pragma once
// The Metal device that owns the frame: it paces, begins, presents and submits
// frames and commits the command buffers the context hands it.

#include <map>
#include <vector>

#include "core/strings/String.h"
#include "graphics/metal/GfxDeviceMetalBase.h"

class FinalBlitter;
class FrameTimingManagerMetal;
class FrameCompletionTrackerPool;
class MetalJobDevicePool;
class Image;
class MTLCommandQueue;
class MetalSubmissionQueue;
class MetalTimestampResults;
struct MetalBufferSlots;
struct ComputeProgramMetal;
class MTLComputeCommandEncoder;
class MTLTexture;
class NSBundle;
class VertexDeclarationCacheMetal;
struct TextureCopyDescriptor;
struct TextureCopyRegion;

class GfxDeviceMetal : public GfxDeviceMetalBase
{
public:
    // `queue` stands for the main display surface's queue.
    GfxDeviceMetal(MemLabelId label, std::shared_ptr<MTLCommandQueue> queue);
    ~GfxDeviceMetal() override;

    void OnThreadOwnershipChanged(bool workerOwns) override { (void)workerOwns; }
    void CommitCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode) override;
    void WaitForCommittedWork() override;
    void* GetNativeGfxDevice() override;
    // The registered Metal texture of the id, and the buffer's current Metal buffer; null when there is none.
    void* GetNativeTexturePointer(TextureID texture) override;
    void* GetNativeBufferPointer(GfxBuffer* buffer) override;

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    void BlitToBackBuffer(RenderSurfaceBase* surface) override;
    double WaitForNextFrame() override;
    void SubmitCommands() override;
    void FinishCommands() override;
    // The submission thread first waits for the batches' jobs and the jobs
    // their devices recorded, and commits what they encoded.
    void WaitForFrameJobs() override;
    void SetVSyncCount(int32_t count) override { (void)count; }
    uint64_t GetLastCompletedVersion() const override;
    // One shared declaration per layout, kept until the device goes.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override;
    bool IsJobDevice() const override { return false; }
    bool SupportsPlatformFeature() override { return true; }
    bool HasPresentSync() override { return true; }
    bool IsPresentAfterDraw() override { return true; }
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    // The scales go to the frame-timing records.
    void UpdateDynamicResolutionScale(const DynamicResolutionParams& params) override;
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override;
    void ClearTargets(uint32_t clearFlags, const ColorRGBA* colors, int32_t colorCount, uint32_t targetMask, float depth, int32_t stencil) override;

    // Buffers (GfxDeviceMetalBuffers.cpp).
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override;
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override;
    void ReleaseBuffer(GfxBuffer* buffer) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override;
    void UpdateBufferById(GfxBufferID buffer, const void* data, size_t offset, size_t size) override;
    void GetBufferDataById(GfxBufferID buffer, void* destination, size_t size, size_t offset) override;
    void SetBufferCounterValue(GfxBufferID buffer, uint32_t value) override;
    void CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset) override;
    // The source's current contents into the destination's, on the GPU (GfxDeviceMetalCopies.cpp).
    void CopyBuffer(GfxBufferID source, GfxBufferID destination) override;

    // Textures, uploads and readback (MetalTextureUploads.cpp, MetalReadback.cpp).
    void SetTextureParams(TextureID texture, const GfxSamplerParams& params) override;
    void DeleteTexture(TextureID texture) override;
    // A native texture is borrowed: the host keeps it alive while it is registered.
    void RegisterNativeTexture(TextureID texture, void* native, int32_t dimension) override;
    void UnregisterNativeTexture(TextureID texture) override { DeleteTexture(texture); }
    // The source's texture goes to the destination id, and the source id is freed.
    void TransferTextureResource(TextureID destination, TextureID source) override;
    // Reads only the caps and what was fixed when the device was made: callable from any thread.
    bool RefusesTextureUpload(const TextureUploadShape& shape) const override;
    void UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                         GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format, int32_t mipCount,
                           uint32_t flags) override;
    void UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                         GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void UploadTexture2DArray(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                              GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void UploadTextureCubeArray(TextureID texture, const void* data, size_t size, int32_t faceSize, int32_t cubeCount, GraphicsFormat format,
                                int32_t mipCount, uint32_t flags) override;
    void UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width,
                                          int32_t height, GraphicsFormat format) override;
    // Staged updates: a staging buffer per update id that the caller fills
    // between Begin and End, then copied region by region on the blit encoder.
    int32_t UpdateTextureSubData(TextureID texture, const TextureUpdateRegion& region) override;
    void ForgetTextureUpdate(int32_t updateId) override;
    TextureUpdateMapping BeginTextureUpdate(int32_t updateId) override;
    void EndTextureUpdate(int32_t updateId, const TextureUpdateRegion* regions, int32_t count) override;
    bool ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                    int32_t destinationY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y, int32_t width,
                               int32_t height) override;
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void ResolveDepthSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void GenerateMips(TextureID texture) override;
    void CopyTexture(TextureID source, TextureID destination) override;
    void CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, TextureID destination, int32_t destinationElement,
                            int32_t destinationMip) override;
    void CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y, int32_t width, int32_t height,
                           TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
                           int32_t destinationY) override;
    // The asynchronous upload path (GfxDeviceMetalAsyncUploads.cpp): UploadTexture
    // makes the job, PrepareTextureUpload its texture and ExecuteTextureUpload
    // its contents, on any thread; FinishTextureUpload registers the texture
    // on the device's thread and frees the job.
    bool CreateTexture2D(TextureID texture, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount,
                         uint32_t flags, uint8_t* outFlags) override;
    TextureUploadJob* UploadTexture(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                                    GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    using GfxDeviceMetalBase::ExecuteTextureUpload;
    using GfxDeviceMetalBase::FinishTextureUpload;
    using GfxDeviceMetalBase::PrepareTextureUpload;
    bool PrepareTextureUpload(TextureUploadJob& job, void** jobData);
    void ExecuteTextureUpload(TextureUploadJob& job, void* jobData);
    void ReleaseTextureUploadData(void* jobData) override;
    void FinishTextureUpload(TextureUploadJob* job);
    // Asynchronous readback (GfxDeviceMetalAsyncReadback.cpp).
    GfxAsyncReadbackData* CreateAsyncReadbackData() override;
    void DeleteAsyncReadbackData(GfxAsyncReadbackData* data) override;
    void RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request) override;
    void UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait) override;

    // Compute (GfxDeviceMetalCompute.cpp).
    GfxComputeProgram CreateComputeProgram(const ComputeProgramData& data) override;
    void DestroyComputeProgram(GfxComputeProgram& program) override;
    void SetComputeConstantBuffers(int32_t count, ConstantBufferHandle* const* buffers, const uint32_t* sizes, const uint32_t* offsets,
                                   const int32_t* bindPoints, const void* data) override;
    void SetComputeResources(const ComputeResourceBindings& bindings) override;
    void SetComputeProgram(GfxComputeProgram program) override;
    void DispatchComputeProgram(GfxComputeProgram program, uint32_t x, uint32_t y, uint32_t z) override;
    void DispatchComputeProgramIndirect(GfxComputeProgram program, GfxBufferID arguments, uint32_t offset) override;

    // Sparse textures (GfxDeviceMetalSparseTextures.cpp): (1, 1) and nothing
    // made without sparse support or before OS 13.
    SparseTileSize CreateSparseTexture(TextureID texture, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount) override;
    void UpdateSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const void* data, uint32_t size,
                                 uint32_t rowBytes) override;

    // GPU captures (GfxDeviceMetalCapture.cpp): begin and end at once, or
    // capture exactly the next frame, from its start to its present.
    void BeginGpuCapture(int32_t kind, const char* destination) override;
    void EndGpuCapture() override;
    void SetGpuCaptureOptions(int32_t kind, const char* destination) override;

    // GPU timer queries (GfxDeviceMetalTimerQueries.cpp): a query is a sample
    // index of the context's counter buffer; CreateTimerQuery answers 1 when
    // the sample was taken, 0 when it could not be.
    bool BeginTimerQueries() override;
    void EndTimerQueries() override;
    GfxTimerQuery CreateTimerQuery(int32_t index) override;
    void ResolveTimerQueries(uint32_t first, uint32_t count) override;
    bool GetTimerQueryData(uint64_t* values, uint32_t first, uint32_t count) override;
    void MeasureTimerQueryStart(GfxTimerQuery index) override;
    void MeasureTimerQueryEnd(GfxTimerQuery index) override;
    bool GetTimerQueryElapsed(GfxTimerQuery index, uint64_t* ticks) override;

    // Copies every slice and level two native textures share, converting formats as needed.
    void CopyNativeTexture(MTLTexture* source, MTLTexture* destination);
    // Reads a rectangle (engine orientation) of the surface into `out`, waiting for the GPU:
    // from the level and slice the pass renders into, or with `boundLevel` false from the
    // top level (a cube's bound face still picked).
    bool ReadTexturePixels(RenderSurfaceBase* surface, int32_t x, int32_t y, int32_t width, int32_t height, Image& out,
                           bool boundLevel = true);


    // A render pass of the bound targets that several threads record into:
    // each recording context takes a sub-encoder of it when it needs one.
    // Ending it chooses the deferred store actions and closes the pass.
    MTLParallelRenderCommandEncoder* BeginParallelRenderEncoder();
    void EndParallelRenderEncoder();
    // An open parallel pass ends with its command buffer's commit.
    void EndCurrentRenderPass(MetalCommitWaitMode waitMode) override;
    MTLParallelRenderCommandEncoder* GetParallelRenderEncoder() override { return m_ParallelEncoder.get(); }
    // With native graphics jobs each job records into a sub-encoder of the
    // parallel pass through a job device (GfxDeviceMetalParallelJobs.cpp).
    void ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                   const JobFence& fence) override;
    const MTLRenderPassDescriptor* GetParallelRenderPass() const override { return m_ParallelPass.get(); }

    // The display's colour and depth surfaces, attached as the back buffer
    // when each frame begins (the display layer keeps them current).
    void SetDisplaySurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
    {
        m_DisplayColor = color;
        m_DisplayDepth = depth;
    }

private:
    // The active targets' contents survive the pass ending: load, and with `store` also store.
    void KeepActiveTargetContents(bool store);
    // Grabs of differing formats: through a CPU image converted to RGBA16 float.
    void GrabThroughCPU(RenderSurfaceBase* sourceSurface, RenderSurfaceBase* destinationSurface, int32_t x, int32_t y, int32_t width,
                        int32_t height);
    void RequestBufferReadback(GfxAsyncReadbackData& data, const GfxAsyncReadbackRequest& request);
    void RequestTextureReadback(GfxAsyncReadbackData& data, const GfxAsyncReadbackRequest& request);
    // The open compute encoder, or a new one after the render pass ends.
    MTLComputeCommandEncoder* EnsureComputeEncoder();
    // Notes the bytes of the last resource set's buffers a dispatch of the
    // program writes (write buffers, and those with a counter) as lost: it wrote none of them.
    void LoseComputeWrites(const ComputeProgramMetal& program);
    // The encoder a dispatch of the program goes in, with the program set; null after losing its writes.
    MTLComputeCommandEncoder* ComputeEncoderForDispatch(GfxComputeProgram program);
    // Binds on the dispatch's encoder what an encoder ended before the dispatch had bound.
    void RebindComputeResources(MTLComputeCommandEncoder& encoder, GfxComputeProgram program, const MetalBufferSlots& slots);
    // The body of the texture copies (draw copies through m_CopyBlitter).
    void CopyTextureCommon(TextureCopyDescriptor& descriptor, const TextureCopyRegion& region);
    // Makes a new texture for the id from the data (flag 0x20: an empty one
    // when the id has neither data nor a texture).
    void UploadTextureCommon(TextureID id, int32_t dimension, GraphicsFormat format, const void* data, size_t size, size_t sliceSize,
                             int32_t width, int32_t height, int32_t depth, int32_t mipCount, uint32_t flags);
    // Ends the frame's render pass, submits its command buffer and advances the frame number.
    void SubmitFrame();
    void Submit(MetalCommitWaitMode waitMode);

    uint64_t m_LastBeginFrame = 0;
    RenderSurfaceBase* m_DisplayColor = nullptr;
    RenderSurfaceBase* m_DisplayDepth = nullptr;
    // The back buffer describes the display's surfaces, attached at a frame's begin.
    bool m_BackBufferFromDisplay = false;
    std::shared_ptr<MTLParallelRenderCommandEncoder> m_ParallelEncoder;
    std::unique_ptr<MTLRenderPassDescriptor> m_ParallelPass;
    std::unique_ptr<VertexDeclarationCacheMetal> m_VertexDeclarations;
    std::unique_ptr<FinalBlitter> m_CopyBlitter;
    // Commits, on their own thread with native graphics jobs.
    std::unique_ptr<MetalSubmissionQueue> m_Submission;
    std::unique_ptr<FrameCompletionTrackerPool> m_Trackers;
    std::unique_ptr<MetalJobDevicePool> m_JobDevices;
    std::unique_ptr<FrameTimingManagerMetal> m_FrameTiming;
    // The compute program whose state the open compute encoder has.
    GfxComputeProgram m_ComputeProgram = nullptr;
    // The buffers the last resource set bound by id, at their slots, whether
    // it gave the dispatches them to write, and whether they reached an encoder.
    struct ComputeBufferById
    {
        GfxBufferID buffer;
        uint32_t slot;
        bool written;
    };
    std::vector<ComputeBufferById> m_ComputeBuffers;
    bool m_ComputeWritesBound = false;
    // The capture SetGpuCaptureOptions asked for, and whether the frame's capture runs.
    bool m_CaptureRequested = false;
    bool m_CaptureRunning = false;
    int32_t m_CaptureKind = 0;
    core::string m_CaptureDestination;
    // Resolved timestamps (all ones until resolved), between BeginTimerQueries and EndTimerQueries.
    std::shared_ptr<MetalTimestampResults> m_TimestampResults;
    // Per query index: CPU start, CPU end, GPU start, GPU end, relating the two clocks.
    struct ClockCorrelation
    {
        uint64_t cpuStart = 0;
        uint64_t cpuEnd = 0;
        uint64_t gpuStart = 0;
        uint64_t gpuEnd = 0;
    };
    std::unique_ptr<ClockCorrelation[]> m_ClockCorrelations;
    // The newest commit, waited for at destruction.
    std::shared_ptr<MTLCommandBuffer> m_LastCommitted;
    // The newest version of this device whose command buffers all completed:
    // version numbers start again with each device. Completion handlers keep it
    // alive past the device.
    std::shared_ptr<std::atomic<uint64_t>> m_CompletedVersion = std::make_shared<std::atomic<uint64_t>>(0);
    // The staged texture updates by update id (device thread only).
    struct TextureUpdate
    {
        std::shared_ptr<MTLBuffer> buffer;
        uint32_t rowPitch = 0;
        GraphicsFormat format = kGraphicsFormatNone;
    };
    std::map<int32_t, TextureUpdate> m_TextureUpdates;
};

// The display layer's frame steps. The display layer sits above the device,
// so it fills these slots; an empty slot is skipped.
struct MetalDisplayHooks
{
    // As a frame begins: the displays take their frame's surfaces.
    void (*startFrame)() = nullptr;
    // At present, before the frame's command buffer is committed: the
    // displays resolve, hand their frames on and schedule their drawables.
    void (*present)() = nullptr;
    // After the commit: the displays let go of the frame's drawables.
    void (*endFrame)() = nullptr;
    // The refresh rate of a display in frames per second; 0 when there is no such display.
    int32_t (*displayRefreshRate)(int32_t display) = nullptr;
    // The next drawable texture of a display surface record; null when none is available.
    std::shared_ptr<MTLTexture> (*acquireDrawable)(void* displaySurface) = nullptr;
    // The Metal framework bundle the player layer loaded.
    NSBundle* (*metalBundle)() = nullptr;
};
MetalDisplayHooks& GetMetalDisplayHooks();

// The frame's device, or null.
GfxDeviceMetal* GetGfxDeviceMetal();
// The frame's open command buffer, created when missing; the display layer
// schedules each drawable's presentation on it.
MTLCommandBuffer* GetDisplayCommandBuffer();
