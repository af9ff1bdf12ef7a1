#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/strings/DynamicArray.h"
#include "core/threads/Semaphore.h"

// Per-thread scratch of the program-variant selection: one slot for every job
// worker plus the main and render threads. Made at graphics start-up, before
// any selection runs, and kept until graphics shutdown.
struct alignas(64) ProgramSelectionScratch
{
    // A thread waiting for a variant another thread is selecting blocks on its record.
    struct alignas(64) ThreadWait
    {
        Semaphore ready;
        Semaphore done;
    };

    explicit ProgramSelectionScratch(size_t threadCount);

    size_t GetThreadCount() const { return threadMasks.size(); }

    int32_t state = 0;
    std::unique_ptr<ThreadWait[]> waits;
    // All ones while a thread has nothing claimed.
    dynamic_array<uint64_t> threadMasks;
    dynamic_array<uint16_t> threadCounters;
    uint64_t sharedMask = ~0ull;
};

// Job workers + 2 slots; an earlier scratch is destroyed first.
void CreateProgramSelectionScratch();
void DestroyProgramSelectionScratch();
// Null outside graphics start-up to shutdown.
ProgramSelectionScratch* GetProgramSelectionScratch();
