#include "assets/loading/PreloadManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "assets/loading/PreloadManagerOperation.h"
#include "core/threads/Thread.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    std::atomic<uint32_t> g_PriorityGeneration{0};

    using Clock = std::chrono::steady_clock;

    constexpr auto kProgressCallbackInterval = std::chrono::milliseconds(16);

    double NowSeconds()
    {
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    }
}

void PreloadManager::Drop(PreloadManagerOperation* operation)
{
    operation->CancelCompletionCallback();
    // One whose end threw (what heard of a scene closing) ended all the same:
    // nothing will integrate it. The throw goes on once it is let go.
    FirstThrow thrown;
    bool ended = true;
    thrown.Run([&] { ended = operation->EndDropped(); });
    if (ended)
        operation->SetState(PreloadManagerOperation::kDone);
    // What its end announced (a scene closing) may have yielded on it anew:
    // nothing would complete that wait, which holds the operation and its waiter.
    operation->CancelCompletionCallback();
    operation->Release();
    thrown.Rethrow();
}

void PreloadManagerOperation::SetPriority(int32_t priority)
{
    m_Priority.store(priority, std::memory_order_relaxed);
    g_PriorityGeneration.fetch_add(1, std::memory_order_release);
}

uint32_t PreloadManagerOperation::PriorityGeneration()
{
    return g_PriorityGeneration.load(std::memory_order_acquire);
}

void PreloadManagerOperation::ReportPartPerformed()
{
    if (m_Manager != nullptr)
        m_Manager->PartPerformed();
}

PreloadManager::PreloadManager() = default;

PreloadManager::~PreloadManager()
{
    Stop();
}

void PreloadManager::AddToQueue(PreloadManagerOperation* operation)
{
    operation->Retain();
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Stopped)
    {
        lock.unlock();
        Drop(operation);
        return;
    }
    operation->m_Manager = this;
    operation->m_QueueOrder = m_NextQueueOrder++;
    operation->m_QueuedAt = NowSeconds();
    if (operation->MustCompleteNextFrame())
        ++m_MustCompletePending;
    InsertLocked(operation);
    StartThreadLocked();
    m_WorkAvailable.notify_one();
}

void PreloadManager::StartThreadLocked()
{
    if (m_Thread != nullptr)
        return;
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("Loading.PreloadManager");
    m_Thread->Run(&PreloadManager::LoadingThreadEntry, this);
    m_Thread->SetPriority(m_LoadingPriority);
}

void* PreloadManager::LoadingThreadEntry(void* self)
{
    static_cast<PreloadManager*>(self)->LoadingThreadLoop();
    return nullptr;
}

// The order of performing: higher priority first, then queue order. Compares
// the priorities read under the queue's lock, since other threads change the
// live ones at any time and the sort needs a consistent order.
bool PreloadManager::PerformsLater(const PreloadManagerOperation* a, const PreloadManagerOperation* b)
{
    return a->m_QueuedPriority != b->m_QueuedPriority ? a->m_QueuedPriority < b->m_QueuedPriority : a->m_QueueOrder > b->m_QueueOrder;
}

void PreloadManager::InsertLocked(PreloadManagerOperation* operation)
{
    operation->m_QueuedPriority = operation->GetPriority();
    m_Queue.insert(std::upper_bound(m_Queue.begin(), m_Queue.end(), operation, &PerformsLater), operation);
}

PreloadManagerOperation* PreloadManager::PeekNextLocked()
{
    if (m_Queue.empty())
        return nullptr;
    const uint32_t generation = PreloadManagerOperation::PriorityGeneration();
    if (generation != m_SortedGeneration)
    {
        m_SortedGeneration = generation;
        for (PreloadManagerOperation* operation : m_Queue)
            operation->m_QueuedPriority = operation->GetPriority();
        std::sort(m_Queue.begin(), m_Queue.end(), &PerformsLater);
    }
    return m_Queue.back();
}

bool PreloadManager::CanPerformNextLocked()
{
    if (m_HoldingThread != nullptr)
        return false;
    const PreloadManagerOperation* next = PeekNextLocked();
    // An operation ahead takes in on the main thread whatever has been read by
    // then; one that holds the thread integrates its objects itself, so it is
    // read only once everything ahead is integrated.
    return next != nullptr && (next->CanReleaseLoadingThread() || m_AwaitingIntegration.empty());
}

void PreloadManager::LoadingThreadLoop()
{
    for (;;)
    {
        GetGlobalCallbacks().preloadThreadTurn.Invoke();
        PreloadManagerOperation* operation = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_WorkAvailable.wait(lock, [this] { return m_Quit || CanPerformNextLocked(); });
            if (m_Quit)
                return;
            operation = m_Queue.back();
            m_Queue.pop_back();
            m_Performing = operation;
            m_PartPerformed = false;
        }
        const double start = NowSeconds();
        operation->Perform();
        operation->TimingRecord().backgroundTime = static_cast<float>(NowSeconds() - start);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            operation->SetState(PreloadManagerOperation::kPerformed);
            m_Performing = nullptr;
            m_PartPerformed = false;
            m_AwaitingIntegration.push_back(operation);
            if (!operation->CanReleaseLoadingThread())
                m_HoldingThread = operation;
        }
        m_Performed.notify_all();
    }
}

bool PreloadManager::IntegrateFront(int32_t timeSliceMilliseconds)
{
    // Driven again from inside the front's own integration: it is taken in once.
    if (m_IntegratingFront)
        return false;
    PreloadManagerOperation* operation = nullptr;
    {
        // Set under the lock: a shutdown from inside the integration reads it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_AwaitingIntegration.empty())
            return false;
        operation = m_AwaitingIntegration.front();
        m_IntegratingFront = true;
    }
    PreloadTimingRecord& timing = operation->TimingRecord();
    double start = NowSeconds();
    // What the operation runs (scripts, listeners) may throw: the queue is
    // left as it would be without the throw, which then reaches the caller.
    FirstThrow thrown;
    bool done = false;
    thrown.Run([&] { done = operation->IntegrateTimeSliced(timeSliceMilliseconds); });
    timing.timeSlicedIntegrateTime += static_cast<float>(NowSeconds() - start);
    if (!done)
    {
        bool stopped = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_IntegratingFront = false;
            // Stopped from inside the slice: nothing would drive it on, so it ends with the rest.
            stopped = m_Stopped;
            if (stopped)
            {
                m_AwaitingIntegration.pop_front();
                if (operation->MustCompleteNextFrame())
                    --m_MustCompletePending;
            }
        }
        if (stopped)
            thrown.Run([operation] { Drop(operation); });
        thrown.Rethrow();
        return false;
    }

    start = NowSeconds();
    thrown.Run([operation] { operation->IntegrateMainThread(); });
    const double end = NowSeconds();
    timing.integrateTime = static_cast<float>(end - start);
    timing.totalTime = static_cast<float>(end - operation->m_QueuedAt);
    operation->SetState(PreloadManagerOperation::kDone);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_AwaitingIntegration.pop_front();
        if (m_HoldingThread == operation)
            m_HoldingThread = nullptr;
        if (operation->MustCompleteNextFrame())
            --m_MustCompletePending;
        m_IntegratingFront = false;
    }
    m_WorkAvailable.notify_one();
    // Out of the queue first: what the completion calls may drive the queue on.
    thrown.Run([operation] { operation->NotifyCompletion(); });
    operation->Release();
    thrown.Rethrow();
    return true;
}

void PreloadManager::PartPerformed()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_PartPerformed = true;
    }
    m_Performed.notify_all();
}

bool PreloadManager::IntegratePerformingPart()
{
    PreloadManagerOperation* operation = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_PartPerformed || m_Performing == nullptr || !m_AwaitingIntegration.empty())
            return false;
        m_PartPerformed = false;
        operation = m_Performing;
        // A shutdown from inside the part's integration drops the queue's reference.
        operation->Retain();
    }
    PreloadTimingRecord& timing = operation->TimingRecord();
    const double start = NowSeconds();
    // A throw goes on once the reference taken here is let go.
    FirstThrow thrown;
    thrown.Run([operation] { operation->IntegratePerformedPart(); });
    timing.timeSlicedIntegrateTime += static_cast<float>(NowSeconds() - start);
    operation->Release();
    thrown.Rethrow();
    return true;
}

void PreloadManager::UpdatePreloading()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_TimeSliceMilliseconds);
    // The slice bounds what follows the front, never the front itself: an update
    // that came late would otherwise take nothing in.
    bool tookFront = false;
    for (;;)
    {
        bool mustComplete = false;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            mustComplete = m_MustCompletePending > 0;
            if (m_AwaitingIntegration.empty() && !m_PartPerformed)
            {
                // Still queued or being performed: the loading thread is not held, so it gets there.
                if (!mustComplete || m_Quit)
                    return;
                m_Performed.wait_for(lock, kProgressCallbackInterval);
                continue;
            }
        }
        if (IntegratePerformingPart())
        {
            if (mustComplete)
                continue;
            return;
        }
        if (!mustComplete && tookFront && Clock::now() > deadline)
            return;
        if (!IntegrateFront(m_TimeSliceMilliseconds))
            return;
        tookFront = true;
    }
}

void PreloadManager::WaitForAllAsyncOperationsToComplete()
{
    // Called from inside the front's integration: nothing may pass it, and the
    // integration under way finishes it.
    if (m_IntegratingFront)
        return;
    Clock::time_point lastProgress = Clock::now() - kProgressCallbackInterval;
    // A progress listener's throw waits for the loads the caller waits for; an
    // operation's ends the wait once that operation has ended, the first throw going on.
    FirstThrow thrown;
    const auto integrate = [&thrown](auto&& step) {
        bool threw = true;
        thrown.Run([&] {
            step();
            threw = false;
        });
        if (threw)
            thrown.Rethrow();
    };
    for (;;)
    {
        PreloadManagerOperation* front = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_Queue.empty() && m_Performing == nullptr && m_AwaitingIntegration.empty())
                break;
            if (m_AwaitingIntegration.empty())
            {
                if (!m_PartPerformed)
                    m_Performed.wait_for(lock, kProgressCallbackInterval);
                if (m_AwaitingIntegration.empty())
                {
                    lock.unlock();
                    integrate([this] { IntegratePerformingPart(); });
                    if (Clock::now() - lastProgress >= kProgressCallbackInterval)
                    {
                        lastProgress = Clock::now();
                        thrown.Run([] { GetGlobalCallbacks().sceneLoadingProgress.Invoke(true); });
                    }
                    continue;
                }
            }
            front = m_AwaitingIntegration.front();
        }
        front->SetAllowSceneActivation(true);
        integrate([this] { IntegrateFront(0); });
    }
    thrown.Rethrow();
}

bool PreloadManager::IsLoading() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Queue.empty() || m_Performing != nullptr || !m_AwaitingIntegration.empty();
}

bool PreloadManager::IsStopped() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Stopped;
}

int PreloadManager::GetLoadingPriority() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LoadingPriority;
}

void PreloadManager::SetLoadingPriority(int priority)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LoadingPriority = priority;
    if (m_Thread != nullptr)
        m_Thread->SetPriority(priority);
}

void PreloadManager::Stop()
{
    std::unique_ptr<Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopped)
            return;
        m_Stopped = true;
        m_Quit = true;
        thread = std::move(m_Thread);
    }
    m_WorkAvailable.notify_all();
    if (thread != nullptr)
        thread->WaitForExit();

    std::vector<PreloadManagerOperation*> abandoned;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        abandoned.swap(m_Queue);
        // Stopped from inside the front's integration: that integration
        // finishes it, completion and release included.
        PreloadManagerOperation* integrating = m_IntegratingFront ? m_AwaitingIntegration.front() : nullptr;
        abandoned.insert(abandoned.end(), m_AwaitingIntegration.begin() + (integrating != nullptr ? 1 : 0), m_AwaitingIntegration.end());
        m_AwaitingIntegration.clear();
        if (integrating != nullptr)
            m_AwaitingIntegration.push_back(integrating);
        m_HoldingThread = nullptr;
        m_MustCompletePending = integrating != nullptr && integrating->MustCompleteNextFrame() ? 1 : 0;
    }
    FirstThrow thrown;
    for (PreloadManagerOperation* operation : abandoned)
        thrown.Run([operation] { Drop(operation); });
    thrown.Rethrow();
}

PreloadManager& GetPreloadManager()
{
    static PreloadManager* manager = new PreloadManager();
    return *manager;
}

void StopPreloadManager()
{
    GetPreloadManager().Stop();
}

namespace
{
    void UpdatePreloadingStep()
    {
        GetPreloadManager().UpdatePreloading();
    }
}

void InstallPreloadingPlayerLoopStep()
{
    PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_UpdatePreloading] = &UpdatePreloadingStep;
}
