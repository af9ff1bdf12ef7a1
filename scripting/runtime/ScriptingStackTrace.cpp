/*
 * Fetches stack traces from managed code and cleans them into the short text shown with log
 * messages. Both extractors invoke a managed helper, accept its answer only when AsString finds a
 * real string, and hand the raw text to PostprocessStackTrace, which drops or rewrites it line by
 * line. One serves log entries; the other takes an exception object and also fills in its message.
 * When a helper cannot be run or throws, the caller's output texts stay as they were.
 */
#include "scripting/runtime/ScriptingStackTrace.h"

#include <string>
#include <vector>
#include <string_view>
#include <unistd.h>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/strings/FormatToString.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void EraseAll(std::string& text, std::string_view what)
{
    // An empty pattern is found at every position without moving "from" forward, so the loop would
    // never end; ProjectFolder can answer with one.
    if (what.empty())
        return;
    size_t at = text.find(what);
    if (at == std::string::npos)
        return;
    // One pass into a copy: erasing in place moves the tail once per match, which a long line makes quadratic.
    std::string kept;
    kept.reserve(text.size());
    size_t from = 0;
    for (; at != std::string::npos; at = text.find(what, from))
    {
        kept.append(text, from, at - from);
        from = at + what.size();
    }
    kept.append(text, from, std::string::npos);
    text.swap(kept);
}

void ReplaceAll(std::string& text, char from, char to)
{
    for (char& c : text)
        c = c == from ? to : c;
}

// The working directory with forward slashes and a closing one, or empty if it cannot be read. The
// closing slash makes "/data/app/Assets/A.cs" shrink to "Assets/A.cs" and leaves "/data/app2"
// alone.
std::string ProjectFolder()
{
    char buffer[4096];
    std::string folder = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
    // Removing the root would take every separator, or every "//", out of the paths.
    if (folder == "/")
        folder.clear();
    if (!folder.empty())
    {
        folder += '/';
        ReplaceAll(folder, '\\', '/');
    }
    return folder;
}

// The engine assembly may be a downloaded one that hands back any object where
// text is expected; read as a string, another object's bytes would be taken
// for a length. Such an answer is no text.
ScriptingStringPtr AsString(ScriptingObjectPtr object)
{
    if (object == nullptr || ScriptingObjectGetClass(object) != ScriptingClassFromName(ScriptingGetCorlib(), "System", "String"))
        return nullptr;
    return reinterpret_cast<ScriptingStringPtr>(object);
}

std::string_view Trim(std::string_view line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}
}

bool IsEngineInternalFrame(core::string_ref frame)
{
    const std::string_view text(frame.data(), frame.size());
    for (std::string_view prefix : {"ZerozaEditor.", "ZerozaEngine.", "System.", "ZerozaScript.Lang."})
    {
        if (StartsWith(text, prefix))
            return true;
    }
    return false;
}

// Splits the trace into lines, then filters and rewrites each in a fixed order, since later steps
// match text that earlier ones leave behind. The lines are views into stackTrace, which must stay
// unchanged until output is written at the end.
void PostprocessStackTrace(const char* stackTrace, core::string& output)
{
    if (stackTrace == nullptr)
        return;
    std::vector<std::string_view> lines;
    for (std::string_view rest(stackTrace);;)
    {
        const size_t end = rest.find('\n');
        lines.push_back(Trim(rest.substr(0, end)));
        // Must stop before the substr below: npos + 1 wraps to 0 and would start over on the same
        // text.
        if (end == std::string_view::npos)
            break;
        rest = rest.substr(end + 1);
    }
    // A closing line feed (or blank lines) after the last frame adds no frame: the last frame keeps its location.
    while (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    const std::string projectFolder = ProjectFolder();
    auto isInternal = [](std::string_view line) { return IsEngineInternalFrame(core::string_ref(line)); };

    std::string result;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::string_view view = lines[i];
        if (view.empty() || StartsWith(view, "in (unmanaged)"))
            continue;
        // This frame and those after it, its callers, are cut.
        if (StartsWith(view, "ZerozaEditor.EditorGUIUtility:RenderGameViewCameras"))
            break;
        std::string line(view);
        // A run of engine frames shrinks to its last one, the call made from user code, and that
        // one loses its location. For System.A, System.B, Game.C the result is System.B without
        // its " (at" part, then Game.C whole. The last line has no successor and skips this step.
        if (i + 1 < lines.size() && isInternal(view))
        {
            if (isInternal(lines[i + 1]))
                continue;
            const size_t at = line.find(" (at");
            if (at != std::string::npos)
                line.erase(at);
        }
        if (line.find("(wrapper managed-to-native)") != std::string::npos || line.find("(wrapper delegate-invoke)") != std::string::npos ||
            line.find("at <0x00000> <unknown method>") != std::string::npos)
            continue;
        // Also drops the "[file line n]" note that ExtractManagedStackTraceForLog appends. The
        // line has a character to test here: it was trimmed, so a cut at " (at" never starts at 0.
        if (line.front() == '[' && line.back() == ']')
            continue;
        if (StartsWith(line, "at "))
            line.erase(0, 3);
        // Cutting the offset out of "Foo:Bar () [0x00012] in /src/A.cs:7" leaves two spaces before
        // "in", the form searched for further down; the line ends up as "Foo:Bar () (at
        // /src/A.cs:7)".
        const size_t offset = line.find("[0x");
        if (offset != std::string::npos)
        {
            const size_t close = line.find(']', offset);
            line.erase(offset, close == std::string::npos ? std::string::npos : close - offset + 1);
        }
        // Has to go before the "  in " rewrite, which would otherwise show the unknown file as a
        // location.
        EraseAll(line, "  in <filename unknown>:0");
        // Comes before the folder is removed, as projectFolder holds forward slashes only.
        ReplaceAll(line, '\\', '/');
        EraseAll(line, projectFolder);
        const size_t in = line.rfind("  in ");
        if (in != std::string::npos)
        {
            line.replace(in, 5, " (at ");
            line += ')';
        }
        result += line;
        result += '\n';
    }
    output = core::string(result.data(), result.size(), MemLabelId::TempAlloc);
}

// An early return reports found as false. The location returned is the caller's own file and line,
// not one read from the trace, and clearLocation leaves it out.
LogStackTraceLocation ExtractManagedStackTraceForLog(core::string_ref, core::string& processedStackTrace, core::string& stackTrace,
                                                     const core::string& file, int32_t line, int32_t, int32_t mode, int32_t,
                                                     bool clearLocation)
{
    LogStackTraceLocation result{false, 0, core::string(MemLabelId::TempAlloc)};
    if ((mode & kLogNoStackTrace) != 0 || !ScriptingIsThreadAttached())
        return result;
    ScriptingClassPtr utility = ScriptingFindClassInAssembly("ZerozaEngine.dll", "ZerozaEngine", "StackTraceUtility");
    ScriptingMethodPtr extract = utility != nullptr ? ScriptingFindMethodWithOptions(utility, "ExtractStackTrace", 0, 0, nullptr) : nullptr;
    if (extract == nullptr)
        return result;
    ScriptingMethodCall call;
    call.InitStatic(extract);
    call.logException = 0;
    ScriptingExceptionPtr exception;
    ScriptingStringPtr trace = AsString(call.Invoke(exception));
    if (!exception.IsEmpty())
    {
        // Written to the console because this runs while a log entry is being made, and another
        // entry could come back here.
        PrintToConsole("Failed to extract brelt stacktrace from Log message\n");
        return result;
    }
    if (!clearLocation)
    {
        result.found = true;
        result.line = line;
        result.file = file;
    }
    stackTrace = ScriptingStringToCoreString(trace);
    if (!stackTrace.empty())
    {
        // Built by appending: a formatted buffer has a fixed size and a deep trace would lose its end.
        if ((mode & kLogNoFileLineNote) == 0)
        {
            const core::string note = FormatToString(" line %d]", line);
            stackTrace.append("\n[", 2);
            stackTrace.append(file.c_str(), file.size());
            stackTrace.append(note.c_str(), note.size());
        }
        PostprocessStackTrace(stackTrace.c_str(), processedStackTrace);
    }
    return result;
}

void ExtractManagedExceptionText(ScriptingObjectPtr exception, ManagedExceptionText& text)
{
    if (!IsScriptingManagerActive())
        return;
    ScriptingMethodPtr extract = GetCoreScriptingClasses()->stackTraceUtility_ExtractStringFromExceptionInternal;
    if (extract == nullptr)
        return;
    ScriptingObjectPtr message = nullptr;
    ScriptingObjectPtr stackTrace = nullptr;
    ScriptingMethodCall call;
    call.InitStatic(extract);
    call.logException = 0;
    call.arguments.AddObject(exception);
    call.arguments.AddOutObject(&message);
    call.arguments.AddOutObject(&stackTrace);
    ScriptingExceptionPtr thrown;
    call.Invoke(thrown);
    if (!thrown.IsEmpty())
    {
        ScriptingClassPtr klass = thrown.managed != nullptr ? ScriptingObjectGetClass(thrown.managed) : nullptr;
        LogFormat(kLogError,
                  "Couldn't extract exception string from exception (another exception of class '%s' was thrown while "
                  "processing the stack trace)",
                  klass != nullptr ? ScriptingClassGetName(klass) : "");
        return;
    }
    // A message that is not text keeps the old value, while the trace below is overwritten even
    // then, with an empty string.
    if (ScriptingStringPtr messageText = AsString(message))
        text.message = ScriptingStringToCoreString(messageText);
    text.stackTrace = ScriptingStringToCoreString(AsString(stackTrace));
    PostprocessStackTrace(text.stackTrace.c_str(), text.processedStackTrace);
    text.file = "";
    text.line = -1;
    text.column = -1;
}

// server=y makes the agent listen, and suspend=n lets startup go on without waiting for a
// debugger.
core::string BuildDebuggerAgentOptions()
{
    return core::string("--debugger-agent=transport=dt_socket,embedding=1,server=y,suspend=n", MemLabelId::TempAlloc);
}
