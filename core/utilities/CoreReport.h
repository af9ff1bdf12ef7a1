#pragma once

// Error and warning entries of the utilities, configuration and profiler code.
// One place, so that the engine log takes over every report at once.
void CoreReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CoreReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
