#pragma once

#include "sdk/apple/foundation/PlistValue.h"

// The entries of a dictionary read from outside, in their order, with a
// repeated key kept at its first place holding its last value (as setting
// each entry in turn would leave them), in time linear in their number.
PlistValue::Dictionary WithUniqueKeys(PlistValue::Dictionary entries);
