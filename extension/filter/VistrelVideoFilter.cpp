#include "extension/filter/VistrelVideoFilter.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>

#include "api/MessageLog.h"
#include "core/math/SaturatedInt32.h"
#include "core/utilities/FirstThrow.h"
#include "extension/bridge/VistrelBridge.h"
#include "extension/json/JsonDocument.h"
#include "extension/material/MaterialController.h"

namespace
{
int64_t WallClockMs()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return (int64_t(now.tv_sec) * 1000000 + now.tv_usec) / 1000;
}

std::atomic<VistrelVideoFilter::Clock> s_Clock{WallClockMs};
std::atomic<VistrelVideoFilter::EventTaken> s_EventTaken{nullptr};
std::atomic<VistrelVideoFilter::RunRequested> s_RunRequested{nullptr};
std::atomic<VistrelVideoFilter::Detached> s_Detached{nullptr};
}  // namespace

void VistrelVideoFilter::SetClock(Clock clock)
{
    s_Clock = clock != nullptr ? clock : WallClockMs;
}

void VistrelVideoFilter::SetEventTakenHook(EventTaken hook)
{
    s_EventTaken = hook;
}

void VistrelVideoFilter::SetRunRequestedHook(RunRequested hook)
{
    s_RunRequested = hook;
}

void VistrelVideoFilter::SetDetachedHook(Detached hook)
{
    s_Detached = hook;
}

namespace
{
// Posted as the event "vistrel": {"code":code,"message":message}.
void PostError(rtckit::ExtensionControl& control, int32_t code, const std::string& message)
{
    JsonDocument event;
    event.makeObject();
    event.setInt("code", code);
    event.setString("message", message);
    control.postEvent("vistrel", event.print().c_str());
}
}  // namespace

// The kit is called with the mutex released: it may call the filter back
// (a property, a new start) before it returns.
rtckit::RefPtr<rtckit::ExtensionControl> VistrelFilterObserver::currentControl()
{
    std::lock_guard lock(mutex_);
    return control_;
}

void VistrelFilterObserver::onStartResult(bool success, int32_t code, const std::string& message)
{
    const rtckit::RefPtr<rtckit::ExtensionControl> control = currentControl();
    if (control == nullptr)
        return;
    PostError(*control, code, message);
    control->printLog(1, "[vistrel] :onStartResult: sucess:%d, err_code:%d, message:%s", success, code, LoggableText(message).c_str());
}

void VistrelFilterObserver::onFatalError(int32_t code, const std::string& message)
{
    const rtckit::RefPtr<rtckit::ExtensionControl> control = currentControl();
    if (control == nullptr)
        return;
    PostError(*control, code, message);
    control->printLog(1, "[vistrel] :onFatalError: err_code:%d, message:%s", code, LoggableText(message).c_str());
}

void VistrelFilterObserver::onEvent(const std::string& key, const std::string& message)
{
    rtckit::RefPtr<rtckit::ExtensionControl> control;
    rtckit::RefPtr<rtckit::ExtensionControl> filterControl;
    {
        std::lock_guard lock(mutex_);
        // Said between a "destroy" and the next start, it is the stopped run's: for the kit alone.
        if (filter_ != nullptr && !filter_->destroyed_)
        {
            if (MaterialController::HandlesEngineMessage(key))
                filter_->events_.emplace_back(key, message);
            // The run ended, also one the host stopped before a start it then refused.
            else if (key == "uninitializeFinish")
                filter_->runStopped_ = true;
            if (filter_->controller_ != nullptr)
                filter_->controller_->noteEngineState(key, message);
        }
        if (filter_ != nullptr)
            filterControl = filter_->control_;
        control = control_;
    }
    if (control == nullptr)
        return;
    if (key == "firstRender" && filterControl != nullptr)
        filterControl->printLog(1, "[vistrel] : setFirstRender :%d,", 1);
    control->postEvent(key.c_str(), message.c_str());
    control->printLog(1, "[vistrel] :onEvent: key:%s, message:%s", LoggableText(key).c_str(), LoggableText(message).c_str());
}

VistrelVideoFilter::VistrelVideoFilter()
{
    controller_ = rtckit::RefPtr<MaterialController>(new MaterialController);
    bridge_ = rtckit::RefPtr<VistrelBridge>(new VistrelBridge);
    observer_ = std::make_shared<VistrelFilterObserver>(this);
    bridge_->addObserver(observer_);
    controller_->setBridge(bridge_);
}

VistrelVideoFilter::~VistrelVideoFilter()
{
    {
        std::lock_guard lock(observer_->mutex_);
        observer_->filter_ = nullptr;
        observer_->control_.reset();
    }
    control_.reset();
    events_.clear();
    bridge_.reset();
    controller_.reset();
    observer_.reset();
}

void VistrelVideoFilter::lastReferenceGone() const
{
    bridge_->forgetQueuedStarts();
}

void VistrelVideoFilter::setEnabled(bool enabled)
{
    std::lock_guard lock(switchMutex_);
    switchWithLock(enabled);
}

void VistrelVideoFilter::switchWithLock(bool enabled)
{
    enabled_.store(enabled, std::memory_order_relaxed);
    if (enabled && bridge_ != nullptr)
        bridge_->addObserver(observer_);
}

rtckit::RefPtr<rtckit::ExtensionControl> VistrelVideoFilter::control() const
{
    std::lock_guard lock(observer_->mutex_);
    return control_;
}

int32_t VistrelVideoFilter::start(rtckit::RefPtr<rtckit::ExtensionControl> control)
{
    rtckit::RefPtr<rtckit::ExtensionControl> replaced;  // let go of outside the lock
    {
        std::lock_guard lock(observer_->mutex_);
        replaced = std::exchange(control_, control);
        if (control != nullptr)
            observer_->control_ = control;
    }
    if (control != nullptr)
    {
        controller_->setControl(control);
        control->printLog(1, "[vistrel] :%s control start", "start");
    }
    return 0;
}

int32_t VistrelVideoFilter::adaptVideoFrame(const rtckit::RefPtr<rtckit::VideoFrameObject>& input,
                                            rtckit::RefPtr<rtckit::VideoFrameObject>& output)
{
    if (!enabled())
        return 1;
    if (bridge_ == nullptr)
        return 2;
    output = input;
    if (output == nullptr)
        return 2;
    const Clock clock = s_Clock;
    const int64_t started = clock();
    if (bridge_->renderFrame(output->frame, output->frame) == 0)
    {
        const rtckit::RefPtr<rtckit::ExtensionControl> control = this->control();
        // The wall clock may be set back during a frame: that frame cost nothing rather than a negative time.
        const int64_t cost = std::max<int64_t>(clock() - started, 0);
        ++frameCount_;
        totalCostMs_ += cost;
        averageCostMs_ = float(totalCostMs_) / float(frameCount_);
        if (frameCount_ % kStatisticsInterval == 0)
        {
            frameCount_ = 0;
            totalCostMs_ = 0;
            if (control != nullptr)
                control->printLog(1, "[vistrel] :adaptVideoFrame avg cost: %.1f interval: %d", double(averageCostMs_),
                                  int(kStatisticsInterval));
        }
        if (control != nullptr)
        {
            // A clock set forward by weeks makes an average past the counter's range: it holds at the top.
            control->reportCounter(kAverageCostCounter, SaturatedInt32(std::roundf(averageCostMs_)));
            int32_t gpuFrameTime = 0;
            if (bridge_->getProperty("GPURenderFrameTime", &gpuFrameTime, sizeof gpuFrameTime) == 0)
                control->reportCounter(kGpuFrameTimeCounter, gpuFrameTime);
        }
    }
    drainEvents();
    return 0;
}

void VistrelVideoFilter::drainEvents()
{
    if (controller_ == nullptr)
        return;
    for (;;)
    {
        std::pair<std::string, std::string> event;
        uint64_t run = 0;
        {
            std::lock_guard lock(observer_->mutex_);
            if (events_.empty())
                return;
            event = std::move(events_.front());
            events_.pop_front();
            // Read with the message: a "destroy" empties the queue before it forgets the run.
            run = controller_->engineRun();
        }
        if (const EventTaken hook = s_EventTaken)
            hook();
        controller_->handleEngineMessageOfRun(run, event.first, event.second);
    }
}

void VistrelVideoFilter::clearEventsOfStoppingRun()
{
    std::lock_guard lock(observer_->mutex_);
    events_.clear();
    runStopped_ = true;
    destroyed_ = true;
}

bool VistrelVideoFilter::clearEventsOfStoppedRun()
{
    std::lock_guard lock(observer_->mutex_);
    destroyed_ = false;
    if (!runStopped_)
        return false;
    events_.clear();
    runStopped_ = false;
    return true;
}

void VistrelVideoFilter::request(const std::string& key, std::string value)
{
    {
        std::lock_guard lock(requestsMutex_);
        requests_.emplace_back(key, std::move(value));
        if (requestUnderWay_)
            return;
        requestUnderWay_ = true;
    }
    // A kit's answer may throw back through the bridge: the requests queued behind
    // were answered as taken, so they are still made, and the first throw goes on after.
    FirstThrow first;
    for (;;)
    {
        std::pair<std::string, std::string> next;
        {
            std::lock_guard lock(requestsMutex_);
            if (requests_.empty())
            {
                requestUnderWay_ = false;
                break;
            }
            next = std::move(requests_.front());
            requests_.pop_front();
        }
        first.Run([this, &next] { makeRequest(next.first, next.second); });
    }
    first.Rethrow();
}

void VistrelVideoFilter::makeRequest(const std::string& key, const std::string& value)
{
    if (key == "vistrel_force_param")
        force(value);
    // Read as the command is made: a force off or on queued before it has the say.
    if (!enabled())
        return;
    if (key == "initialize" || key == "destroy")
        makeRun(key == "initialize");
    else if (key == "loadMaterial")
    {
        const JsonDocument param(value.c_str());
        std::string path, view;
        if (param.getString("path", path) && param.getString("view", view))
            controller_->loadMaterialAtPath(MaterialController::ReadViewId(view), path);
    }
    else if (key == "unloadMaterial")
    {
        const JsonDocument param(value.c_str());
        if (std::string path; param.getString("path", path))
            controller_->unloadMaterialAtPath(path);
    }
    else
    {
        // Noted before it goes: on the main thread the engine answers before the send returns.
        if (key == "unloadScene")
            controller_->noteHostUnload();
        bridge_->setProperty(key.c_str(), value.data(), value.size());
    }
}

void VistrelVideoFilter::makeRun(bool start)
{
    if (start)
    {
        // The engine refuses a start while it runs and the run goes on: what it
        // said is still for the next frame (a loaded scene's answer adds its views).
        if (clearEventsOfStoppedRun())
            controller_->forgetQueuedMessages();
    }
    else
    {
        clearEventsOfStoppingRun();
        controller_->forgetEngineRun();
    }
    if (const RunRequested hook = s_RunRequested)
        hook();
    if (start)
        bridge_->initialize();
    else
        bridge_->destroy();
}

int32_t VistrelVideoFilter::setProperty(const char* key, const void* value, size_t size)
{
    if (key == nullptr || value == nullptr || key[0] == '\0')
        return -1;
    if (bridge_ == nullptr)
        return 0;
    // Queued as any command: a force off must not jump the commands asked before it.
    request(key, std::string(static_cast<const char*>(value), size));
    return 0;
}

void VistrelVideoFilter::force(const std::string& value)
{
    const JsonDocument param(value.c_str());
    if (!param.hasMember("force_disable"))
        return;
    const bool disable = param.getBool("force_disable", false);
    {
        // Detached and switched off in one step: the kit switching it on from its
        // thread comes wholly before or after (as it reads the log line: after).
        std::lock_guard lock(switchMutex_);
        if (disable)
            bridge_->removeObserver(observer_.get());
        if (const Detached hook = s_Detached; hook != nullptr && disable)
            hook();
        switchWithLock(!disable);
    }
    if (const auto control = this->control(); control != nullptr)
        control->printLog(1, "[vistrel]: recieve force_disable: %d", disable);
}

int32_t VistrelVideoFilter::getProperty(const char* key, void* buffer, size_t size)
{
    // The bridge's answer (0 only when the buffer holds the answer, 1 none yet, 2 refused).
    return bridge_ != nullptr ? bridge_->getProperty(key, buffer, size) : 2;
}
