/*
 * Carries one host run from opening its outputs to its summary. `RunHost` opens the log, reads and
 * checks the script, and sets up the bundle, home folder and frame writer, then hands over to
 * `HostRun::play`, which starts the engine, adds the views, enables their video and pumps the run
 * loop. Frames and errors come back through the delegate, whose counts decide when a scripted
 * message is due and when the run ends. An initialized engine is destroyed whatever happened
 * before; after that the delegate is detached, the writer finished and the outcome filled, in that
 * order.
 */
#include "tools/vistrel-host/HostDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "api/VistrelEngine.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ZerozaAppController.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIView.h"
#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/FrameWriter.h"
#include "tools/vistrel-host/HostDelegate.h"
#include "tools/vistrel-host/HostOptions.h"
#include "tools/vistrel-host/HostScript.h"
#include "tools/vistrel-host/RunControl.h"
#include "tools/vistrel-host/RunFolder.h"
#include "tools/vistrel-host/RunSummary.h"

namespace
{
class HostRun
{
public:
    HostRun(const HostOptions& options, EventLog& log, std::shared_ptr<HostDelegate> delegate, FrameWriter& writer, RunControl& control)
        : options_(options), log_(log), delegate_(std::move(delegate)), writer_(writer), control_(control)
    {
    }

    // Fills the outcome's exit code and status.
    void play(const std::vector<ScriptedMessage>& script, RunOutcome& outcome);

private:
    bool start();
    bool addViews();
    void enableVideo();
    bool runFrames(const std::vector<ScriptedMessage>& script);
    bool stop();
    int32_t send(const std::string& key, const std::string& message);
    // Steps return the result of `refuse` or `timeOut` as their own failure, so the reason is
    // recorded where it is known, with the frame count of that moment.
    bool refuse(const std::string& what) { return control_.refuse(delegate_->framesOfEveryView(), what); }
    bool timeOut(const std::string& what) { return control_.timeOut(delegate_->framesOfEveryView(), what); }

    const HostOptions& options_;
    EventLog& log_;
    const std::shared_ptr<HostDelegate> delegate_;
    FrameWriter& writer_;
    RunControl& control_;
    std::shared_ptr<VistrelEngine> engine_;
    // Set once `initialize` has returned 0, even if the player then fails to start: it decides
    // whether `play` has an engine to destroy.
    bool initialized_ = false;
    // Keeps the views alive while the delegate holds plain pointers to them. Both lists have the
    // same order, so an index means the same view in each.
    std::vector<std::shared_ptr<UIView>> views_;
};

// Logs the engine's answer beside the message but does not judge it: a non-zero result does not
// end the run by itself.
int32_t HostRun::send(const std::string& key, const std::string& message)
{
    const int32_t result = engine_->sendMsgToVistrel(key, message);
    log_.sent(delegate_->framesOfEveryView(), key, message, result);
    return result;
}

// The handle goes out as a JSON string, further members as given: handle 7 with `"enable": 1`
// becomes {"view": "7", "enable": 1}.
std::string ViewMessage(const UIView& view, const std::string& members = "")
{
    return "{\"view\": \"" + std::to_string(view.handle()) + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

bool HostRun::start()
{
    // Starts from the current configuration, so fields not set here keep their values. With both
    // scales at 1 a point is a pixel, and a view of --size gives frames of that size.
    UIScreen::Configuration screen = UIScreen::mainScreen()->configuration();
    screen.portraitSize = {double(options_.width), double(options_.height)};
    screen.scale = 1;
    screen.nativeScale = 1;
    screen.maximumFramesPerSecond = options_.fps;
    UIScreen::mainScreen()->hostConfigure(screen);
    UIApplication& application = UIApplication::sharedApplication();
    application.hostFinishLaunching();
    application.hostBecomeActive();

    engine_ = VistrelEngine::sharedInstance();
    // Set before `initialize`, so that messages and errors raised during the start are already
    // logged and counted.
    engine_->setDelegate(delegate_);
    log_.host(0, "initialize");
    if (engine_->initialize() != 0)
        return refuse("the engine refused to initialize");
    initialized_ = true;
    if (!control_.pumpUntil([this] { return engine_->zerozaIsInitialized() && IsPlayerStarted(); }))
        return timeOut("the player did not start");
    // The player starts once its first scene's load is over, even when that load failed.
    if (GetRuntimeSceneManager().GetLoadedSceneCount() == 0)
        return refuse("the player loaded no scene from the bundle; the engine's log says why");
    return true;
}

bool HostRun::addViews()
{
    send("setEncodeParam", "{\"width\": " + std::to_string(options_.width) + ", \"height\": " + std::to_string(options_.height) + "}");
    std::vector<UIView*> views;
    for (int i = 0; i < options_.views; ++i)
    {
        std::shared_ptr<UIView> view = engine_->createSceneView(CGRectMake(0, 0, options_.width, options_.height));
        if (view == nullptr)
            return refuse("the engine made no scene view " + std::to_string(i));
        send("addSceneView", ViewMessage(*view));
        // The engine's own list decides whether the view was taken, not the result of the message.
        const auto& added = engine_->views();
        if (std::find(added.begin(), added.end(), view) == added.end())
            return refuse("the engine refused scene view " + std::to_string(i));
        views_.push_back(view);
        views.push_back(view.get());
    }
    // Reached only when every view was made and added. It has to come before `enableVideo`, whose
    // indexes refer to this list.
    delegate_->setViews(views);
    return true;
}

void HostRun::enableVideo()
{
    for (size_t i = 0; i < views_.size(); ++i)
    {
        // Marked before the message goes out, so a frame delivered during the call cannot be
        // earlier than its view's enable time.
        delegate_->markEnabled(int(i));
        send("enableSceneVideo", ViewMessage(*views_[i], "\"enable\": 1"));
    }
}

// Alternates between sending what is due and pumping until something changes. The script must be
// in ascending `atFrame` order, which its parser enforces, since only the next message is looked
// at.
bool HostRun::runFrames(const std::vector<ScriptedMessage>& script)
{
    size_t next = 0;
    for (;;)
    {
        // A loop, as the count may jump: going from 9 to 12 sends the messages for 10 and 12
        // together, in script order. Those for frame 0 go out before the first pump.
        while (next < script.size() && script[next].atFrame <= delegate_->framesOfEveryView())
        {
            send(script[next].key, script[next].message);
            ++next;
        }
        // Tested after the sending, so that messages due at the last frame still go out before the
        // run ends.
        if (delegate_->allFramesIn())
            return true;
        const bool due = control_.pumpUntil([&] {
            return delegate_->allFramesIn() || delegate_->errorCount() > 0 ||
                   (next < script.size() && script[next].atFrame <= delegate_->framesOfEveryView());
        });
        // Looked at before `due`, so an error is reported as such even when the wait ended for
        // another reason.
        if (delegate_->errorCount() > 0)
            return refuse("the engine reported an error");
        if (!due)
            return timeOut("timed out after " + std::to_string(delegate_->framesOfEveryView()) + " frames in every view");
    }
}

bool HostRun::stop()
{
    log_.host(delegate_->framesOfEveryView(), "destroy");
    if (engine_->destroy() != 0)
        return refuse("the engine refused to be destroyed");
    // The unload has time of its own: after a timeout the run's deadline is past.
    constexpr auto kUnloadTime = std::chrono::seconds(10);
    // `destroy` returning 0 does not mean the unload is over: its end is a message to the
    // delegate, which must therefore still be attached here.
    if (!control_.pumpUntil([this] { return delegate_->received("uninitializeFinish"); }, kUnloadTime))
        return timeOut("the engine did not unload");
    return true;
}

void HostRun::play(const std::vector<ScriptedMessage>& script, RunOutcome& outcome)
{
    // Each stage runs only if the one before it succeeded, but the clean-up below runs in every
    // case.
    const bool started = start();
    bool played = started && addViews();
    if (played)
    {
        enableVideo();
        played = runFrames(script);
    }
    delegate_->stopFrames();
    // An initialized engine is destroyed even after a failure, so it unloads
    // before the process ends and the clips end cleanly.
    const bool stopped = initialized_ && stop();
    // Comes before the writer is finished: no callback can then hand it another frame.
    delegate_->detach();
    // A reader that fell behind counts as a timeout, any other writer failure as a refusal.
    if (std::string error; !writer_.finish(error))
        writer_.readerTooSlow() ? control_.timeOut(delegate_->framesOfEveryView(), error)
                                : control_.refuse(delegate_->framesOfEveryView(), error);
    // Catches errors that came after `runFrames` last looked, such as during the unload. If a
    // stage failed, its reason is already recorded.
    if (played && stopped && delegate_->errorCount() > 0)
        control_.refuse(delegate_->framesOfEveryView(), "the engine reported an error");
    // Last, so that failures of the unload and the writer are part of the outcome too.
    control_.fill(outcome);
}
}  // namespace

int RunHost(const HostOptions& options, std::string& summary)
{
    EventLog log;
    std::string out;
    // The run's time starts before its outputs open and the script is read: a
    // pipe may be slow to take the log or the clips, or to give the script.
    RunControl control(log, options.timeoutSeconds, options.views);
    // Checked before anything is opened, so a refused output folder is not touched.
    if (!OutputApartFromBundle(options.out, options.bundle))
        return kExitRefused;
    if (!OpenRunOutput(options.out, log, out, options.script, &control))
        return control.outputUnread() ? control.finishLate(out, EventLogUnread(out), summary) : kExitRefused;
    std::vector<ScriptedMessage> script;
    std::string error;
    bool late = false;
    if (!options.script.empty() &&
        !ReadHostScript(options.script, options.frames, control.deadline(), script, error, late, RunControl::interruptEvent()))
    {
        return late ? control.finishLate(out, error, summary) : RefuseRun(error);
    }
    // Run before the engine exists: a script that resized or stopped a view would otherwise show
    // only later, as wrong or missing frames.
    if (!ScriptKeepsFrameSize(script, options.script, options.width, options.height, error) ||
        !ScriptKeepsEveryView(script, options.script, error))
        return RefuseRun(error);
    RunFolder folder;
    if (!folder.make(options.bundle, ThreadingBootLine(options.threading), error))
        return RefuseRun(error);
    // Both paths must be in place before `play` starts the engine, which loads its scene from the
    // bundle.
    NSBundle::setMainBundlePath(folder.bundlePath());
    NSSetHomeDirectory(folder.homePath());

    // The display link ticks on every n-th refresh of the screen, n giving the
    // rate nearest the engine's target: the clips' frames stand for that rate,
    // not the screen's nor the target's (a 45 Hz screen draws 30 fps as 22.5).
    const int refreshes = std::max(1, int(std::lround(double(options.fps) / GetEffectiveTargetFrameRate())));
    // The clip rate is the fraction fps / refreshes: 60 Hz with a target of 30 gives 60/2. A 10 Hz
    // screen rounds to 0 refreshes, which the lower bound lifts to 1, so the clip is 10/1.
    FrameWriterSettings settings{out, options.views, options.frames, options.width, options.height, options.fps, options.pngEvery};
    settings.fpsSeconds = refreshes;
    settings.wait = control.outputWait();
    FrameWriter writer(settings);
    if (!writer.start(error))
        return control.waitsEnded() ? control.finishLate(out, error, summary) : RefuseRun(error);
    // Shared because the engine is given it as well; it refers to `log` and `writer`, which are
    // locals here, hence the detach at the end of `play`.
    const auto delegate = std::make_shared<HostDelegate>(log, writer, options.width, options.height, options.frames);
    RunOutcome outcome;
    HostRun(options, log, delegate, writer, control).play(script, outcome);
    outcome.views = delegate->timings();
    // The engine may never have made the views (no scene loaded): they kept no frames.
    outcome.views.resize(size_t(options.views));
    return FinishRun(out, log, outcome, summary);
}
