#pragma once
// The platform's touches on the rendering view become the engine's touches:
// every delivery between two frames is merged into one state per finger, and
// each frame step publishes a stable list that scripts and the input manager
// read during that frame. Positions are engine screen pixels with the origin
// at the bottom left. Main thread; init, reset and the frame step are
// declared with the player's other periphery entry points.

#include <cstdint>
#include <memory>

#include "platform/ios/PeripheryEntryPoints.h"
#include "sdk/apple/uikit/UITouch.h"

constexpr int32_t kMaxTouches = 128;

// The script-visible part of a touch, in this layout.
struct TouchRecord
{
    int32_t fingerId = 0;
    float positionX = 0, positionY = 0;
    float rawPositionX = 0, rawPositionY = 0;
    float deltaX = 0, deltaY = 0;
    float deltaTime = 0;
    int32_t tapCount = 0;
    int32_t phase = 0;
    int32_t type = 0;
    float pressure = 1, maximumPossiblePressure = 1;
    float radius = 0, radiusVariance = 0;
    float altitudeAngle = 0, azimuthAngle = 0;
};
static_assert(sizeof(TouchRecord) == 17 * 4);

// The host's numbers may be NaN, infinite or past float: scripts get a finite
// value, the origin for what is no number and the range's end for what is too far.
float FiniteFloat(double value);
// A host time in seconds: one that is no finite number leaves `kept`, and none is below 0.
double HostTime(double time, double kept);

// One delivery of the platform: the touches that changed and every touch of the event.
void CollectTouches(const UITouchSet& changed, const UITouchSet& allTouches);
// The same without the event's touches when `allTouches` is null: no touch is taken as dropped.
void CollectDelivery(const UITouchSet& changed, const UITouchSet* allTouches);
// Frees the new input system's devices and stops the orientation notifications;
// with the legacy input manager also the touch table and the acceleration history.
void ShutdownPlatformInput();
// A point in the view's coordinates in engine screen pixels: scaled from the
// view's bounds to the screen manager's size, origin at the bottom left;
// always finite, whatever the host handed over.
void ConvertTouchLocation(const CGPoint& point, const UIView& view, float& x, float& y);
// Without the legacy input, the GUI's pointer of a touch the system released
// without an end goes up where `scale` last put it (engine pixels).
void QueuePointerUpOfDroppedTouch(float x, float y, float pressure, const UIView* scale);
// Touches on this view never reach the engine.
void ExcludeViewFromTouches(const std::shared_ptr<UIView>& view);
void SetPreciseStylusLocations(bool precise);
// Advanced by every frame step; the motion sensors keep their samples per frame with it.
uint32_t GetPlatformInputFrameCounter();

int32_t GetTouchCount();
bool GetTouch(int32_t index, TouchRecord& record);
int32_t GetActiveTouchCount();
bool GetMultiTouchEnabled();
void SetMultiTouchEnabled(bool enabled);
bool IsForceTouchCapable();
bool IsStylusTouchSupported();
bool IsTouchPressureSupported();
