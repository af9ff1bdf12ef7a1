#pragma once

// The registry's members, shared by the profiler's own files only.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/memory/MemLabelId.h"
#include "core/profiler/LinearPageAllocator.h"
#include "core/profiler/ProfilerCounters.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/threads/ReadWriteSpinLock.h"

struct NativeProfilerRecorder;
struct ProfilerCounterData;

namespace profiler
{
    // xxHash32 of the name with the registry's seed.
    uint32_t HashName(std::string_view name);

    struct NameHash
    {
        size_t operator()(std::string_view name) const { return HashName(name); }
    };

    struct MarkerKey
    {
        std::string_view name;
        uint16_t category;
        bool operator==(const MarkerKey& other) const { return category == other.category && name == other.name; }
    };

    struct MarkerKeyHash
    {
        size_t operator()(const MarkerKey& key) const;
    };

    // Callbacks may register and unregister entries of the list they are
    // called from (on the calling thread, which holds the mutex): an entry
    // removed meanwhile is only cleared, and the list is compacted once no
    // walk is left, so no entry is skipped, called twice or read from storage
    // the list has left.
    template<typename Callback>
    struct CallbackList
    {
        std::recursive_mutex mutex;
        std::vector<std::pair<Callback, void*>> entries;
        uint32_t walks = 0;
        bool hasCleared = false;

        // Entries added meanwhile are called in the same walk.
        template<typename... Args>
        void Invoke(const Args&... args)
        {
            std::lock_guard lock(mutex);
            ++walks;
            for (size_t i = 0; i < entries.size(); ++i)
            {
                const std::pair<Callback, void*> entry = entries[i];
                if (entry.first != nullptr)
                    entry.first(args..., entry.second);
            }
            if (--walks == 0 && hasCleared)
            {
                std::erase_if(entries, [](const auto& each) { return each.first == nullptr; });
                hasCleared = false;
            }
        }

        // The first entry equal to both; a pair not registered is ignored.
        void Remove(Callback callback, void* userData)
        {
            std::lock_guard lock(mutex);
            auto it = std::find(entries.begin(), entries.end(), std::make_pair(callback, userData));
            if (it == entries.end())
                return;
            if (walks == 0)
            {
                entries.erase(it);
                return;
            }
            it->first = nullptr;
            hasCleared = true;
        }
    };

    // The platform clock in nanoseconds.
    uint64_t NowNanoseconds();
}

namespace profiler
{
    // The marker stored under exactly (category, name), or null.
    ProfilerMarker* LookUpMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name);
    // A marker record with its name behind it, from the registry's pages; not registered yet.
    ProfilerMarker* CreateRunTimeMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name, uint16_t flags);
    ProfilerMarkerMetadataDesc* CreateMetadataDesc(ProfilerMarkerRegistry& registry, const char* name, uint8_t dataType, uint8_t unit);
    // Stores `desc` as metadata slot `index`, creating empty slots before it and keeping those after it.
    void StoreMetadataDesc(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, uint32_t index, ProfilerMarkerMetadataDesc* desc);
    // Gives a placeholder its definition (and, for counters, metadata slot 0 like
    // `counterMetadata`) and announces it; false when another thread defined it first.
    bool DefinePlaceholder(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, uint16_t category, uint16_t flags,
                           const ProfilerMarkerMetadataDesc* counterMetadata);
}

struct ProfilerMarkerRegistry
{
    explicit ProfilerMarkerRegistry(MemLabelId label);

    int64_t lastCategoryId = -1;
    std::shared_mutex categoryLock;
    std::unordered_map<std::string_view, const ProfilerCategoryInfo*, profiler::NameHash> categoryMap;
    std::vector<const ProfilerCategoryInfo*> categories;

    int32_t lastMarkerId = -1;
    std::shared_mutex markerLock;
    std::unordered_map<profiler::MarkerKey, ProfilerMarker*, profiler::MarkerKeyHash> markerMap;
    std::vector<ProfilerMarker*> markers;

    std::recursive_mutex counterMutex;
    std::vector<ProfilerCounterData*> counters;
    std::vector<uint32_t> flushList;
    ProfilerCounterData* memoryCounters[kProfilerMemoryCounterCount] = {};

    std::mutex pageAllocatorMutex;
    LinearPageAllocator pageAllocator;

    profiler::CallbackList<ProfilerCreateCategoryCallback> createCategoryCallbacks;
    // Also serialises every change of a marker's definition.
    profiler::CallbackList<ProfilerCreateMarkerCallback> createMarkerCallbacks;
    profiler::CallbackList<ProfilerFrameCallback> frameCallbacks;

    // Serialises changes of markers' callback chains and counter activation; write side only.
    ReadWriteSpinLock chainLock;

    std::recursive_mutex recorderMutex;
    std::vector<NativeProfilerRecorder*> activeRecorders;
    std::mutex pendingMutex;
    std::vector<NativeProfilerRecorder*> pendingDeletion;

    MemLabelId label;
};
