#pragma once
// Small helpers the device code of every back end shares.

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"

// The shader level (times ten: 20 ... 50) a set of shader requirement bits needs.
int32_t GetShaderLevelForRequirements(uint32_t requirements);

// The centred rectangle of the source's aspect ratio that fills the target on
// one side, in whole pixels; all zero when a source side is zero.
RectInt GetAspectFitRect(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);
