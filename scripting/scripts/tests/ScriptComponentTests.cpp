/*
 * Checks which calls a script component gets, how often and in what order, from its awakening to
 * its destruction, including messages, execution order and hooks that disable or destroy objects
 * in mid-call. The tests build game objects through the fixture, drive them with Activate,
 * SetEnabled, Frame or a direct hook call, and mostly compare TakeTrace with the expected entries.
 * To act from inside a script call they set Traced::s_OnEvent, a plain function pointer; its
 * lambda cannot capture, so state for it travels in statics. TakeTrace empties the list, so a bare
 * call drops the events of the preparation before the part under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/types/MessageIdentifier.h"
#include "objects/types/MessageParameterTypes.h"
#include "objects/types/ModuleMessages.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/MonoBehaviourPropertyBinding.h"
#include "scripting/scripts/TypeOrderTable.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace
{
using Trace = std::vector<std::string>;
using namespace LifeTests;

// At namespace scope these exist before SetUpTestSuite resolves the message callbacks. Of the
// five, only OnCount leaves out disabled scripts.
MessageIdentifier kPokeMessage("OnPoke", MessageIdentifier::kSendToScripts);
MessageIdentifier kCountMessage("OnCount", MessageIdentifier::kSendToScripts | MessageIdentifier::kDontSendToDisabled,
                                &MessageParameterType::Int);
MessageIdentifier kSpinMessage("OnSpin", MessageIdentifier::kSendToScripts);
MessageIdentifier kScaleMessage("OnScale", MessageIdentifier::kSendToScripts, &MessageParameterType::Float);
MessageIdentifier kFlagMessage("OnFlag", MessageIdentifier::kSendToScripts, &MessageParameterType::Bool);

class ScriptLifecycleTest : public ScriptComponentTest
{
};

TEST_F(ScriptLifecycleTest, RunsTheEngineOrderAcrossComponentsAndGameObjects)
{
    GameObject& first = MakeGameObject("First");
    AddScript(first, Lifecycle::StaticClass(), "a1");
    AddScript(first, Lifecycle::StaticClass(), "a2");
    GameObject& second = MakeGameObject("Second");
    AddScript(second, Lifecycle::StaticClass(), "b1");
    EXPECT_TRUE(TakeTrace().empty()) << "nothing runs on an inactive game object";

    // Awake and OnEnable run as a pair for each script before the next script is reached, unlike
    // the later phases, which each go over all scripts in turn.
    first.Activate();
    second.Activate();
    EXPECT_EQ(TakeTrace(), (Trace{"a1 Awake", "a1 OnEnable", "a2 Awake", "a2 OnEnable", "b1 Awake", "b1 OnEnable"}));

    // Every Start comes before the first fixed update. The fixture's SetUp has already used up the
    // clock's first frame with its two fixed steps, so one FixedUpdate per script is expected
    // here.
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"a1 Start", "a2 Start", "b1 Start", "a1 FixedUpdate", "a2 FixedUpdate", "b1 FixedUpdate",
                                  "a1 Update", "a2 Update", "b1 Update", "a1 LateUpdate", "a2 LateUpdate", "b1 LateUpdate"}));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"a1 FixedUpdate", "a2 FixedUpdate", "b1 FixedUpdate", "a1 Update", "a2 Update", "b1 Update",
                                  "a1 LateUpdate", "a2 LateUpdate", "b1 LateUpdate"}))
        << "Start runs once";

    Destroy(first);
    EXPECT_EQ(TakeTrace(), (Trace{"a1 OnDisable", "a2 OnDisable", "a1 OnDestroy", "a2 OnDestroy"}));
    // The remaining script goes on alone: the destroyed ones have left the fixed, update and late
    // lists.
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"b1 FixedUpdate", "b1 Update", "b1 LateUpdate"}));
}

TEST_F(ScriptLifecycleTest, DestroyingDisablesEveryScriptBeforeAnyOnDestroy)
{
    GameObject& parent = MakeGameObject("Parent");
    MonoBehaviour& single = AddScript(parent, Lifecycle::StaticClass(), "single");
    AddScript(parent, Lifecycle::StaticClass(), "p");
    GameObject& child = MakeGameObject("Child", &parent);
    AddScript(child, Lifecycle::StaticClass(), "c");
    child.Activate();
    parent.Activate();
    TakeTrace();

    Destroy(single);
    EXPECT_EQ(TakeTrace(), (Trace{"single OnDisable", "single OnDestroy"}));
    // The two left are the Transform and the script "p".
    EXPECT_EQ(parent.GetComponentCount(), 2);

    // The two passes run in opposite directions: OnDisable reaches the child before its parent,
    // OnDestroy the parent before its child.
    Destroy(parent);
    EXPECT_EQ(TakeTrace(), (Trace{"c OnDisable", "p OnDisable", "p OnDestroy", "c OnDestroy"}));
}

TEST_F(ScriptLifecycleTest, ChildrenAwakeBeforeTheirParent)
{
    GameObject& parent = MakeGameObject("Parent");
    AddScript(parent, NoUpdates::StaticClass(), "parent");
    GameObject& child = MakeGameObject("Child", &parent);
    AddScript(child, NoUpdates::StaticClass(), "child");
    child.Activate();
    EXPECT_TRUE(TakeTrace().empty()) << "the parent is inactive";
    parent.Activate();
    EXPECT_EQ(TakeTrace(), (Trace{"child Awake", "child OnEnable", "parent Awake", "parent OnEnable"}));
    // Start keeps the order in which the scripts were enabled, so the child is first here as well.
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"child Start", "parent Start"}));
}

TEST_F(ScriptLifecycleTest, AwakeThatDisablesOrThrowsStopsBeforeOnEnable)
{
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "Awake")
            return;
        // Both scripts share this hook and are told apart by label. Record pushes its entry before
        // the hook runs, so "thrower Awake" is in the trace although the exception then unwinds
        // out of Awake.
        if (self->label->ToUtf8() == "quitter")
            self->Native()->SetEnabled(false);
        else
            rt::ThrowInvalidOperation("awake failed");
    };
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& quitter = AddScript(gameObject, Lifecycle::StaticClass(), "quitter");
    MonoBehaviour& thrower = AddScript(gameObject, Lifecycle::StaticClass(), "thrower");
    gameObject.Activate();
    Frame();
    // Disabling leaves the managers at once, so the awoken script gets OnDisable.
    EXPECT_EQ(TakeTrace(), (Trace{"quitter Awake", "quitter OnDisable", "thrower Awake", "thrower OnDisable"}));
    EXPECT_FALSE(quitter.GetEnabled());
    EXPECT_FALSE(thrower.GetEnabled()) << "a throwing Awake disables the behaviour";
    // The exception ends up in the log once and does not leave Activate, so the frame after it
    // still runs.
    EXPECT_EQ(CountLogs("InvalidOperationException: awake failed"), 1);

    Traced::s_OnEvent = nullptr;
    // The script was disabled before its first OnEnable, so its Start is still due and comes with
    // the next frame.
    quitter.SetEnabled(true);
    EXPECT_EQ(TakeTrace(), Trace{"quitter OnEnable"}) << "Awake is not repeated";
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"quitter Start", "quitter FixedUpdate", "quitter Update", "quitter LateUpdate"}));
}

TEST_F(ScriptLifecycleTest, DisabledScriptAwakesOnlyUntilEnabled)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    behaviour.SetEnabled(false);
    gameObject.Activate();
    Frame();
    EXPECT_EQ(TakeTrace(), Trace{"s Awake"});
    // Start was held back while the script was disabled and runs in the first frame after
    // enabling, ahead of that frame's updates.
    behaviour.SetEnabled(true);
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"s OnEnable", "s Start", "s FixedUpdate", "s Update", "s LateUpdate"}));
    behaviour.SetEnabled(false);
    Frame();
    EXPECT_EQ(TakeTrace(), Trace{"s OnDisable"});
}

// A deactivation walks siblings in turn: one it has yet to reach still holds
// its active flag, but belongs to a tree going inactive. What a script does
// there from an earlier sibling's OnDisable must see it inactive.
GameObject* s_Unreached = nullptr;
TEST_F(ScriptLifecycleTest, ScriptsOnASiblingTheDeactivationHasYetToReachSeeItInactive)
{
    // Each case gives an action to perform on the unreached sibling and the log line expected from
    // it, or null when no line is checked.
    const struct
    {
        const char* what;
        void (*act)(GameObject& unreached);
        const char* log;
    } cases[] = {
        {"a disabled script added there is not awoken",
         [](GameObject& unreached) {
             // Built by hand because AddScript attaches a script while it is still enabled, and
             // this one has to be disabled before it is appended.
             auto* added = static_cast<MonoBehaviour*>(Object::CreateOfType(MonoBehaviour::GetTypeInfo(), &MonoBehaviour::GetTypeInfo(), 0,
                                                                            MemLabelId::BaseObject, kCreateObjectDefault));
             added->SetClass(Lifecycle::StaticClass());
             reinterpret_cast<Traced*>(added->GetInstance())->label = reinterpret_cast<System::String*>(ScriptingStringNew("n"));
             added->SetEnabled(false);
             unreached.AppendComponent(*added);
         },
         nullptr},
        {"a coroutine started there is refused",
         [](GameObject& unreached) {
             auto& b = *static_cast<MonoBehaviour*>(unreached.QueryComponentByType(MonoBehaviour::GetTypeInfo()));
             b.StartCoroutineByName("OnSpin", nullptr);
         },
         "Coroutine 'OnSpin' couldn't be started because the the game object 'B' is inactive!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Carries the action of the current case into the hook below, which cannot capture it.
        static void (*s_Act)(GameObject&) = nullptr;
        s_Act = c.act;
        GameObject& parent = MakeGameObject("Parent");
        GameObject& a = MakeGameObject("A", &parent);
        GameObject& b = MakeGameObject("B", &parent);
        AddScript(a, Lifecycle::StaticClass(), "a");
        AddScript(b, Lifecycle::StaticClass(), "b");
        a.Activate();
        b.Activate();
        parent.Activate();
        TakeTrace();
        // "b" is the sibling reached second, so the hook fires on the OnDisable of "a", while "b"
        // still holds its active flag. The hook clears s_Unreached before acting, so the action
        // runs once.
        s_Unreached = &b;
        Traced::s_OnEvent = [](Traced* self, const std::string& event) {
            if (event == "OnDisable" && self->Native()->GetGameObjectPtr() != s_Unreached && s_Unreached != nullptr)
            {
                GameObject& unreached = *s_Unreached;
                s_Unreached = nullptr;
                s_Act(unreached);
            }
        };
        parent.Deactivate(0);
        Traced::s_OnEvent = nullptr;
        // Neither "n Awake" nor "b OnSpin" may appear. Disabling "n" alone would not keep Awake
        // away, since a disabled script on an active game object still gets it; the inactive tree
        // has to.
        EXPECT_EQ(TakeTrace(), (Trace{"a OnDisable", "b OnDisable"}));
        if (c.log != nullptr)
        {
            EXPECT_EQ(CountLogs(c.log), 1);
        }
        Destroy(parent);
        TakeTrace();
    }
}

TEST_F(ScriptLifecycleTest, OnDisableThatEnablesAgainKeepsTheScriptAdded)
{
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "OnDisable")
            self->Native()->SetEnabled(true);
    };
    GameObject& gameObject = MakeGameObject("Host");
    // No per-frame method: only the delayed call runs its Start.
    MonoBehaviour& behaviour = AddScript(gameObject, Effects::StaticClass(), "e");
    gameObject.Activate();
    EXPECT_EQ(TakeTrace(), (Trace{"e Awake", "e OnEnable"}));

    // OnDisable runs inside this call and enables the script again before the call returns, so the
    // outer call must not go on to remove what the nested one has just kept.
    behaviour.SetEnabled(false);
    EXPECT_EQ(TakeTrace(), (Trace{"e OnDisable", "e OnEnable"}));
    EXPECT_TRUE(behaviour.GetEnabled());
    EXPECT_TRUE(behaviour.IsAddedToManager()) << "enabled again from OnDisable, it stays added";
    // No frame has run since activation, so Start was still due; its arrival shows that the
    // delayed call survived the switch off and on.
    Frame();
    EXPECT_EQ(TakeTrace(), Trace{"e Start"});
}

TEST_F(ScriptLifecycleTest, JoinsOnlyTheManagersOfItsMethods)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, LateOnly::StaticClass(), "late");
    AddScript(gameObject, NoUpdates::StaticClass(), "quiet");
    gameObject.Activate();
    Frame();
    Frame();
    // Two frames give "late" two entries but "quiet" a single Start. "late" was added first yet
    // shows up last, because it has no Awake, OnEnable or Start to trace.
    EXPECT_EQ(TakeTrace(), (Trace{"quiet Awake", "quiet OnEnable", "quiet Start", "late LateUpdate", "late LateUpdate"}));
}

// Once the behaviour managers have shut down, a script enabled then (from an
// OnDisable or OnDestroy during shutdown) is not updated, with an error for
// each update it misses, and still runs its other calls.
TEST_F(ScriptLifecycleTest, EnabledAfterTheBehaviourManagersShutDownJoinsNoUpdate)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "late");
    DestroyBehaviourManagers();
    LogCapture log;
    gameObject.Activate();
    Frame();
    // Start still arrives, since it comes through the delayed calls and not through the behaviour
    // managers that are gone.
    EXPECT_EQ(TakeTrace(), (Trace{"late Awake", "late OnEnable", "late Start"}));
    for (const char* manager : {"there is no BehaviourManager", "there is no FixedBehaviourManager", "there is no LateBehaviourManager"})
        EXPECT_EQ(log.Count(manager), 1) << manager;
    // Puts the managers back for the tests that follow, and lets the next frame show that the new
    // ones do not pick up the script enabled in between.
    CreateBehaviourManagers();
    Frame();
    EXPECT_EQ(TakeTrace(), Trace{}) << "it joined no update meanwhile";
}

TEST_F(ScriptLifecycleTest, LowerExecutionOrderUpdatesFirstAndEqualOrdersInJoinOrder)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "plain1");
    AddScript(gameObject, EarlyLifecycle::StaticClass(), "early");
    AddScript(gameObject, Lifecycle::StaticClass(), "plain2");
    gameObject.Activate();
    Frame();
    // Drops the first frame, whose Start entries would shift the positions used below.
    TakeTrace();
    Frame();
    const Trace trace = TakeTrace();
    // Three scripts with one fixed, one update and one late entry each make nine entries, so those
    // at positions 3 to 5 are the updates. "early" was added second, which shows that its order
    // and not its position put it first.
    const Trace updates(trace.begin() + 3, trace.begin() + 6);
    EXPECT_EQ(updates, (Trace{"early Update", "plain1 Update", "plain2 Update"}));
}

TEST_F(ScriptLifecycleTest, ExecutionOrderComesFromTheScriptOrTheNativeType)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& early = AddScript(gameObject, EarlyLifecycle::StaticClass(), "early");
    MonoBehaviour& plain = AddScript(gameObject, Lifecycle::StaticClass(), "plain");
    TypeOrderTable table(1);
    table.Set(GameObject::GetTypeInfo(), 2, 7);
    // The script's -5 comes from its DefaultExecutionOrder attribute. The game object has no
    // script, so it gets the 7 set in the table for its type, and id 0, which names no object,
    // gives 0.
    EXPECT_EQ(GetExecutionOrder(&table, early.GetInstanceID()), -5);
    EXPECT_EQ(GetExecutionOrder(&table, gameObject.GetInstanceID()), 7);
    EXPECT_EQ(GetExecutionOrder(&table, 0), 0);
    // The type passed in has 7 in the table, yet the result is 0, the order of a script without
    // the attribute.
    EXPECT_EQ(GetExecutionOrderWithType(&table, plain.GetInstanceID(), GameObject::GetTypeInfo()), 0) << "a script's own order wins";
    // The comparison is strict and takes no table: -5 comes before 0, and not the other way round.
    EXPECT_TRUE(CompareExecutionOrder(early.GetInstanceID(), plain.GetInstanceID()));
    EXPECT_FALSE(CompareExecutionOrder(plain.GetInstanceID(), early.GetInstanceID()));
}

TEST_F(ScriptLifecycleTest, LoadedScriptsAwakeByTheirScriptsExecutionOrder)
{
    GameObject& gameObject = MakeGameObject("Host");
    // The game object is already active, so nothing but the queue below decides when the
    // unattached scripts wake.
    gameObject.Activate();
    // The earlier script has the smaller id, which alone would put it last.
    MonoBehaviour& plain = AddScript(gameObject, Lifecycle::StaticClass(), "plain", false);
    MonoBehaviour& early = AddScript(gameObject, EarlyLifecycle::StaticClass(), "early", false);
    // Guards the premise of the test: with the ids the other way round, sorting by id alone would
    // give the expected order too, and the test would prove nothing.
    ASSERT_LT(early.GetInstanceID(), plain.GetInstanceID());
    EXPECT_TRUE(TakeTrace().empty());
    LoadedObjectAwakeQueue queue(MemLabelId::TempAlloc, LoadedObjectAwakeQueue::ScriptOrder::kExecutionOrder);
    // Added in the wrong order on purpose, so a queue that merely kept the order of adding would
    // fail.
    queue.Add(plain);
    queue.Add(early);
    queue.AwakeAll(kDidLoadFromDisk);
    EXPECT_EQ(TakeTrace(), (Trace{"early Awake", "early OnEnable", "plain Awake", "plain OnEnable"}));
}

TEST_F(ScriptLifecycleTest, StartRunsOnceWhenAnUpdateComesBeforeTheDelayedCall)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    gameObject.Activate();
    TakeTrace();
    // This is the Update call, made before a frame has had the chance to run the delayed calls. It
    // finds Start still due and runs it first; the frame below must then not start the script a
    // second time.
    behaviour.NotifyScriptHook0();
    EXPECT_EQ(TakeTrace(), (Trace{"s Start", "s Update"}));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"s FixedUpdate", "s Update", "s LateUpdate"}));
}

// A player loop without the delayed-call steps leaves Start to the first
// per-frame call, and a behaviour enabled after them joins the render-object
// list at once; a Start that disables its behaviour ends that call too.
TEST_F(ScriptLifecycleTest, LazyStartThatDisablesItsBehaviourSkipsTheCallItRanFrom)
{
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "Start")
            self->Native()->SetEnabled(false);
    };
    // One entry for each engine call that can come before the delayed Start, with the name used in
    // failure output.
    const struct
    {
        const char* name;
        void (*call)(MonoBehaviour&);
    } hooks[] = {
        {"Update", [](MonoBehaviour& behaviour) { behaviour.NotifyScriptHook0(); }},
        {"LateUpdate", [](MonoBehaviour& behaviour) { behaviour.NotifyScriptHook1(); }},
        {"FixedUpdate", [](MonoBehaviour& behaviour) { behaviour.NotifyScriptHook2(); }},
        {"OnRenderObject", [](MonoBehaviour& behaviour) { behaviour.CallOnRenderObject(); }},
    };
    for (const auto& hook : hooks)
    {
        SCOPED_TRACE(hook.name);
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
        gameObject.Activate();
        TakeTrace();
        hook.call(behaviour);
        // The entry of the called hook itself is missing: once Start has disabled the behaviour,
        // the call ends without reaching the script's method.
        EXPECT_EQ(TakeTrace(), (Trace{"s Start", "s OnDisable"}));
        EXPECT_FALSE(behaviour.GetEnabled());
        Destroy(gameObject);
        TakeTrace();
    }
}

TEST_F(ScriptLifecycleTest, RenderObjectCallRunsStartFirstAndOnlyOnActiveGameObjects)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    // The game object has not been activated yet, so this call gets as far as Start and stops
    // before OnRenderObject. After activation the same call traces only OnRenderObject, because
    // Start has already run.
    behaviour.CallOnRenderObject();
    EXPECT_EQ(TakeTrace(), Trace{"s Start"}) << "Start runs lazily; the inactive object gets no render call";
    gameObject.Activate();
    TakeTrace();
    behaviour.CallOnRenderObject();
    EXPECT_EQ(TakeTrace(), Trace{"s OnRenderObject"});
    EXPECT_TRUE(IsObjectMonoBehaviour(&behaviour));
    EXPECT_FALSE(IsObjectMonoBehaviour(&gameObject));
    EXPECT_FALSE(IsObjectMonoBehaviour(nullptr));
}

TEST_F(ScriptLifecycleTest, ScriptableObjectHostsAwakeAtCreationAndDisableBeforeDestroy)
{
    MonoBehaviour& asset = MakeScriptHost(Asset::StaticClass());
    // MakeScriptHost leaves the host asleep, so this call stands in for its creation from code.
    asset.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(TakeTrace(), (Trace{"asset Awake", "asset OnEnable"}));
    Frame();
    EXPECT_TRUE(TakeTrace().empty()) << "no game object: no managers";
    // Goes through the fixture's Destroy, which takes the host off m_Hosts and gives it the
    // removal notice that an object without game object would not get.
    Destroy(asset);
    EXPECT_EQ(TakeTrace(), (Trace{"asset OnDisable", "asset OnDestroy"}));
}

TEST_F(ScriptLifecycleTest, NameBelongsToTheGameObjectWhenThereIsOne)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& attached = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    // The name set on an attached script lands on its game object; the host below has none and
    // keeps the name itself.
    attached.SetName("Renamed");
    EXPECT_STREQ(gameObject.GetName(), "Renamed");

    MonoBehaviour& asset = MakeScriptHost(Asset::StaticClass());
    asset.SetName("Preset");
    EXPECT_STREQ(asset.GetName(), "Preset");
}

TEST_F(ScriptLifecycleTest, AnimationCurvesDriveOnlyTheEnabledFlag)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    // Values close to zero count as off whatever their sign: 0.0005 and -0.0009 disable, while
    // -0.002 and 0.5 enable. The limit thus lies between 0.0009 and 0.002 in magnitude.
    const struct
    {
        float value;
        bool enabled;
    } cases[] = {{0.0005f, false}, {-0.002f, true}, {0.0f, false}, {0.5f, true}, {-0.0009f, false}};
    for (const auto& c : cases)
    {
        MonoBehaviourPropertyBinding::SetFloatValue(behaviour, c.value);
        EXPECT_EQ(behaviour.GetEnabled(), c.enabled) << c.value;
        // Reading back gives exactly 1 or 0 and not the value written: after 0.5 it returns 1.
        EXPECT_EQ(MonoBehaviourPropertyBinding::GetFloatValue(behaviour), c.enabled ? 1.0f : 0.0f);
    }
    // The name has to match in case as well, and even the right name is refused when the second
    // argument is true.
    EXPECT_TRUE(MonoBehaviourPropertyBinding::AcceptsBinding("m_Enabled", false));
    EXPECT_FALSE(MonoBehaviourPropertyBinding::AcceptsBinding("m_Enabled", true));
    EXPECT_FALSE(MonoBehaviourPropertyBinding::AcceptsBinding("m_enabled", false));
}

TEST_F(ScriptLifecycleTest, RequiredComponentsComeFromTheScriptsAttributes)
{
    // The attribute manager is global and may exist already. The test removes it at the end only
    // if it made it, and so leaves the state as it found it.
    const bool created = GetManagedAttributeManager() == nullptr;
    if (created)
        CreateManagedAttributeManager();
    dynamic_array<ScriptingClassPtr> required;
    GetRequiredComponentClasses(TestScripts::Mover::StaticClass(), required);
    // An ASSERT and not an EXPECT, because the next line reads element 0.
    ASSERT_EQ(required.size(), 1u);
    EXPECT_EQ(required[0], ZerozaEngine::Behaviour::StaticClass());
    // Emptied so that the check for no requirements cannot be confused by the entry from the call
    // before.
    required.clear();
    GetRequiredComponentClasses(Lifecycle::StaticClass(), required);
    EXPECT_TRUE(required.empty());
    if (created)
        DestroyManagedAttributeManager();
}

TEST_F(ScriptLifecycleTest, EngineMessagesReachEnabledAndDisabledScripts)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "on");
    MonoBehaviour& off = AddScript(gameObject, Lifecycle::StaticClass(), "off");
    gameObject.Activate();
    off.SetEnabled(false);
    TakeTrace();
    // OnPoke lacks the flag that skips disabled scripts, so "off" hears it too; OnCount below has
    // the flag and reaches "on" alone.
    gameObject.SendMessage(kPokeMessage);
    EXPECT_EQ(TakeTrace(), (Trace{"on OnPoke", "off OnPoke"}));

    gameObject.SendMessage(kCountMessage, MessageData{&MessageParameterType::Int, 42, 0});
    EXPECT_EQ(TakeTrace(), Trace{"on OnCount 42"}) << "this message skips disabled scripts and passes its int";
}

// A handler may take the message's value as System.Object, which the method
// cache accepts: it must get that value boxed, not the address of its bits.
TEST_F(ScriptLifecycleTest, EngineMessageValuesReachAnObjectParameterBoxed)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, LooseHandler::StaticClass(), "loose");
    gameObject.Activate();
    // Names the value by the class of its box and only then reads the bits as that type. A null
    // value or a box of another class shows as "not boxed", which matches no expected entry. The
    // result goes through Record, so it lands in the trace under the script's label.
    LooseHandler::s_OnValue = [](LooseHandler* self, const char* message, System::Object* value) {
        const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
        ScriptingClassPtr klass = value != nullptr ? ScriptingObjectGetClass(value) : nullptr;
        const void* bits = klass != nullptr ? ScriptingObjectUnbox(value) : nullptr;
        std::string shown = "not boxed";
        if (klass != nullptr && klass == classes.int32)
            shown = "int " + std::to_string(*static_cast<const int32_t*>(bits));
        else if (klass != nullptr && klass == classes.single)
            shown = "float " + std::to_string(*static_cast<const float*>(bits));
        else if (klass != nullptr && klass == classes.boolean)
            shown = std::string("bool ") + (*static_cast<const bool*>(bits) ? "true" : "false");
        self->Record((std::string(message) + " " + shown).c_str());
    };
    // The value travels as 32 raw bits: -7 is sent as 4294967289 and must arrive as the int -7,
    // and 2.5 is sent as its bit pattern, since a plain conversion to an integer would cut it to
    // 2.
    const struct
    {
        MessageIdentifier& message;
        MessageData data;
        const char* received;
    } cases[] = {
        { kCountMessage, MessageData{ &MessageParameterType::Int, 42, 0 }, "loose OnCount int 42" },
        { kCountMessage, MessageData{ &MessageParameterType::Int, uint32_t(-7), 0 }, "loose OnCount int -7" },
        { kScaleMessage, MessageData{ &MessageParameterType::Float, std::bit_cast<uint32_t>(2.5f), 0 }, "loose OnScale float 2.500000" },
        { kFlagMessage, MessageData{ &MessageParameterType::Bool, 1, 0 }, "loose OnFlag bool true" },
        { kFlagMessage, MessageData{ &MessageParameterType::Bool, 0, 0 }, "loose OnFlag bool false" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.received);
        TakeTrace();
        gameObject.SendMessage(test.message, test.data);
        EXPECT_EQ(TakeTrace(), Trace{ test.received });
    }
    // The fixture does not reset this hook between tests, so the test that sets it also clears it.
    LooseHandler::s_OnValue = nullptr;
}

TEST_F(ScriptLifecycleTest, ScriptBoundAfterAttachingJoinsTheMessageMaskWhenAwoken)
{
    GameObject& gameObject = MakeGameObject("Host");
    // A null class attaches a behaviour that has no script yet, so the label is not used and no
    // message handler can be found.
    MonoBehaviour& behaviour = AddScript(gameObject, nullptr, "w");
    // The mask has 32 bits, so a message takes the bit of its id modulo 32; an id of 35 would use
    // bit 3.
    const uint32_t bit = 1u << (kOnWillRenderObject.messageID % 32);
    // Guards the premise: if the bit were set already, the final check would pass without the
    // script having added anything.
    ASSERT_EQ(gameObject.GetMessageMask() & bit, 0u);

    behaviour.SetClass(Watcher::StaticClass());
    // Setting the class comes after attaching here, so waking is what has to bring the game
    // object's mask up to date.
    behaviour.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(gameObject.GetMessageMask() & bit, bit);
}

TEST_F(ScriptLifecycleTest, MessageHandlerReturningAnEnumeratorStartsACoroutine)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, NoUpdates::StaticClass(), "quiet");
    MonoBehaviour& spinner = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    gameObject.Activate();
    // Gets Start out of the way, so that the trace after the message holds nothing but the
    // message's own effects.
    Frame();
    TakeTrace();
    gameObject.SendMessage(kSpinMessage);
    // The coroutine runs up to its first yield inside SendMessage, which puts step 0 in the trace
    // before any frame has passed.
    EXPECT_EQ(TakeTrace(), (Trace{"s OnSpin", "s step 0"}));
    EXPECT_FALSE(spinner.GetCoroutineList().empty());
    Frame();
    const Trace trace = TakeTrace();
    // Searched for and not compared as a whole, because the frame also traces the script's
    // updates. Step 1 is the call in which the sequence ends, after which the coroutine leaves the
    // list.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "s step 1"), trace.end());
    EXPECT_TRUE(spinner.GetCoroutineList().empty());
}

// A behaviour destroyed again while its destroy hook runs, by its removal
// notice directly or by its hook destroying its own game object, refuses it
// with the error, and the script hears its destroy once.
TEST_F(ScriptLifecycleTest, DestroyingAgainWhileDestroyingIsRefused)
{
    using Again = void (*)(MonoBehaviour&);
    // The flag picks what is destroyed from outside: the behaviour, or else its game object. The
    // function is what the script then tries from its own OnDestroy.
    const struct Case
    {
        const char* name;
        bool destroyTheBehaviour;
        Again again;
    } cases[] = {
        {"its removal notice", false, [](MonoBehaviour& b) { b.BeforeRemove(); }},
        {"its game object", true, [](MonoBehaviour& b) { DestroyObjectWithChecks(b.GetGameObjectPtr(), 0); }},
    };
    static Again s_Again = nullptr;
    // If the second attempt were let through, OnDestroy would run again and come back here, so the
    // single "s OnDestroy" expected below also shows that there is no recursion.
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "OnDestroy")
            s_Again(*self->Native());
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Again = c.again;
        // Under a root of the fixture's, which its hook cannot destroy.
        GameObject& root = MakeGameObject("Root");
        GameObject& gameObject = MakeGameObject("Host", &root);
        MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
        gameObject.Activate();
        root.Activate();
        TakeTrace();
        // Both cases expect the same message exactly once, so the log of the first must not be
        // counted in the second.
        s_Logs.clear();
        if (c.destroyTheBehaviour)
            DestroyObjectWithChecks(&behaviour, 0);
        else
            Destroy(gameObject);
        EXPECT_EQ(TakeTrace(), (Trace{"s OnDisable", "s OnDestroy"}));
        EXPECT_EQ(CountLogs("DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour"), 1);
    }
}

// A script that destroys its own component from one of its hooks: the hook
// stops there, the other script of the game object goes on, nothing touches
// the freed behaviour. Start runs lazily from the first Update call here, and
// OnDisable comes from disabling the component.
TEST_F(ScriptLifecycleTest, ScriptDestroyingItsOwnComponentInAHookStopsThere)
{
    static std::string s_DoomedEvent;
    struct Case
    {
        const char* event;
        Trace trace;
    };
    // Destroying runs OnDisable and OnDestroy nested inside the hook, so they follow the doomed
    // event directly. In the Awake row OnDisable comes although OnEnable never ran; in the
    // OnDisable row it is already running and is not repeated. The entries of "t" are the same in
    // every row, only placed differently.
    const Case cases[] = {
        {"Awake", {"s Awake", "s OnDisable", "s OnDestroy", "t Awake", "t OnEnable", "t Start", "t Update", "t OnDisable"}},
        {"OnEnable", {"s Awake", "s OnEnable", "s OnDisable", "s OnDestroy", "t Awake", "t OnEnable", "t Start", "t Update", "t OnDisable"}},
        {"Start", {"s Awake", "s OnEnable", "t Awake", "t OnEnable", "s Start", "s OnDisable", "s OnDestroy", "t Start", "t Update", "t OnDisable"}},
        {"Update", {"s Awake", "s OnEnable", "t Awake", "t OnEnable", "s Start", "s Update", "s OnDisable", "s OnDestroy", "t Start", "t Update", "t OnDisable"}},
        {"OnDisable", {"s Awake", "s OnEnable", "t Awake", "t OnEnable", "s Start", "s Update", "t Start", "t Update", "s OnDisable", "s OnDestroy", "t OnDisable"}},
    };
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        // Only "s" is doomed; without the label test the survivor would destroy itself at the same
        // event. The check for a native side keeps null from being passed to the destroy call.
        if (event == s_DoomedEvent && self->label->ToUtf8() == "s" && self->Native() != nullptr)
            DestroyObjectWithChecks(self->Native(), 0);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        s_DoomedEvent = c.event;
        GameObject& gameObject = MakeGameObject("Host");
        const int32_t doomed = AddScript(gameObject, Lifecycle::StaticClass(), "s").GetInstanceID();
        MonoBehaviour& survivor = AddScript(gameObject, Lifecycle::StaticClass(), "t");
        gameObject.Activate();
        // Ids and not pointers, because the first script may be freed during any of these steps. A
        // destroyed object's id no longer resolves, so the cast gives null and the script is
        // skipped.
        const int32_t ids[] = {doomed, survivor.GetInstanceID()};
        for (int32_t id : ids)
        {
            if (auto* behaviour = dynamic_instanceID_cast<MonoBehaviour>(id))
                behaviour->NotifyScriptHook0();
        }
        for (int32_t id : ids)
        {
            if (auto* behaviour = dynamic_instanceID_cast<MonoBehaviour>(id))
                behaviour->SetEnabled(false);
        }
        EXPECT_EQ(TakeTrace(), c.trace);
        EXPECT_EQ(Object::IDToPointer(doomed), nullptr);
        // The Transform and the survivor remain.
        EXPECT_EQ(gameObject.GetComponentCount(), 2);
        Destroy(gameObject);
        TakeTrace();
    }
}

// A hook run by the game object's activation may destroy that game object, or
// a child the activation has yet to reach: the activation ends there.
TEST_F(ScriptLifecycleTest, ActivationHookDestroyingAGameObjectStopsThere)
{
    static std::string s_Event;
    static int32_t s_Victim;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == s_Event && self->label->ToUtf8() == "s")
            if (Object* victim = Object::IDToPointer(std::exchange(s_Victim, 0)))
                DestroyObjectWithChecks(victim, 0);
    };
    for (const char* event : {"Awake", "OnEnable"})
    {
        for (bool own : {true, false})
        {
            SCOPED_TRACE(std::string(event) + (own ? " own" : " child"));
            s_Event = event;
            GameObject& root = MakeGameObject("Root");
            root.Activate();
            GameObject& parent = MakeGameObject("Parent", &root);
            GameObject& child = MakeGameObject("Child", &parent);
            AddScript(child, Lifecycle::StaticClass(), "c");
            child.Activate();
            // In the "own" case both scripts sit on the parent and "s" destroys the object it
            // belongs to. Otherwise they sit on a second child of the parent, and "s" destroys its
            // sibling.
            GameObject& host = own ? parent : MakeGameObject("Host", &parent);
            AddScript(host, Lifecycle::StaticClass(), "s");
            AddScript(host, Lifecycle::StaticClass(), "t");
            if (!own)
                host.Activate();
            s_Victim = own ? parent.GetInstanceID() : child.GetInstanceID();
            // Read beforehand, since the parent may be freed by the time Activate returns.
            const int32_t parentID = parent.GetInstanceID();
            parent.Activate();
            Frame();
            Frame();
            const Trace trace = TakeTrace();
            const auto count = [&](const char* entry) { return std::count(trace.begin(), trace.end(), entry); };
            EXPECT_EQ(count("c Update"), 0) << "the destroyed child is never updated";
            EXPECT_EQ(count("c OnDestroy"), 1);
            // Its own game object gone, the next script is never woken; else it runs on.
            EXPECT_EQ(count("t Awake"), own ? 0 : 1);
            // Two frames have run, so a living "t" has been updated twice.
            EXPECT_EQ(count("t Update"), own ? 0 : 2);
            EXPECT_EQ(Object::IDToPointer(parentID) == nullptr, own);
            // The root is never the victim, so it is there in all four runs and takes along
            // whatever is left below it.
            Destroy(root);
        }
    }
    Traced::s_OnEvent = nullptr;
}

// An update call may disable or destroy a script the list has yet to reach:
// that script gets no more calls from that list this frame. Turned off and on
// again, it rejoins as a new one does: the lists that start later call it.
TEST_F(ScriptLifecycleTest, ScriptsChangedByAnEarlierUpdateOfTheSameFrame)
{
    using Change = void (*)(MonoBehaviour& later);
    static Change s_Change;
    static MonoBehaviour* s_Later;
    const struct
    {
        const char* name;
        Change change;
        bool rejoins;
    } cases[] = {
        {"disable", [](MonoBehaviour& b) { b.SetEnabled(false); }, false},
        {"destroy", [](MonoBehaviour& b) { DestroyObjectWithChecks(&b, 0); }, false},
        {"disable and enable", [](MonoBehaviour& b) { b.SetEnabled(false); b.SetEnabled(true); }, true},
    };
    // The script "a" was added first, so its Update runs before the one of "b". Taking s_Later out
    // of the static makes the change happen in one frame only and leaves no pointer to a script
    // that may be gone.
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "Update" && self->label->ToUtf8() == "a" && s_Later != nullptr)
            s_Change(*std::exchange(s_Later, nullptr));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& gameObject = MakeGameObject("Host");
        AddScript(gameObject, Lifecycle::StaticClass(), "a");
        MonoBehaviour& later = AddScript(gameObject, Lifecycle::StaticClass(), "b");
        gameObject.Activate();
        // A full frame first, so both scripts are started and sit in all lists when the change
        // comes.
        Frame();
        TakeTrace();
        s_Change = c.change;
        s_Later = &later;
        Frame();
        const Trace trace = TakeTrace();
        // Holds for the third case as well: a script that leaves and rejoins while the update list
        // is running is not visited again by that run.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "b Update"), 0);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "a LateUpdate"), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "b LateUpdate"), c.rejoins ? 1 : 0) << "the late list starts after it rejoined";
        Frame();
        const Trace next = TakeTrace();
        // From the next frame on, the script that was switched off and on is updated as usual,
        // while the disabled and the destroyed one stay silent.
        EXPECT_EQ(std::count(next.begin(), next.end(), "b Update"), c.rejoins ? 1 : 0);
        Destroy(gameObject);
        TakeTrace();
    }
    Traced::s_OnEvent = nullptr;
}

// OnDisable or OnDestroy run by a destruction may make a new game object with
// a script: it wakes and is updated like any other, and the destruction ends.
TEST_F(ScriptLifecycleTest, DestroyHookMakingAGameObjectWakesItAndFinishes)
{
    static ScriptLifecycleTest* s_Test;
    static std::string s_Hook;
    static GameObject* s_Made;
    // The hook cannot capture the fixture, but it needs it to make game objects and scripts.
    s_Test = this;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != s_Hook || self->label->ToUtf8() != "s")
            return;
        // Cleared before anything is made, so the hook acts once per round.
        s_Hook.clear();
        GameObject& made = s_Test->MakeGameObject("Made");
        s_Test->AddScript(made, Lifecycle::StaticClass(), "m");
        s_Made = &made;
        made.Activate();
    };
    for (const char* hook : {"OnDisable", "OnDestroy"})
    {
        SCOPED_TRACE(hook);
        s_Hook = hook;
        GameObject& root = MakeGameObject("Root");
        root.Activate();
        GameObject& doomed = MakeGameObject("Doomed", &root);
        AddScript(doomed, Lifecycle::StaticClass(), "s");
        doomed.Activate();
        Frame();
        TakeTrace();
        const int32_t id = doomed.GetInstanceID();
        // The object is a child and so not in m_Roots, which lets the test destroy it directly.
        // Its id is taken beforehand, as the reference is dead afterwards.
        DestroyObjectWithChecks(&doomed, 0);
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        Trace trace = TakeTrace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "s OnDestroy"), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "m Awake"), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "m OnEnable"), 1);
        // The new script was woken in the middle of a destruction; this frame shows that it joined
        // the update list all the same and that the destroyed one left it.
        Frame();
        trace = TakeTrace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "m Update"), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "s Update"), 0);
        Destroy(root);
        // The object made by the hook has no parent, so it is a root of its own and does not go
        // with the root destroyed above.
        if (GameObject* made = std::exchange(s_Made, nullptr))
            Destroy(*made);
        TakeTrace();
    }
    Traced::s_OnEvent = nullptr;
}
}  // namespace
