/*
 * Shows a spinner centred over a view. Only a weak link to the parent is kept, so layout does
 * nothing once that view is gone.
 */
#include "platform/ios/ActivityIndicator.h"

void ActivityIndicator::show(const std::shared_ptr<UIView>& parent)
{
    // Set before addSubview, so a layout pass that follows finds the parent.
    parent_ = parent;
    parent->addSubview(std::static_pointer_cast<UIView>(shared_from_this()));
    startAnimating();
}

void ActivityIndicator::layoutSubviews()
{
    const std::shared_ptr<UIView> view = parent();
    if (view == nullptr)
        return;
    const CGRect bounds = view->bounds();
    CGRect frame = this->frame();
    frame.origin.x = bounds.size.width * 0.5 - frame.size.width * 0.5;
    frame.origin.y = bounds.size.height * 0.5 - frame.size.height * 0.5;
    setFrame(frame);
}
