#pragma once
// What the rest of the player layer reaches of the current application
// controller, as plain functions, and the render delegate protocol.

#include <memory>
#include <string>

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

class UIView;
class ZerozaAppController;
class ZerozaView;
struct RenderingSurfaceParams;
struct ZerozaDisplaySurfaceBase;

// Learns of the main display and of every finished frame. Every method but
// mainDisplayInited is optional.
class RenderPluginDelegate : public NSObject
{
public:
    virtual void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) = 0;
    // May change the parameters.
    virtual void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) {}
    virtual void onAfterMainDisplaySurfaceRecreate() {}
    virtual void onFrameResolved() {}
    virtual void onFrameResolved(ZerozaDisplaySurfaceBase*, UIView*) {}
};

ZerozaAppController* GetAppController();
std::shared_ptr<ZerozaView> GetMainRenderingView();
int GetMainViewContentOrientation();
// Null when the controller has none. The controller holds it weakly: a caller
// keeps the result for as long as it calls the delegate.
std::shared_ptr<RenderPluginDelegate> GetRenderDelegate();
bool IsEngineStarted();
void PostPlayerNotification(const std::string& name);
void PostAppControllerNotification(const std::string& name, const PlistValue& userInfo);

// The player quit: the controller goes inactive and runs its quit handler, or
// ends the process with status 0 when it has none.
void RunAppControllerQuitHandling();
// Releases the main view, the display manager and the display link, and forgets the controller.
void TearDownAppController();
