#pragma once

#include "sdk/apple/uikit/UIView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using UIBarButtonSystemItem = long;
constexpr UIBarButtonSystemItem UIBarButtonSystemItemDone = 0;
constexpr UIBarButtonSystemItem UIBarButtonSystemItemCancel = 1;
constexpr UIBarButtonSystemItem UIBarButtonSystemItemFlexibleSpace = 5;
constexpr UIBarButtonSystemItem UIBarButtonSystemItemFixedSpace = 6;

// A toolbar button: a title or system item with an action, or a custom view.
class UIBarButtonItem : public NSObject {
public:
    using Action = std::function<void(UIBarButtonItem&)>;

    static std::shared_ptr<UIBarButtonItem> initWithBarButtonSystemItem(UIBarButtonSystemItem item, Action action);
    static std::shared_ptr<UIBarButtonItem> initWithTitle(std::string title, Action action);
    static std::shared_ptr<UIBarButtonItem> initWithCustomView(std::shared_ptr<UIView> view);

    const std::string& title() const { return title_; }
    UIBarButtonSystemItem systemItem() const { return systemItem_; }
    std::shared_ptr<UIView> customView() const { return customView_; }
    CGFloat width = 0;
    bool enabled = true;

    // Host: the button is tapped.
    void hostTap();

private:
    std::string title_;
    UIBarButtonSystemItem systemItem_ = -1;
    std::shared_ptr<UIView> customView_;
    Action action_;
};

class UIToolbar : public UIView {
public:
    using UIView::UIView;
    const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
    // Custom views of the items become the toolbar's subviews.
    void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated);
    void sizeToFit();

private:
    std::vector<std::shared_ptr<UIBarButtonItem>> items_;
};

// A size constraint kept as data: nothing is solved; `constant` is read back by
// whoever placed it.
class NSLayoutConstraint : public NSObject {
public:
    enum Attribute { NSLayoutAttributeWidth = 7, NSLayoutAttributeHeight = 8 };

    static std::shared_ptr<NSLayoutConstraint> constraintWithItem(const std::shared_ptr<UIView>& item,
                                                                   Attribute attribute, CGFloat multiplier,
                                                                   CGFloat constant);
    std::weak_ptr<UIView> firstItem;
    Attribute firstAttribute = NSLayoutAttributeWidth;
    CGFloat multiplier = 1;
    CGFloat constant = 0;
    bool active = false;
};
