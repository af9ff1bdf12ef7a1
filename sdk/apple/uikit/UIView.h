#pragma once

#include "sdk/apple/coregraphics/CGColor.h"
#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/uikit/UIGeometry.h"
#include "sdk/apple/uikit/UIResponder.h"
#include "sdk/apple/uikit/UIScreen.h"

#include <cstdint>
#include <memory>
#include <vector>

class CALayer;
class NSLayoutConstraint;
class UIWindow;
class UIViewController;

using UIAccessibilityTraits = std::uint64_t;
constexpr UIAccessibilityTraits UIAccessibilityTraitNone = 0;
constexpr UIAccessibilityTraits UIAccessibilityTraitAllowsDirectInteraction = 1ull << 13;

// A rectangle in a tree of views, backed by a layer of the class layerClass()
// names. Headless: layout runs when asked (layoutIfNeeded) and nothing is drawn.
//
// Every view carries an opaque positive 64-bit handle, registered while the view
// lives and never reused, so outside code can name a view by number and find out
// safely whether it still exists (viewForHandle).
class UIView : public UIResponder {
public:
    explicit UIView(const CGRect& frame = CGRectZero);
    ~UIView() override;

    std::int64_t handle() const { return handle_; }
    // The live, shared-owned view with that handle; null for stale or unknown handles.
    static std::shared_ptr<UIView> viewForHandle(std::int64_t handle);
    // Whether changes to views animate, for the whole process (main thread); on at start.
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();

    CGRect frame() const { return frame_; }
    void setFrame(const CGRect& frame);
    CGRect bounds() const { return bounds_; }
    void setBounds(const CGRect& bounds);

    // Created on first use from layerClass(); a class that does not name a layer
    // (or is missing) gives a plain CALayer.
    std::shared_ptr<CALayer> layer();
    virtual const NSClass* layerClass() const;

    CGFloat contentScaleFactor() const { return contentScaleFactor_; }
    void setContentScaleFactor(CGFloat scale);

    // Hierarchy. A view has one superview; adding it elsewhere moves it.
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    // The window at the root of the view's tree, if any.
    UIWindow* window() const;
    // The point in the window's coordinates.
    CGPoint convertPointToWindow(const CGPoint& point) const;
    CGPoint convertPointFromWindow(const CGPoint& point) const;

    // Layout: frame and bounds changes ask for it; layoutIfNeeded runs
    // layoutSubviews on this view and then its subviews that need it.
    void setNeedsLayout() { needsLayout_ = true; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // Constraints kept as data (nothing is solved); adding activates, removing deactivates.
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }

    // The traits of the view's screen (the main screen's outside a window).
    UITraitCollection traitCollection() const;

    // The part of the view that the window's insets cover.
    UIEdgeInsets safeAreaInsets() const;
    virtual void safeAreaInsetsDidChange() {}

    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    CGColorRef backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(CGColorRef color);
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool element) { accessibilityElement_ = element; }
    UIAccessibilityTraits accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(UIAccessibilityTraits traits) { accessibilityTraits_ = traits; }

protected:
    friend class UIWindow;
    friend class UIViewController;
    // Tells the view and its subtree that the window's insets may have changed.
    void propagateSafeAreaChange();
    void setOwningController(UIViewController* controller) { owningController_ = controller; }

private:
    void runLayout();
    // Leaves the superview without telling the view of its insets; false when it had none.
    bool detachFromSuperview();

    std::int64_t handle_;
    CGRect frame_;
    CGRect bounds_;
    std::shared_ptr<CALayer> layer_;
    CGFloat contentScaleFactor_ = 1;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    UIViewController* owningController_ = nullptr;
    UIEdgeInsets lastSafeArea_;
    bool needsLayout_ = true;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool userInteractionEnabled_ = true;
    bool hidden_ = false;
    bool accessibilityElement_ = false;
    UIAccessibilityTraits accessibilityTraits_ = UIAccessibilityTraitNone;
    CGColorRef backgroundColor_;
};

using UIViewPtr = std::shared_ptr<UIView>;
