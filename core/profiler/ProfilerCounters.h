#pragma once

#include <cstdint>

#include "core/strings/StringRef.h"

// A counter is a marker with the counter flag and a record that holds or
// produces a value; flushing it emits the value as a single-sample event to
// the marker's listeners.

struct ProfilerMarker;

enum ProfilerCounterFlags : uint16_t
{
    kCounterFlushEveryFrame = 0x02,
    kCounterResetAfterFlush = 0x04,
    kCounterInlineExactSize = 0x08,
    kCounterGetter = 0x10,
};

using ProfilerCounterGetter = void (*)(uint64_t* value);
using ProfilerCounterHook = void (*)(void* userData);

// The value word holds the value itself, or the getter when kCounterGetter is set.
union ProfilerCounterValue
{
    uint64_t value;
    ProfilerCounterGetter getter;
};

// Held values are summed by several threads at once (job threads draw too);
// only the sum matters, hence relaxed.
inline void AddToHeldValue(uint64_t& value, uint64_t amount) { __atomic_fetch_add(&value, amount, __ATOMIC_RELAXED); }

struct ProfilerCounterData
{
    ProfilerCounterValue value;
    ProfilerCounterHook activate;
    ProfilerCounterHook deactivate;
    ProfilerMarker* marker;
    uint16_t counterFlags;
    uint8_t dataType;
    uint8_t size;
    void* userData;
};

struct ProfilerCounterDefinition
{
    uint16_t category;
    core::string_ref name;
    uint16_t markerFlags;
    uint8_t dataType;
    uint8_t unit;
    uint8_t size;
    uint16_t counterFlags;
};

// The record of the counter marker: an existing record is returned unchanged.
// Null without a registry. The hooks run under the marker chain lock, as
// listeners come and go: they must not create, start or stop recorders.
ProfilerCounterData* CreateCounter(ProfilerCounterValue source, const ProfilerCounterDefinition& definition,
                                   ProfilerCounterHook activate = nullptr, ProfilerCounterHook deactivate = nullptr,
                                   void* userData = nullptr, ProfilerMarker** marker = nullptr);
ProfilerMarker* GetOrCreateCounterMarker(uint16_t category, core::string_ref name, uint16_t markerFlags, uint8_t dataType, uint8_t unit);
uint64_t GetCounterValue(const ProfilerCounterData& counter);
void FlushCounter(ProfilerCounterData& counter);
// Flushes the per-frame counters in list order, then the memory counters.
void ProfilerFlushCounters();

// The built-in memory counters, created with the registry.
enum ProfilerMemoryCounter
{
    kSystemUsedMemory,
    kTotalUsedMemory,
    kTotalReservedMemory,
    kGCUsedMemory,
    kGCReservedMemory,
    kProfilerUsedMemory,
    kProfilerReservedMemory,
    kAudioUsedMemory,
    kAudioReservedMemory,
    kVideoUsedMemory,
    kVideoReservedMemory,
    kRenderTexturesCount,
    kRenderTexturesBytes,
    kProfilerMemoryCounterCount,
};
void CreateProfilerMemoryCounters();
// Null before the counters exist; the render-texture code adds and subtracts in the value word.
ProfilerCounterData* GetProfilerMemoryCounter(ProfilerMemoryCounter counter);
