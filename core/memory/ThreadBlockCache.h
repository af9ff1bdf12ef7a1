#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/SanitizerSupport.h"

// Freed small system blocks kept by the thread that freed them, one short list
// per 16-byte size class, so that the next block of that class skips the
// system heap. Blocks are raw system heap memory: any allocator over the same
// `LowLevel` heap may take them. A thread's lists go back to the heap when the
// thread ends or asks for it; a block that finds its list full goes straight
// back. Cached blocks are poisoned under AddressSanitizer.
template<class LowLevel>
class ThreadBlockCache
{
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kClassCount = 36; // system blocks up to 576 bytes
    static constexpr uint32_t kDepth = 16;

    // A block of exactly `capacity` bytes (a multiple of 16), or null.
    static void* Take(size_t capacity)
    {
        const size_t sizeClass = capacity / kGranule;
        Lists* lists = t_Lists;
        if (sizeClass > kClassCount || !IsOpen(lists) || lists->counts[sizeClass] == 0)
            return nullptr;
        void* block = lists->blocks[sizeClass][--lists->counts[sizeClass]];
        UnpoisonMemoryRegion(block, capacity);
        return block;
    }

    // Keeps a freed block of at least `capacity` bytes (a multiple of 16);
    // false when it must go back to the heap.
    static bool Keep(void* block, size_t capacity)
    {
        const size_t sizeClass = capacity / kGranule;
        if (sizeClass > kClassCount)
            return false;
        Lists* lists = t_Lists;
        if (__builtin_expect(!IsOpen(lists), 0))
        {
            lists = Open();
            if (lists == nullptr)
                return false;
        }
        uint32_t& count = lists->counts[sizeClass];
        if (count == kDepth)
            return false;
        PoisonMemoryRegion(block, capacity);
        lists->blocks[sizeClass][count++] = block;
        return true;
    }

    // Gives this thread's blocks back to the heap.
    static void Release()
    {
        Lists* lists = t_Lists;
        if (!IsOpen(lists))
            return;
        for (size_t sizeClass = 0; sizeClass <= kClassCount; ++sizeClass)
        {
            for (uint32_t index = 0; index < lists->counts[sizeClass]; ++index)
                LowLevel::Free(lists->blocks[sizeClass][index]);
            lists->counts[sizeClass] = 0;
        }
    }

    // Blocks this thread holds, for tests.
    static uint32_t CountOnThisThread()
    {
        Lists* lists = t_Lists;
        uint32_t total = 0;
        if (IsOpen(lists))
            for (uint32_t count : lists->counts)
                total += count;
        return total;
    }

private:
    struct Lists
    {
        uint32_t counts[kClassCount + 1];
        void* blocks[kClassCount + 1][kDepth];
    };

    // After the thread's release at exit, late frees go straight to the heap.
    static inline Lists* const kClosed = reinterpret_cast<Lists*>(uintptr_t{1});

    struct ThreadEnd
    {
        ~ThreadEnd()
        {
            Release();
            Lists* lists = t_Lists;
            t_Lists = kClosed;
            if (IsOpen(lists))
                LowLevel::Free(lists);
        }
    };

    static bool IsOpen(const Lists* lists) { return reinterpret_cast<uintptr_t>(lists) > 1; }

    __attribute__((noinline)) static Lists* Open()
    {
        if (t_Lists == kClosed)
            return nullptr;
        auto* lists = static_cast<Lists*>(LowLevel::AllocateZeroed(1, sizeof(Lists)));
        if (lists == nullptr)
            return nullptr;
        thread_local ThreadEnd end;
        (void)end;
        t_Lists = lists;
        return lists;
    }

    // Initial-exec: read on every small allocation and free.
    static inline thread_local Lists* t_Lists __attribute__((tls_model("initial-exec"))) = nullptr;
};
