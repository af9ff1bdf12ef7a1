/*
 * Starts and stops the managed runtime and opens and closes the assemblies on top of it.
 * InitializeScriptingRuntime comes first and, once the runtime is up, hooks it into threads, the
 * player loop, start-up calls and async operations. OpenScriptingAssemblies then publishes the
 * assemblies and builds the class tables and the native type map from them.
 * CloseScriptingAssemblies takes those down, and CleanupScriptingRuntime removes the hooks before
 * it shuts the runtime down.
 */
#include "scripting/calls/ScriptingRuntime.h"

#include <unistd.h>

#include "core/memory/MemoryManager.h"
#include "core/log/StackTracePolicy.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/threads/Thread.h"
#include "objects/managers/AsyncOperation.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingApplicationEvents.h"
#include "scripting/calls/ScriptingPlayerLoopServices.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingClassesTable.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/RuntimeInitializeOnLoad.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStackTrace.h"

// The runtime's profiler and collector callbacks would hang off this object;
// the player installs none, so it records nothing.
struct ScriptingProfilerHooks
{
};

namespace
{
bool gRuntimeRunning = false;
// Kept apart from gRuntimeRunning so that a runtime not yet started (both false) differs from one
// that has been shut down.
bool gRuntimeStopped = false;
ScriptingProfilerHooks* gProfilerHooks = nullptr;
bool gDebuggerAgentEnabled = false;
int32_t gClassUserDataOffset = 0;

core::string CurrentDirectoryWithSlash()
{
    char buffer[4096];
    // When getcwd fails, for instance on a path longer than the buffer, the result stays empty and
    // gets no slash, so it cannot be mistaken for the root folder.
    core::string folder(getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "", MemLabelId::TempAlloc);
    if (!folder.empty())
        folder.PushBack('/');
    return folder;
}

// The thread argument is unused, so both hooks must run on the thread they are about.
void RegisterEngineThread(Thread&) { ScriptingRegisterThreadWithCollector(); }
void UnregisterEngineThread(Thread&) { ScriptingUnregisterThreadFromCollector(); }

void CallStatic(ScriptingMethodPtr method)
{
    // Lets callers pass the result of an optional lookup straight in.
    if (method == nullptr)
        return;
    ScriptingMethodCall call;
    call.InitStatic(method);
    call.Invoke();
}

void RaiseAsyncOperationCompleted(ScriptingObjectPtr wrapper)
{
    // With the assemblies closed there is no event: its table would be looked up in none of them.
    if (!IsScriptingManagerActive())
        return;
    ScriptingMethodPtr method = GetCoreScriptingClasses()->asyncOperation_InvokeCompletionEvent;
    if (method == nullptr)
        return;
    ScriptingMethodCall call;
    call.InitWithTarget(wrapper, method);
    call.Invoke();
}
}

// Read only while InitializeScriptingRuntime runs, before brelt_init, so a later change has no
// effect on a running runtime.
void SetManagedDebuggerAgentEnabled(bool enabled) { gDebuggerAgentEnabled = enabled; }
int32_t GetScriptingClassUserDataOffset() { return gClassUserDataOffset; }
const ScriptingProfilerHooks* GetScriptingProfilerHooks() { return gProfilerHooks; }

bool IsScriptingRuntimeRunning() { return gRuntimeRunning; }
bool HasScriptingRuntimeStopped() { return gRuntimeStopped; }

int32_t InitializeScriptingRuntime(const core::string& configDirectory, const core::string& dataDirectory, int32_t argc,
                                   const char* argv[])
{
    // The internal calls, exception policy, command line and directories are set ahead of
    // brelt_init, so they are in place when the runtime starts.
    RegisterScriptingInternalCalls();
    brelt_runtime_unhandled_exception_policy_set(0);
    brelt_set_commandline_arguments(argc, argv, nullptr);
    brelt_set_config_dir(configDirectory.c_str());
    brelt_set_data_dir(dataDirectory.c_str());
    if (gDebuggerAgentEnabled)
        brelt_debugger_set_agent_options(BuildDebuggerAgentOptions().c_str());
    if (gProfilerHooks == nullptr)
        gProfilerHooks = VISTREL_NEW(ScriptingProfilerHooks, MemLabelId::Profiler)();
    if (brelt_init("BRELT Root Domain") == nullptr)
    {
        // The player ends the process without the clean-up that would free them.
        VISTREL_DELETE(gProfilerHooks, MemLabelId::Profiler);
        gProfilerHooks = nullptr;
        // The hooks below are not installed on this path, and gRuntimeRunning stays as it was.
        return 0;
    }
    // Installed only now, so that none of these hooks can call into a runtime that failed to
    // start.
    SetThreadLifecycleHooks(RegisterEngineThread, UnregisterEngineThread);
    InstallScriptingPlayerLoopServices();
    RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(InvokeRuntimeInitializeOnLoadCall);
    AsyncOperation::SetCompletedEventRaiser(RaiseAsyncOperationCompleted);
    gRuntimeRunning = true;
    gRuntimeStopped = false;
    brelt_set_config("unused_application_configuration");
    gClassUserDataOffset = brelt_class_get_userdata_offset();
    return 1;
}

void CleanupScriptingRuntime()
{
    // The hooks go first, so that a log line, thread, loop step or async operation does not reach
    // for the runtime while it shuts down.
    SetLogStackTraceProvider(nullptr);
    SetThreadLifecycleHooks(nullptr, nullptr);
    SetPlayerLoopServices(PlayerLoopServices());
    RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(nullptr);
    AsyncOperation::SetCompletedEventRaiser(nullptr);
    gRuntimeRunning = false;
    gRuntimeStopped = true;
    brelt_shutdown();
    VISTREL_DELETE(gProfilerHooks, MemLabelId::Profiler);
    gProfilerHooks = nullptr;
}

void OpenScriptingAssemblies(ScriptingAssemblies& assemblies)
{
    // Published and marked active before the start-up calls below, whose lookups need the opened
    // assemblies.
    SetScriptingAssemblies(&assemblies);
    SetScriptingManagerActive(true);
    assemblies.LoadAssemblies();
    // A table looked at while the assemblies were closed was built from none of
    // them: drop it, so the start-up calls below look in what was just opened.
    CleanupScriptingClasses();
    // Looked up alone: the tables are built once, below, so that every name
    // the assemblies lack is reported once rather than once per build.
    CallStatic(ScriptingFindMethodOptional("ZerozaEngine.CoreModule.dll", "ZerozaEngine", "ZerozaSynchronizationContext",
                                           "InitializeSynchronizationContext"));
    ScriptingClassPtr handler = assemblies.GetClassFromAssembly("ZerozaEngine.dll", "ZerozaEngine", "UnhandledExceptionHandler");
    CallStatic(handler != nullptr ? ScriptingFindMethod(handler, "RegisterUECatcher", -1) : nullptr);

    // The calls above may have caused a table to be built; dropping it lets the set-up start from
    // nothing.
    CleanupScriptingClasses();
    SetupScriptingClasses();
    // Read from the table just built, so this cannot move above SetupScriptingClasses.
    if (ScriptingMethodPtr setProjectFolder = GetCoreScriptingClasses()->stackTraceUtility_SetProjectFolder)
    {
        ScriptingMethodCall call;
        call.InitStatic(setProjectFolder);
        call.arguments.AddString(CurrentDirectoryWithSlash());
        call.Invoke();
    }
    // Takes the managed base object class from the core table, so it also has to follow the
    // set-up.
    RebuildNativeTypeClasses();
    // Comes last, so log entries written during the opening do not ask for a managed stack trace
    // through this provider.
    SetLogStackTraceProvider(ExtractManagedStackTraceForLog);
}

void CloseScriptingAssemblies(ScriptingAssemblies& assemblies)
{
    // Cleared first, so RaiseAsyncOperationCompleted returns early instead of looking in tables
    // that are being dropped.
    SetScriptingManagerActive(false);
    SetLogStackTraceProvider(nullptr);
    CleanupScriptingClasses();
    ClearNativeTypeClasses();
    // If another set has been published since, it stays in place.
    if (GetScriptingAssemblies() == &assemblies)
        SetScriptingAssemblies(nullptr);
}
