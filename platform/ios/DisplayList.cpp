/*
 * Keeps a fixed-capacity table of display views whose slot numbers serve as display indices. An
 * update frees the slots of vanished views and fills them with new ones; surviving views stay put,
 * so their indices hold. Sizes are fetched lazily: GetDisplayByIndex queries on the first use
 * after an update or surface rebuild, and the activated mark stops further queries. Scripts
 * receive a copy of the keys in slot order.
 */
#include "platform/ios/DisplayList.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/ios/DisplayManager.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "startup/PlayerInitialization.h"

namespace
{
struct DisplayListEntry
{
    // Zero marks a free slot.
    int64_t key = 0;
    bool activated = false;
    int32_t width = 0;
    int32_t height = 0;
};

struct DisplayListCache
{
    DisplayListEntry entries[kDisplayListCapacity];
    // Counts slots ever filled, freed ones included; an update never lowers it. viewCount is the
    // number passed to the last update and may be smaller or larger.
    int32_t entriesInUse = 0;
    int32_t viewCount = 0;
    bool changed = false;
};

DisplayListCache s_Cache;
// The presenting thread marks entries for a fresh size when it rebuilds a
// resized surface, while the main thread reads and changes the list. Never held
// across a call out: a surface query may wait for the presenting thread.
std::mutex s_CacheMutex;

// Under the cache's lock.
DisplayListEntry* FindEntry(int64_t key)
{
    for (int32_t i = 0; i < s_Cache.entriesInUse; ++i)
        if (s_Cache.entries[i].key == key && key != 0)
            return &s_Cache.entries[i];
    return nullptr;
}
}  // namespace

void ZerozaUpdateDisplayListCache(const int64_t* keys, int32_t count)
{
    const std::lock_guard lock(s_CacheMutex);
    s_Cache.viewCount = count;
    const int64_t* end = keys + count;
    // With slots A, B, C and new keys A, C, D, slot 1 is cleared here and D takes it below, while
    // A and C keep indices 0 and 2.
    for (int32_t i = 0; i < s_Cache.entriesInUse; ++i)
        if (std::find(keys, end, s_Cache.entries[i].key) == end)
            s_Cache.entries[i] = DisplayListEntry{};
    for (const int64_t* key = keys; key != end; ++key)
    {
        // Also drops duplicates, as the second occurrence finds the entry made for the first.
        if (*key == 0 || FindEntry(*key) != nullptr)
            continue;
        DisplayListEntry* slot = nullptr;
        for (int32_t i = 0; i < s_Cache.entriesInUse && slot == nullptr; ++i)
            if (s_Cache.entries[i].key == 0)
                slot = &s_Cache.entries[i];
        // With no free slot and the table at capacity, slot stays null and the key is left out.
        if (slot == nullptr && s_Cache.entriesInUse < kDisplayListCapacity)
            slot = &s_Cache.entries[s_Cache.entriesInUse++];
        if (slot != nullptr)
            *slot = DisplayListEntry{*key};
    }
    // Only the marks are cleared; surviving entries keep their last size for
    // GetDisplayListEntrySize.
    for (int32_t i = 0; i < s_Cache.entriesInUse; ++i)
        s_Cache.entries[i].activated = false;
    s_Cache.changed = true;
}

void ResetDisplayActivation(int64_t key)
{
    const std::lock_guard lock(s_CacheMutex);
    if (DisplayListEntry* entry = FindEntry(key))
        entry->activated = false;
}

int64_t GetDisplayByIndex(int32_t index)
{
    int64_t key = 0;
    int32_t width = 0;
    int32_t height = 0;
    {
        const std::lock_guard lock(s_CacheMutex);
        if (index < 0 || index >= s_Cache.entriesInUse || s_Cache.entries[index].key == 0)
            return 0;
        DisplayListEntry& entry = s_Cache.entries[index];
        key = entry.key;
        if (entry.activated)
            return key;
        // Marked before the size is read: a rebuild meanwhile clears the mark again.
        entry.activated = true;
        width = entry.width;
        height = entry.height;
    }
    GetDisplayRenderingSize(key, width, height);
    const std::lock_guard lock(s_CacheMutex);
    // The list may have changed during the unlocked query, so the size is stored only if the slot
    // still holds the same key.
    if (index < s_Cache.entriesInUse && s_Cache.entries[index].key == key)
    {
        s_Cache.entries[index].width = width;
        s_Cache.entries[index].height = height;
    }
    return key;
}

bool IsDisplayAvailableByIndex(int32_t index)
{
    int64_t key = 0;
    {
        const std::lock_guard lock(s_CacheMutex);
        if (index < 0 || index >= s_Cache.entriesInUse)
            return false;
        // The key is copied out so that the availability query runs without the lock.
        key = s_Cache.entries[index].key;
    }
    return key != 0 && IsDisplayAvailable(key);
}

int32_t GetDisplayListViewCount()
{
    const std::lock_guard lock(s_CacheMutex);
    return s_Cache.viewCount;
}

bool GetDisplayListEntrySize(int32_t index, int32_t& width, int32_t& height)
{
    // The size outlives the activation: a rebuilt surface clears that until the next use.
    const std::lock_guard lock(s_CacheMutex);
    if (index < 0 || index >= s_Cache.entriesInUse || s_Cache.entries[index].width <= 0)
        return false;
    width = s_Cache.entries[index].width;
    height = s_Cache.entries[index].height;
    return true;
}

std::vector<int64_t> GetManagedDisplayKeys()
{
    // More views than entries leave the tail empty; a view kept in a slot past
    // the view count, after an earlier one went, keeps its index all the same.
    const std::lock_guard lock(s_CacheMutex);
    int32_t length = std::max(s_Cache.viewCount, 0);
    // With a view count of 2 and keys in slots 0 and 2, the length grows to 3 and slot 1 goes out
    // as 0.
    for (int32_t i = length; i < s_Cache.entriesInUse; ++i)
        if (s_Cache.entries[i].key != 0)
            length = i + 1;
    std::vector<int64_t> keys(size_t(length), 0);
    for (int32_t i = 0; i < s_Cache.entriesInUse && i < length; ++i)
        keys[size_t(i)] = s_Cache.entries[i].key;
    return keys;
}

void SendDisplayListToManaged()
{
    // Players whose scripts leave out the Display class have no managed display list.
    if (!IsRuntimeInitialized() || GetCoreScriptingClasses()->display_RecreateDisplayList == nullptr)
        return;
    // The snapshot is taken first, so the lock is free while the array is allocated and script
    // code runs, which may call back into this list.
    const std::vector<int64_t> keys = GetManagedDisplayKeys();
    ScriptingArrayPtr array = ScriptingArrayNew(GetMonoManagerCommonClasses().intPtr, sizeof(int64_t), keys.size());
    if (array == nullptr)
        return;
    for (size_t i = 0; i < keys.size(); ++i)
        *static_cast<int64_t*>(ScriptingArrayElementPtr(array, sizeof(int64_t), int64_t(i))) = keys[i];
    ShimCall shim(GetCoreScriptingClasses()->display_RecreateDisplayList, nullptr);
    shim.call.arguments.AddArray(array);
    shim.Invoke();
}

void NotifyManagedDisplaysUpdated()
{
    // The list goes out before the event, so handlers already see the new displays.
    SendDisplayListToManaged();
    if (IsRuntimeInitialized())
        ShimCall(GetCoreScriptingClasses()->display_FireDisplaysUpdated, nullptr).Invoke();
}

bool ConsumeDisplayListChanged()
{
    const std::lock_guard lock(s_CacheMutex);
    // Read and cleared in one step under the lock, so each change is reported to one caller.
    return std::exchange(s_Cache.changed, false);
}

void ClearDisplayListCache()
{
    const std::lock_guard lock(s_CacheMutex);
    s_Cache = DisplayListCache{};
}

void ActivateDisplayImpl(int64_t key, int32_t width, int32_t height)
{
    PrepareDisplay(key);
    // A zero in either dimension leaves the resolution alone: 0 by 1080 only prepares the display.
    if (width != 0 && height != 0)
        SetDisplayRenderingResolution(key, width, height);
}

int32_t SetParamsImpl(int64_t, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t RelativeMouseAtImpl(int32_t, int32_t, int32_t& outX, int32_t& outY)
{
    // The outputs are written although the result is 0, so the caller's variables hold defined
    // values.
    outX = 0;
    outY = 0;
    return 0;
}

int32_t RequiresBlitToBackbufferImpl(int64_t)
{
    return 0;
}

int32_t RequiresSrgbBlitToBackbufferImpl(int64_t)
{
    return 0;
}
