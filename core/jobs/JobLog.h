#pragma once

// The job system's log entries: errors of the manual-fence API and the
// start-up messages about the worker count.
void LogJobError(const char* message);
void LogJobMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
