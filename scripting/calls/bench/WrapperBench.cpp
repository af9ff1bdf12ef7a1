#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "objects/types/EditorExtension.h"
#include "scripting/calls/bench/CoreModuleRuntime.h"
#include "scripting/calls/ScriptingWrapperLock.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingLookup.h"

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
        StartCoreModuleRuntime();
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
