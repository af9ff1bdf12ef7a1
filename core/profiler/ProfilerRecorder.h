#pragma once

#include <atomic>
#include <cstdint>

#include "core/profiler/ProfilerMarker.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"

// A listener that turns a marker's events into a fixed-capacity array of
// samples: durations of begin/end pairs, counter values or per-frame sums.
// Without a marker it is a plain timer.

struct ProfilerMarkerRegistry;

// Recorder flags. The managed creation options share the bits 0x08 to 0x80.
constexpr uint32_t kRecorderKeepAlive = 0x02;
constexpr uint32_t kRecorderWrapAround = 0x08;
constexpr uint32_t kRecorderSumAllSamplesInFrame = 0x10;
constexpr uint32_t kRecorderCollectStartTimestamp = 0x20;
constexpr uint32_t kRecorderGpuTiming = 0x40;
constexpr uint32_t kRecorderShareable = 0x80;
constexpr uint32_t kRecorderRunning = 0x10000;

// The managed creation options that differ from the flags.
constexpr uint32_t kRecorderOptionStartImmediately = 0x01;
constexpr uint32_t kRecorderOptionKeepAlive = 0x02;
constexpr uint32_t kRecorderOptionCollectOnlyOnCurrentThread = 0x04;

enum ProfilerRecorderControl : int32_t
{
    kRecorderControlStart = 0,
    kRecorderControlStop = 1,
    kRecorderControlReset = 2,
    kRecorderControlRelease = 4,
    kRecorderControlBindToCurrentThread = 5,
    kRecorderControlAcceptAllThreads = 6,
};

struct ProfilerRecorderSample
{
    uint64_t value;
    uint64_t startTimestamp;
    uint64_t reserved;
    uint32_t count;
};

using SpinWriteGuard = WriteSpinLockScope;

struct NativeProfilerRecorder
{
    NativeProfilerRecorder(ProfilerMarker* recordedMarker, uint32_t capacity, uint32_t recorderFlags, MemLabelId label);

    std::atomic<uint64_t> ownerThread{0};
    // Events on any thread read it while the running bit is set and cleared.
    std::atomic<uint32_t> flags;
    int32_t depth = 0;
    // Taken for writing only; it also makes a claimed slot and its sample one step.
    mutable ReadWriteSpinLock accumulatorLock;
    ProfilerRecorderSample accumulator = {};
    std::atomic<uint64_t> writeIndex{0};
    dynamic_array<ProfilerRecorderSample> samples;
    uint8_t wrapped = 0;
    ProfilerMarker* marker;
    ProfilerMarkerEventCallbackNode node;
    std::atomic<int32_t> referenceCount{1};
    // The slot claimed by the open outermost begin of a thread-bound recorder.
    ProfilerRecorderSample* openSample = nullptr;
    // Under the chain lock. An event may still be at the node a stop unlinked: linked
    // again at the head at once, it would be handed on to the listeners it had been to.
    // A start waits out such walks first; `unlinks` tells it whether a later stop came.
    bool relinkWaits = false;
    uint32_t unlinks = 0;
    // Starts between their first wait and their return, under the chain lock: a free waits for them.
    uint32_t startsWaiting = 0;

    bool IsRunning() const { return (flags & kRecorderRunning) != 0; }
    uint32_t capacity() const { return static_cast<uint32_t>(samples.size()); }
};

// A handle of -1 (all ones) yields null. A plain marker asked for without
// summing or a bound thread is refused: `notSupported` receives the message for
// the managed NotSupportedException and the result is null.
NativeProfilerRecorder* CreateRecorderForMarker(intptr_t markerHandle, uint32_t capacity, uint32_t options, const char** notSupported);
// `created`, when given, tells whether the recorder was made by this call.
NativeProfilerRecorder* GetOrCreateRecorder(ProfilerMarker* marker, uint32_t capacity, uint32_t flags, bool* created = nullptr);
void ControlRecorder(NativeProfilerRecorder* recorder, int32_t code);
void StartRecorder(NativeProfilerRecorder* recorder);
void StopRecorder(NativeProfilerRecorder* recorder);
void ResetRecorder(NativeProfilerRecorder* recorder);
void ReleaseRecorder(NativeProfilerRecorder* recorder);
int64_t GetRecorderLastValue(const NativeProfilerRecorder* recorder);
bool IsRecorderValid(const NativeProfilerRecorder* recorder);
// A sample's value read as the marker's data type.
int64_t ConvertSampleValue(uint64_t value, uint8_t dataType);

struct ProfilerRecorderDescription
{
    uint16_t category;
    uint16_t flags;
    uint8_t dataType;
    uint8_t unit;
    int32_t reserved;
    int32_t nameLength;
    const char* name;
};
ProfilerRecorderDescription GetRecorderDescription(intptr_t markerHandle);

// Per frame: samples the running per-frame sums of CPU markers, frees released
// recorders and calls the frame callbacks.
void ProfilerFrameTick();
// When a GPU frame ends: samples the running per-frame sums of GPU-timed markers.
void ProfilerSampleGpuRecorders();
// Before managed code is unloaded: stops and frees every recorder not kept alive.
void StopNonPersistentRecorders();
// Registry destruction: frees every recorder, detaching it from its marker.
void DestroyAllRecorders(ProfilerMarkerRegistry& registry);
