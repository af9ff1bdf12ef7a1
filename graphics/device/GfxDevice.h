#pragma once
// The abstract graphics device: every renderer, camera, command buffer, UI path,
// compute dispatch and upload reaches the GPU through it. The operations keep a
// fixed order (command streams name them by position, see
// GfxDeviceInterfacePosition.h); each has a default here unless it is pure.
// Most of the engine includes this header: keep it to forward declarations
// (the buffer header is here for the inline buffer writes).

#include <cstddef>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/memory/MemLabelId.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GraphicsFormat.h"

class Matrix4x4f;
struct GfxTransformState;
class GpuProgram;
class ShaderPropertySheet;
class SharedObject;
class SharedMeshData;
class SubProgram;
struct ProfilerMarker;
struct ColorRGBA;
struct GfxAsyncDependentBatch;
struct GfxAsyncReadbackData;
struct GfxAsyncReadbackRequest;
struct GfxBlendState;
struct GfxDepthState;
struct GfxStencilState;
struct GfxRasterState;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceStencilState;
struct DeviceRasterState;
struct GfxBufferDesc;
struct GfxSamplerParams;
struct GfxTextureBinding;
struct GfxSamplerBinding;
struct GfxProgramStages;
struct GpuProgramOutput;
struct ConstantBufferHandle;
struct DrawBuffersRange;
struct DrawBuffersBatch;
struct VertexStreamSource;
class VertexDeclaration;
struct VertexChannelsInfo;
struct DynamicVBOChunk;
struct DynamicBufferHandle;
class DynamicVBO;
class DynamicVBOChunkMemory;
struct SkinMeshInfo;
struct GpuSkinningBuffers;
struct SkinPoseRecord;
struct BufferRange;
struct RenderSurfaceBase;
struct RenderTargetSetup;
struct RenderPassSetup;
struct DynamicResolutionParams;
struct TextureUploadJob;
struct TextureUpdateRegion;
struct ImageReference;
class GfxDeviceState;
class SinglePassStereoSupport;
class ISinglePassStereoImpl;
struct GfxViewDataArrays;

// The per-eye matrices a stereo device keeps, by builtin matrix index.
enum StereoMatrixKind : int32_t
{
    kStereoMatrixProjection = 0,
    kStereoMatrixView = 1,
    kStereoMatrixViewProjection = 3, // derived, read only
    kStereoMatrixWorldToCamera = 4,
    kStereoMatrixCameraToWorld = 5,
    kStereoMatrixCameraProjection = 16,
    kStereoMatrixCameraInvProjection = 17,
};

using GfxGpuFence = uint64_t;
using GfxCpuFence = uint64_t;
using GfxTimerQuery = uint32_t;
using GfxComputeProgram = void*;
using GfxDeviceCallback = void (*)(class GfxDevice* device, int32_t phase, void* data);
using GfxDeviceInvokeCallback = void (*)(class GfxDevice* device, bool valid, void* data);
using GfxPluginEventCallback = void (*)(int32_t eventId);
using GfxPluginEventAndDataCallback = void (*)(int32_t eventId, void* data);
using GfxPluginCustomBlitCallback = void (*)(uint32_t command, void* parameters);
using GfxPluginTextureUpdateCallback = void (*)(int32_t eventId, void* parameters);
using GfxParallelRenderJob = void (*)(void* item, void* userData);

// The native render-event callbacks run between BeginPluginEvent and EndPluginEvent.
struct RenderEventCallbackList
{
    const GfxPluginEventCallback* callbacks = nullptr;
    const int32_t* eventIds = nullptr;
    int32_t count = 0;
};

// A whole-texture upload as the asynchronous upload path describes it.
struct TextureUploadDesc
{
    int32_t dimension = 0;
    const void* data = nullptr;
    size_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    GraphicsFormat format = kGraphicsFormatNone;
    int32_t mipCount = 1;
    uint32_t flags = 0;
};

// A compute program's compiled blob as the compute shader hands it over.
struct ComputeProgramData
{
    const void* blob = nullptr;
    size_t size = 0;
    // Labels the program in GPU tools and messages; may be null.
    const char* name = nullptr;
};

// What one compute dispatch reads and writes.
struct ComputeTextureBinding
{
    TextureID texture = 0;
    int32_t slot = 0;
    int32_t samplerSlot = -1;
};
struct ComputeBufferBinding
{
    GfxBufferID buffer = 0;
    uint32_t slot = 0;
};
// An output the program writes: a buffer, or with bit 31 of the slot set one
// mip level of a texture.
struct ComputeRandomWriteBinding
{
    GfxBufferID buffer = 0;
    TextureID texture = 0;
    int32_t mip = 0;
    uint32_t slot = 0;
};
constexpr uint32_t kComputeRandomWriteTextureSlot = 0x80000000u;
struct ComputeResourceBindings
{
    const ComputeTextureBinding* textures = nullptr;
    int32_t textureCount = 0;
    const ComputeBufferBinding* buffers = nullptr;
    int32_t bufferCount = 0;
    const ComputeRandomWriteBinding* randomWrites = nullptr;
    int32_t randomWriteCount = 0;
};

// One item of a parallel render-job batch: the device that runs it is stored in
// it, and it is told when done.
struct GfxParallelRenderItem
{
    class GfxDevice* device = nullptr;
    virtual ~GfxParallelRenderItem() = default;
    virtual void OnCompleted() {}
};

class GfxDevice
{
public:
    explicit GfxDevice(MemLabelId label);
    GfxDevice(const GfxDevice&) = delete;
    GfxDevice& operator=(const GfxDevice&) = delete;

    // Lifetime and state invalidation.
    virtual ~GfxDevice();
    virtual void InvalidateState();
    virtual void BeginPluginEvent() { InvalidateState(); }
    virtual void EndPluginEvent() { InvalidateState(); }

    // Queries and settings.
    virtual bool QueryDeviceFlag() { return false; }
    virtual void SetActiveTier(int32_t tier);
    virtual bool CanSetMaxQueuedFramesImmediately() { return false; }
    virtual void SetMaxQueuedFrames(int32_t frames) { m_MaxQueuedFrames = frames; }
    virtual void* GetBackBufferNativeHandle();
    virtual void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) = 0;
    // Colour i of `colors` clears the i-th target whose bit is set in `targetMask`.
    virtual void ClearTargets(uint32_t clearFlags, const ColorRGBA* colors, int32_t colorCount, uint32_t targetMask, float depth, int32_t stencil)
    {
        (void)clearFlags, (void)colors, (void)colorCount, (void)targetMask, (void)depth, (void)stencil;
    }
    virtual void SetInvertProjectionMatrix(bool enable);
    virtual int32_t GetGraphicsJobCount(int32_t itemCount);
    virtual int32_t GetMinGraphicsJobItemCount() { return 128; }

    // Render state objects: one per distinct description, stable for the device's life.
    virtual const DeviceBlendState* CreateBlendState(const GfxBlendState& state) = 0;
    virtual const DeviceDepthState* CreateDepthState(const GfxDepthState& state) = 0;
    virtual const DeviceStencilState* CreateStencilState(const GfxStencilState& state) = 0;
    virtual const DeviceRasterState* CreateRasterState(const GfxRasterState& state) = 0;
    virtual void SetBlendState(const DeviceBlendState* state) = 0;
    virtual void SetRasterState(const DeviceRasterState* state) = 0;
    virtual void SetDepthState(const DeviceDepthState* state) = 0;
    virtual void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) = 0;
    virtual void SetStencilReference(int32_t stencilRef) { m_StencilRef = stencilRef; }
    virtual void SetSRGBWrite(bool enable) = 0;
    virtual bool GetSRGBWrite() = 0;
    virtual void SetInvertCulling(bool invert) = 0;
    virtual void SetForcedCullMode(int32_t cullMode) = 0;
    virtual void SetWireframe(bool wireframe) = 0;
    virtual bool GetWireframe() = 0;

    // Transforms and stereo.
    // The world matrix, and the winding flipped for an odd negative scale (bit 2 of the type flags).
    virtual void SetWorldMatrixAndType(const Matrix4x4f& matrix, uint32_t typeFlags, const void* renderNode);
    virtual void SetWorldMatrix(const Matrix4x4f& matrix);
    virtual void SetViewMatrix(const Matrix4x4f& matrix);
    virtual void SetProjectionMatrix(const Matrix4x4f& matrix);
    virtual void UpdateViewProjectionMatrix();
    virtual void ApplyStereoEyeMatrices(int32_t eye) { (void)eye; }
    // `kind` is a StereoMatrixKind; eye 2 is the mono copy. The base operations
    // below go to the device's stereo support object.
    virtual void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix);
    virtual const Matrix4x4f* GetStereoMatrix(int32_t eye, int32_t kind);
    virtual void SetStereoEyeViewport(int32_t eye, const RectInt& rect);
    virtual void SetStereoScissorRects(const RectInt* rects);
    virtual void NotifyStereoSetup(int32_t a, int32_t b, int32_t c, int32_t d) { (void)a, (void)b, (void)c, (void)d; }
    virtual void SetStereoActiveEye(int32_t eyeMask) { m_StereoActiveEye = eyeMask; m_TransformDirty = true; }
    virtual void PushStereoMatrices();
    virtual void PopStereoMatrices();
    virtual const Matrix4x4f* GetWorldViewMatrix() const;
    virtual const Matrix4x4f* GetWorldMatrix() const;
    virtual const Matrix4x4f* GetViewMatrix() const;
    virtual const Matrix4x4f* GetProjectionMatrix() const;
    virtual const Matrix4x4f* GetDeviceProjectionMatrix() const;
    virtual void AdjustProjectionMatrixForDevice(Matrix4x4f& matrix, bool bottomOrigin, bool invertY);

    // Viewport and scissor.
    virtual void SetFrontFaceFlip(bool flip) = 0;
    virtual void SetViewport(const RectInt& rect) = 0;
    virtual RectInt GetViewport() const = 0;
    virtual RectInt GetCurrentViewport() const { return GetViewport(); }
    virtual void SetScissorRect(const RectInt& rect) = 0;
    virtual void DisableScissor() = 0;
    virtual bool IsScissorEnabled() const = 0;
    virtual RectInt GetScissorRect() const = 0;

    // Textures, properties and GPU programs.
    virtual void SetTextures(int32_t stage, int32_t count, const GfxTextureBinding* bindings) = 0;
    virtual void SetSamplers(int32_t stage, int32_t count, const GfxSamplerBinding* bindings) { (void)stage, (void)count, (void)bindings; }
    virtual void SetTextureParams(TextureID texture, const GfxSamplerParams& params) = 0;
    virtual void SetShaderProperties(const ShaderPropertySheet& properties) = 0;
    virtual void SetShaderPropertiesShared(const ShaderPropertySheet& properties) { SetShaderProperties(properties); }
    virtual GpuProgram* CreateGpuProgram(int32_t programType, const void* data, GpuProgramOutput& output);
    virtual void SetShadersMainThread(const GfxProgramStages& stages) = 0;
    virtual bool IsShaderActive(int32_t stage) const = 0;
    virtual void DestroySubProgram(SubProgram* subProgram) = 0;
    virtual void DestroyGpuProgram(GpuProgram* program);

    // Constant buffers.
    virtual void UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size) { (void)buffer, (void)data, (void)size; }
    // A handle is the buffer's 64-bit key (size in the high half); a bind info
    // carries the buffer's new size in its high 32 bits.
    virtual void SetConstantBuffers(ConstantBufferHandle* const* buffers, const uint64_t* bindInfos, int32_t count, int32_t stage)
    {
        (void)buffers, (void)bindInfos, (void)count, (void)stage;
    }
    virtual void InvalidateConstantBuffers(ConstantBufferHandle* const* buffers, int32_t count) { (void)buffers, (void)count; }
    virtual void AllocateConstantBufferScratch(void** blocks, const uint32_t* sizes, int32_t count);
    virtual void SubmitConstantBufferScratch(const JobFence& fence, void** blocks, ConstantBufferHandle* const* buffers,
                                             const uint32_t* sizes, int32_t count);

    // Buffers and draws.
    virtual GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) = 0;
    virtual void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) = 0;
    // A buffer for dynamic geometry; devices with pooled chunk memory also make its `memory`.
    virtual GfxBuffer* CreateDynamicChunkBuffer(DynamicVBOChunkMemory** memory, uint64_t size, uint32_t stride, uint32_t target, int32_t usage);
    virtual void* BeginBufferWrite(GfxBuffer* buffer) { return BeginBufferWriteRange(buffer, 0, 0); }
    virtual void SetBufferData(GfxBuffer* buffer, const void* data, size_t size) = 0;
    virtual void UpdateBufferRanges(GfxBuffer* buffer, const BufferRange* ranges, int32_t count, size_t begin, size_t end);
    // Writes `size` bytes at `offset`, leaving the rest of the buffer as it was; `mode` as for UpdateBuffer.
    virtual void UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode);
    // Drops one reference to mesh data that uploads read by pointer; a threaded
    // device drops it only after the commands recorded before it.
    virtual void ReleaseSharedMeshData(SharedMeshData* data);
    // Writes through the buffer's write window when this device opened it and
    // it still holds; the device's own write otherwise. Many small updates a
    // frame make no call; the window's end sums the upload in the window,
    // which hands its sums to the statistics later. Each test is marked likely
    // on its own: the caller's loop then runs straight through the window (one
    // taken branch an update, three when the tests were marked as one condition).
    void* BeginBufferWriteRange(GfxBuffer* buffer, size_t offset, size_t size)
    {
        if (__builtin_expect(buffer != nullptr, 1) && __builtin_expect(buffer->TakesWindowWrite(this, offset, size), 1))
            return buffer->WriteWindowData() + offset;
        return BeginBufferWriteRangeImpl(buffer, offset, size);
    }
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
    {
        if (__builtin_expect(buffer != nullptr, 1) && __builtin_expect(buffer->EndsThroughWindow(this, bytesWritten), 1))
            return buffer->CountWindowUpload(bytesWritten);
        EndBufferWriteImpl(buffer, bytesWritten);
    }
    virtual void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) = 0;
    virtual void EndBufferWriteImpl(GfxBuffer* buffer, size_t bytesWritten) = 0;
    virtual void ReleaseBuffer(GfxBuffer* buffer) = 0;
    // A device without batched draws draws nothing, but still consumes the batch.
    virtual void DrawBuffersBatched(const DrawBuffersBatch& batch);
    virtual VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) { (void)layout; return nullptr; }
    virtual GfxBuffer* GetDefaultVertexBuffer(int32_t index);
    virtual void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                             int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration)
    {
        (void)indexBuffer, (void)topology, (void)streams, (void)strides, (void)streamCount, (void)ranges, (void)rangeCount, (void)declaration;
    }
    virtual void DrawBuffersIndirect(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                     int32_t streamCount, GfxBufferID argumentBuffer, uint32_t argumentOffset, VertexDeclaration* declaration)
    {
        (void)indexBuffer, (void)topology, (void)streams, (void)strides, (void)streamCount, (void)argumentBuffer, (void)argumentOffset, (void)declaration;
    }
    virtual void DrawDynamicVBOChunk(int32_t mode, const DynamicVBOChunk& chunk) { (void)mode, (void)chunk; }
    // Draws the ranges of geometry an async command writes (`uploadCommandId`,
    // waited for first). Ranges count from the start of each buffer's chunk when
    // the buffers are the DynamicVBO's shared ones; `channelFlags` may ask for the
    // default stream.
    virtual void DrawMeshBuffers(const DynamicBufferHandle& vertexBuffer, uint32_t stride, const DynamicBufferHandle& indexBuffer, int32_t topology,
                                 uint32_t* uploadCommandId, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration,
                                 uint32_t channelFlags);

    // Asynchronous device commands; `data` holds `count` GfxAsyncCommandItem.
    virtual void ExecuteAsync(JobFunc* function, void* data, int32_t count);
    virtual void ExecuteAsyncWithDependencies(const GfxAsyncDependentBatch& batch);
    virtual void WaitOnAsyncCommand(uint32_t* commandId);
    virtual void WaitForFrameJobs();
    virtual void SyncAsyncCommands();
    // Around the reload of every texture after a master-texture-limit change; the
    // begin's answer is handed back to the end. Nothing to do on Metal.
    virtual int32_t BeginTextureReload() { return 0; }
    virtual void EndTextureReload(int32_t state) { (void)state; }

    // Statistics and shared data.
    // Counted in the process's frame statistics (GfxDeviceFrameStats.cpp).
    virtual void IncrementSetPassCalls();
    virtual void AddShadowCasterStats(int32_t count);
    virtual void ReleaseSharedGeometryData(SharedObject* object);
    virtual void ReleaseSharedTextureData(SharedObject* object);
    virtual void ReleaseSharedObject(SharedObject* object);

    // Skinning.
    virtual uint64_t StartSkinMesh(const SkinMeshInfo& info) { (void)info; return 0; }
    virtual void FinishSkinMesh(uint64_t handle) { (void)handle; }
    virtual void SkinMesh(const SkinMeshInfo& info) { FinishSkinMesh(StartSkinMesh(info)); }
    virtual void ReleaseSkinningData(void* data) { (void)data; }
    virtual void UpdateSkinningPose(GfxBuffer* buffer, const void* pose) { (void)buffer, (void)pose; }
    // Every device dispatches the builtin compute shaders and uploads the pose
    // through its own operations (GpuSkinning.cpp), so a recording device records those.
    virtual void SkinOnGPU(const GpuSkinningBuffers& buffers, uint32_t vertexCount, int32_t bonesPerVertex, int32_t flags);
    virtual void ApplyBlendShapesOnGPU(GfxBufferID vertices, GfxBufferID blendShapes, uint32_t firstVertex, uint32_t vertexCount, int32_t flags,
                                       float weight);
    // Waits for the job filling the pose, writes its matrices into the buffer and drops one reference of the pose.
    virtual void UploadSkinMatrices(GfxBuffer* destination, SkinPoseRecord* pose);
    virtual int32_t QuerySkinningMode(const SkinMeshInfo& info) { (void)info; return 0; }

    // GPU capture and timer queries.
    virtual void BeginGpuCapture(int32_t kind, const char* destination) = 0;
    virtual void EndGpuCapture() = 0;
    virtual void SetGpuCaptureOptions(int32_t kind, const char* destination) = 0;
    virtual bool BeginTimerQueries() { return false; }
    virtual void EndTimerQueries() {}
    virtual GfxTimerQuery CreateTimerQuery(int32_t kind) { (void)kind; return 0; }
    virtual void ResolveTimerQueries(uint32_t first, uint32_t count) { (void)first, (void)count; }
    virtual bool GetTimerQueryData(uint64_t* values, uint32_t first, uint32_t count) { (void)values, (void)first, (void)count; return false; }
    virtual void MeasureTimerQueryStart(GfxTimerQuery query) { (void)query; }
    virtual void MeasureTimerQueryEnd(GfxTimerQuery query) { (void)query; }
    virtual bool GetTimerQueryElapsed(GfxTimerQuery query, uint64_t* ticks) { (void)query, (void)ticks; return false; }
    virtual void OnBeforePresent() {}

    // Render surfaces and render targets.
    virtual RenderSurfaceBase* CreateRenderColorSurfaceSimple(TextureID texture, int32_t width, int32_t height, GraphicsFormat format)
    {
        return CreateRenderColorSurface(texture, width, height, 1, 1, -1, 2, format, 0);
    }
    virtual RenderSurfaceBase* CreateRenderColorSurfaceFromNative(TextureID texture, void* native) { (void)texture, (void)native; return nullptr; }
    virtual RenderSurfaceBase* CreateRenderDepthSurfaceFromNative(TextureID texture, void* native) { (void)texture, (void)native; return nullptr; }
    // `mipCount` -1: the full chain when the surface has mip maps.
    virtual RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth,
                                                        int32_t mipCount, int32_t dimension, GraphicsFormat format, uint32_t flags);
    virtual RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth,
                                                        int32_t dimension, GraphicsFormat format, uint32_t flags);
    virtual void BindDepthSurfaceTexture(RenderSurfaceBase* surface, TextureID texture) { (void)surface, (void)texture; }
    virtual void DestroyRenderSurface(RenderSurfaceBase* surface);
    virtual void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) = 0;
    virtual void ResolveDepthSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) { (void)source, (void)destination; }
    virtual void DiscardContents(RenderSurfaceBase* surface) = 0;
    virtual RenderSurfaceBase* GetActiveRenderColorSurface(int32_t index) = 0;
    virtual RenderSurfaceBase* GetActiveRenderDepthSurface() = 0;
    virtual int32_t GetActiveRenderTargetCount() = 0;
    virtual int32_t GetActiveRenderTargets(RenderSurfaceBase** colors, RenderSurfaceBase** depth) { (void)colors, (void)depth; return 0; }
    virtual int32_t GetCurrentTargetWidth() const { return 0; }
    virtual int32_t GetCurrentTargetHeight() const { return 0; }
    virtual bool IsCurrentTargetBackBuffer() { return true; }
    virtual RenderSurfaceBase* GetBackBufferColorSurface() { return m_BackBufferColor; }
    virtual RenderSurfaceBase* GetBackBufferDepthSurface() { return m_BackBufferDepth; }
    // Copies the records over the device's own back-buffer records.
    virtual void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    virtual void UpdateDynamicResolutionScale(const DynamicResolutionParams& params) { (void)params; }
    virtual size_t GetRenderSurfaceSize(bool color) = 0;
    virtual RenderSurfaceBase* AllocRenderSurface(bool color);
    virtual void DeallocRenderSurface(RenderSurfaceBase* surface);
    virtual bool CreateColorSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) = 0;
    virtual bool CreateDepthSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) = 0;
    virtual bool CreateColorSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native)
    {
        (void)native;
        return CreateColorSurfaceResources(surface, 0);
    }
    virtual bool CreateDepthSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native)
    {
        (void)native;
        return CreateDepthSurfaceResources(surface, 0);
    }
    virtual void ReleaseTempColorSurface(RenderSurfaceBase* surface, uint32_t flags) { (void)surface, (void)flags; }
    virtual void ReleaseTempDepthSurface(RenderSurfaceBase* surface, uint32_t flags) { (void)surface, (void)flags; }
    virtual void AcquireTempColorSurface(RenderSurfaceBase* surface, uint32_t flags) { (void)surface, (void)flags; }
    virtual void AcquireTempDepthSurface(RenderSurfaceBase* surface, bool depthOrStencil, uint32_t flags) { (void)surface, (void)depthOrStencil, (void)flags; }
    // Dynamic resolution: the surface at its size times the scale factors.
    virtual void ResizeRenderSurface(RenderSurfaceBase* surface, float widthScale, float heightScale)
    {
        (void)surface, (void)widthScale, (void)heightScale;
    }
    virtual void GetScaledSurfaceSize(int32_t* outWidth, int32_t* outHeight, int32_t width, int32_t height)
    {
        *outWidth = width;
        *outHeight = height;
    }
    virtual void DestroyRenderSurfaceResources(RenderSurfaceBase* surface) = 0;
    virtual bool BindDepthSurfaceTextureResources(TextureID texture, RenderSurfaceBase* surface, uint32_t flags)
    {
        (void)texture, (void)surface, (void)flags;
        return false;
    }
    virtual void UnbindDepthSurfaceTexture(TextureID texture, RenderSurfaceBase* surface) { (void)texture, (void)surface; }
    virtual void CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source);
    virtual void RegisterRenderSurfaceTexture(RenderSurfaceBase* surface, TextureID texture) { (void)surface, (void)texture; }
    virtual void DiscardRenderSurfaceContents(RenderSurfaceBase* surface, uint32_t flags) { (void)surface, (void)flags; }

    // Texture ids, resources and uploads.
    virtual TextureID CreateTextureID();
    virtual void FreeTextureID(TextureID texture);
    virtual void RegisterNativeTexture(TextureID texture, void* native, int32_t dimension);
    virtual void RegisterNativeTextureWithDesc(TextureID texture, void* native, int32_t dimension, int32_t width, int32_t height,
                                               GraphicsFormat format)
    {
        (void)width, (void)height, (void)format;
        RegisterNativeTexture(texture, native, dimension);
    }
    virtual void UnregisterNativeTexture(TextureID texture);
    virtual void TransferTextureResource(TextureID destination, TextureID source);
    virtual bool CreateTexture2D(TextureID texture, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount,
                                 uint32_t flags, uint8_t* outFlags)
    {
        (void)texture, (void)dimension, (void)width, (void)height, (void)format, (void)mipCount, (void)flags, (void)outFlags;
        return false;
    }
    virtual TextureUploadJob* UploadTexture(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                                            GraphicsFormat format, int32_t mipCount, uint32_t flags)
    {
        (void)texture, (void)dimension, (void)data, (void)size, (void)width, (void)height, (void)format, (void)mipCount, (void)flags;
        return nullptr;
    }
    virtual TextureUploadJob* UploadTextureFromDesc(TextureID texture, const TextureUploadDesc& desc);
    virtual bool PrepareTextureUpload(const TextureUploadDesc& desc, void** jobData)
    {
        (void)desc;
        *jobData = nullptr;
        return false;
    }
    virtual void ExecuteTextureUpload(const TextureUploadDesc& desc, void* jobData) { (void)desc, (void)jobData; }
    virtual void ReleaseTextureUploadData(void* jobData) { (void)jobData; }
    virtual void FinishTextureUpload(void* jobData) { (void)jobData; }
    // A whole-texture upload as the upload calls give it: cubes and cube arrays
    // have faces of `width` (= `height`), `depth` is 3D depth, array slices or cubes.
    struct TextureUploadShape
    {
        int32_t dimension;
        GraphicsFormat format;
        bool hasData;
        size_t size;
        int32_t width, height, depth;
        int32_t mipCount;
        uint32_t flags;
    };
    // Whether the device refuses such an upload whatever it holds: known from the
    // shape alone, so a client can answer it without waiting for its render thread.
    virtual bool RefusesTextureUpload(const TextureUploadShape& shape) const
    {
        (void)shape;
        return false;
    }
    // After an upload: true when a client knows it left the id without a texture.
    virtual bool IsTextureUploadRefused(TextureID texture) const
    {
        (void)texture;
        return false;
    }
    virtual void UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                                 GraphicsFormat format, int32_t mipCount, uint32_t flags) = 0;
    virtual void UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format,
                                   int32_t mipCount, uint32_t flags) = 0;
    virtual void UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                 GraphicsFormat format, int32_t mipCount, uint32_t flags) = 0;
    virtual void DeleteTexture(TextureID texture) = 0;
    virtual void UploadTextureSubData2D(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width,
                                        int32_t height, GraphicsFormat format)
    {
        UploadTextureSubData2DFromBuffer(texture, data, size, mip, x, y, width, height, format);
    }
    virtual TextureSize CalculateTextureSize(int32_t width, int32_t height, int32_t mipOffset, int32_t dimensionKind, GraphicsFormat format);
    virtual void UploadTexture2DArray(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                      GraphicsFormat format, int32_t mipCount, uint32_t flags)
    {
        (void)texture, (void)data, (void)size, (void)width, (void)height, (void)depth, (void)format, (void)mipCount, (void)flags;
    }
    virtual void UploadTextureCubeArray(TextureID texture, const void* data, size_t size, int32_t faceSize, int32_t cubeCount,
                                        GraphicsFormat format, int32_t mipCount, uint32_t flags)
    {
        (void)texture, (void)data, (void)size, (void)faceSize, (void)cubeCount, (void)format, (void)mipCount, (void)flags;
    }
    virtual int32_t UpdateTextureSubData(TextureID texture, const TextureUpdateRegion& region) { (void)texture, (void)region; return 0; }
    virtual void ForgetTextureUpdate(int32_t updateId) { (void)updateId; }
    virtual void EndTextureUpdate(int32_t updateId, const TextureUpdateRegion* regions, int32_t count) { (void)updateId, (void)regions, (void)count; }
    virtual TextureUpdateMapping BeginTextureUpdate(int32_t updateId);
    virtual int32_t AllocateTextureUpdateId();
    virtual void GenerateMips(TextureID texture) { (void)texture; }
    virtual void CopyTexture(TextureID source, TextureID destination) { (void)source, (void)destination; }
    virtual void CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, TextureID destination, int32_t destinationElement,
                                    int32_t destinationMip)
    {
        (void)source, (void)sourceElement, (void)sourceMip, (void)destination, (void)destinationElement, (void)destinationMip;
    }
    virtual void CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y, int32_t width, int32_t height,
                                   TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
                                   int32_t destinationY)
    {
        (void)source, (void)sourceElement, (void)sourceMip, (void)x, (void)y, (void)width, (void)height, (void)destination,
            (void)destinationElement, (void)destinationMip, (void)destinationX, (void)destinationY;
    }
    virtual SparseTileSize CreateSparseTexture(TextureID texture, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount);
    // With data (`size` bytes in rows of `rowBytes`) the tile is mapped and filled; without it the tile is unmapped.
    virtual void UpdateSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const void* data, uint32_t size,
                                         uint32_t rowBytes)
    {
        (void)texture, (void)tileX, (void)tileY, (void)mip, (void)data, (void)size, (void)rowBytes;
    }

    // Frame and presentation.
    virtual bool IsReadyToBeginFrame() = 0;
    virtual void BlitToBackBuffer(RenderSurfaceBase* surface) { (void)surface; }
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void InvokeDeviceCallback(GfxDeviceInvokeCallback callback, void* data) { callback(this, true, data); }
    virtual void PresentFrame() = 0;
    virtual void PresentFrameForDisplay(int32_t displayIndex) { (void)displayIndex; PresentFrame(); }
    virtual double WaitForNextFrame();
    virtual bool HasPresentSync() { return false; }
    // Whether a frame is presented right after it is drawn, rather than at the start of the next one.
    virtual bool IsPresentAfterDraw() { return false; }
    virtual bool IsValidState() { return true; }
    virtual bool IsReadyToRender() { return true; }
    virtual void SubmitCommands() {}
    virtual void FinishCommands() = 0;
    virtual GfxCpuFence InsertCPUFence() { return 0; }
    virtual bool HasCPUFencePassed(GfxCpuFence fence) { (void)fence; return true; }
    virtual void WaitOnCPUFence(GfxCpuFence fence) { (void)fence; }
    virtual void SetVSyncCount(int32_t count) = 0;
    virtual void AcquireThreadOwnership() {}
    virtual void ReleaseThreadOwnership() {}

    // Immediate-mode geometry, on the device's immediate-mode state.
    virtual void ImmediateVertex(float x, float y, float z);
    virtual void ImmediateNormal(float x, float y, float z);
    virtual void ImmediateColor(float r, float g, float b, float a);
    virtual void ImmediateTexCoordAll(float x, float y, float z);
    virtual void ImmediateTexCoord(int32_t unit, float x, float y, float z);
    virtual void ImmediateBegin(int32_t primitiveMode);
    virtual void ImmediateEnd();

    // Readback.
    virtual bool ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual bool ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                            int32_t destinationY) = 0;
    virtual void GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y, int32_t width,
                                       int32_t height) = 0;
    virtual void ApplyBuiltinMatrices() = 0;
    virtual void ApplyStereoDrawState() {}
    // Brings the back-buffer surfaces up to date for `target`, which is handed on
    // as it is. The base device's back-buffer surfaces are its own records, which
    // every attach of a back buffer updates in place: there is nothing to refresh.
    virtual void RefreshBackBufferSurfaces(void* target) { (void)target; }

    // Frame statistics, depth bias and profiling.
    virtual void ResetFrameStats();
    virtual void BeginFrameStats();
    virtual void EndFrameStats();
    virtual void FinishFrameStats();
    // The live buffers: a concrete device registers a buffer when its storage
    // is made or made again, and unregisters it when the buffer is released.
    void RegisterBuffer(const GfxBuffer* buffer);
    void UnregisterBuffer(const GfxBuffer* buffer);
    // Sampled by the frame statistics: the registered buffers but dynamic geometry chunks.
    virtual uint32_t GetUsedBufferCount();
    virtual uint64_t GetUsedBufferBytes();
    virtual void SetGlobalDepthBias(float bias, float slopeBias);
    virtual void GetGlobalDepthBias(float& bias, float& slopeBias) const
    {
        bias = m_GlobalDepthBias;
        slopeBias = m_GlobalSlopeDepthBias;
    }
    virtual void BeginProfileEvent(ProfilerMarker* marker) { (void)marker; }
    virtual void EndProfileEvent(ProfilerMarker* marker) { (void)marker; }
    virtual void ProfileControlHook(ProfilerMarker* marker) { (void)marker; }

    // Debug names and native pointers.
    virtual void SetTextureName(TextureID texture, const char* name) { (void)texture, (void)name; }
    virtual void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) { (void)surface, (void)name; }
    virtual void SetBufferName(GfxBuffer* buffer, const char* name) { (void)buffer, (void)name; }
    virtual void SetProgramName(GpuProgram* program, const char* name) { (void)program, (void)name; }
    virtual void* GetNativeGfxDevice() { return nullptr; }
    virtual void* GetNativeTexturePointer(TextureID texture) { (void)texture; return nullptr; }
    virtual void* GetNativeBufferPointer(GfxBuffer* buffer) { (void)buffer; return nullptr; }

    // Native plug-in events.
    // With a size above 0 a recording device copies the data, which the caller may then change.
    virtual void IssuePluginEventAndData(GfxPluginEventAndDataCallback callback, int32_t eventId, void* data, size_t size)
    {
        (void)size;
        callback(eventId, data);
    }
    virtual void IssuePluginEventWithId(int32_t eventId, GfxPluginEventAndDataCallback callback) { IssuePluginEventAndData(callback, eventId, nullptr, 0); }
    virtual void IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, void* parameters);
    virtual void IssuePluginCustomBlit(GfxPluginCustomBlitCallback callback, uint32_t command, void* parameters) { callback(command, parameters); }
    virtual void InvokeRenderEventCallbacks(const RenderEventCallbackList& callbacks);
    virtual void IssuePluginEvent(GfxPluginEventCallback callback, int32_t eventId);

    // Buffers by id, readback and random-write targets.
    virtual void UpdateBufferById(GfxBufferID buffer, const void* data, size_t offset, size_t size) { (void)buffer, (void)data, (void)offset, (void)size; }
    virtual void GetBufferDataById(GfxBufferID buffer, void* destination, size_t size, size_t offset) { (void)buffer, (void)destination, (void)size, (void)offset; }
    virtual void SetBufferCounterValue(GfxBufferID buffer, uint32_t value) { (void)buffer, (void)value; }
    virtual void CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset) { (void)source, (void)destination, (void)offset; }
    virtual void UpdateBufferFromJob(const JobFence& fence, const void* data, GfxBufferID buffer, size_t offset, size_t size);
    virtual void CopyBuffer(GfxBufferID source, GfxBufferID destination) = 0;
    // Devices that cannot read back asynchronously hand out idle records and reject every request.
    virtual GfxAsyncReadbackData* CreateAsyncReadbackData();
    virtual void DeleteAsyncReadbackData(GfxAsyncReadbackData* data);
    virtual void RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request);
    virtual void UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait) { (void)data, (void)wait; }
    virtual void SetRandomWriteTargetTexture(int32_t index, TextureID texture) { (void)index, (void)texture; }
    virtual void SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer) { (void)index, (void)buffer; }
    virtual void ClearRandomWriteTargets() {}
    virtual bool HasRandomWriteTargets() const { return false; }

    // Compute.
    virtual GfxComputeProgram CreateComputeProgram(const ComputeProgramData& data) { (void)data; return nullptr; }
    virtual void DestroyComputeProgram(GfxComputeProgram& program) { (void)program; }
    // Lets a device that resolves a program's resources itself fill them in; on
    // false the caller destroys the program. The arguments are that device's.
    virtual bool FillComputeProgramInfo(GfxComputeProgram program, void* first, void* second, void* third, bool flag)
    {
        (void)program, (void)first, (void)second, (void)third, (void)flag;
        return false;
    }
    // Devices whose constant data travels with each dispatch hand out null buffers.
    virtual void CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ConstantBufferHandle** buffers)
    {
        (void)sizes;
        for (int32_t i = 0; i < count; ++i)
            buffers[i] = nullptr;
    }
    virtual void DestroyComputeConstantBuffers(int32_t count, ConstantBufferHandle** buffers) { (void)count, (void)buffers; }
    // Entry i: a bind point of 0 or more writes sizes[i] bytes at data + offsets[i]
    // into constant buffer i; a negative one (bit 31 set) binds the buffer whose
    // id the handle carries at that slot and offset; -1 skips the entry.
    virtual void SetComputeConstantBuffers(int32_t count, ConstantBufferHandle* const* buffers, const uint32_t* sizes, const uint32_t* offsets,
                                           const int32_t* bindPoints, const void* data)
    {
        (void)count, (void)buffers, (void)sizes, (void)offsets, (void)bindPoints, (void)data;
    }
    virtual void SetComputeResources(const ComputeResourceBindings& bindings) { (void)bindings; }
    virtual void SetComputeProgram(GfxComputeProgram program) { (void)program; }
    virtual void DispatchComputeProgram(GfxComputeProgram program, uint32_t x, uint32_t y, uint32_t z) { (void)program, (void)x, (void)y, (void)z; }
    virtual void DispatchComputeProgramIndirect(GfxComputeProgram program, GfxBufferID arguments, uint32_t offset)
    {
        (void)program, (void)arguments, (void)offset;
    }

    // Procedural draws.
    virtual void DrawHook() {}
    virtual void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) { (void)topology, (void)vertexCount, (void)instanceCount; }
    virtual void DrawNullGeometryIndirect(int32_t topology, GfxBufferID arguments, uint32_t offset) { (void)topology, (void)arguments, (void)offset; }
    virtual void DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t baseVertex)
    {
        (void)topology, (void)indexBuffer, (void)indexCount, (void)instanceCount, (void)baseVertex;
    }
    virtual void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID indexBuffer, GfxBufferID arguments, uint32_t offset)
    {
        (void)topology, (void)indexBuffer, (void)arguments, (void)offset;
    }
    virtual void RenderStateHook(int32_t value) { (void)value; }

    // Stereo mode, late latching and instancing.
    virtual void SetSinglePassStereo(int32_t mode);
    int32_t GetSinglePassStereo() const { return m_SinglePassStereo; }
    int32_t GetInstanceMultiplier() const { return m_InstanceMultiplier; }
    virtual void SetLateLatchMatrices(int32_t first, int32_t second, int32_t third) { (void)first, (void)second, (void)third; }
    // Hints and per-view data of stereo and XR devices, forwarded unchanged;
    // the Metal device takes none of them. The eye-pass flag is 1 while a
    // display renders a second time.
    virtual void SetPassHint(int32_t value) { (void)value; }
    virtual void SetEyePassFlag(int32_t value) { (void)value; }
    virtual void SetSecondaryHint(int32_t value) { (void)value; }
    virtual void SetTertiaryHint(int32_t value) { (void)value; }
    virtual void SetViewDataArrays(int32_t count, const GfxViewDataArrays& arrays) { (void)count, (void)arrays; }
    virtual void SetValuePair(int32_t a, int32_t b) { (void)a, (void)b; }
    // Two matrices.
    virtual void SetMatrixPair(const Matrix4x4f* matrices) { (void)matrices; }
    virtual void SetInstanceMultiplier(int32_t multiplier)
    {
        m_InstanceMultiplier = multiplier;
        m_StateDirty = true;
    }
    virtual uint64_t QueryRenderHook(void* object) { (void)object; return 0; }
    virtual bool SupportsPlatformFeature() { return false; }
    virtual void ExecuteDeviceEvent(int32_t event, void* data) { (void)event, (void)data; }
    virtual void ExecuteTextureEvent(void* data, int32_t value, void* out) { (void)data, (void)value, (void)out; }

    // Builtin parameters, threading and jobs.
    // `block` holds a GfxTransformState.
    virtual void SaveBuiltinParams(void* block);
    virtual void RestoreBuiltinParams(const void* block);
    virtual void CopyBuiltinParamsFrom(const GfxDevice& other);
    virtual void SetRenderThread(uint64_t threadId) { (void)threadId; }
    virtual void ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                           const JobFence& fence);
    virtual int32_t HasThreadedDeviceClients() { return 0; }
    virtual GfxDevice* GetPreparedThreadedDeviceClient();
    virtual int32_t GetDefaultGfxJobsSyncPoint() { return kGfxJobsSyncPointAfterScriptUpdate; }
    virtual bool IsJobDevice() const { return false; }
    virtual void RecordJobDeviceCommand(JobGroup* group, uint32_t version) { (void)group, (void)version; }
    virtual void InsertGPUFence(GfxGpuFence& fence) { (void)fence; }
    virtual void WaitOnGPUFence(GfxGpuFence fence) { (void)fence; }
    virtual bool HasGPUFencePassed(GfxGpuFence fence) { (void)fence; return true; }
    virtual void InvokeDeviceCallbacks();
    // A flag the main thread passes to the real device in stream order; its meaning is the platform device's.
    virtual void SetRealDeviceFlag(uint32_t value) { (void)value; }
    virtual void SetRenderTargets(const RenderTargetSetup& setup) = 0;
    virtual void UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y,
                                                  int32_t width, int32_t height, GraphicsFormat format) = 0;

    // Render passes and display.
    // By default a pass is emulated: targets set per subpass, explicit clears, resolves at the end.
    virtual void BeginRenderPass(const RenderPassSetup& pass);
    virtual void NextSubPass();
    virtual void EndRenderPass();
    virtual bool GetNativeDisplaySurface(int32_t displayIndex) { (void)displayIndex; return false; }

    // Non-virtual services of every device.
    MemLabelId GetMemoryLabel() const { return m_MemLabel; }
    GfxDeviceType GetRenderer() const { return m_Renderer; }
    int32_t GetMaxQueuedFrames() const { return m_MaxQueuedFrames; }
    int32_t GetStereoActiveEye() const { return m_StereoActiveEye; }
    bool IsInsideFrame() const { return m_InsideFrame; }
    bool IsStateDirty() const { return m_StateDirty; }
    bool IsThreadable() const { return m_IsThreadable; }
    bool GetInvertCulling() const { return m_InvertCulling; }
    bool GetInvertProjectionMatrix() const { return m_InvertProjectionMatrix; }
    int32_t GetForcedCullMode() const { return m_ForcedCullMode; }
    int32_t GetGfxJobsSyncPoint() const { return m_GfxJobsSyncPoint; }
    void SetGfxJobsSyncPoint(int32_t syncPoint) { m_GfxJobsSyncPoint = syncPoint; }
    // Where a threaded client waits for the render thread's last present (kGfxPresentWaitAt*, GfxPresentWait.h).
    int32_t GetPresentWaitPoint() const { return m_PresentWaitPoint; }
    void SetPresentWaitPoint(int32_t point) { m_PresentWaitPoint = point; }
    // The render thread stores the last CPU fence it passed.
    // The render thread passes fences while the main thread asks about them.
    void SetLastCompletedCPUFence(GfxCpuFence fence) { __atomic_store_n(&m_LastCompletedCpuFence, fence, __ATOMIC_RELEASE); }
    GfxCpuFence GetLastCompletedCPUFence() const { return __atomic_load_n(&m_LastCompletedCpuFence, __ATOMIC_ACQUIRE); }

    // The device's single-pass stereo state (SinglePassStereoSupport.h).
    SinglePassStereoSupport& GetStereoSupport();
    const SinglePassStereoSupport& GetStereoSupport() const;
    // At device creation: the platform implementation (null keeps the no-op
    // one); stereo off, both eyes active, stereo matrices inactive.
    void InitStereoSupport(ISinglePassStereoImpl* impl);

    // The builtin shader values and transforms (see BuiltinShaderParamValues.h).
    GfxTransformState& GetTransformState();
    const GfxTransformState& GetTransformState() const;
    // Bit 0: the view changed, bit 1: the projection; the concrete device clears them.
    uint32_t& TransformDirtyBits();

    // A texture id the device frees when it is destroyed.
    TextureID CreateOwnedTextureID();
    void RegisterDeviceCallback(GfxDeviceCallback callback);
    // The registered callbacks in order; `count` receives their number.
    const GfxDeviceCallback* GetDeviceCallbacks(size_t& count) const;
    // Appends a fence to the frame's job list and schedules the job on it.
    JobFence ScheduleFrameJob(JobFunc* function, void* data, const JobFence& dependency);
    // The same for a batch of jobs, scheduled and woken as one group.
    JobFence ScheduleFrameJobs(const JobFunctionAndData* jobs, uint32_t count, const JobFence& dependency);
    // Before presenting: the device's end-of-frame services.
    void FinishDeviceFrame();

    // The device's dynamic geometry, made on first use.
    DynamicVBO& GetDynamicVBO();
    class ImmediateModeState& GetImmediateModeState();
    void CreateDefaultVertexBuffers();
    // The shared index buffer of `quadCount` quads (0 1 2 0 2 3 per quad); null
    // when more than 16,384 quads are asked for and 32-bit indices are unsupported.
    GfxBuffer* GetProceduralQuadIndexBuffer(int32_t quadCount);
    // Releases the buffers the base part owns; called by the concrete device's destructor.
    void ReleaseDeviceBuffers();
    // Frees the back-buffer records; called by the concrete device's destructor.
    void ReleaseBackBufferSurfaces();

    // Render targets and passes (the types are in RenderSurface.h).
    // Refuses depth surfaces as colour targets and colour surfaces as depth;
    // otherwise records the active target and calls SetRenderTargets.
    void ValidateRenderTargets(const RenderTargetSetup& setup);
    // ValidateRenderTargets with each surface's pending load and store requests taken in place of the setup's
    // (memoryless surfaces keep theirs unless `memorylessToo`).
    virtual void SetRenderTargetsTakingRequests(RenderTargetSetup& setup, bool memorylessToo);
    // The requests a bind taking them would take from `surface` now.
    virtual void GetPendingSurfaceRequests(const RenderSurfaceBase& surface, uint8_t& load, uint8_t& store);
    // Whether a bind's replay, not its caller, must take `surface`'s requests (the
    // surface belongs to the thread that replays): see RenderTargetSetup::requestsAtBind.
    virtual bool TakesSurfaceRequestsAtBind(const RenderSurfaceBase& surface);
    // What to read a target surface's description from when binding it: the
    // surface itself, or a copy when another thread may be rewriting it.
    virtual const RenderSurfaceBase* TargetDescription(const RenderSurfaceBase* surface, RenderSurfaceBase& copy) const
    {
        (void)copy;
        return surface;
    }
    // The target the engine gave `surface` to resolve into: its record's, unless
    // another thread rewrites the record (a device client keeps those targets).
    virtual RenderSurfaceBase* ResolveTargetOf(RenderSurfaceBase* surface) const;
    bool ValidateRenderPass(const RenderPassSetup& pass) const;
    bool StartRenderPass(const RenderPassSetup& pass);
    bool StartNextSubPass();
    void FinishRenderPass();
    int32_t GetCurrentSubPass() const { return m_CurrentSubPass; }
    int32_t GetActiveTargetHeight() const { return m_ActiveTargetHeight; }
    // Where the active targets render: mip level, cube face (-1 none), depth slice (-1 all).
    int32_t GetActiveMipLevel() const { return m_ActiveMipLevel; }
    int32_t GetActiveCubeFace() const { return m_ActiveCubeFace; }
    int32_t GetActiveDepthSlice() const { return m_ActiveDepthSlice; }
    // Mirrors the rectangle vertically inside a target of `targetHeight` (the
    // surface's height when 0) for the back buffer and surfaces flipped like it.
    static void FlipRectForSurface(const RenderSurfaceBase* surface, RectInt& rect, int32_t targetHeight);

    // The device's frame-timing manager; null unless the concrete device has one.
    class FrameTimingManager* GetFrameTimingManager() const { return m_FrameTimingManager; }

protected:
    // The object GetDynamicVBO makes on first use (a recording device wraps the real one's).
    virtual DynamicVBO* CreateDynamicVBO();
    // Takes `other`'s bound level, face, slice and sub-pass, without its pass:
    // this device holds no pass record of its own while it is in `other`'s.
    void CopyActiveTargetFrom(const GfxDevice& other);
    bool HoldsOwnPass() const;

    MemLabelId m_MemLabel;
    GfxDeviceType m_Renderer = kGfxRendererNull;
    bool m_IsThreadable = false;
    int32_t m_MaxQueuedFrames = 0;

    bool m_InvertProjectionMatrix = false;
    bool m_InvertCulling = false;
    int32_t m_ForcedCullMode = -1;
    float m_GlobalDepthBias = 0.0f;
    float m_GlobalSlopeDepthBias = 0.0f;
    int32_t m_StencilRef = 0;
    int32_t m_InstanceMultiplier = 0;
    bool m_InsideFrame = false;
    bool m_StateDirty = true;
    bool m_TransformDirty = true;
    bool m_LateLatch = false;
    int32_t m_SinglePassStereo = 0;
    int32_t m_StereoActiveEye = 3;
    int32_t m_GfxJobsSyncPoint = kGfxJobsSyncPointAfterScriptUpdate;
    int32_t m_CurrentSubPass = -1;
    int32_t m_PresentWaitPoint = 0;
    // Owned by the concrete device.
    class FrameTimingManager* m_FrameTimingManager = nullptr;

    // CPU fences of the concrete device.
    GfxCpuFence m_NextCpuFence = 1;
    GfxCpuFence m_LastCompletedCpuFence = 0;

    RenderSurfaceBase* m_BackBufferColor = nullptr;
    RenderSurfaceBase* m_BackBufferDepth = nullptr;
    int32_t m_ActiveTargetHeight = 0;
    int32_t m_ActiveMipLevel = 0;
    int32_t m_ActiveCubeFace = -1;
    int32_t m_ActiveDepthSlice = 0;

    GfxBuffer* m_DefaultVertexBuffers[2] = {nullptr, nullptr};
    GfxBuffer* m_QuadIndexBuffer16 = nullptr;
    GfxBuffer* m_QuadIndexBuffer32 = nullptr;
    GfxBufferID m_QuadIndexBufferID16 = 0;
    GfxBufferID m_QuadIndexBufferID32 = 0;
    int32_t m_QuadIndexBuffer32Capacity = 0;

private:
    // The growable lists (callbacks, owned texture ids, frame-job fences).
    GfxDeviceState* m_Lists;
};
