#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/BaseAllocator.h"
#include "core/memory/SanitizerSupport.h"
#include "core/threads/Mutex.h"

// General allocator over a low-level system heap. Each block carries an 8-byte
// header (size << 1, bit 0 when an alignment gap precedes it), and every live
// block is recorded, one bit per 16-byte granule, in an ownership tree per
// 4 GiB address window, so that Owns needs no search.
template<class LowLevel>
class ZerozaDefaultAllocator : public BaseAllocator
{
public:
    // AddressSanitizer's heap spreads size classes over many 4 GiB windows.
    static constexpr int kWindowCount = kAddressSanitizerBuild ? 256 : 5;

    explicit ZerozaDefaultAllocator(const char* name);
    ~ZerozaDefaultAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;

private:
    struct Window
    {
        uint32_t upperBits;
        void* root;
    };

    Window* WindowFor(uintptr_t address, bool claim);
    const Window* FindWindow(uintptr_t address) const;
    bool RegisterBlock(void* data, size_t size);
    void UnregisterBlock(void* data, size_t size);
    bool IsRegistered(uintptr_t address) const;
    void* PlaceBlock(void* systemBlock, size_t size, size_t alignment);

    Window m_Windows[kWindowCount] = {};
    mutable Mutex m_Mutex;
};

class LowLevelAllocator;
extern template class ZerozaDefaultAllocator<LowLevelAllocator>;
