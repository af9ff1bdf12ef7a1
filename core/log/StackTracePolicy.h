#pragma once

#include <cstdint>

#include "core/log/Log.h"
#include "core/strings/String.h"

// The per-type stack-trace policies. Overrides (from the command line) win over
// every later SetStackTraceLogType.
StackTraceLogType GetStackTraceLogType(int32_t logType);
void SetStackTraceLogType(int32_t logType, StackTraceLogType policy);
// A policy of -1 removes the override and leaves the effective policy as it is.
void OverrideStackTraceLogType(int32_t logType, int32_t policy);
void OverrideStackTraceLogTypeAll(int32_t policy);

// What the stack-trace provider reports back: the copy's file and line become these.
struct LogStackTraceLocation
{
    bool found;
    int32_t line;
    core::string file;
};

// Installed by the scripting layer while the managed runtime runs; fills the two
// managed stack traces of an entry logged with the script-only policy.
using LogStackTraceProvider = LogStackTraceLocation (*)(core::string_ref message, core::string& strippedStackTrace,
                                                        core::string& stackTrace, const core::string& file, int32_t line,
                                                        int32_t column, int32_t mode, int32_t instanceID, bool fileLineInMessage);
void SetLogStackTraceProvider(LogStackTraceProvider provider);
LogStackTraceProvider GetLogStackTraceProvider();
