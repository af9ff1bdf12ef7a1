/*
 * Exercises the managed side of a script component through a host behaviour: which scripts it
 * accepts, how its instance is replaced while the host is live, what it logs when it has none, and
 * how stored instance IDs turn into wrappers. The swap tests share one course: make a host
 * labelled "old", activate it, run a frame, drain the trace, swap, then compare the events that
 * follow. That makes the order of TakeTrace calls matter, since each call hands over the events
 * since the last one. The log list and the event hook are shared state too, so tests clear or arm
 * them right before the step they check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/IDTableChurn.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ManagedFieldsHooks.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/tests/PageReadCount.h"

namespace
{
using namespace LifeTests;

// Adds nothing to its base; the separate type gives these tests a suite name of their own.
class ManagedMonoBehaviourRefTest : public ScriptComponentTest
{
};

TEST_F(ManagedMonoBehaviourRefTest, NamesTheScriptInItsTypeErrors)
{
    // An abstract class can have no instance, yet the holder still knows the class and can name it
    // with its namespace.
    MonoBehaviour& abstractHost = MakeScriptHost(ScriptTests::AbstractWalker::StaticClass());
    const ManagedMonoBehaviourRef& named = abstractHost.GetManagedRef();
    // A holder that was never bound has no class to name, so its messages fall back to 'Unknown'.
    const ManagedMonoBehaviourRef unbound;
    const struct
    {
        const ManagedMonoBehaviourRef& holder;
        int32_t scriptType;
        const char* text;
    } cases[] = {
        {named, kScriptTypeClassIsAbstract, "The class named 'ScriptTests.AbstractWalker' is abstract. The script class can't be abstract!"},
        {named, kScriptTypeScriptMissing, "The referenced script (ScriptTests.AbstractWalker) on this Behaviour is missing!"},
        {named, kScriptTypeNothingDerived, "The class named 'ScriptTests.AbstractWalker' is not derived from MonoBehaviour or ScriptableObject!"},
        {unbound, kScriptTypeClassNotFound, "The class named 'Unknown' does not exist!"},
        {unbound, kScriptTypeClassIsGeneric, "The class named 'Unknown' is generic. Generic MonoBehaviours are not supported!"},
        {named, kScriptTypeMonoBehaviourDerived, ""},
    };
    // The last row passes the code of a properly derived class. That is not an error, so the
    // expected text is empty rather than some default message.
    for (const auto& c : cases)
        EXPECT_STREQ(c.holder.GetScriptTypeErrorMessage(c.scriptType).c_str(), c.text);
}

TEST_F(ManagedMonoBehaviourRefTest, ScriptableObjectScriptsBindOnlyWithoutAGameObject)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& attached = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    MonoBehaviour& loose = MakeScriptHost(Asset::StaticClass());
    // Both caches come with a reference that this test owns and gives back with Release at its
    // end.
    MonoScriptCache* assetScript = GetOrCreateMonoScriptCache(Asset::StaticClass(), nullptr, 0);
    MonoScriptCache* componentScript = GetOrCreateMonoScriptCache(Lifecycle::StaticClass(), nullptr, 0);
    ManagedMonoBehaviourRef& attachedRef = attached.GetManagedRef();
    ManagedMonoBehaviourRef& looseRef = loose.GetManagedRef();

    EXPECT_TRUE(attachedRef.CanAssignScript(attached, nullptr)) << "no script";
    // The same asset script is accepted further down by a host without a game object, so it is the
    // game object that rules it out here.
    EXPECT_FALSE(attachedRef.CanAssignScript(attached, assetScript));
    EXPECT_TRUE(attachedRef.CanAssignScript(attached, componentScript));
    EXPECT_TRUE(looseRef.CanAssignScript(loose, componentScript)) << "nothing bound by script yet";
    // A non-zero script ID is what marks the host as bound by script. The host's class was Asset
    // before this line too, yet the component script was accepted then and is refused now. No
    // script object with this ID is needed for the check.
    looseRef.SetScriptInstanceID(1234);
    EXPECT_TRUE(looseRef.CanAssignScript(loose, assetScript));
    EXPECT_FALSE(looseRef.CanAssignScript(loose, componentScript)) << "a scriptable object stays one";
    // Back to zero, so that the made-up ID does not stay on the host for the rest of the test.
    looseRef.SetScriptInstanceID(0);

    EXPECT_TRUE(looseRef.CanCreateInstance(assetScript, Asset::StaticClass()));
    // No cache is passed here, so the verdict and the logged name have to come from the class
    // alone.
    EXPECT_FALSE(looseRef.CanCreateInstance(nullptr, ScriptTests::Plain::StaticClass()));
    EXPECT_EQ(CountLogs("Instance of Plain couldn't be created. The the script class needs to derive from ScriptableObject."), 1);
    // Drops the message just counted, leaving only what the creation of the abstract host logs.
    s_Logs.clear();
    MonoBehaviour& abstractHost = MakeScriptHost(ScriptTests::AbstractWalker::StaticClass());
    // The host itself is created even though its instance is not, so callers have to expect a null
    // instance from a live behaviour.
    EXPECT_EQ(abstractHost.GetInstance(), nullptr);
    EXPECT_EQ(CountLogs("Can not create instance of abstract class 'AbstractWalker'."), 1);
    assetScript->Release();
    componentScript->Release();
}

// Holders on loading threads may bind the first scripts of a class at once, each
// finding the class's transfer program not yet kept in the shared cache. The race
// shows only in the thread sanitizer build; elsewhere the kept program is checked.
TEST_F(ManagedMonoBehaviourRefTest, HoldersOnSeveralThreadsKeepTheTransferProgramOfTheirCache)
{
    // Only the address matters: it is a recognisable program pointer. Being static, it can be used
    // by the hook's lambda without a capture, which keeps that lambda convertible to a plain
    // function pointer.
    static int s_Program;
    // The hooks are global, so the destructor puts the previous one back however the test is left,
    // including the early return of the ASSERT inside the loop.
    struct ProgramHook
    {
        ProgramHook() : previous(GetManagedFieldsHooks().transferProgramOf)
        {
            GetManagedFieldsHooks().transferProgramOf = [](ScriptingClassPtr) -> void* { return &s_Program; };
        }
        ~ProgramHook() { GetManagedFieldsHooks().transferProgramOf = previous; }
        void* (*previous)(ScriptingClassPtr);
    } hook;
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> wrongPrograms{0};
    for (int round = 0; round < kRounds; ++round)
    {
        MonoScriptCache* cache = GetOrCreateMonoScriptCache(ScriptTests::Plain::StaticClass(), nullptr, 0);
        const void* kept = cache->transferProgram;
        // Relies on the Release at the end of the previous round having dropped the last
        // reference. A cache that lived on would already hold a program, and the threads would
        // have nothing to race for. The check comes before any thread is started, so returning
        // here leaves none unjoined.
        ASSERT_EQ(kept, nullptr) << "every round binds a new cache";
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                ManagedMonoBehaviourRef holder;
                // A starting gate: each thread counts itself in and spins until all four have
                // built their holder, so that the binds below fall as close together as possible.
                // Without it the first thread could finish before the last one starts.
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                holder.SetScriptCache(cache);
                // Read back through the holder right after its own bind, so a thread that returned
                // from SetScriptCache before the program was stored would see null and be counted.
                const void* program = holder.GetScriptCache()->transferProgram;
                if (program != &s_Program)
                    wrongPrograms.fetch_add(1);
            });
        // The threads use the cache and the gate by reference, and their holders live on their
        // stacks. Joining first means that both are done with before the cache is released and the
        // gate goes out of scope.
        for (std::thread& thread : threads)
            thread.join();
        cache->Release();
    }
    EXPECT_EQ(wrongPrograms.load(), 0);
}

TEST_F(ManagedMonoBehaviourRefTest, RebuildingKeepsAnAddedBehaviourInItsManagers)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "old");
    gameObject.Activate();
    Frame();
    // Kept for after the rebuild, to tell the two instances apart and to check that the old one no
    // longer leads back to the behaviour.
    ScriptingObjectPtr old = behaviour.GetInstance();
    TakeTrace();
    behaviour.GetManagedRef().RebuildInstance(behaviour, Lifecycle::StaticClass());
    EXPECT_TRUE(behaviour.IsAddedToManager());
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(old), nullptr) << "the old instance is unbound";
    ASSERT_NE(behaviour.GetInstance(), old);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(behaviour.GetInstance()), &behaviour);
    // One frame gives one FixedUpdate, one Update and one LateUpdate. A behaviour left in a
    // manager twice would show an event twice, and one that fell out would show none.
    Frame();
    // The new instance has no label yet ("?").
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"old OnDisable", "? OnEnable", "? FixedUpdate", "? Update", "? LateUpdate"}));
}

// Adopting an instance of another class on an added behaviour: the old instance
// leaves with its own class's OnDisable, the new one joins with its class's methods.
TEST_F(ManagedMonoBehaviourRefTest, AdoptingAnInstanceOfAnotherClassDisablesTheOldOneWithItsOwnMethods)
{
    // NoUpdates traces neither an OnDisable nor updates. So when it is the old class no "old
    // OnDisable" may appear, and when it is the new class the trace ends after OnEnable. Calling
    // the methods of the wrong class would show up in one of the two rows.
    const struct
    {
        rt::Class* from;
        rt::Class* to;
        std::vector<std::string> trace;
    } cases[] = {
        {Lifecycle::StaticClass(), NoUpdates::StaticClass(), {"old OnDisable", "new OnEnable"}},
        {NoUpdates::StaticClass(), Lifecycle::StaticClass(), {"new OnEnable", "new FixedUpdate", "new Update", "new LateUpdate"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ScriptingClassGetName(c.to));
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& behaviour = AddScript(gameObject, c.from, "old");
        gameObject.Activate();
        Frame();
        auto* adopted = reinterpret_cast<Traced*>(ScriptingObjectNew(c.to));
        // Set before the instance is handed over, because its OnEnable is already expected under
        // this label.
        adopted->label = reinterpret_cast<System::String*>(ScriptingStringNew("new"));
        TakeTrace();
        behaviour.SetClass(c.to, reinterpret_cast<ScriptingObjectPtr>(adopted));
        EXPECT_TRUE(behaviour.IsAddedToManager());
        Frame();
        EXPECT_EQ(TakeTrace(), c.trace);
        Destroy(gameObject);
        // Destroying the host can trace events as well; they are dropped so that they don't count
        // towards the next case.
        TakeTrace();
    }
}

// Binding an added behaviour to another class, or to a script of another class,
// makes a new instance: the old one leaves with its own class's OnDisable, as
// for an adopted instance.
TEST_F(ManagedMonoBehaviourRefTest, RebindingToAnotherClassDisablesTheOldInstanceWithItsOwnMethods)
{
    const struct
    {
        rt::Class* from;
        rt::Class* to;
        // Chooses between SetScript and SetClass. The expected traces are the same for both ways.
        bool byScript;
        std::vector<std::string> trace;
    } cases[] = {
        {Lifecycle::StaticClass(), NoUpdates::StaticClass(), false, {"old OnDisable", "? OnEnable"}},
        {NoUpdates::StaticClass(), Lifecycle::StaticClass(), false, {"? OnEnable", "? FixedUpdate", "? Update", "? LateUpdate"}},
        {Lifecycle::StaticClass(), NoUpdates::StaticClass(), true, {"old OnDisable", "? OnEnable"}},
        {NoUpdates::StaticClass(), Lifecycle::StaticClass(), true, {"? OnEnable", "? FixedUpdate", "? Update", "? LateUpdate"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(ScriptingClassGetName(c.to)) + (c.byScript ? " by script" : " by class"));
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& behaviour = AddScript(gameObject, c.from, "old");
        gameObject.Activate();
        Frame();
        MonoScript* script = nullptr;
        if (c.byScript)
        {
            // The script gets its class before the trace is drained and before it is bound, so the
            // trace holds only what the binding causes.
            script = NewObject<MonoScript>();
            script->InitFromClass(c.to);
            script->Rebuild(c.to);
        }
        TakeTrace();
        if (c.byScript)
            ASSERT_TRUE(behaviour.SetScript(script));
        else
            behaviour.SetClass(c.to);
        EXPECT_TRUE(behaviour.IsAddedToManager());
        Frame();
        EXPECT_EQ(TakeTrace(), c.trace);
        Destroy(gameObject);
        // The script goes after the game object, so no live behaviour still refers to it when it
        // is destroyed.
        if (script != nullptr)
            Object::DestroyAndUnregister(script);
        TakeTrace();
    }
}

// An old instance whose OnDisable destroys its behaviour as it leaves the
// managers for the swap ends the swap there: nothing goes on with the freed host.
TEST_F(ManagedMonoBehaviourRefTest, AnOldInstanceThatDestroysItsBehaviourOnLeavingEndsTheSwap)
{
    const struct
    {
        const char* how;
        void (*swap)(MonoBehaviour& behaviour);
    } cases[] = {
        {"rebuilt", [](MonoBehaviour& b) { b.GetManagedRef().RebuildInstance(b, Lifecycle::StaticClass()); }},
        {"bound to another class", [](MonoBehaviour& b) { b.SetClass(NoUpdates::StaticClass()); }},
        {"given an instance of another class",
         [](MonoBehaviour& b) { b.SetClass(NoUpdates::StaticClass(), ScriptingObjectNew(NoUpdates::StaticClass())); }},
    };
    // The destruction happens inside the old instance's callback, while the swap that triggered it
    // is still on the call stack.
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "OnDisable")
            DestroyObjectWithChecks(self->Native(), 0);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "old");
        gameObject.Activate();
        Frame();
        // Both values are read before the swap, since the reference to the behaviour dangles
        // afterwards. From then on it is looked up by ID only.
        const int32_t id = behaviour.GetInstanceID();
        const int32_t components = gameObject.GetComponentCount();
        c.swap(behaviour);
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        // Exactly one component fewer: the behaviour is gone, while its game object and the other
        // components stay.
        EXPECT_EQ(gameObject.GetComponentCount(), components - 1);
        // A manager that still held the freed behaviour would reach for it in this frame.
        Frame();
        Destroy(gameObject);
        TakeTrace();
    }
}

// An old instance whose OnDisable turns its behaviour off, or its game object,
// as it leaves the managers for the swap: the new instance stays out of them
// until the behaviour is on again, and then joins once.
TEST_F(ManagedMonoBehaviourRefTest, AnOldInstanceThatTurnsItsBehaviourOffOnLeavingKeepsTheNewOneOut)
{
    const struct
    {
        const char* how;
        void (*swap)(MonoBehaviour& behaviour);
    } swaps[] = {
        {"rebuilt", [](MonoBehaviour& b) { b.GetManagedRef().RebuildInstance(b, Lifecycle::StaticClass()); }},
        {"bound to another class", [](MonoBehaviour& b) { b.SetClass(EarlyLifecycle::StaticClass()); }},
        {"given an instance of another class",
         [](MonoBehaviour& b) { b.SetClass(EarlyLifecycle::StaticClass(), ScriptingObjectNew(EarlyLifecycle::StaticClass())); }},
    };
    // These two steer the hook from outside; as statics they need no capture. The first arms it
    // for a single OnDisable, the second picks what is turned off.
    static bool s_Disabling = false;
    static bool s_ByGameObject = false;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable" || !s_Disabling)
            return;
        // Disarmed before acting, so that an OnDisable raised from within the switch, or later
        // when the game object is destroyed, does not turn anything off again.
        s_Disabling = false;
        if (s_ByGameObject)
            self->Native()->GetGameObjectPtr()->SetActive(false);
        else
            self->Native()->SetEnabled(false);
    };
    // Counts the events that only an instance in the managers gets. The suffix "Update" covers
    // FixedUpdate and LateUpdate too, so {"old OnDisable", "? OnEnable", "? LateUpdate"} gives 2.
    const auto joined = [](const std::vector<std::string>& trace) {
        int count = 0;
        for (const std::string& event : trace)
            count += event.ends_with(" OnEnable") || event.ends_with("Update") ? 1 : 0;
        return count;
    };
    for (bool byGameObject : {false, true})
    {
        for (const auto& c : swaps)
        {
            SCOPED_TRACE(std::string(c.how) + (byGameObject ? ", game object off" : ", behaviour off"));
            GameObject& gameObject = MakeGameObject("Host");
            MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "old");
            gameObject.Activate();
            Frame();
            TakeTrace();
            // Armed only now, so that nothing during the setup can use up the single shot.
            s_Disabling = true;
            s_ByGameObject = byGameObject;
            c.swap(behaviour);
            EXPECT_FALSE(behaviour.IsRegisteredWithManager());
            EXPECT_FALSE(behaviour.IsAddedToManager());
            Frame();
            // The trace was not drained after the swap, so this covers both the swap itself and
            // the frame after it.
            EXPECT_EQ(joined(TakeTrace()), 0) << "nothing of the new instance runs while it is off";
            // Undoes the same switch that the hook used; the other one was never turned off.
            if (byGameObject)
                gameObject.SetActive(true);
            else
                behaviour.SetEnabled(true);
            EXPECT_TRUE(behaviour.IsAddedToManager());
            // Taken before the next frame: OnEnable comes with the switch itself and does not wait
            // for an update.
            const std::vector<std::string> enabling = TakeTrace();
            EXPECT_EQ(std::count(enabling.begin(), enabling.end(), "? OnEnable"), 1);
            Frame();
            const std::vector<std::string> frame = TakeTrace();
            EXPECT_EQ(std::count(frame.begin(), frame.end(), "? Update"), 1);
            Destroy(gameObject);
            TakeTrace();
        }
    }
}

// However the old instance's OnDisable turns its behaviour or game object off,
// or off and on again, it is told once that it leaves each time it was on; the
// new instance then joins in its place when the behaviour is on.
TEST_F(ManagedMonoBehaviourRefTest, AnOldInstanceLeavingForASwapIsDisabledOnceEachTimeItIsOn)
{
    const struct
    {
        const char* how;
        void (*onDisable)(MonoBehaviour& behaviour);
        // Whether the behaviour is on when the callback returns, which decides if the new instance
        // joins.
        bool on;
    } cases[] = {
        {"behaviour off", [](MonoBehaviour& b) { b.SetEnabled(false); }, false},
        {"game object off", [](MonoBehaviour& b) { b.GetGameObjectPtr()->SetActive(false); }, false},
        {"behaviour off and on",
         [](MonoBehaviour& b) {
             b.SetEnabled(false);
             b.SetEnabled(true);
         },
         true},
        {"game object off and on",
         [](MonoBehaviour& b) {
             b.GetGameObjectPtr()->SetActive(false);
             b.GetGameObjectPtr()->SetActive(true);
         },
         true},
    };
    static void (*s_OnDisable)(MonoBehaviour&) = nullptr;
    // The exchange clears the pointer before the call, so the action runs once. In the off and on
    // cases the old instance is enabled again and then disabled a second time for the swap; with
    // the pointer still set, that second OnDisable would start the same round again.
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "OnDisable" && s_OnDisable != nullptr)
            std::exchange(s_OnDisable, nullptr)(*self->Native());
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "old");
        gameObject.Activate();
        Frame();
        TakeTrace();
        s_OnDisable = c.onDisable;
        behaviour.SetClass(EarlyLifecycle::StaticClass());
        const std::vector<std::string> swap = TakeTrace();
        EXPECT_EQ(std::count(swap.begin(), swap.end(), "old OnEnable"), c.on ? 1 : 0);
        // For "behaviour off and on" the old instance gets OnDisable, OnEnable and OnDisable,
        // which is 2 and 1. For "behaviour off" it is already out when the swap goes on, so it is
        // not told again: 1 and 0.
        EXPECT_EQ(std::count(swap.begin(), swap.end(), "old OnDisable"), c.on ? 2 : 1);
        EXPECT_EQ(behaviour.IsAddedToManager(), c.on);
        Frame();
        const std::vector<std::string> frame = TakeTrace();
        EXPECT_EQ(std::count(frame.begin(), frame.end(), "? Update"), c.on ? 1 : 0);
        // Holds whether or not the behaviour is on: the replaced instance must get no update in
        // either case.
        EXPECT_EQ(std::count(frame.begin(), frame.end(), "old Update"), 0);
        Destroy(gameObject);
        TakeTrace();
    }
}

// The warning depends on the managed instance being gone, not on the call itself: the same call is
// silent first and logs once the instance is released.
TEST_F(ManagedMonoBehaviourRefTest, MissingScriptWarnsWithTheGameObjectName)
{
    GameObject& gameObject = MakeGameObject("Orphan");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    behaviour.GetManagedRef().ReportMissingScript(behaviour);
    EXPECT_TRUE(s_Logs.empty()) << "a bound class is not missing";
    behaviour.ReleaseManagedInstance();
    behaviour.GetManagedRef().ReportMissingScript(behaviour);
    EXPECT_EQ(CountLogs("The referenced script on this Behaviour (Game Object 'Orphan') is missing!"), 1);
}

// A game object's name comes from the file, and each of its behaviours with a
// missing script warns with it: the warning quotes at most the name's first
// kilobyte and reads no further, or a long name costs its length per behaviour.
TEST_F(ManagedMonoBehaviourRefTest, MissingScriptWarningsQuoteAndReadAtMostTheStartOfALongName)
{
    // The lengths sit around the limit: 1024 characters are still quoted in full, while 1025 lose
    // exactly one. The megabyte name makes reading past the start visible as whole pages.
    const struct
    {
        size_t length;
        bool whole;
    } cases[] = {{40, true}, {1024, true}, {1025, false}, {1 << 20, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'N');
        GameObject& gameObject = MakeGameObject(name.c_str());
        MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
        behaviour.ReleaseManagedInstance();
        // Setup and earlier cases may have logged; only the warning below should be counted.
        s_Logs.clear();
        {
            // Watches the game object's own copy of the name, not the local string, and its scope
            // spans just the one warning. The mark of 2048 lies above the 1024 quoted characters,
            // so reading a little past the quote is tolerated.
            PageReadCount count(gameObject.GetName(), c.length, 2048);
            behaviour.GetManagedRef().ReportMissingScript(behaviour);
            EXPECT_EQ(count.Read(), 0) << "of " << count.Watched() << " pages past the quoted start";
        }
        // A name shorter than the limit comes back unchanged, so 40 characters stay 40, while 1025
        // become 1024.
        const std::string quoted = name.substr(0, 1024);
        EXPECT_EQ(CountLogs("The referenced script on this Behaviour (Game Object '" + quoted + "') is missing!"), 1);
    }
}

TEST_F(ManagedMonoBehaviourRefTest, StoredReferencesBecomeWrappers)
{
    MonoBehaviour& asset = MakeScriptHost(Asset::StaticClass());
    // The lookup must give the same answers with and without the threaded flag: the existing
    // instance itself for a live object, and null for zero or for an ID that no object has.
    for (uint32_t flags : {0u, kTransferThreadedObjectLookup})
    {
        EXPECT_EQ(InstanceIDToScriptingObject(asset.GetInstanceID(), flags), asset.GetInstance());
        EXPECT_EQ(InstanceIDToScriptingObject(0, flags), nullptr);
        EXPECT_EQ(InstanceIDToScriptingObject(7654321, flags), nullptr);
    }
}

// Read on the main thread while another thread registers and destroys objects,
// growing and shrinking the id table under the lookup.
TEST_F(ManagedMonoBehaviourRefTest, StoredReferencesResolveWhileAnotherThreadResizesTheIDTable)
{
    MonoBehaviour& asset = MakeScriptHost(Asset::StaticClass());
    // A plain int is enough, since the reads run on the main thread and the other thread never
    // touches it.
    int mismatches = 0;
    // The asset exists before the churn begins and outlives it, so each of the 64 lookups per call
    // has one right answer. A null or another object's wrapper means that the lookup saw the table
    // in the middle of a resize.
    ReadWhileAnotherThreadChurnsTheIDTable([&] {
        for (int i = 0; i < 64; ++i)
            mismatches += InstanceIDToScriptingObject(asset.GetInstanceID(), kTransferThreadedObjectLookup) != asset.GetInstance() ? 1 : 0;
    });
    EXPECT_EQ(mismatches, 0);
}
}  // namespace
