#pragma once
// The player's application delegate in the embedded product: the framework
// class makes it by name and drives its launch and activation. It starts the
// engine without graphics at launch and with graphics one run-loop turn after
// the first activation, runs the display link that drives the frames, maps the
// application's active states onto the player's pause and focus, and follows
// the interface orientation.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "sdk/apple/uikit/UIApplication.h"

class CADisplayLink;
class DisplayConnection;
class RenderPluginDelegate;
class UIViewController;
class ZerozaView;

class ZerozaAppController : public UIApplicationDelegate
{
public:
    // Becomes the current controller.
    ZerozaAppController();
    ~ZerozaAppController() override;

    // Application delegate.
    bool applicationWillFinishLaunchingWithOptions(UIApplication& application, const PlistValue& options) override;
    bool applicationDidFinishLaunchingWithOptions(UIApplication& application, const PlistValue& options) override;
    void applicationWillEnterForeground(UIApplication& application) override;
    void applicationDidBecomeActive(UIApplication& application) override;
    void applicationWillResignActive(UIApplication& application) override;
    void applicationDidEnterBackground(UIApplication& application) override;
    void applicationDidReceiveMemoryWarning(UIApplication& application) override;
    void applicationWillTerminate(UIApplication& application) override;
    void applicationDidReceiveLocalNotification(UIApplication& application, const PlistValue& notification) override;
    // The link becomes the player's absolute URL; "kZerozaOnOpenURL" tells the rest.
    bool applicationOpenURL(UIApplication& application, const NSURL& url, const PlistValue& options) override;
    // A universal link's web page becomes the player's absolute URL.
    bool applicationContinueUserActivity(UIApplication& application, const NSUserActivity& activity,
                                         const std::function<void(const std::vector<NSObjectPtr>&)>& restoration) override;
    UIInterfaceOrientationMask applicationSupportedInterfaceOrientationsForWindow(UIApplication& application,
                                                                                 UIWindow* window) override;
    void applicationWillChangeStatusBarOrientation(UIApplication& application, UIInterfaceOrientation orientation,
                                                   double duration) override;
    // The embedded controller owns no window.
    std::shared_ptr<UIWindow> window() const override { return nullptr; }

    // The launch's view half: rendering API, main view, display manager and main display.
    void prepareMainDisplay();
    void startZeroza();
    std::shared_ptr<ZerozaView> createZerozaView() const;
    std::shared_ptr<UIViewController> createRootViewControllerForOrientation(int32_t orientation) const;
    std::shared_ptr<UIViewController> createRootViewController() const;

    // Orientation.
    void checkOrientationRequest();
    void orientInterface(int32_t orientation);
    void interfaceWillChangeOrientationTo(int32_t orientation);
    void interfaceDidChangeOrientationFrom(int32_t orientation);
    void updateAppOrientation(int32_t orientation);

    // Frames.
    void createDisplayLink();
    void destroyDisplayLink();
    void repaintDisplayLink();
    void repaint();
    void processTouchEvents();
    void callbackFramerateChange(int32_t framesPerSecond);
    void callbackGfxInited();
    void callbackPresent();
    void selectRenderingAPI();
    int32_t renderingAPI() const;

    // The player's pause.
    bool paused() const;
    void setPaused(bool paused);

    // The quit handling of a player quit.
    void runQuitHandling();
    // Releases the views, displays and the display link; forgets the current controller.
    void tearDown();

    const std::shared_ptr<ZerozaView>& zerozaView() const { return zerozaView_; }
    const std::shared_ptr<CADisplayLink>& zerozaDisplayLink() const { return displayLink_; }
    const std::shared_ptr<DisplayConnection>& mainDisplay() const { return mainDisplay_; }
    int32_t interfaceOrientation() const { return curOrientation_; }
    // Any thread: the present hook asks for it on the render thread while the host may replace it.
    std::shared_ptr<RenderPluginDelegate> renderDelegate() const;
    void setRenderDelegate(const std::shared_ptr<RenderPluginDelegate>& delegate);
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }
    bool touchProcessingEnabled() const { return touchProcessing_; }

private:
    std::shared_ptr<ZerozaView> zerozaView_;
    std::shared_ptr<CADisplayLink> displayLink_;
    std::shared_ptr<DisplayConnection> mainDisplay_;
    int32_t curOrientation_ = 0;
    mutable std::mutex renderDelegateMutex_;
    std::weak_ptr<RenderPluginDelegate> renderDelegate_;
    std::function<void()> quitHandler_;
    bool touchProcessing_ = false;
    // Told to terminate before graphics started: no activation starts them afterwards.
    bool terminatedBeforeStart_ = false;
    // The first throw of the host's callbacks as graphics came up: the start goes on, and passes it on at its end.
    std::exception_ptr startCallbackThrow_;
};

// Forwarders the engine calls.
void PlayerCallbackGfxInited();
void PlayerCallbackPresent();
void PlayerCallbackFramerateChange(int32_t framesPerSecond);
// The frame rate the link runs at: the engine's target, else 30.
int32_t GetEffectiveTargetFrameRate();
// For tests and the engine's quit: the application-state flags.
bool IsApplicationInactive();
// Lifts a pause its caller made for a while. An application that went inactive
// meanwhile keeps the player paused, as its resign would have, until it is active again.
void ResumeOwnPause();
