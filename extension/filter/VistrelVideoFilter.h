#pragma once
// The video filter the call kit makes for "vistrel": it hands every camera
// frame to the bridge (which returns the rendered picture in it), routes the
// host's properties, reports the engine's events and two performance counters
// to the kit, and feeds the engine messages the material controller acts on
// to it on the video thread through a small queue its observer fills.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "extension/CountedObject.h"
#include "extension/bridge/ObserverHub.h"

class MaterialController;
class VistrelBridge;
class VistrelVideoFilter;

class VistrelFilterObserver final : public BridgeObserver
{
public:
    explicit VistrelFilterObserver(VistrelVideoFilter* filter) : filter_(filter) {}

    void onStartResult(bool success, int32_t code, const std::string& message) override;
    void onFatalError(int32_t code, const std::string& message) override;
    void onEvent(const std::string& key, const std::string& message) override;

private:
    friend class VistrelVideoFilter;
    rtckit::RefPtr<rtckit::ExtensionControl> currentControl();

    VistrelVideoFilter* filter_;
    rtckit::RefPtr<rtckit::ExtensionControl> control_;
    std::mutex mutex_;  // guards both references and the filter's event queue
};

class VistrelVideoFilter final : public CountedObject<rtckit::VideoFilter>
{
public:
    static constexpr int32_t kAverageCostCounter = 962;
    static constexpr int32_t kGpuFrameTimeCounter = 1110;
    static constexpr uint32_t kStatisticsInterval = 300;
    // Milliseconds of the wall clock; gettimeofday unless a test sets one.
    using Clock = int64_t (*)();
    static void SetClock(Clock clock);
    // Called on the video thread between taking an engine message and handling
    // it, where another thread may stop the run; none unless a test sets one.
    using EventTaken = void (*)();
    static void SetEventTakenHook(EventTaken hook);
    // Called just before a host's start or stop goes to the bridge, no lock held,
    // where another thread may ask the other; none unless a test sets one.
    using RunRequested = void (*)();
    static void SetRunRequestedHook(RunRequested hook);
    // Called once a host's force off detached the filter from the engine, before it
    // is switched off (the switch's lock held), where the kit may switch it on from
    // its thread; none unless a test sets one.
    using Detached = void (*)();
    static void SetDetachedHook(Detached hook);

    VistrelVideoFilter();

    bool supportsAdaptation() override { return true; }
    // Switched on, the filter hears the engine again after a host's force off (the hub keeps it once).
    void setEnabled(bool enabled) override;
    bool isInitialized() override { return true; }
    int32_t setProperty(const char* key, const void* value, size_t size) override;
    int32_t getProperty(const char* key, void* buffer, size_t size) override;
    bool acceptsProperties() override { return true; }
    void onDataStreamWillStart() override {}
    bool wantsCameraFrames() override { return true; }
    bool acceptsAnyThread() override { return true; }
    void getProcessMode(int32_t* mode) override { *mode = 0; }
    int32_t start(rtckit::RefPtr<rtckit::ExtensionControl> control) override;
    int32_t stop() override { return 0; }
    void getVideoFormatWanted(int32_t* format, int32_t* isMutable) override
    {
        *format = 0;
        *isMutable = 1;
    }
    int32_t processPosition() override { return 1; }
    int32_t adaptVideoFrame(const rtckit::RefPtr<rtckit::VideoFrameObject>& input, rtckit::RefPtr<rtckit::VideoFrameObject>& output) override;
    int32_t pendingFrames() override { return 0; }

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

private:
    friend class VistrelFilterObserver;
    ~VistrelVideoFilter() override;
    // The kit let go: its delete, and the bridge's, wait for the kit's main queue.
    void lastReferenceGone() const override;
    // The engine run stops: its messages are dropped, now and at the next start.
    void clearEventsOfStoppingRun();
    // At a start: empties the queue when the engine was stopped, or its run ended, since the last start (or it never started); whether it did.
    bool clearEventsOfStoppedRun();
    void drainEvents();
    // Called with switchMutex_ held.
    void switchWithLock(bool enabled);
    // The host's commands (key, value), made in the order asked: while one is on its
    // way to the bridge (with no lock held: the engine may call the filter back before
    // it returns), a command from another thread, or from the call back, waits in
    // the queue and the one under way makes it next. A host's command after its own
    // queued stop so waits for the stop, and a command before a force off is made
    // while the filter still hears the engine. A command finding the filter off is dropped.
    void request(const std::string& key, std::string value);
    void makeRequest(const std::string& key, const std::string& value);
    // A host's "vistrel_force_param": "force_disable" switches the filter and, when
    // true, detaches it from the engine's reports.
    void force(const std::string& value);
    // The host's start (true) or stop.
    void makeRun(bool start);
    // The kit may start the filter again while frames arrive: the control is read under the observer's mutex.
    rtckit::RefPtr<rtckit::ExtensionControl> control() const;

    rtckit::RefPtr<rtckit::ExtensionControl> control_;  // guarded by the observer's mutex
    std::shared_ptr<VistrelFilterObserver> observer_;
    rtckit::RefPtr<MaterialController> controller_;
    rtckit::RefPtr<VistrelBridge> bridge_;
    std::deque<std::pair<std::string, std::string>> events_;
    // No run of this filter's goes: a start's answers are a new run's. Guarded by the observer's mutex.
    bool runStopped_ = true;
    // A "destroy" came and no start since: what the engine says is of the stopped run. Guarded by the observer's mutex.
    bool destroyed_ = false;
    std::mutex requestsMutex_;  // guards the two below
    std::deque<std::pair<std::string, std::string>> requests_;
    bool requestUnderWay_ = false;
    // Switched from the kit's threads while the video thread reads it.
    std::atomic<bool> enabled_{false};
    // Held while the filter is switched and attached to or detached from the engine's reports, as one step.
    std::mutex switchMutex_;
    uint32_t frameCount_ = 0;
    int64_t totalCostMs_ = 0;
    float averageCostMs_ = 0;
};
