/*
 * Maps texture ids to native object pointers through a two-level table whose pages are created on
 * first store. Stores may race to create a page, and a compare-exchange picks one winner; lookups
 * take no lock and never allocate.
 */
#include "graphics/device/TextureResourceTable.h"

#include <atomic>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
constexpr uint32_t kPageSize = 1024;
constexpr uint32_t kPageCount = 1024;
constexpr uint32_t kMaxId = kPageSize * kPageCount - 1;

std::atomic<void**> s_Pages[kPageCount];

bool CheckRange(TextureID texture, const char* operation)
{
    // The unsigned cast turns a negative id into a huge one, so one comparison refuses both ends.
    if (static_cast<uint32_t>(texture) <= kMaxId)
        return true;
    LogFormat(kLogError, "Resource ID out of range in %s: %u (max is %u)", operation, static_cast<uint32_t>(texture), kMaxId);
    return false;
}
}  // namespace

bool SetTextureResource(TextureID texture, void* resource)
{
    if (!CheckRange(texture, "SetResource"))
        return false;
    const uint32_t id = static_cast<uint32_t>(texture);
    std::atomic<void**>& slot = s_Pages[id / kPageSize];
    void** page = slot.load(std::memory_order_acquire);
    if (page == nullptr)
    {
        void** fresh = static_cast<void**>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxDevice, kPageSize * sizeof(void*), alignof(void*)));
        // Cleared before it is published, so entries not yet stored read as null.
        std::memset(fresh, 0, kPageSize * sizeof(void*));
        // On failure the exchange loads the winner's pointer into `page`, and the losing
        // allocation is freed. Id 2050 then lands in page 2, entry 2.
        if (slot.compare_exchange_strong(page, fresh, std::memory_order_acq_rel))
            page = fresh;
        else
            VISTREL_FREE(MemLabelId::GfxDevice, fresh);
    }
    page[id % kPageSize] = resource;
    return true;
}

void* GetTextureResource(TextureID texture)
{
    const uint32_t id = static_cast<uint32_t>(texture);
    if (id > kMaxId)
        return nullptr;
    void** page = s_Pages[id / kPageSize].load(std::memory_order_acquire);
    return page ? page[id % kPageSize] : nullptr;
}

void FreeTextureResourcePages()
{
    // The exchange empties each slot as it takes the page, so a second call frees nothing and a
    // later store makes a new page.
    for (std::atomic<void**>& slot : s_Pages)
        if (void** page = slot.exchange(nullptr, std::memory_order_acq_rel))
            VISTREL_FREE(MemLabelId::GfxDevice, page);
}
