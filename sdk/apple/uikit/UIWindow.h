#pragma once

#include "sdk/apple/uikit/UIView.h"

#include <memory>

class UIScreen;
class UIViewController;

// The root of a view tree on a screen. Its safe-area insets are set by the
// host (the screen's cut-outs); views below it derive theirs from them.
class UIWindow : public UIView {
public:
    explicit UIWindow(const CGRect& frame = CGRectZero);
    ~UIWindow() override;

    std::shared_ptr<UIScreen> screen() const { return screen_; }
    void setScreen(std::shared_ptr<UIScreen> screen) { screen_ = std::move(screen); }

    // The controller's view fills the window; the previous controller, and what it presented, disappear and their views are removed.
    std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    // Shows the window and makes it the key window; the root controller's view
    // appears (viewWillAppear/viewDidAppear) the first time.
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    static std::shared_ptr<UIWindow> keyWindow();

    UIEdgeInsets windowSafeAreaInsets() const { return safeArea_; }
    // Host: the screen's unsafe margins for this window.
    void hostSetSafeAreaInsets(const UIEdgeInsets& insets);
    // Host: the window is resized, turning the interface by `rotation`; the root
    // controller hears of it first.
    void hostTransitionToSize(const CGSize& size, const CGAffineTransform& rotation = CGAffineTransformIdentity);

private:
    std::shared_ptr<UIScreen> screen_;
    std::shared_ptr<UIViewController> rootViewController_;
    UIEdgeInsets safeArea_;
};

using UIWindowPtr = std::shared_ptr<UIWindow>;
