#include "sdk/apple/uikit/UIViewController.h"

#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIWindow.h"

#include <utility>

void UIViewControllerTransitionCoordinator::animateAlongsideTransition(Block animation, Block completion)
{
    if (animation)
        animation();
    if (completion)
        completions_.push_back(std::move(completion));
}

void UIViewControllerTransitionCoordinator::finish()
{
    // A completion may register another: run from a taken list until none is left.
    while (!completions_.empty()) {
        const std::vector<Block> taken = std::exchange(completions_, {});
        for (const Block& completion : taken)
            completion();
    }
}

UIViewController::UIViewController() = default;

UIViewController::~UIViewController()
{
    if (view_)
        view_->setOwningController(nullptr);
    if (presented_)
        presented_->presenting_ = nullptr;
}

std::shared_ptr<UIView> UIViewController::view()
{
    if (!view_) {
        loadView();
        // An override that made no view gets the plain one.
        if (!view_)
            UIViewController::loadView();
        viewDidLoad();
    }
    return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view)
{
    if (view_)
        view_->setOwningController(nullptr);
    view_ = std::move(view);
    if (view_)
        view_->setOwningController(this);
}

void UIViewController::loadView()
{
    setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
}

void UIViewController::appear()
{
    if (appearance_ != Appearance::Hidden)
        return;
    appearance_ = Appearance::Appearing;
    viewWillAppear(false);
    // Taken away from viewWillAppear (say it handed the window to another root): it never appeared.
    if (appearance_ != Appearance::Appearing)
        return;
    appearance_ = Appearance::Visible;
    viewDidAppear(false);
}

void UIViewController::disappear()
{
    if (appearance_ == Appearance::Hidden)
        return;
    // Hidden first: a callback that takes it away again must not repeat the calls.
    appearance_ = Appearance::Hidden;
    leaving_ = true;
    viewWillDisappear(false);
    viewDidDisappear(false);
    leaving_ = false;
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool,
                                             std::function<void()> completion)
{
    // One presentation at a time, as on the platform; a second one is refused, and so is one
    // from a controller on its way out, which would leave it behind in the window.
    if (!controller || presented_ || controller->presenting_ || leaving_)
        return;
    presented_ = controller;
    controller->presenting_ = this;
    const auto view = controller->view();
    if (isViewLoaded())
        if (UIWindow* window = view_->window()) {
            view->setFrame(window->bounds());
            window->addSubview(view);
        }
    controller->appear();
    if (completion)
        dispatch_async(dispatch_get_main_queue(), std::move(completion));
}

void UIViewController::dismissViewControllerAnimated(bool, std::function<void()> completion)
{
    // Called on the presented controller, it dismisses itself.
    UIViewController* presenter = presented_ ? this : presenting_;
    if (!presenter || !presenter->presented_)
        return;
    // Held: a callback of the dismissed one may free the presenter (say, by replacing the window's root).
    const auto heldPresenter = presenter->weak_from_this().lock();
    presenter->endPresentations();
    if (completion)
        dispatch_async(dispatch_get_main_queue(), std::move(completion));
}

void UIViewController::endPresentations()
{
    // Held: the presenter may be the dismissed one's only owner.
    const auto dismissed = presented_;
    if (!dismissed)
        return;
    // What the dismissed one presented goes first, as the platform does.
    dismissed->endPresentations();
    dismissed->disappear();
    if (dismissed->isViewLoaded())
        dismissed->view_->removeFromSuperview();
    dismissed->presenting_ = nullptr;
    if (presented_ == dismissed)
        presented_.reset();
}
