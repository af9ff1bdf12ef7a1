#include <gtest/gtest.h>

#include <linux/limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/jobs/FulmenCompilerService.h"
#include "core/log/Log.h"
#include "core/scripting/tests/DeclaredInternalCalls.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/tests/LogCapture.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Delegate.h"

namespace JobsTests
{
    constinit rt::Image gImage{ "JobsTests", "JobsTests.dll" };

    // Stands for a managed job struct whose execute methods the delegates name.
    class Kernels final : public System::Object
    {
        RT_CLASS(Kernels, System::Object)

    public:
        static int32_t Compiled(int32_t value) { return value + 1; }
        static int32_t Interpreted(int32_t value) { return value - 1; }
    };
}

RT_REFLECT(JobsTests::Kernels)
{
    b.Describe("JobsTests", "Kernels", JobsTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.Method("Compiled", &JobsTests::Kernels::Compiled);
    b.Method("Interpreted", &JobsTests::Kernels::Interpreted);
}

namespace
{
    using Kernel = rt::Func<int32_t, int32_t>;

    int g_BindCount = 0;
    void* g_BoundAbort = nullptr;
    int CompiledEntry = 0;

    void BindModule(FulmenResolver resolve)
    {
        ++g_BindCount;
        g_BoundAbort = resolve("fulmen_abort");
    }

    // The module is registered once for the program, as linked compiled code would be.
    struct CompiledModule
    {
        CompiledModule()
        {
            hash = FulmenSignatureHash("JobsTests.Kernels::Compiled(System.Int32)").c_str();
            methods[0] = { hash.c_str(), &CompiledEntry };
            module.bind = &BindModule;
            module.methods = methods;
            module.methodCount = 1;
            FulmenRegisterCompiledModule(module);
        }
        std::string hash;
        FulmenCompiledMethod methods[1];
        FulmenCompiledModule module;
    };
    CompiledModule g_Module;

    struct Delivery
    {
        uint64_t id = 0;
        int32_t code = 0;
        void* entryPoint = nullptr;
        int deliveries = 0;
        std::string logged;
        int32_t loggedType = -1;
    };
    Delivery g_Delivery;

    void Deliver(uint64_t id, int32_t code, void* entryPoint)
    {
        g_Delivery.id = id;
        g_Delivery.code = code;
        g_Delivery.entryPoint = entryPoint;
        ++g_Delivery.deliveries;
    }

    void LogReason(uint64_t, int32_t type, const char* message, const char*, int32_t)
    {
        g_Delivery.logged = message;
        g_Delivery.loggedType = type;
    }

    int g_LibraryLoads = 0;
    void CountLibraryLoad() { ++g_LibraryLoads; }

    std::string BesideTestProgram(const char* fileName)
    {
        char path[PATH_MAX] = {};
        const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
        std::string directory(path, length > 0 ? static_cast<size_t>(length) : 0);
        return directory.substr(0, directory.rfind('/') + 1) + fileName;
    }

    int NativeCall() { return 5; }
}

TEST(FulmenCompilerService, ResolvesRegisteredEngineAndBuiltInNamesAndRefusesTheRest)
{
    FulmenRegisterInternalFunction("jobs_tests_function", reinterpret_cast<void*>(&NativeCall));
    rt::AddInternalCall("JobsTests.Engine::NativeCall", reinterpret_cast<const void*>(&NativeCall));
    EXPECT_EQ(FulmenResolveExternal("jobs_tests_function"), reinterpret_cast<void*>(&NativeCall));
    EXPECT_EQ(FulmenResolveExternal("JobsTests.Engine::NativeCall"), reinterpret_cast<void*>(&NativeCall));

    FulmenSetCurrentExecutionMode(7);
    auto dispatchInfo = reinterpret_cast<void* (*)()>(FulmenResolveExternal("fulmen_get_dispatch_info"));
    ASSERT_NE(dispatchInfo, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dispatchInfo()), 7u);
    FulmenSetCurrentExecutionMode(0);
    EXPECT_NE(FulmenResolveExternal("fulmen_abort"), nullptr);

    struct Case
    {
        const char* name;
        const char* message;
    };
    const Case refused[] = {
        { "#dllimport:libfoo::bar", "Unable to load plugin function `#dllimport:libfoo::bar`. Plugins are not supported by this platform" },
        { "#dllimport:", "Unable to load plugin function `#dllimport:`. Plugins are not supported by this platform" },
        { "jobs_tests_missing", "Unable to find internal function `jobs_tests_missing`" },
    };
    for (const Case& c : refused)
    {
        LogCapture log;
        EXPECT_EQ(FulmenResolveExternal(c.name), nullptr) << c.name;
        ASSERT_EQ(log.entries().size(), 1u) << c.name;
        EXPECT_EQ(log.entries()[0].message, c.message);
        EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
    }
}

TEST(FulmenCompilerService, SharedMemoryIsOneZeroedBlockPerKeyWithFixedSizeAndAlignment)
{
    // Blocks live for the process: every run of this test takes keys of its own.
    static uint64_t s_Run = 0;
    const uint64_t key = 1 + 2 * s_Run++;
    uint8_t* block = static_cast<uint8_t*>(FulmenGetOrCreateSharedMemory(key, 2, 64, 0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0xAB, 64);
    EXPECT_EQ(FulmenGetOrCreateSharedMemory(key, 2, 64, 0), block);
    EXPECT_EQ(FulmenGetOrCreateSharedMemory(key, 2, 64, 4), block); // 0 stands for 4
    EXPECT_EQ(FulmenGetOrCreateSharedMemory(key, 2, 32, 0), nullptr);
    EXPECT_EQ(FulmenGetOrCreateSharedMemory(key, 2, 64, 8), nullptr);
    EXPECT_EQ(FulmenGetOrCreateSharedMemory(key, 3, 0, 0), nullptr);

    void* other = FulmenGetOrCreateSharedMemory(key + 1, 1, 64, 256);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(other) % 256, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(other)[0], 0);
}

TEST(FulmenCompilerService, DisassemblyOnlyAnswersTheNativeServiceQuery)
{
    struct Case
    {
        const char* options;
        const char* expected;
    };
    const Case cases[] = {
        { "$is_native_api_available LoadFulmenLibrary", "True" },
        { "$is_native_api_available LoadFulmenLibraryX", "" },
        { "$is_native_api_available GetDisassembly", "" },
        { "$is_native_api_available ", "" },
        { "LoadFulmenLibrary", "" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FulmenGetDisassembly(c.options).c_str(), c.expected) << c.options;
}

TEST(FulmenCompilerService, ExecutionModeBelongsToTheCallingThread)
{
    FulmenSetCurrentExecutionMode(3);
    uint32_t seenElsewhere = 99;
    std::thread([&] { seenElsewhere = FulmenGetCurrentExecutionMode(); }).join();
    EXPECT_EQ(seenElsewhere, 0u);
    EXPECT_EQ(FulmenGetCurrentExecutionMode(), 3u);
    FulmenSetCurrentExecutionMode(0);
}

TEST(FulmenCompilerService, CompiledMethodsAreDeliveredByTheirSignatureHash)
{
    g_Delivery = {};
    const int bindsBefore = g_BindCount; // the binding count lives for the process
    FulmenCompileAsync(Kernel::BindStatic<&JobsTests::Kernels::Compiled, JobsTests::Kernels>(), 42, &Deliver, &LogReason);
    EXPECT_EQ(g_Delivery.deliveries, 1);
    EXPECT_EQ(g_Delivery.id, 42u);
    EXPECT_EQ(g_Delivery.code, 32);
    EXPECT_EQ(g_Delivery.entryPoint, &CompiledEntry);
    EXPECT_TRUE(g_Delivery.logged.empty());

    // The compiled code is bound through the service's resolver, at most once for both requests.
    FulmenCompileAsync(Kernel::BindStatic<&JobsTests::Kernels::Compiled, JobsTests::Kernels>(), 43, &Deliver, &LogReason);
    EXPECT_GE(g_BindCount, 1);
    EXPECT_LE(g_BindCount - bindsBefore, 1);
    EXPECT_NE(g_BoundAbort, nullptr);

    g_Delivery = {};
    FulmenCompileAsync(Kernel::BindStatic<&JobsTests::Kernels::Interpreted, JobsTests::Kernels>(), 44, &Deliver, &LogReason);
    EXPECT_EQ(g_Delivery.deliveries, 0);
    EXPECT_TRUE(g_Delivery.logged.empty());
}

TEST(FulmenCompilerService, CompileRequestsForNonDelegatesAreReportedAndDeliverNothing)
{
    g_Delivery = {};
    FulmenCompileAsync(rt::New<JobsTests::Kernels>(), 7, &Deliver, &LogReason);
    EXPECT_EQ(g_Delivery.deliveries, 0);
    EXPECT_EQ(g_Delivery.loggedType, 2);
    EXPECT_EQ(g_Delivery.logged, "The passed object to FulmenCompilerService::CompileAsync is not a delegate");

    g_Delivery = {};
    Kernel* unbound = rt::New<Kernel>();
    FulmenCompileAsync(unbound, 8, &Deliver, &LogReason);
    EXPECT_EQ(g_Delivery.deliveries, 0);
    EXPECT_EQ(g_Delivery.logged, "Unable to get the target Method from the delegate Object in FulmenCompilerService::CompileAsync");
}

TEST(FulmenCompilerService, AsyncDelegateIdsAnswerTheirEntryOrNull)
{
    // The hook that forgets them lives from the engine's start-up pass to its clean-up.
    ExecuteInitializeCallbacks();
    const int32_t compiled = FulmenCompileAsyncDelegateMethod(Kernel::BindStatic<&JobsTests::Kernels::Compiled, JobsTests::Kernels>());
    const int32_t interpreted =
        FulmenCompileAsyncDelegateMethod(Kernel::BindStatic<&JobsTests::Kernels::Interpreted, JobsTests::Kernels>());
    EXPECT_NE(compiled, interpreted);
    EXPECT_EQ(FulmenGetAsyncCompiledDelegateMethod(compiled), &CompiledEntry);
    EXPECT_EQ(FulmenGetAsyncCompiledDelegateMethod(interpreted), nullptr);
    EXPECT_EQ(FulmenGetAsyncCompiledDelegateMethod(interpreted + 1000), nullptr);

    // Unloading the managed domain forgets every id.
    GetGlobalCallbacks().beforeDomainUnload.Invoke();
    EXPECT_EQ(FulmenGetAsyncCompiledDelegateMethod(compiled), nullptr);
    // Later tests (and later runs) schedule managed jobs: the domain is back.
    GetGlobalCallbacks().afterDomainReload.Invoke();
    ExecuteCleanupCallbacks();
}

// Compiled code and managed jobs first use the service on any thread, while the main thread
// registers into the domain-unload array, which takes no lock. A fresh child, whose service
// does not exist yet: the first uses must leave the array as the start-up pass filled it, and
// ThreadSanitizer's exit code fails it on a race.
TEST(FulmenCompilerServiceDeathTest, FirstUsesOnOtherThreadsRaceNoDomainUnloadRegistration)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExecuteInitializeCallbacks();
            const uint32_t registeredAtStartUp = GetGlobalCallbacks().beforeDomainUnload.size();
            static int fired = 0;
            std::atomic<bool> go{ false };
            const auto firstUse = [&go] {
                while (!go.load())
                    std::this_thread::yield();
                FulmenGetOrCreateSharedMemory(1, 2, 64, 0);
            };
            std::thread first(firstUse);
            std::thread second(firstUse);
            go = true;
            CallbackArray<>& unload = GetGlobalCallbacks().beforeDomainUnload;
            unload.Register(+[] { ++fired; });
            first.join();
            second.join();
            if (unload.size() != registeredAtStartUp + 1)
                std::exit(2);
            const int32_t id = FulmenCompileAsyncDelegateMethod(Kernel::BindStatic<&JobsTests::Kernels::Compiled, JobsTests::Kernels>());
            unload.Invoke();
            std::exit(fired == 1 && FulmenGetAsyncCompiledDelegateMethod(id) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FulmenCompilerService, CompilerLogTypesMapToLogModes)
{
    struct Case
    {
        int32_t type;
        const char* file;
        int32_t mode;
    };
    const Case cases[] = {
        { 0, nullptr, 0x40400 }, { 1, "Job.cs", 0x41000 }, { 1, nullptr, 0x40200 }, { 1, "", 0x40200 },
        { 2, "Job.cs", 0x40800 }, { 2, nullptr, 0x40100 }, { 9, nullptr, 0x40000 },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        FulmenLog(nullptr, c.type, "compiler says", c.file, 12);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "compiler says");
        EXPECT_EQ(log.entries()[0].mode, c.mode) << c.type << " " << (c.file ? c.file : "null");
    }
}

TEST(FulmenCompilerService, LibrariesLoadThroughTheirInitializeEntry)
{
    FulmenRegisterInternalFunction("fulmen_test_library_loaded", reinterpret_cast<void*>(&CountLibraryLoad));
    g_LibraryLoads = 0;

    EXPECT_FALSE(FulmenLoadLibrary(BesideTestProgram("no_such_library.so").c_str()));
    // A shared object without "fulmen.initialize" is no compiled-code library.
    EXPECT_FALSE(FulmenLoadLibrary("libm.so.6"));
    EXPECT_EQ(g_LibraryLoads, 0);

    const std::string path = BesideTestProgram("fulmen_test_library.so");
    ASSERT_TRUE(FulmenLoadLibrary(path.c_str())) << path;
    EXPECT_EQ(g_LibraryLoads, 1);
    // Loading it again closes the old handle and binds it afresh.
    ASSERT_TRUE(FulmenLoadLibrary(path.c_str()));
    EXPECT_EQ(g_LibraryLoads, 2);
}

TEST(FulmenCompilerService, ManagedEntryPointsResolveByNameAndConvertTheirArguments)
{
    AddDeclaredInternalCallsOnce();
    const std::string prefix = "Zeroza.Fulmen.LowLevel.FulmenCompilerService::";
    for (const char* method : { "GetDisassembly", "CompileAsyncDelegateMethod", "GetAsyncCompiledAsyncDelegateMethod",
                                "GetOrCreateSharedMemory", "SetCurrentExecutionMode", "GetCurrentExecutionMode", "Log",
                                "LoadFulmenLibrary" })
        EXPECT_NE(rt::FindInternalCall((prefix + method).c_str()), nullptr) << method;

    auto find = [&](const char* method) { return const_cast<void*>(rt::FindInternalCall((prefix + method).c_str())); };
    auto disassembly = reinterpret_cast<System::String* (*)(System::Object*, System::String*)>(find("GetDisassembly"));
    EXPECT_EQ(disassembly(nullptr, System::String::FromUtf8("$is_native_api_available LoadFulmenLibrary"))->ToUtf8(), "True");
    EXPECT_EQ(disassembly(nullptr, nullptr)->ToUtf8(), "");

    auto sharedMemory = reinterpret_cast<void* (*)(const uint64_t*, uint32_t, uint32_t)>(find("GetOrCreateSharedMemory"));
    const uint64_t key[2] = { 0x1234, 0x5678 };
    void* block = sharedMemory(key, 32, 16);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(sharedMemory(key, 32, 16), block);
    EXPECT_EQ(FulmenGetOrCreateSharedMemory(0x1234, 0x5678, 32, 16), block);
    EXPECT_EQ(sharedMemory(nullptr, 32, 16), nullptr);

    reinterpret_cast<void (*)(uint32_t)>(find("SetCurrentExecutionMode"))(3);
    EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(find("GetCurrentExecutionMode"))(), 3u);
    FulmenSetCurrentExecutionMode(0);
    EXPECT_FALSE(reinterpret_cast<bool (*)(System::String*)>(find("LoadFulmenLibrary"))(nullptr));
}
