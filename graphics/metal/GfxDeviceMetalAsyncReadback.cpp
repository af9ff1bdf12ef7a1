// Asynchronous readbacks: blit copies into a shared buffer, submitted at
// once; the command buffer's completion handler fills the destination.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <sched.h>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Mutex.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
struct AsyncReadbackDataMetal : GfxAsyncReadbackData
{
    // The status tells the latest request's outcome: the completion of an
    // earlier request still in flight leaves it alone.
    Mutex lock;
    uint32_t latestRequest = 0;
    // Completion handlers still to run: they point at the object.
    std::atomic<uint32_t> handlersInFlight{0};
};

// A new request of `data` takes over its status; returns the request's number.
uint32_t BeginRequest(GfxAsyncReadbackData& data, int32_t status)
{
    AsyncReadbackDataMetal& readback = static_cast<AsyncReadbackDataMetal&>(data);
    std::lock_guard<Mutex> guard(readback.lock);
    readback.status.store(status, std::memory_order_release);
    return ++readback.latestRequest;
}

// A request whose copy was submitted: pending until its completion handler ends it.
uint32_t BeginPendingRequest(GfxAsyncReadbackData& data)
{
    static_cast<AsyncReadbackDataMetal&>(data).handlersInFlight.fetch_add(1, std::memory_order_relaxed);
    return BeginRequest(data, GfxAsyncReadbackData::kPending);
}

// The end of a completion handler: the request's outcome, unless a later request took the status over.
void CompleteRequest(GfxAsyncReadbackData& data, uint32_t request, int32_t status)
{
    AsyncReadbackDataMetal& readback = static_cast<AsyncReadbackDataMetal&>(data);
    {
        std::lock_guard<Mutex> guard(readback.lock);
        if (readback.latestRequest == request)
            readback.status.store(status, std::memory_order_release);
    }
    // Last: from here on the object may be deleted.
    readback.handlersInFlight.fetch_sub(1, std::memory_order_release);
}

bool IsValidRegion(const GfxAsyncReadbackRequest& r, int64_t width, int64_t height, int64_t slices, int64_t mips)
{
    return r.x >= 0 && r.y >= 0 && r.z >= 0 && r.width > 0 && r.height > 0 && r.depth > 0 && r.mip >= 0 && r.mip < mips &&
           int64_t(r.x) + r.width <= width && int64_t(r.y) + r.height <= height && int64_t(r.z) + r.depth <= slices;
}

// Handlers of a failed command buffer run too, but its copies never did: the
// readback fails (idle) and the staging bytes stay unread.
bool CopiesFailed(const MTLCommandBuffer* commandBuffer, GfxAsyncReadbackData& data, uint32_t request)
{
    if (commandBuffer->status() == MTLCommandBufferStatusCompleted)
        return false;
    CompleteRequest(data, request, GfxAsyncReadbackData::kIdle);
    return true;
}

// Nothing will fill the destination: the request failed, whatever an earlier one of `data` left.
void FailUnencodedReadback(GfxAsyncReadbackData& data)
{
    LogFormat(kLogError, "Metal: async readback failed: its copy could not be encoded\n");
    BeginRequest(data, GfxAsyncReadbackData::kIdle);
}
}  // namespace

GfxAsyncReadbackData* GfxDeviceMetal::CreateAsyncReadbackData() { return VISTREL_NEW(AsyncReadbackDataMetal, MemLabelId::GfxDevice)(); }

void GfxDeviceMetal::DeleteAsyncReadbackData(GfxAsyncReadbackData* data)
{
    if (data == nullptr)
        return;
    // A copy in flight, even of a request a later one took over from, ends in
    // a completion handler that writes the object.
    while (static_cast<AsyncReadbackDataMetal*>(data)->handlersInFlight.load(std::memory_order_acquire) != 0)
        sched_yield();
    VISTREL_DELETE(data, MemLabelId::GfxDevice);
}

void GfxDeviceMetal::UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait)
{
    if (data == nullptr || !wait)
        return;
    while (data->status.load(std::memory_order_acquire) == GfxAsyncReadbackData::kPending)
        sched_yield();
}

void GfxDeviceMetal::RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request)
{
    if (data == nullptr || m_MetalDevice == nullptr)
        return;
    EndCurrentRenderPass(kMetalCommitNoWait);
    if (request.kind > kAsyncReadbackLastKind || request.kind < 0)
    {
        BeginRequest(*data, GfxAsyncReadbackData::kIdle);
        return;
    }
    if (request.kind == kAsyncReadbackBuffer)
        RequestBufferReadback(*data, request);
    else
        RequestTextureReadback(*data, request);
}

void GfxDeviceMetal::RequestBufferReadback(GfxAsyncReadbackData& data, const GfxAsyncReadbackRequest& request)
{
    BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(request.id));
    BufferMetal::Version* version = buffer != nullptr ? buffer->GetCurrentVersion() : nullptr;
    if (version == nullptr || version->storage.buffer == nullptr)
        return;
    // Private storage's padding past the buffer's bytes is none of them, and holds whatever an upload's staging left.
    const uint64_t readable = std::min(version->storage.size, buffer->GetDesc().size);
    if (!IsValidRegion(request, int64_t(readable), 1, 1, 1))
        return;
    // The copy reads what the version's GPU writes left: a failed one never wrote its bytes.
    std::vector<std::shared_ptr<MTLCommandBuffer>> writers;
    if (!BufferMetal::GetGpuWriters(*version, writers))
    {
        LogFormat(kLogError, "Metal: async readback of a buffer failed: a command buffer writing it on the GPU failed\n");
        BeginRequest(data, GfxAsyncReadbackData::kIdle);
        return;
    }
    const std::shared_ptr<MTLBuffer> source = version->storage.buffer;
    // Metal copies whole units: the units around the range are read, as far
    // as the allocation holds them (reading past the buffer's bytes is
    // harmless). Shared storage of odd length gives its last bytes from its
    // contents once the copy completed.
    const uint64_t begin = uint64_t(request.x);
    const uint64_t end = begin + uint64_t(request.width);
    const uint64_t first = begin & ~uint64_t(3);
    const uint64_t allocated = uint64_t(source->length()) - version->storage.offset;
    uint64_t last = std::min(RoundUpToCopyUnit(end), allocated);
    if ((last & 3) != 0 && version->storage.contents != nullptr)
        last &= ~uint64_t(3);
    std::shared_ptr<MTLBuffer> staging = m_MetalDevice->newBufferWithLength(NSUInteger(std::max<uint64_t>(last - first, 1)), MTLResourceStorageModeShared);
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (staging == nullptr || encoder == nullptr)
        return FailUnencodedReadback(data);
    if (last > first)
        encoder->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(source.get(), NSUInteger(version->storage.offset + first), staging.get(), 0,
                                                                          NSUInteger(last - first));
    m_Context.EndBlitEncoder();
    const uint32_t number = BeginPendingRequest(data);
    // The bytes from `copied` on come from the contents.
    const uint64_t copied = std::clamp(last, begin, end) - begin;
    const uint8_t* tail = copied < end - begin ? version->storage.Data() + begin + copied : nullptr;
    m_Context.GetCommandBuffer(false)->addCompletedHandler([staging, source, tail, &data, destination = request.destination, skipped = begin - first,
                                                            copied, size = end - begin, writers, number](MTLCommandBuffer* commandBuffer) {
        if (CopiesFailed(commandBuffer, data, number))
            return;
        // Writers committed before this command buffer, on its queue, have completed by now.
        for (const std::shared_ptr<MTLCommandBuffer>& writer : writers)
            if (writer->status() == MTLCommandBufferStatusError)
                return CompleteRequest(data, number, GfxAsyncReadbackData::kIdle);
        auto* out = static_cast<uint8_t*>(destination);
        std::memcpy(out, static_cast<const uint8_t*>(staging->contents()) + skipped, size_t(copied));
        if (tail != nullptr)
            std::memcpy(out + copied, tail, size_t(size - copied));
        CompleteRequest(data, number, GfxAsyncReadbackData::kDone);
    });
    m_Context.Submit(kMetalCommitNoWait);
    // The copy reads CPU-visible bytes later: writes from now on go to a new version.
    if (version->storage.contents != nullptr)
        AdvanceVersionCounter();
}

void GfxDeviceMetal::RequestTextureReadback(GfxAsyncReadbackData& data, const GfxAsyncReadbackRequest& request)
{
    const TextureMetal* record = GetLiveTextureVersion(TextureID(request.id), ~uint64_t(0));
    if (record == nullptr || GetReadableTexture(*record) == nullptr)
        return;
    MTLTexture& texture = *GetReadableTexture(*record);
    const bool volume = request.kind == kAsyncReadbackTexture3D;
    const auto levelSize = [&](NSUInteger size) { return std::max<int64_t>(int64_t(size) >> std::clamp(request.mip, 0, 63), 1); };
    // A volume's depth shrinks with its level like its width and height.
    const int64_t slices = volume ? levelSize(texture.depth()) * int64_t(texture.arrayLength()) : int64_t(GetTextureSliceCount(texture));
    const int64_t levelWidth = levelSize(texture.width());
    const int64_t levelHeight = levelSize(texture.height());
    if (!IsValidRegion(request, levelWidth, levelHeight, slices, int64_t(texture.mipmapLevelCount())))
        return;
    // Samples are not texels: no buffer copy takes them.
    if (texture.sampleCount() > 1)
    {
        LogFormat(kLogError, "Metal: async readback cannot read a multisampled texture that has no resolve texture\n");
        BeginRequest(data, GfxAsyncReadbackData::kIdle);
        return;
    }
    // The blitter would leave the destination unwritten: rejected, not done.
    const GraphicsFormat sourceFormat = MapMetalToGraphicsFormat(texture.pixelFormat());
    if (!CanImageBlitCopy(GetGraphicsFormatLinearFormat(sourceFormat), GetGraphicsFormatLinearFormat(request.format)))
    {
        LogFormat(kLogError, "Metal: async readback cannot convert texture pixels of format %d into format %d\n", int32_t(sourceFormat),
                  int32_t(request.format));
        BeginRequest(data, GfxAsyncReadbackData::kIdle);
        return;
    }
    const uint64_t rowBytes = uint64_t(request.width) * GetMetalFormatPixelSize(texture.pixelFormat());
    const uint64_t imageBytes = rowBytes * uint64_t(request.height);
    std::shared_ptr<MTLBuffer> staging = m_MetalDevice->newBufferWithLength(NSUInteger(imageBytes * uint64_t(request.depth)),
                                                                             MTLResourceStorageModeShared);
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (staging == nullptr || encoder == nullptr)
        return FailUnencodedReadback(data);
    const auto copy = [&](NSUInteger slice, NSUInteger z, NSUInteger depth, uint64_t offset) {
        encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
            &texture, slice, NSUInteger(request.mip), MTLOriginMake(NSUInteger(request.x), NSUInteger(request.y), z),
            MTLSizeMake(NSUInteger(request.width), NSUInteger(request.height), depth), staging.get(), NSUInteger(offset), NSUInteger(rowBytes),
            NSUInteger(imageBytes));
    };
    if (volume)
        copy(0, NSUInteger(request.z), NSUInteger(request.depth), 0);
    else
        for (int32_t slice = 0; slice < request.depth; ++slice)
            copy(NSUInteger(request.z + slice), 0, 1, uint64_t(slice) * imageBytes);
    m_Context.EndBlitEncoder();
    const uint32_t number = BeginPendingRequest(data);
    m_Context.GetCommandBuffer(false)->addCompletedHandler([staging, &data, request, sourceFormat, rowBytes, imageBytes,
                                                            number](MTLCommandBuffer* commandBuffer) {
        if (CopiesFailed(commandBuffer, data, number))
            return;
        const int32_t destinationRow = ComputeGraphicsFormatRowSize(request.width, request.format);
        for (int32_t slice = 0; slice < request.depth; ++slice)
        {
            uint8_t* source = static_cast<uint8_t*>(staging->contents()) + uint64_t(slice) * imageBytes;
            uint8_t* destination = static_cast<uint8_t*>(request.destination) + int64_t(slice) * request.height * destinationRow;
            ImageBlitIfValid(ImageReference(request.format, request.width, request.height, destinationRow, destination),
                             ImageReference(sourceFormat, request.width, request.height, int32_t(rowBytes), source), 0);
        }
        CompleteRequest(data, number, GfxAsyncReadbackData::kDone);
    });
    m_Context.Submit(kMetalCommitNoWait);
}
