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

// The touches in their first order, without nulls and repeats.
UITouchSet asSet(const UITouchSet& entries)
{
    UITouchSet touches;
    for (const UITouchPtr& touch : entries)
        if (touch && std::find(touches.begin(), touches.end(), touch) == touches.end())
            touches.push_back(touch);
    return touches;
}

} // namespace

UITouch::UITouch(std::shared_ptr<UIView> view, UITouchType type, const Sample& first)
    : view_(view), type_(type), shown_{.current = first, .previous = first}, host_(shown_)
{
}

UIWindow* UITouch::window() const
{
    const auto owner = view();
    return owner ? owner->window() : nullptr;
}

CGPoint UITouch::locationInView(const UIView* view) const
{
    return fromWindow(view, shown_.current.windowLocation);
}

CGPoint UITouch::previousLocationInView(const UIView* view) const
{
    return fromWindow(view, shown_.previous.windowLocation);
}

CGPoint UITouch::preciseLocationInView(const UIView* view) const
{
    return fromWindow(view, shown_.current.preciseWindowLocation);
}

CGPoint UITouch::precisePreviousLocationInView(const UIView* view) const
{
    return fromWindow(view, shown_.previous.preciseWindowLocation);
}

void UITouch::hostUpdate(UITouchPhase phase, const Sample& sample)
{
    host_.previous = host_.current;
    host_.current = sample;
    host_.phase = phase;
    shown_ = host_;
}

void UITouch::hostSetTapCount(unsigned long count)
{
    host_.tapCount = count;
    shown_ = host_;
}

void UIHostSendTouches(UITouchPhase phase, const UITouchSet& hostChanged, const UITouchSet& hostAll)
{
    // The host's sets are sets: a null is no touch, and a touch named twice is one
    // touch, which views would otherwise take for two fingers.
    UITouchSet changed = asSet(hostChanged), allTouches = asSet(hostAll);
    // The host may move the touches on before this delivery runs: a tap sent whole would
    // otherwise reach the views as two ends. Those only among all touches are read too.
    std::vector<std::pair<UITouchPtr, UITouch::State>> sent;
    for (const UITouchSet* set : {&changed, &allTouches})
        for (const UITouchPtr& touch : *set)
            sent.emplace_back(touch, touch->state());
    dispatch_async(dispatch_get_main_queue(), [phase, changed = std::move(changed), allTouches = std::move(allTouches),
                                               sent = std::move(sent)] {
        if (UIApplication::sharedApplication().isIgnoringInteractionEvents())
            return;
        for (const auto& [touch, state] : sent)
            touch->restore(state);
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
