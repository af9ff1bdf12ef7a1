#pragma once
// The engine's list of displays: up to eight cached view keys (view handles)
// with an "activated" mark each. The display manager hands it the registered
// views; the engine's display queries go through it by index.

#include <cstdint>
#include <vector>

constexpr int32_t kDisplayListCapacity = 8;

// Keeps entries still among `keys` where they are, puts new keys in the first
// free entries and drops keys beyond eight; marks the list changed.
void ZerozaUpdateDisplayListCache(const int64_t* keys, int32_t count);
// The key's surface size is read again at its next use.
void ResetDisplayActivation(int64_t key);
// 0 for an index outside the list or an empty entry; the first use of an entry
// prepares its display.
int64_t GetDisplayByIndex(int32_t index);
bool IsDisplayAvailableByIndex(int32_t index);
// The number of views last handed over.
int32_t GetDisplayListViewCount();
// The rendering size an entry had at its last activation; false before its first use.
bool GetDisplayListEntrySize(int32_t index, int32_t& width, int32_t& height);
// One key per view last handed over, in entry order; 0 for an empty entry.
std::vector<int64_t> GetManagedDisplayKeys();
// Hands the keys to the managed display list; nothing while scripting is down.
void SendDisplayListToManaged();
// The keys, then the managed displays-updated event.
void NotifyManagedDisplaysUpdated();
// Read and cleared by the next screen update.
bool ConsumeDisplayListChanged();
// Empties the list (engine shutdown, tests).
void ClearDisplayListCache();

// The managed Display natives.
void ActivateDisplayImpl(int64_t key, int32_t width, int32_t height);
int32_t SetParamsImpl(int64_t key, int32_t width, int32_t height, int32_t x, int32_t y);
int32_t RelativeMouseAtImpl(int32_t x, int32_t y, int32_t& outX, int32_t& outY);
int32_t RequiresBlitToBackbufferImpl(int64_t key);
int32_t RequiresSrgbBlitToBackbufferImpl(int64_t key);
