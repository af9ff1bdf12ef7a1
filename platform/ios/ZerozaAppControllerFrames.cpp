#include "core/utilities/FirstThrow.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/FramePacing.h"
#include "platform/ios/PeripheryEntryPoints.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/RenderingAPI.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/uikit/UIScreen.h"

// The frame loop: the display link runs one player frame per tick at the
// target rate, pausing itself while the frame runs.

void ZerozaAppController::createDisplayLink()
{
    displayLink_ = CADisplayLink::displayLinkWithTarget([this](CADisplayLink&) { repaintDisplayLink(); });
    callbackFramerateChange(-1);
    displayLink_->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
}

void ZerozaAppController::destroyDisplayLink()
{
    if (displayLink_ != nullptr)
        displayLink_->invalidate();
    displayLink_ = nullptr;
}

void ZerozaAppController::repaintDisplayLink()
{
    // Held for the tick: a quit inside the frame releases the link.
    const std::shared_ptr<CADisplayLink> link = displayLink_;
    link->setPaused(true);
    // Running again even when a host's callback throws out of the frame: a later
    // tick redoes what the throw left undone.
    struct ResumeLink
    {
        CADisplayLink& link;
        ~ResumeLink() { link.setPaused(false); }
    } resumeLink{*link};
    if (!IsApplicationInactive())
    {
        FramePacingTick();
        repaint();
        processTouchEvents();
    }
}

void ZerozaAppController::repaint()
{
    checkOrientationRequest();
    // The repaint after a rotation or a surface rebuild may have served a quit:
    // nothing of this frame is left to do.
    if (GetAppController() != this)
        return;
    // A view whose rebuild throws keeps its old surface: one that throws on every tick,
    // the main view or a host's, must not keep the others and the frame from going, so
    // the throw waits.
    FirstThrow thrown;
    if (zerozaView_ != nullptr)
    {
        thrown.Run([this] { zerozaView_->recreateRenderingSurfaceIfNeeded(); });
        if (GetAppController() != this)
        {
            thrown.Rethrow();
            return;
        }
        ProcessHardwareKeyboard();
    }
    // Scripts hearing of the resume or of the displays may have the host end its application.
    // Their throw ends the tick; a rebuild's, which came first, goes on in its place.
    try
    {
        ApplyPendingScreenRequests();
    }
    catch (...)
    {
        thrown.Rethrow();
        throw;
    }
    if (GetAppController() != this)
    {
        thrown.Rethrow();
        return;
    }
    for (const std::shared_ptr<UIView>& view : DisplayManager::Instance().registeredViews())
    {
        if (auto* zerozaView = dynamic_cast<ZerozaView*>(view.get()))
            thrown.Run([zerozaView] { zerozaView->recreateRenderingSurfaceIfNeeded(); });
        if (GetAppController() != this)
        {
            thrown.Rethrow();
            return;
        }
    }
    // A frame's throw gives way to a rebuild's, which came first.
    if (!ZerozaIsPaused())
        thrown.Run(RepaintPlayerFrameInPool);
    thrown.Rethrow();
}

void ZerozaAppController::processTouchEvents()
{
    static const NSDate kNoWaiting = NSDate::dateWithTimeIntervalSince1970(0);
    if (touchProcessing_ && !UIApplication::sharedApplication().isIgnoringInteractionEvents())
        NSRunLoop::currentRunLoop().runMode(NSDefaultRunLoopMode, kNoWaiting);
}

void ZerozaAppController::callbackFramerateChange(int32_t framesPerSecond)
{
    const int32_t maximum = UIScreen::mainScreen()->maximumFramesPerSecond();
    if (framesPerSecond <= 0)
        framesPerSecond = GetEffectiveTargetFrameRate();
    // A screen that reports no maximum caps nothing: capping at it would call back here without end.
    if (maximum > 0 && maximum < framesPerSecond)
    {
        // The engine's setter calls back with the maximum, which completes the change.
        SetTargetFrameRate(maximum);
        return;
    }
    touchProcessing_ = framesPerSecond == maximum && GetProcessorCount() > 1;
    if (displayLink_ != nullptr)
        displayLink_->setPreferredFramesPerSecond(framesPerSecond);
    SetGyroUpdateInterval(1.0 / framesPerSecond);
}

void ZerozaAppController::selectRenderingAPI()
{
    SelectRenderingAPIImpl();
}

int32_t ZerozaAppController::renderingAPI() const
{
    return ZerozaSelectedRenderingAPI() == apiMetal ? apiMetal : 0;
}

void ZerozaAppController::callbackGfxInited()
{
    SetGraphicsInitialized(true);
    // The host's callbacks run in the middle of the engine's graphics start: a throw
    // would leave the engine half started and the player would never run. Each step is
    // taken, and the start passes the first throw on once it is over; a rebuild that
    // threw before the surface was made is made by the first frame.
    const auto holdingAThrow = [this](auto&& step) {
        try
        {
            step();
        }
        catch (...)
        {
            if (startCallbackThrow_ == nullptr)
                startCallbackThrow_ = std::current_exception();
        }
    };
    if (zerozaView_ != nullptr)
        holdingAThrow([&] { zerozaView_->recreateRenderingSurface(); });
    if (const auto delegate = renderDelegate(); delegate != nullptr && mainDisplay_ != nullptr)
        holdingAThrow([&] { delegate->mainDisplayInited(mainDisplay_->surface()); });
}

void ZerozaAppController::callbackPresent()
{
    if (IsSkipPresent() || IsApplicationInactive())
        return;
    if (ZerozaSelectedRenderingAPI() == apiMetal)
        DisplayManager::Instance().enumerateDisplaysWithBlock([](DisplayConnection& connection) { connection.present(); });
    else
        DisplayManager::Instance().present();
}

int32_t GetEffectiveTargetFrameRate()
{
    const int32_t rate = GetTargetFrameRate();
    return rate < 1 ? 30 : rate;
}

void PlayerCallbackGfxInited()
{
    if (ZerozaAppController* controller = GetAppController())
        controller->callbackGfxInited();
}

void PlayerCallbackPresent()
{
    if (ZerozaAppController* controller = GetAppController())
        controller->callbackPresent();
}

void PlayerCallbackFramerateChange(int32_t framesPerSecond)
{
    if (ZerozaAppController* controller = GetAppController())
        controller->callbackFramerateChange(framesPerSecond);
}
