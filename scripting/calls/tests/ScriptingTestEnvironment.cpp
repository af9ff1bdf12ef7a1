/*
 * Starts the managed runtime once per process and gives each test captured log and console output.
 * SetUp empties the static vectors and hooks the callbacks in, and TearDown takes the callbacks
 * out again. One assemblies manager is shared by all tests and rebuilt in place whenever the list
 * changes.
 */
#include "scripting/calls/tests/ScriptingTestEnvironment.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/log/Console.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingLookup.h"

std::vector<CapturedLog> ScriptingTest::s_Logs;
std::vector<std::string> ScriptingTest::s_Console;

namespace
{
// Set in SetUp before CaptureLog is registered, since the callback writes through it.
std::vector<CapturedLog>* gCapture = nullptr;

int32_t CaptureConsole(int32_t, const char* format, va_list args)
{
    char buffer[8192];
    // Text longer than 8191 characters is cut; the buffer is terminated either way.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    ScriptingTest::s_Console.push_back(buffer);
    return 0;
}

void CaptureLog(const LogEntry& entry, int32_t, bool)
{
    gCapture->push_back(CapturedLog{entry.message, entry.exceptionType, entry.strippedStackTrace, entry.mode, entry.instanceID});
}
}

ScriptingAssemblies& ScriptingTest::Assemblies()
{
    // Allocated once and never deleted, so no destructor runs at program exit, and the address
    // stays the same for the whole run.
    static ScriptingAssemblies* assemblies = new ScriptingAssemblies();
    return *assemblies;
}

void ScriptingTest::SetUpTestSuite()
{
    static bool started = false;
    if (started)
        return;
    // The test framework calls this once for each suite on the fixture. The flag is set before the
    // work, so a start that failed is not tried a second time.
    started = true;
    SetConsolePrintHook(CaptureConsole);
    ExecuteInitializeCallbacks();
    RegisterAllNativeClasses();
    GetTypeRegistry()->AssignRuntimeTypeIndices();
    ScriptCallsAbortOnException = false;
    const char* argv[] = {""};
    ASSERT_EQ(InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv), 1);
    ReopenDefaultAssemblies();
}

void ScriptingTest::ReopenAssemblies(const std::vector<std::pair<const char*, int32_t>>& list)
{
    dynamic_array<core::string> names;
    dynamic_array<int32_t> types;
    for (const auto& [name, type] : list)
    {
        names.push_back(core::string(name));
        types.push_back(type);
    }
    SetScriptingAssemblyList(names, types);
    // The close has to come before the destructor, while the manager is still whole. The new
    // object is built in the same storage, so references from Assemblies stay usable and nothing
    // loaded from the old list is carried over.
    CloseScriptingAssemblies(Assemblies());
    Assemblies().~ScriptingAssemblies();
    new (&Assemblies()) ScriptingAssemblies();
    OpenScriptingAssemblies(Assemblies());
}

void ScriptingTest::ReopenDefaultAssemblies()
{
    ReopenAssemblies({{"ZerozaEngine.CoreModule.dll", 0}, {"Assembly-CSharp.dll", 2}, {"Sub/Dir/BridgeTests.dll", 0}});
}

void ScriptingTest::SetUp()
{
    s_Logs.clear();
    s_Console.clear();
    // TearDown removes the hook, so it has to be installed again for each test.
    SetConsolePrintHook(CaptureConsole);
    gCapture = &s_Logs;
    GetGlobalCallbacks().log.Register(CaptureLog);
}

void ScriptingTest::TearDown()
{
    GetGlobalCallbacks().log.Unregister(CaptureLog);
    SetConsolePrintHook(nullptr);
}

int32_t ScriptingTest::CountLogs(const std::string& message) const
{
    int32_t count = 0;
    for (const CapturedLog& log : s_Logs)
        count += log.message == message ? 1 : 0;
    return count;
}
