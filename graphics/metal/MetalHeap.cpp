#include "graphics/metal/MetalHeap.h"

#include <algorithm>
#include <mutex>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
// Heaps that got no new resource for longer than this are released once empty.
constexpr uint64_t kIdleFrames = 60;

bool HeapsEnabled() { return GetGraphicsCaps().hasHeaps; }
}  // namespace

const uint64_t MetalHeap::HeapBufferSizes[] = {16 * kKiB, 64 * kKiB, 256 * kKiB, 1 * kMiB, 4 * kMiB, 16 * kMiB, 64 * kMiB};
const uint64_t MetalHeap::HeapBufferBlock[] = {1 * kMiB, 2 * kMiB, 2 * kMiB, 4 * kMiB, 12 * kMiB, 32 * kMiB, 128 * kMiB};

MetalHeap::MetalHeap(MTLDevice& device) : m_Device(device) { Clear(); }

MetalHeap::~MetalHeap() { Clear(); }

int32_t MetalHeap::HeapStorage(MTLResourceOptions options)
{
    const uint64_t cacheMode = options & 0xf;
    const uint64_t storageMode = (options >> MTLResourceStorageModeShift) & 0xf;
    return int32_t(cacheMode + 2 * storageMode);
}

int32_t MetalHeap::HeapBufferIndex(uint64_t size)
{
    for (int32_t i = 0; i < kOwnHeapClass; ++i)
    {
        if (HeapBufferSizes[i] >= size)
            return i;
    }
    return kOwnHeapClass;
}

int32_t MetalHeap::HeapBufferUsage(bool aliasable) { return aliasable ? kUsageAliasable : kUsageOrdinary; }

int32_t MetalHeap::HeapTextureUsage(const MTLTextureDescriptor& descriptor, bool aliasable)
{
    if (aliasable)
        return kUsageAliasable;
    return (descriptor.usage & (MTLTextureUsageShaderWrite | MTLTextureUsageRenderTarget)) != 0 ? kUsageShaderWriteOrTarget : kUsageOrdinary;
}

std::shared_ptr<MTLHeap> MetalHeap::FindHeap(int32_t storage, int32_t usage, int32_t sizeClass, MTLSizeAndAlign sizeAndAlign, bool texture)
{
    HeapLists& lists = texture ? m_TextureHeaps : m_BufferHeaps;
    auto firstFitting = [&](int32_t inClass, int32_t inUsage) -> HeapEntry* {
        for (HeapEntry& entry : lists[storage][inClass][inUsage])
        {
            if (entry.heap->maxAvailableSizeWithAlignment(sizeAndAlign.align) >= sizeAndAlign.size)
                return &entry;
        }
        return nullptr;
    };
    HeapEntry* found = nullptr;
    if (usage == kUsageAliasable)
        found = firstFitting(sizeClass, kUsageAliasable);
    else if (sizeClass != kOwnHeapClass)
    {
        found = firstFitting(sizeClass, usage);
        // A heap of the next class with room is preferred: it fills larger heaps first.
        if (sizeClass < kOwnHeapClass - 1)
        {
            if (HeapEntry* larger = firstFitting(sizeClass + 1, usage))
                found = larger;
        }
    }
    if (found == nullptr)
        return nullptr;
    found->lastUsedFrame = GetMetalFrameNumber();
    return found->heap;
}

std::shared_ptr<MTLHeap> MetalHeap::CreateHeap(const MTLHeapDescriptor& descriptor)
{
    if (descriptor.storageMode != MTLStorageModeShared && descriptor.storageMode != MTLStorageModePrivate)
        return nullptr;
    return m_Device.newHeapWithDescriptor(descriptor);
}

std::shared_ptr<MTLHeap> MetalHeap::FindOrCreateHeap(HeapLists& lists, int32_t storage, int32_t usage, int32_t sizeClass, MTLSizeAndAlign sizeAndAlign,
                                                     bool texture)
{
    // Memoryless and unknown storage modes have no heaps.
    if (storage < 0 || storage >= kStorageCount)
        return nullptr;
    if (std::shared_ptr<MTLHeap> heap = FindHeap(storage, usage, sizeClass, sizeAndAlign, texture))
        return heap;
    MTLHeapDescriptor descriptor;
    descriptor.size = sizeClass == kOwnHeapClass ? sizeAndAlign.size : HeapBufferBlock[sizeClass];
    descriptor.storageMode = MTLStorageMode(storage / 2);
    descriptor.cpuCacheMode = MTLCPUCacheMode(storage % 2);
    std::shared_ptr<MTLHeap> heap = CreateHeap(descriptor);
    if (heap != nullptr)
        lists[storage][sizeClass][usage].push_back({heap, GetMetalFrameNumber()});
    return heap;
}

std::shared_ptr<MTLBuffer> MetalHeap::CreateBuffer(uint64_t length, MTLResourceOptions options, MetalScratchBufferArea* area, bool aliasable)
{
    if (!HeapsEnabled())
        return nullptr;
    std::lock_guard<Mutex> guard(m_Mutex);
    const MTLSizeAndAlign sizeAndAlign = m_Device.heapBufferSizeAndAlignWithLength(length, options);
    const int32_t sizeClass = HeapBufferIndex(length);
    const int32_t usage = HeapBufferUsage(aliasable);
    std::shared_ptr<MTLHeap> heap = FindOrCreateHeap(m_BufferHeaps, HeapStorage(options), usage, sizeClass, sizeAndAlign, false);
    if (heap == nullptr)
        return nullptr;
    std::shared_ptr<MTLBuffer> buffer = heap->newBufferWithLength(length, options);
    if (buffer == nullptr)
        return nullptr;
    if (aliasable)
        m_AliasQueue.push_back(buffer);
    if (area != nullptr)
        SetAreaFromBuffer(*area, buffer, buffer->contents(), 0, length, GetMetalFrameNumber());
    return buffer;
}

std::shared_ptr<MTLTexture> MetalHeap::CreateTexture(const MTLTextureDescriptor& descriptor, bool aliasable)
{
    if (!HeapsEnabled())
        return CreateTexture(nullptr, descriptor, aliasable);
    std::lock_guard<Mutex> guard(m_Mutex);
    const MTLSizeAndAlign sizeAndAlign = m_Device.heapTextureSizeAndAlignWithDescriptor(descriptor);
    const int32_t sizeClass = HeapBufferIndex(sizeAndAlign.size);
    const int32_t usage = HeapTextureUsage(descriptor, aliasable);
    std::shared_ptr<MTLHeap> heap = FindOrCreateHeap(m_TextureHeaps, HeapStorage(descriptor.resourceOptions), usage, sizeClass, sizeAndAlign, true);
    return CreateTexture(heap, descriptor, aliasable);
}

std::shared_ptr<MTLTexture> MetalHeap::CreateTexture(const std::shared_ptr<MTLHeap>& heap, const MTLTextureDescriptor& descriptor, bool aliasable)
{
    if (heap == nullptr)
        return m_Device.newTextureWithDescriptor(descriptor);
    std::lock_guard<Mutex> guard(m_Mutex);
    std::shared_ptr<MTLTexture> texture = heap->newTextureWithDescriptor(descriptor);
    if (texture == nullptr)
        return nullptr;
    HeapTextures& entry = m_HeapTextures[heap.get()];
    entry.heap = heap;
    entry.textures.insert(texture);
    if (aliasable)
        m_AliasQueue.push_back(texture);
    return texture;
}

void MetalHeap::ReleaseTexture(MTLTexture* texture)
{
    if (!HeapsEnabled() || texture == nullptr || texture->heap() == nullptr)
        return;
    std::lock_guard<Mutex> guard(m_Mutex);
    auto found = m_HeapTextures.find(texture->heap());
    if (found == m_HeapTextures.end())
        return;
    std::set<std::shared_ptr<MTLTexture>>& textures = found->second.textures;
    auto match = std::find_if(textures.begin(), textures.end(), [texture](const std::shared_ptr<MTLTexture>& t) { return t.get() == texture; });
    if (match != textures.end())
        textures.erase(match);
}

void MetalHeap::ReleaseHeap(MTLHeap* heap)
{
    std::lock_guard<Mutex> guard(m_Mutex);
    m_HeapTextures.erase(heap);
}

bool MetalHeap::HasTextures(MTLHeap* heap) const
{
    auto found = m_HeapTextures.find(heap);
    return found != m_HeapTextures.end() && !found->second.textures.empty();
}

void MetalHeap::SwapBuffers(bool force)
{
    std::lock_guard<Mutex> guard(m_Mutex);
    const uint64_t frame = GetMetalFrameNumber();
    for (int32_t storage = 0; storage < kStorageCount; ++storage)
    {
        for (int32_t sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass)
        {
            for (int32_t usage = 0; usage < kUsageCount; ++usage)
            {
                for (bool textures : {false, true})
                {
                    std::vector<HeapEntry>& list = (textures ? m_TextureHeaps : m_BufferHeaps)[storage][sizeClass][usage];
                    std::erase_if(list, [&](const HeapEntry& entry) {
                        const bool examined = sizeClass == kOwnHeapClass || force || frame - entry.lastUsedFrame > kIdleFrames;
                        if (!examined || entry.heap->usedSize() != 0 || (textures && HasTextures(entry.heap.get())))
                            return false;
                        ReleaseHeap(entry.heap.get());
                        return true;
                    });
                }
            }
        }
    }
}

bool MetalHeap::MakeAliasable(const std::shared_ptr<MTLResource>& resource)
{
    if (!HeapsEnabled() || resource == nullptr || resource->heap() == nullptr)
        return false;
    std::lock_guard<Mutex> guard(m_Mutex);
    if (std::find(m_AliasQueue.begin(), m_AliasQueue.end(), resource) == m_AliasQueue.end())
        m_AliasQueue.push_back(resource);
    return true;
}

void MetalHeap::AliasResources()
{
    std::lock_guard<Mutex> guard(m_Mutex);
    for (const std::shared_ptr<MTLResource>& resource : m_AliasQueue)
        resource->makeAliasable();
    m_AliasQueue.clear();
}

void MetalHeap::Clear()
{
    std::lock_guard<Mutex> guard(m_Mutex);
    m_AliasQueue.clear();
    for (HeapLists* lists : {&m_BufferHeaps, &m_TextureHeaps})
    {
        for (auto& byClass : *lists)
            for (auto& byUsage : byClass)
                for (std::vector<HeapEntry>& list : byUsage)
                    for (const HeapEntry& entry : list)
                        m_HeapTextures.erase(entry.heap.get());
    }
}

size_t MetalHeap::GetBufferHeapCount(int32_t storage, int32_t sizeClass, int32_t usage) const
{
    std::lock_guard<Mutex> guard(m_Mutex);
    return m_BufferHeaps[storage][sizeClass][usage].size();
}

size_t MetalHeap::GetTextureHeapCount(int32_t storage, int32_t sizeClass, int32_t usage) const
{
    std::lock_guard<Mutex> guard(m_Mutex);
    return m_TextureHeaps[storage][sizeClass][usage].size();
}
