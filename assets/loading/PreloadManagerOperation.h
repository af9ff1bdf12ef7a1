#pragma once

#include <atomic>
#include <cstdint>

#include "objects/managers/AsyncOperation.h"

// Seconds spent in each stage of an operation, reported once it completes.
struct PreloadTimingRecord
{
    float backgroundTime = 0.0f;      // perform, on the loading thread
    float integrateTime = 0.0f;       // final integration, main thread
    float timeSlicedIntegrateTime = 0.0f;
    float totalTime = 0.0f;           // queued to done
};

class PreloadManager;

// One unit of work of the preload manager: performed on the loading thread,
// then integrated on the main thread, in queue order.
class PreloadManagerOperation : public AsyncOperation
{
public:
    enum State : int32_t
    {
        kQueued = 0,
        kPerformed = 1,
        kDone = 2,
    };

    explicit PreloadManagerOperation(MemLabelId label) : AsyncOperation(label) {}

    State GetState() const { return m_State.load(std::memory_order_acquire); }
    bool IsDone() const override { return GetState() == kDone; }
    float GetProgress() const override { return m_Progress.load(std::memory_order_relaxed); }
    int32_t GetPriority() const override { return m_Priority.load(std::memory_order_relaxed); }
    void SetPriority(int32_t priority) override;
    bool GetAllowSceneActivation() const override { return m_AllowActivation.load(std::memory_order_acquire); }
    void SetAllowSceneActivation(bool allow) override { m_AllowActivation.store(allow, std::memory_order_release); }

    // Loading thread.
    virtual void Perform() {}
    // Main thread, once per update until it answers true (done); an operation
    // that may not finish yet (activation held) answers false.
    virtual bool IntegrateTimeSliced(int32_t /*timeSliceMilliseconds*/) { return true; }
    // Main thread, once, right before completion.
    virtual void IntegrateMainThread() {}
    // Integrated by the first update after it is queued, waited for if still
    // being read, whatever the time slice; fixed for the operation's life.
    virtual bool MustCompleteNextFrame() const { return false; }
    // False keeps the loading thread waiting until this operation is done, so
    // nothing else is read while its objects await integration; it is itself
    // read only once the operations ahead of it are integrated.
    virtual bool CanReleaseLoadingThread() const { return true; }
    virtual const char* GetDebugName() const { return "PreloadManagerOperation"; }
    // On the thread that stopped the queue, which dropped it before its
    // integration ended (its completion cancelled): true when it ended then,
    // and so reads done; one that throws has ended, the throw going to the stop's caller.
    virtual bool EndDropped() { return false; }
    // Main thread, while Perform runs, after it reported a part performed:
    // takes in what is performed so far.
    virtual void IntegratePerformedPart() {}
    const PreloadTimingRecord& GetTimingRecord() const { return m_Timing; }

protected:
    void SetProgress(float progress) { m_Progress.store(progress, std::memory_order_relaxed); }
    // Loading thread, from Perform: a part can be integrated before the rest.
    void ReportPartPerformed();
    PreloadTimingRecord& TimingRecord() { return m_Timing; }

private:
    friend class PreloadManager;
    void SetState(State state) { m_State.store(state, std::memory_order_release); }
    // Bumped by every priority change, so queues know when to sort again.
    static uint32_t PriorityGeneration();

    std::atomic<State> m_State{kQueued};
    std::atomic<float> m_Progress{0.0f};
    std::atomic<int32_t> m_Priority{0};
    std::atomic<bool> m_AllowActivation{true};
    PreloadTimingRecord m_Timing;
    uint64_t m_QueueOrder = 0;
    // The priority the queue is ordered by, read under the queue's lock.
    int32_t m_QueuedPriority = 0;
    double m_QueuedAt = 0.0;
    PreloadManager* m_Manager = nullptr;
};
