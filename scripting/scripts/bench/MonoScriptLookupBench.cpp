/*
 * Times a script lookup by a name that does not exist against one by a listed name. The scripts
 * are listed once per process, the benchmark loop times the miss, and two separate median runs
 * supply the counters and their ratio.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/MonoScriptLookup.h"

// GetComponent("Missing") once a frame among 1,000 listed scripts, in nanoseconds
// per lookup, with "ratio": its time divided by the time of a lookup of a listed
// name answered from memory, the floor a repeated miss should stand on.

namespace
{
    constexpr int kScripts = 1000;
    constexpr int kLookups = 1000;

    MonoScript* s_Found = nullptr;

    template<typename T>
    T* NewObject()
    {
        return static_cast<T*>(
            Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    void ListScripts()
    {
        // The benchmark library may call the benchmark function several times while it settles the
        // iteration count; an existing manager means the scripts are listed already.
        if (GetMonoManagerPtr() != nullptr)
            return;
        MonoManager* manager = NewObject<MonoManager>();
        for (int i = 0; i < kScripts; ++i)
        {
            MonoScript* script = NewObject<MonoScript>();
            script->Reset();
            // The names run from Script0 to Script999, so "Game.Script999", the reference name, is
            // the last one added.
            script->Init(core::string(), ("Script" + std::to_string(i)).c_str(), "Game", "Assembly-CSharp.dll");
            manager->AddScript(script->GetInstanceID());
        }
        s_Found = FindMonoScriptByName("Game.Script999");
    }

    __attribute__((noinline)) void LookUpMissing()
    {
        benchmark::DoNotOptimize(FindMonoScriptByName("Missing"));
    }

    __attribute__((noinline)) void LookUpListed()
    {
        benchmark::DoNotOptimize(FindMonoScriptByName("Game.Script999"));
    }
}

void MissingScriptLookup(benchmark::State& state)
{
    ListScripts();
    for (auto _ : state)
        LookUpMissing();
    // Taken after the loop, so these runs do not count towards the benchmark's own reported time.
    const double ours = MedianNanoseconds(&LookUpMissing, kLookups);
    const double reference = MedianNanoseconds(&LookUpListed, kLookups);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = reference;
    state.counters["ratio"] = ours / reference;
    // If the listed name were not found, the reference would time a second miss and the ratio
    // would mean nothing.
    if (s_Found == nullptr)
        state.SkipWithError("the listed script was not found");
}

BENCHMARK(MissingScriptLookup)->Unit(benchmark::kMicrosecond);
