#pragma once

#include "sdk/apple/foundation/PlistValue.h"

#include <cstddef>

// The value of a JSON number from its text (already checked against the JSON
// grammar): an integer without fraction or exponent that fits becomes 'q' (or
// 'Q' above the signed range), anything else the nearest double 'd', rounded
// correctly and independently of the locale. False for a number beyond the
// range of a double: JSON carries no infinities.
bool ReadJSONNumber(const char* text, std::size_t length, PlistValue& out);
