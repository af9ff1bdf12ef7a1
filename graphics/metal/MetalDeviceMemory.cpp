/*
 * Owns the single set of pooled GPU memory and routes heap texture creation and release to it
 * through global hooks. Both hook functions use the global pointer without a null check, so the
 * hooks are installed after the object exists and cleared before it goes.
 */
#include "graphics/metal/MetalDeviceMemory.h"

#include "core/memory/MemoryManager.h"
#include "graphics/metal/MetalTextureTable.h"

namespace
{
constexpr uint64_t kScratchChunkSize = 4 * 1024 * 1024;
MetalDeviceMemory* s_Memory = nullptr;

std::shared_ptr<MTLTexture> CreateHeapTexture(const MTLTextureDescriptor& descriptor, bool aliasable)
{
    return s_Memory->heap.CreateTexture(descriptor, aliasable);
}

void ReleaseHeapTextureToHeap(MTLTexture& texture)
{
    s_Memory->heap.ReleaseTexture(&texture);
}
}  // namespace

MetalDeviceMemory::MetalDeviceMemory(MTLDevice& device)
    : scratch(device, retiredChunks, 0, kScratchChunkSize, 16, 4, MTLResourceStorageModeShared),
      dynamicVBOScratch(device, retiredChunks, 0, kScratchChunkSize, 4, 1, MTLResourceStorageModeShared),
      privateScratch(device, retiredChunks, 3, kScratchChunkSize, 1, 1, MTLResourceStorageModePrivate),
      heap(device)
{
}

// Retired chunks are handled last, so chunks that the scratch buffers hand over in the calls above
// are already in the list.
void MetalDeviceMemory::EndOfFrame()
{
    scratch.ScratchEndOfFrame();
    dynamicVBOScratch.ScratchEndOfFrame();
    privateScratch.ScratchEndOfFrame();
    heap.SwapBuffers(false);
    retiredChunks.FreeRetiredChunks(false);
}

MetalDeviceMemory* GetMetalDeviceMemory() { return s_Memory; }

void CreateMetalDeviceMemory(MTLDevice& device)
{
    // Calling create twice replaces the earlier memory instead of leaking it.
    DestroyMetalDeviceMemory();
    s_Memory = VISTREL_NEW(MetalDeviceMemory, MemLabelId::GfxDevice)(device);
    // Textures asked for in a heap come from the device memory's heaps while it lives.
    g_MetalTextureHeapHooks.createTexture = CreateHeapTexture;
    g_MetalTextureHeapHooks.releaseTexture = ReleaseHeapTextureToHeap;
}

void DestroyMetalDeviceMemory()
{
    // Cleared even when no memory exists, which makes a repeated destroy harmless.
    g_MetalTextureHeapHooks = MetalTextureHeapHooks{};
    if (s_Memory != nullptr)
        VISTREL_DELETE(s_Memory, MemLabelId::GfxDevice);
    s_Memory = nullptr;
}
