#include "sdk/apple/uikit/UIWindow.h"

#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIViewController.h"

#include <utility>

namespace {

std::weak_ptr<UIWindow>& keyWindowSlot()
{
    static auto* slot = new std::weak_ptr<UIWindow>;
    return *slot;
}

} // namespace

UIWindow::UIWindow(const CGRect& frame) : UIView(frame), screen_(UIScreen::mainScreen())
{
    setHidden(true);
}

UIWindow::~UIWindow() = default;

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller)
{
    if (controller == rootViewController_)
        return;
    // Held: the window may be the outgoing root's only owner, and its callbacks may set another root.
    const auto outgoing = std::exchange(rootViewController_, controller);
    if (outgoing) {
        // What it presented leaves the window with it.
        outgoing->endPresentations();
        outgoing->disappear();
        // Its callbacks may have put it back as root: then it is shown again below.
        if (rootViewController_ != outgoing && outgoing->isViewLoaded() && outgoing->view()->superview().get() == this)
            outgoing->view()->removeFromSuperview();
    }
    // A root set from the outgoing root's callbacks wins; one that put the outgoing root back has
    // seen it leave since.
    if (!rootViewController_ || (rootViewController_ != controller && rootViewController_ != outgoing))
        return;
    // The window may be the controller's only owner, and its callbacks may replace it.
    const auto root = rootViewController_;
    const auto view = root->view();
    view->setFrame(bounds());
    addSubview(view);
    if (!isHidden())
        root->appear();
}

void UIWindow::makeKeyAndVisible()
{
    const bool wasHidden = isHidden();
    setHidden(false);
    keyWindowSlot() = std::static_pointer_cast<UIWindow>(weak_from_this().lock());
    if (const auto root = rootViewController_; wasHidden && root)
        root->appear();
    layoutIfNeeded();
}

bool UIWindow::isKeyWindow() const
{
    return keyWindowSlot().lock().get() == this;
}

std::shared_ptr<UIWindow> UIWindow::keyWindow()
{
    return keyWindowSlot().lock();
}

void UIWindow::hostSetSafeAreaInsets(const UIEdgeInsets& insets)
{
    safeArea_ = insets;
    propagateSafeAreaChange();
}

void UIWindow::hostTransitionToSize(const CGSize& size, const CGAffineTransform& rotation)
{
    UIViewControllerTransitionCoordinator coordinator(rotation);
    if (const auto root = rootViewController_)
        root->viewWillTransitionToSize(size, coordinator);
    setFrame({frame().origin, size});
    if (rootViewController_ && rootViewController_->isViewLoaded())
        rootViewController_->view()->setFrame({CGPointZero, size});
    layoutIfNeeded();
    coordinator.finish();
}
