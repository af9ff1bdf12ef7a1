#pragma once

#include <cstdint>

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/strings/StringRef.h"

// The process-wide registry of profiler categories and markers. Every entry
// point does nothing (or returns null, 0 or the invalid marker) while the
// registry does not exist.

struct ProfilerMarkerRegistry;

ProfilerMarkerRegistry* GetProfilerMarkerRegistry();
// Idempotent. Registers the built-in categories, then the static markers.
void CreateProfilerMarkerRegistry();
void DestroyProfilerMarkerRegistry();
// Run first by DestroyProfilerMarkerRegistry, while the registry and every
// marker still exist: a layer above that keeps nodes on markers' chains
// detaches and frees them there, as the markers made at run time go with it.
using ProfilerRegistryDestroyHook = void (*)();
void SetProfilerRegistryDestroyHook(ProfilerRegistryDestroyHook hook);

const ProfilerCategoryInfo* GetProfilerCategory(ProfilerMarkerRegistry& registry, uint32_t id);

struct ProfilerCategoryDescription
{
    uint16_t id;
    uint16_t flags;
    uint8_t color[4];
    int32_t reserved;
    int32_t nameLength;
    const char* name;
};
// An id without a category describes "Scripts" under the asked id.
ProfilerCategoryDescription GetCategoryDescription(ProfilerMarkerRegistry& registry, uint16_t id);

// Category kProfilerCategoryAny searches every category.
ProfilerMarker* FindMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name);
// The first registered marker with exactly this name.
ProfilerMarker* FindMarkerByName(ProfilerMarkerRegistry& registry, core::string_ref name);
// Never null while the registry exists. A request with the placeholder flag is a pure lookup
// when the name exists; a placeholder found is defined by a request without it.
ProfilerMarker* GetOrCreateMarker(ProfilerMarkerRegistry& registry, uint16_t category, core::string_ref name, uint16_t flags);
// The invalid marker when no registry exists.
ProfilerMarker* CreateMarkerByName(const char* name, uint16_t category, uint16_t flags);
ProfilerMarker* CreateScriptMarker(core::string_ref name, uint16_t category, uint16_t flags);
// Returns the marker that stands for the key now.
ProfilerMarker* RegisterMarker(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, bool reuseExisting);
// Replaces metadata slot `index` (creating empty slots before it, keeping those after it) and announces the marker again.
void SetMarkerMetadata(ProfilerMarkerRegistry& registry, ProfilerMarker* marker, uint32_t index, const char* name,
                       uint8_t dataType, uint8_t unit);

using ProfilerCreateCategoryCallback = void (*)(const ProfilerCategoryInfo& category, void* userData);
using ProfilerCreateMarkerCallback = void (*)(const ProfilerMarker& marker, void* userData);
using ProfilerFrameCallback = void (*)(void* userData);

// Registering replays every existing category or marker to the new callback.
void RegisterCreateCategoryCallback(ProfilerMarkerRegistry& registry, ProfilerCreateCategoryCallback callback, void* userData);
void UnregisterCreateCategoryCallback(ProfilerMarkerRegistry& registry, ProfilerCreateCategoryCallback callback, void* userData);
void RegisterCreateMarkerCallback(ProfilerMarkerRegistry& registry, ProfilerCreateMarkerCallback callback, void* userData);
void UnregisterCreateMarkerCallback(ProfilerMarkerRegistry& registry, ProfilerCreateMarkerCallback callback, void* userData);
void RegisterFrameCallback(ProfilerMarkerRegistry& registry, ProfilerFrameCallback callback, void* userData);
void UnregisterFrameCallback(ProfilerMarkerRegistry& registry, ProfilerFrameCallback callback, void* userData);

// Attach or detach a caller-owned node on one of a marker's two chains.
void AddMarkerEventCallback(ProfilerMarkerRegistry& registry, ProfilerMarkerEventCallbackNode* node, ProfilerMarkerChain& chain);
void RemoveMarkerEventCallback(ProfilerMarkerRegistry& registry, ProfilerMarkerEventCallbackNode* node, ProfilerMarkerChain& chain);

// Once per frame: recorder frame tick and frame callbacks, then "Main Thread" end and begin.
void ProfilerFrameBoundary();
