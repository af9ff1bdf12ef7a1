/*
 * Turns physical camera settings (focal length, sensor size, lens shift) into a field of view and
 * a projection, and converts between lens measures. FitGate decides which sensor side fills the
 * viewport. PhysicalProjection builds its matrix from that fit, and PhysicalProjectionLensShift
 * repeats the same choice to return the shift alone, so both must treat modes and ratios alike.
 */
#include "rendering/camera/CameraLens.h"

#include <cmath>

namespace
{
    constexpr float kDegreesToRadians = 0.017453292f;

    float FieldOfView(float sensorExtent, float focalLength)
    {
        return std::atan(sensorExtent * 0.5f / focalLength) * kLensDegreesFactor;
    }
}

GateFit FitGate(const Vector2f& sensor, const Vector2f& lensShift, int32_t gateFitMode, float focalLength, float aspect)
{
    GateFit fit;
    fit.lensShift = lensShift;
    // Above 1 the viewport is wider than the sensor. A 36 x 24 sensor at aspect 2 gives 1.333, so
    // mode 3 fits the width and mode 4 the height.
    const float ratio = aspect * sensor.y / sensor.x;
    const bool horizontal = gateFitMode == 2 || (gateFitMode == 3 && ratio > 1.0f) || (gateFitMode == 4 && ratio < 1.0f);
    if (horizontal)
    {
        // The full width is kept and the height follows: 36 wide at aspect 2 leaves 18 for the
        // vertical angle. Only the y shift is rescaled, here from 0.1 to 0.133.
        fit.fieldOfView = FieldOfView(sensor.x / aspect, focalLength);
        fit.lensShift.y = ratio * lensShift.y;
    }
    else
    {
        fit.fieldOfView = FieldOfView(sensor.y, focalLength);
        fit.lensShift.x = lensShift.x / ratio;
    }
    return fit;
}

Matrix4x4f PhysicalProjection(float focalLength, const Vector2f& sensor, const Vector2f& lensShift, float nearPlane,
                              float farPlane, int32_t gateFitMode, float aspect)
{
    const float ratio = sensor.y * aspect / sensor.x;
    const int32_t gate = ratio == 1.0f ? 0 : gateFitMode;
    GateFit fit = FitGate(sensor, lensShift, gate, focalLength, aspect);
    if (gate == 0)
    {
        // Unfitted: the sensor's own shape, the shift as given.
        fit.lensShift.x = lensShift.x;
        aspect = sensor.x / sensor.y;
    }
    Matrix4x4f projection;
    projection.SetPerspective(fit.fieldOfView, aspect, nearPlane, farPlane);
    projection.m_Data[8] = 2.0f * fit.lensShift.x;
    projection.m_Data[9] = 2.0f * fit.lensShift.y;
    return projection;
}

Vector2f PhysicalProjectionLensShift(float focalLength, const Vector2f& sensor, const Vector2f& lensShift, int32_t gateFitMode,
                                     float aspect)
{
    const float ratio = sensor.y * aspect / sensor.x;
    if (ratio == 1.0f || gateFitMode == 0)
        return lensShift;
    return FitGate(sensor, lensShift, gateFitMode, focalLength, aspect).lensShift;
}

float FocalLengthToFieldOfView(float focalLength, float sensorSize)
{
    return focalLength == 0.0f ? 0.0f : FieldOfView(sensorSize, focalLength);
}

float FieldOfViewToFocalLength(float fieldOfView, float sensorSize)
{
    return fieldOfView == 0.0f ? 0.0f : sensorSize * 0.5f / std::tan(fieldOfView * kDegreesToRadians * 0.5f);
}

float HorizontalToVerticalFieldOfView(float horizontal, float aspect)
{
    // The tangents of the half angles scale with the aspect, not the angles: 90 degrees at aspect
    // 2 gives atan(0.5) doubled, about 53.1.
    return aspect == 0.0f ? 0.0f : std::atan(std::tan(horizontal * kDegreesToRadians * 0.5f) / aspect) * kLensDegreesFactor;
}

float VerticalToHorizontalFieldOfView(float vertical, float aspect)
{
    return std::atan(std::tan(vertical * kDegreesToRadians * 0.5f) * aspect) * kLensDegreesFactor;
}
