/*
 * Keeps a resource's versions sorted newest first and frees old ones once the GPU has passed them.
 * Add and Prune change the links under the list's mutex while Find walks them without it. A list
 * that gains a second entry joins the retire queue, which holds a reference to it; Process prunes
 * queued lists and puts back those that still have several entries.
 */
#include "graphics/device/GfxVersionList.h"

#include <mutex>

#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"

GfxVersionList::GfxVersionList() = default;

GfxVersionList::~GfxVersionList()
{
    // No version exceeds the maximum, so this leaves just the head, which is released next.
    Prune(~uint64_t(0));
    if (Entry* head = GetHead())
        head->Release();
    m_Head.store(0, std::memory_order_release);
}

void GfxVersionList::Publish(Entry* head)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Bit 0 of the head word is free because entries are aligned. It tells HasOlderVersions that a
    // second entry exists, and GetHead masks it off.
    const bool older = head != nullptr && head->next.load(std::memory_order_relaxed) != nullptr;
    m_Head.store(reinterpret_cast<uintptr_t>(head) | (older ? 1 : 0), std::memory_order_release);
}

void GfxVersionList::Add(Entry* entry)
{
    std::lock_guard<Mutex> guard(m_Mutex);
    Entry* head = GetHead();
    // Newest first, always: an entry older than the head (a job writing under
    // its batch's number after the frame renamed) goes behind the newer ones.
    Entry* newer = nullptr;
    Entry* place = head;
    // With 9, 5, 3 listed, adding 7 stops with newer at 9 and place at 5, and links between them.
    // Adding 5 stops there too, but takes the place of the old 5 and links on to 3.
    for (; place != nullptr && place->version > entry->version; place = place->next.load(std::memory_order_relaxed))
        newer = place;
    const bool replaces = place != nullptr && place->version == entry->version;
    // Read before the new entry is linked, which would change the answer. A longer list was queued
    // when it gained its second entry.
    const bool hadOne = head != nullptr && head->next.load(std::memory_order_relaxed) == nullptr;
    // The link or the head that publishes the entry releases its fields.
    entry->next.store(replaces ? place->next.load(std::memory_order_relaxed) : place, std::memory_order_relaxed);
    if (newer == nullptr)
        Publish(entry);
    else
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        newer->next.store(entry, std::memory_order_release);
        Publish(head);
    }
    if (replaces)
    {
        place->next.store(nullptr, std::memory_order_relaxed);
        place->Release();
    }
    else if (hadOne)
        GfxVersionListRetireQueue::Enqueue(this, false);
}

GfxVersionList::Entry* GfxVersionList::Find(uint64_t version) const
{
    Entry* entry = GetHead();
    if (entry == nullptr || entry->next.load(std::memory_order_acquire) == nullptr)
        return entry;
    // With 9, 5, 3 listed, 7 finds 5, and 2 finds nothing.
    for (; entry != nullptr; entry = entry->next.load(std::memory_order_acquire))
    {
        if (entry->version <= version)
            return entry;
    }
    return nullptr;
}

bool GfxVersionList::Prune(uint64_t completedVersion)
{
    std::lock_guard<Mutex> guard(m_Mutex);
    Entry* kept = GetHead();
    if (kept == nullptr)
        return true;
    // With 9, 5, 3 listed and 6 completed, this stops at 5 and only 3 is released; with 2
    // completed it stops at 3 and nothing is.
    while (kept->version > completedVersion && kept->next.load(std::memory_order_relaxed) != nullptr)
        kept = kept->next.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The cut publishes nothing: a reader past it finds entries no one needs.
    Entry* older = kept->next.exchange(nullptr, std::memory_order_relaxed);
    while (older != nullptr)
    {
        Entry* next = older->next.exchange(nullptr, std::memory_order_relaxed);
        older->Release();
        older = next;
    }
    Entry* head = GetHead();
    // Stores the same head again to clear its low bit if no older entry is left.
    Publish(head);
    return head->next.load(std::memory_order_relaxed) == nullptr;
}

void GfxVersionList::RetireAll()
{
    m_Retired.store(true, std::memory_order_seq_cst);
    {
        std::lock_guard<Mutex> guard(m_Mutex);
        for (Entry* entry = GetHead(); entry != nullptr; entry = entry->next.load(std::memory_order_relaxed))
            entry->Retire();
    }
    // Gives away the owner's reference, so the owner must not touch the list after this call.
    GfxVersionListRetireQueue::Enqueue(this, true);
}

void GfxVersionList::DropReference()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VISTREL_DELETE(this, MemLabelId::GfxDevice);
}

namespace
{
struct RetireQueue
{
    Mutex lock;
    dynamic_array<GfxVersionList*> lists{MemLabelId::GfxDevice};
};

RetireQueue& GetRetireQueue()
{
    static RetireQueue queue;
    return queue;
}
}  // namespace

namespace GfxVersionListRetireQueue
{
void Enqueue(GfxVersionList* list, bool referenceHeld)
{
    // Taken before the list is queued, so it outlives its owner's reference for as long as it
    // waits here.
    if (!referenceHeld)
        list->AddReference();
    RetireQueue& queue = GetRetireQueue();
    std::lock_guard<Mutex> guard(queue.lock);
    queue.lists.push_back(list);
}

void Process(uint64_t completedVersion)
{
    RetireQueue& queue = GetRetireQueue();
    dynamic_array<GfxVersionList*> taken(MemLabelId::GfxDevice);
    {
        std::lock_guard<Mutex> guard(queue.lock);
        taken = std::move(queue.lists);
    }
    // Pruning may release resources whose owners enqueue again: no lock held here.
    dynamic_array<GfxVersionList*> requeued(MemLabelId::GfxDevice);
    for (GfxVersionList* list : taken)
    {
        // A retired list is not pruned: its destructor releases the entries when the last
        // reference goes. Add takes the list's mutex and then the queue's lock, so pruning under
        // the queue's lock would reverse that order.
        if (list->IsRetired() || list->Prune(completedVersion))
            list->DropReference();
        else
            requeued.push_back(list);
    }
    std::lock_guard<Mutex> guard(queue.lock);
    for (GfxVersionList* list : requeued)
        queue.lists.push_back(list);
}

int32_t GetQueuedCount()
{
    RetireQueue& queue = GetRetireQueue();
    std::lock_guard<Mutex> guard(queue.lock);
    return static_cast<int32_t>(queue.lists.size());
}

void Cleanup()
{
    // At the maximum version no list keeps a second entry, so none is put back; the loop repeats
    // for lists queued while entries were being released.
    while (GetQueuedCount() != 0)
        Process(~uint64_t(0));
}
}  // namespace GfxVersionListRetireQueue
