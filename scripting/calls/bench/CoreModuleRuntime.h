/*
 * Brings up the native type registry, the managed runtime and one assembly, in that order, the
 * first time a benchmark asks for it. Later calls find the static already set and do nothing.
 */
#pragma once
// Benchmarks of managed calls run against the runtime started once, with the
// core module's classes from the fixture library.
#include <benchmark/benchmark.h>

#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/runtime/fixture/CoreModule.h"

inline void StartCoreModuleRuntime()
{
    static const bool started = [] {
        benchmark::DoNotOptimize(ZerozaEngine::Object::StaticClass());
        ExecuteInitializeCallbacks();
        RegisterAllNativeClasses();
        // Indices are given out once the native classes are registered. Wrapper creation finds an
        // object's managed class through its index, so it depends on this step.
        GetTypeRegistry()->AssignRuntimeTypeIndices();
        const char* argv[] = {""};
        InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv);
        dynamic_array<core::string> names;
        names.push_back(core::string("ZerozaEngine.CoreModule.dll"));
        dynamic_array<int32_t> types;
        // The two lists run in parallel: one type entry for the one assembly name.
        types.push_back(0);
        SetScriptingAssemblyList(names, types);
        OpenScriptingAssemblies(*new ScriptingAssemblies());
        return true;
    }();
    benchmark::DoNotOptimize(started);
}
