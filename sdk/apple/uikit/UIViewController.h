#pragma once

#include "sdk/apple/uikit/UIView.h"

#include <functional>
#include <memory>
#include <vector>

// Handed to viewWillTransitionToSize: the animations run as the size changes
// and the completions once it has.
class UIViewControllerTransitionCoordinator {
public:
    using Block = std::function<void()>;
    explicit UIViewControllerTransitionCoordinator(const CGAffineTransform& targetTransform = CGAffineTransformIdentity)
        : targetTransform_(targetTransform)
    {
    }
    void animateAlongsideTransition(Block animation, Block completion);
    void finish();
    // The rotation the interface goes through (identity for a plain resize).
    CGAffineTransform targetTransform() const { return targetTransform_; }

private:
    std::vector<Block> completions_;
    CGAffineTransform targetTransform_;
};

using UIModalPresentationStyle = long;
constexpr UIModalPresentationStyle UIModalPresentationFullScreen = 0;

class UIViewController : public UIResponder {
public:
    UIViewController();
    ~UIViewController() override;

    // Made by loadView on first use, then viewDidLoad.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<UIView> view);
    virtual void loadView();
    virtual void viewDidLoad() {}

    UIModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle style) { modalPresentationStyle_ = style; }
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    UIViewController* presentingViewController() const { return presenting_; }
    // The completion runs on the main queue once the controller is shown.
    void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion);
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);

    virtual UIInterfaceOrientationMask supportedInterfaceOrientations() const
    {
        return UIInterfaceOrientationMaskAllButUpsideDown;
    }
    virtual UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const
    {
        return UIInterfaceOrientationPortrait;
    }
    virtual bool shouldAutorotate() const { return true; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyleDefault; }
    virtual bool prefersHomeIndicatorAutoHidden() const { return false; }
    virtual UIRectEdge preferredScreenEdgesDeferringSystemGestures() const { return UIRectEdgeNone; }

    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    virtual void viewWillTransitionToSize(const CGSize&, UIViewControllerTransitionCoordinator&) {}

private:
    friend class UIWindow;
    void appear();
    void disappear();
    // Dismisses the stack of controllers presented from this one, the topmost first.
    void endPresentations();

    std::shared_ptr<UIView> view_;
    std::shared_ptr<UIViewController> presented_;
    UIViewController* presenting_ = nullptr;
    UIModalPresentationStyle modalPresentationStyle_ = UIModalPresentationFullScreen;
    // Appearing: between viewWillAppear and viewDidAppear, which a disappearance meanwhile cancels.
    enum class Appearance { Hidden, Appearing, Visible };
    Appearance appearance_ = Appearance::Hidden;
    // Set while its disappearance callbacks run.
    bool leaving_ = false;
};

using UIViewControllerPtr = std::shared_ptr<UIViewController>;
