#include "graphics/metal/MetalTextureTable.h"

#include <cstring>
#include <new>

#include "core/memory/MemoryManager.h"
#include "core/utilities/OpenHashTable.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// Records come from blocks of 255; a free record's first byte holds the index
// of the next free one (kEndOfFreeList ends the list).
constexpr uint32_t kRecordsPerBlock = 255;
constexpr uint8_t kEndOfFreeList = 255;

struct PoolBlock
{
    alignas(16) unsigned char records[kRecordsPerBlock][sizeof(TextureMetal)];
    PoolBlock* next;
    uint32_t firstFree;
    uint32_t freeCount;

    TextureMetal* Record(uint32_t index) { return reinterpret_cast<TextureMetal*>(records[index]); }
    bool Contains(const TextureMetal* record) const
    {
        // Measured from the whole array: stepping a single record's bytes past its end is undefined.
        const unsigned char* first = reinterpret_cast<const unsigned char*>(&records);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        return bytes >= first && bytes < first + sizeof(records);
    }
};

class TextureMetalPool
{
public:
    TextureMetal* Allocate()
    {
        PoolBlock* block = m_LastAllocated != nullptr && m_LastAllocated->freeCount > 0 ? m_LastAllocated : FindBlockWithRoom();
        if (block == nullptr)
            block = AppendBlock();
        m_LastAllocated = block;
        const uint32_t index = block->firstFree;
        block->firstFree = block->records[index][0];
        --block->freeCount;
        return new (block->records[index]) TextureMetal();
    }

    void Free(TextureMetal* record)
    {
        PoolBlock* block = m_LastFreed != nullptr && m_LastFreed->Contains(record) ? m_LastFreed : FindOwner(record);
        record->~TextureMetal();
        const uint32_t index = static_cast<uint32_t>((reinterpret_cast<unsigned char*>(record) - block->records[0]) / sizeof(TextureMetal));
        block->records[index][0] = static_cast<unsigned char>(block->firstFree);
        block->firstFree = index;
        ++block->freeCount;
        m_LastFreed = block;
    }

    int32_t BlockCount() const
    {
        int32_t count = 0;
        for (PoolBlock* block = m_First; block != nullptr; block = block->next)
            ++count;
        return count;
    }

    // Every record must have been freed.
    void Release()
    {
        while (m_First != nullptr)
        {
            PoolBlock* next = m_First->next;
            VISTREL_FREE(MemLabelId::GfxDevice, m_First);
            m_First = next;
        }
        m_LastAllocated = m_LastFreed = nullptr;
    }

private:
    PoolBlock* FindBlockWithRoom() const
    {
        for (PoolBlock* block = m_First; block != nullptr; block = block->next)
            if (block->freeCount > 0)
                return block;
        return nullptr;
    }

    PoolBlock* FindOwner(const TextureMetal* record) const
    {
        for (PoolBlock* block = m_First; block != nullptr; block = block->next)
            if (block->Contains(record))
                return block;
        return nullptr;
    }

    PoolBlock* AppendBlock()
    {
        PoolBlock* block = static_cast<PoolBlock*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxDevice, sizeof(PoolBlock), 16));
        for (uint32_t i = 0; i < kRecordsPerBlock; ++i)
            block->records[i][0] = static_cast<unsigned char>(i + 1 < kRecordsPerBlock ? i + 1 : kEndOfFreeList);
        block->next = nullptr;
        block->firstFree = 0;
        block->freeCount = kRecordsPerBlock;
        PoolBlock** tail = &m_First;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = block;
        return block;
    }

    PoolBlock* m_First = nullptr;
    PoolBlock* m_LastAllocated = nullptr;
    PoolBlock* m_LastFreed = nullptr;
};

using IdSet = OpenHashTable<openhash::Int32Keys>;

struct MetalTextureTables
{
    GfxResourceTable& table = g_TextureResourceTable;
    TextureMetalPool pool;
    // Ids deleted while an earlier frame may still use them, with the frame of the deletion.
    IdSet pendingDeletes{MemLabelId::GfxDevice};
    // Ids with more than one version.
    IdSet versionedIds{MemLabelId::GfxDevice};
    // Versions a move took out of their chains, seen by the frames before `movedFrame`.
    struct RetiredVersions
    {
        uint64_t movedFrame;
        TextureMetal* chain;
    };
    dynamic_array<RetiredVersions> retired{MemLabelId::GfxDevice};
};

// Never destroyed: the process clean-up empties it while the memory manager lives.
MetalTextureTables& Tables()
{
    static MetalTextureTables* tables = new MetalTextureTables();
    return *tables;
}

constexpr uintptr_t kOlderVersionsBit = 1;

TextureMetal* NewestOf(void* entry) { return reinterpret_cast<TextureMetal*>(reinterpret_cast<uintptr_t>(entry) & ~kOlderVersionsBit); }
void* MakeEntry(TextureMetal* newest, bool older)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(newest) | (older ? kOlderVersionsBit : 0));
}

void Retire(TextureMetal* chain, uint64_t movedFrame)
{
    if (chain != nullptr)
        Tables().retired.push_back({movedFrame, chain});
}

void AppendChain(TextureMetal* first, std::vector<TextureMetal*>& out)
{
    while (first != nullptr)
    {
        TextureMetal* next = first->next;
        first->next = nullptr;
        out.push_back(first);
        first = next;
    }
}

// A version is seen by the frames from its own up to the one before its newer
// neighbour; once those completed it goes. The chain is cut behind the last
// version an unfinished frame can still see.
void CutUnneededVersions(TextureMetal* newest, uint64_t completedFrame, std::vector<TextureMetal*>& out)
{
    TextureMetal* keep = newest;
    while (keep->next != nullptr && keep->frame > completedFrame + 1)
        keep = keep->next;
    AppendChain(keep->next, out);
    keep->next = nullptr;
}

void ReleaseRecord(TextureMetal* record);

void FreeChain(TextureMetal* first)
{
    while (first != nullptr)
    {
        TextureMetal* next = first->next;
        ReleaseRecord(first);
        first = next;
    }
}

// Drops one of the record's textures; while other versions share it, the last
// of them gives it back to the heap. Returns whether this record was the last holder.
bool ReleaseSharedTexture(std::shared_ptr<MTLTexture>& texture, int32_t*& sharedCount)
{
    const bool stillShared = sharedCount != nullptr && --*sharedCount > 0;
    if (!stillShared)
    {
        ReleaseHeapTexture(texture.get());
        if (sharedCount != nullptr)
            VISTREL_FREE(MemLabelId::GfxDevice, sharedCount);
    }
    sharedCount = nullptr;
    texture.reset();
    return !stillShared;
}

// Drops the record's hold of its resolve texture, shared or its own.
void ReleaseSecondaryTexture(TextureMetal& record) { ReleaseSharedTexture(record.secondaryTexture, record.sharedSecondaryCount); }

void ReleaseTextureMetalObjects(TextureMetal& record)
{
    if (ReleaseSharedTexture(record.texture, record.sharedCount))
    {
        for (MetalMipView& view : record.mipViews)
            view.view.reset();
    }
    ReleaseSecondaryTexture(record);
}

void ReleaseRecord(TextureMetal* record)
{
    ReleaseTextureMetalObjects(*record);
    Tables().pool.Free(record);
}

void AddSharedTextureRef(int32_t*& sharedCount)
{
    if (sharedCount == nullptr)
    {
        sharedCount = static_cast<int32_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxDevice, sizeof(int32_t), alignof(int32_t)));
        *sharedCount = 1;
    }
    ++*sharedCount;
}
}  // namespace

GfxResourceTable g_TextureResourceTable;
MetalTextureHeapHooks g_MetalTextureHeapHooks;

void ReleaseHeapTexture(MTLTexture* texture)
{
    if (texture != nullptr && texture->heap() != nullptr && g_MetalTextureHeapHooks.releaseTexture != nullptr)
        g_MetalTextureHeapHooks.releaseTexture(*texture);
}

TextureMetal* FindTextureVersion(TextureMetal* newest, uint64_t frame)
{
    TextureMetal* record = newest;
    while (record->frame > frame && record->next != nullptr)
        record = record->next;
    return record;
}

void SetTextureVersion(TextureID id, TextureMetal* record, uint64_t frame)
{
    MetalTextureTables& tables = Tables();
    tables.pendingDeletes.erase(id);
    record->frame = frame;
    TextureMetal* current = NewestOf(tables.table.Get(static_cast<uint32_t>(id)));
    record->next = current;
    if (current != nullptr)
        tables.versionedIds.insert_unique(id, nullptr);
    tables.table.Set(static_cast<uint32_t>(id), MakeEntry(record, current != nullptr));
}

TextureMetal* GetOrCreateTextureVersion(TextureID id, TextureVersionMode mode, uint64_t frame)
{
    // A record for an id that cannot be stored would be lost.
    if (!CheckGfxResourceId(static_cast<uint32_t>(id), "SetResource"))
        return nullptr;
    MetalTextureTables& tables = Tables();
    tables.pendingDeletes.erase(id);
    TextureMetal* current = GetTextureVersion(id, frame);
    if (current != nullptr && !current->pendingDelete)
    {
        if (mode == kTextureVersionRead || current->frame == frame)
            return current;
        TextureMetal* version = tables.pool.Allocate();
        if (mode == kTextureVersionReplaceObject)
            std::memcpy(version->samplerKey, current->samplerKey, sizeof(version->samplerKey));
        else
            ShareTextureObject(*version, *current);
        SetTextureVersion(id, version, frame);
        return version;
    }
    TextureMetal* version = tables.pool.Allocate();
    SetTextureVersion(id, version, frame);
    return version;
}

TextureMetal* GetLiveTextureVersion(TextureID id, uint64_t frame)
{
    TextureMetal* record = GetTextureVersion(id, frame);
    return record != nullptr && !record->pendingDelete ? record : nullptr;
}

void SetTextureObject(TextureMetal& record, std::shared_ptr<MTLTexture> texture)
{
    // The texture it held goes as a dropped version's does: back to the heap,
    // or, still shared, with the last version that holds it.
    if (record.texture != texture)
        ReleaseTextureMetalObjects(record);
    else
        ReleaseSecondaryTexture(record);
    record.texture = std::move(texture);
    // Views of the texture it held would bind that one's levels.
    record.mipViews.clear();
}

void RegisterTextureObject(TextureID id, std::shared_ptr<MTLTexture> texture, uint64_t frame)
{
    if (texture != nullptr && texture->storageMode() == MTLStorageModeMemoryless)
        return;
    if (TextureMetal* record = GetOrCreateTextureVersion(id, kTextureVersionReplaceObject, frame))
        SetTextureObject(*record, std::move(texture));
}

void SetSecondaryTextureObject(TextureID id, std::shared_ptr<MTLTexture> texture, uint64_t frame)
{
    TextureMetal* record = GetLiveTextureVersion(id, frame);
    if (record == nullptr || record->secondaryTexture == texture)
        return;
    // The one it held may still be shared with older versions.
    ReleaseSecondaryTexture(*record);
    record->secondaryTexture = std::move(texture);
}

void ReplaceTextureObject(TextureID id, const MTLTexture* old, std::shared_ptr<MTLTexture> replacement, uint64_t frame)
{
    TextureMetal* record = GetLiveTextureVersion(id, frame);
    if (record == nullptr)
        return;
    std::shared_ptr<MTLTexture>* slot = record->texture.get() == old            ? &record->texture
                                        : record->secondaryTexture.get() == old ? &record->secondaryTexture
                                                                                : nullptr;
    if (slot == nullptr)
        return;
    // Older versions sharing the texture still draw with it.
    if (slot == &record->texture)
    {
        ReleaseSharedTexture(record->texture, record->sharedCount);
        record->mipViews.clear();
    }
    else
        ReleaseSecondaryTexture(*record);
    *slot = std::move(replacement);
}

void ShareTextureObject(TextureMetal& newRecord, TextureMetal& oldRecord)
{
    AddSharedTextureRef(oldRecord.sharedCount);
    newRecord.texture = oldRecord.texture;
    newRecord.sharedCount = oldRecord.sharedCount;
    // A multisampled target's resolve texture goes with its samples: copies and blits read it.
    if (oldRecord.secondaryTexture != nullptr)
    {
        AddSharedTextureRef(oldRecord.sharedSecondaryCount);
        newRecord.secondaryTexture = oldRecord.secondaryTexture;
        newRecord.sharedSecondaryCount = oldRecord.sharedSecondaryCount;
    }
    std::memcpy(newRecord.samplerKey, oldRecord.samplerKey, sizeof(newRecord.samplerKey));
}

TextureMetal* MoveTextureResource(TextureID destination, TextureID source, uint64_t frame, uint64_t currentFrame)
{
    MetalTextureTables& tables = Tables();
    if (!CheckGfxResourceId(static_cast<uint32_t>(source), "GetResource"))
        return nullptr;
    // A destination that cannot be stored would lose the record taken out of the source.
    if (destination == 0 || !CheckGfxResourceId(static_cast<uint32_t>(destination), "SetResource"))
        return nullptr;
    TextureMetal* record = NewestOf(tables.table.Get(static_cast<uint32_t>(source)));
    if (record == nullptr)
        return nullptr;
    // Versions taken out of both chains stay with the frames that use them, until the sweep sees those complete:
    // the source's older ones are seen up to the frame before its newest, the destination's newest by every
    // frame recorded so far.
    Retire(record->next, record->frame);
    record->next = nullptr;
    tables.versionedIds.erase(source);
    tables.table.Set(static_cast<uint32_t>(source), nullptr);
    if (TextureMetal* held = NewestOf(tables.table.Get(static_cast<uint32_t>(destination))))
    {
        Retire(held->next, held->frame);
        held->next = nullptr;
        Retire(held, currentFrame + 1);
        tables.versionedIds.erase(destination);
        tables.table.Set(static_cast<uint32_t>(destination), nullptr);
    }
    SetTextureVersion(destination, record, frame);
    return record;
}

void DeleteTextureVersions(TextureID id, uint64_t frame)
{
    MetalTextureTables& tables = Tables();
    TextureMetal* record = GetLiveTextureVersion(id, frame);
    if (record != nullptr && record->frame == frame && record->next == nullptr)
    {
        ReleaseRecord(record);
        tables.table.Set(static_cast<uint32_t>(id), nullptr);
        return;
    }
    if (record != nullptr)
        record->pendingDelete = 1;
    tables.pendingDeletes.find_or_add(id) = reinterpret_cast<void*>(static_cast<uintptr_t>(frame));
}

void SweepTextureVersions(uint64_t completedFrame, std::vector<TextureMetal*>& out)
{
    MetalTextureTables& tables = Tables();
    std::vector<int32_t> finished;
    for (auto& slot : tables.versionedIds)
    {
        TextureMetal* newest = NewestOf(tables.table.Get(static_cast<uint32_t>(slot.key)));
        if (newest == nullptr)
        {
            finished.push_back(slot.key);
            continue;
        }
        CutUnneededVersions(newest, completedFrame, out);
        if (newest->next == nullptr)
        {
            tables.table.Set(static_cast<uint32_t>(slot.key), MakeEntry(newest, false));
            finished.push_back(slot.key);
        }
    }
    for (int32_t id : finished)
        tables.versionedIds.erase(id);

    finished.clear();
    for (auto& slot : tables.pendingDeletes)
    {
        TextureMetal* newest = NewestOf(tables.table.Get(static_cast<uint32_t>(slot.key)));
        // Nothing to wait for (a transfer's source has none): left in, the id would wait until it is reused.
        if (newest == nullptr)
        {
            finished.push_back(slot.key);
            continue;
        }
        // Work recorded up to the deleting frame may still use the newest version.
        const uint64_t deletedIn = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(slot.value));
        if (deletedIn <= completedFrame)
        {
            finished.push_back(slot.key);
            tables.table.Set(static_cast<uint32_t>(slot.key), nullptr);
            AppendChain(newest, out);
            continue;
        }
        CutUnneededVersions(newest, completedFrame, out);
        if (newest->next == nullptr)
            tables.table.Set(static_cast<uint32_t>(slot.key), MakeEntry(newest, false));
    }
    for (int32_t id : finished)
    {
        tables.pendingDeletes.erase(id);
        tables.versionedIds.erase(id);
    }

    // Same rule as the versions behind a newest one: seen up to the frame before it.
    auto kept = tables.retired.begin();
    for (const MetalTextureTables::RetiredVersions& retired : tables.retired)
    {
        if (retired.movedFrame <= completedFrame + 1)
            AppendChain(retired.chain, out);
        else
            *kept++ = retired;
    }
    tables.retired.erase(kept, tables.retired.end());
}

void FreeTextureVersions(uint64_t completedFrame)
{
    if (Tables().versionedIds.empty() && Tables().pendingDeletes.empty() && Tables().retired.empty())
        return;
    std::vector<TextureMetal*> collected;
    SweepTextureVersions(completedFrame, collected);
    for (TextureMetal* record : collected)
        ReleaseRecord(record);
}

void ReturnTextureMetal(TextureMetal* record)
{
    ReleaseRecord(record);
}

int32_t GetTextureMetalPoolBlockCount() { return Tables().pool.BlockCount(); }
bool IsTextureVersioned(TextureID id) { return Tables().versionedIds.find(id) != Tables().versionedIds.end(); }
bool IsTextureDeletePending(TextureID id) { return Tables().pendingDeletes.find(id) != Tables().pendingDeletes.end(); }

void ClearMetalTextureTable()
{
    MetalTextureTables& tables = Tables();
    for (uint32_t page = 0; page < kGfxResourcePageCount; ++page)
    {
        if (!tables.table.HasPage(page))
            continue;
        for (uint32_t entry = 0; entry < kGfxResourcePageSize; ++entry)
        {
            const uint32_t id = page * kGfxResourcePageSize + entry;
            if (id == 0)
                continue;
            FreeChain(NewestOf(tables.table.Get(id)));
        }
    }
    for (const MetalTextureTables::RetiredVersions& retired : tables.retired)
        FreeChain(retired.chain);
    tables.retired.clear_dealloc();
    tables.table.FreePages();
    tables.pendingDeletes.clear();
    tables.versionedIds.clear();
    tables.pool.Release();
}
