#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/memory/SanitizerSupport.h"

// Freed small system blocks kept by the thread that freed them, one short list
// per 16-byte size class, so that the next block of that class skips the
// system heap. Each owner (an allocator) holds a slot of its own: its blocks
// are never handed to another owner, so the owner may keep its bookkeeping of
// a block while the block is kept. A block that leaves the cache for the heap
// is first given to the owner's forget callback. A thread's lists go back to
// the heap when the thread ends or asks for it; a block that finds its list
// full goes straight back. Kept blocks are poisoned under AddressSanitizer,
// apart from their first 16 bytes (the owner's header).
template<class LowLevel>
class ThreadBlockCache
{
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kClassCount = 36; // system blocks up to 576 bytes
    static constexpr uint32_t kDepth = 16;
    static constexpr int kSlotCount = 4;
    static constexpr size_t kUnpoisonedHead = 16;

    using ForgetBlock = void (*)(void* owner, void* block);

    // An owner's lists on every thread. Owners beyond the slot count get none:
    // nothing is taken and nothing kept.
    class Slot
    {
    public:
        Slot(void* owner, ForgetBlock forget)
        {
            std::lock_guard<std::mutex> lock(s_ClaimMutex);
            for (int index = 0; index < kSlotCount; ++index)
            {
                Entry& entry = s_Entries[index];
                if (entry.generation.load(std::memory_order_relaxed) != 0)
                    continue;
                entry.owner = owner;
                entry.forget = forget;
                m_Generation = ++s_LastGeneration;
                entry.generation.store(m_Generation, std::memory_order_release);
                m_Index = index;
                return;
            }
        }

        // Gives this thread's blocks back; other threads' lists go stale and
        // their blocks go to the heap the next time the thread touches the slot.
        ~Slot()
        {
            if (m_Index < 0)
                return;
            Release();
            std::lock_guard<std::mutex> lock(s_ClaimMutex);
            s_Entries[m_Index].generation.store(0, std::memory_order_release);
        }

        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // A block of exactly `capacity` bytes (a multiple of 16), or null.
        inline __attribute__((always_inline)) void* Take(size_t capacity) const
        {
            const size_t sizeClass = capacity / kGranule;
            if (sizeClass > kClassCount || m_Index < 0)
                return nullptr;
            Lists* lists = t_Lists[m_Index];
            if (!IsOpen(lists) || lists->generation != m_Generation || lists->counts[sizeClass] == 0)
                return nullptr;
            void* block = lists->blocks[sizeClass][--lists->counts[sizeClass]];
            UnpoisonMemoryRegion(static_cast<uint8_t*>(block) + kUnpoisonedHead, capacity - kUnpoisonedHead);
            return block;
        }

        // Keeps a freed block of at least `capacity` bytes (a multiple of 16);
        // false when it must go back to the heap.
        inline __attribute__((always_inline)) bool Keep(void* block, size_t capacity) const
        {
            const size_t sizeClass = capacity / kGranule;
            if (sizeClass > kClassCount || m_Index < 0)
                return false;
            Lists* lists = t_Lists[m_Index];
            if (__builtin_expect(!IsOpen(lists) || lists->generation != m_Generation, 0))
            {
                lists = Adopt(m_Index, m_Generation);
                if (lists == nullptr)
                    return false;
            }
            uint32_t& count = lists->counts[sizeClass];
            if (count == kDepth)
                return false;
            PoisonMemoryRegion(static_cast<uint8_t*>(block) + kUnpoisonedHead, capacity - kUnpoisonedHead);
            lists->blocks[sizeClass][count++] = block;
            return true;
        }

        // Gives this thread's blocks of this slot back to the heap.
        void Release() const
        {
            if (m_Index >= 0)
                ReleaseLists(m_Index);
        }

        // Blocks this thread keeps for this slot, for tests.
        uint32_t CountOnThisThread() const
        {
            if (m_Index < 0)
                return 0;
            Lists* lists = t_Lists[m_Index];
            uint32_t total = 0;
            if (IsOpen(lists) && lists->generation == m_Generation)
                for (uint32_t count : lists->counts)
                    total += count;
            return total;
        }

    private:
        int m_Index = -1;
        uint64_t m_Generation = 0;
    };

private:
    struct Lists
    {
        uint64_t generation;
        uint32_t counts[kClassCount + 1];
        void* blocks[kClassCount + 1][kDepth];
    };

    // A slot's current owner; generation 0 while the slot is free.
    struct Entry
    {
        std::atomic<uint64_t> generation{0};
        void* owner = nullptr;
        ForgetBlock forget = nullptr;
    };

    // After the thread's release at exit, late frees go straight to the heap.
    static inline Lists* const kClosed = reinterpret_cast<Lists*>(uintptr_t{1});

    struct ThreadEnd
    {
        ~ThreadEnd()
        {
            for (int index = 0; index < kSlotCount; ++index)
            {
                ReleaseLists(index);
                Lists* lists = t_Lists[index];
                t_Lists[index] = kClosed;
                if (IsOpen(lists))
                    LowLevel::Free(lists);
            }
        }
    };

    static bool IsOpen(const Lists* lists) { return reinterpret_cast<uintptr_t>(lists) > 1; }

    // Blocks of a live owner go through its forget callback; a stale list's
    // owner is gone, and so is its bookkeeping.
    static void ReleaseLists(int index)
    {
        Lists* lists = t_Lists[index];
        if (!IsOpen(lists))
            return;
        const Entry& entry = s_Entries[index];
        const bool live = entry.generation.load(std::memory_order_acquire) == lists->generation;
        for (size_t sizeClass = 0; sizeClass <= kClassCount; ++sizeClass)
        {
            for (uint32_t block = 0; block < lists->counts[sizeClass]; ++block)
            {
                void* kept = lists->blocks[sizeClass][block];
                UnpoisonMemoryRegion(kept, sizeClass * kGranule);
                if (live)
                    entry.forget(entry.owner, kept);
                LowLevel::Free(kept);
            }
            lists->counts[sizeClass] = 0;
        }
    }

    // This thread's lists for the slot, emptied of a former owner's blocks.
    __attribute__((noinline)) static Lists* Adopt(int index, uint64_t generation)
    {
        Lists* lists = t_Lists[index];
        if (lists == kClosed)
            return nullptr;
        if (lists == nullptr)
        {
            lists = static_cast<Lists*>(LowLevel::AllocateZeroed(1, sizeof(Lists)));
            if (lists == nullptr)
                return nullptr;
            thread_local ThreadEnd end;
            (void)end;
            t_Lists[index] = lists;
        }
        else
        {
            ReleaseLists(index);
        }
        lists->generation = generation;
        return lists;
    }

    static inline std::mutex s_ClaimMutex;
    static inline Entry s_Entries[kSlotCount];
    static inline uint64_t s_LastGeneration = 0;

    // Initial-exec: read on every small allocation and free.
    static inline thread_local Lists* t_Lists[kSlotCount] __attribute__((tls_model("initial-exec"))) = {};
};
