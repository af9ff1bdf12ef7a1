#pragma once
// Buffers and textures sub-allocated from Metal heaps, grouped by storage and
// cache mode, by size class and by use, so that resources of one kind share
// heaps and a heap empties, and is freed, when its resources go. Aliasable
// resources become aliasable at the end of the frame that made them. A heap
// that got no new resource for more than 60 frames is released once empty.
// Everything here is off unless the caps allow heaps: then buffers come back
// nil and textures are made on the device directly.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/threads/Mutex.h"
#include "sdk/apple/metal/MTLResource.h"

class MTLDevice;
struct MetalScratchBufferArea;
struct MTLTextureDescriptor;

class MetalHeap
{
public:
    static constexpr int32_t kStorageCount = 6;
    static constexpr int32_t kSizeClassCount = 8;
    static constexpr int32_t kUsageCount = 3;
    // The class with a heap per resource.
    static constexpr int32_t kOwnHeapClass = 7;
    // The largest resource of each class, and the size of that class's new heaps.
    static const uint64_t HeapBufferSizes[kSizeClassCount - 1];
    static const uint64_t HeapBufferBlock[kSizeClassCount - 1];

    enum ResourceUsage : int32_t
    {
        kUsageOrdinary = 0,
        kUsageShaderWriteOrTarget = 1,
        kUsageAliasable = 2,
    };

    explicit MetalHeap(MTLDevice& device);
    ~MetalHeap();
    MetalHeap(const MetalHeap&) = delete;
    MetalHeap& operator=(const MetalHeap&) = delete;

    static int32_t HeapStorage(MTLResourceOptions options);
    static int32_t HeapBufferIndex(uint64_t size);
    static int32_t HeapBufferUsage(bool aliasable);
    static int32_t HeapTextureUsage(const MTLTextureDescriptor& descriptor, bool aliasable);

    // Nil without the caps flag or when no heap can be made; `area`, when
    // given, describes the whole new buffer.
    std::shared_ptr<MTLBuffer> CreateBuffer(uint64_t length, MTLResourceOptions options, MetalScratchBufferArea* area, bool aliasable);
    // Falls back to the device when heaps are off or no heap can be made.
    std::shared_ptr<MTLTexture> CreateTexture(const MTLTextureDescriptor& descriptor, bool aliasable);
    std::shared_ptr<MTLTexture> CreateTexture(const std::shared_ptr<MTLHeap>& heap, const MTLTextureDescriptor& descriptor, bool aliasable);
    // Forgets a texture before its owner drops it, so its heap can empty.
    void ReleaseTexture(MTLTexture* texture);

    // Once per frame: releases empty heaps idle for more than 60 frames (all
    // empty ones when forced; an own-size heap as soon as it is empty).
    void SwapBuffers(bool force);
    // Queues a heap resource to become aliasable at the frame's end.
    bool MakeAliasable(const std::shared_ptr<MTLResource>& resource);
    void AliasResources();
    void Clear();

    // Inspection, for tests.
    size_t GetBufferHeapCount(int32_t storage, int32_t sizeClass, int32_t usage) const;
    size_t GetTextureHeapCount(int32_t storage, int32_t sizeClass, int32_t usage) const;
    size_t GetAliasQueueLength() const { return m_AliasQueue.size(); }

private:
    struct HeapEntry
    {
        std::shared_ptr<MTLHeap> heap;
        uint64_t lastUsedFrame = 0;
    };
    using HeapLists = std::vector<HeapEntry>[kStorageCount][kSizeClassCount][kUsageCount];
    struct HeapTextures
    {
        std::shared_ptr<MTLHeap> heap;
        std::set<std::shared_ptr<MTLTexture>> textures;
    };

    std::shared_ptr<MTLHeap> FindHeap(int32_t storage, int32_t usage, int32_t sizeClass, MTLSizeAndAlign sizeAndAlign, bool texture);
    std::shared_ptr<MTLHeap> CreateHeap(const MTLHeapDescriptor& descriptor);
    std::shared_ptr<MTLHeap> FindOrCreateHeap(HeapLists& lists, int32_t storage, int32_t usage, int32_t sizeClass, MTLSizeAndAlign sizeAndAlign,
                                              bool texture);
    void ReleaseHeap(MTLHeap* heap);
    bool HasTextures(MTLHeap* heap) const;

    MTLDevice& m_Device;
    mutable Mutex m_Mutex;
    HeapLists m_BufferHeaps;
    HeapLists m_TextureHeaps;
    std::map<MTLHeap*, HeapTextures> m_HeapTextures;
    std::deque<std::shared_ptr<MTLResource>> m_AliasQueue;
};
