/*
 * Writes printf-style messages straight to the standard streams and flushes after each one, so
 * text is out before a trap or crash can lose it.
 */
#include "core/memory/interim/InterimLog.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

namespace interim
{
void LogMessage(uint32_t modeFlags, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    fflush(stderr);
    if (modeFlags & kLogTrap)
        raise(SIGTRAP);
}

void PrintToConsole(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stdout, format, arguments);
    va_end(arguments);
    fflush(stdout);
}

// Each unit takes over at half its size: 511 gives "511 B", 512 gives "0.5 KB" and 536870912 gives
// "0.50 GB". The integer division for MB and GB drops the remainder first.
void FormatMemorySize(int64_t bytes, char* buffer, size_t bufferSize)
{
    if (bytes < 0)
        snprintf(buffer, bufferSize, "Unknown");
    else if (bytes < 512)
        snprintf(buffer, bufferSize, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 524288)
        snprintf(buffer, bufferSize, "%01.1f KB", static_cast<double>(bytes) / 1024.0);
    else if (bytes < 536870912)
        snprintf(buffer, bufferSize, "%01.1f MB", static_cast<double>(bytes / 1024) / 1024.0);
    else
        snprintf(buffer, bufferSize, "%01.2f GB", static_cast<double>(bytes / 1048576) / 1024.0);
}
}
