#pragma once
// Numbers as text under the class library's numeric format strings, with the
// invariant culture's symbols: the standard formats C, D, E, F, G, N, P, R and X
// (each with an optional precision, "F2", "X8") and custom ones ("0.00", "#,##0",
// "0.0E+0", up to three sections split by ';'). Null or empty means "G", which
// for floating point is the shortest text that reads back to the same value.
// A format that does not apply to the number raises FormatException.

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// `sizeBytes` is the width of the integer type, which "X" shows negative values in.
std::string FormatInteger(int64_t value, int32_t sizeBytes, std::string_view format);
std::string FormatUnsigned(uint64_t value, std::string_view format);
std::string FormatFloatingPoint(double value, bool isSingle, std::string_view format);

}  // namespace rt
