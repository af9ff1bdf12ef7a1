#include "graphics/device/GfxBuffer.h"

#include <mutex>

#include "core/strings/SlotAllocator.h"
#include "core/threads/Mutex.h"

namespace
{
struct BufferIDAllocator
{
    Mutex lock;
    SlotAllocator ids;
};

BufferIDAllocator& GetBufferIDAllocator()
{
    static BufferIDAllocator allocator;
    return allocator;
}
}  // namespace

std::atomic<uint64_t> g_GfxWriteWindowEpoch{1};

// Relaxed for the reason its reads are.
void AdvanceWriteWindowEpoch() { g_GfxWriteWindowEpoch.fetch_add(1, std::memory_order_relaxed); }

GfxBufferID AllocateGfxBufferID()
{
    BufferIDAllocator& allocator = GetBufferIDAllocator();
    std::lock_guard<Mutex> guard(allocator.lock);
    return allocator.ids.Allocate() + 1;
}

void ReleaseGfxBufferID(GfxBufferID id)
{
    if (id == 0)
        return;
    BufferIDAllocator& allocator = GetBufferIDAllocator();
    std::lock_guard<Mutex> guard(allocator.lock);
    allocator.ids.Free(id - 1);
}
