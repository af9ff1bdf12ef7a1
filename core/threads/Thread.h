#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "core/strings/String.h"

using ThreadId = pthread_t;

// An engine thread: a platform thread with a name, a priority on the
// round-robin scheduling class, an optional stack size and its own temporary
// allocator. Destruction does not join: owners call WaitForExit first.
class Thread
{
public:
    using EntryFunction = void* (*)(void* userData);

    // Engine priorities 0 to 5; loading threads use 1, workers 2, a temporary boost 4.
    static constexpr int kDefaultPriority = 2;
    static constexpr uint64_t kDefaultTempAllocatorSize = 65536;

    Thread();
    ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The name must be set before Run; the thread gives it to the system itself.
    void SetName(core::string_ref name) { m_Name = name; }
    const core::string& GetName() const { return m_Name; }
    // 0 gives the thread no temporary allocator.
    void SetTempAllocatorSize(uint64_t size) { m_TempAllocatorSize = size; }

    void Run(EntryFunction entry, void* userData, uint32_t stackSize = 0, int processor = -1);
    void WaitForExit(bool signalQuit = true);
    void SignalQuit();
    bool IsQuitSignaled() const { return m_QuitRequested.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }

    void SetPriority(int priority);
    int GetPriority() const { return m_Priority; }
    // The scheduling priority the system reported for the thread.
    int GetOSPriority() const { return m_OSPriority; }
    ThreadId GetThreadId() const { return m_Handle.load(std::memory_order_acquire); }

    // Round-robin priority requested for an engine priority (unknown ones get the default's).
    static int OSPriorityForPriority(int priority);
    // The engine priority that matches a priority the system reports, or `current` for other values.
    static int PriorityForOSPriority(int osPriority, int current);

private:
    static void* EntryPoint(void* thread);
    void CreatePlatformThread(uint32_t stackSize, int processor);
    void ApplyPriority();
    void Join();

    // Published by the owner right after creation; the new thread waits for it.
    std::atomic<pthread_t> m_Handle{0};
    int32_t m_OSPriority = 0;
    int32_t m_Processor = -1;
    void* m_UserData = nullptr;
    EntryFunction m_Entry = nullptr;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_QuitRequested{false};
    int32_t m_Priority = kDefaultPriority;
    uint64_t m_TempAllocatorSize = kDefaultTempAllocatorSize;
    core::string m_Name;
};

// Called on every engine thread right after it starts and right before it ends.
// The managed runtime installs these to register its threads with the collector.
using ThreadLifecycleHook = void (*)(Thread& thread);
void SetThreadLifecycleHooks(ThreadLifecycleHook onStart, ThreadLifecycleHook onExit);

// Sleeps with a resolution of one microsecond.
void ThreadSleep(double seconds);
// The interval ThreadSleep asks the system for.
timespec ThreadSleepInterval(double seconds);
void ThreadYield();
// The processor's pause hint, for spin loops.
inline void ThreadYieldProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

ThreadId GetCurrentThreadID();
bool IsCurrentThread(ThreadId id);
bool IsMainThread();
// Recorded once while the engine image loads, and again by engine start-up.
void SetCurrentThreadAsMainThread();
