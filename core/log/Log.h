#pragma once

#include <cstdarg>
#include <cstdint>

// Errors, warnings, assertions, exceptions and plain messages of the engine are
// log entries. A caller formats its message, fills a LogEntry and calls
// LogMessage, which applies the stack-trace policy of the entry's log type,
// forwards the entry to the log-message callbacks and prints it on the console.

enum LogType : int32_t
{
    LogType_Error = 0,
    LogType_Assert = 1,
    LogType_Warning = 2,
    LogType_Log = 3,
    LogType_Exception = 4,
};

enum StackTraceLogType : int32_t
{
    StackTraceLogType_None = 0,
    StackTraceLogType_ScriptOnly = 1,
    StackTraceLogType_Full = 2,
};

// Mode flags of a log entry; bits not listed pass through unchanged.
enum LogModeFlags : int32_t
{
    kLogError = 0x1,
    kLogAssert = 0x2,
    kLogMessage = 0x4,
    // Error class; after printing, the process raises SIGTRAP.
    kLogFatal = 0x10,
    kLogAssetError = 0x40,
    kLogAssetWarning = 0x80,
    kLogScriptingError = 0x100,
    kLogScriptingWarning = 0x200,
    kLogScriptingLog = 0x400,
    kLogCompileError = 0x800,
    kLogCompileWarning = 0x1000,
    // The stack-trace provider adds no file-and-line note (managed log calls).
    kLogNoFileLineNote = 0x4000,
    kLogScriptingException = 0x20000,
    // Logged with stack-trace policy none.
    kLogNoStackTrace = 0x40000,
    kLogScriptingAssertion = 0x200000,
    // The entry already carries its stack traces.
    kLogHasStackTraces = 0x400000,
    // File and line belong to the message and are printed after it.
    kLogFileLineInMessage = 0x800000,
};

struct LogEntry
{
    const char* message = "";
    const char* exceptionType = "";
    // Handed to the log-message callbacks.
    const char* strippedStackTrace = "";
    // Printed on the console.
    const char* stackTrace = "";
    const char* file = "";
    int32_t line = 0;
    int32_t column = -1;
    int32_t mode = 0;
    int32_t instanceID = 0;
    int32_t identifier = 0;
    void* context = nullptr;
    // The log-message callbacks see the entry only when set.
    bool forward = true;
};

void LogMessage(const LogEntry& entry);
// Prints and forwards an entry whose stack traces are final.
void DispatchLogMessage(const LogEntry& entry);
// Formats the message with printf rules and logs it with the mode flags (forwarded, no file).
void LogFormat(int32_t mode, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same about the object with that instance id (0: none).
void LogFormatV(int32_t mode, int32_t instanceID, const char* format, va_list args);

LogType LogTypeFromModeFlags(int32_t mode);
// Bit 0 of `logOption` leaves the stack trace out.
int32_t LogTypeToModeFlags(int32_t logType, int32_t logOption);
// The console kind an entry is printed with: 3 log, 2 warning, 1 assert, 0 otherwise.
int32_t ConsoleKindFromModeFlags(int32_t mode);
