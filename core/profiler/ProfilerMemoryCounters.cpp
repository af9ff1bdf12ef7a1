/*
 * Publishes memory statistics as profiler counters. A table pairs counter names with getter
 * functions that read the process's resident set, the memory manager and the managed heap. The
 * startup object's initializer creates the marker registry and then the counters, in that order,
 * because the counter pointers are stored in the registry's memoryCounters array.
 * GetProfilerMemoryCounter hands them out again by index.
 */
#include <cstdio>
#include <unistd.h>

#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCounters.h"
#include "core/profiler/ProfilerMarkerRegistryData.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "sdk/runtime/Embedding.h"

namespace
{
    constexpr uint64_t kMiB = 1048576;

    // The process's resident set in whole MiB; 0 when the system cannot tell.
    uint64_t PhysicalFootprintMiB()
    {
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr)
            return 0;
        unsigned long long size = 0;
        unsigned long long resident = 0;
        // The second field of statm is the resident size, counted in pages, so both fields must
        // parse before it is used. With 4096-byte pages, 25600 resident pages give 104857600
        // bytes, or 100 MiB.
        const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
        std::fclose(statm);
        return read ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / kMiB : 0;
    }

    uint64_t ManagedHeapUsed() { return static_cast<uint64_t>(brelt_gc_get_used_size()); }
    uint64_t ManagedHeapSize() { return static_cast<uint64_t>(brelt_gc_get_heap_size()); }

    // Taking the statistic as a member pointer lets the used and reserved counters share one walk
    // over the two profiler labels.
    uint64_t SumOverProfilerAllocators(size_t (BaseAllocator::*statistic)() const)
    {
        uint64_t total = 0;
        for (MemLabelId label : { MemLabelIdentifier::Profiler, MemLabelIdentifier::MemoryProfiler })
        {
            // A label without an allocator adds nothing to the total.
            if (const BaseAllocator* allocator = GetMemoryManager().GetAllocator(label))
                total += (allocator->*statistic)();
        }
        return total;
    }

    // The memory manager keeps no per-label totals; these read zero until it does.
    uint64_t LabelUsage(std::initializer_list<MemLabelId>) { return 0; }

    // The footprint was already rounded down to whole MiB, so this value moves in steps of 1048576
    // bytes: 1.9 MiB resident reads as 1048576.
    void SystemUsed(uint64_t* value) { *value = PhysicalFootprintMiB() * kMiB; }
    void TotalUsed(uint64_t* value) { *value = GetMemoryManager().GetTotalAllocatedMemory() + ManagedHeapUsed(); }
    void TotalReserved(uint64_t* value) { *value = GetMemoryManager().GetTotalReservedMemory() + ManagedHeapSize(); }
    void GCUsed(uint64_t* value) { *value = ManagedHeapUsed(); }
    void GCReserved(uint64_t* value) { *value = ManagedHeapSize(); }
    void ProfilerUsed(uint64_t* value) { *value = SumOverProfilerAllocators(&BaseAllocator::AllocatedBytes); }
    void ProfilerReserved(uint64_t* value) { *value = SumOverProfilerAllocators(&BaseAllocator::ReservedBytes); }
    // Backs both the used and the reserved audio row, so the two read alike.
    void AudioUsage(uint64_t* value)
    {
        *value = LabelUsage({ MemLabelIdentifier::Audio, MemLabelIdentifier::FMODOther, MemLabelIdentifier::FMODSample,
                              MemLabelIdentifier::FMODStreamFile, MemLabelIdentifier::FMODStreamDecode });
    }
    void VideoUsage(uint64_t* value) { *value = LabelUsage({ MemLabelIdentifier::Video }); }

    struct GetterCounterDefinition
    {
        const char* name;
        ProfilerCounterGetter getter;
        // Handed to CreateCounter unchanged; 0 leaves out kProfilerMarkerMemoryCounter, as for
        // "Total Used Memory" and "GC Used Memory".
        uint16_t markerFlags;
    };

    // Row order matters: a row's position becomes its index in memoryCounters, so "GC Reserved
    // Memory" sits at 4 and the eleven rows fill 0 to 10. Moving a row changes which counter an
    // index returns.
    const GetterCounterDefinition kGetterCounters[] = {
        { "System Used Memory", &SystemUsed, kProfilerMarkerMemoryCounter },
        { "Total Used Memory", &TotalUsed, 0 },
        { "Total Reserved Memory", &TotalReserved, kProfilerMarkerMemoryCounter },
        { "GC Used Memory", &GCUsed, 0 },
        { "GC Reserved Memory", &GCReserved, kProfilerMarkerMemoryCounter },
        { "Profiler Used Memory", &ProfilerUsed, kProfilerMarkerMemoryCounter },
        { "Profiler Reserved Memory", &ProfilerReserved, kProfilerMarkerMemoryCounter },
        { "Audio Used Memory", &AudioUsage, kProfilerMarkerMemoryCounter },
        { "Audio Reserved Memory", &AudioUsage, kProfilerMarkerMemoryCounter },
        { "Video Used Memory", &VideoUsage, kProfilerMarkerMemoryCounter },
        { "Video Reserved Memory", &VideoUsage, kProfilerMarkerMemoryCounter },
    };

    void InitializeProfiler(void*)
    {
        // Must come first: without a registry the next call returns without creating a counter.
        CreateProfilerMarkerRegistry();
        CreateProfilerMemoryCounters();
    }

    void CleanupProfiler(void*)
    {
        DestroyProfilerMarkerRegistry();
    }

    AutoInitializeAndCleanup g_ProfilerStartup(&InitializeProfiler, &CleanupProfiler, -200);
}

void CreateProfilerMemoryCounters()
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return;
    int index = 0;
    for (const GetterCounterDefinition& counter : kGetterCounters)
    {
        ProfilerCounterValue source;
        source.getter = counter.getter;
        registry->memoryCounters[index++] =
            CreateCounter(source, { kProfilerCategoryMemory, counter.name, counter.markerFlags, 4, 2, 8, kCounterGetter });
    }
    // The two render texture counters start from a stored 0 instead of a getter, and their slots
    // are named explicitly, so they must stay clear of those the loop filled.
    registry->memoryCounters[kRenderTexturesCount] =
        CreateCounter(ProfilerCounterValue{ 0 }, { kProfilerCategoryRender, "Render Textures Count", 0, 2, 3, 4, 0 });
    registry->memoryCounters[kRenderTexturesBytes] =
        CreateCounter(ProfilerCounterValue{ 0 }, { kProfilerCategoryRender, "Render Textures Bytes", 0, 4, 2, 8, 0 });
}

ProfilerCounterData* GetProfilerMemoryCounter(ProfilerMemoryCounter counter)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    // The range check runs before the array is indexed. Callers must expect null: with no
    // registry, for an index past the end, and for a slot not filled yet.
    return registry != nullptr && counter < kProfilerMemoryCounterCount ? registry->memoryCounters[counter] : nullptr;
}
