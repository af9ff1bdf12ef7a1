/*
 * Keeps the name, identifier and usage counters that concrete allocators report into. Construction
 * registers the object with the virtual allocator and destruction withdraws the identifier. The
 * Register methods update the counters under the statistics lock, FrameMaintenance sorts each
 * frame's peak into a histogram, and PrintStatistics prints it.
 */
#include "core/memory/BaseAllocator.h"

#include <cstdio>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/memory/VirtualAllocator.h"
#include "core/log/Console.h"
#include "core/strings/FormatToString.h"

const char* StatisticsIndent(int indent)
{
    static const char kSpaces[] = "                                                                ";
    const int maximum = static_cast<int>(sizeof(kSpaces) - 1) / 4;
    if (indent < 0)
        indent = 0;
    if (indent > maximum)
        indent = maximum;
    // Points into the tail of the constant string, so nothing is allocated; an indent of 2 yields
    // the last 8 spaces.
    return kSpaces + sizeof(kSpaces) - 1 - 4 * indent;
}

BaseAllocator::BaseAllocator(const char* name, bool singleThreaded) : m_SingleThreaded(singleThreaded)
{
    snprintf(m_Name, sizeof(m_Name), "%s", name);
    m_Identifier = GetMemoryManager().GetVirtualAllocator().RegisterAllocatorId(this);
}

BaseAllocator::~BaseAllocator()
{
    GetMemoryManager().GetVirtualAllocator().UnregisterAllocatorId(m_Identifier);
}

bool BaseAllocator::DeallocateIfOwned(void* pointer)
{
    if (!Owns(pointer))
        return false;
    Deallocate(pointer);
    return true;
}

void BaseAllocator::LockStatistics()
{
    // Single-threaded allocators skip the lock. UnlockStatistics tests the same flag, so the two
    // calls stay paired.
    if (!m_SingleThreaded)
        m_StatisticsLock.WriteLock();
}

void BaseAllocator::UnlockStatistics()
{
    if (!m_SingleThreaded)
        m_StatisticsLock.WriteUnlock();
}

namespace
{
// The writer is alone (see the members), so a plain read and write suffices.
template<typename T>
void Move(std::atomic<T>& counter, T delta)
{
    counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

void Raise(std::atomic<size_t>& peak, size_t value)
{
    if (value > peak.load(std::memory_order_relaxed))
        peak.store(value, std::memory_order_relaxed);
}
}

void BaseAllocator::RegisterAllocation(size_t size, size_t overhead, size_t reserved)
{
    LockStatistics();
    Move(m_AllocatedBytes, size);
    Move(m_OverheadBytes, overhead);
    Move(m_ReservedBytes, reserved);
    Move(m_AllocationCount, 1u);
    RaisePeaks(m_AllocatedBytes.load(std::memory_order_relaxed));
    UnlockStatistics();
}

void BaseAllocator::RegisterDeallocation(size_t size, size_t overhead, size_t reserved)
{
    LockStatistics();
    // The counters are unsigned, so adding a negated value wraps around and subtracts. For the
    // count below, ~0u acts as -1.
    Move(m_AllocatedBytes, -size);
    Move(m_OverheadBytes, -overhead);
    Move(m_ReservedBytes, -reserved);
    Move(m_AllocationCount, ~0u);
    UnlockStatistics();
}

void BaseAllocator::RegisterSizeChange(size_t oldSize, size_t newSize)
{
    LockStatistics();
    // When a block shrinks the difference wraps, and the addition still lowers the counter: going
    // from 100 to 60 takes off 40. The peaks then stay as they are.
    Move(m_AllocatedBytes, newSize - oldSize);
    RaisePeaks(m_AllocatedBytes.load(std::memory_order_relaxed));
    UnlockStatistics();
}

void BaseAllocator::RaisePeaks(size_t allocated)
{
    Raise(m_PeakAllocatedBytes, allocated);
    Raise(m_FramePeak, allocated);
}

void BaseAllocator::RegisterReservedChange(int64_t delta)
{
    LockStatistics();
    Move(m_ReservedBytes, static_cast<size_t>(delta));
    UnlockStatistics();
}

void BaseAllocator::RegisterOverheadChange(int64_t delta)
{
    LockStatistics();
    Move(m_OverheadBytes, static_cast<size_t>(delta));
    UnlockStatistics();
}

void BaseAllocator::FrameMaintenance(bool)
{
    // Bucket 0: frames peaking below 1 KiB; bucket k: [512 << k, 1024 << k).
    const size_t peak = m_FramePeak.load(std::memory_order_relaxed);
    // A peak of 3000 has 52 leading zero bits, giving bucket 2, which spans 2048 to 4095. Zero is
    // handled apart because __builtin_clzll is undefined for it; its -10, like the negative
    // results of small peaks, is raised to 0 below.
    int bucket = peak > 0 ? 54 - __builtin_clzll(peak) : -10;
    // The last bucket also collects every larger peak.
    if (bucket > kFrameHistogramSize - 1)
        bucket = kFrameHistogramSize - 1;
    if (bucket < 0)
        bucket = 0;
    ++m_FrameHistogram[bucket];
    // The next frame starts from what is still allocated, not from zero, since live memory already
    // counts towards its peak.
    m_FramePeak.store(AllocatedBytes(), std::memory_order_relaxed);
}

void BaseAllocator::PrintStatistics(int indent) const
{
    const char* prefix = StatisticsIndent(indent);
    PrintToConsole("%s[%s]\n", prefix, m_Name);

    bool any = false;
    for (uint32_t count : m_FrameHistogram)
        any |= count != 0;
    // Before any frame has been recorded, only the name is printed.
    if (!any)
        return;
    PrintToConsole("%s  Peak usage frame count: ", prefix);
    const char* separator = "";
    for (int bucket = 0; bucket < kFrameHistogramSize; ++bucket)
    {
        if (m_FrameHistogram[bucket] == 0)
            continue;
        // Bucket 0 reaches down to zero, so the shifted lower bound of 512 would be wrong for it.
        const core::string lower = bucket > 0 ? FormatMemorySize(static_cast<int64_t>(512ull << bucket)) : core::string("0");
        PrintToConsole("%s[%s-%s]: %i frames", separator, lower.c_str(), FormatMemorySize(static_cast<int64_t>(1024ull << bucket)).c_str(),
                       static_cast<int>(m_FrameHistogram[bucket]));
        separator = ", ";
    }
    PrintToConsole("\n");
}
