#pragma once
// What shader building prints to the console, captured for tests.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log/Console.h"

inline std::string& CapturedConsole()
{
    static std::string text;
    return text;
}

inline int32_t CaptureConsole(int32_t, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    CapturedConsole() += text;
    return 0;
}
