#pragma once

// Managed exceptions created by native code. Bindings create the exception of
// their first failed check into a local ScriptingExceptionPtr, skip their work
// and raise it as their last act. Inside a compiled job no managed exception can
// be thrown, so there every creator builds a deferred native record instead.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

class Object;

// Bit of the thread's job-context word set while it runs a compiled job.
constexpr uint32_t kJobContextCompiledJob = 0x40000000u;
uint32_t GetCurrentThreadJobContext();
void SetCurrentThreadJobContext(uint32_t word);

struct DeferredExceptionRecord
{
    core::string name;
    core::string message;
};

// Mode flags of a logged managed exception.
constexpr int32_t kLogScriptingExceptionMode = 0x00C20000;

// Frees a record that will not be raised.
void FreeDeferredExceptionRecord(DeferredExceptionRecord* record);

// Formatted messages are cut to this many bytes, terminator included, between characters.
constexpr size_t kScriptingExceptionMessageSize = 5120;

ScriptingExceptionPtr ScriptingCreateArgumentNullException(const char* parameterName);
ScriptingExceptionPtr ScriptingCreateNullReferenceExceptionNoMessage();
// The wrappers' form for a null receiver or argument: NullReferenceException, empty message.
ScriptingExceptionPtr ScriptingCreateBareNullReferenceException();
ScriptingExceptionPtr ScriptingCreateArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
ScriptingExceptionPtr ScriptingCreateNullReferenceException(const char* format, ...) __attribute__((format(printf, 1, 2)));
ScriptingExceptionPtr ScriptingCreateInvalidOperationException(const char* format, ...) __attribute__((format(printf, 1, 2)));
ScriptingExceptionPtr ScriptingCreateIndexOutOfRangeException(const char* format, ...) __attribute__((format(printf, 1, 2)));
ScriptingExceptionPtr ScriptingCreateNotSupportedException(const char* format, ...) __attribute__((format(printf, 1, 2)));
ScriptingExceptionPtr ScriptingCreateSystemException(const char* className, const char* message);
ScriptingExceptionPtr ScriptingCreateZerozaException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// From the core library; no deferred form.
ScriptingExceptionPtr ScriptingCreateManagedException(const char* nameSpace, const char* className, const char* message);

// Throws into managed code; in a compiled job, ends the process with the record's text.
[[noreturn]] void RaiseManagedException(ScriptingExceptionPtr exception);
// 0 when the pointer is set; else stores a null-reference exception and returns 1.
int32_t ScriptingNullCheck(const void* pointer, ScriptingExceptionPtr& exception, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Offers the exception to the managed log handler, else logs it natively.
void LogScriptingException(ScriptingObjectPtr exception, DeferredExceptionRecord* record, int32_t instanceID,
                           const char* extraMessage, uint8_t flag);
// As LogScriptingException, with the object's managed wrapper as context.
void LogScriptingExceptionWithContextObject(ScriptingObjectPtr exception, DeferredExceptionRecord* record, Object* context,
                                            const char* extraMessage, uint8_t flag);
struct LogExceptionOverride
{
    int32_t mode;
    int32_t identifier;
    void* pointer;
};
// Logs the exception's entry without asking the managed handler.
void LogScriptingExceptionEntry(ScriptingObjectPtr exception, int32_t instanceID, const char* extraMessage, uint8_t flag,
                                const LogExceptionOverride* override);
void ScriptingRunConstructorLogged(ScriptingObjectPtr object);
ScriptingObjectPtr ScriptingObjectNewAndConstructLogged(ScriptingClassPtr klass);
