/*
 * Supplies the shared behaviour of a graphics device: default versions of operations, plus
 * bookkeeping for buffers, texture ids, callbacks and frame jobs. Most of the shared state lives
 * in the m_Lists object, which the constructor creates and the destructor deletes. Buffers made on
 * demand, namely the dynamic VBO and the quad index buffers, stay until ReleaseDeviceBuffers. Work
 * handed over with a fence is waited for and then run on the calling thread, while async commands
 * go through a common scheduler that FinishDeviceFrame synchronises at the end of a frame.
 */
#include "graphics/device/GfxDevice.h"

#include <cstring>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/jobs/JobFence.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceState.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/ImmediateModeState.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/device/GfxResourceTable.h"
#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
// Four vertices per quad make 65,536 vertices, so the highest index is 65,535, the largest a
// 16-bit index can hold.
constexpr int32_t kQuadIndexBuffer16Quads = 16384;
// Bit 31 of an async command id is a flag; the other bits all set mean "nothing pending".
constexpr uint32_t kAsyncCommandIdMask = 0x7FFFFFFFu;

std::atomic<int32_t> s_NextTextureUpdateId{1};

// Both triangles of a quad share its first and third vertex. Quad 2 has base 8 and gets the
// indices 8, 9, 10 and 8, 10, 11.
template<typename Index>
void FillQuadIndices(Index* indices, int32_t quadCount)
{
    for (int32_t quad = 0; quad < quadCount; ++quad)
    {
        const Index base = static_cast<Index>(quad * 4);
        Index* out = indices + quad * 6;
        out[0] = base;
        out[1] = static_cast<Index>(base + 1);
        out[2] = static_cast<Index>(base + 2);
        out[3] = base;
        out[4] = static_cast<Index>(base + 2);
        out[5] = static_cast<Index>(base + 3);
    }
}

// An immutable index buffer of `quadCount` quads, two triangles each.
template<class Index>
GfxBuffer* CreateQuadIndexBuffer(GfxDevice& device, GfxBufferID id, int32_t quadCount, const char* name)
{
    // Widened to size_t before multiplying, so a large quad count does not overflow 32 bits. The
    // full 16-bit buffer takes 16,384 * 6 * 2 = 196,608 bytes.
    const size_t bytes = size_t(quadCount) * 6 * sizeof(Index);
    Index* indices = static_cast<Index*>(VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::TempAlloc, bytes, 16));
    // No memory for that many quads: no buffer, which the caller reports.
    if (indices == nullptr)
        return nullptr;
    FillQuadIndices(indices, quadCount);
    GfxBufferDesc desc;
    desc.size = bytes;
    desc.stride = sizeof(Index);
    desc.target = kGfxBufferTargetIndex;
    desc.bufferID = id;
    GfxBuffer* buffer = device.CreateBuffer(desc);
    device.UpdateBuffer(buffer, indices, kGfxBufferUpdateImmutable);
    device.SetBufferName(buffer, name);
    VISTREL_FREE(MemLabelId::TempAlloc, indices);
    return buffer;
}
}  // namespace

GfxDevice::GfxDevice(MemLabelId label)
    : m_MemLabel(label), m_Lists(VISTREL_NEW(GfxDeviceState, label)(label))
{
    // The immediate-mode state receives a reference to a device that is still being constructed,
    // and needs m_Lists to exist before it can be stored.
    m_Lists->immediate = VISTREL_NEW(ImmediateModeState, MemLabelId::GfxDevice)(*this);
    InitStereoSupport(nullptr);
}

GfxDevice::~GfxDevice()
{
    // Frees the ids that CreateOwnedTextureID handed out. This comes first because the list of
    // them is part of m_Lists, deleted below.
    for (TextureID texture : m_Lists->ownedTextures)
        FreeTextureID(texture);
    VISTREL_DELETE(m_Lists->immediate, MemLabelId::GfxDevice);
    // The label must be the one the constructor allocated with, which is why it is kept in
    // m_MemLabel.
    VISTREL_DELETE(m_Lists, m_MemLabel);
}

void GfxDevice::InvalidateState()
{
    m_InvertCulling = false;
    m_ForcedCullMode = -1;
    m_TransformDirty = true;
    m_Lists->immediate->ResetCurrentVertex();
}

void GfxDevice::SetActiveTier(int32_t tier)
{
    GetGraphicsCaps().activeTier = tier;
}

void* GfxDevice::GetBackBufferNativeHandle()
{
    // Render surfaces carry no native handle until the render-surface records exist.
    return nullptr;
}

// Gives the number of jobs to split work into, at least 1 even when there are no worker threads.
// The item count has no influence, so a caller with fewer items than workers must limit the result
// itself.
int32_t GfxDevice::GetGraphicsJobCount(int32_t itemCount)
{
    (void)itemCount;
    if (!GraphicsJobsInUse())
        return 1;
    const int32_t workers = static_cast<int32_t>(GetJobWorkerCount());
    return workers > 0 ? workers : 1;
}

// The default creates no program and leaves `output` untouched, so callers must expect null.
GpuProgram* GfxDevice::CreateGpuProgram(int32_t programType, const void* data, GpuProgramOutput& output)
{
    (void)programType, (void)data, (void)output;
    return nullptr;
}

void GfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    if (program != nullptr)
        VISTREL_DELETE(program, MemLabelId::GfxDevice);
}

// The blocks belong to the caller until they are passed to SubmitConstantBufferScratch, which
// frees them under the same memory label. In between, jobs can fill them.
void GfxDevice::AllocateConstantBufferScratch(void** blocks, const uint32_t* sizes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        blocks[i] = VISTREL_MALLOC_ALIGNED(MemLabelId::TempAlloc, sizes[i], 16);
}

void GfxDevice::SubmitConstantBufferScratch(const JobFence& fence, void** blocks, ConstantBufferHandle* const* buffers, const uint32_t* sizes,
                                            int32_t count)
{
    // The jobs behind the fence may still be writing the blocks, so nothing is uploaded or freed
    // before it completes.
    WaitForFenceKeep(fence);
    for (int32_t i = 0; i < count; ++i)
    {
        UpdateConstantBuffer(buffers[i], blocks[i], sizes[i]);
        VISTREL_FREE(MemLabelId::TempAlloc, blocks[i]);
    }
}

// Reports no separate chunk memory: the caller gets null in `memory` and a plain buffer. The
// dynamic-chunk flag keeps buffers that carry it out of the totals of GetUsedBufferCount and
// GetUsedBufferBytes.
GfxBuffer* GfxDevice::CreateDynamicChunkBuffer(DynamicVBOChunkMemory** memory, uint64_t size, uint32_t stride, uint32_t target, int32_t usage)
{
    *memory = nullptr;
    GfxBufferDesc desc;
    desc.size = size;
    desc.stride = stride;
    desc.target = target;
    desc.usage = usage;
    desc.flags = kGfxBufferFlagDynamicChunk;
    return CreateBuffer(desc);
}

// Maps the span [begin, end) once and copies each range to its place in it. A range that does not
// fit is logged and skipped, while the others are still written.
void GfxDevice::UpdateBufferRanges(GfxBuffer* buffer, const BufferRange* ranges, int32_t count, size_t begin, size_t end)
{
    // Checked before the subtraction below, which is unsigned and would wrap to a huge size if
    // `end` were smaller.
    if (end < begin || !IsBufferRangeCount(count))
        return;
    uint8_t* mapped = static_cast<uint8_t*>(BeginBufferWriteRange(buffer, begin, end - begin));
    if (mapped == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        // The size is compared with the room left rather than added to the offset, so the sum
        // cannot overflow. With a span of [256, 512), a range of 64 bytes at 448 fits and lands at
        // mapped + 192; one of 128 bytes at 448 exceeds the 64 bytes left and is skipped.
        const BufferRange& range = ranges[i];
        // Only [begin, end) is mapped: such a range would be copied before or past
        // it; one without data would be copied from null.
        if (range.offset < begin || range.offset > end || range.size > end - range.offset || (range.source == nullptr && range.size != 0))
        {
            LogFormat(kLogError, "Buffer range of %zu bytes at %zu lies outside the update of [%zu, %zu)", range.size, range.offset, begin, end);
            continue;
        }
        // An empty range may come without data; memcpy is not given a null source even for no bytes.
        if (range.size != 0)
            std::memcpy(mapped + (range.offset - begin), range.source, range.size);
    }
    // Ends the write with the length of the whole span, not the sum of the bytes copied.
    EndBufferWrite(buffer, end - begin);
}

// Index 0 holds the colours and index 1 the normals from CreateDefaultVertexBuffers; the result is
// null before that has run, and for other indices.
GfxBuffer* GfxDevice::GetDefaultVertexBuffer(int32_t index)
{
    return index == 0 || index == 1 ? m_DefaultVertexBuffers[index] : nullptr;
}

void GfxDevice::DrawMeshBuffers(const DynamicBufferHandle& vertexBuffer, uint32_t stride, const DynamicBufferHandle& indexBuffer, int32_t topology,
                                uint32_t* uploadCommandId, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration,
                                uint32_t channelFlags)
{
    // Comes before the early returns, so the upload is finished and its id marked as done even
    // when nothing is drawn.
    WaitOnAsyncCommand(uploadCommandId);
    if (ranges == nullptr || rangeCount <= 0)
        return;
    DynamicVBO& vbo = GetDynamicVBO();
    // Space reserved in an ended frame may hold other geometry by now.
    for (const DynamicBufferHandle* handle : {&vertexBuffer, &indexBuffer})
    {
        // Just handles with a non-zero `acquired` are checked. If either no longer resolves to a
        // buffer, the whole draw is dropped.
        if (handle->acquired != 0 && vbo.ResolveHandle(*handle).buffer == nullptr)
            return;
    }
    VertexStreamSource streams[2];
    uint32_t strides[2];
    const int32_t streamCount = FillDynamicDrawStreams(*this, vertexBuffer.buffer, stride, channelFlags, streams, strides);
    const uint64_t vertexOffset = vbo.GetHandleOffset(vertexBuffer);
    const uint64_t indexOffset = vbo.GetHandleOffset(indexBuffer);
    // The ranges count from the chunks' starts; the draw counts from the buffers'.
    dynamic_array<DrawBuffersRange> shifted(MemLabelId::TempAlloc);
    // With both offsets 0 the caller's ranges are used as they are and no copy is made.
    if (vertexOffset != 0 || indexOffset != 0)
    {
        // Turns the byte offset into whole vertices: an offset of 4,800 with a stride of 48 shifts
        // by 100. A remainder would be lost, so a chunk has to start at a multiple of the stride.
        const uint32_t vertexShift = stride != 0 ? uint32_t(vertexOffset / stride) : 0;
        const bool indexed = indexBuffer.buffer != nullptr;
        shifted.assign(ranges, ranges + rangeCount);
        for (DrawBuffersRange& range : shifted)
        {
            range.firstIndexByte += uint32_t(indexOffset);
            // An indexed draw moves its vertices through the base added to each index; a draw
            // without indices moves its first vertex instead.
            if (indexed)
            {
                range.baseVertex += int32_t(vertexShift);
            }
            else
            {
                range.firstVertex += vertexShift;
            }
        }
        // The ranges now point into `shifted`, which is declared outside this block so that it
        // lives until the draw below.
        ranges = shifted.data();
    }
    DrawBuffers(indexBuffer.buffer, topology, streams, strides, streamCount, ranges, rangeCount, declaration);
}

namespace
{
// Worker threads of native graphics jobs run commands inline.
bool ShouldScheduleAsyncCommands()
{
    const int32_t mode = GetGfxThreadingMode();
    return IsMainGfxDeviceThread() || (mode != 4 && mode != 5) || GetGraphicsCaps().disableNativeGraphicsJobs;
}
}  // namespace

void GfxDevice::ExecuteAsync(JobFunc* function, void* data, int32_t count)
{
    GetGfxDeviceAsyncCommandScheduler().ExecuteAsync(*this, function, static_cast<const GfxAsyncCommandItem*>(data), count,
                                                     ShouldScheduleAsyncCommands());
}

void GfxDevice::ExecuteAsyncWithDependencies(const GfxAsyncDependentBatch& batch)
{
    GetGfxDeviceAsyncCommandScheduler().ExecuteAsyncWithDependencies(*this, batch, ShouldScheduleAsyncCommands());
}

// Marks the id as done after waiting, so a second wait on the same variable returns at once.
// Setting the low 31 bits leaves the flag alone: 5 becomes 0x7FFFFFFF and 0x80000005 becomes
// 0xFFFFFFFF.
void GfxDevice::WaitOnAsyncCommand(uint32_t* commandId)
{
    if ((*commandId & kAsyncCommandIdMask) == kAsyncCommandIdMask)
        return;
    GetGfxDeviceAsyncCommandScheduler().WaitOnAsyncCommand(*this, *commandId);
    *commandId |= kAsyncCommandIdMask;
}

void GfxDevice::SyncAsyncCommands() { GetGfxDeviceAsyncCommandScheduler().SyncAsyncCommands(*this); }

// Waits for the fences collected by ScheduleFrameJob and ScheduleFrameJobs, then empties the list
// so the next call waits for new jobs alone.
void GfxDevice::WaitForFrameJobs()
{
    dynamic_array<JobFence>& jobs = m_Lists->frameJobs;
    if (jobs.empty())
        return;
    WaitForFences(jobs.data(), static_cast<uint32_t>(jobs.size()));
    jobs.clear();
}

void GfxDevice::ReleaseSharedGeometryData(SharedObject* object)
{
    object->Release();
}

void GfxDevice::ReleaseSharedTextureData(SharedObject* object)
{
    object->Release();
}

void GfxDevice::ReleaseSharedObject(SharedObject* object)
{
    object->Release();
}

void GfxDevice::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    // A raw byte copy, so both records must span the full size that GetRenderSurfaceSize(true)
    // reports, which may differ from sizeof(RenderSurfaceBase).
    std::memcpy(static_cast<void*>(destination), static_cast<const void*>(source), GetRenderSurfaceSize(true));
}

TextureID GfxDevice::CreateTextureID()
{
    return GetTextureIDAllocator().Create();
}

void GfxDevice::FreeTextureID(TextureID texture)
{
    GetTextureIDAllocator().Free(texture);
}

// The default just records the native object under the texture id; the dimension is not used.
void GfxDevice::RegisterNativeTexture(TextureID texture, void* native, int32_t dimension)
{
    (void)dimension;
    GetBaseTextureTable().Set(static_cast<uint32_t>(texture), native);
}

void GfxDevice::UnregisterNativeTexture(TextureID texture)
{
    GetBaseTextureTable().Set(static_cast<uint32_t>(texture), nullptr);
}

// Gives the destination id the source's texture and retires the source id. The caller must not use
// `source` afterwards, except when both ids were equal and nothing happened.
void GfxDevice::TransferTextureResource(TextureID destination, TextureID source)
{
    // Onto itself the texture stays where it is; the steps below would free it.
    if (destination == source)
        return;
    // The source id takes the destination's old object, which goes with it.
    SwapTextureResources(destination, source);
    DeleteTexture(source);
    // The table entry is cleared before the id is freed, so a later owner of the same id does not
    // find the old object there.
    GetBaseTextureTable().Set(static_cast<uint32_t>(source), nullptr);
    FreeTextureID(source);
}

TextureUploadJob* GfxDevice::UploadTextureFromDesc(TextureID texture, const TextureUploadDesc& desc)
{
    return UploadTexture(texture, desc.dimension, desc.data, desc.size, desc.width, desc.height, desc.format, desc.mipCount, desc.flags);
}

// Finds where mip level `mipOffset` starts and how large it is, with the skipped levels stored
// back to back. A 256x128 texture with 16-byte 4x4 blocks and an offset of 2 skips 32,768 + 8,192
// bytes, which gives a byte offset of 40,960, a size of 64x32 and 2,048 bytes. The dimension kind
// does not affect the result.
TextureSize GfxDevice::CalculateTextureSize(int32_t width, int32_t height, int32_t mipOffset, int32_t dimensionKind, GraphicsFormat format)
{
    // Uncompressed or block-compressed level sizes, summed over the mips that are skipped.
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    auto levelBytes = [&](int32_t w, int32_t h) -> uint64_t {
        if (w <= 0 || h <= 0 || desc.blockWidth == 0 || desc.blockHeight == 0)
            return 0;
        // Partly covered blocks count as whole ones, so a 2x2 level in a 4x4 block format still
        // takes one full block. The 64-bit factors keep large textures from overflowing.
        return uint64_t(desc.blockSize) * uint64_t((w + desc.blockWidth - 1) / desc.blockWidth) *
               uint64_t((h + desc.blockHeight - 1) / desc.blockHeight);
    };
    (void)dimensionKind;
    TextureSize size;
    size.mipOffset = mipOffset;
    size.width = width;
    size.height = height;
    for (int32_t mip = 0; mip < mipOffset; ++mip)
    {
        size.byteOffset += levelBytes(size.width, size.height);
        // A side stops at 1 while the other goes on halving, so narrow textures keep a valid size
        // down to their last level.
        size.width = size.width > 1 ? size.width >> 1 : 1;
        size.height = size.height > 1 ? size.height >> 1 : 1;
    }
    size.byteSize = levelBytes(size.width, size.height);
    return size;
}

// The default offers no mapping, so callers get an empty one for any id.
TextureUpdateMapping GfxDevice::BeginTextureUpdate(int32_t updateId)
{
    (void)updateId;
    return {};
}

int32_t GfxDevice::AllocateTextureUpdateId()
{
    // Returns the value before the increment, so ids start at 1. The counter is shared by all
    // devices, and relaxed order is enough because an id has to be unique but orders no other
    // memory.
    return s_NextTextureUpdateId.fetch_add(1, std::memory_order_relaxed);
}

SparseTileSize GfxDevice::CreateSparseTexture(TextureID texture, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount)
{
    (void)texture, (void)width, (void)height, (void)format, (void)mipCount;
    return {1, 1};
}

// The default does not wait; it returns the current time.
double GfxDevice::WaitForNextFrame()
{
    return GetTimeSinceStartup();
}

// Stores the values and marks the state dirty; no device state is changed here.
void GfxDevice::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_GlobalDepthBias = bias;
    m_GlobalSlopeDepthBias = slopeBias;
    m_StateDirty = true;
}

void GfxDevice::IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, void* parameters)
{
    (void)callback, (void)parameters;
    LogFormat(kLogError, "IssuePluginCustomTextureUpdate is not supported by this GfxDevice");
}

// One begin and end pair encloses the whole list, not each callback. Without an array of event ids
// every callback receives 0.
void GfxDevice::InvokeRenderEventCallbacks(const RenderEventCallbackList& callbacks)
{
    BeginPluginEvent();
    for (int32_t i = 0; i < callbacks.count; ++i)
        callbacks.callbacks[i](callbacks.eventIds ? callbacks.eventIds[i] : 0);
    EndPluginEvent();
}

void GfxDevice::IssuePluginEvent(GfxPluginEventCallback callback, int32_t eventId)
{
    BeginPluginEvent();
    callback(eventId);
    EndPluginEvent();
}

// The job's block is handed over with the update: nobody else knows when it has been written.
void GfxDevice::UpdateBufferFromJob(const JobFence& fence, const void* data, GfxBufferID buffer, size_t offset, size_t size)
{
    WaitForFenceKeep(fence);
    // The upload must be done with the block when it returns, because the block is freed next. It
    // therefore has to come from the TempJobAlloc label.
    UpdateBufferById(buffer, data, offset, size);
    VISTREL_FREE(MemLabelId::TempJobAlloc, const_cast<void*>(data));
}

// The default runs the items one after another on the calling thread, in array order, once the
// fence has completed.
void GfxDevice::ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                          const JobFence& fence)
{
    WaitForFenceKeep(fence);
    // True while the jobs run if a subpass is active or an enclosing call had already set it. The
    // old value is restored at the end, so a nested call does not clear it for the outer one.
    const bool jobsWereInPass = std::exchange(m_Lists->jobsInPass, m_Lists->jobsInPass || m_CurrentSubPass >= 0);
    for (int32_t i = 0; i < count; ++i)
    {
        // Set before the job runs, since the job receives the item and may look up its device
        // there.
        items[i]->device = this;
        job(items[i], userData);
        items[i]->OnCompleted();
    }
    m_Lists->jobsInPass = jobsWereInPass;
}

GfxDevice* GfxDevice::GetPreparedThreadedDeviceClient()
{
    LogFormat(kLogError, "GetPreparedThreadedDeviceClient is not supported by this GfxDevice");
    return nullptr;
}

// Calls each callback twice in a row, with 0 and then with 1, before moving to the next. A
// callback must not register another one, because growing the list during the loop can invalidate
// the iteration.
void GfxDevice::InvokeDeviceCallbacks()
{
    for (GfxDeviceCallback callback : m_Lists->callbacks)
    {
        callback(this, 0, nullptr);
        callback(this, 1, nullptr);
    }
}

// The id stays with the device, whose destructor frees it; a caller that freed it too would
// release it twice.
TextureID GfxDevice::CreateOwnedTextureID()
{
    const TextureID texture = CreateTextureID();
    m_Lists->ownedTextures.push_back(texture);
    return texture;
}

void GfxDevice::RegisterDeviceCallback(GfxDeviceCallback callback)
{
    m_Lists->callbacks.push_back(callback);
}

// The pointer leads into the device's own list and holds until another callback is registered.
const GfxDeviceCallback* GfxDevice::GetDeviceCallbacks(size_t& count) const
{
    count = m_Lists->callbacks.size();
    return m_Lists->callbacks.data();
}

// The fence is returned and also kept in the frame's list, so WaitForFrameJobs covers the job even
// if the caller drops its copy.
JobFence GfxDevice::ScheduleFrameJob(JobFunc* function, void* data, const JobFence& dependency)
{
    JobFence fence;
    ScheduleJobAfter(fence, function, data, dependency);
    m_Lists->frameJobs.push_back(fence);
    return fence;
}

JobFence GfxDevice::ScheduleFrameJobs(const JobFunctionAndData* jobs, uint32_t count, const JobFence& dependency)
{
    JobFence fence;
    ScheduleMultipleJobs(fence, jobs, count, dependency);
    // An empty fence has nothing to wait for and is left out of the list.
    if (!fence.IsEmpty())
        m_Lists->frameJobs.push_back(fence);
    return fence;
}

// The order matters: dynamic buffers are recycled, async commands are synchronised, the main
// device thread then resets the provisional ids, and the callbacks run last. Reading the pointer
// directly, not through GetDynamicVBO, avoids creating a dynamic VBO in a frame that never used
// one.
void GfxDevice::FinishDeviceFrame()
{
    // The dynamic-geometry frame ends first: its transient buffers go back to their pools.
    if (DynamicVBO* vbo = m_Lists->dynamicVBO.load(std::memory_order_acquire))
        vbo->RecycleTransientBuffers();
    SyncAsyncCommands();
    if (IsMainGfxDeviceThread())
        GetGfxDeviceAsyncCommandScheduler().ResetProvisionalIds();
    InvokeDeviceCallbacks();
}

// Fills the two buffers that GetDefaultVertexBuffer returns: 20 bytes of colours and 28 bytes of
// normals. Both are uploaded as immutable.
void GfxDevice::CreateDefaultVertexBuffers()
{
    static const uint32_t kColors[5] = {0x00000000u, 0xFFFFFFFFu, 0x00FF0000u, 0xFF0000FFu, 0x000000FFu};
    static const float kNormals[7] = {0.0f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, -1.0f};
    const void* contents[2] = {kColors, kNormals};
    const uint32_t sizes[2] = {sizeof(kColors), sizeof(kNormals)};
    for (int32_t i = 0; i < 2; ++i)
    {
        GfxBufferDesc desc;
        desc.size = sizes[i];
        desc.stride = 0;  // every vertex reads the same element
        desc.target = kGfxBufferTargetVertex;
        m_DefaultVertexBuffers[i] = CreateBuffer(desc);
        UpdateBuffer(m_DefaultVertexBuffers[i], contents[i], kGfxBufferUpdateImmutable);
    }
}

// Returns an index buffer that covers at least `quadCount` quads. Counts up to 16,384 share one
// 16-bit buffer built at full size; larger ones need 32-bit index support and give null without
// it. Null also means that memory ran out.
GfxBuffer* GfxDevice::GetProceduralQuadIndexBuffer(int32_t quadCount)
{
    if (quadCount <= kQuadIndexBuffer16Quads)
    {
        // The id is allocated once and kept, so a retry after a failed creation uses the same one.
        if (m_QuadIndexBufferID16 == 0)
            m_QuadIndexBufferID16 = AllocateGfxBufferID();
        if (m_QuadIndexBuffer16 == nullptr)
            m_QuadIndexBuffer16 = CreateQuadIndexBuffer<uint16_t>(*this, m_QuadIndexBufferID16, kQuadIndexBuffer16Quads, "ProceduralQuadIndexBuffer");
        return m_QuadIndexBuffer16;
    }

    if (!GetGraphicsCaps().has32BitIndexBuffer)
        return nullptr;
    if (m_QuadIndexBufferID32 == 0)
        m_QuadIndexBufferID32 = AllocateGfxBufferID();
    // Grows to exactly the requested count: after 20,000 quads a request for 18,000 reuses the
    // buffer, while 30,000 replaces it. Pointers from earlier calls are invalid after a
    // replacement.
    if (m_QuadIndexBuffer32Capacity < quadCount)
    {
        if (m_QuadIndexBuffer32 != nullptr)
            ReleaseBuffer(m_QuadIndexBuffer32);
        m_QuadIndexBuffer32 = CreateQuadIndexBuffer<uint32_t>(*this, m_QuadIndexBufferID32, quadCount, "ProceduralQuadIndexBuffer32");
        // A failed creation sets the capacity to 0, so the next large request tries again instead
        // of returning null for good.
        m_QuadIndexBuffer32Capacity = m_QuadIndexBuffer32 != nullptr ? quadCount : 0;
    }
    return m_QuadIndexBuffer32;
}

ImmediateModeState& GfxDevice::GetImmediateModeState() { return *m_Lists->immediate; }

// Allocated under m_MemLabel, the label ReleaseDeviceBuffers deletes it with; an override has to
// use the same one.
DynamicVBO* GfxDevice::CreateDynamicVBO() { return VISTREL_NEW(DynamicVBO, m_MemLabel)(*this); }

// Creates the dynamic VBO on first use. The usual path takes no lock: its acquire load pairs with
// the release store below, so a thread that sees the pointer also sees the finished object.
DynamicVBO& GfxDevice::GetDynamicVBO()
{
    if (DynamicVBO* vbo = m_Lists->dynamicVBO.load(std::memory_order_acquire))
        return *vbo;
    std::lock_guard<Mutex> lock(m_Lists->mutex);
    // Looked up again under the lock, as another thread may have created it meanwhile. The mutex
    // already gives the ordering, so a relaxed load is enough.
    DynamicVBO* vbo = m_Lists->dynamicVBO.load(std::memory_order_relaxed);
    if (vbo == nullptr)
    {
        vbo = CreateDynamicVBO();
        m_Lists->dynamicVBO.store(vbo, std::memory_order_release);
    }
    return *vbo;
}

// Releases the buffers the device made for itself and resets their pointers, ids and capacity to
// the initial state, so a repeated call finds nothing to release and a later quad request builds
// new buffers.
void GfxDevice::ReleaseDeviceBuffers()
{
    // Its buffers go back through this device's ReleaseBuffer.
    VISTREL_DELETE(m_Lists->dynamicVBO.exchange(nullptr), m_MemLabel);
    GfxBuffer** owned[4] = {&m_DefaultVertexBuffers[0], &m_DefaultVertexBuffers[1], &m_QuadIndexBuffer16, &m_QuadIndexBuffer32};
    for (GfxBuffer** buffer : owned)
    {
        if (*buffer != nullptr)
            ReleaseBuffer(*buffer);
        *buffer = nullptr;
    }
    // The ids go after the buffers that were created with them. An id that was never allocated is
    // still 0 here.
    ReleaseGfxBufferID(m_QuadIndexBufferID16);
    ReleaseGfxBufferID(m_QuadIndexBufferID32);
    m_QuadIndexBufferID16 = 0;
    m_QuadIndexBufferID32 = 0;
    m_QuadIndexBuffer32Capacity = 0;
}

void GfxDevice::DrawBuffersBatched(const DrawBuffersBatch& batch)
{
    FinishDrawBuffersBatch(batch);
}

// Records a live buffer for the usage totals. The totals read each recorded buffer's description,
// so a buffer must be unregistered before it is destroyed.
void GfxDevice::RegisterBuffer(const GfxBuffer* buffer)
{
    std::lock_guard<Mutex> guard(m_Lists->liveBuffersLock);
    m_Lists->liveBuffers.insert(buffer);
}

void GfxDevice::UnregisterBuffer(const GfxBuffer* buffer)
{
    std::lock_guard<Mutex> guard(m_Lists->liveBuffersLock);
    m_Lists->liveBuffers.erase(buffer);
}

uint32_t GfxDevice::GetUsedBufferCount()
{
    std::lock_guard<Mutex> guard(m_Lists->liveBuffersLock);
    uint32_t count = 0;
    // Dynamic chunk buffers are left out, here and in the byte total, so the two figures describe
    // the same set of buffers.
    for (const GfxBuffer* buffer : m_Lists->liveBuffers)
        count += (buffer->GetDesc().flags & kGfxBufferFlagDynamicChunk) == 0 ? 1 : 0;
    return count;
}

uint64_t GfxDevice::GetUsedBufferBytes()
{
    std::lock_guard<Mutex> guard(m_Lists->liveBuffersLock);
    uint64_t bytes = 0;
    for (const GfxBuffer* buffer : m_Lists->liveBuffers)
        if ((buffer->GetDesc().flags & kGfxBufferFlagDynamicChunk) == 0)
            bytes += buffer->GetDesc().size;
    return bytes;
}
