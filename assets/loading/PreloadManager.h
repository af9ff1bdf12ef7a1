#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class PreloadManagerOperation;
class Thread;

// Runs asynchronous loads: the thread "Loading.PreloadManager" performs the
// queued operations, highest priority first (queue order among equals), and
// the main thread integrates the performed ones in the order they were
// performed, a time slice per frame.
class PreloadManager
{
public:
    static constexpr int kDefaultLoadingPriority = 1;
    static constexpr int32_t kDefaultIntegrationTimeSliceMilliseconds = 2;

    PreloadManager();
    ~PreloadManager();
    PreloadManager(const PreloadManager&) = delete;
    PreloadManager& operator=(const PreloadManager&) = delete;

    // Takes a reference; starts the loading thread on first use. After Stop
    // the operation is refused: it is dropped as Stop drops the queued ones.
    void AddToQueue(PreloadManagerOperation* operation);
    // Main thread, once per frame: integrates performed operations for at most
    // the time slice. An operation that must complete next frame is waited for
    // and integrated with those ahead of it, unless one ahead holds its activation.
    // An operation's throw reaches the caller once the operation has ended (or,
    // thrown from its time slice, is left to the next update).
    void UpdatePreloading();
    // Main thread: integrates until nothing is queued or running. Held scene
    // activations are released, since the caller waits for everything. From
    // inside an operation's integration it returns at once; completion
    // callbacks run once their operation has left the queue and may call it.
    // A loading-progress listener's throw reaches the caller once nothing is
    // left; an operation's once that operation has ended.
    void WaitForAllAsyncOperationsToComplete();
    // True while operations are queued, being performed or awaiting integration.
    bool IsLoading() const;
    // True once Stop has run: operations added are refused from then on.
    bool IsStopped() const;

    int GetLoadingPriority() const;
    // Applies at once to a running loading thread.
    void SetLoadingPriority(int priority);
    void SetIntegrationTimeSlice(int32_t milliseconds) { m_TimeSliceMilliseconds = milliseconds; }

    // Shutdown: the operation being performed finishes, the thread exits, and
    // every operation not yet integrated is dropped: its completion callback
    // cancelled, told so (see EndDropped), the manager's reference released.
    // Called from inside an operation's integration, that operation still
    // completes when its integration ends, or is dropped then when its time
    // slice did not finish it.
    void Stop();

private:
    friend class PreloadManagerOperation;
    static void* LoadingThreadEntry(void* self);
    void LoadingThreadLoop();
    // The queued operation to perform next, left queued; null when the queue is empty.
    PreloadManagerOperation* PeekNextLocked();
    // Whether the loading thread may take the next operation now.
    bool CanPerformNextLocked();
    void InsertLocked(PreloadManagerOperation* operation);
    static bool PerformsLater(const PreloadManagerOperation* a, const PreloadManagerOperation* b);
    // False when the front operation is held (its activation not yet allowed).
    bool IntegrateFront(int32_t timeSliceMilliseconds);
    void PartPerformed();
    // Lets the operation being performed take in its performed part, when it
    // reported one and nothing performed before it waits; false otherwise.
    bool IntegratePerformingPart();
    void StartThreadLocked();
    // An operation that will never be integrated: its completion is cancelled,
    // it ends when it can, and the manager's reference goes.
    static void Drop(PreloadManagerOperation* operation);

    mutable std::mutex m_Mutex;
    std::condition_variable m_WorkAvailable;
    std::condition_variable m_Performed;
    // Ordered so that the next operation to perform is the last.
    std::vector<PreloadManagerOperation*> m_Queue;
    uint32_t m_SortedGeneration = 0;
    std::deque<PreloadManagerOperation*> m_AwaitingIntegration;
    PreloadManagerOperation* m_Performing = nullptr;
    bool m_PartPerformed = false;
    // Performed but not releasing the loading thread: nothing else runs until it is done.
    PreloadManagerOperation* m_HoldingThread = nullptr;
    // Main thread: the front operation is being integrated; set under the lock.
    bool m_IntegratingFront = false;
    // Operations not yet integrated that must complete next frame.
    int32_t m_MustCompletePending = 0;
    uint64_t m_NextQueueOrder = 0;
    bool m_Quit = false;
    bool m_Stopped = false;
    int m_LoadingPriority = kDefaultLoadingPriority;
    int32_t m_TimeSliceMilliseconds = kDefaultIntegrationTimeSliceMilliseconds;
    std::unique_ptr<Thread> m_Thread;
};

// The process's preload manager, made on first use.
PreloadManager& GetPreloadManager();
// Player shutdown: stops the process's preload manager (see PreloadManager::Stop).
void StopPreloadManager();
// Fills the player loop's preloading cell with the process manager's update.
void InstallPreloadingPlayerLoopStep();
