#pragma once
// The storage versions of one device resource, newest first. A CPU write that
// must not disturb GPU work already recorded adds a version tagged with the
// device's version number; lookups find the version a given number sees, and
// the retire queue releases the versions that completed GPU work no longer
// needs. Changes take the list's mutex; Find reads without a lock, so the
// links it follows are atomic: a link stored mid-list publishes its entry.

#include <atomic>
#include <cstdint>

#include "core/threads/Mutex.h"

class GfxVersionList
{
public:
    class Entry
    {
    public:
        virtual ~Entry() = default;
        // Destroys and frees the entry (the list dropped it).
        virtual void Release() = 0;
        // The owning resource is gone.
        virtual void Retire() {}

        uint64_t version = 0;
        std::atomic<Entry*> next{nullptr};
    };

    GfxVersionList();
    // Releases every entry.
    ~GfxVersionList();
    GfxVersionList(const GfxVersionList&) = delete;
    GfxVersionList& operator=(const GfxVersionList&) = delete;

    // An entry with a listed version replaces that entry (released at once);
    // any other goes in front of the older ones. A list that gains its second
    // entry is handed to the retire queue.
    void Add(Entry* entry);
    // The newest entry whose version is at most `version`; the head when the
    // list has one entry or none; null when every entry is newer.
    Entry* Find(uint64_t version) const;
    Entry* GetHead() const { return reinterpret_cast<Entry*>(m_Head.load(std::memory_order_acquire) & ~uintptr_t(1)); }
    bool HasOlderVersions() const { return (m_Head.load(std::memory_order_acquire) & 1) != 0; }
    // Keeps the newest entry not above `completedVersion` (or the oldest) and
    // everything newer; releases the rest. True when one entry is left.
    bool Prune(uint64_t completedVersion);
    // The owner is being destroyed: retires every entry and hands the list,
    // with the owner's reference, to the retire queue that frees it.
    void RetireAll();

    bool IsRetired() const { return m_Retired.load(std::memory_order_acquire); }
    void AddReference() { m_References.fetch_add(1, std::memory_order_acq_rel); }
    // Destroys and frees the list when the last reference goes.
    void DropReference();

private:
    void Publish(Entry* head);

    std::atomic<uintptr_t> m_Head{0};
    std::atomic<int32_t> m_References{1};
    std::atomic<bool> m_Retired{false};
    Mutex m_Mutex;
};

// Version lists with older versions, waiting until completed GPU work lets them
// shrink back to one entry (or their owner is gone).
namespace GfxVersionListRetireQueue
{
// Takes a new reference unless the caller hands over one it holds.
void Enqueue(GfxVersionList* list, bool referenceHeld);
// Prunes every queued list to `completedVersion`; lists left with one entry,
// and retired lists, leave the queue and drop their reference.
void Process(uint64_t completedVersion);
int32_t GetQueuedCount();
// Process clean-up: releases every queued list.
void Cleanup();
}  // namespace GfxVersionListRetireQueue
