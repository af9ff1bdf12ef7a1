/*
 * Copies text between platform and engine strings, reads process facts from the bundle and the
 * loader, and routes engine log lines and fatal exceptions to the platform. The exception side
 * depends on order: installing the handler saves the previous one, and the handler later passes
 * the exception on to it. The managed path instead stores its texts in file-level state, then
 * traps, so the getter has something to return only after that path has run on the main thread.
 */
#include "platform/ios/PlatformUtilities.h"

#include <cstdarg>
#include <cstring>

#include "core/log/Console.h"
#include "core/strings/FormatToString.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSException.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/SystemInfo.h"

namespace
{
NSUncaughtExceptionHandler* s_PreviousExceptionHandler = nullptr;
const void* s_ExecuteHeader = nullptr;
NativeUnhandledException s_NativeUnhandledException{};
bool s_HasNativeUnhandledException = false;

core::string ToEngine(const std::string& text)
{
    // Passing the size keeps text after an embedded NUL, which a bare pointer would cut off.
    return core::string(text.data(), text.size(), MemLabelId::String);
}

// Engine lines may carry outside text: they are formatted here and handed to NSLog as an argument.
int32_t LogThroughPlatform(int32_t, const char* format, va_list args)
{
    NSLog("%s", FormatToStringV(format, args).c_str());
    return 0;
}
}  // namespace

core::string NSStringToEngineString(const std::string& text)
{
    return ToEngine(text);
}

std::string UTF8ToNSString(const char* text)
{
    // Building a std::string from a null pointer is undefined, hence the test.
    return text ? std::string(text) : std::string();
}

std::string UTF8RangeToNSString(const char* text, size_t length)
{
    return text && length > 0 ? std::string(text, length) : std::string();
}

std::string EngineStringToNSString(const core::string& text)
{
    return std::string(text.c_str(), text.size());
}

PlistValue CreateHeaderDictionary(size_t)
{
    // The requested capacity is ignored.
    return PlistValue::dictionary();
}

void SetHeaderValue(PlistValue& headers, const core::string& name, const core::string& value)
{
    headers.setObject(PlistValue(EngineStringToNSString(value)), EngineStringToNSString(name));
}

core::string GetExecutablePath()
{
    return ToEngine(NSBundle::mainBundle()->executablePath());
}

std::vector<core::string> GetLoadedImagePaths()
{
    const std::string executable = NSBundle::mainBundle()->executablePath();
    std::vector<core::string> paths;
    // The loader returns null past the last index, which ends the loop.
    for (uint32_t index = 0; const char* name = _dyld_get_image_name(index); ++index)
        if (executable != name)
            paths.push_back(core::string(name, MemLabelId::String));
    return paths;
}

void InstallUncaughtExceptionHandler()
{
    // Read before the next line replaces it, or this function would save itself as the previous
    // handler.
    s_PreviousExceptionHandler = NSGetUncaughtExceptionHandler();
    NSSetUncaughtExceptionHandler(&UncaughtExceptionHandler);
}

void UncaughtExceptionHandler(const NSException& exception)
{
    std::string stack;
    for (const std::string& frame : exception.callStackSymbols())
        stack += frame + "\n";
    NSLog("Uncaught exception: %@: %@\n%@", exception.name().c_str(), exception.reason().c_str(), stack.c_str());
    // After a second install the saved handler is this very function, and calling it would recurse
    // without end.
    if (s_PreviousExceptionHandler != nullptr && s_PreviousExceptionHandler != &UncaughtExceptionHandler)
        s_PreviousExceptionHandler(exception);
}

void ForceCrash()
{
    __builtin_trap();
}

int32_t HandleNativeUnhandledException(const core::string& name, const core::string& message,
                                       const core::string& stackTrace)
{
    if (!RunLoopCore::isMainThread())
        return 0;
    // Kept for the crash reporter, which reads them after the trap.
    s_NativeUnhandledException = {strdup(name.c_str()), strdup(message.c_str()), strdup(stackTrace.c_str())};
    s_HasNativeUnhandledException = true;
    ForceCrash();
}

const NativeUnhandledException* GetNativeUnhandledException()
{
    return s_HasNativeUnhandledException ? &s_NativeUnhandledException : nullptr;
}

void StoreExecuteHeader(const void* header)
{
    // Only the pointer is kept, so its target must outlive every reader.
    s_ExecuteHeader = header;
}

const void* GetExecuteHeader()
{
    return s_ExecuteHeader;
}

void InstallPlatformLogHookUnlessDebugged()
{
    // Tested once, at this call: a debugger attached later leaves the hook in place.
    if (!VistrelIsBeingDebugged())
        SetConsolePrintHook(&LogThroughPlatform);
}
