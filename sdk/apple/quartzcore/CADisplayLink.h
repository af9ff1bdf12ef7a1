#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NSRunLoop;
class RunLoopCore;
class RunLoopHandle;

// A real repeating timer on a run loop at the preferred rate (0: the display's
// maximum). Ticks keep to one grid from the moment the link is added or its
// rate changes, as a display's refreshes do: unpausing resumes at the next
// slot. The run loop keeps the link alive until invalidate; a paused link
// queues no ticks at all.
class CADisplayLink : public NSObject {
public:
    using Target = std::function<void(CADisplayLink&)>;

    // displayLinkWithTarget:selector: — the target and selector become one callback.
    static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Target target);

    explicit CADisplayLink(Target target) : target_(std::move(target)) {}
    ~CADisplayLink() override;

    // One run loop and mode per link; later calls are ignored.
    void addToRunLoop(NSRunLoop& runLoop, const std::string& mode);
    void invalidate();

    bool isPaused() const;
    void setPaused(bool paused);
    int preferredFramesPerSecond() const;
    void setPreferredFramesPerSecond(int framesPerSecond);

    // The time of the tick being delivered (CACurrentMediaTime seconds); 0 before the first.
    double timestamp() const;
    double targetTimestamp() const;
    // The display's refresh period.
    double duration() const;

    // The rate of the display the links follow (60 until UIScreen configures another).
    static void setDisplayMaximumFramesPerSecond(int framesPerSecond);
    static int displayMaximumFramesPerSecond();

private:
    double tickInterval() const;
    std::chrono::steady_clock::duration tickPeriod() const;
    // The next slot on the grid; never while paused.
    std::chrono::steady_clock::time_point nextTickTime() const;
    void schedule();
    void unschedule();
    void tick();

    Target target_;
    std::shared_ptr<RunLoopHandle> loop_;
    std::string mode_;
    std::uint64_t timerId_ = 0;
    // The origin of the tick grid, set by addToRunLoop and by a change of rate.
    std::chrono::steady_clock::time_point gridOrigin_;
    // The period the loop's timer runs at; the display's rate may change under it.
    std::chrono::steady_clock::duration scheduledPeriod_{};
    bool paused_ = false;
    bool invalidated_ = false;
    int preferredFramesPerSecond_ = 0;
    double timestamp_ = 0;
};

using CADisplayLinkPtr = std::shared_ptr<CADisplayLink>;
