#include "graphics/device/GfxResourceTable.h"

#include <cstring>
#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
// Every page not made yet: read, never written.
void* s_EmptyPage[kGfxResourcePageSize] = {};

uintptr_t PageSlot(void** page, uint32_t pageIndex)
{
    return reinterpret_cast<uintptr_t>(page) - uintptr_t(pageIndex) * kGfxResourcePageSize * sizeof(void*);
}
}  // namespace

GfxResourceTable::GfxResourceTable()
{
    for (uint32_t index = 0; index < kGfxResourcePageCount; ++index)
        m_Pages[index].store(PageSlot(s_EmptyPage, index), std::memory_order_relaxed);
}

void** GfxResourceTable::PageAt(uint32_t pageIndex) const
{
    const uintptr_t slot = m_Pages[pageIndex].load(std::memory_order_acquire);
    return reinterpret_cast<void**>(slot + uintptr_t(pageIndex) * kGfxResourcePageSize * sizeof(void*));
}

bool GfxResourceTable::HasPage(uint32_t pageIndex) const
{
    return PageAt(pageIndex) != s_EmptyPage;
}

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

void GfxResourceTable::Set(uint32_t id, void* entry)
{
    if (id == 0 || !CheckGfxResourceId(id, "SetResource"))
        return;
    GetOrCreatePage(id / kGfxResourcePageSize)[id % kGfxResourcePageSize] = entry;
}

void** GfxResourceTable::GetOrCreatePage(uint32_t pageIndex)
{
    if (void** page = PageAt(pageIndex); page != s_EmptyPage)
        return page;
    std::lock_guard<Mutex> guard(m_PageLock);
    void** page = PageAt(pageIndex);
    if (page == s_EmptyPage)
    {
        const size_t bytes = kGfxResourcePageSize * sizeof(void*);
        page = static_cast<void**>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxDevice, bytes, 64));
        std::memset(page, 0, bytes);
        m_Pages[pageIndex].store(PageSlot(page, pageIndex), std::memory_order_release);
    }
    return page;
}

void GfxResourceTable::FreePages()
{
    for (uint32_t index = 0; index < kGfxResourcePageCount; ++index)
    {
        void** page = PageAt(index);
        if (page == s_EmptyPage)
            continue;
        m_Pages[index].store(PageSlot(s_EmptyPage, index), std::memory_order_release);
        VISTREL_FREE(MemLabelId::GfxDevice, page);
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
