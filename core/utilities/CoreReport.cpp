#include "core/utilities/CoreReport.h"

#include <cstdarg>
#include <cstdio>

namespace
{
    void Report(const char* kind, const char* format, va_list args)
    {
        std::fprintf(stderr, "%s: ", kind);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
}

void CoreReportError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report("error", format, args);
    va_end(args);
}

void CoreReportWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report("warning", format, args);
    va_end(args);
}
