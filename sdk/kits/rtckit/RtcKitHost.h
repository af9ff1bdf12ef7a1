#pragma once
// The call kit's side of a call, for programs that drive a video-filter plug-in:
// load the plug-in library, make and start one of its filters, set and get its
// properties, and feed it I420 camera frames from a video thread, each frame
// handed to a sink after the filter adapted it. Everything the plug-in sends
// to the kit (events, log lines, counters) is recorded. One host per process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sdk/kits/rtckit/Extension.h"

namespace rtckit
{
struct RecordedEvent
{
    std::string key;
    std::string value;
};

struct RecordedCounter
{
    int32_t id;
    int32_t value;
};

// Camera frame i of a run, or empty to end the run early.
using FrameSource = std::function<RefPtr<VideoFrameBuffer>(int32_t index)>;
// Each frame after the filter: its result and the frame to send on (the camera's
// when the result is not 0; one without a buffer when the filter answered 0 and gave none).
using FrameSink = std::function<void(int32_t result, const VideoFrame& frame)>;

struct VideoRun
{
    FrameSource source;
    FrameSink sink;
    int32_t frames = 0;
    int32_t fps = 0;  // 0: as fast as the filter goes
    int32_t fpsDenominator = 1;  // frames come fps / fpsDenominator times a second
    std::optional<ColorDescription> color;
    // Called by stopVideo, on its caller's thread, while the source may still be
    // called: ends a source that waits for its camera. Once the source returned
    // its last frame the stop is never called, so its owner may let the camera go.
    // It runs under the run's lock: it must not wait for the video thread, nor call the host.
    std::function<void()> stop;
};

class RtcKitHost
{
public:
    RtcKitHost();
    // Ends a run still going, as stopVideo does.
    ~RtcKitHost();
    RtcKitHost(const RtcKitHost&) = delete;
    RtcKitHost& operator=(const RtcKitHost&) = delete;

    // Loads the library and runs the provider entries it registered (and any
    // registered earlier that have not run for this host). False with `error` set when it cannot be loaded.
    bool loadExtension(const std::string& path, std::string& error);
    // Asks every registered provider for the filter; the first one made whose
    // start with the kit's control answers 0 is enabled and replaces the filter
    // before. False when no provider makes one that starts.
    bool createFilter(const std::string& name);
    // The current filter; the host's reference keeps it until the next createFilter.
    VideoFilter* filter() const;
    int32_t setProperty(const std::string& key, const std::string& value);
    int32_t getProperty(const std::string& key, void* buffer, size_t size);

    // Runs the frames on a new video thread; one run at a time: a run still
    // going is ended first, as stopVideo ends it. Called from a run's own
    // callback, it stops the run going and hands its thread to the owner's
    // next wait or stop.
    void startVideo(VideoRun run);
    // Waits for the run's thread, and for a run one of its callbacks started
    // meanwhile. Called from a run's own source, filter or sink it waits for
    // nothing: that run ends once the callback returns.
    void waitVideo();
    // Ends the run early and waits for its thread: no frame starts after it, a
    // wait for the next frame's time ends, and so does a source's wait (the run's stop).
    // A frame its source gives after the stop goes to no filter and no sink.
    // A run one of its callbacks started meanwhile is ended too, before its first frame.
    // Called from a run's own callback, it stops the run going and waits for nothing.
    void stopVideo();

    std::vector<RecordedEvent> events() const;
    std::vector<std::string> logs() const;
    std::vector<RecordedCounter> counters() const;
    std::vector<std::string> providerNames() const;

private:
    class Control;
    // The filter as it is now; each property call, and each frame for its
    // adaptVideoFrame call, holds its own reference, so a filter replaced
    // meanwhile lives until that call ends.
    RefPtr<VideoFilter> currentFilter() const;

    struct RunState;
    // Joins one run's thread other than the caller's, or waits for one another caller joins; false when none is left.
    bool joinOneRun();
    void stopCurrentRun();
    // Stops the runs and joins every thread but the caller's, a run started meanwhile too.
    void endRuns();

    mutable std::mutex filterMutex_;
    RefPtr<VideoFilter> filter_;
    RefPtr<Control> control_;
    // Guards the run and its threads: a run's callback may start the next run
    // while the owner waits for or stops this one.
    std::mutex runsMutex_;
    std::shared_ptr<RunState> run_;
    std::thread video_;
    // Threads of runs a callback ended by starting the next: a run's thread
    // joins none, so the owner's next wait or stop does, or the next start
    // once the run has finished.
    struct HandedOver
    {
        std::thread thread;
        std::shared_ptr<RunState> run;
    };
    std::vector<HandedOver> ended_;
    // Ends of the runs going: a run started meanwhile calls none of its callbacks.
    int endingStops_ = 0;
    // Threads being joined outside the lock, by any caller: a wait or stop that
    // finds none left to take waits for these.
    int joining_ = 0;
    std::condition_variable joined_;
};

// A moving test pattern: a gradient whose phase follows the index.
RefPtr<VideoFrameBuffer> SyntheticI420Frame(int32_t width, int32_t height, int32_t index);

// Frames of a YUV4MPEG2 file with 8-bit 4:2:0 samples. The clip may be a pipe:
// its bytes are waited for, but never past the open's deadline or a cancel.
class Y4mFrameReader
{
public:
    Y4mFrameReader();
    ~Y4mFrameReader();
    Y4mFrameReader(const Y4mFrameReader&) = delete;
    Y4mFrameReader& operator=(const Y4mFrameReader&) = delete;

    // False with `error` set when the clip cannot be read, or when its header
    // has not come whole by `deadline`.
    bool open(const std::string& path, std::string& error,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // From any thread: ends an open or a next that waits for the clip's bytes,
    // and closes the reader for good: every open after it fails, every next is empty.
    void cancel();
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // The colour range the header names (XCOLORRANGE=FULL or LIMITED); empty
    // without one, which means studio range. The matrix is left unspecified.
    const std::optional<ColorDescription>& color() const { return color_; }
    // The header's frame rate ("25:1"), pixel aspect ("59:54") and chroma tag
    // ("420mpeg2") as written; empty without one.
    const std::string& frameRate() const { return frameRate_; }
    const std::string& pixelAspect() const { return pixelAspect_; }
    const std::string& chroma() const { return chroma_; }
    // The next frame, or empty at the end of the file, at a damaged frame or one of fields, or
    // when there is no memory for its picture; every next after damage is empty.
    RefPtr<VideoFrameBuffer> next();
    // Why next gave no frame before the clip's end: where the clip is damaged
    // and how, a read that failed, or no memory. Empty at the clean end, after a
    // cancel and while frames come. Read it on next's thread, or once that thread is joined.
    const std::string& error() const { return error_; }

private:
    class Clip;
    void close();

    std::unique_ptr<Clip> clip_;
    const int cancelEvent_;  // readable once cancelled
    std::atomic<bool> cancelled_{false};
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::optional<ColorDescription> color_;
    std::string frameRate_;
    std::string pixelAspect_;
    std::string chroma_;
    std::string path_;
    int32_t frames_ = 0;  // whole frames given
    std::string error_;
};
}  // namespace rtckit
