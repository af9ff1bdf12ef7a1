#pragma once
// The idle job devices of parallel render batches. The frame's device takes
// them (making missing ones); jobs give them back from their worker threads.
// They live until the pool is destroyed with the frame's device.

#include <cstddef>
#include <memory>
#include <vector>

#include "core/threads/LockFreeStack.h"

class GfxDeviceMetalBase;

class MetalJobDevicePool
{
public:
    // The node goes first: the idle stack links entries through it.
    struct Entry
    {
        LockFreeStackNode node;
        GfxDeviceMetalBase* device;
    };

    MetalJobDevicePool();
    ~MetalJobDevicePool();
    MetalJobDevicePool(const MetalJobDevicePool&) = delete;
    MetalJobDevicePool& operator=(const MetalJobDevicePool&) = delete;

    // Called by the frame's device thread only.
    Entry* Acquire();
    // From any thread.
    void Release(Entry* entry);

    size_t GetCreatedCount() const { return m_Entries.size(); }

private:
    LockFreeStack* m_Idle;
    std::vector<std::unique_ptr<Entry>> m_Entries;
};
