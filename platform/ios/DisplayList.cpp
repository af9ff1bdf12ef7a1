#include "platform/ios/DisplayList.h"

#include <algorithm>
#include <utility>

#include "platform/ios/DisplayManager.h"

namespace
{
struct DisplayListEntry
{
    int64_t key = 0;
    bool activated = false;
};

struct DisplayListCache
{
    DisplayListEntry entries[kDisplayListCapacity];
    int32_t entriesInUse = 0;
    int32_t viewCount = 0;
    bool changed = false;
};

DisplayListCache s_Cache;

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
    s_Cache.viewCount = count;
    const int64_t* end = keys + count;
    for (int32_t i = 0; i < s_Cache.entriesInUse; ++i)
        if (std::find(keys, end, s_Cache.entries[i].key) == end)
            s_Cache.entries[i].key = 0;
    for (const int64_t* key = keys; key != end; ++key)
    {
        if (*key == 0 || FindEntry(*key) != nullptr)
            continue;
        DisplayListEntry* slot = nullptr;
        for (int32_t i = 0; i < s_Cache.entriesInUse && slot == nullptr; ++i)
            if (s_Cache.entries[i].key == 0)
                slot = &s_Cache.entries[i];
        if (slot == nullptr && s_Cache.entriesInUse < kDisplayListCapacity)
            slot = &s_Cache.entries[s_Cache.entriesInUse++];
        if (slot != nullptr)
            slot->key = *key;
    }
    for (int32_t i = 0; i < s_Cache.entriesInUse; ++i)
        s_Cache.entries[i].activated = false;
    s_Cache.changed = true;
}

void ResetDisplayActivation(int64_t key)
{
    if (DisplayListEntry* entry = FindEntry(key))
        entry->activated = false;
}

int64_t GetDisplayByIndex(int32_t index)
{
    if (index < 0 || index >= s_Cache.entriesInUse || s_Cache.entries[index].key == 0)
        return 0;
    DisplayListEntry& entry = s_Cache.entries[index];
    if (!entry.activated)
    {
        entry.activated = true;
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(entry.key, width, height);
    }
    return entry.key;
}

bool IsDisplayAvailableByIndex(int32_t index)
{
    if (index < 0 || index >= s_Cache.entriesInUse || s_Cache.entries[index].key == 0)
        return false;
    return IsDisplayAvailable(s_Cache.entries[index].key);
}

int32_t GetDisplayListViewCount()
{
    return s_Cache.viewCount;
}

bool ConsumeDisplayListChanged()
{
    return std::exchange(s_Cache.changed, false);
}

void ClearDisplayListCache()
{
    s_Cache = DisplayListCache{};
}

void ActivateDisplayImpl(int64_t key, int32_t width, int32_t height)
{
    PrepareDisplay(key);
    if (width != 0 && height != 0)
        SetDisplayRenderingResolution(key, width, height);
}

int32_t SetParamsImpl(int64_t, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t RelativeMouseAtImpl(int32_t, int32_t, int32_t& outX, int32_t& outY)
{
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
