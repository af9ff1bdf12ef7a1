#pragma once

#include <cstdint>

// Seconds since the engine's time base was first used (at the latest at engine
// initialisation).
double SecondsSinceStartup();

// A thread's profiler record, reached through a thread-local slot that engine
// clean-up re-creates empty. No code of this player installs one.
struct ProfilerThreadRecord
{
    uint8_t emissionDisabled;
};
ProfilerThreadRecord* GetProfilerThreadRecord();
void SetProfilerThreadRecord(ProfilerThreadRecord* record);

// Emission switch of the calling thread's record; without one it changes nothing.
void SetThreadProfilingEnabled(bool enabled);

// Threads are not recorded by name in this player: registration reports failure.
struct ProfilerThreadInfo
{
    uint64_t threadId;
    const char* groupName;
    const char* threadName;
};
using ProfilerCreateThreadCallback = void (*)(const ProfilerThreadInfo& thread, void* userData);
bool RegisterCreateThreadCallback(ProfilerCreateThreadCallback callback, void* userData);
bool UnregisterCreateThreadCallback(ProfilerCreateThreadCallback callback, void* userData);
