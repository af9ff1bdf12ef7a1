#include "api/VistrelEngine.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "api/MessageLog.h"
#include "api/VistrelEngineDelegate.h"
#include "core/utilities/FirstThrow.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ZerozaAppController.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSThread.h"
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIView.h"

namespace
{
// The player reads its data folder from the bundle of this identifier (the main bundle when none has it).
constexpr const char* kFrameworkBundleIdentifier = "com.pellion.vistrel.framework";

std::mutex s_SharedInstanceLock;
std::shared_ptr<VistrelEngine> s_SharedInstance;

using ControllerHandler = void (ZerozaAppController::*)(UIApplication&);

struct LifeCycleObserver
{
    const NSNotificationName& name;
    ControllerHandler handler;
};

const LifeCycleObserver kLifeCycleObservers[] = {
    {UIApplicationWillResignActiveNotification, &ZerozaAppController::applicationWillResignActive},
    {UIApplicationDidEnterBackgroundNotification, &ZerozaAppController::applicationDidEnterBackground},
    {UIApplicationWillEnterForegroundNotification, &ZerozaAppController::applicationWillEnterForeground},
    {UIApplicationDidBecomeActiveNotification, &ZerozaAppController::applicationDidBecomeActive},
    {UIApplicationWillTerminateNotification, &ZerozaAppController::applicationWillTerminate},
};

std::vector<std::shared_ptr<UIView>>::const_iterator FindEnabled(const std::vector<std::shared_ptr<UIView>>& views, const UIView* view)
{
    return std::find_if(views.begin(), views.end(), [view](const std::shared_ptr<UIView>& entry) { return entry.get() == view; });
}

// The embedded framework's one instance; the first call makes the process's
// application controller, so later ones find it.
PellionVistrel& ObtainFramework()
{
    PellionVistrel& framework = PellionVistrel::getInstance();
    if (framework.appController() == nullptr)
        framework.setExecuteHeader(nullptr);
    return framework;
}

// The argument vector of the embedded run lives as long as the process.
const char* const* EmbeddedArgv()
{
    static const std::string s_Executable = NSBundle::mainBundle()->executablePath();
    static const char* const s_Argv[] = {s_Executable.c_str(), nullptr};
    return s_Argv;
}
}  // namespace

std::shared_ptr<VistrelEngine> VistrelEngine::sharedInstance()
{
    std::lock_guard lock(s_SharedInstanceLock);
    if (s_SharedInstance == nullptr)
        s_SharedInstance = std::make_shared<VistrelEngine>();
    return s_SharedInstance;
}

void VistrelEngine::destroySharedInstance()
{
    std::shared_ptr<VistrelEngine> released;
    {
        std::lock_guard lock(s_SharedInstanceLock);
        released.swap(s_SharedInstance);
    }
}

VistrelEngine::VistrelEngine() = default;

VistrelEngine::~VistrelEngine()
{
    removeObserver();
    if (framework() != nullptr)
        framework()->unregisterFrameworkListener(*this);
}

bool VistrelEngine::zerozaIsInitialized() const
{
    PellionVistrel* const player = framework();
    return player != nullptr && player->appController() != nullptr;
}

int32_t VistrelEngine::executeZerozaFunc(std::function<int32_t()> block)
{
    if (NSThread::isMainThread())
    {
        // A host may drop its last reference from a callback the block makes.
        const std::shared_ptr<NSObject> keep = weak_from_this().lock();
        return block();
    }
    std::weak_ptr<NSObject> weakSelf = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weakSelf, block = std::move(block)] {
        if (const auto self = weakSelf.lock())
            block();
    });
    return 0;
}

void VistrelEngine::runLater(std::function<void(VistrelEngine&)> block)
{
    std::weak_ptr<NSObject> weakSelf = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   [weakSelf, block = std::move(block)] {
                       if (const auto self = weakSelf.lock())
                           block(static_cast<VistrelEngine&>(*self));
                   });
}

int32_t VistrelEngine::initialize()
{
    return executeZerozaFunc([this] {
        // A facade made after the host dropped the one that stopped the player is
        // in that one's state: the player would not run again before its unload
        // ends, which this facade is told of too.
        if (!zerozaIsInitialized() && IsPlayerUnloadRequested())
        {
            // The unload waits for the application to be active: the controller hears of it from here.
            addObserver();
            setFramework(&ObtainFramework());
            framework()->registerFrameworkListener(*this);
        }
        if (zerozaIsInitialized())
        {
            sendToDelegate("initializeFinish", "{}");
            NSLog("Zeroza already initialized, Unload Zeroza first");
            return kRefused;
        }
        NSLog("initialize start \n");
        // Kept once the player unloaded: no frame runs while the application is
        // inactive, and the controller must know of it to serve an unload or a start.
        addObserver();
        setFramework(&ObtainFramework());
        framework()->setDataBundleId(kFrameworkBundleIdentifier);
        framework()->registerFrameworkListener(*this);
        // A controller of an earlier run, whose scene starts again: the host views
        // it still renders into are of a facade the host dropped, which can remove
        // them no more, so their displays (the main view's: its place) are given back.
        if (framework()->appController() != nullptr)
            if (const DisplayManager* manager = DisplayManager::Existing())
                for (const std::shared_ptr<UIView>& view : std::vector(manager->viewArray()))
                    if (std::find(views_.begin(), views_.end(), view) == views_.end())
                        framework()->removeRenderView(view);
        // Heard before the run: one over a running player loads its first scene
        // again at once, and the managed logic may speak meanwhile.
        FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(std::static_pointer_cast<VistrelEngine>(shared_from_this()));
        const auto takeController = [this] {
            ZerozaAppController* controller = framework()->appController();
            if (controller == nullptr)
            {
                NSLog("Zeroza has quit and cannot be initialized again");
                removeObserver();
                framework()->unregisterFrameworkListener(*this);
                setFramework(nullptr);
                return false;
            }
            // A quit request of the player never ends the host's process.
            controller->setQuitHandler([] { NSLog("AppController.quitHandler called"); });
            controller->setRenderDelegate(std::static_pointer_cast<VistrelEngine>(shared_from_this()));
            if (const auto& link = controller->zerozaDisplayLink())
                link->setPaused(false);
            return true;
        };
        try
        {
            framework()->runEmbeddedWithArgc(1, EmbeddedArgv(), PlistValue());
        }
        catch (...)
        {
            // A host handler threw out of what the managed logic said during the run:
            // the player runs on all the same, so it draws for this facade and the
            // throw goes on to the host, told of the start first as it would be
            // without the throw (a throw of that report too gives way to the first).
            if (takeController())
            {
                try
                {
                    sendToDelegate("initializeFinish", "{}");
                }
                catch (...)
                {
                }
            }
            throw;
        }
        // The player quit for good: no run started, so none is reported.
        if (!takeController())
            return kRefused;
        sendToDelegate("initializeFinish", "{}");
        NSLog(" initializeFinish \n");
        return int32_t(0);
    });
}

int32_t VistrelEngine::destroy()
{
    return executeZerozaFunc([this] {
        NSLog("destroy in \n");
        if (!zerozaIsInitialized())
        {
            NSLog("Zeroza is not initialized, Initialize Zeroza first");
            return kRefused;
        }
        // Asked from an answer to one of the removals of the destroy under way:
        // that one stops the player. A stop of its own here would resume the
        // player, which may then unload before the outer destroy ends.
        if (refusingAdds_)
        {
            NSLog("destroy: a destroy is under way and stops the player \n");
            return int32_t(0);
        }
        // Resumed on every way out: a host handler may throw from an answer to a
        // removal, or a listener from the pause itself, and the destroy that fails
        // so leaves the player running. What the resume tells may throw as well:
        // it is made by no destructor. A player paused before the destroy (an
        // application in the background) stays so when the destroy fails.
        PellionVistrel& player = *framework();
        const bool pausedBefore = ZerozaIsPaused() != 0;
        // The pauses asked up to the destroy's own: one a host handler asks after it is the host's.
        const uint32_t pausesAsked = ZerozaPauseRequestCount() + 1;
        try
        {
            player.pause(true);
            {
                // The views are dropped right after their removals are asked: a host's
                // add from an answer to one of them would keep a display no one holds.
                refusingAdds_ = true;
                const struct Lift
                {
                    bool& refusing;
                    ~Lift() { refusing = false; }
                } lift{refusingAdds_};
                for (size_t i = 0; i < views_.size(); ++i)
                    removeSceneView(views_[i]);
                for (const std::shared_ptr<UIView>& view : views_)
                    if (removalAnswers_.count(view->handle()) != 0)
                        unansweredAtDestroy_.push_back(view);
                // The views dropped hold their indices no more: a view added before the unload
                // ends takes the place of its index, not one kept for a view gone.
                for (size_t place = 0; place < views_.size(); ++place)
                    if (admittedSinceUnload(views_[place]->handle()))
                        updateDisplayIdx(int32_t(place));
                views_.clear();
            }
            // The answers still due are kept while the player unloads: one may still come,
            // and must leave a view the host adds again meanwhile.
            // An enable or announcement still waiting is not made for a view added again.
            for (auto& [handle, requests] : videoRequests_)
                ++requests.latest;
            viewAdmissions_.clear();
            std::unique_lock lock(enableSurfacesMutex_);
            enableSurfaces_.clear();
            waitForFramesWithHost(lock, nullptr);
        }
        catch (...)
        {
            // The caller gets the first throw: one of the resume's as well is dropped.
            // A pause whose device threw was taken back already: no resume is told.
            // Nor is one when a host handler paused the player meanwhile: it stays paused.
            try
            {
                if (!pausedBefore && ZerozaIsPaused() != 0 && ZerozaPauseRequestCount() == pausesAsked)
                    ResumeOwnPause();
            }
            catch (...)
            {
            }
            throw;
        }
        ResumeOwnPause();
        ObtainFramework().unloadApplication();
        NSLog("zeroza destroy !!");
        return int32_t(0);
    });
}

void VistrelEngine::addObserver()
{
    if (observing_)
        return;
    observing_ = true;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Held weakly: a host may drop the facade on its own thread while main is posting,
    // and removing the observers does not wait for a post under way.
    const std::weak_ptr<NSObject> weakSelf = weak_from_this();
    for (const LifeCycleObserver& observer : kLifeCycleObservers)
        center.addObserver(
            this,
            [weakSelf, handler = observer.handler](const NSNotification&) {
                // The process's controller, also while the player is unloaded and this facade names none.
                ZerozaAppController* controller = weakSelf.lock() != nullptr ? GetAppController() : nullptr;
                if (controller != nullptr)
                    (controller->*handler)(UIApplication::sharedApplication());
            },
            observer.name, nullptr);
    center.addObserver(
        this,
        [weakSelf](const NSNotification&) {
            if (const auto self = std::static_pointer_cast<VistrelEngine>(weakSelf.lock()))
                self->deviceOrientationChanged();
        },
        UIApplicationDidChangeStatusBarOrientationNotification, nullptr);
}

void VistrelEngine::removeObserver()
{
    observing_ = false;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    for (const LifeCycleObserver& observer : kLifeCycleObservers)
        center.removeObserver(this, observer.name);
    center.removeObserver(this, UIApplicationDidChangeStatusBarOrientationNotification);
}

void VistrelEngine::deviceOrientationChanged()
{
    UIInterfaceOrientation orientation = UIApplication::sharedApplication().statusBarOrientation();
    if (orientation < 0 || orientation > 4)
        orientation = 1;
    if (orientation == 0)
        return;
    PlistValue message = PlistValue::dictionary();
    message.setObject(PlistValue(static_cast<unsigned long>(orientation)), "orientation");
    const NSData json = NSJSONSerialization::dataWithJSONObject(message, 0, nullptr);
    sendMsgToVistrel("setScreenOrientation", std::string(json.begin(), json.end()));
}

std::shared_ptr<VistrelEngineDelegate> VistrelEngine::delegate() const
{
    const std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void VistrelEngine::setDelegate(const std::shared_ptr<VistrelEngineDelegate>& delegate)
{
    // Held through the wait: a frame in its hands holds it too, and its address names only it meanwhile.
    std::shared_ptr<VistrelEngineDelegate> replaced;
    {
        const std::lock_guard lock(delegateMutex_);
        // Set again, it keeps its frames: a host setting it under a lock its frame call takes would wait for nothing.
        if (!delegate_.owner_before(delegate) && !delegate.owner_before(delegate_))
            return;
        replaced = delegate_.lock();
        delegate_ = delegate;
    }
    // A frame the one let go of holds on another thread is its last; those of the new one
    // are not waited for, for the same reason as above. One gone holds no frame.
    if (replaced == nullptr)
        return;
    std::unique_lock lock(enableSurfacesMutex_);
    waitForFramesWithHost(lock, nullptr, replaced.get());
}

void VistrelEngine::mainDisplayInited(ZerozaDisplaySurfaceBase*)
{
    NSLog("mainDisplayInited \n");
}

void VistrelEngine::onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view)
{
    bool anyEnabled = false;
    bool enabledAtPresent = false;
    {
        const std::lock_guard lock(enableSurfacesMutex_);
        anyEnabled = !enableSurfaces_.empty();
        enabledAtPresent = FindEnabled(enableSurfaces_, view) != enableSurfaces_.end();
    }
    if (!anyEnabled)
    {
        handToHost(nullptr, [](VistrelEngineDelegate& host) { host.onReceiveMessage("disableVideo", ""); });
        return;
    }
    CVPixelBufferRef buffer = surface != nullptr ? surface->pixelBuffer : nullptr;
    if (!enabledAtPresent || delegate() == nullptr || buffer == nullptr || CFGetTypeID(buffer) != CVPixelBufferGetTypeID())
        return;
    FinishPixelBufferFrameMTL(*surface);
    // The wait for the GPU is long, and main may disable the view or replace the delegate meanwhile.
    handToHost(view, [view, buffer](VistrelEngineDelegate& host) { host.onFrameResolved(view, buffer); });
}

void VistrelEngine::handToHost(const UIView* view, const std::function<void(VistrelEngineDelegate&)>& call)
{
    std::shared_ptr<VistrelEngineDelegate> receiver;
    FrameWithHost handing{view, nullptr, std::this_thread::get_id()};
    {
        const std::lock_guard lock(enableSurfacesMutex_);
        // Checked again where an enable or a stop is made: the one read at present may be stale by now.
        const bool delivers = view != nullptr ? FindEnabled(enableSurfaces_, view) != enableSurfaces_.end() : enableSurfaces_.empty();
        if (!delivers || (receiver = delegate()) == nullptr)
            return;
        handing.receiver = receiver.get();
        framesWithHost_.push_back(handing);
    }
    // Let go on every way out: the host's call may throw, and a stop must not wait for that call.
    const struct LetGo
    {
        VistrelEngine& engine;
        const FrameWithHost& frame;
        ~LetGo()
        {
            const std::lock_guard lock(engine.enableSurfacesMutex_);
            engine.framesWithHost_.erase(std::find(engine.framesWithHost_.begin(), engine.framesWithHost_.end(), frame));
            engine.framesLetGo_.notify_all();
        }
    } letGo{*this, handing};
    call(*receiver);
}

void VistrelEngine::waitForFramesWithHost(std::unique_lock<std::mutex>& lock, const UIView* view, const VistrelEngineDelegate* receiver)
{
    waitForFramesMatching(lock, [view, receiver](const FrameWithHost& frame) {
        return (view == nullptr || frame.view == view) && (receiver == nullptr || frame.receiver == receiver);
    });
}

void VistrelEngine::waitForFramesMatching(std::unique_lock<std::mutex>& lock, const std::function<bool(const FrameWithHost&)>& held)
{
    // A host stopping the video from inside its own frame call is not waited for.
    const auto withHost = [this, &held] {
        return std::any_of(framesWithHost_.begin(), framesWithHost_.end(),
                           [&held](const FrameWithHost& frame) { return held(frame) && frame.thread != std::this_thread::get_id(); });
    };
    if (!withHost())
        return;
    NSLog("a stopped view's frame is with the host: the stop waits for the host to let it go \n");
    // Bounded: a host whose frame call waits for main, which is here, would never let go.
    constexpr auto kHostFrameGrace = std::chrono::seconds(1);
    if (!framesLetGo_.wait_for(lock, kHostFrameGrace, [&] { return !withHost(); }))
        NSLog("the host still holds a stopped view's frame: the stop returns without waiting longer \n");
}

void VistrelEngine::zerozaDidUnload(const NSNotification&)
{
    // The managed logic may never answer the removals the destroy asked for: once
    // the player unloaded, those views keep no display and no index, or a
    // restarted player could get no view at all.
    for (const std::shared_ptr<UIView>& view : std::exchange(unansweredAtDestroy_, {}))
        if (framework() != nullptr && std::find(views_.begin(), views_.end(), view) == views_.end())
            framework()->removeRenderView(view);
    displayIdxBitmap_.fetch_and(uint8_t((1u << views_.size()) - 1));
    // Answers still due once the player unloaded may never come: a view added after a restart waits for none of them.
    removalAnswers_.clear();
    if (framework() != nullptr)
        framework()->unregisterFrameworkListener(*this);
    setFramework(nullptr);
    zerozaDidUnload();
    NSLog("zerozaDidUnload \n");
}

void VistrelEngine::zerozaDidUnload()
{
    sendToDelegate("uninitializeFinish", "done");
}

void VistrelEngine::onReceiveMessage(const std::string& key, const std::string& message)
{
    NSLog("onReceiveMessage key=%s, message=%s \n", LoggableMessageKey(key).c_str(), LoggableMessageText(message).c_str());
    // The views go before the host hears they went: a host adding one from the
    // answer would otherwise find the old one still held, or its add undone.
    // An answer is done whole once handled: a handler throwing from what it reports
    // (the flags it cleared) must not keep the host from hearing of it.
    FirstThrow first;
    if (key == "removeSceneViewResp")
        first.Run([&] { handleRemoveSceneViewResp(message); });
    else if (key == "unloadSceneResp")
        first.Run([this] { handleUnloadSceneResp(); });
    first.Run([&] { sendToDelegate(key, message); });
    first.Rethrow();
}

void VistrelEngine::onErrorMessage(const std::string& message)
{
    NSLog("onErrorMessage \n");
    if (const auto host = delegate())
        host->onErrorMessage(message);
}

void VistrelEngine::sendToDelegate(const std::string& key, const std::string& message) const
{
    if (const auto host = delegate())
        host->onReceiveMessage(key, message);
}

void VistrelEngine::setFramework(PellionVistrel* player)
{
    std::shared_ptr<PellionVistrel> held =
        player != nullptr ? std::static_pointer_cast<PellionVistrel>(player->shared_from_this()) : nullptr;
    heldFramework_.swap(held);
    // The one given up is released only once readers no longer find it.
    framework_.store(player, std::memory_order_release);
}

void VistrelEngine::sendToManaged(const std::string& key, const std::string& message) const
{
    FrameworkLibAPI::sharedInstance().sendMessageToZeroza(key.c_str(), message.c_str());
}
