#pragma once
// The host's side of the engine: logs what the engine says, and copies the
// first N frames of each view under the buffer lock on the thread that
// presents them, then hands the copy to the frame writer. Every callback runs
// under one lock, so none is still running once `detach` returns.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/VistrelEngineDelegate.h"

class EventLog;
class FrameWriter;

struct ViewTiming
{
    long frames = 0;
    double enabledAt = 0;  // seconds on the event log's clock
    double firstFrameAt = 0;
    double lastFrameAt = 0;
    double worstInterval = 0;
};

class HostDelegate : public VistrelEngineDelegate
{
public:
    HostDelegate(EventLog& log, FrameWriter& writer, int width, int height, long framesPerView);

    // The views in the host's order, before their frames are enabled.
    void setViews(const std::vector<UIView*>& views);
    void markEnabled(int view);
    // The run stopped waiting for frames (all in, its timeout, a failure): later
    // ones, as the engine unloads, are not kept, so the frames kept are those
    // the run's status counts.
    void stopFrames();
    // From here on the callbacks do nothing, so the log and the writer may go.
    void detach();

    void onReceiveMessage(const std::string& key, const std::string& message) override;
    void onErrorMessage(const std::string& message) override;
    void onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer) override;
    void onValueChange(const std::string& key, const PlistValue& value) override;

    // The fewest frames any view has had.
    long framesOfEveryView() const;
    bool allFramesIn() const { return framesOfEveryView() >= framesPerView_; }
    bool received(const std::string& key) const;
    int errorCount() const { return errors_.load(); }
    std::vector<ViewTiming> timings() const;

private:
    int indexOf(const UIView* view) const;
    long fewestFrames() const;

    EventLog& log_;
    FrameWriter& writer_;
    const int width_;
    const int height_;
    const long framesPerView_;
    mutable std::mutex lock_;
    std::vector<UIView*> views_;
    std::vector<ViewTiming> timings_;
    std::vector<bool> wrongFrameLogged_;
    std::vector<std::string> keysReceived_;
    bool detached_ = false;
    bool framesStopped_ = false;
    std::atomic<int> errors_{0};
};
