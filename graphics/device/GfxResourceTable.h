#pragma once
// Process-wide maps from small integer handles (buffer and texture ids) to the
// device's objects: 1,024 pages of 1,024 pointer-sized entries, a page made on
// the first store into it. Readers take no lock; a published page stays until
// the table is cleared. Ids at or above kGfxResourceIdLimit are refused with an
// error naming the operation.

#include <atomic>
#include <cstdint>

#include "core/threads/Mutex.h"
#include "graphics/device/GfxDeviceTypes.h"

constexpr uint32_t kGfxResourcePageSize = 1024;
constexpr uint32_t kGfxResourcePageCount = 1024;
constexpr uint32_t kGfxResourceIdLimit = kGfxResourcePageSize * kGfxResourcePageCount;

class GfxResourceTable
{
public:
    GfxResourceTable();
    GfxResourceTable(const GfxResourceTable&) = delete;
    GfxResourceTable& operator=(const GfxResourceTable&) = delete;
    // The pages outlive the table: the process's clean-up frees them.
    ~GfxResourceTable() = default;

    // Null for id 0, a missing page or an id out of range (logged).
    void* Get(uint32_t id) const
    {
        if (id >= kGfxResourceIdLimit) [[unlikely]]
            return ReportOutOfRange(id);
        // Pages not made yet are the shared page of nulls, so readers need no
        // check; entry 0 of page 0 is never stored, so id 0 reads null. Each
        // slot holds its page's address less the page's first id, so the full
        // id indexes it and the lookup stays two loads.
        const uintptr_t base = m_Pages[id / kGfxResourcePageSize].load(std::memory_order_acquire);
        return *reinterpret_cast<void* const*>(base + uintptr_t(id) * sizeof(void*));
    }
    // Nothing for id 0; an id out of range is logged and nothing stored.
    void Set(uint32_t id, void* entry);
    bool HasPage(uint32_t pageIndex) const;
    void FreePages();

private:
    static void* ReportOutOfRange(uint32_t id);
    void** GetOrCreatePage(uint32_t pageIndex);
    void** PageAt(uint32_t pageIndex) const;

    // Page address minus (page index x page size) entries.
    std::atomic<uintptr_t> m_Pages[kGfxResourcePageCount];
    Mutex m_PageLock;
};

// Logs "Resource ID out of range in <operation>" for ids at or above the limit.
bool CheckGfxResourceId(uint32_t id, const char* operation);

// The buffer table (GfxBufferID -> the device's buffer) and the base device's
// texture table (TextureID -> native texture).
GfxResourceTable& GetGfxBufferTable();
GfxResourceTable& GetBaseTextureTable();

// Exchanges the entries of two ids of the base texture table.
void SwapTextureResources(TextureID a, TextureID b);
// Frees the base texture table's pages (when the device is destroyed).
void ClearBaseTextureTable();
