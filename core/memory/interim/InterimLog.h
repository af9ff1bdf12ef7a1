#pragma once

#include <cstddef>
#include <cstdint>

// Minimal log and console until the engine log exists. Mode flags follow the
// log's meaning: 0x100/0x1 error, 0x200 warning, 0x10 raises SIGTRAP after printing.
namespace interim
{
enum LogModeFlags : uint32_t
{
    kLogError = 0x1,
    kLogTrap = 0x10,
    kLogWarning = 0x200,
    kLogNoStackTrace = 0x40000,
    kLogFatal = kLogError | kLogTrap,
};

void LogMessage(uint32_t modeFlags, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintToConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "511 B", "1.5 KB", "256.0 MB", "0.50 GB" into `buffer`.
void FormatMemorySize(int64_t bytes, char* buffer, size_t bufferSize);
}
