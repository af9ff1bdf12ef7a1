#include "core/profiler/ProfilerMarkerRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include <xxhash.h>

#include "core/memory/Groundlib.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerMarkerRegistryData.h"
#include "core/profiler/ProfilerRecorder.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/IntegerHash.h"

namespace
{
    constexpr uint32_t kNameHashSeed = 0x8F37154Bu;
    constexpr size_t kPageSize = 131072;

    std::atomic<ProfilerMarkerRegistry*> g_Registry{nullptr};
    std::atomic<ProfilerRegistryDestroyHook> g_DestroyHook{nullptr};

    void StopNonPersistentRecordersHook()
    {
        StopNonPersistentRecorders();
    }

    void AnnounceMarker(ProfilerMarkerRegistry& registry, const ProfilerMarker& marker)
    {
        registry.createMarkerCallbacks.Invoke(marker);
    }

    void* AllocateRecordWithName(ProfilerMarkerRegistry& registry, size_t recordSize, core::string_ref name, char** nameCopy)
    {
        std::lock_guard lock(registry.pageAllocatorMutex);
        char* memory = static_cast<char*>(registry.pageAllocator.Allocate(recordSize + name.size() + 1, 8));
        *nameCopy = memory + recordSize;
        if (!name.empty())
            std::memcpy(*nameCopy, name.data(), name.size());
        (*nameCopy)[name.size()] = '\0';
        return memory;
    }
}

uint32_t profiler::HashName(std::string_view name)
{
    return XXH32(name.data(), name.size(), kNameHashSeed);
}

size_t profiler::MarkerKeyHash::operator()(const MarkerKey& key) const
{
    const uint32_t h = HashName(key.name);
    return h ^ (h * 64 + h / 4 + HashInteger32(key.category) + 0x9E3779B9u);
}

uint64_t profiler::NowNanoseconds()
{
    return Groundlib_Timer_NowNanoseconds();
}

ProfilerMarkerRegistry::ProfilerMarkerRegistry(MemLabelId registryLabel)
    : pageAllocator(kPageSize, registryLabel), label(registryLabel)
{
}

ProfilerMarkerRegistry* GetProfilerMarkerRegistry()
{
    return g_Registry.load(std::memory_order_seq_cst);
}

void CreateProfilerMarkerRegistry()
{
    if (GetProfilerMarkerRegistry() != nullptr)
        return;
    ProfilerMarkerRegistry* registry = new (VISTREL_MALLOC_ALIGNED(MemLabelIdentifier::Profiler, sizeof(ProfilerMarkerRegistry), 64))
        ProfilerMarkerRegistry(MemLabelIdentifier::Profiler);
    CallbackArray<>& domainUnload = GetGlobalCallbacks().beforeDomainUnload;
    if (!domainUnload.IsRegistered(&StopNonPersistentRecordersHook))
        domainUnload.Register(&StopNonPersistentRecordersHook);

    {
        std::unique_lock lock(registry->categoryLock);
        const ProfilerCategoryInfo* builtins = GetBuiltinProfilerCategories();
        for (uint32_t i = 0; i < kBuiltinProfilerCategoryCount; ++i)
        {
            registry->categoryMap.emplace(builtins[i].name, &builtins[i]);
            registry->categories.push_back(&builtins[i]);
            ++registry->lastCategoryId;
        }
    }

    // Static markers may be built on other threads meanwhile. One that finds the
    // registry waits for this lock, so it registers after the walk and reuses
    // the walked entry instead of being listed twice. The store and the walk's
    // head load are sequentially consistent, as the marker's push and registry
    // load are, so that one that misses the registry is on the walked list.
    std::unique_lock lock(registry->markerLock);
    g_Registry.store(registry, std::memory_order_seq_cst);
    for (ProfilerMarker* marker = GetStaticMarkerListHead(); marker != nullptr; marker = marker->nextStatic)
    {
        auto [it, inserted] = registry->markerMap.emplace(profiler::MarkerKey{ marker->name, marker->Category() }, marker);
        marker->id = inserted ? ++registry->lastMarkerId : it->second->id;
        registry->markers.push_back(marker);
    }
}

void SetProfilerRegistryDestroyHook(ProfilerRegistryDestroyHook hook)
{
    g_DestroyHook.store(hook, std::memory_order_release);
}

void DestroyProfilerMarkerRegistry()
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return;
    if (ProfilerRegistryDestroyHook hook = g_DestroyHook.load(std::memory_order_acquire))
        hook();
    DestroyAllRecorders(*registry);
    {
        std::unique_lock lock(registry->markerLock);
        registry->markerMap.clear();
        registry->markers.clear();
    }
    {
        std::unique_lock lock(registry->categoryLock);
        registry->categoryMap.clear();
        registry->categories.clear();
    }
    {
        std::lock_guard lock(registry->counterMutex);
        registry->counters.clear();
        registry->flushList.clear();
    }
    {
        std::lock_guard lock(registry->pageAllocatorMutex);
        registry->pageAllocator.FreeAll();
    }
    g_Registry.store(nullptr, std::memory_order_release);
    const MemLabelId label = registry->label;
    registry->~ProfilerMarkerRegistry();
    VISTREL_FREE(label, registry);
}

const ProfilerCategoryInfo* GetProfilerCategory(ProfilerMarkerRegistry& registry, uint32_t id)
{
    std::shared_lock lock(registry.categoryLock);
    return id < registry.categories.size() ? registry.categories[id] : nullptr;
}

ProfilerCategoryDescription GetCategoryDescription(ProfilerMarkerRegistry& registry, uint16_t id)
{
    const ProfilerCategoryInfo* category = GetProfilerCategory(registry, id);
    if (category == nullptr)
        category = GetProfilerCategory(registry, kProfilerCategoryScripts);
    const ProfilerCategoryColor& color = GetProfilerCategoryColor(category->colorIndex);
    return ProfilerCategoryDescription{ id, category->flags, { color.r, color.g, color.b, color.a }, 0,
                                        static_cast<int32_t>(std::strlen(category->name)), category->name };
}

ProfilerMarker* FindMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name)
{
    if (category == kProfilerCategoryAny)
        return FindMarkerByName(registry, name);
    return profiler::LookUpMarker(registry, category, name);
}

ProfilerMarker* FindMarkerByName(ProfilerMarkerRegistry& registry, core::string_ref name)
{
    std::shared_lock lock(registry.markerLock);
    for (ProfilerMarker* marker : registry.markers)
    {
        if (core::string_ref(marker->name) == name)
            return marker;
    }
    return nullptr;
}

ProfilerMarker* RegisterMarker(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, bool reuseExisting)
{
    std::lock_guard createLock(registry.createMarkerCallbacks.mutex);
    {
        std::unique_lock lock(registry.markerLock);
        auto [it, inserted] = registry.markerMap.emplace(profiler::MarkerKey{ marker->name, marker->Category() }, marker);
        if (reuseExisting && !inserted)
        {
            marker->id = it->second->id;
            return it->second;
        }
        marker->id = ++registry.lastMarkerId;
        registry.markers.push_back(marker);
    }
    if ((marker->Flags() & kProfilerMarkerPlaceholder) == 0)
        AnnounceMarker(registry, *marker);
    return marker;
}

namespace profiler
{
    ProfilerMarker* LookUpMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name)
    {
        std::shared_lock lock(registry.markerLock);
        auto it = registry.markerMap.find(MarkerKey{ name, category });
        return it != registry.markerMap.end() ? it->second : nullptr;
    }

    ProfilerMarker* CreateRunTimeMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name, uint16_t flags)
    {
        char* nameCopy = nullptr;
        void* memory = AllocateRecordWithName(registry, sizeof(ProfilerMarker), name, &nameCopy);
        return new (memory) ProfilerMarker(ProfilerMarker::RunTime{}, category, nameCopy, flags);
    }

    ProfilerMarkerMetadataDesc* CreateMetadataDesc(ProfilerMarkerRegistry& registry, const char* name, uint8_t dataType, uint8_t unit)
    {
        char* nameCopy = nullptr;
        void* memory = AllocateRecordWithName(registry, sizeof(ProfilerMarkerMetadataDesc), name != nullptr ? name : "", &nameCopy);
        return new (memory) ProfilerMarkerMetadataDesc{ nullptr, dataType, unit, nameCopy };
    }

    // The descriptor step of SetMarkerMetadata; the caller holds the create-marker mutex.
    // Slot 0 is published whole: recorders read it without that mutex. The new
    // descriptor takes over the slots behind the one it replaces, which keep their metadata.
    void StoreMetadataDesc(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, uint32_t index, ProfilerMarkerMetadataDesc* desc)
    {
        ProfilerMarkerMetadataDesc* first = marker->metadata.load(std::memory_order_relaxed);
        if (index == 0)
        {
            desc->next = first != nullptr ? first->next : nullptr;
            marker->metadata.store(desc, std::memory_order_release);
            return;
        }
        if (first == nullptr)
        {
            first = CreateMetadataDesc(registry, "", 0, 0);
            marker->metadata.store(first, std::memory_order_release);
        }
        ProfilerMarkerMetadataDesc** link = &first->next;
        for (uint32_t i = 1; i < index; ++i)
        {
            if (*link == nullptr)
                *link = CreateMetadataDesc(registry, "", 0, 0);
            link = &(*link)->next;
        }
        desc->next = *link != nullptr ? (*link)->next : nullptr;
        *link = desc;
    }

    // Defines a placeholder found by a lookup; false when another thread defined it first.
    bool DefinePlaceholder(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, uint16_t category, uint16_t flags,
                           const ProfilerMarkerMetadataDesc* counterMetadata)
    {
        std::lock_guard lock(registry.createMarkerCallbacks.mutex);
        if ((marker->Flags() & kProfilerMarkerPlaceholder) == 0)
            return false;
        // The definition before the flags: a reader that sees them defined sees it all.
        const uint16_t oldCategory = marker->Category();
        marker->category.store(category, std::memory_order_relaxed);
        if (oldCategory != category)
        {
            // Lookups by key must find the marker under the category it now has.
            std::unique_lock mapLock(registry.markerLock);
            auto it = registry.markerMap.find(MarkerKey{ marker->name, oldCategory });
            if (it != registry.markerMap.end() && it->second == marker)
            {
                registry.markerMap.erase(it);
            }
            registry.markerMap.emplace(MarkerKey{ marker->name, category }, marker);
        }
        if (counterMetadata != nullptr)
            StoreMetadataDesc(registry, marker, 0, CreateMetadataDesc(registry, "", counterMetadata->dataType, counterMetadata->unit));
        marker->flags.store(flags, std::memory_order_release);
        AnnounceMarker(registry, *marker);
        return true;
    }
}

namespace
{
    // The marker that stands for the request now, or null when one must be made.
    // The caller holds the create-marker mutex: other lookups change flags and categories.
    ProfilerMarker* FindRequestedMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name, uint16_t flags)
    {
        ProfilerMarker* found = profiler::LookUpMarker(registry, category, name);
        if (found == nullptr)
            found = FindMarkerByName(registry, name);
        if (found == nullptr)
            return nullptr;
        if ((flags & kProfilerMarkerPlaceholder) != 0)
            return found;
        if ((found->Flags() & kProfilerMarkerPlaceholder) != 0 && profiler::DefinePlaceholder(registry, found, category, flags, nullptr))
            return found;
        if (found->Category() != category)
            return nullptr;
        // Events read the flags without a lock: they change only when the request differs.
        const uint16_t gpu = flags & kProfilerMarkerGpu;
        const uint16_t current = found->Flags();
        if ((current & kProfilerMarkerGpu) != gpu)
            found->flags.store(static_cast<uint16_t>((current & ~kProfilerMarkerGpu) | gpu), std::memory_order_release);
        return found;
    }
}

ProfilerMarker* GetOrCreateMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name, uint16_t flags)
{
    // Looked up and made under the lock that registers markers and changes their
    // flags: threads asking for one new marker at once get one marker and one id.
    std::lock_guard lock(registry.createMarkerCallbacks.mutex);
    if (ProfilerMarker* found = FindRequestedMarker(registry, category, name, flags))
        return found;
    return RegisterMarker(registry, profiler::CreateRunTimeMarker(registry, category, name, flags), false);
}

ProfilerMarker* CreateMarkerByName(const char* name, uint16_t category, uint16_t flags)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return &GetInvalidProfilerMarker();
    return GetOrCreateMarker(*registry, category, name, flags);
}

ProfilerMarker* CreateScriptMarker(core::string_ref name, uint16_t category, uint16_t flags)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return nullptr;
    return GetOrCreateMarker(*registry, category, name, static_cast<uint16_t>(flags | kProfilerMarkerScriptApi));
}

void SetMarkerMetadata(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, uint32_t index, const char* name,
                       uint8_t dataType, uint8_t unit)
{
    std::lock_guard lock(registry.createMarkerCallbacks.mutex);
    profiler::StoreMetadataDesc(registry, marker, index, profiler::CreateMetadataDesc(registry, name, dataType, unit));
    AnnounceMarker(registry, *marker);
}

void RegisterCreateCategoryCallback(ProfilerMarkerRegistry& registry, ProfilerCreateCategoryCallback callback, void* userData)
{
    std::lock_guard lock(registry.createCategoryCallbacks.mutex);
    registry.createCategoryCallbacks.entries.emplace_back(callback, userData);
    // Replayed from a copy: plug-in code never runs under the category lock.
    std::vector<const ProfilerCategoryInfo*> categories;
    {
        std::shared_lock lockCategories(registry.categoryLock);
        categories = registry.categories;
    }
    for (const ProfilerCategoryInfo* category : categories)
        callback(*category, userData);
}

void UnregisterCreateCategoryCallback(ProfilerMarkerRegistry& registry, ProfilerCreateCategoryCallback callback, void* userData)
{
    registry.createCategoryCallbacks.Remove(callback, userData);
}

void RegisterCreateMarkerCallback(ProfilerMarkerRegistry& registry, ProfilerCreateMarkerCallback callback, void* userData)
{
    std::lock_guard lock(registry.createMarkerCallbacks.mutex);
    registry.createMarkerCallbacks.entries.emplace_back(callback, userData);
    std::vector<ProfilerMarker*> markers;
    {
        std::shared_lock lockMarkers(registry.markerLock);
        markers = registry.markers;
    }
    for (const ProfilerMarker* marker : markers)
        callback(*marker, userData);
}

void UnregisterCreateMarkerCallback(ProfilerMarkerRegistry& registry, ProfilerCreateMarkerCallback callback, void* userData)
{
    registry.createMarkerCallbacks.Remove(callback, userData);
}

void RegisterFrameCallback(ProfilerMarkerRegistry& registry, ProfilerFrameCallback callback, void* userData)
{
    std::lock_guard lock(registry.frameCallbacks.mutex);
    registry.frameCallbacks.entries.emplace_back(callback, userData);
}

void UnregisterFrameCallback(ProfilerMarkerRegistry& registry, ProfilerFrameCallback callback, void* userData)
{
    registry.frameCallbacks.Remove(callback, userData);
}

void AddMarkerEventCallback(ProfilerMarkerRegistry& registry, ProfilerMarkerEventCallbackNode* node, ProfilerMarkerChain& chain)
{
    SpinWriteGuard lock(registry.chainLock);
    node->next.store(chain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    chain.store(node, std::memory_order_release);
}

void RemoveMarkerEventCallback(ProfilerMarkerRegistry& registry, ProfilerMarkerEventCallbackNode* node, ProfilerMarkerChain& chain)
{
    SpinWriteGuard lock(registry.chainLock);
    for (ProfilerMarkerChain* link = &chain; ProfilerMarkerEventCallbackNode* current = link->load(std::memory_order_relaxed);
         link = &current->next)
    {
        if (current == node)
        {
            link->store(node->next.load(std::memory_order_relaxed), std::memory_order_release);
            return;
        }
    }
}

void ProfilerFrameBoundary()
{
    if (GetProfilerMarkerRegistry() != nullptr)
        ProfilerFrameTick();
    const ProfilerMarker& mainThread = GetMainThreadProfilerMarker();
    if (mainThread.HasListeners())
        mainThread.Emit(kProfilerMarkerEventEnd, 0, nullptr);
    if (mainThread.HasListeners())
        mainThread.Emit(kProfilerMarkerEventBegin, 0, nullptr);
}
