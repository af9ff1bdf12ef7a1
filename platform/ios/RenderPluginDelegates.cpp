#include "platform/ios/RenderPluginDelegates.h"

#include <utility>

#include "core/utilities/FirstThrow.h"

namespace
{
LifeCycleListener* AsLifeCycleListener(RenderPluginDelegate& delegate)
{
    return dynamic_cast<LifeCycleListener*>(&delegate);
}

// Each element hears the call even when one before it throws: a host behind a later
// one would lose the frame or the event. The caller gets the first throw.
template<class Call>
void PassOnToEach(const std::vector<std::shared_ptr<RenderPluginDelegate>>& delegates, const Call& call)
{
    FirstThrow thrown;
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegates)
        thrown.Run([&] { call(*delegate); });
    thrown.Rethrow();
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
    PassOnToEach(delegateArray(), [surface](RenderPluginDelegate& delegate) { delegate.mainDisplayInited(surface); });
}

void RenderPluginArrayDelegate::onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params)
{
    PassOnToEach(delegateArray(),
                 [params](RenderPluginDelegate& delegate) { delegate.onBeforeMainDisplaySurfaceRecreate(params); });
}

void RenderPluginArrayDelegate::onAfterMainDisplaySurfaceRecreate()
{
    PassOnToEach(delegateArray(), [](RenderPluginDelegate& delegate) { delegate.onAfterMainDisplaySurfaceRecreate(); });
}

void RenderPluginArrayDelegate::onFrameResolved()
{
    PassOnToEach(delegateArray(), [](RenderPluginDelegate& delegate) { delegate.onFrameResolved(); });
}

// The frame of one view: a host behind the array takes its video from it.
void RenderPluginArrayDelegate::onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view)
{
    PassOnToEach(delegateArray(), [surface, view](RenderPluginDelegate& delegate) { delegate.onFrameResolved(surface, view); });
}

bool RenderPluginArrayDelegate::respondsToLifeCycleEvent(Event event) const
{
    // The array hears the application events; unload and quit are not passed on.
    return event >= kDidBecomeActive && event <= kWillTerminate;
}

void RenderPluginArrayDelegate::onLifeCycleEvent(Event event, const NSNotification& notification)
{
    PassOnToEach(delegateArray(), [event, &notification](RenderPluginDelegate& delegate) {
        if (LifeCycleListener* listener = AsLifeCycleListener(delegate))
            if (listener->respondsToLifeCycleEvent(event))
                listener->onLifeCycleEvent(event, notification);
    });
}
