#include "platform/ios/ZerozaAppController.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/log/Log.h"
#include "core/utilities/FirstThrow.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/FramePacing.h"
#include "platform/ios/PeripheryEntryPoints.h"
#include "platform/ios/PlatformServices.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/PlayerExit.h"
#include "platform/ios/PlayerSettingsAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/ScreenState.h"
#include "platform/ios/ViewControllers.h"
#include "platform/ios/ZerozaView.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/quartzcore/CALayer.h"
#include "sdk/apple/uikit/UIWindow.h"
#include "startup/PlayerInitialization.h"

namespace
{
NSClassRegistration<ZerozaAppController> s_Registration("ZerozaAppController");

// The current controller is also read by hosts asking from their own threads
// whether the player runs; the rest of the state is main thread only.
std::atomic<ZerozaAppController*> s_Current{nullptr};
bool s_EngineStarted = false;
bool s_StartScheduled = false;
// A termination heard from a call the start makes waits until the start's step is done.
bool s_StartUnderWay = false;
bool s_TerminatedDuringStart = false;
// Also read by the present callback on the presenting thread.
std::atomic<bool> s_Inactive{false};
// The resign of this inactive spell paused the player: the activation ending it lifts that pause only.
bool s_PausedByResign = false;
UIInterfaceOrientationMask s_StatusBarOrientationMask = 0;

void Trace(const char* line)
{
    std::puts(line);
}

// The host may hand over a URL made from any text: one the platform's parser
// would refuse (no scheme, white space, control characters, a NUL that would
// cut it short) opens nothing and becomes no absolute URL.
bool RefusedAsDamagedURL(const std::string& text, const char* what)
{
    if (NSURL::URLWithString(text) != nullptr)
        return false;
    LogFormat(kLogError, "%s: a damaged URL was refused", what);
    return true;
}

// True when a termination heard during the start's last step took the player down: the
// start ends there. Refused, the player runs on and the start goes on to bring its frames up.
bool EndStartForTermination(ZerozaAppController& controller)
{
    if (!s_TerminatedDuringStart)
        return false;
    s_TerminatedDuringStart = false;
    s_StartUnderWay = false;
    FirstThrow thrown;
    if (!CleanupPlayer(thrown))
    {
        s_StartUnderWay = true;
        thrown.Rethrow();
        return false;
    }
    controller.tearDown();
    thrown.Rethrow();
    return true;
}
}  // namespace

ZerozaAppController::ZerozaAppController()
{
    s_Current = this;
    SetApplicationFrameRateCallback(&PlayerCallbackFramerateChange);
}

ZerozaAppController::~ZerozaAppController()
{
    NSNotificationCenter::defaultCenter().removeObserver(this, UIApplicationWillTerminateNotification);
    if (displayLink_ != nullptr)
        destroyDisplayLink();
    if (s_Current == this)
    {
        s_Current = nullptr;
        SetApplicationFrameRateCallback(nullptr);
    }
}

std::shared_ptr<RenderPluginDelegate> ZerozaAppController::renderDelegate() const
{
    std::lock_guard lock(renderDelegateMutex_);
    return renderDelegate_.lock();
}

void ZerozaAppController::setRenderDelegate(const std::shared_ptr<RenderPluginDelegate>& delegate)
{
    std::lock_guard lock(renderDelegateMutex_);
    renderDelegate_ = delegate;
}

bool ZerozaAppController::applicationWillFinishLaunchingWithOptions(UIApplication&, const PlistValue& options)
{
    PostAppControllerNotification("kZerozaWillFinishLaunchingWithOptions", options);
    return true;
}

bool ZerozaAppController::applicationDidFinishLaunchingWithOptions(UIApplication& application, const PlistValue& options)
{
    Trace("-> applicationDidFinishLaunching()");
    if (options.objectForKey(UIApplicationLaunchOptionsLocalNotificationKey) != nullptr)
        KeepLocalNotification(options.objectForKey(UIApplicationLaunchOptionsLocalNotificationKey));
    BeginOrientationNotifications();
    bool launched = false;
    try
    {
        launched = InitPlayerNoGraphics(GetDataBundlePath());
    }
    catch (...)
    {
        // A launch that threw never goes on and is not launched again: it takes
        // the player down, or later runs would wait for a start that never comes.
        // A throw of that take-down gives way to the launch's, the first. Thrown or
        // refused, the controller goes all the same: the application's end takes
        // down what the engine left up.
        try
        {
            FirstThrow ignored;
            if (IsRuntimeInitialized())
                CleanupPlayer(ignored);
        }
        catch (...)
        {
        }
        tearDown();
        // No longer current, the controller is not reached by a host's end of the
        // application: it hears of it itself, to take down what the launch left up.
        if (IsRuntimeInitialized() && application.delegate().get() != this)
            NSNotificationCenter::defaultCenter().addObserver(
                this, [this](const NSNotification&) { applicationWillTerminate(UIApplication::sharedApplication()); },
                UIApplicationWillTerminateNotification, nullptr);
        throw;
    }
    // The application ended during the engine's start, which then took the player down.
    if (!launched)
    {
        tearDown();
        return true;
    }
    prepareMainDisplay();
    KeyboardDelegateInitialize();
    return true;
}

void ZerozaAppController::prepareMainDisplay()
{
    selectRenderingAPI();
    ZerozaRenderingView::InitializeForAPI(renderingAPI());
    zerozaView_ = createZerozaView();
    DisplayManager::Initialize();
    DisplayManager::Instance().initMainDisplay();
    mainDisplay_ = DisplayManager::Instance().mainDisplay();
}

void ZerozaAppController::applicationWillEnterForeground(UIApplication&)
{
    Trace("-> applicationWillEnterForeground()");
    if (s_EngineStarted && zerozaView_ != nullptr)
        zerozaView_->recreateRenderingSurfaceIfNeeded();
}

void ZerozaAppController::applicationDidBecomeActive(UIApplication&)
{
    Trace("-> applicationDidBecomeActive()");
    // Active however the scripts take the focus: a host handler throwing from what they
    // hear would leave the application inactive, and the display link would run no frame.
    const struct Activated
    {
        ~Activated() { s_Inactive = false; }
    } activated;
    if (s_EngineStarted)
    {
        // Only the end of an inactive spell lifts the resign's pause: an activation heard
        // again, or one after a resign that paused nothing, would lift one the host or scripts made.
        // A device failing to resume keeps the scripts from the focus no more than the
        // focus keeps the resign's pause: the host hears of the first throw once both ran.
        FirstThrow thrown;
        if (s_Inactive && s_PausedByResign && ZerozaIsPaused())
        {
            PrepareResume();
            thrown.Run([] { ZerozaPause(0); });
        }
        thrown.Run([] { SetPlayerFocusFromPlatform(true); });
        thrown.Rethrow();
    }
    // A controller torn down by a quit is no longer current: its player was cleaned up for good.
    else if (!s_StartScheduled && !terminatedBeforeStart_ && s_Current == this)
    {
        s_StartScheduled = true;
        performSelector([this] { startZeroza(); }, 0);
    }
}

void ZerozaAppController::applicationWillResignActive(UIApplication&)
{
    Trace("-> applicationWillResignActive()");
    // A repeated resign keeps the pause the first one made as the resign's.
    if (!s_Inactive)
        s_PausedByResign = false;
    // Told first: the scripts hear of the focus and the pause, and a host handler
    // throwing from what they say must not keep the activation from lifting the pause.
    s_Inactive = true;
    if (!s_EngineStarted)
        return;
    // Nor may one throwing from what they hear of the focus keep the player from
    // pausing, its audio and scripts: the host hears of the first throw once it has.
    FirstThrow thrown;
    thrown.Run([] { SetPlayerFocusFromPlatform(false); });
    FramePacingTick();
    if (!ZerozaIsPaused() && !GetUseCustomAppBackgroundBehavior())
    {
        s_PausedByResign = true;
        thrown.Run([] { ZerozaPause(1); });
    }
    thrown.Rethrow();
}

void ZerozaAppController::applicationDidEnterBackground(UIApplication&)
{
    Trace("-> applicationDidEnterBackground()");
}

void ZerozaAppController::applicationDidReceiveMemoryWarning(UIApplication&)
{
    Trace("WARNING -> applicationDidReceiveMemoryWarning()");
    NotifyLowMemory();
}

void ZerozaAppController::applicationWillTerminate(UIApplication&)
{
    Trace("-> applicationWillTerminate()");
    // Taking the player down under the start's feet would leave it going on over what is gone.
    if (s_StartUnderWay)
    {
        s_TerminatedDuringStart = true;
        return;
    }
    // The start the first activation scheduled must not bring graphics up after the end;
    // what the launch brought up without them goes down all the same.
    if (!s_EngineStarted)
    {
        cancelPreviousPerformRequestsWithTarget(this);
        // A refused clean-up keeps this controller current for the activations that follow.
        terminatedBeforeStart_ = true;
    }
    // A host ending its application as it hears of a quit: the quit has cleaned the
    // player up already, and its own teardown and quit handling follow.
    if (!IsRuntimeInitialized())
        return;
    // Refused, the player still runs on its controller's displays.
    FirstThrow thrown;
    if (CleanupPlayer(thrown))
        tearDown();
    thrown.Rethrow();
}

void ZerozaAppController::applicationDidReceiveLocalNotification(UIApplication&, const PlistValue& notification)
{
    // Kept first: a host observer that throws must not take it from the scripts.
    KeepLocalNotification(&notification);
    PostAppControllerNotification("kZerozaDidReceiveLocalNotification", notification);
}

bool ZerozaAppController::applicationOpenURL(UIApplication&, const NSURL& url, const PlistValue& options)
{
    if (!url.absoluteString().empty() && RefusedAsDamagedURL(url.absoluteString(), "Opening a URL"))
        return false;
    PlistValue userInfo = PlistValue::dictionary();
    if (!url.absoluteString().empty())
    {
        userInfo.setObject(url.absoluteString(), "url");
        SetAbsoluteURL(url.absoluteString().c_str());
    }
    if (const PlistValue* source = options.objectForKey("UIApplicationOpenURLOptionsSourceApplicationKey"))
        userInfo.setObject(*source, "sourceApplication");
    if (const PlistValue* annotation = options.objectForKey("UIApplicationOpenURLOptionsAnnotationKey"))
        userInfo.setObject(*annotation, "annotation");
    PostAppControllerNotification("kZerozaOnOpenURL", userInfo);
    return true;
}

bool ZerozaAppController::applicationContinueUserActivity(UIApplication&, const NSUserActivity& activity,
                                                          const std::function<void(const std::vector<NSObjectPtr>&)>&)
{
    if (const NSURLPtr page = activity.webpageURL())
    {
        if (RefusedAsDamagedURL(page->absoluteString(), "Continuing a user activity"))
            return false;
        SetAbsoluteURL(page->absoluteString().c_str());
    }
    return true;
}

UIInterfaceOrientationMask ZerozaAppController::applicationSupportedInterfaceOrientationsForWindow(UIApplication&,
                                                                                                  UIWindow* window)
{
    if (window == nullptr || window->rootViewController() == nullptr)
        return UIInterfaceOrientationMaskAll;
    return window->rootViewController()->supportedInterfaceOrientations() | s_StatusBarOrientationMask;
}

void ZerozaAppController::applicationWillChangeStatusBarOrientation(UIApplication&, UIInterfaceOrientation orientation,
                                                                   double)
{
    // The host's value: one outside the orientations names no mask bit.
    if (orientation < UIInterfaceOrientationUnknown || orientation > UIInterfaceOrientationLandscapeLeft)
    {
        return;
    }
    s_StatusBarOrientationMask = 1ul << orientation;
}

void ZerozaAppController::startZeroza()
{
    // A step that throws ends the start too: left marked as under way, the
    // application's end would only be held and never take the player down.
    struct StartScope
    {
        StartScope() { s_StartUnderWay = true; }
        ~StartScope()
        {
            s_StartUnderWay = false;
            s_TerminatedDuringStart = false;
        }
        StartScope(const StartScope&) = delete;
        StartScope& operator=(const StartScope&) = delete;
    } start;
    // With the graphics up, a step that throws (a host's callback refusing the main view's
    // surface or the rotation) must not keep the frames from starting: the application
    // stays active, so no activation would start them. The step's throw waits.
    FirstThrow stepThrow;
    // However the start ends, the host hears of what its callbacks threw as graphics came
    // up, the first throw, then of a step's.
    const auto passOnThrows = [this, &stepThrow] {
        if (const std::exception_ptr thrown = std::exchange(startCallbackThrow_, nullptr))
            std::rethrow_exception(thrown);
        stepThrow.Rethrow();
    };
    try
    {
        if (!InitPlayerGraphics())
        {
            s_StartUnderWay = false;
            s_TerminatedDuringStart = false;
            tearDown();
            passOnThrows();
            return;
        }
    }
    catch (...)
    {
        // The end held for the step that threw is not asked again: it is made now. A quit
        // the graphics start took as it unwound left no player for the controller to run.
        // A throw of that end gives way to the step's, which came first; one with
        // the runtime down left no player either.
        const std::exception_ptr thrown = std::current_exception();
        bool ended = false;
        try
        {
            ended = EndStartForTermination(*this);
        }
        catch (...)
        {
        }
        if (!ended && !IsRuntimeInitialized())
            tearDown();
        // A player still up without graphics has them started again by the next activation.
        s_StartScheduled = false;
        passOnThrows();
        std::rethrow_exception(thrown);
    }
    // A termination heard meanwhile: one whose scripts threw as they heard of it waits
    // like a step's throw, whether it took the player down or was refused.
    const auto endedByTermination = [this, &stepThrow] {
        bool ended = false;
        stepThrow.Run([&] { ended = EndStartForTermination(*this); });
        return ended || s_Current != this;
    };
    if (endedByTermination())
        return passOnThrows();
    stepThrow.Run([] { DisplayManager::Instance().updateDisplayListCacheInZeroza(); });
    stepThrow.Run([this] { zerozaView_->recreateRenderingSurfaceIfNeeded(); });
    if (endedByTermination())
        return passOnThrows();
    stepThrow.Run([this] { checkOrientationRequest(); });
    if (endedByTermination())
        return passOnThrows();
    s_StartUnderWay = false;
    s_EngineStarted = true;
    createDisplayLink();
    // A resign before this turn left the application inactive: the next activation gives the focus.
    // A throw of what hears of it comes after the callbacks' and the steps': the first goes on.
    try
    {
        SetPlayerFocusFromPlatform(!s_Inactive);
    }
    catch (...)
    {
        passOnThrows();
        throw;
    }
    passOnThrows();
}

std::shared_ptr<ZerozaView> ZerozaAppController::createZerozaView() const
{
    return ZerozaView::initFromMainScreen();
}

std::shared_ptr<UIViewController> ZerozaAppController::createRootViewControllerForOrientation(int32_t orientation) const
{
    return CreateSingleOrientationViewController(orientation);
}

std::shared_ptr<UIViewController> ZerozaAppController::createRootViewController() const
{
    if (GetAutorotationFlag())
        if (auto controller = CreateDefaultViewController())
            return controller;
    const int32_t orientation = GetReportedOrientation();
    return createRootViewControllerForOrientation(orientation >= 1 && orientation <= 4 ? orientation : 1);
}

void ZerozaAppController::checkOrientationRequest()
{
    if (!HasOrientationRequest() && !EnabledOrientationsChanged())
        return;
    // Served however the rotation ends: one a host's callback threw out of would
    // otherwise turn the interface, and throw, again at every later frame. The rotation's
    // rebuild runs frames and the render delegate, which may ask again as they hear of
    // it: only what is served here is cleared, what they ask stays for the next check.
    const ScreenState asked = GetScreenState();
    const struct Served
    {
        const ScreenState& asked;
        ~Served() { ClearOrientationRequest(asked); }
    } served{asked};
    if (std::exchange(GetScreenState().enabledOrientationsChanged, false))
        ZerozaDefaultViewController::updateSupportedOrientations();
    if (asked.orientationRequested)
    {
        int32_t requested = GetReportedOrientation();
        requested = requested >= 1 && requested <= 4 ? requested : 1;
        if (requested != curOrientation_ || asked.orientationRequestChanged)
            orientInterface(requested);
    }
}

void ZerozaAppController::orientInterface(int32_t orientation)
{
    if (s_EngineStarted)
        FinishGpuWorkForRotation();
    // A view's repaint that throws (a host's callback) ends the rotation too: left
    // rotating, the keyboard would take every later frame change for a rotation's.
    struct Reorientation
    {
        Reorientation()
        {
            KeyboardDelegateStartReorientation();
            CATransaction::begin();
        }
        ~Reorientation()
        {
            CATransaction::commit();
            KeyboardDelegateFinishReorientation();
        }
        Reorientation(const Reorientation&) = delete;
        Reorientation& operator=(const Reorientation&) = delete;
    } reorientation;
    const int32_t previous = curOrientation_;
    interfaceWillChangeOrientationTo(orientation);
    // The views turned even when one's repaint threw: the application takes the
    // orientation as well, or the screen and the engine's logic keep the old one.
    FirstThrow first;
    first.Run([this, previous] { interfaceDidChangeOrientationFrom(previous); });
    UIApplication::sharedApplication().setStatusBarOrientation(orientation);
    first.Rethrow();
}

void ZerozaAppController::interfaceWillChangeOrientationTo(int32_t orientation)
{
    const int32_t previous = curOrientation_;
    curOrientation_ = orientation;
    for (const std::shared_ptr<UIView>& view : DisplayManager::Instance().registeredViews())
        if (auto* zerozaView = dynamic_cast<ZerozaView*>(view.get()))
            zerozaView->willRotateToOrientation(orientation, previous);
}

void ZerozaAppController::interfaceDidChangeOrientationFrom(int32_t)
{
    // A render delegate throwing out of one view's rebuild ends the rotation of
    // the others all the same; the host hears of the first throw afterwards.
    FirstThrow first;
    for (const std::shared_ptr<UIView>& view : DisplayManager::Instance().registeredViews())
    {
        // A view's repaint may serve a quit: the teardown let the views and their manager go.
        if (s_Current != this)
            break;
        if (auto* zerozaView = dynamic_cast<ZerozaView*>(view.get()))
            first.Run([zerozaView] { zerozaView->didRotate(); });
    }
    first.Rethrow();
}

void ZerozaAppController::updateAppOrientation(int32_t orientation)
{
    curOrientation_ = orientation;
    if (zerozaView_ == nullptr)
        return;
    zerozaView_->boundsUpdated();
    zerozaView_->willRotateToOrientation(orientation, 0);
    zerozaView_->didRotate();
}

bool ZerozaAppController::paused() const
{
    return ZerozaIsPaused() != 0;
}

void ZerozaAppController::setPaused(bool paused)
{
    ZerozaPause(paused ? 1 : 0);
}

void ZerozaAppController::runQuitHandling()
{
    s_Inactive = true;
    if (quitHandler_)
        quitHandler_();
    else
        PlayerExitProcess(0);
}

void ZerozaAppController::tearDown()
{
    if (zerozaView_ != nullptr)
        zerozaView_->removeFromSuperview();
    if (s_Current == nullptr)
        return;
    KeyboardDelegateDestroy();
    StopMotionSensors();
    DisplayManager::Destroy();
    destroyDisplayLink();
    s_Current = nullptr;
    s_EngineStarted = false;
    s_StartScheduled = false;
}

ZerozaAppController* GetAppController()
{
    return s_Current;
}

std::shared_ptr<ZerozaView> GetMainRenderingView()
{
    ZerozaAppController* const current = s_Current;
    return current ? current->zerozaView() : nullptr;
}

int GetMainViewContentOrientation()
{
    const std::shared_ptr<ZerozaView> view = GetMainRenderingView();
    return view ? view->contentOrientation() : 0;
}

std::shared_ptr<RenderPluginDelegate> GetRenderDelegate()
{
    ZerozaAppController* const current = s_Current;
    return current ? current->renderDelegate() : nullptr;
}

bool IsEngineStarted()
{
    return s_EngineStarted;
}

bool IsApplicationInactive()
{
    return s_Inactive;
}

void ResumeOwnPause()
{
    // The resign found the player paused and took no pause as its own: this one becomes its.
    if (s_Inactive && s_EngineStarted && !GetUseCustomAppBackgroundBehavior())
    {
        s_PausedByResign = true;
        return;
    }
    ZerozaPause(0);
}

void PostPlayerNotification(const std::string& name)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr);
}

void PostAppControllerNotification(const std::string& name, const PlistValue& userInfo)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, s_Current, userInfo);
}

void RunAppControllerQuitHandling()
{
    if (ZerozaAppController* const current = s_Current)
        current->runQuitHandling();
}

void TearDownAppController()
{
    if (ZerozaAppController* const current = s_Current)
        current->tearDown();
}
