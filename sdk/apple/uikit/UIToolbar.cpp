#include "sdk/apple/uikit/UIToolbar.h"

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem item,
                                                                             Action action)
{
    auto button = std::make_shared<UIBarButtonItem>();
    button->systemItem_ = item;
    button->action_ = std::move(action);
    return button;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithTitle(std::string title, Action action)
{
    auto button = std::make_shared<UIBarButtonItem>();
    button->title_ = std::move(title);
    button->action_ = std::move(action);
    return button;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithCustomView(std::shared_ptr<UIView> view)
{
    auto button = std::make_shared<UIBarButtonItem>();
    button->customView_ = std::move(view);
    return button;
}

void UIBarButtonItem::hostTap()
{
    // The action may drop the last owner of this item (Done tears down its toolbar).
    const auto keep = weak_from_this().lock();
    if (enabled && action_)
        action_(*this);
}

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool)
{
    // Only views still in this toolbar leave it: one may have moved elsewhere since.
    for (const auto& item : items_)
        if (const auto view = item->customView(); view && view->superview().get() == this)
            view->removeFromSuperview();
    items_ = std::move(items);
    for (const auto& item : items_)
        if (item->customView())
            addSubview(item->customView());
}

void UIToolbar::sizeToFit()
{
    // The platform's toolbar height.
    CGRect frame = this->frame();
    frame.size.height = 44;
    setFrame(frame);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(const std::shared_ptr<UIView>& item,
                                                                           Attribute attribute, CGFloat multiplier,
                                                                           CGFloat constant)
{
    auto constraint = std::make_shared<NSLayoutConstraint>();
    constraint->firstItem = item;
    constraint->firstAttribute = attribute;
    constraint->multiplier = multiplier;
    constraint->constant = constant;
    return constraint;
}
