#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// What the heap did while watching, seen through the sanitizer's hooks: the
// bytes handed out (freed or not: the work a read does in copies), and the
// bytes held now and at the peak (frees of blocks made before Start count
// against them). Start is false without the hooks.

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*))
    __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer) __attribute__((weak));

class HeapWatch
{
public:
    static bool Available()
    {
        if (__sanitizer_install_malloc_and_free_hooks == nullptr || __sanitizer_get_allocated_size == nullptr)
            return false;
        // Once for the program: the sanitizer keeps every pair installed, and
        // would count each allocation once per pair.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
        return installed;
    }
    static bool Start()
    {
        const bool installed = Available();
        Allocated() = 0;
        HeldNow() = 0;
        PeakHeld() = 0;
        Watching() = installed;
        return installed;
    }
    // The bytes allocated since Start.
    static size_t Stop()
    {
        Watching() = false;
        return Allocated();
    }
    static int64_t Held() { return HeldNow(); }
    static int64_t Peak() { return PeakHeld(); }

private:
    static std::atomic<bool>& Watching() { static std::atomic<bool> watching{false}; return watching; }
    static std::atomic<size_t>& Allocated() { static std::atomic<size_t> allocated{0}; return allocated; }
    static std::atomic<int64_t>& HeldNow() { static std::atomic<int64_t> held{0}; return held; }
    static std::atomic<int64_t>& PeakHeld() { static std::atomic<int64_t> peak{0}; return peak; }
    static void OnAllocation(const volatile void*, size_t size)
    {
        if (!Watching())
            return;
        Allocated() += size;
        const int64_t held = HeldNow() += int64_t(size);
        int64_t peak = PeakHeld().load();
        while (held > peak && !PeakHeld().compare_exchange_weak(peak, held))
        {
        }
    }
    static void OnFree(const volatile void* pointer)
    {
        if (Watching())
            HeldNow() -= int64_t(__sanitizer_get_allocated_size(pointer));
    }
};
