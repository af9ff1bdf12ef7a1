#pragma once

// Stack traces taken from managed code for log entries and exception reports,
// cleaned into the short form shown with log messages.

#include <cstdint>

#include "core/log/StackTracePolicy.h"
#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

struct ManagedExceptionText
{
    core::string message;
    core::string processedStackTrace;
    core::string stackTrace;
    core::string file;
    int32_t line = -1;
    int32_t column = -1;
};

// The log's stack-trace provider while the managed runtime runs.
LogStackTraceLocation ExtractManagedStackTraceForLog(core::string_ref message, core::string& processedStackTrace,
                                                     core::string& stackTrace, const core::string& file, int32_t line,
                                                     int32_t column, int32_t mode, int32_t instanceID, bool clearLocation);
void ExtractManagedExceptionText(ScriptingObjectPtr exception, ManagedExceptionText& text);
// A null input leaves the output unchanged.
void PostprocessStackTrace(const char* stackTrace, core::string& output);
bool IsEngineInternalFrame(core::string_ref frame);
// The debugger agent option text; only a development build asks for a listening agent.
core::string BuildDebuggerAgentOptions();

