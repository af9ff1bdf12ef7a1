#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/StringRef.h"

// Decimal text to numbers. Leading white space is skipped, one '+' or '-' is
// accepted and digits are read up to the first other character. There is no
// overflow check: the value is accumulated in 64 bits and cut to the result's
// width. Unparsable text gives 0; the unsigned forms give 0 for a '-' sign.
int32_t StringToInt(core::string_ref text);
uint32_t StringToUInt32(core::string_ref text);
int64_t StringToInt64(core::string_ref text);
uint64_t StringToUInt64(core::string_ref text);
// As StringToInt, but a value past the 32-bit range gives the nearer end of
// that range instead of its low bits.
int32_t StringToIntClamped(core::string_ref text);

// An optional sign, digits and an optional fraction; no white space, no exponent.
// `consumed` receives the number of characters read.
float StringToFloat(core::string_ref text, size_t* consumed = nullptr);
