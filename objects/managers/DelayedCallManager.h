#pragma once

#include <cstdint>
#include <set>

#include "objects/managers/GameManager.h"

// The clock the delayed calls compare against; the time manager keeps it current.
struct DelayedCallClock
{
    double fixedTime = 0;
    double frameTime = 0;
    // The fixed time inside a fixed step, else the frame time.
    double activeTime = 0;
    int64_t frameCount = 0;
};
DelayedCallClock& GetDelayedCallClock();

using DelayedCallback = int32_t (*)(Object* object, void* userData);
using DelayedCallCleanup = void (*)(void* userData);
using DelayedCallMatch = bool (*)(void* userData, void* matchData);

// Pass bits and behaviour flags of a delayed call.
enum DelayedCallFlags : int32_t
{
    kRunFixedFrameRate = 1,
    kRunDynamicFrameRate = 2,
    kRunStartupFrame = 4,
    kWaitForNextFrame = 8,
    kRunOnClearDelayedCalls = 0x40,
};

// Callbacks that belong to an object and run later, once or repeatedly, in the
// passes their flags select.
class DelayedCallManager : public GlobalGameManager
{
    VISTREL_CLASS(DelayedCallManager, GlobalGameManager)
public:
    explicit DelayedCallManager(MemLabelId label);
    ~DelayedCallManager() override;

    void CleanupBeforeDestroy() override;
    virtual void RunDueCalls(int32_t passMask);

    void Schedule(DelayedCallback callback, int32_t instanceID, void* userData, DelayedCallCleanup cleanup, int32_t flags,
                  float delay, float repeatRate);
    void Cancel(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData);
    void CancelEither(int32_t instanceID, DelayedCallback callback, DelayedCallback other);
    bool HasPending(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData) const;
    void Clear();

private:
    struct Call
    {
        double time;
        int64_t frame;
        float repeatRate;
        bool repeats;
        void* userData;
        DelayedCallback callback;
        DelayedCallCleanup cleanup;
        int32_t instanceID;
        int32_t flags;
        int32_t passCounter;
        // How many on-clear callbacks lead to this call being scheduled.
        int32_t clearDepth;

        bool operator<(const Call& other) const { return time < other.time; }
    };
    using CallSet = std::multiset<Call>;

    // A running RunDueCalls; a callback may start another inside it.
    struct ActiveRun;

    static void RebaseOnClockReset(const void* self);
    template<typename Predicate> void EraseWhere(Predicate predicate);
    CallSet::iterator EraseCall(CallSet::iterator it);
    bool ScheduledInPass(const Call& call) const;

    CallSet m_Calls;
    // The clock as of the last schedule or pass: what a reset of it sets back.
    DelayedCallClock m_SeenClock;
    // The innermost run; each holds its resume position.
    ActiveRun* m_Runs = nullptr;
    int32_t m_PassCounter = 0;
    int32_t m_ClearDepth = 0;
};

void ScheduleDelayedCall(DelayedCallback callback, int32_t instanceID, void* userData, DelayedCallCleanup cleanup,
                         int32_t flags, float delay, float repeatRate);
void CancelDelayedCalls(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData);
void CancelDelayedCallsEither(int32_t instanceID, DelayedCallback callback, DelayedCallback other);
bool HasPendingDelayedCall(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData);
// Destroys the object after `delay` seconds of frame or fixed time, or when the manager is cleared.
void DestroyObjectDelayed(Object* object, float delay);
