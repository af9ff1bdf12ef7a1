/*
 * Checks in which order registered start-up methods run, for which load types, and which player
 * callbacks set them off. Each case builds records with Call, hands them over through Register and
 * installs an invoker that writes to s_Trace in place of running a managed method. ExecuteMethods
 * or a callback then makes the pass, and the trace is compared with the expected text to end the
 * child process. The invoker has to be installed before the pass it is to record.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "scripting/runtime/RuntimeInitializeOnLoadManager.h"
#include "objects/managers/tests/ChildProcessTrace.h"

// The method tables are process-wide and only grow, so every case runs in a
// child process of its own.

namespace
{
    // The invokers are a plain function or lambdas that capture nothing, so the trace sits where
    // they can reach it without being handed it.
    std::string s_Trace;

    RuntimeInitializeOnLoadCall Call(const char* assembly, const char* className, const char* method, int32_t loadType,
                                     bool engine = false, const char* nameSpace = "")
    {
        RuntimeInitializeOnLoadCall call;
        call.assemblyName = assembly;
        call.nameSpace = nameSpace;
        call.className = className;
        call.methodName = method;
        call.loadTypes = loadType;
        call.isZerozaClass = engine;
        return call;
    }

    // Every name is followed by a space, the last one too, which is why the expected texts end in
    // one.
    void RecordMethod(const RuntimeInitializeOnLoadCall& call)
    {
        s_Trace += call.methodName.c_str();
        s_Trace += ' ';
    }

    void Register(std::initializer_list<RuntimeInitializeOnLoadCall> calls)
    {
        dynamic_array<RuntimeInitializeOnLoadCall> list(MemLabelIdentifier::TempAlloc);
        for (const RuntimeInitializeOnLoadCall& call : calls)
            list.push_back(call);
        RuntimeInitializeOnLoadManager::RegisterMethods(list);
    }


    // Clears the trace first, so only the pass made here counts and not what earlier passes of the
    // same case wrote. It does not return because the comparison ends the process.
    [[noreturn]] void RunAndCompare(int32_t loadType, const std::string& expected)
    {
        s_Trace.clear();
        RuntimeInitializeOnLoadManager::ExecuteMethods(loadType);
        ExitComparing(s_Trace, expected);
    }

    class RuntimeInitializeOnLoadTest : public ::testing::Test
    {
    protected:
        // In this style the child is a newly started program that runs the one test from its
        // beginning, so its method tables hold nothing from other cases.
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };
}

TEST_F(RuntimeInitializeOnLoadTest, MethodsRunEngineFirstThenByAssemblyClassAndMethod)
{
    // Type 1 alone runs. The engine's method comes first although "Zz.dll" sorts last. Then
    // "A.dll" goes before "B.dll", and within it class Y (a1, a2) before Yy (longer) before Z
    // (a3). The entry of type 3 and the two equal ones of type 0 must not show up.
    EXPECT_EXIT(
        {
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(RecordMethod);
            Register({
                Call("B.dll", "A", "b1", 1),
                Call("A.dll", "Z", "a3", 1, false, "First"), // the namespace takes no part
                Call("A.dll", "Y", "a2", 1),
                Call("A.dll", "Y", "a1", 1),
                Call("Zz.dll", "Zz", "engine", 1, true),
                Call("A.dll", "Yy", "longer", 1),
                Call("A.dll", "Y", "other", 3),
                Call("A.dll", "Y", "same1", 0),
                Call("A.dll", "Y", "same1", 0),
            });
            RunAndCompare(kLoadTypeBeforeSceneLoad, "engine a1 a2 longer a3 b1 ");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RuntimeInitializeOnLoadTest, EqualEntriesKeepTheirOrderAndTypesStaySeparate)
{
    // The three entries for "m" agree in assembly, class and method, so the sort has nothing to
    // tell them apart by; their namespaces only mark them for the trace. "123" shows that they
    // keep the order of registration, even across two Register calls. The "x" of type 2 must stay
    // out of the type 0 pass.
    EXPECT_EXIT(
        {
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(
                [](const RuntimeInitializeOnLoadCall& call) { s_Trace += call.nameSpace.c_str(); });
            Register({ Call("A.dll", "C", "m", 0, false, "1"), Call("A.dll", "C", "n", 2, false, "x") });
            Register({ Call("A.dll", "C", "m", 0, false, "2"), Call("A.dll", "C", "m", 0, false, "3") });
            if (RuntimeInitializeOnLoadManager::HasMethodsOfType(kLoadTypeBeforeSplashScreen))
                std::exit(2);
            RuntimeInitializeOnLoadManager::ExecuteMethods(kLoadTypeBeforeSplashScreen); // none: nothing runs
            RunAndCompare(kLoadTypeAfterSceneLoad, "123");
        },
        ::testing::ExitedWithCode(0), "");
}

// Out-of-range types get no index entry: each distinct one would lengthen every lookup.
TEST_F(RuntimeInitializeOnLoadTest, CallsOfNoKnownLoadTypeNeverRun)
{
    // The known types are 0 to 4, so 5 and -1 lie just outside at either end. The manager has to
    // deny having methods of these types, and the entry of type 2 from the same batch must still
    // run.
    EXPECT_EXIT(
        {
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(RecordMethod);
            Register({ Call("A.dll", "C", "five", 5), Call("A.dll", "C", "negative", -1), Call("A.dll", "C", "two", 2) });
            for (int32_t loadType : { 5, -1 })
            {
                if (RuntimeInitializeOnLoadManager::HasMethodsOfType(loadType))
                    std::exit(2);
                RuntimeInitializeOnLoadManager::ExecuteMethods(loadType);
            }
            RunAndCompare(kLoadTypeAfterAssembliesLoaded, "two ");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RuntimeInitializeOnLoadTest, MethodsRegisteredDuringAPassDoNotJoinIt)
{
    // The new entries sort ahead of the methods still to come. A pass that walked the live table
    // would see its positions shift under it, and could run a method twice or run an entry added
    // on the way.
    EXPECT_EXIT(
        {
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker([](const RuntimeInitializeOnLoadCall& call) {
                RecordMethod(call);
                // Runs once for each method of the first pass, thus twice, which is why the second
                // pass begins with "added added". The plain recorder is installed before that
                // second pass, so it adds nothing further.
                Register({ Call("A.dll", "A", "added", 1, true) }); // sorts before everything
            });
            Register({ Call("B.dll", "B", "first", 1), Call("C.dll", "C", "second", 1) });
            s_Trace.clear();
            RuntimeInitializeOnLoadManager::ExecuteMethods(kLoadTypeBeforeSceneLoad);
            if (s_Trace != "first second ")
                ExitComparing(s_Trace, "first second ");
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(RecordMethod);
            RunAndCompare(kLoadTypeBeforeSceneLoad, "added added first second ");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RuntimeInitializeOnLoadTest, PlayerHooksRunTheirLoadTypesOnlyWithTheManagerPresent)
{
    // Each "| " in the expected text opens the output of one hook. Nothing stands before the first
    // because no manager was present. With one, the graphics hook runs types 4 and 2, and the hook
    // before the first scene runs 3. The load hook then runs 4, 2, 3 and 1 in mode 4, only 1 in
    // mode 2 and nothing in modes 0 and 6. The last part is empty because CleanupClass has
    // withdrawn the hooks, although the manager is still in its slot. Type 0 belongs to none of
    // these hooks.
    EXPECT_EXIT(
        {
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(RecordMethod);
            Register({ Call("A.dll", "A", "t0", 0), Call("A.dll", "A", "t1", 1), Call("A.dll", "A", "t2", 2),
                       Call("A.dll", "A", "t3", 3), Call("A.dll", "A", "t4", 4) });
            RuntimeInitializeOnLoadManager::InitializeClass();
            GlobalCallbacks& callbacks = GetGlobalCallbacks();
            alignas(16) char loadedStorage[128] = {}; // room for the record; the hooks find it empty
            LoadedObjects& loaded = *reinterpret_cast<LoadedObjects*>(loadedStorage);

            callbacks.playerInitializedEngineGraphics.Invoke(); // no manager yet
            std::string trace = s_Trace;

            auto* manager = NewObject<RuntimeInitializeOnLoadManager>();
            SetManagerInContext(RuntimeInitializeOnLoadManager::kManagerContextSlot, manager);
            s_Trace.clear();
            callbacks.playerInitializedEngineGraphics.Invoke();
            trace += "| " + s_Trace;
            s_Trace.clear();
            callbacks.beforeFirstSceneLoad.Invoke();
            trace += "| " + s_Trace;
            for (int32_t mode : { 4, 2, 0, 6 })
            {
                // Cleared before every hook, so that each part of the trace holds the output of a
                // single call.
                s_Trace.clear();
                callbacks.beforeAfterLoad.Invoke(0, loaded, mode);
                trace += "| " + s_Trace;
            }
            RuntimeInitializeOnLoadManager::CleanupClass();
            s_Trace.clear();
            callbacks.beforeFirstSceneLoad.Invoke();
            trace += "| " + s_Trace;
            ExitComparing(trace, "| t4 t2 | t3 | t4 t2 t3 t1 | t1 | | | ");
        },
        ::testing::ExitedWithCode(0), "");
}
