#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/EditorExtension.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/ScriptingWrapperLock.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/runtime/fixture/CoreModule.h"

// The common case of handing a native object to managed code: its wrapper
// exists. Compared with taking and dropping an uncontended std::shared_mutex
// read lock around reading a pointer, the floor a reader-locked lookup stands on.

namespace
{
class Asset final : public EditorExtension
{
public:
    explicit Asset(MemLabelId label) : EditorExtension(label) {}
};

Asset* StartRuntimeWithAnAsset()
{
    static Asset* asset = [] {
        // The core module's classes come from the fixture library.
        benchmark::DoNotOptimize(ZerozaEngine::Object::StaticClass());
        ExecuteInitializeCallbacks();
        RegisterAllNativeClasses();
        GetTypeRegistry()->AssignRuntimeTypeIndices();
        const char* argv[] = {""};
        InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv);
        dynamic_array<core::string> names;
        names.push_back(core::string("ZerozaEngine.CoreModule.dll"));
        dynamic_array<int32_t> types;
        types.push_back(0);
        SetScriptingAssemblyList(names, types);
        OpenScriptingAssemblies(*new ScriptingAssemblies());
        auto* made = new (AllocateObjectMemory(sizeof(Asset), alignof(Asset), MemLabelId::BaseObject)) Asset(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*made);
        GetOrCreateScriptingWrapper(made);
        return made;
    }();
    return asset;
}

void BM_ExistingWrapper(benchmark::State& state)
{
    Asset* asset = StartRuntimeWithAnAsset();
    if (GetOrCreateScriptingWrapper(asset) == nullptr)
        state.SkipWithError("the asset has no wrapper");
    for (auto _ : state)
        benchmark::DoNotOptimize(GetOrCreateScriptingWrapper(asset));
}
BENCHMARK(BM_ExistingWrapper);

void BM_LockOnly(benchmark::State& state)
{
    ScriptingWrapperLock& lock = GetScriptingWrapperLock();
    for (auto _ : state)
    {
        lock.ReadLock();
        lock.ReadUnlock();
    }
}
BENCHMARK(BM_LockOnly);

void BM_SharedMutexReadOfAPointer(benchmark::State& state)
{
    std::shared_mutex mutex;
    void* pointer = &mutex;
    for (auto _ : state)
    {
        mutex.lock_shared();
        benchmark::DoNotOptimize(pointer);
        mutex.unlock_shared();
    }
}
BENCHMARK(BM_SharedMutexReadOfAPointer);
}

BENCHMARK_MAIN();
