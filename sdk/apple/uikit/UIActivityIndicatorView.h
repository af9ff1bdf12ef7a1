#pragma once

#include "sdk/apple/uikit/UIView.h"

// A spinner. Headless: animating is a state that nothing draws.
class UIActivityIndicatorView : public UIView {
public:
    using UIView::UIView;

    void startAnimating() { animating_ = true; }
    void stopAnimating() { animating_ = false; }
    bool isAnimating() const { return animating_; }

private:
    bool animating_ = false;
};
