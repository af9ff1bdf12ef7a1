#pragma once
// The view controllers that present the player's main view with the
// orientations the player allows, and the sender that turns their events
// into notifications.

#include <cstdint>
#include <memory>

#include "sdk/apple/uikit/UIViewController.h"

class ZerozaViewControllerNotifications
{
public:
    virtual ~ZerozaViewControllerNotifications() = default;
    virtual void onViewWillLayoutSubviews() = 0;
    virtual void onViewDidLayoutSubviews() = 0;
    virtual void onViewWillAppear(bool animated) = 0;
    virtual void onViewDidAppear(bool animated) = 0;
    virtual void onViewWillDisappear(bool animated) = 0;
    virtual void onViewDidDisappear(bool animated) = 0;
};

// Posts "kZerozaView..." notifications without object.
class ZerozaViewControllerNotificationsDefaultSender : public ZerozaViewControllerNotifications
{
public:
    void onViewWillLayoutSubviews() override;
    void onViewDidLayoutSubviews() override;
    void onViewWillAppear(bool animated) override;
    void onViewDidAppear(bool animated) override;
    void onViewWillDisappear(bool animated) override;
    void onViewDidDisappear(bool animated) override;
};

class ZerozaViewControllerBase : public UIViewController
{
public:
    ZerozaViewControllerBase();

    void setNotificationDelegate(std::shared_ptr<ZerozaViewControllerNotifications> delegate)
    {
        notificationDelegate_ = std::move(delegate);
    }
    int32_t currentOrientation() const { return currentOrientation_; }
    void setCurrentOrientation(int32_t orientation) { currentOrientation_ = orientation; }

    bool shouldAutorotate() const override { return true; }
    // From the main bundle's information dictionary, read once.
    bool prefersStatusBarHidden() const override;
    UIStatusBarStyle preferredStatusBarStyle() const override;
    UIRectEdge preferredScreenEdgesDeferringSystemGestures() const override;
    bool prefersHomeIndicatorAutoHidden() const override;

    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // Turns the current orientation by the coordinator's rotation and tells the
    // application controller when the new orientation is supported.
    void viewWillTransitionToSize(const CGSize& size, UIViewControllerTransitionCoordinator& coordinator) override;

private:
    std::shared_ptr<ZerozaViewControllerNotifications> notificationDelegate_;
    int32_t currentOrientation_ = 0;
};

// Follows the orientations the engine enables.
class ZerozaDefaultViewController : public ZerozaViewControllerBase
{
public:
    ZerozaDefaultViewController() { updateSupportedOrientations(); }
    // The mask is shared by every instance: the orientation check renews it when the enabled set changes.
    static void updateSupportedOrientations();
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override;
};

// The mask the default controller supports for a set of enabled orientation bits.
UIInterfaceOrientationMask SupportedOrientationMask(int32_t enabledOrientations, bool deviceSupportsUpsideDown);

// 1 to 4; any other value is a broken assumption and stops the process.
std::shared_ptr<UIViewController> CreateSingleOrientationViewController(int32_t orientation);
std::shared_ptr<UIViewController> CreateDefaultViewController();
