/*
 * Writes errors, warnings and log messages to stderr as single lines, and keeps a process-wide
 * table of stack-trace policies that the writers here don't consult.
 */
#include "core/utilities/CoreReport.h"

#include <cstdarg>
#include <cstdio>

namespace
{
    // Consumes args, so a caller can't read them again afterwards; the caller still owes the
    // va_end.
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

namespace
{
    int g_StackTracePolicies[6] = { 1, 1, 1, 0, 1, 1 };
}

void CoreOverrideStackTraceLogType(int logType, int policy)
{
    // Types outside 0 to 5 are ignored here and read back as 0 by the getter.
    if (logType >= 0 && logType < 6)
        g_StackTracePolicies[logType] = policy;
}

void CoreOverrideStackTraceLogTypeAll(int policy)
{
    for (int& entry : g_StackTracePolicies)
        entry = policy;
}

int CoreGetStackTraceLogType(int logType)
{
    return logType >= 0 && logType < 6 ? g_StackTracePolicies[logType] : 0;
}

void CoreLogMessage(const char* message, int32_t modeFlags, int32_t instanceId)
{
    // The message is an argument, not the format, so percent signs in it print as they are.
    std::fprintf(stderr, "log(mode 0x%x, instance %d): %s\n", static_cast<unsigned>(modeFlags), instanceId, message);
}
