#include "sdk/apple/uikit/UIView.h"

#include "sdk/apple/quartzcore/CALayer.h"
#include "sdk/apple/uikit/UIToolbar.h"
#include "sdk/apple/uikit/UIViewController.h"
#include "sdk/apple/uikit/UIWindow.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

struct HandleRegistry {
    std::mutex mutex;
    std::unordered_map<std::int64_t, UIView*> views;
    // Counts up from a large start so handles do not look like small indices.
    std::int64_t next = 0x10000;
};

HandleRegistry& registry()
{
    static auto* instance = new HandleRegistry;
    return *instance;
}

std::int64_t registerView(UIView* view)
{
    HandleRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::int64_t handle = r.next++;
    r.views.emplace(handle, view);
    return handle;
}

} // namespace

UIView::UIView(const CGRect& frame)
    : handle_(registerView(this)), frame_(frame), bounds_{CGPointZero, frame.size}
{
}

UIView::~UIView()
{
    for (const auto& subview : subviews_)
        subview->superview_.reset();
    HandleRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.views.erase(handle_);
}

namespace {
bool s_AnimationsEnabled = true;
}

void UIView::setAnimationsEnabled(bool enabled)
{
    s_AnimationsEnabled = enabled;
}

bool UIView::areAnimationsEnabled()
{
    return s_AnimationsEnabled;
}

std::shared_ptr<UIView> UIView::viewForHandle(std::int64_t handle)
{
    HandleRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.views.find(handle);
    if (it == r.views.end())
        return nullptr;
    // A view being destroyed is still registered until its destructor takes the
    // lock, but its owners are gone: lock() answers null then.
    return std::static_pointer_cast<UIView>(it->second->weak_from_this().lock());
}

void UIView::setFrame(const CGRect& frame)
{
    const bool resized = frame.size != frame_.size;
    frame_ = frame;
    bounds_.size = frame.size;
    if (layer_) {
        layer_->setBounds(bounds_);
        layer_->setPosition({CGRectGetMidX(frame), CGRectGetMidY(frame)});
    }
    if (resized) {
        setNeedsLayout();
        if (auto parent = superview())
            parent->setNeedsLayout();
    }
    propagateSafeAreaChange();
}

void UIView::setBounds(const CGRect& bounds)
{
    const bool resized = bounds.size != bounds_.size;
    bounds_ = bounds;
    frame_.origin.x += (frame_.size.width - bounds.size.width) / 2;
    frame_.origin.y += (frame_.size.height - bounds.size.height) / 2;
    frame_.size = bounds.size;
    if (layer_)
        layer_->setBounds(bounds_);
    if (resized)
        setNeedsLayout();
    // A resize about the centre, or a scroll of the subviews, may bring them under the window's insets.
    propagateSafeAreaChange();
}

const NSClass* UIView::layerClass() const
{
    return NSClassFromString("CALayer");
}

std::shared_ptr<CALayer> UIView::layer()
{
    if (!layer_) {
        const NSClass* cls = layerClass();
        if (cls)
            layer_ = std::dynamic_pointer_cast<CALayer>(cls->create());
        if (!layer_)
            layer_ = std::make_shared<CALayer>();
        layer_->setBounds(bounds_);
        layer_->setPosition({CGRectGetMidX(frame_), CGRectGetMidY(frame_)});
        layer_->setContentsScale(contentScaleFactor_);
        layer_->setBackgroundColor(backgroundColor_);
        layer_->setHidden(hidden_);
    }
    return layer_;
}

void UIView::setContentScaleFactor(CGFloat scale)
{
    contentScaleFactor_ = scale;
    if (layer_)
        layer_->setContentsScale(scale);
}

void UIView::setHidden(bool hidden)
{
    hidden_ = hidden;
    if (layer_)
        layer_->setHidden(hidden);
}

void UIView::setBackgroundColor(CGColorRef color)
{
    backgroundColor_ = color;
    if (layer_)
        layer_->setBackgroundColor(std::move(color));
}

void UIView::addSubview(const std::shared_ptr<UIView>& view)
{
    if (!view || view.get() == this)
        return;
    // Refuse cycles: an ancestor cannot become a subview.
    for (auto parent = superview(); parent; parent = parent->superview())
        if (parent == view)
            return;
    // `view` may be the old parent's own entry, which the removal destroys.
    const std::shared_ptr<UIView> moved = view;
    // Its insets are compared once it is in place: a move between like windows changes none.
    moved->detachFromSuperview();
    subviews_.push_back(moved);
    moved->superview_ = std::static_pointer_cast<UIView>(weak_from_this().lock());
    setNeedsLayout();
    moved->propagateSafeAreaChange();
}

void UIView::removeFromSuperview()
{
    // The parent's entry may be the last owner.
    const auto keepAlive = weak_from_this().lock();
    if (!detachFromSuperview())
        return;
    // Out of its window a view has no insets.
    propagateSafeAreaChange();
}

bool UIView::detachFromSuperview()
{
    auto parent = superview();
    if (!parent)
        return false;
    superview_.reset();
    std::erase_if(parent->subviews_, [this](const std::shared_ptr<UIView>& view) { return view.get() == this; });
    parent->setNeedsLayout();
    return true;
}

void UIView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint)
{
    if (!constraint || std::find(constraints_.begin(), constraints_.end(), constraint) != constraints_.end())
        return;
    constraints_.push_back(constraint);
    constraint->active = true;
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint)
{
    if (std::erase(constraints_, constraint) > 0)
        constraint->active = false;
}

UIWindow* UIView::window() const
{
    const UIView* top = this;
    for (auto parent = superview(); parent; parent = parent->superview())
        top = parent.get();
    return dynamic_cast<UIWindow*>(const_cast<UIView*>(top));
}

CGPoint UIView::convertPointToWindow(const CGPoint& point) const
{
    CGPoint result{point.x - bounds_.origin.x, point.y - bounds_.origin.y};
    for (const UIView* view = this; view && !dynamic_cast<const UIWindow*>(view);) {
        result.x += view->frame_.origin.x;
        result.y += view->frame_.origin.y;
        auto parent = view->superview();
        view = parent.get();
        if (view) {
            result.x -= view->bounds_.origin.x;
            result.y -= view->bounds_.origin.y;
        }
    }
    return result;
}

CGPoint UIView::convertPointFromWindow(const CGPoint& point) const
{
    const CGPoint origin = convertPointToWindow(CGPointZero);
    return {point.x - origin.x, point.y - origin.y};
}

void UIView::layoutIfNeeded()
{
    if (needsLayout_)
        runLayout();
    for (const auto& subview : std::vector(subviews_))
        subview->layoutIfNeeded();
}

void UIView::runLayout()
{
    needsLayout_ = false;
    if (owningController_)
        owningController_->viewWillLayoutSubviews();
    layoutSubviews();
    if (owningController_)
        owningController_->viewDidLayoutSubviews();
}

UITraitCollection UIView::traitCollection() const
{
    UIWindow* host = window();
    const auto screen = host && host->screen() ? host->screen() : UIScreen::mainScreen();
    return screen->traitCollection();
}

UIEdgeInsets UIView::safeAreaInsets() const
{
    UIWindow* host = window();
    if (!host)
        return UIEdgeInsetsZero;
    const UIEdgeInsets windowInsets = host->windowSafeAreaInsets();
    const CGRect windowBounds = host->bounds();
    // The bounds' origin, not the view's own zero, is where its frame starts: a scrolled view shows its bounds.
    const CGPoint topLeft = convertPointToWindow(bounds_.origin);
    // Not std::clamp: a view of negative size would make its range upside down.
    const auto covered = [](CGFloat inset, CGFloat distance, CGFloat extent) {
        return std::max(CGFloat(0), std::min(inset - distance, extent));
    };
    return {covered(windowInsets.top, topLeft.y, bounds_.size.height),
            covered(windowInsets.left, topLeft.x, bounds_.size.width),
            covered(windowInsets.bottom, windowBounds.size.height - (topLeft.y + bounds_.size.height), bounds_.size.height),
            covered(windowInsets.right, windowBounds.size.width - (topLeft.x + bounds_.size.width), bounds_.size.width)};
}

void UIView::propagateSafeAreaChange()
{
    const UIEdgeInsets insets = safeAreaInsets();
    if (insets != lastSafeArea_) {
        lastSafeArea_ = insets;
        setNeedsLayout();
        safeAreaInsetsDidChange();
    }
    for (const auto& subview : std::vector(subviews_))
        subview->propagateSafeAreaChange();
}
