/*
 * Runs the player's life inside the host's process. A first run warms the engine up and launches
 * it, either through UIApplicationMain or by driving a controller directly; a later embedded run
 * reloads the unloaded player and resumes it. `runCount_` selects between these paths and,
 * together with the controller and the runtime's state, tells whether the player has quit. Unload
 * and quit are only requested here. Render view calls pass through displays(), which yields no
 * manager after a quit, and listeners are served by the default notification centre.
 */
#include "platform/ios/PellionVistrel.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/ObserverCalls.h"
#include "platform/ios/PeripheryEntryPoints.h"
#include "platform/ios/PlatformHooks.h"
#include "platform/ios/PlatformUtilities.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ZerozaAppController.h"
#include "scripting/scripts/SendMessageQueue.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIWindow.h"
#include "startup/PlayerInitialization.h"

const char* const kZerozaDidUnload = "kZerozaDidUnload";
const char* const kZerozaDidQuit = "kZerozaDidQuit";

namespace
{
constexpr const char* kRecordedVersions[] = {"8.1",  "8.2",  "8.3",  "9.0",  "9.1",  "10.0", "10.1",
                                             "10.2", "10.3", "11.0", "11.1", "11.2", "13.0", "14.0"};
// Runs parallel to the version list. All entries are false until the warm-up fills them, so a
// check made earlier answers false on any system.
bool s_OSVersionAtLeast[std::size(kRecordedVersions)] = {};

NSOperatingSystemVersion ParseVersion(const char* text)
{
    NSOperatingSystemVersion version{0, 0, 0};
    // Parts absent from the text keep their 0: "9.1" becomes 9, 1, 0.
    std::sscanf(text, "%ld.%ld.%ld", &version.majorVersion, &version.minorVersion, &version.patchVersion);
    return version;
}

void RecordOSVersion()
{
    for (size_t i = 0; i < std::size(kRecordedVersions); ++i)
        s_OSVersionAtLeast[i] =
            NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion(ParseVersion(kRecordedVersions[i]));
}
}  // namespace

bool IsOSVersionAtLeast(const char* version)
{
    // Looks for the exact text, without comparing numbers. "12.0" is not in the list, so it
    // answers false whatever the system; a new version to test needs an entry above.
    for (size_t i = 0; i < std::size(kRecordedVersions); ++i)
        if (std::strcmp(kRecordedVersions[i], version) == 0)
            return s_OSVersionAtLeast[i];
    return false;
}

ZerozaFrameworkListener::~ZerozaFrameworkListener()
{
    NSNotificationCenter::defaultCenter().removeObserver(this);
}

PellionVistrel& PellionVistrel::getInstance()
{
    static const std::shared_ptr<PellionVistrel> s_Instance = std::make_shared<PellionVistrel>();
    return *s_Instance;
}

ZerozaAppController* PellionVistrel::appController() const
{
    return GetAppController();
}

void PellionVistrel::setExecuteHeader(const void* header)
{
    StoreExecuteHeader(header);
}

void PellionVistrel::sendMessageToGOWithName(const char* objectName, const char* functionName, const char* message)
{
    ZerozaSendMessage(objectName, functionName, message);
}

void PellionVistrel::registerFrameworkListener(ZerozaFrameworkListener& listener)
{
    // A shared listener (the host facade) may be dropped by its last owner on another thread.
    const auto* owner = dynamic_cast<const NSObject*>(&listener);
    // Builds the centre's callback for one event. The lambda keeps only a reference to the
    // listener, so CallWhileAlive has to guard it; a listener that is no NSObject gives a null
    // owner, gets no guard and must stay alive while registered. The member pointer still
    // dispatches virtually, so overrides are reached.
    const auto call = [&listener, owner](void (ZerozaFrameworkListener::*event)(const NSNotification&)) {
        return CallWhileAlive(owner, [&listener, event](const NSNotification& n) { (listener.*event)(n); });
    };
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Asked once, at registration: a listener whose answer changes later must be registered again.
    if (listener.respondsToZerozaDidUnload())
        center.addObserver(&listener, call(&ZerozaFrameworkListener::zerozaDidUnload), kZerozaDidUnload, nullptr);
    if (listener.respondsToZerozaDidQuit())
        center.addObserver(&listener, call(&ZerozaFrameworkListener::zerozaDidQuit), kZerozaDidQuit, nullptr);
}

void PellionVistrel::unregisterFrameworkListener(ZerozaFrameworkListener& listener)
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Removes just these two events, so other notifications the same object observes stay
    // registered; the listener's destructor drops them all.
    center.removeObserver(&listener, kZerozaDidUnload);
    center.removeObserver(&listener, kZerozaDidQuit);
}

void PellionVistrel::frameworkWarmup(int argc, const char* const* argv)
{
    // The hooks have to be in place before PreparePlayer, which starts using the engine, and the
    // version table is filled before it too.
    InstallUncaughtExceptionHandler();
    InstallPlatformHooks();
    RecordOSVersion();
    InstallPlatformLogHookUnlessDebugged();
    PreparePlayer(argc, argv);
    DisableMotionSensors();
    // Writing to a socket whose other end has closed would otherwise end the whole process, host
    // included; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
}

void PellionVistrel::setDataBundleId(const char* bundleIdentifier)
{
    SetDataBundleId(bundleIdentifier);
}

int PellionVistrel::runUIApplicationMainWithArgc(int argc, char** argv)
{
    if (runCount_ != 0)
    {
        // Warming up and launching again would set a running engine up a second time.
        NSLog(hasQuit() ? "runUIApplicationMain: the player has quit and does not run again in this process"
                        : "runUIApplicationMain: the player already runs in this process");
        return 1;
    }
    // Counted before the launch because UIApplicationMain does not return in normal running, and
    // the guard above must already hold while the player runs.
    ++runCount_;
    frameworkWarmup(argc, argv);
    return UIApplicationMain(argc, argv, "", "ZerozaAppController");
}

void PellionVistrel::runEmbeddedWithArgc(int argc, const char* const* argv, const PlistValue& launchOptions)
{
    UIApplication& application = UIApplication::sharedApplication();
    if (runCount_ == 0)
    {
        // Counted however the launch leaves: one whose step threw must not be
        // warmed up and launched again over what it left half started.
        struct CountRun
        {
            // A reference to the member, raised by the destructor on the normal return as well as
            // on a throw. Until then the count is 0, so hasQuit() answers false while the launch
            // is still creating the controller and runtime.
            int32_t& count;
            ~CountRun() { ++count; }
        } countRun{runCount_};
        frameworkWarmup(argc, argv);
        const NSClass* cls = NSClassFromString("ZerozaAppController");
        // An unregistered class, or one of another type, leaves the controller null: no launch
        // steps run, yet the run is still counted.
        controller_ = cls ? std::dynamic_pointer_cast<ZerozaAppController>(cls->create()) : nullptr;
        if (controller_ != nullptr)
        {
            // The host's application is already running, so the controller is given the launch,
            // foreground and active steps by hand, in the order UIKit would deliver them.
            controller_->applicationDidFinishLaunchingWithOptions(application, launchOptions);
            controller_->applicationWillEnterForeground(application);
            controller_->applicationDidBecomeActive(application);
        }
        RecordLaunchEvent(1);
        return;
    }
    else if (hasQuit())
    {
        // The host hears of the quit between the cleanup and the teardown, while the controller is still current.
        NSLog("runEmbedded: the player has quit and does not run again in this process");
        return;
    }
    else if (!IsPlayerStarted())
    {
        // The first run is still starting: its loading frames bring the first scene up once graphics are.
        NSLog("runEmbedded: the player is still starting");
        return;
    }
    else if (IsPlayerUnloadRequested())
    {
        // The frame that serves the unload would unload the scene reloaded here and pause the player again.
        NSLog("runEmbedded: the player is still unloading");
        return;
    }
    // The unload's pause: an application inactive now lifts it once active.
    const auto resume = [this] {
        SkipNextPauseMessage();
        ResumeOwnPause();
        showZerozaWindow();
        RecordLaunchEvent(0);
        // Comes last, so a resume that throws part way is not counted as a run.
        ++runCount_;
    };
    bool reloaded = false;
    try
    {
        reloaded = ReloadPlayer();
    }
    catch (...)
    {
        // A host handler threw out of what the managed logic said during the reload:
        // the player left paused by the unload would never run again, so it resumes
        // and the throw goes on to the host, not one a module told of the resume makes.
        try
        {
            // A quit during the reload leaves nothing to resume. A throw from resume() is
            // swallowed by the inner handler.
            if (!hasQuit())
                resume();
        }
        catch (...)
        {
        }
        // The inner handler has ended by now, so the bare throw passes on the exception from
        // ReloadPlayer.
        throw;
    }
    if (!reloaded)
    {
        NSLog("runEmbedded: the player quit during the scene reload and does not run again in this process");
        return;
    }
    resume();
}

void PellionVistrel::unloadApplication()
{
    // Returns before the unload is done: a later frame serves the request, and runEmbeddedWithArgc
    // refuses to run until then.
    RequestPlayerUnload();
}

void PellionVistrel::quitApplication(int exitCode)
{
    RequestPlayerQuit(exitCode);
}

void PellionVistrel::showZerozaWindow()
{
    if (ZerozaAppController* controller = GetAppController())
        if (const std::shared_ptr<UIWindow> window = controller->window())
            window->makeKeyAndVisible();
}

void PellionVistrel::pause(bool paused)
{
    ZerozaPause(paused ? 1 : 0);
}

bool PellionVistrel::hasQuit() const
{
    // With a count of 0 nothing has run yet, so a missing controller is no sign of a quit. After a
    // run, losing either the controller or the runtime is enough.
    return runCount_ != 0 && (GetAppController() == nullptr || !IsRuntimeInitialized());
}

DisplayManager* PellionVistrel::displays() const
{
    // Also hands out the manager before the first run, since hasQuit() is false then. After a quit
    // the callers get null and either do nothing or answer false.
    if (!hasQuit())
        return &DisplayManager::Instance();
    NSLog("the player has quit: its views are gone and no view is added or changed again");
    return nullptr;
}

bool PellionVistrel::canAddNewRenderView() const
{
    const DisplayManager* manager = displays();
    return manager != nullptr && manager->canGetNextDisplayIdx();
}

void PellionVistrel::addRenderView(const std::shared_ptr<UIView>& view)
{
    NSLog("registerView \n");
    if (DisplayManager* manager = displays())
        manager->registerView(view);
}

void PellionVistrel::removeRenderView(const std::shared_ptr<UIView>& view)
{
    if (DisplayManager* manager = displays())
        manager->unregisterView(view);
}

void PellionVistrel::cleanupRenderViews()
{
    if (DisplayManager* manager = displays())
        manager->cleanupViews();
}

bool PellionVistrel::isMainRenderViewAvailable() const
{
    const DisplayManager* manager = displays();
    return manager != nullptr && manager->isMainDisplayAvailable();
}

void PellionVistrel::setViewResolution(const PlistValue& resolution, const std::shared_ptr<UIView>& view)
{
    NSLog("setViewResolution \n");
    if (DisplayManager* manager = displays())
        manager->setViewResolution(resolution, view);
}

void PellionVistrel::setMirrorDisplay(bool mirror)
{
    if (DisplayManager* manager = displays())
        manager->setMirrorDisplay(mirror);
}
