#pragma once

#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/uikit/UIResponder.h"

#include <memory>

class UIView;
class UIWindow;

using UITouchPhase = long;
constexpr UITouchPhase UITouchPhaseBegan = 0;
constexpr UITouchPhase UITouchPhaseMoved = 1;
constexpr UITouchPhase UITouchPhaseStationary = 2;
constexpr UITouchPhase UITouchPhaseEnded = 3;
constexpr UITouchPhase UITouchPhaseCancelled = 4;

using UITouchType = long;
constexpr UITouchType UITouchTypeDirect = 0;
constexpr UITouchType UITouchTypeIndirect = 1;
constexpr UITouchType UITouchTypePencil = 2;
constexpr UITouchType UITouchTypeIndirectPointer = 3;

// One finger or stylus on a view. The host makes a touch per contact and moves
// it through its phases with hostUpdate; positions are in the view's window.
class UITouch : public NSObject {
public:
    struct Sample {
        CGPoint windowLocation;
        CGPoint preciseWindowLocation;
        double timestamp = 0;
        CGFloat force = 0;
        CGFloat maximumPossibleForce = 0;
        CGFloat majorRadius = 20;
        CGFloat majorRadiusTolerance = 5;
        CGFloat altitudeAngle = 1.5707963267948966;
        CGFloat azimuthAngle = 0;
    };

    UITouch(std::shared_ptr<UIView> view, UITouchType type, const Sample& first);

    UITouchPhase phase() const { return shown_.phase; }
    UITouchType type() const { return type_; }
    double timestamp() const { return shown_.current.timestamp; }
    unsigned long tapCount() const { return shown_.tapCount; }
    CGFloat force() const { return shown_.current.force; }
    CGFloat maximumPossibleForce() const { return shown_.current.maximumPossibleForce; }
    CGFloat majorRadius() const { return shown_.current.majorRadius; }
    CGFloat majorRadiusTolerance() const { return shown_.current.majorRadiusTolerance; }
    CGFloat altitudeAngle() const { return shown_.current.altitudeAngle; }
    std::shared_ptr<UIView> view() const { return view_.lock(); }
    UIWindow* window() const;

    // In the given view's coordinates (the window's when the view is null).
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;
    CGPoint preciseLocationInView(const UIView* view) const;
    CGPoint precisePreviousLocationInView(const UIView* view) const;
    CGFloat azimuthAngleInView(const UIView*) const { return shown_.current.azimuthAngle; }

    // Host: a new phase with its sample; the previous sample becomes "previous".
    void hostUpdate(UITouchPhase phase, const Sample& sample);
    void hostSetTapCount(unsigned long count);

private:
    // What a delivery shows: the touch as it was when the host sent it.
    friend void UIHostSendTouches(UITouchPhase, const UITouchSet&, const UITouchSet&);
    struct State {
        UITouchPhase phase = UITouchPhaseBegan;
        unsigned long tapCount = 1;
        Sample current;
        Sample previous;
    };
    State state() const { return host_; }
    void restore(const State& state) { shown_ = state; }

    std::weak_ptr<UIView> view_;
    UITouchType type_;
    // What views read; a delivery sets it to the state it was sent with.
    State shown_;
    // The host's latest state, which no delivery changes: later sends show it.
    State host_;
};

using UITouchPtr = std::shared_ptr<UITouch>;

class UIEvent : public NSObject {
public:
    explicit UIEvent(UITouchSet touches, double timestamp) : touches_(std::move(touches)), timestamp_(timestamp) {}
    const UITouchSet& allTouches() const { return touches_; }
    double timestamp() const { return timestamp_; }

private:
    UITouchSet touches_;
    double timestamp_;
};

// Host: queue a delivery of the touches that changed (all in the given phase)
// together with every touch still on the screen. It runs on the main run loop's
// next pass — so a frame that lets the loop accept input receives it — and is
// dropped while the application ignores interaction events or the view is gone.
// It shows every touch as it was when sent, whatever the host did since.
void UIHostSendTouches(UITouchPhase phase, const UITouchSet& changed, const UITouchSet& allTouches);
