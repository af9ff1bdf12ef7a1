#pragma once
// The framework's principal class: the host warms the player up, runs it in
// its own process, pauses, unloads or quits it, sends messages to game
// objects and registers the views the player renders into. Main thread.

#include <cstdint>
#include <memory>

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

class DisplayManager;
class UIView;
class ZerozaAppController;

extern const char* const kZerozaDidUnload;
extern const char* const kZerozaDidQuit;

// Both optional.
class ZerozaFrameworkListener
{
public:
    // A listener still registered stops observing, as the platform drops observers that go.
    virtual ~ZerozaFrameworkListener();
    virtual bool respondsToZerozaDidUnload() const { return false; }
    virtual bool respondsToZerozaDidQuit() const { return false; }
    virtual void zerozaDidUnload(const struct NSNotification&) {}
    virtual void zerozaDidQuit(const struct NSNotification&) {}
};

class PellionVistrel : public NSObject
{
public:
    static PellionVistrel& getInstance();

    ZerozaAppController* appController() const;
    void setExecuteHeader(const void* header);
    void sendMessageToGOWithName(const char* objectName, const char* functionName, const char* message);
    void registerFrameworkListener(ZerozaFrameworkListener& listener);
    void unregisterFrameworkListener(ZerozaFrameworkListener& listener);
    void frameworkWarmup(int argc, const char* const* argv);
    void setDataBundleId(const char* bundleIdentifier);
    int runUIApplicationMainWithArgc(int argc, char** argv);
    void runEmbeddedWithArgc(int argc, const char* const* argv, const PlistValue& launchOptions);
    void unloadApplication();
    void quitApplication(int exitCode);
    void showZerozaWindow();
    void pause(bool paused);
    bool canAddNewRenderView() const;
    void addRenderView(const std::shared_ptr<UIView>& view);
    void removeRenderView(const std::shared_ptr<UIView>& view);
    void cleanupRenderViews();
    bool isMainRenderViewAvailable() const;
    void setViewResolution(const PlistValue& resolution, const std::shared_ptr<UIView>& view);
    // Also before the first run: a manager made for it keeps the setting for the views to come.
    void setMirrorDisplay(bool mirror);

    int32_t runCount() const { return runCount_; }

private:
    // A quit cleaned the player up and tore its controller down: nothing of it runs again.
    bool hasQuit() const;
    // The views' manager; none once the player has quit, so that none is made again.
    DisplayManager* displays() const;

    int32_t runCount_ = 0;
    // The controller the first embedded run made; it lives while the process does.
    std::shared_ptr<ZerozaAppController> controller_;
};

// Whether the system version is at least the text ("9.1"), as recorded by the warm-up.
bool IsOSVersionAtLeast(const char* version);
