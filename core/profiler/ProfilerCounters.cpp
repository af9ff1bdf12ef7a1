#include "core/profiler/ProfilerCounters.h"

#include <new>

#include "core/profiler/ProfilerMarkerRegistryData.h"

namespace
{
    ProfilerCounterData* AllocateCounter(ProfilerMarkerRegistry& registry)
    {
        std::lock_guard lock(registry.pageAllocatorMutex);
        return new (registry.pageAllocator.Allocate(sizeof(ProfilerCounterData), 8)) ProfilerCounterData{};
    }

    // The counter an earlier lookup made beside a marker of the same name that is
    // no counter: the name map keeps pointing at that other marker.
    ProfilerMarker* FindCounterBesideOther(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name)
    {
        std::shared_lock lock(registry.markerLock);
        for (ProfilerMarker* marker : registry.markers)
        {
            if ((marker->Flags() & kProfilerMarkerCounter) != 0 && marker->Category() == category && core::string_ref(marker->name) == name)
                return marker;
        }
        return nullptr;
    }

    // The counter that stands for (category, name) now, or null when one must be made.
    // The caller holds the create-marker mutex: other lookups change flags and categories.
    ProfilerMarker* FindCounterMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name, uint16_t flags,
                                      const ProfilerMarkerMetadataDesc& valueSlot)
    {
        // The exact key only: a counter never stands in for a marker of another category.
        ProfilerMarker* found = profiler::LookUpMarker(registry, category, name);
        if (found == nullptr)
            return nullptr;
        // A lookup takes only a counter or a placeholder: any other marker's link word
        // is no counter record (a static marker keeps its list link there).
        if ((flags & kProfilerMarkerPlaceholder) != 0 && (found->Flags() & (kProfilerMarkerCounter | kProfilerMarkerPlaceholder)) != 0)
            return found;
        if ((found->Flags() & kProfilerMarkerPlaceholder) != 0 && profiler::DefinePlaceholder(registry, found, category, flags, &valueSlot))
            return found;
        if ((found->Flags() & kProfilerMarkerCounter) != 0 && found->Category() == category)
            return found;
        return FindCounterBesideOther(registry, category, name);
    }
}

ProfilerMarker* GetOrCreateCounterMarker(uint16_t category, core::string_ref name, uint16_t markerFlags, uint8_t dataType, uint8_t unit)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return nullptr;
    const uint16_t flags = static_cast<uint16_t>(markerFlags | kProfilerMarkerCounter);
    const ProfilerMarkerMetadataDesc valueSlot{ nullptr, dataType, unit, "" };
    // Looked up and made under the lock that registers markers, so that two
    // threads asking for one new counter get one marker (and so one counter record).
    std::lock_guard lock(registry->createMarkerCallbacks.mutex);
    if (ProfilerMarker* found = FindCounterMarker(*registry, category, name, flags, valueSlot))
        return found;
    ProfilerMarker* marker = profiler::CreateRunTimeMarker(*registry, category, name, flags);
    profiler::StoreMetadataDesc(*registry, marker, 0, profiler::CreateMetadataDesc(*registry, "", dataType, unit));
    return RegisterMarker(*registry, marker, false);
}

ProfilerCounterData* CreateCounter(ProfilerCounterValue source, const ProfilerCounterDefinition& definition,
                                   ProfilerCounterHook activate, ProfilerCounterHook deactivate, void* userData, ProfilerMarker** markerOut)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return nullptr;
    ProfilerMarker* marker = GetOrCreateCounterMarker(definition.category, definition.name, definition.markerFlags,
                                                      definition.dataType, definition.unit);
    if (markerOut != nullptr)
        *markerOut = marker;
    std::lock_guard lock(registry->counterMutex);
    if (marker->counter == nullptr)
    {
        ProfilerCounterData* counter = AllocateCounter(*registry);
        *counter = ProfilerCounterData{ source, activate, deactivate, marker, definition.counterFlags,
                                        definition.dataType, definition.size, userData };
        registry->counters.push_back(counter);
        if ((definition.counterFlags & kCounterFlushEveryFrame) != 0)
            registry->flushList.push_back(static_cast<uint32_t>(registry->counters.size() - 1));
        // Recorders read the record and call its hooks under the chain lock as
        // they attach: published under it, the counter is activated once, by
        // whichever of this and the first recorder comes second.
        WriteSpinLockScope chain(registry->chainLock);
        marker->counter = counter;
        if (activate != nullptr && marker->HasListeners())
            activate(userData);
    }
    return marker->counter;
}

namespace
{
    uint64_t HeldValue(const ProfilerCounterData& counter, uint64_t word)
    {
        if ((counter.counterFlags & kCounterInlineExactSize) != 0 && counter.size == 4)
            return static_cast<uint32_t>(word);
        return word;
    }
}

// Job threads add to held values atomically while the frame's thread reads and resets them.
uint64_t GetCounterValue(const ProfilerCounterData& counter)
{
    if ((counter.counterFlags & kCounterGetter) != 0)
    {
        uint64_t value = 0;
        counter.value.getter(&value);
        return value;
    }
    return HeldValue(counter, __atomic_load_n(&counter.value.value, __ATOMIC_RELAXED));
}

void FlushCounter(ProfilerCounterData& counter)
{
    // A getter's word holds the function, not a value: only held values reset,
    // read and cleared in one step so that no addition in between is lost.
    const bool reset = (counter.counterFlags & kCounterResetAfterFlush) != 0 && (counter.counterFlags & kCounterGetter) == 0;
    const uint64_t taken = reset ? __atomic_exchange_n(&counter.value.value, 0, __ATOMIC_RELAXED) : 0;
    if (counter.marker->HasListeners())
    {
        const uint64_t value = reset ? HeldValue(counter, taken) : GetCounterValue(counter);
        const ProfilerMetadataItem item{ counter.dataType, 0, 0, counter.size, &value };
        counter.marker->Emit(kProfilerMarkerEventSingleSample, 1, &item);
    }
}

void ProfilerFlushCounters()
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return;
    {
        std::lock_guard lock(registry->counterMutex);
        for (uint32_t index : registry->flushList)
            FlushCounter(*registry->counters[index]);
    }
    for (int i = 0; i < kProfilerMemoryCounterCount; ++i)
    {
        if (ProfilerCounterData* counter = GetProfilerMemoryCounter(static_cast<ProfilerMemoryCounter>(i)))
            FlushCounter(*counter);
    }
}
