#include "platform/ios/RenderPluginDelegates.h"

#include <utility>

namespace
{
LifeCycleListener* AsLifeCycleListener(RenderPluginDelegate& delegate)
{
    return dynamic_cast<LifeCycleListener*>(&delegate);
}
}  // namespace

DefaultRenderPluginDelegate::~DefaultRenderPluginDelegate()
{
    // The centre names observers by address: none may outlive this object.
    UnregisterLifeCycleListener(*this);
}

void DefaultRenderPluginDelegate::mainDisplayInited(ZerozaDisplaySurfaceBase* surface)
{
    mainDisplaySurface_ = surface;
    if (!std::exchange(observingLifeCycle_, true))
        RegisterLifeCycleListener(*this);
}

void RenderPluginArrayDelegate::setDelegateArray(std::vector<std::shared_ptr<RenderPluginDelegate>> delegates)
{
    // The platform's arrays hold no nil: a null entry would be called like the others.
    std::erase(delegates, nullptr);
    std::lock_guard lock(delegateArrayMutex_);
    delegateArray_.swap(delegates);
    // The old elements are let go after the lock: one may be the last hold on a plug-in.
}

// An element may replace the array while it is called: each call goes on over the array it began with.
std::vector<std::shared_ptr<RenderPluginDelegate>> RenderPluginArrayDelegate::delegateArray() const
{
    std::lock_guard lock(delegateArrayMutex_);
    return delegateArray_;
}

void RenderPluginArrayDelegate::mainDisplayInited(ZerozaDisplaySurfaceBase* surface)
{
    DefaultRenderPluginDelegate::mainDisplayInited(surface);
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegateArray())
        delegate->mainDisplayInited(surface);
}

void RenderPluginArrayDelegate::onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params)
{
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegateArray())
        delegate->onBeforeMainDisplaySurfaceRecreate(params);
}

void RenderPluginArrayDelegate::onAfterMainDisplaySurfaceRecreate()
{
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegateArray())
        delegate->onAfterMainDisplaySurfaceRecreate();
}

void RenderPluginArrayDelegate::onFrameResolved()
{
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegateArray())
        delegate->onFrameResolved();
}

// The frame of one view: a host behind the array takes its video from it.
void RenderPluginArrayDelegate::onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view)
{
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegateArray())
        delegate->onFrameResolved(surface, view);
}

bool RenderPluginArrayDelegate::respondsToLifeCycleEvent(Event event) const
{
    // The array hears the application events; unload and quit are not passed on.
    return event >= kDidBecomeActive && event <= kWillTerminate;
}

void RenderPluginArrayDelegate::onLifeCycleEvent(Event event, const NSNotification& notification)
{
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegateArray())
        if (LifeCycleListener* listener = AsLifeCycleListener(*delegate))
            if (listener->respondsToLifeCycleEvent(event))
                listener->onLifeCycleEvent(event, notification);
}
