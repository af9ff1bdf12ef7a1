#include "scripting/calls/ScriptingExceptions.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/strings/FormatToString.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStackTrace.h"

namespace
{
thread_local uint32_t tJobContext = 0;

constexpr MemLabelId kDeferredExceptionLabel = MemLabelId{55};

bool InDeferredMode()
{
    return (tJobContext & kJobContextCompiledJob) != 0;
}

ScriptingExceptionPtr MakeDeferred(const char* nameSpace, const char* className, const char* message)
{
    void* memory = MemAllocateLabeled(sizeof(DeferredExceptionRecord), kDeferredExceptionLabel, alignof(DeferredExceptionRecord),
                                      __FILE__, __LINE__);
    auto* record = new (memory) DeferredExceptionRecord{FormatToString("%s::%s", nameSpace, className),
                                                        core::string(message, MemLabelId::String)};
    return ScriptingExceptionPtr{nullptr, record};
}

ScriptingExceptionPtr CreateFromImage(ScriptingImagePtr image, const char* nameSpace, const char* className, const char* message)
{
    if (InDeferredMode())
        return MakeDeferred(nameSpace, className, message);
    return ScriptingExceptionPtr{ScriptingBarrieredLocal(brelt_exception_from_name_msg(image, nameSpace, className, message)), nullptr};
}

// The image of "ZerozaEngine.CoreModule.dll" in the assembly list; the core
// library when the list does not name it, so the exception is still made.
ScriptingImagePtr EngineCoreModuleImage()
{
    const dynamic_array<core::string>& names = GetScriptingAssemblyNames();
    ScriptingAssemblies* assemblies = GetScriptingAssemblies();
    for (size_t i = 0; i < names.size() && assemblies != nullptr; ++i)
    {
        if (std::strcmp(names[i].c_str(), "ZerozaEngine.CoreModule.dll") == 0)
        {
            if (ScriptingImagePtr image = assemblies->GetAssemblyImage(static_cast<int32_t>(i)))
                return image;
        }
    }
    return nullptr;
}

#define FORMAT_MESSAGE(buffer, format)                          \
    char buffer[kScriptingExceptionMessageSize];                \
    {                                                           \
        va_list args;                                           \
        va_start(args, format);                                 \
        FormatToBufferV(buffer, sizeof(buffer), format, args);  \
        va_end(args);                                           \
    }

[[noreturn]] void ReportFatalCompiledJobException(const char* name, const char* message)
{
    LogFormat(kLogError, "%s: %s\n%s", name, message,
              "This exception was thrown from a job compiled with Fulmen, which has limited exception support.");
    std::abort();
}
}

void FreeDeferredExceptionRecord(DeferredExceptionRecord* record)
{
    record->~DeferredExceptionRecord();
    MemFreeLabeled(record, kDeferredExceptionLabel, alignof(DeferredExceptionRecord), __FILE__, __LINE__);
}

uint32_t GetCurrentThreadJobContext() { return tJobContext; }
void SetCurrentThreadJobContext(uint32_t word) { tJobContext = word; }

ScriptingExceptionPtr ScriptingCreateArgumentNullException(const char* parameterName)
{
    if (InDeferredMode())
        return MakeDeferred("System", "NullArgumentException", parameterName);
    return ScriptingExceptionPtr{ScriptingBarrieredLocal(brelt_get_exception_argument_null(parameterName)), nullptr};
}

ScriptingExceptionPtr ScriptingCreateNullReferenceExceptionNoMessage()
{
    return ScriptingCreateSystemException("NullReferenceException", "");
}

ScriptingExceptionPtr ScriptingCreateBareNullReferenceException()
{
    return ScriptingCreateNullReferenceExceptionNoMessage();
}

ScriptingExceptionPtr ScriptingCreateSystemException(const char* className, const char* message)
{
    return CreateFromImage(ScriptingGetCorlib(), "System", className, message);
}

ScriptingExceptionPtr ScriptingCreateManagedException(const char* nameSpace, const char* className, const char* message)
{
    return ScriptingExceptionPtr{ScriptingBarrieredLocal(brelt_exception_from_name_msg(ScriptingGetCorlib(), nameSpace, className, message)),
                                 nullptr};
}

#define DEFINE_FORMATTED_SYSTEM_EXCEPTION(function, className) \
    ScriptingExceptionPtr function(const char* format, ...)    \
    {                                                          \
        FORMAT_MESSAGE(message, format)                        \
        return ScriptingCreateSystemException(className, message); \
    }
DEFINE_FORMATTED_SYSTEM_EXCEPTION(ScriptingCreateArgumentException, "ArgumentException")
DEFINE_FORMATTED_SYSTEM_EXCEPTION(ScriptingCreateNullReferenceException, "NullReferenceException")
DEFINE_FORMATTED_SYSTEM_EXCEPTION(ScriptingCreateInvalidOperationException, "InvalidOperationException")
DEFINE_FORMATTED_SYSTEM_EXCEPTION(ScriptingCreateIndexOutOfRangeException, "IndexOutOfRangeException")
DEFINE_FORMATTED_SYSTEM_EXCEPTION(ScriptingCreateNotSupportedException, "NotSupportedException")
#undef DEFINE_FORMATTED_SYSTEM_EXCEPTION

ScriptingExceptionPtr ScriptingCreateZerozaException(const char* format, ...)
{
    FORMAT_MESSAGE(message, format)
    ScriptingImagePtr image = EngineCoreModuleImage();
    if (image == nullptr && !InDeferredMode())
        return ScriptingCreateSystemException("Exception", message);
    return CreateFromImage(image, "ZerozaEngine", "ZerozaException", message);
}

void RaiseManagedException(ScriptingExceptionPtr exception)
{
    if (!InDeferredMode())
        ScriptingRaiseException(exception.managed);
    if (exception.native == nullptr)
        ReportFatalCompiledJobException("FulmenException", "FulmenException data is null");
    core::string name(exception.native->name.empty() ? "Exception name is missing" : exception.native->name.c_str());
    core::string message(exception.native->message.empty() ? "Exception message is missing" : exception.native->message.c_str());
    FreeDeferredExceptionRecord(exception.native);
    ReportFatalCompiledJobException(name.c_str(), message.c_str());
}

int32_t ScriptingNullCheck(const void* pointer, ScriptingExceptionPtr& exception, const char* format, ...)
{
    if (pointer != nullptr)
        return 0;
    FORMAT_MESSAGE(message, format)
    exception = ScriptingCreateSystemException("NullReferenceException", message);
    return 1;
}

namespace
{
// Set while this thread asks the managed log handler or logging switch.
thread_local bool tAskingManagedLogging = false;

// Whether managed code takes or silences the exception. An exception thrown while
// asking comes back here to be logged; it is logged natively, not offered again,
// or a handler that always throws would recurse without end.
bool ManagedLoggingTakes(ScriptingObjectPtr exception, ScriptingObjectPtr context)
{
    // With the assemblies closed there is no handler: its table would be looked up in none of them.
    if (tAskingManagedLogging || !IsScriptingManagerActive())
        return false;
    struct AskingScope
    {
        AskingScope() { tAskingManagedLogging = true; }
        ~AskingScope() { tAskingManagedLogging = false; }
    } scope;
    CoreScriptingClasses* classes = GetCoreScriptingClasses();
    if (classes->debug_CallOverridenDebugHandler != nullptr && InvokeDebugCallOverridenDebugHandler(exception, context, nullptr))
        return true;
    return classes->debug_IsLoggingEnabled != nullptr && !InvokeDebugIsLoggingEnabled(nullptr);
}

// The managed handler may take the exception; else it is logged unless managed logging is off.
void LogExceptionWithContext(ScriptingObjectPtr exception, ScriptingObjectPtr context, int32_t instanceID,
                             const char* extraMessage, uint8_t flag)
{
    if (ManagedLoggingTakes(exception, context))
        return;
    LogScriptingExceptionEntry(exception, instanceID, extraMessage, flag, nullptr);
}
}

void LogScriptingException(ScriptingObjectPtr exception, DeferredExceptionRecord*, int32_t instanceID, const char* extraMessage,
                           uint8_t flag)
{
    LogExceptionWithContext(exception, GetScriptingWrapperForInstanceID(instanceID), instanceID, extraMessage, flag);
}

void LogScriptingExceptionWithContextObject(ScriptingObjectPtr exception, DeferredExceptionRecord*, Object* context,
                                            const char* extraMessage, uint8_t flag)
{
    LogExceptionWithContext(exception, GetOrCreateScriptingWrapper(context), context != nullptr ? context->GetInstanceID() : 0,
                            extraMessage, flag);
}

void LogScriptingExceptionEntry(ScriptingObjectPtr exception, int32_t instanceID, const char* extraMessage, uint8_t flag,
                                const LogExceptionOverride* override)
{
    ManagedExceptionText text;
    ExtractManagedExceptionText(exception, text);
    ScriptingClassPtr klass = exception != nullptr ? ScriptingObjectGetClass(exception) : nullptr;
    // Managed code may hand back no text; the class name still tells which exception it was.
    if (text.message.empty() && klass != nullptr)
        text.message = ScriptingClassGetName(klass);
    // Joined by appending: a formatted buffer has a fixed size and would cut a long exception text.
    if (extraMessage != nullptr)
    {
        core::string joined(extraMessage, MemLabelId::TempAlloc);
        joined.append(text.message.c_str(), text.message.size());
        text.message = joined;
    }
    LogEntry entry;
    entry.message = text.message.c_str();
    entry.exceptionType = klass != nullptr ? ScriptingClassGetName(klass) : "";
    entry.strippedStackTrace = text.processedStackTrace.c_str();
    entry.stackTrace = text.stackTrace.c_str();
    entry.file = text.file.c_str();
    entry.line = text.line;
    entry.column = text.column;
    entry.mode = override != nullptr ? override->mode : kLogScriptingExceptionMode;
    entry.instanceID = instanceID;
    entry.identifier = override != nullptr ? override->identifier : 0;
    entry.forward = flag != 0;
    LogMessage(entry);
}

void ScriptingRunConstructorLogged(ScriptingObjectPtr object)
{
    ScriptingExceptionPtr exception;
    brelt_runtime_object_init_exception(object, &exception.managed);
    if (exception.managed != nullptr)
        LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
}

ScriptingObjectPtr ScriptingObjectNewAndConstructLogged(ScriptingClassPtr klass)
{
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr object = ScriptingObjectNewAndConstruct(klass, exception);
    if (!exception.IsEmpty())
        LogScriptingException(exception.managed, exception.native, 0, nullptr, 1);
    return object;
}
