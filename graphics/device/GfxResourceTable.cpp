/*
 * Maps resource IDs to pointers through one flat array that covers the full ID range in reserved
 * address space. Set marks the page an ID falls in before storing the entry, and FreePages uses
 * those marks to give back only pages that were written. Buffers and textures have separate
 * tables, so the same ID can be used in both.
 */
#include "graphics/device/GfxResourceTable.h"

#include <sys/mman.h>

#include <cstdlib>

#include "core/log/Log.h"

namespace
{
constexpr size_t kReservedBytes = size_t(kGfxResourceIdLimit) * sizeof(void*);
// madvise needs a page-aligned start, so this must stay a multiple of the system's page size.
constexpr size_t kPageBytes = size_t(kGfxResourcePageSize) * sizeof(void*);

// Address space only: the system gives a page memory on its first write and
// reads of untouched pages see zeros.
void** ReserveEntries()
{
    void* range = mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED)
    {
        LogFormat(kLogError, "Could not reserve %zu bytes for a graphics resource table", kReservedBytes);
        // The constructor has no way to report failure, and a table without its range could not be
        // used.
        std::abort();
    }
    return static_cast<void**>(range);
}
}  // namespace

GfxResourceTable::GfxResourceTable() : m_Entries(ReserveEntries()) {}

GfxResourceTable::~GfxResourceTable() { munmap(m_Entries, kReservedBytes); }

// The limit itself is already out of range; the highest accepted ID is one below it.
bool CheckGfxResourceId(uint32_t id, const char* operation)
{
    if (id < kGfxResourceIdLimit)
        return true;
    LogFormat(kLogError, "Resource ID out of range in %s: %u (max is %u)", operation, id, kGfxResourceIdLimit - 1);
    return false;
}

void* GfxResourceTable::ReportOutOfRange(uint32_t id)
{
    CheckGfxResourceId(id, "GetResource");
    return nullptr;
}

// ID 0 is ignored silently, while an ID past the limit is logged and dropped.
void GfxResourceTable::Set(uint32_t id, void* entry)
{
    if (id == 0 || !CheckGfxResourceId(id, "SetResource"))
        return;
    // Tests before writing, so repeated sets in one page do not keep writing the shared flag.
    if (std::atomic<bool>& made = m_PageMade[id / kGfxResourcePageSize]; !made.load(std::memory_order_relaxed))
        made.store(true, std::memory_order_relaxed);
    // Release order makes the object's earlier writes visible to a thread that acquires the entry.
    std::atomic_ref<void*>(m_Entries[id]).store(entry, std::memory_order_release);
}

// Forgets the pointers only; the objects behind them are not destroyed here.
void GfxResourceTable::FreePages()
{
    for (uint32_t index = 0; index < kGfxResourcePageCount; ++index)
    {
        if (!m_PageMade[index].load(std::memory_order_acquire))
            continue;
        // Dropping an anonymous page's memory makes it read as zeros again.
        madvise(reinterpret_cast<char*>(m_Entries) + index * kPageBytes, kPageBytes, MADV_DONTNEED);
        m_PageMade[index].store(false, std::memory_order_release);
    }
}

GfxResourceTable& GetGfxBufferTable()
{
    static GfxResourceTable table;
    return table;
}

GfxResourceTable& GetBaseTextureTable()
{
    static GfxResourceTable table;
    return table;
}

// Both entries are read before either is written. The two stores are separate, so in between both
// IDs lead to a's entry.
void SwapTextureResources(TextureID a, TextureID b)
{
    GfxResourceTable& table = GetBaseTextureTable();
    void* entryA = table.Get(static_cast<uint32_t>(a));
    void* entryB = table.Get(static_cast<uint32_t>(b));
    table.Set(static_cast<uint32_t>(b), entryA);
    table.Set(static_cast<uint32_t>(a), entryB);
}

void ClearBaseTextureTable()
{
    GetBaseTextureTable().FreePages();
}
