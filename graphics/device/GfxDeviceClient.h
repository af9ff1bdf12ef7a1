#pragma once
// The device the engine talks to when rendering runs on a render thread: it has
// the whole device interface, but records one command per call into a stream
// that the render-thread worker replays on the real (platform) device. Without
// a worker thread (threading mode 1) it forwards every call at once.
//
// Operations whose commands are not recorded yet run on the real device on the
// calling thread, between a hand-over of thread ownership and its return, so
// they stay in order with the recorded ones.

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandIds.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/RenderSurface.h"

class GfxDeviceWorker;
class Semaphore;
class ThreadedDisplayList;
class ThreadedStreamBuffer;
struct GfxClientStateCaches;
struct GfxCmdCopyTexture;
struct GfxCmdSurfaceRef;
struct GfxCmdLinkedSurface;
struct GfxCmdPresentFrame;
struct GfxCmdUploadTexture;
struct GfxRecordingContext;
struct GfxListLeftValues;

class GfxDeviceClient : public GfxDevice
{
public:
    static constexpr uint32_t kWorkerStreamSize = 8u * 1024u * 1024u;

    // `threaded`: a worker thread replays the stream; otherwise every call is forwarded.
    GfxDeviceClient(bool threaded, uint32_t workerStreamSize);
    ~GfxDeviceClient() override;
    // A graphics-job client (GfxDeviceClientJobs.cpp): it records into a block
    // stream over the stream block pool, which `owner`'s render thread splices
    // into the main stream; it shares `owner`'s worker and real device.
    explicit GfxDeviceClient(GfxDeviceClient& owner);
    bool IsJobClient() const { return m_OwnedWorker == nullptr; }
    // What the render thread signals for this job client's synchronous commands.
    Semaphore& GetJobCompletion() { return *m_JobCompletion; }
    // Render thread, once a job's stream has run: its blocks go back to the pool.
    void ResetJobStream();
    // Ends a job client's stream: the render thread, which waits at the splice
    // for what is recorded here, goes back to the main stream and returns the
    // client to the pool. Every prepared client must end, or the render thread waits for ever.
    void EndJobStream();

    void SetRealDevice(GfxDevice* device);
    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    GfxDeviceWorker& GetWorker() { return *m_Worker; }
    ThreadedStreamBuffer* GetWorkerStream() { return m_WorkerStream.get(); }
    bool IsThreaded() const { return m_Threaded; }
    bool IsThreadedRecording() const { return m_Recording; }
    uint32_t GetPresentCount() const { return m_PresentCount; }

    // Commits the stream; wakes the worker when `force` is set or it waits.
    void SubmitStream(bool force);
    // Engine graphics shutdown: the worker ends and every later call runs on this thread.
    void StopThreading();
    // Nanoseconds the main thread spent blocked on a full ring.
    static uint64_t GetMainThreadWaitNanoseconds();
    static void ResetMainThreadWaitNanoseconds();

    // Display lists (GfxDeviceClientDisplayList.cpp). Until the end, calls go
    // into the list's own stream; only one list is open at a time.
    bool BeginDisplayListRecording();
    // Replays the new list once with `properties`; a list that recorded
    // single-use data is dropped (false, null), else handed out with its creator's reference.
    bool EndDisplayListRecording(ThreadedDisplayList** list, const ShaderPropertySheet* properties);
    bool IsRecordingDisplayList() const { return m_RecordingDepth > 0; }
    void CallDisplayList(ThreadedDisplayList& list, const ShaderPropertySheet* properties);
    // Where program binding leaves the patches of the current recording.
    GfxRecordingContext& GetCurrentRecordingContext() { return *m_Contexts[m_RecordingDepth]; }

    // Recorded or answered by the client itself.
    void InvalidateState() override;
    bool CanSetMaxQueuedFramesImmediately() override;
    void SetMaxQueuedFrames(int32_t frames) override;
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override;
    void ClearTargets(uint32_t clearFlags, const ColorRGBA* colors, int32_t colorCount, uint32_t targetMask, float depth, int32_t stencil) override;
    void SetInvertProjectionMatrix(bool enable) override;
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) override;
    void SetStencilReference(int32_t stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetInvertCulling(bool invert) override;
    void SetForcedCullMode(int32_t cullMode) override;
    void SetWireframe(bool wireframe) override;
    bool GetWireframe() override { return m_Wireframe; }
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void UpdateViewProjectionMatrix() override;
    void ApplyStereoEyeMatrices(int32_t eye) override;
    void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix) override;
    void SetStereoEyeViewport(int32_t eye, const RectInt& rect) override;
    void SetStereoScissorRects(const RectInt* rects) override;
    void NotifyStereoSetup(int32_t a, int32_t b, int32_t c, int32_t d) override;
    void SetStereoActiveEye(int32_t eyeMask) override;
    void PushStereoMatrices() override;
    void PopStereoMatrices() override;
    void SetFrontFaceFlip(bool flip) override;
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    RectInt GetScissorRect() const override { return m_ScissorRect; }
    void SetTextures(int32_t stage, int32_t count, const GfxTextureBinding* bindings) override;
    void SetSamplers(int32_t stage, int32_t count, const GfxSamplerBinding* bindings) override;
    void SetTextureParams(TextureID texture, const GfxSamplerParams& params) override;
    GpuProgram* CreateGpuProgram(int32_t programType, const void* data, GpuProgramOutput& output) override;
    void DestroySubProgram(SubProgram* subProgram) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    void UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size) override;
    void AllocateConstantBufferScratch(void** blocks, const uint32_t* sizes, int32_t count) override;
    void SubmitConstantBufferScratch(const JobFence& fence, void** blocks, ConstantBufferHandle* const* buffers, const uint32_t* sizes, int32_t count) override;
    void SetConstantBuffers(ConstantBufferHandle* const* buffers, const uint64_t* bindInfos, int32_t count, int32_t stage) override;
    void InvalidateConstantBuffers(ConstantBufferHandle* const* buffers, int32_t count) override;
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override;
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override;
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override;
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override;
    void EndBufferWriteImpl(GfxBuffer* buffer, size_t bytesWritten) override;
    void ReleaseBuffer(GfxBuffer* buffer) override;
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override;
    void DrawBuffersIndirect(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                             int32_t streamCount, GfxBufferID argumentBuffer, uint32_t argumentOffset, VertexDeclaration* declaration) override;
    // The records the last refresh kept; the real device's own until one did.
    RenderSurfaceBase* GetBackBufferColorSurface() override;
    RenderSurfaceBase* GetBackBufferDepthSurface() override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    void PresentFrameForDisplay(int32_t displayIndex) override;
    bool IsValidState() override;
    void SubmitCommands() override;
    void FinishCommands() override;
    GfxCpuFence InsertCPUFence() override;
    bool HasCPUFencePassed(GfxCpuFence fence) override;
    void WaitOnCPUFence(GfxCpuFence fence) override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;
    void InvokeDeviceCallback(GfxDeviceInvokeCallback callback, void* data) override;
    void InvokeDeviceCallbacks() override;
    bool IsReadyToBeginFrame() override;
    bool IsReadyToRender() override;
    void UpdateBufferRanges(GfxBuffer* buffer, const BufferRange* ranges, int32_t count, size_t begin, size_t end) override;
    void SetShadersMainThread(const GfxProgramStages& stages) override;
    bool IsShaderActive(int32_t stage) const override;
    void SetRealDeviceFlag(uint32_t value) override;
    void SetShaderPropertiesShared(const ShaderPropertySheet& properties) override;

    // Textures (GfxDeviceClientTextures.cpp).
    void RegisterNativeTexture(TextureID texture, void* native, int32_t dimension) override;
    void RegisterNativeTextureWithDesc(TextureID texture, void* native, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth, GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void DeleteTexture(TextureID texture) override;
    // Known on the calling thread: asking the render thread would stall every upload.
    bool IsTextureUploadRefused(TextureID texture) const override;
    void UploadTexture2DArray(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth, GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void UploadTextureCubeArray(TextureID texture, const void* data, size_t size, int32_t faceSize, int32_t cubeCount, GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    void CopyTexture(TextureID source, TextureID destination) override;
    void CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, TextureID destination, int32_t destinationElement, int32_t destinationMip) override;
    void CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y, int32_t width, int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX, int32_t destinationY) override;
    SparseTileSize CreateSparseTexture(TextureID texture, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount) override;
    void SetTextureName(TextureID texture, const char* name) override;

    // Asked of the real device on the calling thread, a graphics job's too: the
    // answers are fixed at start-up or kept in a cache that any thread may use.
    int32_t GetGraphicsJobCount(int32_t itemCount) override;
    int32_t GetMinGraphicsJobItemCount() override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override;
    GfxBuffer* GetDefaultVertexBuffer(int32_t index) override;
    // CreateTextureID and FreeTextureID stay the base's: the process's locked
    // allocator serves any thread at once. So do QueryDeviceFlag (false on
    // every device), GetStereoMatrix, which reads the stereo matrices the
    // client stored as it recorded them, and SetActiveTier,
    // GetBackBufferNativeHandle, which need nothing of the render thread.

    // The render thread brackets the events it runs with the real device's own.
    void BeginPluginEvent() override {}
    void EndPluginEvent() override {}

    // Run on the real device under thread ownership (GfxDeviceClientForwards.cpp).
    void SetShaderProperties(const ShaderPropertySheet& properties) override;
    GfxBuffer* CreateDynamicChunkBuffer(DynamicVBOChunkMemory** memory, uint64_t size, uint32_t stride, uint32_t target, int32_t usage) override;
    void SetBufferData(GfxBuffer* buffer, const void* data, size_t size) override;
    void UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode) override;
    void ReleaseSharedMeshData(SharedMeshData* data) override;
    void DrawDynamicVBOChunk(int32_t mode, const DynamicVBOChunk& chunk) override;
    // Recorded: the chunks' offsets are those of the render thread's DynamicVBO.
    void DrawMeshBuffers(const DynamicBufferHandle& vertexBuffer, uint32_t stride, const DynamicBufferHandle& indexBuffer, int32_t topology,
                         uint32_t* uploadCommandId, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration,
                         uint32_t channelFlags) override;
    void ExecuteAsync(JobFunc* function, void* data, int32_t count) override;
    void ExecuteAsyncWithDependencies(const GfxAsyncDependentBatch& batch) override;
    void WaitOnAsyncCommand(uint32_t* commandId) override;
    void WaitForFrameJobs() override;
    void SyncAsyncCommands() override;
    int32_t BeginTextureReload() override;
    void EndTextureReload(int32_t state) override;
    void IncrementSetPassCalls() override;
    void AddShadowCasterStats(int32_t count) override;
    void ReleaseSharedGeometryData(SharedObject* object) override;
    void ReleaseSharedTextureData(SharedObject* object) override;
    void ReleaseSharedObject(SharedObject* object) override;
    uint64_t StartSkinMesh(const SkinMeshInfo& info) override;
    void FinishSkinMesh(uint64_t handle) override;
    void ReleaseSkinningData(void* data) override;
    void UpdateSkinningPose(GfxBuffer* buffer, const void* pose) override;
    // GPU skinning and blend shapes are the base's dispatches through this client's recorded operations.
    void UploadSkinMatrices(GfxBuffer* destination, SkinPoseRecord* pose) override;
    void BeginGpuCapture(int32_t kind, const char* destination) override;
    void EndGpuCapture() override;
    void SetGpuCaptureOptions(int32_t kind, const char* destination) override;
    bool BeginTimerQueries() override;
    void EndTimerQueries() override;
    GfxTimerQuery CreateTimerQuery(int32_t kind) override;
    void ResolveTimerQueries(uint32_t first, uint32_t count) override;
    bool GetTimerQueryData(uint64_t* values, uint32_t first, uint32_t count) override;
    void MeasureTimerQueryStart(GfxTimerQuery query) override;
    void MeasureTimerQueryEnd(GfxTimerQuery query) override;
    bool GetTimerQueryElapsed(GfxTimerQuery query, uint64_t* ticks) override;
    void OnBeforePresent() override;
    RenderSurfaceBase* CreateRenderColorSurfaceFromNative(TextureID texture, void* native) override;
    RenderSurfaceBase* CreateRenderDepthSurfaceFromNative(TextureID texture, void* native) override;
    void BindDepthSurfaceTexture(RenderSurfaceBase* surface, TextureID texture) override;
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void ResolveDepthSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void DiscardContents(RenderSurfaceBase* surface) override;
    RenderSurfaceBase* GetActiveRenderColorSurface(int32_t index) override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() override;
    int32_t GetActiveRenderTargetCount() override;
    int32_t GetActiveRenderTargets(RenderSurfaceBase** colors, RenderSurfaceBase** depth) override;
    // While recording, the worker's copy of a real back-buffer record.
    const RenderSurfaceBase* TargetDescription(const RenderSurfaceBase* surface, RenderSurfaceBase& copy) const override;
    int32_t GetCurrentTargetWidth() const override;
    int32_t GetCurrentTargetHeight() const override;
    bool IsCurrentTargetBackBuffer() override;
    void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    void UpdateDynamicResolutionScale(const DynamicResolutionParams& params) override;
    size_t GetRenderSurfaceSize(bool color) override;
    RenderSurfaceBase* AllocRenderSurface(bool color) override;
    void DeallocRenderSurface(RenderSurfaceBase* surface) override;
    bool CreateColorSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override;
    bool CreateDepthSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override;
    bool CreateColorSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native) override;
    bool CreateDepthSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native) override;
    void ReleaseTempColorSurface(RenderSurfaceBase* surface, uint32_t flags) override;
    void ReleaseTempDepthSurface(RenderSurfaceBase* surface, uint32_t flags) override;
    void AcquireTempColorSurface(RenderSurfaceBase* surface, uint32_t flags) override;
    void AcquireTempDepthSurface(RenderSurfaceBase* surface, bool depthOrStencil, uint32_t flags) override;
    void ResizeRenderSurface(RenderSurfaceBase* surface, float widthScale, float heightScale) override;
    void GetScaledSurfaceSize(int32_t* outWidth, int32_t* outHeight, int32_t width, int32_t height) override;
    void DestroyRenderSurfaceResources(RenderSurfaceBase* surface) override;
    bool BindDepthSurfaceTextureResources(TextureID texture, RenderSurfaceBase* surface, uint32_t flags) override;
    void UnbindDepthSurfaceTexture(TextureID texture, RenderSurfaceBase* surface) override;
    void CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source) override;
    void RegisterRenderSurfaceTexture(RenderSurfaceBase* surface, TextureID texture) override;
    void DiscardRenderSurfaceContents(RenderSurfaceBase* surface, uint32_t flags) override;
    void TransferTextureResource(TextureID destination, TextureID source) override;
    bool CreateTexture2D(TextureID texture, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount, uint32_t flags, uint8_t* outFlags) override;
    TextureUploadJob* UploadTexture(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount, uint32_t flags) override;
    TextureUploadJob* UploadTextureFromDesc(TextureID texture, const TextureUploadDesc& desc) override;
    bool PrepareTextureUpload(const TextureUploadDesc& desc, void** jobData) override;
    void ExecuteTextureUpload(const TextureUploadDesc& desc, void* jobData) override;
    void ReleaseTextureUploadData(void* jobData) override;
    void FinishTextureUpload(void* jobData) override;
    void UploadTextureSubData2D(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, GraphicsFormat format) override;
    TextureSize CalculateTextureSize(int32_t width, int32_t height, int32_t mipOffset, int32_t dimensionKind, GraphicsFormat format) override;
    int32_t UpdateTextureSubData(TextureID texture, const TextureUpdateRegion& region) override;
    void ForgetTextureUpdate(int32_t updateId) override;
    void EndTextureUpdate(int32_t updateId, const TextureUpdateRegion* regions, int32_t count) override;
    TextureUpdateMapping BeginTextureUpdate(int32_t updateId) override;
    int32_t AllocateTextureUpdateId() override;
    void GenerateMips(TextureID texture) override;
    void UpdateSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const void* data, uint32_t size,
                                 uint32_t rowBytes) override;
    void BlitToBackBuffer(RenderSurfaceBase* surface) override;
    double WaitForNextFrame() override;
    bool HasPresentSync() override;
    // The render thread presents each frame as it is drawn.
    bool IsPresentAfterDraw() override { return m_Threaded || (m_RealDevice != nullptr && m_RealDevice->IsPresentAfterDraw()); }
    void SetVSyncCount(int32_t count) override;
    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int32_t unit, float x, float y, float z) override;
    void ImmediateBegin(int32_t primitiveMode) override;
    void ImmediateEnd() override;
    bool ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX, int32_t destinationY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void ApplyBuiltinMatrices() override;
    void ApplyStereoDrawState() override;
    // Never recorded: once the render thread ran everything before it, the real
    // device refreshes under thread ownership and the client keeps its new
    // back-buffer surfaces as its own records.
    void RefreshBackBufferSurfaces(void* target) override;
    void ResetFrameStats() override;
    void BeginFrameStats() override;
    void EndFrameStats() override;
    void FinishFrameStats() override;
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    void BeginProfileEvent(ProfilerMarker* marker) override;
    void EndProfileEvent(ProfilerMarker* marker) override;
    void ProfileControlHook(ProfilerMarker* marker) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override;
    void SetProgramName(GpuProgram* program, const char* name) override;
    void* GetNativeGfxDevice() override;
    uint32_t GetUsedBufferCount() override;
    uint64_t GetUsedBufferBytes() override;
    void* GetNativeTexturePointer(TextureID texture) override;
    void* GetNativeBufferPointer(GfxBuffer* buffer) override;
    void IssuePluginEventAndData(GfxPluginEventAndDataCallback callback, int32_t eventId, void* data, size_t size) override;
    void IssuePluginEventWithId(int32_t eventId, GfxPluginEventAndDataCallback callback) override;
    void IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, void* parameters) override;
    void IssuePluginCustomBlit(GfxPluginCustomBlitCallback callback, uint32_t command, void* parameters) override;
    void InvokeRenderEventCallbacks(const RenderEventCallbackList& callbacks) override;
    void IssuePluginEvent(GfxPluginEventCallback callback, int32_t eventId) override;
    void UpdateBufferById(GfxBufferID buffer, const void* data, size_t offset, size_t size) override;
    void GetBufferDataById(GfxBufferID buffer, void* destination, size_t size, size_t offset) override;
    void SetBufferCounterValue(GfxBufferID buffer, uint32_t value) override;
    void CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset) override;
    void UpdateBufferFromJob(const JobFence& fence, const void* data, GfxBufferID buffer, size_t offset, size_t size) override;
    void CopyBuffer(GfxBufferID source, GfxBufferID destination) override;
    GfxAsyncReadbackData* CreateAsyncReadbackData() override;
    void DeleteAsyncReadbackData(GfxAsyncReadbackData* data) override;
    void RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request) override;
    void UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait) override;
    void SetRandomWriteTargetTexture(int32_t index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    bool HasRandomWriteTargets() const override;
    GfxComputeProgram CreateComputeProgram(const ComputeProgramData& data) override;
    void DestroyComputeProgram(GfxComputeProgram& program) override;
    bool FillComputeProgramInfo(GfxComputeProgram program, void* first, void* second, void* third, bool flag) override;
    void CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ConstantBufferHandle** buffers) override;
    void DestroyComputeConstantBuffers(int32_t count, ConstantBufferHandle** buffers) override;
    void SetComputeConstantBuffers(int32_t count, ConstantBufferHandle* const* buffers, const uint32_t* sizes, const uint32_t* offsets,
                                   const int32_t* bindPoints, const void* data) override;
    void SetComputeResources(const ComputeResourceBindings& bindings) override;
    void SetComputeProgram(GfxComputeProgram program) override;
    void DispatchComputeProgram(GfxComputeProgram program, uint32_t x, uint32_t y, uint32_t z) override;
    void DispatchComputeProgramIndirect(GfxComputeProgram program, GfxBufferID arguments, uint32_t offset) override;
    void DrawHook() override;
    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
    void DrawNullGeometryIndirect(int32_t topology, GfxBufferID arguments, uint32_t offset) override;
    void DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t baseVertex) override;
    void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID indexBuffer, GfxBufferID arguments, uint32_t offset) override;
    void RenderStateHook(int32_t value) override;
    void SetSinglePassStereo(int32_t mode) override;
    void SetLateLatchMatrices(int32_t first, int32_t second, int32_t third) override;
    void SetPassHint(int32_t value) override;
    void SetEyePassFlag(int32_t value) override;
    void SetSecondaryHint(int32_t value) override;
    void SetTertiaryHint(int32_t value) override;
    void SetViewDataArrays(int32_t count, const GfxViewDataArrays& arrays) override;
    void SetValuePair(int32_t a, int32_t b) override;
    void SetMatrixPair(const Matrix4x4f* matrices) override;
    void SetInstanceMultiplier(int32_t multiplier) override;
    uint64_t QueryRenderHook(void* object) override;
    bool SupportsPlatformFeature() override;
    void ExecuteDeviceEvent(int32_t event, void* data) override;
    void ExecuteTextureEvent(void* data, int32_t value, void* out) override;
    void SetRenderThread(uint64_t threadId) override;
    void ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData, const JobFence& fence) override;
    int32_t HasThreadedDeviceClients() override;
    // A job client spliced into the stream here, for one thread to record into
    // and end (EndJobStream); null, with the base's error, when nothing records to splice into.
    GfxDevice* GetPreparedThreadedDeviceClient() override;
    int32_t GetDefaultGfxJobsSyncPoint() override;
    void RecordJobDeviceCommand(JobGroup* group, uint32_t version) override;
    void InsertGPUFence(GfxGpuFence& fence) override;
    void WaitOnGPUFence(GfxGpuFence fence) override;
    bool HasGPUFencePassed(GfxGpuFence fence) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    // The requests of the real device's own surfaces are the render thread's: it takes them as it replays.
    void SetRenderTargetsTakingRequests(RenderTargetSetup& setup, bool memorylessToo) override;
    // Waits for the render thread before reading the requests of one of the real device's own surfaces.
    void GetPendingSurfaceRequests(const RenderSurfaceBase& surface, uint8_t& load, uint8_t& store) override;
    bool TakesSurfaceRequestsAtBind(const RenderSurfaceBase& surface) override;
    void UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, GraphicsFormat format) override;
    void BeginRenderPass(const RenderPassSetup& pass) override;
    // Whether the client keeps the target `surface` resolves into rather than its record:
    // one of the real device's own surfaces, with native passes or while recording.
    bool KeepsResolveTargetOf(const RenderSurfaceBase& surface) const;
    // Keeps the target one of the real device's own surfaces resolves into; returns the one it replaced.
    RenderSurfaceBase* ReplaceResolveTarget(RenderSurfaceBase& surface, RenderSurfaceBase* resolve);
    // The kept target, else the record's where the record is read (see ReplacePassResolveTarget).
    RenderSurfaceBase* ResolveTargetOf(RenderSurfaceBase* surface) const override;
    // One of the real device's back-buffer records, told apart without reading it:
    // the render thread rewrites them as frames begin.
    bool IsRealBackBuffer(const RenderSurfaceBase* surface) const;
    // One of the real device's own surfaces (no stand-in of the client's), the back buffer's records among them.
    bool IsRealDeviceSurface(const RenderSurfaceBase& surface) const;
    void NextSubPass() override;
    void EndRenderPass() override;
    bool GetNativeDisplaySurface(int32_t displayIndex) override;

    // Dynamic geometry for the render thread's DynamicVBO (GfxDeviceClientDynamicVBO.cpp).
    void RecordDynamicChunk(const DynamicVBOChunk& chunk, const void* vertices, const void* indices);
    void RecordDrawDynamicChunk(VertexDeclaration* declaration, uint32_t channelFlags);
    void RecordReserveDynamicSpace(uint32_t type, uint32_t count, uint32_t stride, uint16_t reservation);
    void RecordReleaseDynamicBuffers();
    void RecordEndDynamicFrame();

protected:
    DynamicVBO* CreateDynamicVBO() override;

private:
    static void RunGraphicsJob(void* data);
    // Re-sends the culling and projection state, so the stream after a spliced job sees this client's.
    void RecordRenderState();
    void CopyRenderStateFrom(const GfxDeviceClient& other);
    // A job client with this client's state, spliced into this client's stream.
    GfxDeviceClient* PrepareJobClient();
    void ExecuteJobsOnJobClients(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData, const JobFence& fence);
    void RecordNativeJobBatch(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData, const JobFence& fence);
    // Commands whose record is a few 32-bit values.
    void RecordValues(GfxCommandId id, const uint32_t* values, int32_t count, bool commit);
    // A one-value operation the client neither keeps nor commits.
    void ForwardHint(GfxCommandId id, void (GfxDevice::*operation)(int32_t), int32_t value);
    void RecordObjectName(GfxCommandId id, const void* object, const char* name);
    void RecordGpuCapture(GfxCommandId id, int32_t destination, const char* path);
    void RecordSharedRelease(GfxCommandId id, SharedObject* object);
    // Render surfaces (GfxDeviceClientSurfaces.cpp, GfxDeviceClientTargets.cpp).
    GfxCmdSurfaceRef RecordedSurface(RenderSurfaceBase* surface);
    void BeginSurfaceCommand(GfxCommandId id);
    void RecordSurfaces(GfxCommandId id, RenderSurfaceBase* first, RenderSurfaceBase* second, bool commit);
    void RecordSurfaceValues(GfxCommandId id, RenderSurfaceBase* surface, uint32_t first, uint32_t second, bool commit);
    bool CreateSurfaceResources(GfxCommandId id, RenderSurfaceBase* surface, void* native, uint32_t flags);
    // A stand-in for a surface the real device made itself.
    RenderSurfaceBase* WrapRealSurface(RenderSurfaceBase* real);
    // A bound surface and its resolve target, each referenced.
    GfxCmdLinkedSurface RecordedLink(RenderSurfaceBase* surface);
    void BindRenderPass(const RenderPassSetup& pass);
    // Bound colour 0 as asked for its size (see GfxDeviceClientTargets.cpp).
    const RenderSurfaceBase* CurrentTargetForSize(RenderSurfaceBase& copy) const;
    // `surface` as described for its size, once that may be read (see GfxDeviceClientTargets.cpp).
    const RenderSurfaceBase* SurfaceForSize(const RenderSurfaceBase* surface, RenderSurfaceBase& copy) const;
    // The engine changed what a stand-in's real surface is: its learnt size no longer holds.
    void ForgetLearntSize(const RenderSurfaceBase* surface);
    // Viewport and scissor become the whole bound level, the scissor off, as the device sets them on a bind.
    void ResetViewportToTarget(const RenderSurfaceBase* surface, int32_t mipLevel);
    // As the device does when the running sub-pass makes it bind the pass's targets again.
    void FollowSubPassRebind();

private:
    struct BufferWrite
    {
        void* block = nullptr;
        size_t offset = 0;
        size_t size = 0;
        bool mappedByDevice = false;
        // Begun on the real device while the main thread drove it.
        bool begunOnDevice = false;
    };
    // Gives back the block of a write the client staged itself and forgets the write.
    static void FreeStaging(BufferWrite& write);

    // Starts a command: the id, and the record's stream when recording.
    void BeginCommand(GfxCommandId id);
    void Commit();
    void CommitAndWait();
    void SendToWorkerAndWait(GfxCommandId id);
    // Wakes the render thread on what the worker stream holds and waits until it has run it.
    void SubmitToWorkerAndWait();
    // Waits for the render thread's answer to this client's last synchronous command.
    void WaitForWorker();
    // The command carries data a second replay must not see.
    void MarkSingleUse();
    // A GfxListLeftValues kind recorded into an open list.
    void NoteListValueSet(uint8_t kind);
    // The client copies a list leaves when it ends and at each call.
    GfxListLeftValues ListLeftValues(uint8_t kinds) const;
    void TakeListLeftValues(const GfxListLeftValues& values);
    // False when the data could not be sent: nothing was recorded.
    bool RecordTextureUpload(GfxCommandId id, const GfxCmdUploadTexture& record, const void* data);
    // A whole upload, with what the texture will be told of it.
    void RecordWholeTextureUpload(GfxCommandId id, const GfxCmdUploadTexture& record, const void* data, const TextureUploadShape& shape);
    // The main thread's own whole upload while it holds a threaded client's device.
    void NoteDirectTextureUpload(TextureID texture, const TextureUploadShape& shape);
    void NoteTextureUpload(TextureID texture, bool refused);
    void RecordTextureCopy(GfxCommandId id, const GfxCmdCopyTexture& record);
    void PresentWithIndex(int32_t displayIndex);
    // The record of a present sent to the render thread now: the first since the last wait asks for its signal.
    GfxCmdPresentFrame CountPresent(int32_t displayIndex);
    // The records of a called list's presents, as if they were made at the call.
    void PairListPresents(const ThreadedDisplayList& list, GfxCmdPresentFrame* records);
    void WaitForPresentOnGfxThread();
    // Keeps the real device's back-buffer surfaces, read after every command recorded before.
    void KeepRealBackBufferSurfaces();
    void RecordDraw(GfxCommandId id, GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                    int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, GfxBufferID argumentBuffer, uint32_t argumentOffset,
                    VertexDeclaration* declaration);

    GfxDevice* m_RealDevice = nullptr;
    std::unique_ptr<ThreadedStreamBuffer> m_WorkerStream;
    std::unique_ptr<ThreadedStreamBuffer> m_DisplayListStream;
    // The stream being written: the worker's, or an open display list's.
    ThreadedStreamBuffer* m_Stream = nullptr;
    std::unique_ptr<GfxRecordingContext> m_Contexts[2];
    int32_t m_RecordingDepth = 0;
    // The client's own worker; a job client borrows its owner's.
    std::unique_ptr<GfxDeviceWorker> m_OwnedWorker;
    GfxDeviceWorker* m_Worker = nullptr;
    // Job clients only: the main thread and a job may wait at once, each for its own command.
    std::unique_ptr<Semaphore> m_JobCompletion;
    std::unique_ptr<GfxClientStateCaches> m_StateCaches;
    bool m_Threaded;
    bool m_Recording;
    // Set while a bind taking requests records: its real surfaces give up memoryless requests too at replay.
    bool m_TakeMemorylessRequests = false;
    // The real device was asked for its back buffer since the last frame start and lacked one.
    bool m_BackBufferAskedThisFrame = false;

    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    bool m_ScissorEnabled = false;
    // The programs the client last bound, by stage (vertex 1, fragment 2, hull 4, domain 5).
    GpuProgram* m_BoundPrograms[7] = {};
    RectInt m_Viewport;
    RectInt m_ScissorRect;
    std::unordered_map<GfxBuffer*, BufferWrite> m_BufferWrites;
    // Ids a recorded whole upload gave a texture, and ids whose last upload the
    // device refuses with none before it; both forgotten when the id is deleted.
    std::unordered_set<TextureID> m_UploadedTextures;
    std::unordered_set<TextureID> m_RefusedTextures;

    bool m_InFrame = false;
    bool m_PresentPending = false;
    uint32_t m_PresentCount = 0;
    int32_t m_OwnershipDepth = 0;
    uint32_t m_CpuFenceCounter = 0;
    // The last fence inserted before the open display list began: later ones reach the render thread only when it ends.
    uint32_t m_CpuFenceBeforeList = 0;
    bool m_RandomWriteTargets = false;

    // The targets as the engine bound them, with the client's surfaces.
    RenderTargetSetup m_BoundTargets;
    // A native pass bound its attachments since: the device holds other targets than these.
    bool m_PassBoundTargets = false;
    bool m_InRenderPass = false;
    // The running pass is emulated through this client, as the device would: it has more colours than it binds.
    bool m_PassEmulated = false;
    RenderSurfaceBase* m_PassColors[kMaxColorRenderTargets] = {};
    int32_t m_PassColorCount = 0;
    RenderSurfaceBase* m_PassDepth = nullptr;
    int32_t m_PassMipLevel = 0;
    // The running pass's sub-passes, in the copy the client keeps of the pass while it runs.
    const RenderSubPass* m_PassSubPasses = nullptr;
    int32_t m_PassSubPassCount = 0;
    // The read-only depth and stencil the device's bind of the pass has, as its sub-passes asked.
    bool m_PassReadOnlyDepth = false;
    bool m_PassReadOnlyStencil = false;
    // The resolve targets the engine gave the real device's own surfaces.
    struct KeptResolve
    {
        RenderSurfaceBase* surface;
        RenderSurfaceBase* target;
    };
    std::vector<KeptResolve> m_KeptResolves;
    // Stand-ins without a size of their own, described as their real surfaces were
    // once the client waited for them; a job client has its owner's.
    struct LearntSize
    {
        const RenderSurfaceBase* surface;
        RenderSurfaceBase description;
    };
    mutable std::vector<LearntSize> m_LearntSizes;
    // What a pass run at once replaced on them, given back at its end.
    std::vector<ReplacedPassResolve> m_DirectPassResolves;
};
