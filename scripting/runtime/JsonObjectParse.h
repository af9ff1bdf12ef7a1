#pragma once

#include <cstddef>

#include <rapidjson/fwd.h>

// Containers nested deeper than this make the text unreadable.
constexpr size_t kMaxJsonNesting = 512;

// Parses a data file's JSON object into `document` without recursion, so a
// deeply nested file cannot exhaust the stack. False when the text is not one
// JSON object, nests deeper than the bound, or holds a NUL byte.
bool ParseJsonObject(rapidjson::Document& document, const char* json, size_t length);
