#pragma once
// Process-wide maps from small integer handles (buffer and texture ids) to the
// device's objects: 1,024 pages of 1,024 pointer-sized entries, a page made on
// the first store into it. The pages lie in one address range reserved up
// front, so a reader indexes it with the id alone: one load, no lock, and
// pages not made yet read as null. Ids at or above kGfxResourceIdLimit are
// refused with an error naming the operation.

#include <atomic>
#include <cstdint>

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
    ~GfxResourceTable();

    // Null for id 0, a page not made yet or an id out of range (logged).
    void* Get(uint32_t id) const
    {
        if (id >= kGfxResourceIdLimit) [[unlikely]]
            return ReportOutOfRange(id);
        // Entry 0 is never stored, so id 0 reads null. Other threads store
        // entries while this one reads: the word is loaded whole, and what the
        // entry points to was made before it was stored.
        return std::atomic_ref<void*>(m_Entries[id]).load(std::memory_order_acquire);
    }
    // Nothing for id 0; an id out of range is logged and nothing stored.
    void Set(uint32_t id, void* entry);
    bool HasPage(uint32_t pageIndex) const { return m_PageMade[pageIndex].load(std::memory_order_relaxed); }
    // Gives every page's memory back; the entries read null again. Not while
    // other threads use the table.
    void FreePages();

private:
    static void* ReportOutOfRange(uint32_t id);

    // kGfxResourceIdLimit entries; untouched pages cost no memory.
    void** const m_Entries;
    std::atomic<bool> m_PageMade[kGfxResourcePageCount] = {};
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
