/*
 * Checks that opening the scripting assemblies fills the process-wide state, that closing empties
 * it again, and that name lookups follow the assembly list currently set. The managed runtime is
 * started once by ScriptingTest and shared by the tests on its fixtures, so a test that closes or
 * replaces the assemblies has to see the default ones put back before the next one runs. The lock
 * tests use no fixture, since they need nothing but threads. The last test needs a runtime start
 * that fails and therefore runs it in a child process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log/StackTracePolicy.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/scripting/ScriptingManagerState.h"
#include "scripting/calls/ScriptingApplicationEvents.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/MessageParameterTypes.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/ScriptingWrapperLock.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/CoreModuleClassProxies.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/RuntimeInitializeOnLoad.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStackTrace.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "core/threads/Thread.h"
#include "sdk/tests/TempFolder.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
// Fixture for tests that change the assembly list or the open manager, both of which outlive a
// single test.
class ScriptingManagerTest : public ScriptingTest
{
protected:
    // The base class goes last: its TearDown unregisters the log capture, so whatever the
    // reopening logs still lands in s_Logs. Tests may therefore end with the manager closed or
    // with another list set.
    void TearDown() override
    {
        ResetRuntimeInitializeOnLoadManagerInitializer();
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
};

TEST_F(ScriptingManagerTest, StartsOnADataFolderFillsItsTablesAndShutsDownInOrder)
{
    const TempFolder temporary;
    const std::filesystem::path folder = temporary.path();
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the initializer reads them.
    std::ofstream(folder / "ScriptingAssemblies.json")
        << R"({"names":["Assembly-CSharp.dll","ZerozaEngine.CoreModule.dll","BridgeTests.dll","Broken.dll"],"types":[16,1,2,2]})";
    std::ofstream(folder / "RuntimeInitializeOnLoads.json") << R"({"root":[]})";
    // The shared manager is open when a test starts and has to go first, because one current
    // manager is kept and this test wants a local one in that place.
    CloseScriptingAssemblies(Assemblies());
    EXPECT_EQ(GetScriptingAssemblies(), nullptr);
    EXPECT_EQ(GetLogStackTraceProvider(), nullptr);

    ResetRuntimeInitializeOnLoadManagerInitializer();
    RuntimeInitializeOnLoadManagerInitializer(core::string(folder.c_str()));
    // The JSON names four assemblies and the default list three, so a count of 4 before anything
    // is opened shows that the list came from the folder.
    ASSERT_EQ(GetScriptingAssemblyCount(), 4);

    // The counter is static and has already grown with earlier opens in this process, so only its
    // increase by one means something.
    const int32_t initializations = ZerozaEngine::ZerozaSynchronizationContext::s_Initializations;
    // This manager lives on the stack while the global pointer refers to it. After the open only
    // EXPECT checks follow, which do not leave the function on failure, so the close below is
    // reached before the object dies; an ASSERT in between would break that.
    ScriptingAssemblies manager;
    OpenScriptingAssemblies(manager);
    EXPECT_EQ(GetScriptingAssemblies(), &manager);
    EXPECT_EQ(ZerozaEngine::ZerozaSynchronizationContext::s_Initializations, initializations + 1);
    // Index 3 is Broken.dll. It yields no image, yet the opening goes through and classes of the
    // other entries can be found.
    EXPECT_EQ(manager.GetAssemblyImage(3), nullptr);
    EXPECT_EQ(ScriptingFindClassInAssembly("Assembly-CSharp.dll", "BridgeTests", "Base"), BridgeTests::Base::StaticClass())
        << "a class missing from the first assembly is found in a fallback assembly";
    EXPECT_EQ(GetCoreModuleClassProxy(kObjectProxy).klass, ZerozaEngine::Object::StaticClass());
    EXPECT_NE(GetMonoManagerCommonClasses().string, nullptr);
    EXPECT_EQ(GetLogStackTraceProvider(), &ExtractManagedStackTraceForLog);
    // The project folder ends in a slash that getcwd does not give: a working directory of
    // /work/run is expected as /work/run/.
    char buffer[4096];
    EXPECT_EQ(std::string(ScriptingStringToCoreString(ZerozaEngine::StackTraceUtility::s_ProjectFolder).c_str()),
              std::string(getcwd(buffer, sizeof(buffer))) + "/");

    CloseScriptingAssemblies(manager);
    // Closing has to clear the provider, the manager pointer and both class tables, or later
    // callers would go on using what belonged to the closed assemblies.
    EXPECT_EQ(GetLogStackTraceProvider(), nullptr);
    EXPECT_EQ(GetScriptingAssemblies(), nullptr);
    EXPECT_EQ(GetCoreModuleClassProxy(kObjectProxy).klass, nullptr);
    EXPECT_EQ(GetMonoManagerCommonClasses().string, nullptr);
    EXPECT_FALSE(IsScriptingManagerActive());
}

// A class table looked at while the assemblies were closed (an exception logged
// after the manager went) was built from nothing; the next open must not run its
// start-up calls from that table.
TEST_F(ScriptingManagerTest, OpeningAfterATableWasBuiltWhileClosedStillRunsTheStartUpCalls)
{
    CloseScriptingAssemblies(Assemblies());
    // With no assembly open the table still exists, but its method entry is null. The same entry
    // is non-null after the open, so the table was filled anew and not kept.
    EXPECT_EQ(GetCoreScriptingClasses()->zerozaSynchronizationContext_InitializeSynchronizationContext, nullptr);

    const int32_t initializations = ZerozaEngine::ZerozaSynchronizationContext::s_Initializations;
    OpenScriptingAssemblies(Assemblies());
    EXPECT_EQ(ZerozaEngine::ZerozaSynchronizationContext::s_Initializations, initializations + 1);
    EXPECT_NE(GetCoreScriptingClasses()->zerozaSynchronizationContext_InitializeSynchronizationContext, nullptr);
}

// Opening looks each start-up class up once: a class or method the assemblies
// lack is reported once, not once more for every table built on the way.
TEST_F(ScriptingManagerTest, OpeningReportsEachMissingClassOnce)
{
    CloseScriptingAssemblies(Assemblies());
    // Capturing starts after the close, so what closing logs is not counted.
    LogCapture log;
    OpenScriptingAssemblies(Assemblies());
    std::map<std::string, int> missing;
    // rfind with position 0 can match only at the start, so this keeps the messages that begin
    // with the text and counts equal ones together.
    for (const LogCapture::Entry& entry : log.entries())
        if (entry.message.rfind("Unable to find", 0) == 0)
            ++missing[entry.message];
    // Without at least one missing class the loop below would check nothing and still pass.
    ASSERT_FALSE(missing.empty()) << "the test assemblies lack no start-up class";
    for (const auto& [message, count] : missing)
        EXPECT_EQ(count, 1) << message;
}

// Loading again after the list changed (the manager awakes once more) forgets
// what the old list named: no name reaches a slot that is gone or now empty.
TEST_F(ScriptingManagerTest, ReloadingAssembliesForgetsTheNamesAndImagesOfTheOldList)
{
    // Fills the two parallel arrays the list is made of, one type of 0 per name, and replaces the
    // current list. Nothing is loaded until LoadAssemblies is called.
    const auto setList = [](std::initializer_list<const char*> list) {
        dynamic_array<core::string> names;
        dynamic_array<int32_t> types;
        for (const char* name : list)
        {
            names.push_back(core::string(name));
            types.push_back(0);
        }
        SetScriptingAssemblyList(names, types);
    };
    // Both reloads take slot 1 away from the bridge assembly: the first keeps the slot but leaves
    // its name empty, the second makes the list one entry long.
    const std::initializer_list<const char*> reloads[] = {
        { "ZerozaEngine.CoreModule.dll", "" },
        { "ZerozaEngine.CoreModule.dll" },
    };
    for (const std::initializer_list<const char*>& reload : reloads)
    {
        ScriptingAssemblies assemblies;
        setList({ "ZerozaEngine.CoreModule.dll", "Sub/Dir/BridgeTests.dll" });
        assemblies.LoadAssemblies();
        // Kept from the first load, so that the reverse lookup can be asked for an image the
        // second load no longer lists.
        const ScriptingImagePtr bridge = assemblies.GetAssemblyImage(1);
        ASSERT_NE(bridge, nullptr);
        ASSERT_EQ(assemblies.GetClassFromAssembly("BridgeTests", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());

        setList(reload);
        assemblies.LoadAssemblies();
        // An assembly can be looked up by its bare name and by the path as listed, so both ways
        // have to stop working.
        for (const char* name : { "BridgeTests", "Sub/Dir/BridgeTests.dll" })
            EXPECT_EQ(assemblies.GetClassFromAssembly(name, "BridgeTests", "Base"), nullptr) << name << ", " << reload.size();
        EXPECT_EQ(assemblies.GetAssemblyImage(1), nullptr) << reload.size();
        EXPECT_EQ(assemblies.GetAssemblyIndexFromImage(bridge), -1) << reload.size();
        // A name that stands in both lists must still resolve after the reload; forgetting applies
        // to the old entries alone.
        EXPECT_EQ(assemblies.GetClassFromAssembly("ZerozaEngine.CoreModule", "ZerozaEngine", "Object"), ZerozaEngine::Object::StaticClass());
    }
}

// Two listed assemblies may share a name without folder and extension; that
// name stays with the first of them, and a name listed as it stands always
// names its own entry. The first entry alone falls back to the others, which
// shows the index a name reached.
TEST_F(ScriptingManagerTest, ANameSharedByTwoAssembliesNamesTheFirstOrTheOneListedSo)
{
    // One list and one lookup in it. reachesFirst says whether the name leads to entry 0, and
    // warning is the message expected during loading, or null when no name is shared.
    struct SharedNameCase
    {
        const char* name;
        std::vector<const char*> list;
        const char* lookup;
        bool reachesFirst;
        const char* warning;
    };
    // The core module is entry 1 in each list, so a bridge name finds ZerozaEngine.Object only
    // through the fallback of entry 0. In the first case BridgeTests leads to index 0, which lacks
    // Object and passes the search on to index 1. In the third it leads to index 2, which does not
    // fall back, and the result is null.
    const SharedNameCase cases[] = {
        { "two folders", { "A/BridgeTests.dll", "ZerozaEngine.CoreModule.dll", "B/BridgeTests.dll" }, "BridgeTests", true,
          "Scripting assembly 'B/BridgeTests.dll' is not found as 'BridgeTests': that name stays with 'A/BridgeTests.dll'" },
        { "listed as it stands first", { "BridgeTests", "ZerozaEngine.CoreModule.dll", "B/BridgeTests.dll" }, "BridgeTests", true,
          "Scripting assembly 'B/BridgeTests.dll' is not found as 'BridgeTests': that name stays with 'BridgeTests'" },
        { "listed as it stands later", { "A/BridgeTests.dll", "ZerozaEngine.CoreModule.dll", "BridgeTests" }, "BridgeTests", false,
          "Scripting assembly 'A/BridgeTests.dll' is not found as 'BridgeTests': that name stays with 'BridgeTests'" },
        { "full path of the later", { "A/BridgeTests.dll", "ZerozaEngine.CoreModule.dll", "B/BridgeTests.dll" }, "B/BridgeTests.dll", false,
          "Scripting assembly 'B/BridgeTests.dll' is not found as 'BridgeTests': that name stays with 'A/BridgeTests.dll'" },
        { "no shared name", { "A/BridgeTests.dll", "ZerozaEngine.CoreModule.dll" }, "BridgeTests", true, nullptr },
    };
    for (const SharedNameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<core::string> names;
        dynamic_array<int32_t> types;
        for (const char* name : c.list)
        {
            names.push_back(core::string(name));
            types.push_back(2);
        }
        SetScriptingAssemblyList(names, types);
        ScriptingAssemblies assemblies;
        // Must exist before the load, because that is when shared names are reported.
        LogCapture log;
        assemblies.LoadAssemblies();
        if (c.warning != nullptr)
            EXPECT_TRUE(log.Contains(c.warning));
        else
            EXPECT_FALSE(log.Contains("Scripting assembly"));
        // Each entry needs its image, or a null from the Object lookup could mean a failed load
        // instead of a name that reached a later entry.
        for (size_t i = 0; i < c.list.size(); ++i)
            ASSERT_NE(assemblies.GetAssemblyImage(static_cast<int32_t>(i)), nullptr) << c.list[i];
        EXPECT_EQ(assemblies.GetClassFromAssembly(c.lookup, "ZerozaEngine", "Object") != nullptr, c.reachesFirst);
        // Base is expected whichever entry the name reaches, which rules out that a null above
        // came from an unknown name.
        EXPECT_EQ(assemblies.GetClassFromAssembly(c.lookup, "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    }
}

// Names are read from the current list: one replaced by a shorter list before
// the next load names no assembly past its end.
TEST_F(ScriptingManagerTest, AssemblyNamesComeFromTheCurrentListEvenBeforeItIsLoaded)
{
    ScriptingAssemblies assemblies;
    SetScriptingAssemblyList(dynamic_array<core::string>{ core::string("ZerozaEngine.CoreModule.dll"), core::string("BridgeTests.dll") },
                             dynamic_array<int32_t>{ 0, 0 });
    assemblies.LoadAssemblies();
    ASSERT_NE(assemblies.GetAssemblyImage(1), nullptr);
    EXPECT_EQ(std::string(assemblies.GetAssemblyName(1).c_str()), "BridgeTests.dll");

    // Only the list changes here, without a load, so the manager still holds what it loaded from
    // two entries. Index 1 is now past the end of the one-name list and has to give an empty
    // string.
    SetScriptingAssemblyList(dynamic_array<core::string>{ core::string("ZerozaEngine.CoreModule.dll") }, dynamic_array<int32_t>{ 0 });
    EXPECT_EQ(std::string(assemblies.GetAssemblyName(0).c_str()), "ZerozaEngine.CoreModule.dll");
    EXPECT_TRUE(assemblies.GetAssemblyName(1).empty());
}

TEST_F(ScriptingManagerTest, CachedNativePointerIsTheFirstFieldOfTheEngineObject)
{
    // The pointer is written through the typed field and read back by the helper, so the two have
    // to agree on where it lies in the object.
    auto* wrapper = static_cast<ZerozaEngine::Object*>(ScriptingObjectNew(ZerozaEngine::Object::StaticClass()));
    int native = 0;
    wrapper->m_CachedPtr = &native;
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(wrapper), &native);
    // A wrapper with no pointer set and a null wrapper both give null, so a caller cannot tell the
    // two apart by the result.
    wrapper->m_CachedPtr = nullptr;
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(wrapper), nullptr);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(nullptr), nullptr);
}

TEST_F(ScriptingManagerTest, NativeTypesMapToTheirOwnOrTheirNearestAncestorsClass)
{
    ScriptingClassPtr behaviour = ZerozaEngine::Behaviour::StaticClass();
    ScriptingClassPtr component = ZerozaEngine::Component::StaticClass();
    // The search starts at the type itself: Behaviour has a managed class, while Transform has
    // none here and gets the class of its ancestor Component.
    EXPECT_EQ(GetExactScriptingClassForNativeType(Behaviour::GetTypeInfo()), behaviour);
    EXPECT_EQ(GetExactScriptingClassForNativeType(Transform::GetTypeInfo()), component) << "no managed Transform class";
    EXPECT_EQ(GetScriptingClassForNativeType(Transform::GetTypeInfo()), component);
    EXPECT_EQ(GetScriptingClassForNativeType(GameObject::GetTypeInfo()), ZerozaEngine::Object::StaticClass())
        << "the table entry falls back to the base object class";
    // GameObject ended at the managed Object class, but the native Object type itself gives null,
    // so callers cannot count on a class for every native type.
    EXPECT_EQ(GetScriptingClassForNativeType(Object::GetTypeInfo()), nullptr) << "Object itself is not looked up";
    // The way back covers engine classes and also int32, which maps to a message parameter type; a
    // class without a native counterpart gives null.
    EXPECT_EQ(GetNativeTypeOfClass(behaviour), &Behaviour::GetTypeInfo());
    EXPECT_EQ(GetNativeTypeOfClass(GetMonoManagerCommonClasses().int32), &MessageParameterType::Int);
    EXPECT_EQ(GetNativeTypeOfClass(BridgeTests::Base::StaticClass()), nullptr);
}

// Eight threads enter the lock in a fixed mix and count themselves in and out, so an overlap the
// lock has to prevent shows in the counters.
TEST(ScriptingWrapperLock, WritersExcludeReadersAndEachOther)
{
    ScriptingWrapperLock lock;
    std::atomic<int32_t> readers{0};
    std::atomic<int32_t> writers{0};
    // Set by the threads and checked once after the join. It is never reset, so a single violation
    // in the 16000 rounds is enough to fail.
    std::atomic<bool> violated{false};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < 2000; ++i)
            {
                // One round in four writes, shifted by thread: thread 0 writes at i = 0, 4, 8 and
                // thread 1 at i = 3, 7, 11, so the threads do not all write in the same round.
                if ((i + t) % 4 == 0)
                {
                    ScriptingWrapperWriteLock write(lock);
                    // fetch_add returns the value before the addition, so anything but 0 is
                    // another writer inside the lock.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0)
                        violated = true;
                    // The count drops while the lock is still held, since write is released at the
                    // end of the block. The other way round, the next holder could still see this
                    // writer counted and report a false violation.
                    writers.fetch_sub(1);
                }
                else
                {
                    ScriptingWrapperReadLock read(lock);
                    // A reader counts itself first and then looks for writers. Other readers are
                    // not checked, as they may share the lock.
                    readers.fetch_add(1);
                    if (writers.load() != 0)
                        violated = true;
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(violated);
    // With all holders gone the state must be back at 0; a hold that was not given back would
    // remain visible here.
    EXPECT_EQ(lock.GetState(), 0u);
}

// What the lock guards is plain memory: a writer let in by the last reader out
// must also see the reads of the readers that left before it as done. The thread
// sanitizer build shows a missing hand-over; elsewhere the count checks exclusion.
TEST(ScriptingWrapperLock, AWriterComesAfterEveryReaderThatLeftBeforeIt)
{
    ScriptingWrapperLock lock;
    // Not atomic, so the lock alone has to order the accesses; an atomic would hide a missing
    // hand-over from the thread sanitizer.
    int32_t guarded = 0;
    // Atomic because several readers may add to it at once. Its total depends on timing and is not
    // checked.
    std::atomic<int64_t> readSum{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < 3000; ++i)
            {
                if ((i + t) % 4 == 0)
                {
                    ScriptingWrapperWriteLock write(lock);
                    ++guarded;
                }
                else
                {
                    ScriptingWrapperReadLock read(lock);
                    readSum += guarded;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread writes in 750 of its 3000 rounds whatever its shift, because 3000 is a multiple
    // of 4. A lost increment would leave the sum under 6000.
    EXPECT_EQ(guarded, 8 * 750);
}
}

namespace
{
// Thread entry point. The argument is the bool to fill in, and the question is asked on the new
// thread because the answer concerns the calling thread.
void* RecordCollectorRegistration(void* registered)
{
    *static_cast<bool*>(registered) = rt::IsCurrentThreadRegistered();
    return nullptr;
}

TEST_F(ScriptingTest, EngineThreadsRegisterWithTheCollectorFromTheirFirstInstruction)
{
    bool registered = false;
    Thread thread;
    thread.SetName("CollectorCheck");
    // The thread writes into a local of this function, so WaitForExit has to come before the value
    // is read and before the function returns.
    thread.Run(RecordCollectorRegistration, &registered);
    thread.WaitForExit();
    EXPECT_TRUE(registered);
}
}

namespace
{
TEST_F(ScriptingTest, ARunningRuntimeServesThePlayersApplicationEvents)
{
    EXPECT_TRUE(IsScriptingRuntimeRunning());
    EXPECT_FALSE(HasScriptingRuntimeStopped());
    EXPECT_TRUE(ScriptingApplicationWantsToQuit()) << "without the managed handler nothing objects to quitting";
    ScriptingApplicationFocusChanged(true);
    ScriptingApplicationQuit();
    // SetUp emptied s_Logs, so this covers the three events sent above: none of them may log.
    EXPECT_TRUE(s_Logs.empty());
    EXPECT_NE(GetScriptingProfilerHooks(), nullptr) << "made before the runtime started";
}

TEST_F(ScriptingTest, ADeepLinkWithoutAURLIsRefusedWithAnError)
{
    s_Logs.clear();
    ScriptingApplicationDeepLinkActivated(nullptr);
    // CountLogs compares whole messages, so exactly this text has to be logged, and only once.
    EXPECT_EQ(CountLogs("A deep link without a URL was ignored"), 1);
}

// The runtime outlives the scripting manager at shutdown: an application event
// the host sends in between has no handler to reach, and is dropped without the
// class table being looked up in no assembly.
TEST_F(ScriptingTest, ApplicationEventsWhileTheAssembliesAreClosedReachNothingAndReportNothing)
{
    // Lambdas without captures convert to plain function pointers, which lets the table hold the
    // calls directly.
    const std::pair<const char*, void (*)()> events[] = {
        {"focus", [] { ScriptingApplicationFocusChanged(false); }},
        {"deep link", [] { ScriptingApplicationDeepLinkActivated("app://late"); }},
        {"wants to quit", [] { EXPECT_TRUE(ScriptingApplicationWantsToQuit()); }},
        {"quit", [] { ScriptingApplicationQuit(); }},
        {"unload", [] { ScriptingApplicationUnload(); }},
    };
    for (const auto& [name, send] : events)
    {
        SCOPED_TRACE(name);
        s_Logs.clear();
        // Closed and reopened for each event, so that each one meets the closed state by itself.
        // ScriptingTest does not reopen in its TearDown, so the default assemblies have to be back
        // before this test ends.
        CloseScriptingAssemblies(Assemblies());
        send();
        // Read before the reopening, which may report missing start-up classes and would spoil the
        // count.
        const size_t logged = s_Logs.size();
        ReopenDefaultAssemblies();
        EXPECT_EQ(logged, 0u);
    }
}
}

// A class registered with a field missing: once built, the runtime refuses to start.
namespace BridgeTests
{
class Unstartable final : public System::Object
{
    RT_CLASS(Unstartable, System::Object)

public:
    int32_t described;
    // Has no Field call in Reflect, which is what makes the class broken. The death test below
    // depends on it staying that way.
    double forgotten;
};
}

// constinit rules out code running at program start: only the function that will describe the
// class is stored. Having the class in the test program therefore does not stop the other tests
// from starting the runtime.
constinit rt::Class BridgeTests::Unstartable::s_class{&rt::DescribeClass<BridgeTests::Unstartable>};
void BridgeTests::Unstartable::Reflect(rt::ClassBuilder<Unstartable>& b)
{
    b.Describe("BridgeTests", "Unstartable", BridgeTests::gBridgeImage, rt::kTypePublic | rt::kTypeSealed);
    b.Field("described", &Unstartable::described);
}

namespace
{
// The player ends the process when the start fails, without the clean-up.
int StartTheRuntimeOverABrokenClass()
{
    // Builds the broken class, which is what makes the start below fail, so it has to come first.
    BridgeTests::Unstartable::StaticClass();
    const char* argv[] = {""};
    // The result serves as exit code: 0 means the start failed and left no hooks, 1 that the
    // runtime started after all, 2 that it failed but the hooks remain.
    if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv) != 0)
        return 1;
    return GetScriptingProfilerHooks() == nullptr ? 0 : 2;
}

TEST(ScriptingRuntimeStartDeathTest, AFailedStartLeavesNoProfilerHooksBehind)
{
    // The flag is global to the test program, so the old style is saved here and set back at the
    // end.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child runs the test program anew up to the death test instead of going on
    // from a fork, so it does not inherit a runtime that other tests have started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit ends the child without exit handlers or static destructors. Both the exit code and the
    // text on standard error have to match.
    EXPECT_EXIT(_exit(StartTheRuntimeOverABrokenClass()), ::testing::ExitedWithCode(0), "Managed runtime not started");
    GTEST_FLAG_SET(death_test_style, style);
}
}
