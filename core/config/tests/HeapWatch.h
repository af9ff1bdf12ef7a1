#pragma once

#include <atomic>
#include <cstddef>

// Heap bytes handed out while watching, freed or not: the work a read does in
// copies. Seen through the sanitizer's hooks; Start is false without them.

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*))
    __attribute__((weak));

class HeapWatch
{
public:
    static bool Start()
    {
        if (__sanitizer_install_malloc_and_free_hooks == nullptr)
            return false;
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
        Allocated() = 0;
        Watching() = installed;
        return installed;
    }
    // The bytes allocated since Start.
    static size_t Stop()
    {
        Watching() = false;
        return Allocated();
    }

private:
    static std::atomic<bool>& Watching() { static std::atomic<bool> watching{false}; return watching; }
    static std::atomic<size_t>& Allocated() { static std::atomic<size_t> allocated{0}; return allocated; }
    static void OnAllocation(const volatile void*, size_t size)
    {
        if (Watching())
            Allocated() += size;
    }
    static void OnFree(const volatile void*) {}
};
