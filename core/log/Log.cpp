/*
 * Turns log entries into callback calls and console output. LogFormat and LogFormatV build an
 * entry for LogMessage, which derives the log type from the mode flags, settles the stack traces
 * by that type's policy and passes the result to DispatchLogMessage. That one invokes the
 * callbacks, prints, and raises the trap for fatal entries. A per-thread depth counter, raised
 * both while dispatching and while the stack-trace provider runs, stops logging that triggers more
 * logging.
 */
#include "core/log/Log.h"

#include <csignal>

#include "core/log/Console.h"
#include "core/log/StackTracePolicy.h"
#include "core/strings/FormatToString.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadLocalSlot.h"
#include "core/utilities/GlobalCallbacks.h"

namespace
{
// Messages nested deeper than this on one thread (logging while printing a log
// entry that was itself logged while printing) are dropped; a fatal one still
// stops the process, as its caller counts on.
constexpr intptr_t kMaxLogDepth = 2;

// Created on first use, so that logging from other static initialisers is safe.
ThreadLocalSlot& LogDepthCounter()
{
    static ThreadLocalSlot counter;
    return counter;
}

const char kUnsupportedStackTrace[] = "Stacktrace is not supported on this platform.";

const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool HasAny(int32_t mode, int32_t flags)
{
    return (mode & flags) != 0;
}

bool EndsWithLineFeed(core::string_ref text)
{
    return !text.empty() && text.back() == '\n';
}

void InvokeLogCallbacks(const LogEntry& entry, LogType type)
{
    GetGlobalCallbacks().log.Invoke(entry, type, IsMainThread());
}

void PrintEntry(const LogEntry& entry, LogType type)
{
    const int32_t kind = ConsoleKindFromModeFlags(entry.mode);

    // Borrow the texts; copies are made only to add or remove a line feed.
    core::string message;
    message.AssignExternal(TextOrEmpty(entry.message), std::strlen(TextOrEmpty(entry.message)));
    if (!EndsWithLineFeed(message))
        message.PushBack('\n');

    core::string trace;
    trace.AssignExternal(TextOrEmpty(entry.stackTrace), std::strlen(TextOrEmpty(entry.stackTrace)));
    // Scripting errors and warnings print any trace they carry, whatever the policy. This matters
    // for entries given straight to DispatchLogMessage, since LogMessage has already emptied the
    // traces when the policy is none.
    const bool printsTrace = !trace.empty() &&
        (HasAny(entry.mode, kLogScriptingError | kLogScriptingWarning) ||
         (!HasAny(entry.mode, kLogNoStackTrace) && GetStackTraceLogType(type) != StackTraceLogType_None));
    if (!printsTrace)
    {
        ConsolePrintf(kind, "%s", message.c_str());
        return;
    }

    // Only one line feed is removed, so "\n\nready.trace" keeps a blank line before its text. The
    // trace is not empty here, which front() requires.
    if (trace.front() == '\n')
        trace.Erase(0, 1);
    if (!EndsWithLineFeed(trace))
        trace.PushBack('\n');
    const char* file = TextOrEmpty(entry.file);
    if (entry.line != 0 && *file != '\0' && HasAny(entry.mode, kLogFileLineInMessage) && std::strstr(file, "Debug.bindings") == nullptr)
        ConsolePrintf(kind, "%s%s\n(Filename: %s Line: %i)\n\n", message.c_str(), trace.c_str(), file, entry.line);
    else
        ConsolePrintf(kind, "%s%s\n", message.c_str(), trace.c_str());
}

// Keeps the per-thread depth right even when a callback or the printing throws.
class LogDepthScope
{
public:
    LogDepthScope() : m_Depth(LogDepthCounter().GetValue() + 1) { LogDepthCounter().SetValue(m_Depth); }
    ~LogDepthScope() { LogDepthCounter().SetValue(m_Depth - 1); }
    intptr_t depth() const { return m_Depth; }

private:
    intptr_t m_Depth;
};
} // namespace

// The order of the tests decides when several flags are set: 0x20001 has both the exception and
// the error bit and counts as an exception. No known flag gives a plain log.
LogType LogTypeFromModeFlags(int32_t mode)
{
    if (HasAny(mode, kLogScriptingException))
        return LogType_Exception;
    if (HasAny(mode, kLogError | kLogFatal | kLogAssetError | kLogScriptingError | kLogCompileError))
        return LogType_Error;
    if (HasAny(mode, kLogAssert | kLogScriptingAssertion))
        return LogType_Assert;
    if (HasAny(mode, kLogAssetWarning | kLogScriptingWarning | kLogCompileWarning))
        return LogType_Warning;
    return LogType_Log;
}

// Message flags are tested first here, unlike in LogTypeFromModeFlags, so kLogMessage | kLogError
// prints as kind 3 although its type is error. Compile warnings and a mode of 0 fall through to
// kind 0.
int32_t ConsoleKindFromModeFlags(int32_t mode)
{
    if (HasAny(mode, kLogMessage | kLogScriptingLog))
        return 3;
    if (HasAny(mode, kLogAssetWarning | kLogScriptingWarning))
        return 2;
    if (HasAny(mode, kLogAssert | kLogScriptingAssertion))
        return 1;
    return 0;
}

int32_t LogTypeToModeFlags(int32_t logType, int32_t logOption)
{
    // Indexed by LogType, so the order must follow the enum values 0 to 4.
    static const int32_t kFlags[] = {kLogScriptingError, kLogScriptingAssertion, kLogScriptingWarning, kLogScriptingLog, kLogScriptingException};
    int32_t mode = logType >= 0 && logType <= 4 ? kFlags[logType] : kLogScriptingAssertion;
    if ((logOption & 1) != 0)
        mode |= kLogNoStackTrace;
    return mode;
}

void LogMessage(const LogEntry& entry)
{
    const LogType type = LogTypeFromModeFlags(entry.mode);
    const StackTraceLogType policy = HasAny(entry.mode, kLogNoStackTrace) ? StackTraceLogType_None : GetStackTraceLogType(type);
    // An entry's own traces are kept only if the policy allows traces; under policy none they are
    // replaced by empty ones below.
    if (HasAny(entry.mode, kLogHasStackTraces) && policy != StackTraceLogType_None)
    {
        DispatchLogMessage(entry);
        return;
    }

    LogEntry copy = entry;
    // These strings are declared outside the branches because the copy keeps raw pointers into
    // them until it has been dispatched.
    core::string strippedStackTrace(MemLabelId::TempAlloc);
    core::string stackTrace(MemLabelId::TempAlloc);
    core::string file(MemLabelId::TempAlloc);
    if (policy == StackTraceLogType_Full)
    {
        strippedStackTrace.AssignExternal(kUnsupportedStackTrace, sizeof(kUnsupportedStackTrace) - 1);
        stackTrace.AssignExternal(kUnsupportedStackTrace, sizeof(kUnsupportedStackTrace) - 1);
        if (HasAny(entry.mode, kLogFileLineInMessage))
        {
            copy.file = "";
            copy.line = 0;
        }
    }
    else if (policy == StackTraceLogType_ScriptOnly && LogDepthCounter().GetValue() < kMaxLogDepth)
    {
        // Skipped for a message too deep to be printed. The provider may log
        // itself; its messages nest inside this one, so the limit ends that.
        if (LogStackTraceProvider provider = GetLogStackTraceProvider())
        {
            // Covers only the provider call, so the message itself is later dispatched at its own
            // depth. With a provider that logs each time, the outer call runs it at depth 1 and
            // the inner one at depth 2; the next message skips the provider and is dropped at
            // depth 3.
            LogDepthScope depth;
            const char* message = TextOrEmpty(entry.message);
            file = TextOrEmpty(entry.file);
            LogStackTraceLocation location = provider(core::string_ref(message), strippedStackTrace, stackTrace, file, copy.line,
                                                      copy.column, entry.mode, entry.instanceID, HasAny(entry.mode, kLogFileLineInMessage));
            // The location ends with this block, so its file name is moved into a string that
            // outlives the dispatch.
            file = location.file;
            copy.file = file.c_str();
            copy.line = location.line;
        }
    }
    copy.strippedStackTrace = strippedStackTrace.c_str();
    copy.stackTrace = stackTrace.c_str();
    DispatchLogMessage(copy);
}

void DispatchLogMessage(const LogEntry& entry)
{
    LogDepthScope depth;
    if (depth.depth() <= kMaxLogDepth)
    {
        const LogType type = LogTypeFromModeFlags(entry.mode);
        // Only the outermost entry reaches the callbacks, so a callback that logs is not called
        // again for its own message. They run before printing, so such a nested message appears
        // ahead of the outer one.
        if (depth.depth() == 1 && entry.forward)
            InvokeLogCallbacks(entry, type);
        PrintEntry(entry, type);
    }
    if (HasAny(entry.mode, kLogFatal))
        std::raise(SIGTRAP);
}

void LogFormatV(int32_t mode, int32_t instanceID, const char* format, va_list args)
{
    // The entry only points at this text, so it must stay alive until LogMessage returns.
    const core::string message = FormatToStringV(format, args);
    LogEntry entry;
    entry.message = message.c_str();
    entry.mode = mode;
    entry.instanceID = instanceID;
    LogMessage(entry);
}

void LogFormat(int32_t mode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(mode, 0, format, args);
    va_end(args);
}
