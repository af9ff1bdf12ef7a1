#pragma once

#include <cstdint>

#include "objects/managers/GameManager.h"
#include "scripting/playerloop/TimeSinceStartup.h"

// One clock of the time manager.
struct TimeRecord
{
    double time = 0.0;
    double previousTime = 0.0;
    double unscaledTime = 0.0;
    float delta = 0.0f;
    float unscaledDelta = 0.0f;
    float smoothDelta = 0.0f;
    // Bias correction of the smoothed delta; 0 restarts the smoothing.
    float smoothingWeight = 0.0f;
    float inverseDelta = 0.0f;
};

// The frame clock: game time and its scale, real time, the fixed-rate clock
// that repeats the fixed-update phase, and the frame counters. Main thread only.
class TimeManager : public GlobalGameManager
{
    VISTREL_CLASS(TimeManager, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    using Clock = double (*)();
    // Runs incremental collection for at most the given nanoseconds.
    using IncrementalCollector = void (*)(uint64_t budgetNanoseconds);

    static constexpr float kDefaultFixedTimestep = 0.02f;
    static constexpr float kDefaultMaximumDeltaTime = 1.0f / 3.0f;
    static constexpr float kDefaultMaximumParticleDeltaTime = 0.03f;
    static constexpr int kFrameHistorySize = 100;

    enum FrameHookMode
    {
        kFrameBegin = 0,
        kFrameEnd = 1,
    };

    // Resets the clock as the world-playing flag says.
    explicit TimeManager(MemLabelId label, Clock clock = &GetTimeSinceStartup);

    // Advances the frame clock to the clock value `now`.
    virtual void Update(double now);
    // The fixed-update phase's loop condition: true while a fixed step is due;
    // the step's values are the active record meanwhile.
    bool StepFixedTime();
    bool IsFixedStepDue() const;
    void FrameHook(int mode);
    void ResetTime(bool playing);
    void DidLoadLevel();
    void SetFirstFrame() { m_FirstFrame = true; }

    // Settings back to their defaults.
    void Reset() override;
    // After loading: clamps the settings as their setters do.
    void CheckConsistency() override;
    void AwakeFromLoad(int32_t mode) override;

    void SetFixedDeltaTime(float value);
    void SetMaximumDeltaTime(float value);
    void SetMaximumParticleDeltaTime(float value);
    // NaN, negative scales and scales above 100 are refused with an error.
    void SetTimeScale(float value);
    // Stored as it is; a frame advances by at most ten seconds of it.
    void SetCaptureDeltaTime(float value) { m_CaptureDeltaTime = value; }

    const TimeRecord& GetActive() const { return m_Active; }
    const TimeRecord& GetFixed() const { return m_Fixed; }
    const TimeRecord& GetDynamic() const { return m_Dynamic; }
    float GetDeltaTime() const { return m_Active.delta; }
    double GetTimeSinceLevelLoad() const { return m_Active.time + m_LevelLoadOffset; }
    float GetFixedDeltaTime() const { return m_Fixed.delta; }
    float GetMaximumDeltaTime() const { return m_MaximumDeltaTime; }
    float GetMaximumParticleDeltaTime() const { return m_MaximumParticleDeltaTime; }
    float GetTimeScale() const { return m_TimeScale; }
    float GetCaptureDeltaTime() const { return m_CaptureDeltaTime; }
    int64_t GetFrameCount() const { return m_FrameCount; }
    int32_t GetRenderedFrameCount() const { return m_RenderedFrameCount; }
    bool IsInFixedTimeStep() const { return m_InFixedTimeStep; }
    double GetFrameStartTime() const { return m_FrameStartTime; }
    double GetRealtimeSinceStartup() const { return m_Clock() - m_StartupTime; }

    // Null while the collector does not work incrementally.
    static void SetIncrementalCollector(IncrementalCollector collector);

private:
    // Keeps the delayed calls' clock current.
    void PublishClock() const;
    double ShortestRecentFrame() const;
    void AdvanceDynamic(double now, double newTime);

    Clock m_Clock;
    TimeRecord m_Fixed;
    TimeRecord m_Dynamic;
    TimeRecord m_Active;
    bool m_SkipNextUpdate = false;
    bool m_FirstFrame = false;
    bool m_FirstFixedStep = false;
    int64_t m_FrameCount = 0;
    int32_t m_RenderedFrameCount = 0;
    float m_CaptureDeltaTime = 0.0f;
    double m_ClockOffset = 0.0;
    double m_StartupTime = 0.0;
    double m_LevelLoadOffset = 0.0;
    bool m_InFixedTimeStep = false;
    float m_TimeScale = 1.0f;
    float m_MaximumDeltaTime = kDefaultMaximumDeltaTime;
    float m_MaximumParticleDeltaTime = kDefaultMaximumParticleDeltaTime;
    double m_FrameStartTime = 0.0;
    double m_FrameStartHistory[kFrameHistorySize] = {};
};

// The time manager of the manager context; the pointer form is null before the managers exist.
TimeManager* GetTimeManagerPtr();
TimeManager& GetTimeManager();

// Loop condition of the default fixed-update phase; false without a time manager.
bool StepFixedTimeCondition();

// -1 while no explicit rate was asked for.
int32_t GetTargetFrameRate();
// Stores the rate and hands it, unchanged, to the application controller.
void SetTargetFrameRate(int32_t rate);
// The application controller's frame-rate callback; the platform layer
// installs it with its controller (null: nobody is told).
using ApplicationFrameRateCallback = void (*)(int32_t rate);
void SetApplicationFrameRateCallback(ApplicationFrameRateCallback callback);
