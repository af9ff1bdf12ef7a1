#pragma once
// Engine orientations: 1 portrait, 2 portrait upside down, 3 landscape left,
// 4 landscape right (0 unknown); the same values as the interface orientations.

#include <cstdint>

struct CGAffineTransform;
class UIViewController;

// Values of 5 or more become portrait.
int32_t ClampInterfaceOrientation(int32_t orientation);
// The orientation after the interface turns by the transform's rotation (a
// multiple of 90 degrees; any other angle, or a transform that is not finite, logs an
// error and leaves the orientation).
int32_t OrientationAfterTransform(int32_t orientation, const CGAffineTransform& transform);
// The controller's interface orientation, from how its screen's coordinate space lies in the fixed one.
int32_t ViewInterfaceOrientation(const UIViewController& controller);
// Interface-orientation mask bit of an orientation (2 portrait ... 16 landscape left).
unsigned long InterfaceOrientationMaskOf(int32_t orientation);
