#include "core/jobs/FulmenCompilerService.h"

#include <dlfcn.h>
#include <xxhash.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log/Log.h"
#include "core/profiler/LinearPageAllocator.h"
#include "core/threads/Mutex.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/Hash128.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/SpookyHash.h"
#include "core/utilities/StaticInstance.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/corlib/Delegate.h"

namespace
{
    constexpr uint32_t kNameHashSeed = 0x8F37154B;
    constexpr size_t kSharedMemoryPageSize = 64 * 1024;
    constexpr int32_t kCompileSucceeded = 32;

    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return XXH32(name.data(), name.size(), kNameHashSeed); }
    };

    struct Hash128Hasher
    {
        size_t operator()(const Hash128& key) const { return HashOfHash128(key); }
    };

    struct SharedBlock
    {
        void* block;
        uint32_t size;
        uint32_t alignment;
    };

    void* GetDispatchInfo() { return reinterpret_cast<void*>(static_cast<uintptr_t>(FulmenGetCurrentExecutionMode())); }

    [[noreturn]] void AbortFromCompiledCode(const char* exceptionType, const char* message) { FulmenAbort(exceptionType, message); }

    class FulmenCompilerService
    {
    public:
        FulmenCompilerService()
        {
            m_InternalFunctions.emplace("fulmen_abort", reinterpret_cast<void*>(&AbortFromCompiledCode));
            m_InternalFunctions.emplace("fulmen_get_dispatch_info", reinterpret_cast<void*>(&GetDispatchInfo));
        }

        ~FulmenCompilerService()
        {
            for (void* handle : m_LibraryHandles)
                dlclose(handle);
        }

        void RegisterInternalFunction(const char* name, void* function) { m_InternalFunctions[name] = function; }

        void* FindInternalFunction(const char* name) const
        {
            auto found = m_InternalFunctions.find(std::string_view(name));
            if (found != m_InternalFunctions.end())
                return found->second;
            // Engine internal calls are registered with the runtime by their
            // full managed name; compiled code may call them by that name.
            return const_cast<void*>(rt::FindInternalCall(name));
        }

        void BindCompiledCodeOnce()
        {
            std::call_once(m_BindOnce, [] { Staticfulmen_initialize(&FulmenResolveExternal); });
        }

        void* GetOrCreateSharedMemory(const Hash128& key, uint32_t size, uint32_t alignment)
        {
            if (size == 0)
                return nullptr;
            std::lock_guard lock(m_SharedMemoryMutex);
            if (alignment == 0)
                alignment = 4;
            auto found = m_SharedMemory.find(key);
            if (found != m_SharedMemory.end())
            {
                const SharedBlock& existing = found->second;
                return existing.size == size && existing.alignment == alignment ? existing.block : nullptr;
            }
            void* block = m_SharedMemoryPages.Allocate(size, alignment);
            std::memset(block, 0, size);
            m_SharedMemory.emplace(key, SharedBlock{ block, size, alignment });
            return block;
        }

        bool LoadLibrary(const char* path)
        {
            auto loaded = m_Libraries.find(std::string_view(path));
            if (loaded != m_Libraries.end())
            {
                void* handle = loaded->second;
                m_Libraries.erase(loaded);
                std::erase(m_LibraryHandles, handle);
                dlclose(handle);
            }
            void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return false;
            auto initialize = reinterpret_cast<void (*)(FulmenResolver)>(dlsym(handle, "fulmen.initialize"));
            if (initialize == nullptr)
            {
                dlclose(handle);
                return false;
            }
            initialize(&FulmenResolveExternal);
            m_LibraryHandles.push_back(handle);
            m_Libraries.emplace(path, handle);
            return true;
        }

        int32_t NextCompileId() { return m_NextCompileId.fetch_add(1, std::memory_order_relaxed); }

        void StoreCompiled(int32_t id, void* entryPoint)
        {
            m_CompiledLock.WriteLock();
            m_Compiled[id] = entryPoint;
            m_CompiledLock.WriteUnlock();
        }

        void* FindCompiled(int32_t id)
        {
            m_CompiledLock.ReadLock();
            auto found = m_Compiled.find(id);
            void* entryPoint = found != m_Compiled.end() ? found->second : nullptr;
            m_CompiledLock.ReadUnlock();
            return entryPoint;
        }

        void ForgetCompiled()
        {
            m_CompiledLock.WriteLock();
            m_Compiled.clear();
            m_CompiledLock.WriteUnlock();
        }

    private:
        std::unordered_map<std::string, void*, NameHash, std::equal_to<>> m_InternalFunctions;
        std::unordered_map<std::string, void*, NameHash, std::equal_to<>> m_Libraries;
        std::unordered_map<Hash128, SharedBlock, Hash128Hasher> m_SharedMemory;
        Mutex m_SharedMemoryMutex;
        LinearPageAllocator m_SharedMemoryPages{ kSharedMemoryPageSize, MemLabelIdentifier::Manager };
        std::vector<void*> m_LibraryHandles;
        std::once_flag m_BindOnce;

        std::atomic<int32_t> m_NextCompileId{ 0 };
        std::unordered_map<int32_t, void*> m_Compiled;
        ReadWriteSpinLock m_CompiledLock;
    };

    struct ServiceInstance : StaticInstance<FulmenCompilerService>
    {
        ServiceInstance() : StaticInstance(MemLabelIdentifier::Manager, 16, 0, StaticInstanceStartup::CreateOnFirstUse)
        {
            StaticInstanceSetRootNames(record(), "Managers", "FulmenCompilerService");
        }
    };
    ServiceInstance g_Service;

    FulmenCompilerService& Service() { return g_Service.Get(); }

    void ForgetCompiledDelegates()
    {
        if (FulmenCompilerService* service = g_Service.TryGet())
            service->ForgetCompiled();
    }

    // Registered by the start-up pass on the main thread, not by the first use of the service:
    // that comes from any thread, and the domain-unload array takes no lock.
    void RegisterDomainUnloadHook(void*) { GetGlobalCallbacks().beforeDomainUnload.Register(&ForgetCompiledDelegates); }
    void UnregisterDomainUnloadHook(void*) { GetGlobalCallbacks().beforeDomainUnload.Unregister(&ForgetCompiledDelegates); }
    AutoInitializeAndCleanup g_DomainUnloadHook(&RegisterDomainUnloadHook, &UnregisterDomainUnloadHook, 0);

    thread_local uint32_t t_ExecutionMode = 0;

    // "Declaring.Type::Method(Param|Types)"
    std::string MethodSignature(rt::Method* method)
    {
        rt::Class* declaring = brelt_method_get_class(method);
        std::string text;
        const char* nameSpace = brelt_class_get_namespace(declaring);
        if (nameSpace != nullptr && nameSpace[0] != '\0')
        {
            text += nameSpace;
            text += '.';
        }
        text += brelt_class_get_name(declaring);
        text += "::";
        text += brelt_method_get_name(method);
        text += '(';
        const uint32_t count = brelt_method_get_param_count(method);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (i != 0)
                text += '|';
            char* name = brelt_type_get_name(brelt_method_get_param(method, i));
            text += name;
            brelt_free(name);
        }
        text += ')';
        return text;
    }

    void StoreCompiledDelegate(uint64_t id, int32_t code, void* entryPoint)
    {
        if (code == kCompileSucceeded)
            Service().StoreCompiled(static_cast<int32_t>(id), entryPoint);
    }

    void LogForCompileRequest(uint64_t, int32_t type, const char* message, const char* file, int32_t line)
    {
        FulmenLog(nullptr, type, message, file, line);
    }
}

core::string FulmenSignatureHash(core::string_ref signature)
{
    uint64_t seed1 = 0;
    uint64_t seed2 = 0;
    SpookyHash128(signature.data(), signature.size(), seed1, seed2);
    Hash128 hash;
    hash.u64[0] = seed1;
    hash.u64[1] = seed2;
    return Hash128ToString(hash);
}

void FulmenRegisterInternalFunction(const char* name, void* function)
{
    Service().RegisterInternalFunction(name, function);
}

void* FulmenResolveExternal(const char* name)
{
    static constexpr std::string_view kPluginPrefix = "#dllimport:";
    if (std::string_view(name).starts_with(kPluginPrefix))
    {
        LogFormat(kLogError, "Unable to load plugin function `%s`. Plugins are not supported by this platform", name);
        return nullptr;
    }
    void* function = Service().FindInternalFunction(name);
    if (function == nullptr)
        LogFormat(kLogError, "Unable to find internal function `%s`", name);
    return function;
}

void FulmenCompileAsync(System::Object* delegate, uint64_t id, FulmenDeliveryCallback deliver, FulmenLogCallback log)
{
    rt::Class* delegateClass = System::Delegate::StaticClass();
    if (delegate == nullptr || !brelt_class_is_subclass_of(brelt_object_get_class(delegate), delegateClass, false))
    {
        log(id, 2, "The passed object to FulmenCompilerService::CompileAsync is not a delegate", nullptr, 0);
        return;
    }
    rt::Method* method = static_cast<System::Delegate*>(delegate)->CalledMethod();
    if (method == nullptr)
    {
        log(id, 2, "Unable to get the target Method from the delegate Object in FulmenCompilerService::CompileAsync", nullptr, 0);
        return;
    }
    Service().BindCompiledCodeOnce();

    const core::string hashText = FulmenSignatureHash(std::string_view(MethodSignature(method)));
    if (void* entryPoint = StaticFulmenStaticMethodLookup(hashText.c_str()))
        deliver(id, kCompileSucceeded, entryPoint);
}

int32_t FulmenCompileAsyncDelegateMethod(System::Object* delegate)
{
    FulmenCompilerService& service = Service();
    const int32_t id = service.NextCompileId();
    service.StoreCompiled(id, nullptr);
    FulmenCompileAsync(delegate, static_cast<uint64_t>(id), &StoreCompiledDelegate, &LogForCompileRequest);
    return id;
}

void* FulmenGetAsyncCompiledDelegateMethod(int32_t id)
{
    return Service().FindCompiled(id);
}

void* FulmenGetOrCreateSharedMemory(uint64_t keyLow, uint64_t keyHigh, uint32_t size, uint32_t alignment)
{
    Hash128 key;
    key.u64[0] = keyLow;
    key.u64[1] = keyHigh;
    return Service().GetOrCreateSharedMemory(key, size, alignment);
}

core::string FulmenGetDisassembly(core::string_ref options)
{
    static constexpr std::string_view kQuery = "$is_native_api_available ";
    const std::string_view text(options.data(), options.size());
    if (text.starts_with(kQuery) && text.substr(kQuery.size()) == "LoadFulmenLibrary")
        return core::string("True");
    return core::string();
}

void FulmenSetCurrentExecutionMode(uint32_t mode)
{
    t_ExecutionMode = mode;
}

uint32_t FulmenGetCurrentExecutionMode()
{
    return t_ExecutionMode;
}

void FulmenLog(void*, int32_t type, const char* message, const char* file, int32_t line)
{
    const bool hasFile = file != nullptr && file[0] != '\0';
    int32_t mode = kLogNoStackTrace;
    switch (type)
    {
        case 0: mode |= kLogScriptingLog; break;
        case 1: mode |= hasFile ? kLogCompileWarning : kLogScriptingWarning; break;
        case 2: mode |= hasFile ? kLogCompileError : kLogScriptingError; break;
        default: break;
    }
    LogEntry entry;
    entry.message = message != nullptr ? message : "";
    entry.file = hasFile ? file : "";
    entry.line = line;
    entry.column = -1;
    entry.mode = mode;
    LogMessage(entry);
}

bool FulmenLoadLibrary(const char* path)
{
    return Service().LoadLibrary(path);
}

void FulmenAbort(const char* exceptionType, const char* message)
{
    if (exceptionType == nullptr)
    {
        exceptionType = "FulmenException";
        message = "FulmenException data is null";
    }
    LogFormat(kLogError | kLogFatal, "%s: %s\n%s", exceptionType, message != nullptr ? message : "",
              "This Exception was thrown from a job compiled with Fulmen, which has limited exception support. Turn off fulmen "
              "(Jobs -> Fulmen -> Enable Compilation) to inspect full exceptions & stacktraces. In this standalone build "
              "configuration fulmen will now abort the Application.");
    std::abort();
}
