#include "tools/vistrel-host/HostDriver.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "api/VistrelEngine.h"
#include "platform/ios/PlayerEntry.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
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
#include "tools/vistrel-host/RunFolder.h"
#include "tools/vistrel-host/RunSummary.h"

namespace
{
constexpr int kExitRefused = 1;
constexpr int kExitTimeout = 2;

class HostRun
{
public:
    HostRun(const HostOptions& options, EventLog& log, std::shared_ptr<HostDelegate> delegate, FrameWriter& writer)
        : options_(options), log_(log), delegate_(std::move(delegate)), writer_(writer),
          deadline_(RunLoopCore::Clock::now() + std::chrono::duration_cast<RunLoopCore::Clock::duration>(
                                                    std::chrono::duration<double>(options.timeoutSeconds)))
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
    // Pumps the main run loop until `done` holds; false at the deadline.
    bool pumpUntil(const std::function<bool()>& done) const;
    int32_t send(const std::string& key, const std::string& message);
    bool refuse(const std::string& what);

    const HostOptions& options_;
    EventLog& log_;
    const std::shared_ptr<HostDelegate> delegate_;
    FrameWriter& writer_;
    const RunLoopCore::Clock::time_point deadline_;
    std::shared_ptr<VistrelEngine> engine_;
    std::vector<std::shared_ptr<UIView>> views_;
    std::string failure_;
    bool timedOut_ = false;
};

bool HostRun::pumpUntil(const std::function<bool()>& done) const
{
    const auto left = deadline_ - RunLoopCore::Clock::now();
    return RunLoopCore::main().runUntil(done, std::max(left, RunLoopCore::Clock::duration::zero()));
}

int32_t HostRun::send(const std::string& key, const std::string& message)
{
    const int32_t result = engine_->sendMsgToVistrel(key, message);
    log_.sent(delegate_->framesOfEveryView(), key, message, result);
    return result;
}

// The first failure is the run's status; later ones are only logged.
bool HostRun::refuse(const std::string& what)
{
    if (failure_.empty())
        failure_ = what;
    log_.host(delegate_->framesOfEveryView(), what);
    return false;
}

std::string ViewMessage(const UIView& view, const std::string& members = "")
{
    return "{\"view\": \"" + std::to_string(view.handle()) + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

bool HostRun::start()
{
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
    engine_->setDelegate(delegate_);
    log_.host(0, "initialize");
    if (engine_->initialize() != 0)
        return refuse("the engine refused to initialize");
    if (!pumpUntil([this] { return engine_->zerozaIsInitialized() && IsPlayerStarted(); }))
    {
        timedOut_ = true;
        return refuse("the player did not start");
    }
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
        const auto& added = engine_->views();
        if (std::find(added.begin(), added.end(), view) == added.end())
            return refuse("the engine refused scene view " + std::to_string(i));
        views_.push_back(view);
        views.push_back(view.get());
    }
    delegate_->setViews(views);
    return true;
}

void HostRun::enableVideo()
{
    for (size_t i = 0; i < views_.size(); ++i)
    {
        delegate_->markEnabled(int(i));
        send("enableSceneVideo", ViewMessage(*views_[i], "\"enable\": 1"));
    }
}

bool HostRun::runFrames(const std::vector<ScriptedMessage>& script)
{
    size_t next = 0;
    for (;;)
    {
        while (next < script.size() && script[next].atFrame <= delegate_->framesOfEveryView())
        {
            send(script[next].key, script[next].message);
            ++next;
        }
        if (delegate_->allFramesIn())
            return true;
        const bool due = pumpUntil([&] {
            return delegate_->allFramesIn() || delegate_->errorCount() > 0 ||
                   (next < script.size() && script[next].atFrame <= delegate_->framesOfEveryView());
        });
        if (delegate_->errorCount() > 0)
            return refuse("the engine reported an error");
        if (!due)
        {
            timedOut_ = true;
            return refuse("timed out after " + std::to_string(delegate_->framesOfEveryView()) + " frames in every view");
        }
    }
}

bool HostRun::stop()
{
    log_.host(delegate_->framesOfEveryView(), "destroy");
    if (engine_->destroy() != 0)
        return refuse("the engine refused to be destroyed");
    if (!pumpUntil([this] { return delegate_->received("uninitializeFinish"); }))
    {
        timedOut_ = true;
        return refuse("the engine did not unload");
    }
    return true;
}

void HostRun::play(const std::vector<ScriptedMessage>& script, RunOutcome& outcome)
{
    const bool started = start();
    bool played = started && addViews();
    if (played)
    {
        enableVideo();
        played = runFrames(script);
    }
    // A started engine is destroyed even after a failure, so the clips end cleanly.
    const bool stopped = started && stop();
    delegate_->detach();
    std::string error;
    if (!writer_.finish(error) && failure_.empty())
        failure_ = error;
    if (played && stopped && failure_.empty() && delegate_->errorCount() > 0)
        failure_ = "the engine reported an error";
    outcome.status = failure_.empty() ? "ok" : failure_;
    outcome.exitCode = failure_.empty() ? 0 : timedOut_ ? kExitTimeout : kExitRefused;
}
}  // namespace

int RunHost(const HostOptions& options, std::string& summary)
{
    RunOutcome outcome;
    std::error_code failure;
    // The player changes the working folder as it starts.
    const std::string out = std::filesystem::absolute(options.out, failure).lexically_normal().string();
    if (!failure)
        std::filesystem::create_directories(out, failure);
    EventLog log;
    if (failure || !log.open(out + "/events.jsonl"))
    {
        std::fprintf(stderr, "vistrel-host: %s: cannot be written\n", options.out.c_str());
        return kExitRefused;
    }
    std::vector<ScriptedMessage> script;
    std::string error;
    RunFolder folder;
    if ((!options.script.empty() && !ReadHostScript(options.script, script, error)) ||
        !folder.make(options.bundle, ThreadingBootLine(options.threading), error))
    {
        std::fprintf(stderr, "vistrel-host: %s\n", error.c_str());
        return kExitRefused;
    }
    NSBundle::setMainBundlePath(folder.bundlePath());
    NSSetHomeDirectory(folder.homePath());

    FrameWriter writer({out, options.views, options.frames, options.width, options.height, options.fps, options.pngEvery});
    if (!writer.start(error))
    {
        std::fprintf(stderr, "vistrel-host: %s\n", error.c_str());
        return kExitRefused;
    }
    const auto delegate = std::make_shared<HostDelegate>(log, writer, options.width, options.height, options.frames);
    HostRun(options, log, delegate, writer).play(script, outcome);
    outcome.views = delegate->timings();
    outcome.seconds = log.secondsSinceOpen();
    if (!WriteRunSummary(out + "/summary.json", outcome, error) && outcome.exitCode == 0)
    {
        outcome.status = error;
        outcome.exitCode = kExitRefused;
    }
    summary = RunSummaryLine(outcome, out);
    return outcome.exitCode;
}
