// Operations whose commands the client does not record yet: they run on the
// real device on the calling thread while it holds thread ownership, after
// every command recorded before them has been replayed.
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"

namespace
{
// Holds the real device for one scope. The guard must be a named local: a temporary would give the
// device back at the end of its own statement, before the forwarded call. In a method that returns
// a value, the return expression is evaluated before the destructor runs, so the call still
// happens under ownership.
class OwnedCall
{
public:
    // Acquiring waits until the worker has replayed what was recorded before, which keeps a
    // forwarded call in order with the recorded ones. It also makes each of these methods a full
    // synchronisation, costly inside a loop.
    explicit OwnedCall(GfxDeviceClient& client) : m_Client(client) { m_Client.AcquireThreadOwnership(); }
    ~OwnedCall() { m_Client.ReleaseThreadOwnership(); }
    // A copy would release once more than was acquired, so the guard can be neither copied nor
    // assigned.
    OwnedCall(const OwnedCall&) = delete;
    OwnedCall& operator=(const OwnedCall&) = delete;

private:
    GfxDeviceClient& m_Client;
};
}  // namespace

GfxBuffer* GfxDeviceClient::CreateDynamicChunkBuffer(DynamicVBOChunkMemory** memory, uint64_t size, uint32_t stride, uint32_t target, int32_t usage)
{
    const OwnedCall owned(*this);
    return m_RealDevice->CreateDynamicChunkBuffer(memory, size, stride, target, usage);
}

// The data goes to the device by pointer and never enters the stream, so the stream's block limit
// does not apply here.
void GfxDeviceClient::SetBufferData(GfxBuffer* buffer, const void* data, size_t size)
{
    const OwnedCall owned(*this);
    m_RealDevice->SetBufferData(buffer, data, size);
}

// The size comes before the offset. Both are size_t, so arguments given the other way round would
// still compile.
void GfxDeviceClient::UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode)
{
    const OwnedCall owned(*this);
    m_RealDevice->UpdateBufferRange(buffer, data, size, offset, mode);
}

// Taking ownership waits for the worker, so the uploads recorded before have read the data.
void GfxDeviceClient::ReleaseSharedMeshData(SharedMeshData* data)
{
    const OwnedCall owned(*this);
    m_RealDevice->ReleaseSharedMeshData(data);
}

// The chunk is drawn after the state and draws recorded before it have been replayed, so it sees
// the same state as a recorded draw would.
void GfxDeviceClient::DrawDynamicVBOChunk(int32_t mode, const DynamicVBOChunk& chunk)
{
    const OwnedCall owned(*this);
    m_RealDevice->DrawDynamicVBOChunk(mode, chunk);
}

// The state returned must be given to EndTextureReload. Ownership is not held between the two
// calls, so commands recorded in between are replayed by the render thread as usual.
int32_t GfxDeviceClient::BeginTextureReload()
{
    const OwnedCall owned(*this);
    return m_RealDevice->BeginTextureReload();
}

void GfxDeviceClient::EndTextureReload(int32_t state)
{
    const OwnedCall owned(*this);
    m_RealDevice->EndTextureReload(state);
}

uint64_t GfxDeviceClient::StartSkinMesh(const SkinMeshInfo& info)
{
    const OwnedCall owned(*this);
    return m_RealDevice->StartSkinMesh(info);
}

bool GfxDeviceClient::BeginTimerQueries()
{
    const OwnedCall owned(*this);
    return m_RealDevice->BeginTimerQueries();
}

// Taking ownership lets the commands recorded since BeginTimerQueries replay first, so they still
// fall between the two calls on the device.
void GfxDeviceClient::EndTimerQueries()
{
    const OwnedCall owned(*this);
    m_RealDevice->EndTimerQueries();
}

// This is the real device's own query, not a cell as for compute programs, so the other timer
// calls can pass it on without resolving it.
GfxTimerQuery GfxDeviceClient::CreateTimerQuery(int32_t kind)
{
    const OwnedCall owned(*this);
    return m_RealDevice->CreateTimerQuery(kind);
}

void GfxDeviceClient::ResolveTimerQueries(uint32_t first, uint32_t count)
{
    const OwnedCall owned(*this);
    m_RealDevice->ResolveTimerQueries(first, count);
}

bool GfxDeviceClient::GetTimerQueryData(uint64_t* values, uint32_t first, uint32_t count)
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetTimerQueryData(values, first, count);
}

// Commands recorded earlier have reached the device by the time the query starts, so they stay
// outside the measured span. MeasureTimerQueryEnd waits in the same way, so those recorded between
// the two fall inside it.
void GfxDeviceClient::MeasureTimerQueryStart(GfxTimerQuery query)
{
    const OwnedCall owned(*this);
    m_RealDevice->MeasureTimerQueryStart(query);
}

void GfxDeviceClient::MeasureTimerQueryEnd(GfxTimerQuery query)
{
    const OwnedCall owned(*this);
    m_RealDevice->MeasureTimerQueryEnd(query);
}

bool GfxDeviceClient::GetTimerQueryElapsed(GfxTimerQuery query, uint64_t* ticks)
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetTimerQueryElapsed(query, ticks);
}

void GfxDeviceClient::OnBeforePresent()
{
    const OwnedCall owned(*this);
    m_RealDevice->OnBeforePresent();
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderColorSurfaceFromNative(TextureID texture, void* native)
{
    const OwnedCall owned(*this);
    // The device returns a real surface, while the engine works with the client's own kind, so the
    // result is wrapped before it is handed out. Passing on the bare one would break later calls
    // that resolve a client surface, such as BindDepthSurfaceTexture.
    return WrapRealSurface(m_RealDevice->CreateRenderColorSurfaceFromNative(texture, native));
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderDepthSurfaceFromNative(TextureID texture, void* native)
{
    const OwnedCall owned(*this);
    return WrapRealSurface(m_RealDevice->CreateRenderDepthSurfaceFromNative(texture, native));
}

void GfxDeviceClient::BindDepthSurfaceTexture(RenderSurfaceBase* surface, TextureID texture)
{
    const OwnedCall owned(*this);
    // The device knows nothing of the client's wrapped surfaces, so the real one is taken out
    // first.
    m_RealDevice->BindDepthSurfaceTexture(RealRenderSurface(surface), texture);
}

void GfxDeviceClient::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    const OwnedCall owned(*this);
    m_RealDevice->SetBackBufferColorDepthSurface(RealRenderSurface(color), RealRenderSurface(depth));
    // The client's copies are read back from the device, so this must follow the change; before
    // it, they would keep the old surfaces. It takes ownership a second time inside this one,
    // which works because ownership is counted by depth.
    KeepRealBackBufferSurfaces();
}

void GfxDeviceClient::UpdateDynamicResolutionScale(const DynamicResolutionParams& params)
{
    const OwnedCall owned(*this);
    m_RealDevice->UpdateDynamicResolutionScale(params);
}

void GfxDeviceClient::GetScaledSurfaceSize(int32_t* outWidth, int32_t* outHeight, int32_t width, int32_t height)
{
    const OwnedCall owned(*this);
    m_RealDevice->GetScaledSurfaceSize(outWidth, outHeight, width, height);
}

// The destination comes first. Both arguments are of the same type, so swapping them would compile
// and copy the wrong way.
void GfxDeviceClient::TransferTextureResource(TextureID destination, TextureID source)
{
    const OwnedCall owned(*this);
    m_RealDevice->TransferTextureResource(destination, source);
}

bool GfxDeviceClient::CreateTexture2D(TextureID texture, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount, uint32_t flags, uint8_t* outFlags)
{
    const OwnedCall owned(*this);
    return m_RealDevice->CreateTexture2D(texture, dimension, width, height, format, mipCount, flags, outFlags);
}

TextureUploadJob* GfxDeviceClient::UploadTexture(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    const OwnedCall owned(*this);
    return m_RealDevice->UploadTexture(texture, dimension, data, size, width, height, format, mipCount, flags);
}

TextureUploadJob* GfxDeviceClient::UploadTextureFromDesc(TextureID texture, const TextureUploadDesc& desc)
{
    const OwnedCall owned(*this);
    return m_RealDevice->UploadTextureFromDesc(texture, desc);
}

// The job data is set by the real device and passed back to it unchanged by the execute, finish
// and release calls. The client keeps no record of it, so the caller has to carry the pointer
// between them.
bool GfxDeviceClient::PrepareTextureUpload(const TextureUploadDesc& desc, void** jobData)
{
    const OwnedCall owned(*this);
    return m_RealDevice->PrepareTextureUpload(desc, jobData);
}

void GfxDeviceClient::ExecuteTextureUpload(const TextureUploadDesc& desc, void* jobData)
{
    const OwnedCall owned(*this);
    m_RealDevice->ExecuteTextureUpload(desc, jobData);
}

void GfxDeviceClient::ReleaseTextureUploadData(void* jobData)
{
    const OwnedCall owned(*this);
    m_RealDevice->ReleaseTextureUploadData(jobData);
}

void GfxDeviceClient::FinishTextureUpload(void* jobData)
{
    const OwnedCall owned(*this);
    m_RealDevice->FinishTextureUpload(jobData);
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, GraphicsFormat format)
{
    const OwnedCall owned(*this);
    m_RealDevice->UploadTextureSubData2D(texture, data, size, mip, x, y, width, height, format);
}

// Even this calculation waits for the render thread, because the answer is the device's. A result
// that is needed often is better kept by the caller.
TextureSize GfxDeviceClient::CalculateTextureSize(int32_t width, int32_t height, int32_t mipOffset, int32_t dimensionKind, GraphicsFormat format)
{
    const OwnedCall owned(*this);
    return m_RealDevice->CalculateTextureSize(width, height, mipOffset, dimensionKind, format);
}

int32_t GfxDeviceClient::UpdateTextureSubData(TextureID texture, const TextureUpdateRegion& region)
{
    const OwnedCall owned(*this);
    return m_RealDevice->UpdateTextureSubData(texture, region);
}

void GfxDeviceClient::ForgetTextureUpdate(int32_t updateId)
{
    const OwnedCall owned(*this);
    m_RealDevice->ForgetTextureUpdate(updateId);
}

void GfxDeviceClient::EndTextureUpdate(int32_t updateId, const TextureUpdateRegion* regions, int32_t count)
{
    const OwnedCall owned(*this);
    m_RealDevice->EndTextureUpdate(updateId, regions, count);
}

// Ownership ends when this returns, but the mapping is used afterwards. The render thread may thus
// be replaying other commands while the caller works with the mapping.
TextureUpdateMapping GfxDeviceClient::BeginTextureUpdate(int32_t updateId)
{
    const OwnedCall owned(*this);
    return m_RealDevice->BeginTextureUpdate(updateId);
}

// The ids are the real device's: the client neither numbers nor checks them, and hands them on as
// they are in the begin, end and forget calls.
int32_t GfxDeviceClient::AllocateTextureUpdateId()
{
    const OwnedCall owned(*this);
    return m_RealDevice->AllocateTextureUpdateId();
}

// Uploads and draws into the texture that were recorded before have been replayed by now, so the
// mips are made from their result.
void GfxDeviceClient::GenerateMips(TextureID texture)
{
    const OwnedCall owned(*this);
    m_RealDevice->GenerateMips(texture);
}

void GfxDeviceClient::UpdateSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const void* data, uint32_t size,
                                              uint32_t rowBytes)
{
    const OwnedCall owned(*this);
    m_RealDevice->UpdateSparseTextureTile(texture, tileX, tileY, mip, data, size, rowBytes);
}

// The device stays owned for the whole wait, so the render thread replays nothing until this
// returns.
double GfxDeviceClient::WaitForNextFrame()
{
    const OwnedCall owned(*this);
    return m_RealDevice->WaitForNextFrame();
}

bool GfxDeviceClient::HasPresentSync()
{
    const OwnedCall owned(*this);
    return m_RealDevice->HasPresentSync();
}

// Presents recorded before this call have already been replayed, so the new count affects only
// what comes after.
void GfxDeviceClient::SetVSyncCount(int32_t count)
{
    const OwnedCall owned(*this);
    m_RealDevice->SetVSyncCount(count);
}

bool GfxDeviceClient::ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const OwnedCall owned(*this);
    return m_RealDevice->ReadbackImage(image, x, y, width, height);
}

// Draws recorded earlier have been handed to the device before the read, so the pixels include
// them. Without that wait the image could show an older state of the target.
bool GfxDeviceClient::ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX, int32_t destinationY)
{
    const OwnedCall owned(*this);
    return m_RealDevice->ReadPixels(image, x, y, width, height, destinationX, destinationY);
}

void GfxDeviceClient::ApplyBuiltinMatrices()
{
    const OwnedCall owned(*this);
    m_RealDevice->ApplyBuiltinMatrices();
}

void GfxDeviceClient::ApplyStereoDrawState()
{
    const OwnedCall owned(*this);
    m_RealDevice->ApplyStereoDrawState();
}

void GfxDeviceClient::ResetFrameStats()
{
    const OwnedCall owned(*this);
    m_RealDevice->ResetFrameStats();
}

void GfxDeviceClient::ProfileControlHook(ProfilerMarker* marker)
{
    const OwnedCall owned(*this);
    m_RealDevice->ProfileControlHook(marker);
}

// The pointer outlives the ownership taken to fetch it. A caller that uses it directly does so
// while the render thread may be using the same device.
void* GfxDeviceClient::GetNativeGfxDevice()
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetNativeGfxDevice();
}

uint32_t GfxDeviceClient::GetUsedBufferCount()
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetUsedBufferCount();
}

uint64_t GfxDeviceClient::GetUsedBufferBytes()
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetUsedBufferBytes();
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureID texture)
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetNativeTexturePointer(texture);
}

void* GfxDeviceClient::GetNativeBufferPointer(GfxBuffer* buffer)
{
    // Nothing to ask: no round trip to the render thread.
    if (buffer == nullptr)
        return nullptr;
    const OwnedCall owned(*this);
    return m_RealDevice->GetNativeBufferPointer(buffer);
}

// The event id comes before the callback here, the reverse of IssuePluginEvent. The event is also
// given to the device during this call, where IssuePluginEvent leaves it to the replay.
void GfxDeviceClient::IssuePluginEventWithId(int32_t eventId, GfxPluginEventAndDataCallback callback)
{
    const OwnedCall owned(*this);
    m_RealDevice->IssuePluginEventWithId(eventId, callback);
}

void GfxDeviceClient::IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, void* parameters)
{
    const OwnedCall owned(*this);
    m_RealDevice->IssuePluginCustomTextureUpdate(callback, parameters);
}

void GfxDeviceClient::IssuePluginCustomBlit(GfxPluginCustomBlitCallback callback, uint32_t command, void* parameters)
{
    const OwnedCall owned(*this);
    m_RealDevice->IssuePluginCustomBlit(callback, command, parameters);
}

void GfxDeviceClient::InvokeRenderEventCallbacks(const RenderEventCallbackList& callbacks)
{
    const OwnedCall owned(*this);
    m_RealDevice->InvokeRenderEventCallbacks(callbacks);
}

void GfxDeviceClient::DrawHook()
{
    const OwnedCall owned(*this);
    m_RealDevice->DrawHook();
}

void GfxDeviceClient::RenderStateHook(int32_t value)
{
    const OwnedCall owned(*this);
    m_RealDevice->RenderStateHook(value);
}

uint64_t GfxDeviceClient::QueryRenderHook(void* object)
{
    const OwnedCall owned(*this);
    return m_RealDevice->QueryRenderHook(object);
}

bool GfxDeviceClient::SupportsPlatformFeature()
{
    const OwnedCall owned(*this);
    return m_RealDevice->SupportsPlatformFeature();
}

void GfxDeviceClient::ExecuteDeviceEvent(int32_t event, void* data)
{
    const OwnedCall owned(*this);
    m_RealDevice->ExecuteDeviceEvent(event, data);
}

void GfxDeviceClient::ExecuteTextureEvent(void* data, int32_t value, void* out)
{
    const OwnedCall owned(*this);
    m_RealDevice->ExecuteTextureEvent(data, value, out);
}

// Told by the thread that is taking the real device, as it takes it: taking
// it for the call would make the render thread wait for itself, or the main
// thread wait for a render thread that has quit.
void GfxDeviceClient::SetRenderThread(uint64_t threadId)
{
    m_RealDevice->SetRenderThread(threadId);
}

// The answer is the real device's, passed on as its integer; it does not come from the client's
// own m_Threaded.
int32_t GfxDeviceClient::HasThreadedDeviceClients()
{
    const OwnedCall owned(*this);
    return m_RealDevice->HasThreadedDeviceClients();
}

int32_t GfxDeviceClient::GetDefaultGfxJobsSyncPoint()
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetDefaultGfxJobsSyncPoint();
}

void GfxDeviceClient::RecordJobDeviceCommand(JobGroup* group, uint32_t version)
{
    const OwnedCall owned(*this);
    m_RealDevice->RecordJobDeviceCommand(group, version);
}

// The fence follows the commands recorded so far, since they are replayed before it is inserted.
// It is filled in through the reference by the time the call returns, so it can be asked about at
// once.
void GfxDeviceClient::InsertGPUFence(GfxGpuFence& fence)
{
    const OwnedCall owned(*this);
    m_RealDevice->InsertGPUFence(fence);
}

// Each query waits for the render thread to catch up, so polling this in a loop stalls both
// threads again and again.
bool GfxDeviceClient::HasGPUFencePassed(GfxGpuFence fence)
{
    const OwnedCall owned(*this);
    return m_RealDevice->HasGPUFencePassed(fence);
}

bool GfxDeviceClient::GetNativeDisplaySurface(int32_t displayIndex)
{
    const OwnedCall owned(*this);
    return m_RealDevice->GetNativeDisplaySurface(displayIndex);
}

void GfxDeviceClient::RefreshBackBufferSurfaces(void* target)
{
    const OwnedCall owned(*this);
    m_RealDevice->RefreshBackBufferSurfaces(target);
    // As after setting the surfaces, the client's copies are renewed only once the device has its
    // new ones.
    KeepRealBackBufferSurfaces();
}

// Takes ownership itself, so it can be called alone as well as from inside another owned call. The
// copies hold the device's surfaces unwrapped, and either may be null: with a colour surface but
// no depth surface, m_BackBufferAskedThisFrame becomes true; with both present it becomes false.
void GfxDeviceClient::KeepRealBackBufferSurfaces()
{
    const OwnedCall owned(*this);
    m_BackBufferColor = m_RealDevice->GetBackBufferColorSurface();
    m_BackBufferDepth = m_RealDevice->GetBackBufferDepthSurface();
    // Done while the device is still owned, when the worker is not replaying, so the descriptions
    // it keeps belong to the same surfaces as the two copies above.
    m_Worker->KeepBackBufferDescriptions();
    // Only a frame start attaches one on the render thread: until the next, the answer stands.
    m_BackBufferAskedThisFrame = m_BackBufferColor == nullptr || m_BackBufferDepth == nullptr;
}
