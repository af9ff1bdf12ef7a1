#pragma once

// The native object behind every script component: a Behaviour whose life-cycle
// calls, per-frame hooks and engine messages go to a managed script instance.
// Without a game object it hosts ScriptableObject and StateMachineBehaviour
// instances. Main thread only.

#include <cstdint>

#include "core/strings/String.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/managers/BehaviourListNode.h"
#include "objects/types/LinkedList.h"
#include "scripting/scripts/ManagedMonoBehaviourRef.h"
#include "scripting/scripts/MonoScriptCache.h"

class Coroutine;
class MonoScript;
struct MessageData;
struct ObjectGUIState;

class MonoBehaviour : public Behaviour
{
    VISTREL_CLASS(MonoBehaviour, Behaviour)
    VISTREL_DECLARE_TRANSFER
public:
    explicit MonoBehaviour(MemLabelId label);
    ~MonoBehaviour() override;

    // Object
    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    bool IsScriptBacked() const override { return true; }
    const char* GetName() const override;
    void SetName(const char* name) override;
    bool HasScriptSerializedData() const override { return true; }

    // Component and Behaviour
    uint32_t GetHandledMessageMask() const override;
    void BeforeRemove() override;
    bool HearsRemovalNoticeAgain() const override { return true; }
    void Deactivate(int32_t mode) override;
    void NotifyScriptHook0() override { CallUpdateMethod(kScriptMethodUpdate); }
    void NotifyScriptHook2() override { CallUpdateMethod(kScriptMethodFixedUpdate); }
    void NotifyScriptHook1() override { CallUpdateMethod(kScriptMethodLateUpdate); }
    void AddToManager() override;
    void RemoveFromManager() override;
    // Off its lists and its camera without a script call: for an instance being
    // replaced that turns itself on again each time it is told it leaves.
    void LeaveListsAndCamera();

    // The script
    ManagedMonoBehaviourRef& GetManagedRef() { return m_Ref; }
    const ManagedMonoBehaviourRef& GetManagedRef() const { return m_Ref; }
    // Binds the class's shared cache and a new instance of the class (or `instance`, when given).
    void SetClass(ScriptingClassPtr klass, ScriptingObjectPtr instance = nullptr);
    // Binds the script's class and a new instance; false when the script does not fit this host.
    bool SetScript(MonoScript* script);
    int32_t GetScriptInstanceID() const { return m_Ref.GetScriptInstanceID(); }
    ScriptingClassPtr GetClass() const { return m_Ref.GetClass(); }
    ScriptingObjectPtr GetInstance() const { return m_Ref.GetInstance(*this); }
    // False once the instance's native pointer is gone (the behaviour was destroyed).
    bool IsInstanceBound() const;
    void ReleaseManagedInstance() { m_Ref.Release(*this); }
    bool IsStateMachineBehaviour() const
    {
        const MonoScriptCache* cache = m_Ref.GetScriptCache();
        return cache != nullptr && cache->isStateMachineBehaviour != 0;
    }
    // Before an unload: scriptable objects and detached state-machine scripts are disabled; whether still bound.
    bool NotifyBeforeUnload();
    int32_t GetScriptType() const;
    bool HasMethod(int32_t slot) const { return m_Ref.GetMethod(slot) != nullptr; }

    // Script calls
    void CallAwake();
    void CallUpdateMethod(int32_t slot);
    void CallOnRenderObject();
    // The camera's image-effect filter: OnRenderImage with the wrappers of both textures.
    static void RenderImageFilter(MonoBehaviour* behaviour, Object* source, Object* destination);
    // One OnGUI pass for the GUI module; false without an instance or without OnGUI.
    virtual bool DoGUI(int32_t layout, int32_t skin, int32_t display);
    // The GUI module's state for this behaviour, created on first use.
    ObjectGUIState& GetOrCreateGUIState();
    // The delayed-call callback that runs Start once.
    static int32_t DelayedStart(Object* object, void* userData);
    // One argument at most; mismatched parameter lists are logged and nothing is called.
    ScriptingObjectPtr InvokeMethodWithArgument(ScriptingMethodPtr method, ScriptingObjectPtr argument,
                                                ScriptingExceptionPtr& exception);
    // Logs an exception; a returned enumerator starts a coroutine, which is answered.
    Coroutine* InvokeMethodOrStartCoroutine(ScriptingMethodPtr method, ScriptingObjectPtr argument);
    static void HandleEngineMessage(Object* target, int32_t messageID, const MessageData& data);
    static bool CanHandleEngineMessage(Object* target, int32_t messageID, const MessageData& data);

    // Coroutines, oldest first
    ListHead& GetCoroutineList() { return m_Coroutines; }
    Coroutine* StartCoroutineByName(const char* name, ScriptingObjectPtr argument);
    Coroutine* StartCoroutineFromMethodResult(ScriptingMethodPtr method, ScriptingObjectPtr result);
    // The managed face of StartCoroutine(IEnumerator): the managed Coroutine or null.
    ScriptingObjectPtr StartCoroutineManaged2(ScriptingObjectPtr enumerator);
    ScriptingObjectPtr StartCoroutineManaged(const char* name, ScriptingObjectPtr argument);
    bool TryCreateAndRunCoroutine(ScriptingObjectPtr enumerator, ScriptingMethodPtr startMethod, Coroutine*& coroutine);
    void StopCoroutine(Coroutine* coroutine);
    void StopCoroutineFromEnumerator(ScriptingObjectPtr enumerator);
    void StopCoroutineByName(const char* name);
    void StopAllCoroutines();

    bool GetUseGUILayout() const { return m_UseGUILayout != 0; }
    void SetUseGUILayout(bool value) { m_UseGUILayout = value; }
    bool IsAddedToManager() const { return m_IsAdded != 0; }
    // The GUI module's answer for the script class, asked when the behaviour joins its list.
    int32_t GetGUIMask() const { return m_GUIMask; }

private:
    bool IsGameObjectActive() const;
    // A script call may destroy the behaviour it was made on. Whether it is still there, found by
    // the instance id taken before the call; the second form also wants its instance bound.
    static bool StillExists(const MonoBehaviour* behaviour, int32_t instanceID);
    static bool SurvivedScriptCall(const MonoBehaviour* behaviour, int32_t instanceID);
    // Calls a method of the script with the behaviour as log context; true when it threw.
    bool CallMethod(ScriptingMethodPtr method);
    bool CallMethodIfPresent(int32_t slot);
    // Runs Start once; false when that call destroyed the behaviour or unbound its instance.
    bool CallLazyStart();
    // Before a call made from one of the behaviour's lists: false when Start,
    // run lazily here, destroyed the behaviour, disabled it or deactivated its
    // game object (off that list).
    bool CallLazyStartForListCall();
    void AddToBehaviourLists();
    void UnlinkFromBehaviourLists();
    void AddImageEffect();
    void RemoveImageEffect();

    core::string m_Name;
    ListHead m_Coroutines;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
    ListNode m_GUINode;
    ManagedMonoBehaviourRef m_Ref;
    ListNode m_RenderObjectNode;
    ObjectGUIState* m_GUIState = nullptr;
    int32_t m_GUIMask = 1;
    uint8_t m_DidAwake = 0;
    uint8_t m_DidStart = 0;
    uint8_t m_UseGUILayout = 1;
    uint8_t m_IsDestroying = 0;
    uint8_t m_IsAdded = 0;
    // Counts additions to the managers, so one can tell a nested one made from its own script calls.
    uint32_t m_AddCount = 0;
};

// An object of exactly the MonoBehaviour class or a derived one, with an instance id.
bool IsObjectMonoBehaviour(const Object* object);
// The component classes the script class requires (its RequireComponent attributes); empty without an attribute manager.
void GetRequiredComponentClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& classes);
