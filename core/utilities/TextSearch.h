#pragma once

#include <cstddef>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"

// Comparison and search helpers of the path functions and of many other callers.

// Difference of the first differing bytes (folded with tolower when
// case-insensitive), else the view's length minus the string's.
int CompareWithCase(core::string_ref view, const core::string& text, bool caseInsensitive);
bool StartsWithCase(core::string_ref text, core::string_ref prefix, bool caseInsensitive);
// First index at or after `start`; `start` for an empty needle; -1 when absent.
ptrdiff_t FindSubstring(core::string_ref text, core::string_ref needle, size_t start = 0);
ptrdiff_t FindSubstringCaseInsensitive(core::string_ref text, core::string_ref needle, size_t start = 0);
// A copy of the text (same label) with `c` appended.
core::string AppendCharacterCopy(const core::string& text, char c);
