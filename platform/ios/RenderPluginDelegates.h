#pragma once
// Render delegates a plug-in can install on the application controller: one
// that keeps the main display's surface and follows the application's life
// cycle, and one that passes every call on to a list of delegates.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/LifeCycleListener.h"

// Keeps the main display's surface and, once it exists, observes the life-cycle
// events it answers (none here; subclasses answer what they need).
class DefaultRenderPluginDelegate : public RenderPluginDelegate, public LifeCycleListener
{
public:
    ~DefaultRenderPluginDelegate() override;
    void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) override;
    ZerozaDisplaySurfaceBase* mainDisplaySurface() const { return mainDisplaySurface_; }

private:
    ZerozaDisplaySurfaceBase* mainDisplaySurface_ = nullptr;
    // The main display is announced again when graphics start again: one observation is kept.
    bool observingLifeCycle_ = false;
};

// Passes each call on, in array order, to the delegates in the array; life-cycle
// events only to those that answer them.
class RenderPluginArrayDelegate : public DefaultRenderPluginDelegate
{
public:
    void setDelegateArray(std::vector<std::shared_ptr<RenderPluginDelegate>> delegates);
    // A copy: main may replace the array while the presenting thread passes a frame on.
    std::vector<std::shared_ptr<RenderPluginDelegate>> delegateArray() const;

    void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) override;
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override;
    void onAfterMainDisplaySurfaceRecreate() override;
    void onFrameResolved() override;
    void onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view) override;
    bool respondsToLifeCycleEvent(Event event) const override;
    void onLifeCycleEvent(Event event, const NSNotification& notification) override;

private:
    mutable std::mutex delegateArrayMutex_;
    std::vector<std::shared_ptr<RenderPluginDelegate>> delegateArray_;
};
