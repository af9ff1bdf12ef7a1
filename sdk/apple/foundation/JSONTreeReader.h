#pragma once

#include "sdk/apple/foundation/PlistValue.h"

#include <cstddef>
#include <string>

// Reads one JSON text (UTF-8, validated) into a value without recursion, so
// outside input cannot exhaust the stack. Containers nest at most `maxDepth`
// deep; numbers read as ReadJSONNumber does; a repeated key keeps its first
// place and takes the last value. False with a description of the fault.
bool ReadJSONTree(const char* text, std::size_t length, std::size_t maxDepth, PlistValue& out, std::string& fault);
