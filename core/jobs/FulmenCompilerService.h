#pragma once
#include <cstdint>

#include "core/jobs/FulmenCompiledCode.h"
#include "core/strings/String.h"

namespace System
{
class Object;
}

// Binds the ahead-of-time compiled job code to the engine: resolves the
// external functions it asks for by name, finds compiled entry points of
// managed methods, hands out shared static memory and keeps a per-thread
// execution mode. One lazily created global behind these functions.

// Receives a compiled entry point; code 32 marks a successful compile.
using FulmenDeliveryCallback = void (*)(uint64_t id, int32_t code, void* entryPoint);
using FulmenLogCallback = void (*)(uint64_t id, int32_t type, const char* message, const char* file, int32_t line);

// The key of a method in the compiled table: its signature text
// "Declaring.Type::Method(Param|Types)" hashed, as 32 hexadecimal digits.
core::string FulmenSignatureHash(core::string_ref signature);

void FulmenRegisterInternalFunction(const char* name, void* function);
// The resolver handed to compiled code; null, with a logged reason, when unknown.
void* FulmenResolveExternal(const char* name);
// Delivers the compiled entry of the delegate's method, when the build holds
// one; reasons for delivering nothing go to `log` with type 2.
void FulmenCompileAsync(System::Object* delegate, uint64_t id, FulmenDeliveryCallback deliver, FulmenLogCallback log);

// Returns an id whose entry point FulmenGetAsyncCompiledDelegateMethod answers.
int32_t FulmenCompileAsyncDelegateMethod(System::Object* delegate);
void* FulmenGetAsyncCompiledDelegateMethod(int32_t id);

// Null for size 0 and for a known key asked with another size or alignment.
void* FulmenGetOrCreateSharedMemory(uint64_t keyLow, uint64_t keyHigh, uint32_t size, uint32_t alignment);
// "True" for the query of a native service this player offers, else empty.
core::string FulmenGetDisassembly(core::string_ref options);
void FulmenSetCurrentExecutionMode(uint32_t mode);
uint32_t FulmenGetCurrentExecutionMode();
// Type 0 log, 1 warning, 2 error; `file` may be null.
void FulmenLog(void* userData, int32_t type, const char* message, const char* file, int32_t line);
// Opens a compiled-code library and binds it through its "fulmen.initialize";
// a path loaded before is closed and opened afresh.
bool FulmenLoadLibrary(const char* path);

// Reports an exception thrown by compiled code and stops the process. A null
// type stands for missing exception data.
[[noreturn]] void FulmenAbort(const char* exceptionType, const char* message);
