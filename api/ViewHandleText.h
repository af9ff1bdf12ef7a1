#pragma once
// A view's handle as hosts and the engine's answers carry it: decimal text.

#include <cstdint>
#include <optional>
#include <string>

// The whole text must be one signed decimal number that fits: a text with more
// after the digits, or one out of range, names no view rather than another one.
std::optional<int64_t> ParseViewHandle(const std::string& text);
