#pragma once
// The spinner the player shows over a view while it loads.

#include <memory>

#include "sdk/apple/uikit/UIActivityIndicatorView.h"

class ActivityIndicator : public UIActivityIndicatorView
{
public:
    using UIActivityIndicatorView::UIActivityIndicatorView;

    // Adds itself to the view and starts spinning.
    void show(const std::shared_ptr<UIView>& parent);
    // Centred on the parent's bounds.
    void layoutSubviews() override;
    std::shared_ptr<UIView> parent() const { return parent_.lock(); }

private:
    std::weak_ptr<UIView> parent_;
};
