#include "tools/vistrel-host/ExtensionRun.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <thread>

#include "extension/filter/VistrelProvider.h"
#include "extension/scripted/ScriptedProductLogic.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/kits/rtckit/RtcKitHost.h"
#include "sdk/kits/rtckit/VideoFrame.h"
#include "tools/vistrel-host/CallRecorder.h"
#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/HostOptions.h"
#include "tools/vistrel-host/InterruptWatch.h"
#include "tools/vistrel-host/RunControl.h"
#include "tools/vistrel-host/RunFolder.h"
#include "tools/vistrel-host/RunSummary.h"
#include "tools/vistrel-host/Y4mWriter.h"

namespace
{
// The plug-in is linked into this program; the kit loads it again by its file.
std::string PluginPath()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&VistrelProviderEntry), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

// A clip's "25:1" or "30000:1001" as the kit's whole numbers; false past them.
bool ParseClipRate(const std::string& rate, int32_t& numerator, int32_t& denominator)
{
    const size_t colon = rate.find(':');
    const char* end = rate.data() + rate.size();
    if (colon == std::string::npos)
        return false;
    const auto [numeratorEnd, numeratorStatus] = std::from_chars(rate.data(), rate.data() + colon, numerator);
    const auto [denominatorEnd, denominatorStatus] = std::from_chars(rate.data() + colon + 1, end, denominator);
    return numeratorStatus == std::errc() && numeratorEnd == rate.data() + colon && denominatorStatus == std::errc() &&
           denominatorEnd == end && numerator > 0 && denominator > 0;
}

// "59:54", or "0:0" for a shape unknown.
bool IsPixelAspect(const std::string& aspect)
{
    const size_t colon = aspect.find(':');
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return colon != std::string::npos && digits(std::string_view(aspect).substr(0, colon)) &&
           digits(std::string_view(aspect).substr(colon + 1));
}

// Whole seconds as "60 s", others with their fraction.
std::string FormatSeconds(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g s", seconds);
    return text;
}

bool HasEvent(const rtckit::RtcKitHost& kit, const std::string& key)
{
    const std::vector<rtckit::RecordedEvent> events = kit.events();
    return std::any_of(events.begin(), events.end(), [&](const rtckit::RecordedEvent& event) { return event.key == key; });
}

class ExtensionCall
{
public:
    ExtensionCall(const HostOptions& options, int32_t rateDenominator, EventLog& log, RunControl& control)
        : options_(options), rateDenominator_(rateDenominator), log_(log), control_(control)
    {
    }

    void play(CallRecorder& recorder, rtckit::Y4mFrameReader* cameraClip, RunOutcome& outcome);

private:
    bool start();
    bool runFrames(CallRecorder& recorder, rtckit::Y4mFrameReader* cameraClip);
    // Properties are set from the call kit's own thread, never the main one.
    int32_t send(const std::string& key, const std::string& value);
    bool refuse(const std::string& what) { return control_.refuse(0, what); }
    void logKitEvents();

    const HostOptions& options_;
    const int32_t rateDenominator_;  // options_.fps frames in this many seconds
    EventLog& log_;
    RunControl& control_;
    rtckit::RtcKitHost kit_;
};

int32_t ExtensionCall::send(const std::string& key, const std::string& value)
{
    int32_t result = 0;
    std::thread([&] { result = kit_.setProperty(key, value); }).join();
    log_.sent(0, key, value, result);
    return result;
}

bool ExtensionCall::start()
{
    std::string error;
    if (!kit_.loadExtension(PluginPath(), error))
        return refuse("the kit could not load the extension: " + error);
    if (!kit_.createFilter("vistrel"))
        return refuse("the extension made no \"vistrel\" filter");
    ScriptedProductLogic::install();
    log_.host(0, "initialize");
    if (send("initialize", "{}") != 0)
        return refuse("the filter refused to initialize");
    if (!control_.pumpUntil([this] { return HasEvent(kit_, "initializeFinish"); }))
        return control_.timeOut(0, "the engine did not start");
    return true;
}

bool ExtensionCall::runFrames(CallRecorder& recorder, rtckit::Y4mFrameReader* cameraClip)
{
    rtckit::VideoRun run;
    run.frames = options_.frames;
    run.fps = options_.fps;
    run.fpsDenominator = rateDenominator_;
    if (cameraClip != nullptr)
    {
        run.color = cameraClip->color();
        run.stop = [cameraClip] { cameraClip->cancel(); };
    }
    const int width = options_.width;
    const int height = options_.height;
    run.source = [&recorder, cameraClip, width, height](int32_t index) {
        return recorder.camera(cameraClip != nullptr ? cameraClip->next() : rtckit::SyntheticI420Frame(width, height, index));
    };
    run.sink = [&recorder](int32_t result, const rtckit::VideoFrame& frame) { recorder.call(result, frame); };
    recorder.started();
    kit_.startVideo(std::move(run));
    const bool due = control_.pumpUntil([&] { return recorder.done(); });
    recorder.stop();
    // Out of time, the video thread may still wait for a camera pipe's frame.
    kit_.stopVideo();
    const long frames = recorder.timing().frames;
    if (!due)
        return control_.timeOut(frames, "timed out after " + std::to_string(frames) + " frames");
    return true;
}

// The kit records what the plug-in sent it; they go to the log once the call ended.
void ExtensionCall::logKitEvents()
{
    for (const rtckit::RecordedEvent& event : kit_.events())
        log_.message(0, event.key, event.value);
}

void ExtensionCall::play(CallRecorder& recorder, rtckit::Y4mFrameReader* cameraClip, RunOutcome& outcome)
{
    const bool played = start() && runFrames(recorder, cameraClip);
    logKitEvents();
    const std::string written = recorder.finish();
    // The host's steps are logged at the frames the call kept, as a host run's are at its views'.
    const long frames = recorder.timing().frames;
    if (!written.empty())
        recorder.readerTooSlow() ? control_.timeOut(frames, written) : control_.refuse(frames, written);
    // The video thread is joined: the clip's error is this thread's to read. A call
    // the recorder ended (a clip not written, a frame the filter refused) had its camera going.
    if (played && written.empty() && frames < options_.frames)
        control_.refuse(frames, cameraClip != nullptr && !cameraClip->error().empty()
                                    ? "the camera clip stopped after " + std::to_string(frames) + " frames: " + cameraClip->error()
                                    : "the camera clip ended after " + std::to_string(frames) + " frames");
    control_.fill(outcome);
}
}  // namespace

int RunExtension(const HostOptions& options, std::string& summary)
{
    EventLog log;
    std::string out;
    // The run's time starts before its outputs and the camera open: a pipe may
    // be slow to take the log or the clips, or to give its header.
    RunControl control(log, options.timeoutSeconds, 1);
    if (!OutputApartFromBundle(options.out, options.bundle))
        return kExitRefused;
    if (!OpenRunOutput(options.out, log, out, options.camera, &control))
        return control.outputUnread() ? control.finishLate(out, EventLogUnread(out), summary) : kExitRefused;
    std::string error;
    if (!options.camera.empty() && !CallRecorder::apartFromCamera(out, options.camera, error))
        return RefuseRun(error);
    rtckit::Y4mFrameReader cameraClip;
    HostOptions sized = options;
    Y4mStream stream = Y4mStreamAt(options.fps);
    int32_t rateDenominator = 1;
    if (!options.camera.empty())
    {
        bool opened = false;
        {
            const InterruptWatch watch([&cameraClip] { cameraClip.cancel(); });
            opened = cameraClip.open(options.camera, error, control.deadline());
        }
        if (!opened && RunControl::interrupted())
            return control.finishLate(out, options.camera + ": no whole header came before the run was interrupted", summary);
        if (!opened)
        {
            if (RunLoopCore::Clock::now() < control.deadline())
                return RefuseRun(error);
            return control.finishLate(out, error, summary);
        }
        sized.width = cameraClip.width();
        sized.height = cameraClip.height();
        // As --size's: past a view's limit the engine refuses the size and the frames pass unrendered.
        if (!IsFrameSize(sized.width, sized.height))
            return RefuseRun(options.camera + ": its frames are " + std::to_string(sized.width) + "x" + std::to_string(sized.height) +
                             ": the width and height must be even and at most " + std::to_string(kMaxFrameDimension));
        // A camera gives its frames at its own rate, and the clips say the rate, pixel shape and siting their frames have.
        if (!cameraClip.frameRate().empty())
        {
            if (!ParseClipRate(cameraClip.frameRate(), sized.fps, rateDenominator))
                return RefuseRun(options.camera + ": the frame rate " + cameraClip.frameRate() + " is past what the call kit can feed");
            // A frame further apart than the run may take: the call could never show a second one, only time out.
            if (const double interval = double(rateDenominator) / sized.fps; options.frames > 1 && interval > options.timeoutSeconds)
                return RefuseRun(options.camera + ": the frame rate " + cameraClip.frameRate() + " is past what the call kit can feed in --timeout " +
                                 FormatSeconds(options.timeoutSeconds) + ": its frames come " + FormatSeconds(interval) + " apart");
            stream.rate = cameraClip.frameRate();
        }
        // A shape the clip does not give, or gives but no one can read, is unknown, not square.
        stream.pixelAspect = IsPixelAspect(cameraClip.pixelAspect()) ? cameraClip.pixelAspect() : "0:0";
        if (!cameraClip.chroma().empty() && cameraClip.chroma() != "420")
            stream.chroma = cameraClip.chroma();
    }
    RunFolder folder;
    if (!folder.make(options.bundle, ThreadingBootLine(options.threading), error))
        return RefuseRun(error);
    NSBundle::setMainBundlePath(folder.bundlePath());
    NSSetHomeDirectory(folder.homePath());

    CallRecorder recorder(log, sized.width, sized.height, sized.frames,
                          ColourOf(options.camera.empty() ? std::nullopt : cameraClip.color()));
    if (!recorder.open(out, stream, error, control.outputWait()))
        return control.waitsEnded() ? control.finishLate(out, error, summary) : RefuseRun(error);
    RunOutcome outcome;
    ExtensionCall(sized, rateDenominator, log, control).play(recorder, options.camera.empty() ? nullptr : &cameraClip, outcome);
    outcome.views = {recorder.timing()};
    return FinishRun(out, log, outcome, summary);
}
