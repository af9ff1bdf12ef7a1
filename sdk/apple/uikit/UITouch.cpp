#include "sdk/apple/uikit/UITouch.h"

#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIView.h"

#include <algorithm>
#include <vector>

namespace {

CGPoint fromWindow(const UIView* view, const CGPoint& point)
{
    return view ? view->convertPointFromWindow(point) : point;
}

} // namespace

UITouch::UITouch(std::shared_ptr<UIView> view, UITouchType type, const Sample& first)
    : view_(view), type_(type), current_(first), previous_(first)
{
}

UIWindow* UITouch::window() const
{
    const auto owner = view();
    return owner ? owner->window() : nullptr;
}

CGPoint UITouch::locationInView(const UIView* view) const
{
    return fromWindow(view, current_.windowLocation);
}

CGPoint UITouch::previousLocationInView(const UIView* view) const
{
    return fromWindow(view, previous_.windowLocation);
}

CGPoint UITouch::preciseLocationInView(const UIView* view) const
{
    return fromWindow(view, current_.preciseWindowLocation);
}

CGPoint UITouch::precisePreviousLocationInView(const UIView* view) const
{
    return fromWindow(view, previous_.preciseWindowLocation);
}

void UITouch::hostUpdate(UITouchPhase phase, const Sample& sample)
{
    previous_ = current_;
    current_ = sample;
    phase_ = phase;
}

void UITouch::restore(const State& state)
{
    phase_ = state.phase;
    tapCount_ = state.tapCount;
    current_ = state.current;
    previous_ = state.previous;
}

void UIHostSendTouches(UITouchPhase phase, const UITouchSet& hostChanged, const UITouchSet& hostAll)
{
    // A null in the host's sets is no touch: views and their event read every entry.
    UITouchSet changed = hostChanged, allTouches = hostAll;
    std::erase(changed, nullptr);
    std::erase(allTouches, nullptr);
    // The host may move the touches on before this delivery runs: a tap sent whole would
    // otherwise reach the views as two ends.
    std::vector<UITouch::State> sent;
    for (const UITouchPtr& touch : changed)
        sent.push_back(touch->state());
    dispatch_async(dispatch_get_main_queue(), [phase, changed = std::move(changed), allTouches = std::move(allTouches),
                                               sent = std::move(sent)] {
        if (UIApplication::sharedApplication().isIgnoringInteractionEvents())
            return;
        for (std::size_t i = 0; i < changed.size(); ++i)
            changed[i]->restore(sent[i]);
        // One call per view, in the order the views first appear.
        std::vector<std::pair<std::shared_ptr<UIView>, UITouchSet>> byView;
        for (const auto& touch : changed) {
            auto view = touch->view();
            if (!view || !view->isUserInteractionEnabled())
                continue;
            auto it = std::find_if(byView.begin(), byView.end(), [&](const auto& entry) { return entry.first == view; });
            if (it == byView.end())
                byView.push_back({view, {touch}});
            else
                it->second.push_back(touch);
        }
        const UIEvent event(allTouches, changed.empty() ? 0 : changed.front()->timestamp());
        for (const auto& [view, touches] : byView) {
            switch (phase) {
            case UITouchPhaseBegan: view->touchesBegan(touches, &event); break;
            case UITouchPhaseMoved:
            case UITouchPhaseStationary: view->touchesMoved(touches, &event); break;
            case UITouchPhaseEnded: view->touchesEnded(touches, &event); break;
            default: view->touchesCancelled(touches, &event); break;
            }
        }
    });
}
