/*
 * Brings up the scripting runtime for the tests, once per process. Native classes are registered
 * and given their type indices first, then the runtime starts, the core module and one user
 * assembly open, and the transfer kinds are registered. Console output is silenced only while the
 * assemblies open.
 */
#include "serialization/tests/FieldTestRuntime.h"

#include "core/log/Console.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "serialization/TransferKind.h"

bool OpenManagedTestAssemblies(const char* userAssembly)
{
    // Opening the core module stand-in reports every class it lacks; the tests do not need them.
    SilenceConsole();
    ScriptCallsAbortOnException = false;
    const char* argv[] = {""};
    if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv) != 1)
    {
        // The hook is cleared on this path as well, or the rest of the process would run with its
        // console silenced.
        SetConsolePrintHook(nullptr);
        return false;
    }
    dynamic_array<core::string> names;
    names.push_back(core::string("ZerozaEngine.CoreModule.dll"));
    names.push_back(core::string(userAssembly));
    dynamic_array<int32_t> types;
    // Pushed in the same order as the names: 0 for the core module, 2 for the user assembly.
    types.push_back(0);
    types.push_back(2);
    SetScriptingAssemblyList(names, types);
    static ScriptingAssemblies* assemblies = new ScriptingAssemblies();
    OpenScriptingAssemblies(*assemblies);
    RegisterBuiltinTransferKinds();
    SetConsolePrintHook(nullptr);
    return true;
}

void StartFieldTestRuntime()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    ExecuteInitializeCallbacks();
    RegisterAllNativeClasses();
    GetTypeRegistry()->AssignRuntimeTypeIndices();
    OpenManagedTestAssemblies("FieldTests.dll");
}
