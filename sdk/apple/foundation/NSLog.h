#pragma once

#include <cstdarg>
#include <functional>
#include <string>

// NSLog writes one line to standard error unless a capture is installed; the
// capture receives the formatted message without the date prefix. Formats as
// stringWithFormat ("%@" takes a C string).
void NSLog(const char* format, ...);
void NSLogv(const char* format, va_list args);

using NSLogCapture = std::function<void(const std::string& message)>;
// Returns the capture it replaces; an empty capture restores standard error.
NSLogCapture NSLogSetCapture(NSLogCapture capture);
