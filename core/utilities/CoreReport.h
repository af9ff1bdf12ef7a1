#pragma once

#include <cstdint>

// Error and warning entries of the utilities, configuration and profiler code.
// One place, so that the engine log takes over every report at once.
void CoreReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CoreReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log's per-type stack-trace policy overrides (0 none, 1 script only, 2 full).
void CoreOverrideStackTraceLogType(int logType, int policy);
void CoreOverrideStackTraceLogTypeAll(int policy);
int CoreGetStackTraceLogType(int logType);

// A log entry with the given mode flags and instance id, no file, forwarded to the log callbacks.
void CoreLogMessage(const char* message, int32_t modeFlags, int32_t instanceId);
