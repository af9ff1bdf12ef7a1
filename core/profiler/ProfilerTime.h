#pragma once

#include <cstdint>

// Seconds since the engine's time base was first used (at the latest at engine
// initialisation).
double SecondsSinceStartup();

// Emission switch of the calling thread's profiler record; no record exists in
// this player, so the call changes nothing.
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
