#include "core/threads/Thread.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/MemorySetup.h"
#include "core/memory/StaticArena.h"
#include "core/strings/FormatWithPlaceholders.h"
#include "core/threads/Mutex.h"

namespace
{
std::atomic<ThreadLifecycleHook> s_StartHook{nullptr};
std::atomic<ThreadLifecycleHook> s_ExitHook{nullptr};
// Recorded again by engine start-up while other threads may ask.
std::atomic<pthread_t> s_MainThread{};

// The loading thread is the main thread from the start.
const bool s_MainThreadRecorded = (SetCurrentThreadAsMainThread(), true);

// Any thread may change a thread's priority, the thread itself among them: a
// change compares, applies and reads back under this lock. Changes are rare.
// Never destroyed: a worker may still change its priority while the process exits.
Mutex& PriorityMutex()
{
    static Mutex& mutex = *StaticArenaNew<Mutex>();
    return mutex;
}

// The system only lets a thread name itself, in at most 15 characters.
void NameCurrentThread(const core::string& name)
{
    char shortName[16] = {};
    name.view().copy(shortName, sizeof(shortName) - 1);
    pthread_setname_np(pthread_self(), shortName);
}
} // namespace

Thread::Thread() : m_Name(MemLabelId::Thread) {}

void SetThreadLifecycleHooks(ThreadLifecycleHook onStart, ThreadLifecycleHook onExit)
{
    s_StartHook.store(onStart, std::memory_order_release);
    s_ExitHook.store(onExit, std::memory_order_release);
}

int Thread::OSPriorityForPriority(int priority)
{
    static const int kTable[] = {15, 20, 25, 25, 35, 45};
    return priority >= 0 && priority <= 5 ? kTable[priority] : 25;
}

int Thread::PriorityForOSPriority(int osPriority, int current)
{
    switch (osPriority)
    {
    case 15: return 0;
    case 20: return 1;
    case 25: return 2;
    case 35: return 4;
    case 45: return 5;
    default: return current;
    }
}

void Thread::Run(EntryFunction entry, void* userData, uint32_t stackSize, int processor)
{
    m_QuitRequested.store(false, std::memory_order_relaxed);
    m_Entry = entry;
    m_UserData = userData;
    m_Running.store(true, std::memory_order_release);
    CreatePlatformThread(stackSize, processor);
}

void Thread::CreatePlatformThread(uint32_t stackSize, int processor)
{
    m_OSPriority = 0;
    m_Processor = processor;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0)
    {
        pthread_attr_setstacksize(&attributes, stackSize);
    }
    else
    {
        // Without privileges the system keeps the inherited policy; that is fine.
        sched_param parameters = {};
        parameters.sched_priority = OSPriorityForPriority(m_Priority);
        pthread_attr_setschedpolicy(&attributes, SCHED_RR);
        pthread_attr_setschedparam(&attributes, &parameters);
    }
    pthread_t handle = 0;
    const int result = pthread_create(&handle, &attributes, &Thread::EntryPoint, this);
    pthread_attr_destroy(&attributes);
    if (result != 0)
    {
        // Leave no handle behind that a later join would hand to the system.
        m_Handle.store(0, std::memory_order_release);
        m_Running.store(false, std::memory_order_seq_cst);
        LogFormat(kLogError, "Error creating thread '%s': %d", m_Name.c_str(), result);
        return;
    }

    m_Handle.store(handle, std::memory_order_release);

    // Another thread may change the priority as soon as the handle is out.
    std::lock_guard<Mutex> lock(PriorityMutex());
    int policy = 0;
    sched_param parameters = {};
    if (pthread_getschedparam(handle, &policy, &parameters) == 0)
        m_OSPriority = parameters.sched_priority;
    if (m_Priority != kDefaultPriority)
        ApplyPriority();
}

void Thread::ApplyPriority()
{
    const pthread_t handle = m_Handle.load(std::memory_order_acquire);
    int policy = 0;
    sched_param parameters = {};
    if (pthread_getschedparam(handle, &policy, &parameters) != 0)
        return;
    const int requested = std::clamp(OSPriorityForPriority(m_Priority), sched_get_priority_min(policy), sched_get_priority_max(policy));
    if (requested == parameters.sched_priority)
        return;
    parameters.sched_priority = requested;
    // A refusal (no privileges) is expected and ignored.
    pthread_setschedparam(handle, policy, &parameters);
    if (pthread_getschedparam(handle, &policy, &parameters) != 0)
        return;
    m_OSPriority = parameters.sched_priority;
    if (m_OSPriority != requested)
        m_Priority = PriorityForOSPriority(m_OSPriority, m_Priority);
}

void Thread::SetPriority(int priority)
{
    std::lock_guard<Mutex> lock(PriorityMutex());
    if (priority == m_Priority)
        return;
    m_Priority = priority;
    if (IsRunning() && GetThreadId() != 0)
        ApplyPriority();
}

void* Thread::EntryPoint(void* argument)
{
    Thread& thread = *static_cast<Thread*>(argument);
    // The owner publishes the handle as soon as the system returns it; the
    // thread's own code (a self-join, the start hook) relies on it.
    while (thread.m_Handle.load(std::memory_order_acquire) == 0)
        ThreadYield();
    EnsureMemoryManager();
    const core::string allocatorName = FormatWithPlaceholders("ALLOC_TEMP_{0}", thread.m_Name);
    CreateThreadTempAllocator(thread.m_TempAllocatorSize, allocatorName.c_str());
    if (!thread.m_Name.empty())
        NameCurrentThread(thread.m_Name);
    if (ThreadLifecycleHook hook = s_StartHook.load(std::memory_order_acquire))
        hook(thread);

    void* result = thread.m_Entry(thread.m_UserData);

    if (ThreadLifecycleHook hook = s_ExitHook.load(std::memory_order_acquire))
        hook(thread);
    thread.m_Running.store(false, std::memory_order_seq_cst);
    EnsureMemoryManager();
    MemoryManagerOnThreadExit();
    return result;
}

void Thread::SignalQuit()
{
    m_QuitRequested.store(true, std::memory_order_seq_cst);
}

void Thread::WaitForExit(bool signalQuit)
{
    if (IsRunning() && signalQuit)
        SignalQuit();
    Join();
    m_Running.store(false, std::memory_order_release);
}

void Thread::Join()
{
    const pthread_t handle = m_Handle.load(std::memory_order_acquire);
    if (handle == 0)
        return;
    if (pthread_equal(handle, pthread_self()))
    {
        LogFormat(kLogError, "***Thread '%s' tried to join itself!***", m_Name.c_str());
        // Once its handle is cleared nobody joins it: it frees what it holds when it ends.
        pthread_detach(handle);
    }
    else if (const int result = pthread_join(handle, nullptr); result != 0)
    {
        LogFormat(kLogError, "Error joining threads: %d", result);
    }
    m_Handle.store(0, std::memory_order_release);
}

timespec ThreadSleepInterval(double seconds)
{
    // Whole seconds in double: a single-precision round-up above 32 s left a negative
    // nanosecond count, which nanosleep refuses.
    // Not a number or not positive asks for no wait; converting such a value, or one
    // beyond the clock's range, to whole seconds is undefined.
    if (!(seconds > 0.0))
        return timespec{0, 0};
    if (seconds >= static_cast<double>(std::numeric_limits<time_t>::max()))
        return timespec{std::numeric_limits<time_t>::max(), 0};
    const double whole = std::floor(seconds);
    timespec interval;
    interval.tv_sec = static_cast<time_t>(whole);
    interval.tv_nsec = static_cast<long>(std::trunc((seconds - whole) * 1000000.0)) * 1000;
    return interval;
}

void ThreadSleep(double seconds)
{
    const timespec interval = ThreadSleepInterval(seconds);
    nanosleep(&interval, nullptr);
}

void ThreadYield()
{
    sched_yield();
}

ThreadId GetCurrentThreadID()
{
    return pthread_self();
}

bool IsCurrentThread(ThreadId id)
{
    return pthread_equal(id, pthread_self()) != 0;
}

bool IsMainThread()
{
    return IsCurrentThread(s_MainThread.load(std::memory_order_relaxed));
}

void SetCurrentThreadAsMainThread()
{
    s_MainThread.store(pthread_self(), std::memory_order_relaxed);
}
