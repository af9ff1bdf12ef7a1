#include "graphics/device/GfxBuffer.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/SlotAllocator.h"
#include "core/threads/Mutex.h"

namespace
{
struct BufferIDAllocator
{
    Mutex lock;
    SlotAllocator ids;
    // By slot: whether the id is handed out, so a stray release is refused.
    std::vector<bool> live;
};

BufferIDAllocator& GetBufferIDAllocator()
{
    static BufferIDAllocator allocator;
    return allocator;
}

// The live buffers by id. A buffer made again under its id takes the entry
// before the old one goes, so an entry is dropped only by its own buffer.
struct BuffersById
{
    struct Entry
    {
        const GfxBuffer* buffer = nullptr;
        uint64_t size = 0;
    };
    Mutex lock;
    std::unordered_map<GfxBufferID, Entry> entries;
};

BuffersById& GetBuffersById()
{
    // Kept until the process ends: buffers may die during static teardown.
    static BuffersById* buffers = VISTREL_NEW(BuffersById, MemLabelId::GfxDevice)();
    return *buffers;
}
}  // namespace

std::atomic<uint64_t> g_GfxWriteWindowEpoch{1};

// Relaxed for the reason its reads are.
void AdvanceWriteWindowEpoch() { g_GfxWriteWindowEpoch.fetch_add(1, std::memory_order_relaxed); }

GfxBufferID AllocateGfxBufferID()
{
    BufferIDAllocator& allocator = GetBufferIDAllocator();
    std::lock_guard<Mutex> guard(allocator.lock);
    const uint32_t slot = allocator.ids.Allocate();
    if (slot >= allocator.live.size())
        allocator.live.resize(slot + 1);
    allocator.live[slot] = true;
    return slot + 1;
}

void ReleaseGfxBufferID(GfxBufferID id)
{
    if (id == 0)
        return;
    BufferIDAllocator& allocator = GetBufferIDAllocator();
    std::lock_guard<Mutex> guard(allocator.lock);
    const uint32_t slot = id - 1;
    if (slot >= allocator.live.size() || !allocator.live[slot])
    {
        LogFormat(kLogError, "ReleaseGfxBufferID: buffer id %u is not in use (released already or never allocated); it is not released again.",
                  static_cast<unsigned>(id));
        return;
    }
    allocator.live[slot] = false;
    allocator.ids.Free(slot);
}

GfxBuffer::GfxBuffer(const GfxBufferDesc& desc) : m_Desc(desc)
{
    if (desc.bufferID == 0)
        return;
    BuffersById& buffers = GetBuffersById();
    std::lock_guard<Mutex> guard(buffers.lock);
    buffers.entries[desc.bufferID] = {this, desc.size};
}

GfxBuffer::~GfxBuffer()
{
    if (m_Desc.bufferID == 0)
        return;
    BuffersById& buffers = GetBuffersById();
    std::lock_guard<Mutex> guard(buffers.lock);
    const auto entry = buffers.entries.find(m_Desc.bufferID);
    if (entry != buffers.entries.end() && entry->second.buffer == this)
        buffers.entries.erase(entry);
}

uint64_t GetGfxBufferSizeById(GfxBufferID id)
{
    if (id == 0)
        return 0;
    BuffersById& buffers = GetBuffersById();
    std::lock_guard<Mutex> guard(buffers.lock);
    const auto entry = buffers.entries.find(id);
    return entry != buffers.entries.end() ? entry->second.size : 0;
}
