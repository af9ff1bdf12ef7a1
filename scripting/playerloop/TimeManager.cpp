#include "scripting/playerloop/TimeManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/ClampWithNaN.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(TimeManager, 5, {});

namespace
{
    constexpr float kMinimumDelta = 1e-5f;
    constexpr float kMinimumFixedTimestep = 0.0001f;
    constexpr float kMaximumFixedTimestep = 10.0f;
    // Game time runs up to this many times the maximum delta per frame, and the
    // fixed phase steps through all of it: a far larger scale (or infinity)
    // would keep the frame in fixed steps for good.
    constexpr float kMaximumTimeScale = 100.0f;
    // The most game time (before the scale) one capture frame advances: the fixed
    // phase steps through all of it, so a far larger or infinite capture step
    // would keep the frame in fixed steps for good. Every capture rate down to
    // one frame in ten seconds stays exact at fixed steps of 0.2 ms or more.
    constexpr float kMaximumCaptureDeltaTime = 10.0f;
    // Whatever the maximum delta, scale, capture step and fixed step (even an
    // infinite maximum with the smallest step), one frame advances game time by
    // no more than this many fixed steps: the fixed phase runs them all in that frame.
    constexpr double kMaximumFixedStepsPerFrame = 50000.0;

    TimeManager::IncrementalCollector s_IncrementalCollector = nullptr;
    // Also read by the presenting thread, which paces each drawable by it.
    std::atomic<int32_t> s_TargetFrameRate{-1};
    ApplicationFrameRateCallback s_ApplicationFrameRateCallback = nullptr;

    float ClampFixedTimestep(float value)
    {
        if (std::isnan(value))
            value = 0.0f;
        return value < kMinimumFixedTimestep ? kMinimumFixedTimestep : std::min(value, kMaximumFixedTimestep);
    }

    // A maximum delta never falls below the fixed timestep; NaN counts as 0.
    float AtLeast(float value, float floor)
    {
        return value >= floor ? value : floor;
    }
}

TimeManager::TimeManager(MemLabelId label, Clock clock) : GlobalGameManager(label), m_Clock(clock)
{
    m_Fixed.delta = kDefaultFixedTimestep;
    ResetTime(PlayModeActive());
}

void TimeManager::PublishClock() const
{
    DelayedCallClock& clock = GetDelayedCallClock();
    clock.fixedTime = m_Fixed.time;
    clock.frameTime = m_Dynamic.time;
    clock.activeTime = m_Active.time;
    clock.frameCount = m_FrameCount;
}

void TimeManager::Reset()
{
    m_Fixed.delta = kDefaultFixedTimestep;
    m_TimeScale = 1.0f;
    m_MaximumDeltaTime = kDefaultMaximumDeltaTime;
    m_MaximumParticleDeltaTime = kDefaultMaximumParticleDeltaTime;
}

template<class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Fixed.delta, "Fixed Timestep");
    transfer.Transfer(m_MaximumDeltaTime, "Maximum Allowed Timestep");
    transfer.Transfer(m_TimeScale, "m_TimeScale");
    transfer.Transfer(m_MaximumParticleDeltaTime, "Maximum Particle Timestep");
}

VISTREL_IMPLEMENT_TRANSFER(TimeManager)

void TimeManager::CheckConsistency()
{
    m_Fixed.delta = ClampFixedTimestep(m_Fixed.delta);
    m_MaximumDeltaTime = AtLeast(m_MaximumDeltaTime, m_Fixed.delta);
    m_MaximumParticleDeltaTime = AtLeast(m_MaximumParticleDeltaTime, m_Fixed.delta);
    // A stored scale the setter would refuse; NaN keeps the default.
    m_TimeScale = ClampWithNaN(m_TimeScale, 0.0f, kMaximumTimeScale, 1.0f);
}

void TimeManager::AwakeFromLoad(int32_t)
{
    m_Fixed.inverseDelta = 1.0f / m_Fixed.delta;
    m_Fixed.smoothDelta = m_Fixed.delta;
}

void TimeManager::Update(double now)
{
    ++m_FrameCount;
    ++m_RenderedFrameCount;

    const double realTime = now - m_StartupTime;
    const float unscaledStep = static_cast<float>(realTime - m_Dynamic.unscaledTime);
    if (unscaledStep < kMinimumDelta)
    {
        m_Dynamic.unscaledDelta = kMinimumDelta;
    }
    else
    {
        m_Dynamic.unscaledDelta = unscaledStep;
        m_Dynamic.unscaledTime = realTime;
    }

    const double oldTime = m_Dynamic.time;
    const float scale = m_TimeScale;
    bool restart = false;
    double newTime;
    if (m_CaptureDeltaTime > 0.0f)
    {
        newTime = oldTime + std::min(m_CaptureDeltaTime, kMaximumCaptureDeltaTime) * scale;
        restart = m_FirstFrame;
    }
    else if (m_SkipNextUpdate)
    {
        m_SkipNextUpdate = false;
        PublishClock();
        return;
    }
    else if (m_FirstFrame)
    {
        newTime = oldTime + scale * kDefaultFixedTimestep;
        restart = true;
    }
    else
    {
        // A stall longer than the maximum delta advances the game by that much
        // only; the clock offset absorbs the rest.
        const double target = now - m_ClockOffset;
        const double elapsed = target - oldTime;
        if (elapsed > m_MaximumDeltaTime)
            newTime = oldTime + m_MaximumDeltaTime * scale;
        else if (elapsed < kMinimumDelta)
            newTime = oldTime + scale * kMinimumDelta;
        else if (std::fabs(scale - 1.0f) <= 1e-6f)
            newTime = target;
        else
            newTime = oldTime + static_cast<float>(elapsed) * scale;
    }

    newTime = std::min(newTime, oldTime + kMaximumFixedStepsPerFrame * m_Fixed.delta);
    AdvanceDynamic(now, newTime);
    if (restart)
    {
        m_FirstFrame = false;
        m_Dynamic.smoothingWeight = 0.0f;
    }
    PublishClock();
}

void TimeManager::AdvanceDynamic(double now, double newTime)
{
    TimeRecord& record = m_Dynamic;
    record.previousTime = record.time;
    record.time = newTime;
    const float delta = static_cast<float>(newTime - record.previousTime);
    record.delta = delta;
    record.inverseDelta = delta > kMinimumDelta ? 1.0f / delta : 1.0f;
    record.smoothingWeight = record.smoothingWeight * 0.8f + 0.2f;
    const float k = 0.2f / record.smoothingWeight;
    record.smoothDelta = k * delta + (1.0f - k) * record.smoothDelta;
    m_Active = record;
    m_ClockOffset = now - newTime;
}

bool TimeManager::IsFixedStepDue() const
{
    return m_Fixed.time + m_Fixed.delta <= m_Dynamic.time || m_FirstFixedStep;
}

bool TimeManager::StepFixedTime()
{
    // The frame's game time was bounded in the fixed step of its time update; a
    // step lowered since (from a Start or a FixedUpdate) would need more steps
    // to reach it: the fixed clock skips what lies beyond the bound.
    m_Fixed.time = std::max(m_Fixed.time, m_Dynamic.time - kMaximumFixedStepsPerFrame * m_Fixed.delta);
    const double next = m_Fixed.time + m_Fixed.delta;
    if (next > m_Dynamic.time && !m_FirstFixedStep)
    {
        m_Active = m_Dynamic;
        m_InFixedTimeStep = false;
        PublishClock();
        return false;
    }

    m_Fixed.previousTime = m_Fixed.time;
    // The first step after a reset runs at the fixed time where it stands.
    if (!m_FirstFixedStep)
        m_Fixed.time = next;
    if (m_TimeScale != 0.0f)
    {
        // The frame advanced at the scale of its time update: one lowered since
        // (from a FixedUpdate) would map this step back before earlier steps.
        const double unscaled =
            std::max(m_Fixed.unscaledTime, m_Dynamic.unscaledTime + (m_Fixed.time - m_Dynamic.time) / m_TimeScale);
        m_Fixed.unscaledDelta = static_cast<float>(unscaled - m_Fixed.unscaledTime);
        m_Fixed.unscaledTime = unscaled;
    }
    m_Active = m_Fixed;
    m_InFixedTimeStep = true;
    m_FirstFixedStep = false;
    PublishClock();
    return true;
}

void TimeManager::ResetTime(bool playing)
{
    m_Dynamic.time = 0.0;
    m_Dynamic.previousTime = 0.0;
    m_Dynamic.unscaledTime = 0.0;
    if (playing)
    {
        m_Dynamic.delta = kDefaultFixedTimestep;
        m_Dynamic.unscaledDelta = kDefaultFixedTimestep;
        m_Dynamic.inverseDelta = 1.0f / kDefaultFixedTimestep;
    }
    else
    {
        m_Dynamic.delta = 0.0f;
        m_Dynamic.inverseDelta = 0.0f;
    }
    m_Dynamic.smoothDelta = 0.0f;
    m_Dynamic.smoothingWeight = 0.0f;

    m_Fixed.time = 0.0;
    m_Fixed.previousTime = 0.0;
    m_Fixed.unscaledTime = 0.0;
    m_Fixed.unscaledDelta = m_Fixed.delta;
    m_Fixed.inverseDelta = 1.0f / m_Fixed.delta;

    m_Active = m_Dynamic;
    m_SkipNextUpdate = true;
    m_FirstFrame = true;
    m_FirstFixedStep = true;
    m_FrameCount = 0;
    m_RenderedFrameCount = 0;

    m_StartupTime = m_Clock();
    m_ClockOffset = m_StartupTime;
    m_LevelLoadOffset = 0.0;
    m_CaptureDeltaTime = 0.0f;

    PublishClock();
    GetGlobalCallbacks().didResetTime.Invoke();
}

void TimeManager::DidLoadLevel()
{
    m_LevelLoadOffset = -m_Active.time;
    m_SkipNextUpdate = true;
    m_FirstFrame = true;
}

double TimeManager::ShortestRecentFrame() const
{
    double shortest = 0.0;
    for (int i = 0; i + 1 < kFrameHistorySize; ++i)
    {
        const double frame = m_FrameStartHistory[i + 1] - m_FrameStartHistory[i];
        if (frame > 0.0 && (shortest == 0.0 || frame < shortest))
            shortest = frame;
    }
    return shortest;
}

void TimeManager::FrameHook(int mode)
{
    if (mode == kFrameBegin)
    {
        m_FrameStartTime = m_Clock();
        m_FrameStartHistory[m_FrameCount % kFrameHistorySize] = m_FrameStartTime;
        return;
    }
    if (mode != kFrameEnd || s_IncrementalCollector == nullptr)
        return;

    // Collect garbage in what the shortest recent frame leaves of this one.
    const double shortest = ShortestRecentFrame();
    if (shortest <= 0.0)
        return;
    const double budget = std::max(shortest - (m_Clock() - m_FrameStartTime) - 0.001, 0.001);
    s_IncrementalCollector(static_cast<uint64_t>(budget * 1e9));
}

void TimeManager::SetFixedDeltaTime(float value)
{
    value = ClampFixedTimestep(value);
    m_Fixed.delta = value;
    m_Fixed.inverseDelta = 1.0f / value;
    m_Fixed.smoothDelta = value;
    if (value > m_MaximumDeltaTime)
        m_MaximumDeltaTime = value;
}

void TimeManager::SetMaximumDeltaTime(float value)
{
    m_MaximumDeltaTime = AtLeast(value, m_Fixed.delta);
}

void TimeManager::SetMaximumParticleDeltaTime(float value)
{
    m_MaximumParticleDeltaTime = AtLeast(value, m_Fixed.delta);
}

void TimeManager::SetTimeScale(float value)
{
    if (std::isnan(value))
    {
        LogFormat(kLogError, "Time.timeScale cannot be NaN");
        return;
    }
    if (value < 0.0f)
    {
        LogFormat(kLogError, "Time.timeScale is out of range. The value cannot be less than %.1f", 0.0);
        return;
    }
    if (value > kMaximumTimeScale)
    {
        LogFormat(kLogError, "Time.timeScale is out of range. The value cannot be greater than %.1f", double(kMaximumTimeScale));
        return;
    }
    m_TimeScale = value;
}

void TimeManager::SetIncrementalCollector(IncrementalCollector collector)
{
    s_IncrementalCollector = collector;
}

TimeManager* GetTimeManagerPtr()
{
    return static_cast<TimeManager*>(ManagerContextTryGet(ManagerContext::kTimeManager));
}

TimeManager& GetTimeManager()
{
    return *static_cast<TimeManager*>(GetManagerFromContext(ManagerContext::kTimeManager));
}

bool StepFixedTimeCondition()
{
    TimeManager* time = GetTimeManagerPtr();
    return time != nullptr && time->StepFixedTime();
}

int32_t GetTargetFrameRate()
{
    return s_TargetFrameRate;
}

void SetTargetFrameRate(int32_t rate)
{
    s_TargetFrameRate = rate;
    if (s_ApplicationFrameRateCallback != nullptr)
        s_ApplicationFrameRateCallback(rate);
}

void SetApplicationFrameRateCallback(ApplicationFrameRateCallback callback)
{
    s_ApplicationFrameRateCallback = callback;
}
