#pragma once

#include "core/math/ColorRGBA.h"
#include "core/strings/StringRef.h"

// Colour of a black body at the given temperature in kelvin (clamped to 1000..40000), alpha 1.
ColorRGBA CorrelatedColorTemperatureToRGB(float kelvin);

// Parses "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" or a colour name (ASCII case ignored).
// out starts as opaque white and is only meaningful when true is returned.
bool ParseHtmlColor(core::string_ref text, ColorRGBA32& out);
