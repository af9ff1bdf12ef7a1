#pragma once
// What the call kit's run keeps of the call: the camera clip of what went in,
// the call clip of what came back, the timing of the frames that came back and
// the first failure, which ends the run. The source and the sink run on the
// kit's video thread while the main thread pumps the run loop.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/kits/rtckit/VideoFrame.h"
#include "tools/vistrel-host/HostDelegate.h"
#include "tools/vistrel-host/Y4mWriter.h"

class EventLog;

// A frame without a colour description is taken as studio range, as the camera's are.
I420Colour ColourOf(const std::optional<rtckit::ColorDescription>& description);

class CallRecorder
{
public:
    CallRecorder(EventLog& log, int width, int height, int frames, I420Colour cameraColour);

    // Clears what an earlier run left in `out`, then opens both clips there,
    // a pipe waited for as `wait` allows. Both keep the camera's rate and
    // siting: even a converted frame keeps each chroma sample in its place.
    bool open(const std::string& out, const Y4mStream& stream, std::string& error, const OutputWait& wait = {});
    void started();
    // The camera frame as it goes in, or empty once the run is over.
    rtckit::RefPtr<rtckit::VideoFrameBuffer> camera(rtckit::RefPtr<rtckit::VideoFrameBuffer> frame);
    // A frame the filter answered; an answer other than 0 fails the run.
    void call(int32_t result, const rtckit::VideoFrame& frame);
    bool done() const;
    // Ends the run early: the source gives no more frames.
    void stop();
    // After the video thread ended: closes both clips; "" when all went well.
    std::string finish();
    // A clip failed as its pipe's reader took no more before the deadline: the run timed out.
    bool readerTooSlow() const { return camera_.readerTooSlow() || call_.readerTooSlow(); }
    ViewTiming timing() const;

    // False, with `error` saying so, when `camera` is one of the clips the call
    // writes in `out` as it stands (a pipe or a device there): the call would
    // write its frames into what it reads them from.
    static bool apartFromCamera(const std::string& out, const std::string& camera, std::string& error);
    static std::string cameraClipPath(const std::string& out);
    static std::string callClipPath(const std::string& out);

private:
    void fail(const std::string& what);

    EventLog& log_;
    const int width_;
    const int height_;
    const long frames_;
    const I420Colour cameraColour_;  // what the camera clip's bytes mean
    mutable std::mutex lock_;
    Y4mWriter camera_;
    Y4mWriter call_;
    ViewTiming timing_;
    std::vector<double> arrivals_;  // of each frame kept: a clip cut short keeps the timing of its own
    bool stopped_ = false;
    bool ended_ = false;  // the camera gave no more frames
    long sent_ = 0;
    std::string failure_;
};
