#pragma once
// Small services of the player layer: string conversions, process facts,
// the uncaught-exception handler and the engine's log hook.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/String.h"
#include "sdk/apple/foundation/PlistValue.h"

class NSException;

// Conversions between platform strings (UTF-8 std::string) and engine strings; null gives the empty string.
core::string NSStringToEngineString(const std::string& text);
std::string UTF8ToNSString(const char* text);
std::string UTF8RangeToNSString(const char* text, size_t length);
std::string EngineStringToNSString(const core::string& text);

// Request headers for the web transport: a mutable dictionary of platform strings.
PlistValue CreateHeaderDictionary(size_t capacity);
void SetHeaderValue(PlistValue& headers, const core::string& name, const core::string& value);

// Process facts.
core::string GetExecutablePath();
// Every image loaded into the process except the executable, in load order.
std::vector<core::string> GetLoadedImagePaths();

// The handler chains to the one installed before it.
void InstallUncaughtExceptionHandler();
void UncaughtExceptionHandler(const NSException& exception);
[[noreturn]] void ForceCrash();
// The native side of the managed unhandled-exception handler: on the main
// thread keeps copies of the texts for crash reports and stops the process;
// elsewhere returns 0 and does nothing.
int32_t HandleNativeUnhandledException(const core::string& name, const core::string& message,
                                       const core::string& stackTrace);
struct NativeUnhandledException
{
    const char* name;
    const char* message;
    const char* stackTrace;
};
// Null until an exception was handled.
const NativeUnhandledException* GetNativeUnhandledException();
void StoreExecuteHeader(const void* header);
const void* GetExecuteHeader();

// Writes every engine log line with NSLog while no debugger traces the process.
void InstallPlatformLogHookUnlessDebugged();
