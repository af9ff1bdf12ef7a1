/*
 * Builds the world that the script component tests run in: managers, player loop steps, game
 * objects and script hosts, made for each test and torn down after it. Game objects without a
 * parent go into m_Roots and hosts from MakeScriptHost into m_Hosts; TearDown destroys whatever
 * those lists still hold, so a test that destroys a listed object itself has to do it through
 * Destroy, which takes it off the list first. SetUpTestSuite readies the global type and message
 * registries that each SetUp builds on. Frame drives one pass of the player loop, and TakeTrace
 * then collects what the scripts recorded during it.
 */
#include "scripting/scripts/tests/ScriptComponentTest.h"

#include <cstring>

#include "core/threads/Thread.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/TypeRegistry.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/playerloop/DefaultPlayerLoopSteps.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/playerloop/TimeManager.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/Coroutine.h"
#include "scripting/scripts/ScriptPlayerLoopSteps.h"
#include "sdk/runtime/Gc.h"

namespace
{
    // Given to the clock as its capture delta, so a frame advances time by the same amount however
    // long it really takes.
    constexpr float kFrameTime = 0.02f;

    // The cast is unchecked but fits, since the object is created from T's own type info.
    template<typename T>
    T* NewObject()
    {
        return static_cast<T*>(
            Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    // Valid only between SetUp and TearDown. RunEndOfFrameCalls needs gDelayedCalls at file scope,
    // as a loop step is a plain function without arguments.
    TimeManager* gTime = nullptr;
    DelayedCallManager* gDelayedCalls = nullptr;

    // Stands in for the player's frame-complete step, which owns the cell and
    // runs the end-of-frame delayed calls.
    void RunEndOfFrameCalls() { gDelayedCalls->RunDueCalls(kResumeEndOfFrame); }

    // Takes components from the back, so the Transform, which is inserted first, goes last. Each
    // one leaves the list before it is destroyed, so the list never holds a freed pointer.
    void DestroyComponents(GameObject& gameObject)
    {
        while (gameObject.GetComponentCount() > 0)
        {
            Zeroza::Component* component = gameObject.ComponentAt(gameObject.GetComponentCount() - 1);
            gameObject.EraseComponentAt(gameObject.GetComponentCount() - 1);
            Object::DestroyAndUnregister(component);
        }
    }

    // Destroys children before their parent. The loop reads the last child again until none is
    // left, so it depends on a destroyed child unlinking itself from this Transform. It recurses
    // once per level of the tree, which is why very deep chains must not be left to it.
    void DestroyTree(GameObject& gameObject)
    {
        Transform* transform = gameObject.GetTransform();
        while (transform != nullptr && !transform->GetChildren().empty())
            DestroyTree(*transform->GetChildren().back()->GetGameObjectPtr());
        gameObject.MarkBeingDestroyed();
        DestroyComponents(gameObject);
        Object::DestroyAndUnregister(&gameObject);
    }
}

void ScriptComponentTest::SetUpTestSuite()
{
    ScriptingTest::SetUpTestSuite();
    // The registries set up below are global, so only the first suite of the process fills them;
    // the base set-up above still runs for every suite.
    static bool started = false;
    if (started)
        return;
    started = true;
    SetCurrentThreadAsMainThread();
    GetMessageHandlerRegistry().SetRoot(&Object::GetTypeInfo());
    GetTypeRegistry()->CallInitializeCallbacks();
    GetTypeRegistry()->CallPostInitializeCallbacks();
    GetMessageHandlerRegistry().ResolveMessageCallbacks();
    // The scripting manager runs this hook when it loads: the serialization of
    // managed fields registers the transfer kinds that script fields need.
    const MonoManager::AssembliesOpenedHook assembliesOpened = MonoManager::SetAssembliesOpenedHook(nullptr);
    // Setting the hook returns the previous one, so swapping in null was a way to read it; this
    // puts it back before it is used.
    MonoManager::SetAssembliesOpenedHook(assembliesOpened);
    // A failed ASSERT returns from the function, so a null hook is never called.
    ASSERT_NE(assembliesOpened, nullptr);
    assembliesOpened();
}

void ScriptComponentTest::SetUp()
{
    ScriptingTest::SetUp();
    gDelayedCalls = NewObject<DelayedCallManager>();
    SetManagerInContext(ManagerContext::kDelayedCallManager, gDelayedCalls);
    gTime = NewObject<TimeManager>();
    gTime->SetCaptureDeltaTime(kFrameTime);
    SetManagerInContext(ManagerContext::kTimeManager, gTime);
    CleanupPlayerLoop();
    RegisterDefaultPlayerLoopCallbacks();
    RegisterScriptPlayerLoopSteps();
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete, &RunEndOfFrameCalls);
    PlayerLoopServices services;
    services.isWorldPlaying = [] { return true; };
    SetPlayerLoopServices(services);
    // The trace and these hooks are statics that outlive a test, so leftovers of an earlier one
    // are dropped before the first frame runs.
    LifeTests::Trace().clear();
    LifeTests::Traced::s_OnEvent = nullptr;
    LifeTests::Runner::s_StartRoutine = nullptr;
    LifeTests::Asset::s_OnEvent = nullptr;
    LifeTests::Sequence::s_OnStep = nullptr;
    LifeTests::Sequence::s_OnCurrent = nullptr;
    // The clock's first frame catches up with two fixed steps; later frames take one.
    Frame();
}

void ScriptComponentTest::TearDown()
{
    // Newest root first, and all of them before the managers below, which their scripts may still
    // need while being destroyed.
    for (auto it = m_Roots.rbegin(); it != m_Roots.rend(); ++it)
        DestroyTree(**it);
    for (MonoBehaviour* host : m_Hosts)
    {
        // Called by hand before the destroy, as Destroy does for a behaviour without a game
        // object.
        host->BeforeRemove();
        Object::DestroyAndUnregister(host);
    }
    // Comes before the manager's destruction, because the step dereferences gDelayedCalls.
    UnregisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete, &RunEndOfFrameCalls);
    Object::DestroyAndUnregister(gDelayedCalls);
    SetManagerInContext(ManagerContext::kDelayedCallManager, nullptr);
    Object::DestroyAndUnregister(gTime);
    SetManagerInContext(ManagerContext::kTimeManager, nullptr);
    CleanupPlayerLoop();
    SetPlayerLoopServices(PlayerLoopServices());
    LifeTests::Traced::s_OnEvent = nullptr;
    LifeTests::Runner::s_StartRoutine = nullptr;
    LifeTests::Asset::s_OnEvent = nullptr;
    LifeTests::Sequence::s_OnStep = nullptr;
    LifeTests::Sequence::s_OnCurrent = nullptr;
    // Released coroutine records wait for their managed wrappers' finalizers.
    ScriptingGCCollect(0);
    rt::WaitForPendingFinalizers();
    ScriptingTest::TearDown();
}

// Only parentless objects are listed in m_Roots: a child is destroyed along with its parent, so
// listing it too would destroy it twice.
GameObject& ScriptComponentTest::MakeGameObject(const char* name, GameObject* parent)
{
    GameObject* gameObject = NewObject<GameObject>();
    gameObject->Reset();
    gameObject->SetName(name);
    gameObject->InsertTransformFirst(*NewObject<Transform>());
    if (parent != nullptr)
        gameObject->GetTransform()->SetParent(parent->GetTransform());
    else
        m_Roots.push_back(gameObject);
    return *gameObject;
}

// The count includes the returned object: with levels 3, one object is made here and two more in
// the loop, each below the last. Levels of 0 or 1 both give a single object.
GameObject& ScriptComponentTest::MakeChain(GameObject& parent, int levels)
{
    GameObject* bottom = &MakeGameObject("level", &parent);
    for (int i = 1; i < levels; ++i)
    {
        // Linked without a re-parent, which would walk the chain above each time.
        GameObject* next = NewObject<GameObject>();
        next->Reset();
        next->SetName("level");
        next->InsertTransformFirst(*NewObject<Transform>());
        next->GetTransform()->AttachClonedSubtree(bottom->GetTransform());
        bottom = next;
    }
    return *bottom;
}

// Round-trips the object through its serialized form and skips the awake step. A failed read fails
// the test but still returns the object, as EXPECT does not leave the function.
GameObject& ScriptComponentTest::ReadNotYetAwoken(GameObject& source)
{
    GameObject* loaded = NewObject<GameObject>();
    EXPECT_TRUE(ReadObject(WriteObject(source), *loaded));
    return *loaded;
}

MonoBehaviour& ScriptComponentTest::AddScript(GameObject& gameObject, rt::Class* klass, const char* label, bool attach)
{
    MonoBehaviour* behaviour = NewObject<MonoBehaviour>();
    behaviour->SetClass(klass);
    ScriptingObjectPtr instance = behaviour->GetInstance();
    // With a null class there may be no instance, and only classes derived from Traced have a
    // label, so the unchecked cast needs both tests. The label is set before attaching, so events
    // recorded while attaching already carry it.
    if (instance != nullptr && ScriptingClassIsSubclassOf(ScriptingObjectGetClass(instance), LifeTests::Traced::StaticClass()))
        reinterpret_cast<LifeTests::Traced*>(instance)->label = reinterpret_cast<System::String*>(ScriptingStringNew(label));
    if (attach)
        gameObject.AppendComponent(*behaviour);
    else
        gameObject.AppendComponentPairUnattached(*behaviour);
    return *behaviour;
}

// The host is not woken here; a test that wants its Awake calls AwakeFromLoad.
MonoBehaviour& ScriptComponentTest::MakeScriptHost(rt::Class* klass)
{
    MonoBehaviour* behaviour = NewObject<MonoBehaviour>();
    behaviour->SetClass(klass);
    m_Hosts.push_back(behaviour);
    return *behaviour;
}

void ScriptComponentTest::Destroy(GameObject& gameObject)
{
    // Erased first so that TearDown does not destroy it again. For a child object the erase finds
    // nothing.
    std::erase(m_Roots, &gameObject);
    DestroyObjectWithChecks(&gameObject, 0);
}

void ScriptComponentTest::Destroy(MonoBehaviour& behaviour)
{
    // Without a game object the behaviour may be one of m_Hosts, so it is unlisted and told of its
    // removal by hand. An attached one goes straight to the checked destroy.
    if (behaviour.GetGameObjectPtr() == nullptr)
    {
        std::erase(m_Hosts, &behaviour);
        behaviour.BeforeRemove();
    }
    DestroyObjectWithChecks(&behaviour, 0);
}

// Takes at most three values, one per slot, because MoveNext indexes a three-entry array with
// every index below count. The index stays at a new object's zero, so the first step traces as
// step 0.
LifeTests::Sequence* ScriptComponentTest::NewSequence(const char* label, std::vector<System::Object*> values)
{
    auto* sequence = rt::New<LifeTests::Sequence>();
    sequence->label = reinterpret_cast<System::String*>(ScriptingStringNew(label));
    System::Object** slots[] = {&sequence->v0, &sequence->v1, &sequence->v2};
    for (size_t i = 0; i < values.size() && i < 3; ++i)
        *slots[i] = values[i];
    sequence->count = static_cast<int32_t>(values.size());
    return sequence;
}

void ScriptComponentTest::Frame()
{
    ApplyPendingPlayerLoop();
    PlayerLoop();
}

std::vector<std::string> ScriptComponentTest::TakeTrace()
{
    std::vector<std::string> trace;
    // The swap hands out the events and empties the shared list at once, so a bare call serves to
    // discard them.
    trace.swap(LifeTests::Trace());
    return trace;
}
