#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"

// Degrees of a full angle from the arc tangent of half of it (360 / pi).
constexpr float kLensDegreesFactor = 114.59156f;

// The field of view and lens shift of a physical camera once its sensor gate
// is fitted to the viewport.
struct GateFit
{
    float fieldOfView = 0.0f;
    Vector2f lensShift{ 0.0f, 0.0f };
};

// Gate modes: 2 fits the width, 3 fits the larger side, 4 the smaller one,
// 1 and 0 the height.
GateFit FitGate(const Vector2f& sensor, const Vector2f& lensShift, int32_t gateFitMode, float focalLength, float aspect);

// The projection of a physical camera. Unlike FitGate, an exact fit (sensor
// and viewport of one shape) and mode 0 keep the sensor's own aspect.
Matrix4x4f PhysicalProjection(float focalLength, const Vector2f& sensor, const Vector2f& lensShift, float nearPlane,
                              float farPlane, int32_t gateFitMode, float aspect);

// The lens shift PhysicalProjection carries, halved: its gate fit applied.
Vector2f PhysicalProjectionLensShift(float focalLength, const Vector2f& sensor, const Vector2f& lensShift, int32_t gateFitMode,
                                     float aspect);

// Lens conversions, in degrees; each answers 0 where its divisor is 0.
float FocalLengthToFieldOfView(float focalLength, float sensorSize);
float FieldOfViewToFocalLength(float fieldOfView, float sensorSize);
float HorizontalToVerticalFieldOfView(float horizontal, float aspect);
float VerticalToHorizontalFieldOfView(float vertical, float aspect);
