#include "platform/ios/ViewControllers.h"

#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/OrientationSupport.h"
#include "platform/ios/PeripheryEntryPoints.h"
#include "platform/ios/PlayerExit.h"
#include "platform/ios/PlayerSettingsAccess.h"
#include "platform/ios/ScreenManager.h"
#include "platform/ios/ZerozaAppController.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"

namespace
{
void Post(const char* name)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr);
}

class SingleOrientationViewController : public ZerozaViewControllerBase
{
public:
    SingleOrientationViewController(UIInterfaceOrientationMask supported, UIInterfaceOrientation preferred,
                                    int32_t orientation)
        : supported_(supported), preferred_(preferred), orientation_(orientation)
    {
    }
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override { return supported_; }
    UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const override { return preferred_; }
    void viewWillAppear(bool animated) override
    {
        if (ZerozaAppController* controller = GetAppController())
            controller->updateAppOrientation(orientation_);
        ZerozaViewControllerBase::viewWillAppear(animated);
    }

private:
    UIInterfaceOrientationMask supported_;
    UIInterfaceOrientation preferred_;
    int32_t orientation_;
};
}  // namespace

void ZerozaViewControllerNotificationsDefaultSender::onViewWillLayoutSubviews() { Post("kZerozaViewWillLayoutSubviews"); }
void ZerozaViewControllerNotificationsDefaultSender::onViewDidLayoutSubviews() { Post("kZerozaViewDidLayoutSubviews"); }
void ZerozaViewControllerNotificationsDefaultSender::onViewWillAppear(bool) { Post("kZerozaViewWillAppear"); }
void ZerozaViewControllerNotificationsDefaultSender::onViewDidAppear(bool) { Post("kZerozaViewDidAppear"); }
void ZerozaViewControllerNotificationsDefaultSender::onViewWillDisappear(bool) { Post("kZerozaViewWillDisappear"); }
void ZerozaViewControllerNotificationsDefaultSender::onViewDidDisappear(bool) { Post("kZerozaViewDidDisappear"); }

ZerozaViewControllerBase::ZerozaViewControllerBase()
{
    setModalPresentationStyle(UIModalPresentationFullScreen);
}

bool ZerozaViewControllerBase::prefersStatusBarHidden() const
{
    static const bool s_Hidden = [] {
        const PlistValue* value = NSBundle::mainBundle()->objectForInfoDictionaryKey("UIStatusBarHidden");
        return value == nullptr || value->boolValue();
    }();
    return s_Hidden;
}

UIStatusBarStyle ZerozaViewControllerBase::preferredStatusBarStyle() const
{
    static const UIStatusBarStyle s_Style = [] {
        const PlistValue* value = NSBundle::mainBundle()->objectForInfoDictionaryKey("UIStatusBarStyle");
        return value != nullptr && value->stringValue() == "UIStatusBarStyleLightContent" ? UIStatusBarStyle(1)
                                                                                           : UIStatusBarStyle(0);
    }();
    return s_Style;
}

UIRectEdge ZerozaViewControllerBase::preferredScreenEdgesDeferringSystemGestures() const
{
    return UIRectEdge(GetDeferSystemGesturesEdges());
}

bool ZerozaViewControllerBase::prefersHomeIndicatorAutoHidden() const
{
    return GetHideHomeButton();
}

void ZerozaViewControllerBase::viewWillLayoutSubviews()
{
    UIViewController::viewWillLayoutSubviews();
    if (notificationDelegate_)
        notificationDelegate_->onViewWillLayoutSubviews();
}

void ZerozaViewControllerBase::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    if (notificationDelegate_)
        notificationDelegate_->onViewDidLayoutSubviews();
}

void ZerozaViewControllerBase::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    if (notificationDelegate_)
        notificationDelegate_->onViewWillAppear(animated);
}

void ZerozaViewControllerBase::viewDidAppear(bool animated)
{
    currentOrientation_ = ViewInterfaceOrientation(*this);
    UIViewController::viewDidAppear(animated);
    if (notificationDelegate_)
        notificationDelegate_->onViewDidAppear(animated);
}

void ZerozaViewControllerBase::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    if (notificationDelegate_)
        notificationDelegate_->onViewWillDisappear(animated);
}

void ZerozaViewControllerBase::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    if (notificationDelegate_)
        notificationDelegate_->onViewDidDisappear(animated);
}

void ZerozaViewControllerBase::viewWillTransitionToSize(const CGSize& size,
                                                        UIViewControllerTransitionCoordinator& coordinator)
{
    const int32_t previous = currentOrientation_;
    currentOrientation_ = OrientationAfterTransform(previous, coordinator.targetTransform());
    if ((supportedInterfaceOrientations() & InterfaceOrientationMaskOf(currentOrientation_)) != 0)
    {
        UIView::setAnimationsEnabled(GetUseAnimatedAutorotation());
        KeyboardDelegateStartReorientation();
        if (ZerozaAppController* controller = GetAppController())
            controller->interfaceWillChangeOrientationTo(currentOrientation_);
        // The completion may run after the owner let the controller go: it keeps it until then.
        coordinator.animateAlongsideTransition(nullptr, [this, self = weak_from_this().lock(), previous] {
            // A view's repaint that throws (a host's callback) ends the rotation too: left
            // as it was, the keyboard would stay rotating and view animations stay off.
            struct EndRotation
            {
                ~EndRotation()
                {
                    KeyboardDelegateFinishReorientation();
                    UIView::setAnimationsEnabled(true);
                }
            } endRotation;
            if (isViewLoaded())
                view()->setNeedsLayout();
            if (ZerozaAppController* controller = GetAppController())
                controller->interfaceDidChangeOrientationFrom(previous);
        });
    }
    UIViewController::viewWillTransitionToSize(size, coordinator);
}

UIInterfaceOrientationMask SupportedOrientationMask(int32_t enabled, bool deviceSupportsUpsideDown)
{
    UIInterfaceOrientationMask mask = 0;
    if (enabled & kOrientationBitPortrait)
        mask |= UIInterfaceOrientationMaskPortrait;
    if (deviceSupportsUpsideDown && (enabled & kOrientationBitPortraitUpsideDown))
        mask |= UIInterfaceOrientationMaskPortraitUpsideDown;
    if (enabled & kOrientationBitLandscapeLeft)
        mask |= UIInterfaceOrientationMaskLandscapeRight;
    if (enabled & kOrientationBitLandscapeRight)
        mask |= UIInterfaceOrientationMaskLandscapeLeft;
    return mask;
}

namespace
{
UIInterfaceOrientationMask s_DefaultControllerMask = UIInterfaceOrientationMaskAll;
}

void ZerozaDefaultViewController::updateSupportedOrientations()
{
    ScreenManager* screen = GetScreenManagerPtr();
    const int32_t enabled = screen ? screen->GetEnabledOrientations() : 0xF;
    s_DefaultControllerMask = SupportedOrientationMask(enabled, DeviceSupportsUpsideDown());
}

UIInterfaceOrientationMask ZerozaDefaultViewController::supportedInterfaceOrientations() const
{
    return s_DefaultControllerMask;
}

std::shared_ptr<UIViewController> CreateSingleOrientationViewController(int32_t orientation)
{
    struct Single
    {
        UIInterfaceOrientationMask supported;
        UIInterfaceOrientation preferred;
    };
    // Portrait, upside down, landscape right, landscape left.
    static constexpr Single kControllers[] = {{2, 1}, {4, 2}, {8, 3}, {16, 4}};
    if (orientation < 1 || orientation > 4)
        PlayerAssertionFailed("bad UIInterfaceOrientation provided", "AllocZerozaSingleOrientationViewController",
                              "ZerozaViewControllerBase");
    const Single& single = kControllers[orientation - 1];
    auto controller = std::make_shared<SingleOrientationViewController>(single.supported, single.preferred, orientation);
    controller->setNotificationDelegate(std::make_shared<ZerozaViewControllerNotificationsDefaultSender>());
    return controller;
}

std::shared_ptr<UIViewController> CreateDefaultViewController()
{
    auto controller = std::make_shared<ZerozaDefaultViewController>();
    controller->setNotificationDelegate(std::make_shared<ZerozaViewControllerNotificationsDefaultSender>());
    return controller;
}
