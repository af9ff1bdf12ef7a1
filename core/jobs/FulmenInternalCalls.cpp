#include <cstdint>
#include <string>

#include "core/jobs/FulmenCompilerService.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "sdk/runtime/String.h"

namespace
{
    std::string Utf8Of(System::String* text)
    {
        return text != nullptr ? text->ToUtf8() : std::string();
    }

    System::String* GetDisassembly(System::Object*, System::String* options)
    {
        const core::string result = FulmenGetDisassembly(core::string_ref(Utf8Of(options)));
        return System::String::FromUtf8(std::string_view(result.c_str(), result.size()));
    }

    int32_t CompileAsyncDelegateMethod(System::Object* delegate, System::String*)
    {
        return FulmenCompileAsyncDelegateMethod(delegate);
    }

    // The key is passed by reference: two 64-bit halves.
    void* GetOrCreateSharedMemory(const uint64_t* key, uint32_t size, uint32_t alignment)
    {
        return key != nullptr ? FulmenGetOrCreateSharedMemory(key[0], key[1], size, alignment) : nullptr;
    }

    bool LoadFulmenLibrary(System::String* path)
    {
        return path != nullptr && FulmenLoadLibrary(Utf8Of(path).c_str());
    }

#define FULMEN_CALL(method, function) \
    ScriptingInternalCall("Zeroza.Fulmen.LowLevel.FulmenCompilerService::" method, reinterpret_cast<const void*>(function))
    const ScriptingInternalCall kCalls[] = {
        FULMEN_CALL("GetDisassembly", &GetDisassembly),
        FULMEN_CALL("CompileAsyncDelegateMethod", &CompileAsyncDelegateMethod),
        FULMEN_CALL("GetAsyncCompiledAsyncDelegateMethod", &FulmenGetAsyncCompiledDelegateMethod),
        FULMEN_CALL("GetOrCreateSharedMemory", &GetOrCreateSharedMemory),
        FULMEN_CALL("SetCurrentExecutionMode", &FulmenSetCurrentExecutionMode),
        FULMEN_CALL("GetCurrentExecutionMode", &FulmenGetCurrentExecutionMode),
        FULMEN_CALL("Log", &FulmenLog),
        FULMEN_CALL("LoadFulmenLibrary", &LoadFulmenLibrary),
    };
#undef FULMEN_CALL
}
