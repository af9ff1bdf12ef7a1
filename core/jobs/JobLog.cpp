/*
 * Writes job errors to stderr with an added newline, and printf-style messages to stdout
 * unchanged.
 */
#include "core/jobs/JobLog.h"

#include <cstdarg>
#include <cstdio>

void LogJobError(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}

void LogJobMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}
