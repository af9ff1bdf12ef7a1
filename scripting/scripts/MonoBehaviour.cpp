/*
 * Turns engine events such as loading, enabling, frame updates, messages, GUI, camera images and
 * destruction into calls on the managed instance of a script component. The instance, its script
 * and the methods found by slot number are held by m_Ref. AwakeFromLoad and AddToManager lead to
 * Awake and OnEnable, the list calls run Start first through CallLazyStart, and RemoveFromManager
 * and BeforeRemove lead to OnDisable and OnDestroy. The marks m_DidAwake, m_DidStart, m_IsAdded
 * and m_AddCount tie these paths together. A managed call may destroy or change the behaviour, so
 * the paths save the instance id before it and test for survival before they touch a member again.
 */
#include "scripting/scripts/MonoBehaviour.h"

#include <bit>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "files/serialization/FieldRenames.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/managers/CleanupAllObjects.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/types/ManagedRefAttribute.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/MessageIdentifier.h"
#include "objects/types/MessageParameterTypes.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/Coroutine.h"
#include "scripting/scripts/MonoBehaviourPropertyBinding.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/ScriptComponentHooks.h"
#include "scripting/scripts/ScriptLog.h"
#include "scripting/scripts/ScriptMethodInvocation.h"

namespace
{
    // Delayed-call kinds that may run Start: fixed, dynamic and start-up frames.
    constexpr int32_t kDelayedStartMode = kRunFixedFrameRate | kRunDynamicFrameRate | kRunStartupFrame;
    // Due at the first run of any of those kinds.
    constexpr float kDelayedStartTime = -10.0f;
    // A bit of AwakeFromLoad's mode: with it set, an active component gets its
    // DidApplyAnimationProperties call and a missing script is not reported.
    constexpr int32_t kAnimationChangedProperties = 0x10;
    constexpr TransferMetaFlags kScriptNameFlags = static_cast<TransferMetaFlags>(0x80001);
    // Where a script's image filter sits in the camera's chain. AddImageEffect picks the opaque or
    // after-scale kind from attributes on the method.
    enum ImageFilterKind : int32_t
    {
        kImageFilterOpaque = 0,
        kImageFilterAfterEverything = 1,
        kImageFilterAfterScale = 2,
    };

    void InitializeMonoBehaviourClass()
    {
        // The two functions work as a pair: one answers whether a behaviour has a method for a
        // message, the other delivers it. Both must use the same slot arithmetic.
        GetMessageHandlerRegistry().RegisterAllMessagesHandler(MonoBehaviour::GetTypeInfo(), &MonoBehaviour::HandleEngineMessage,
                                                               &MonoBehaviour::CanHandleEngineMessage);
        RegisterFieldRename("GUISkin", "customStyles", "m_CustomStyles");
        RegisterFieldRename("MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier");
        CleanupAllObjectsHooks& worldCleanup = GetCleanupAllObjectsHooks();
        worldCleanup.scriptComponentType = &MonoBehaviour::GetTypeInfo();
        // A script without a cache counts as order 0. A relaxed load is enough, as only the number
        // itself is read and no other data depends on it.
        worldCleanup.scriptExecutionOrder = [](Object& script) {
            const MonoScriptCache* cache = static_cast<MonoBehaviour&>(script).GetManagedRef().GetScriptCache();
            return cache != nullptr ? cache->executionOrder.load(std::memory_order_relaxed) : 0;
        };
        worldCleanup.notifyScriptDisabled = [](Object& script) { static_cast<MonoBehaviour&>(script).NotifyBeforeUnload(); };
        MonoBehaviourPropertyBinding::Register();
    }

    // An attribute whose class is not loaded counts as absent.
    bool MethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attribute)
    {
        return attribute != nullptr && ScriptingMethodHasAttribute(method, attribute);
    }

    // Checks the first parameter only. A null argument, a method without parameters and a
    // parameter class that can't be resolved all pass; otherwise the argument's class must be the
    // parameter's or derive from it. A method that takes a Component accepts a Transform, while
    // one that takes a Transform refuses a Rigidbody, with an error logged.
    bool ArgumentFitsParameter(const MonoBehaviour& behaviour, ScriptingMethodPtr method, ScriptingObjectPtr argument)
    {
        if (argument == nullptr || ScriptingMethodGetParamCount(method) < 1)
            return true;
        ScriptingClassPtr parameterClass = ScriptingClassFromType(ScriptingMethodGetParamType(method, 0));
        ScriptingClassPtr argumentClass = ScriptingObjectGetClass(argument);
        if (parameterClass == nullptr || argumentClass == parameterClass || ScriptingClassIsSubclassOf(argumentClass, parameterClass))
            return true;
        LogScriptFormat(kLogError, behaviour.GetInstanceID(), "%s couldn't be called because the expected parameter %s doesn't match %s.",
                        ScriptingMethodGetName(method), ScriptingClassGetName(parameterClass), ScriptingClassGetName(argumentClass));
        return false;
    }

    // A handler may take the message's value as System.Object, a reference.
    bool TakesReference(ScriptingMethodPtr method)
    {
        if (ScriptingMethodGetParamCount(method) < 1)
            return false;
        ScriptingClassPtr parameterClass = ScriptingClassFromType(ScriptingMethodGetParamType(method, 0));
        return parameterClass != nullptr && !ScriptingClassIsValueType(parameterClass);
    }

    // The caller must have made sure that the type is Int, Float or Bool, because whatever isn't
    // one of the first two is boxed as a boolean. Int and Float bits are copied as they are: 1.0f
    // arrives as 0x3F800000 and becomes a Single of 1.
    ScriptingObjectPtr BoxMessageValue(const TypeInfo* type, uint32_t low)
    {
        const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
        if (type == &MessageParameterType::Int)
            return ScriptingObjectBox(classes.int32, &low, sizeof(low));
        if (type == &MessageParameterType::Float)
            return ScriptingObjectBox(classes.single, &low, sizeof(low));
        // Reduced to a real bool first: a value of 256 has a zero low byte, so copying its first
        // byte on a little-endian machine would box false.
        const bool flag = low != 0;
        return ScriptingObjectBox(classes.boolean, &flag, sizeof(flag));
    }

    // The message's value as the handler's one argument; false when the handler must not be called.
    bool AppendMessageArgument(ScriptingMethodCall& call, const MonoBehaviour& behaviour, ScriptingMethodPtr method,
                               const MessageData& data)
    {
        const TypeInfo* type = data.type;
        // Int, Float and Bool travel in the low 32 bits of the value; the upper half is dropped.
        const uint32_t low = static_cast<uint32_t>(data.value);
        // A message without a value still reaches the handler, just with no argument.
        if (type == nullptr)
            return true;
        const bool primitive =
            type == &MessageParameterType::Int || type == &MessageParameterType::Float || type == &MessageParameterType::Bool;
        // A reference parameter would take the address of the value's bits for an object.
        if (primitive && TakesReference(method))
            call.arguments.AddObject(BoxMessageValue(type, low));
        else if (type == &MessageParameterType::Int)
            call.arguments.AddInt(static_cast<int32_t>(low));
        else if (type == &MessageParameterType::Float)
            call.arguments.AddFloat(std::bit_cast<float>(low));
        else if (type == &MessageParameterType::Bool)
            call.arguments.AddBool(low != 0);
        else if (type == &MessageParameterType::Collision)
            call.arguments.AddObject(nullptr);  // no physics module builds collision objects in this player
        else if (type == &MessageParameterType::MonoObject)
        {
            // Managed objects travel in the extra field, unlike engine objects, whose pointer is
            // in the value field and is wrapped in the last branch.
            ScriptingObjectPtr argument = reinterpret_cast<ScriptingObjectPtr>(data.extra);
            if (!ArgumentFitsParameter(behaviour, method, argument))
                return false;
            call.arguments.AddObject(argument);
        }
        else
            call.arguments.AddObject(GetOrCreateScriptingWrapper(reinterpret_cast<Object*>(data.value)));
        return true;
    }
}

namespace
{
    // The cast is unchecked, so this getter fits only objects of this type; it is attached to
    // MonoBehaviour's own attribute list below.
    SerializableManagedRef* ManagedRefOf(Object& object) { return &static_cast<MonoBehaviour&>(object).GetManagedRef(); }
    // The attribute stores the address of a getter pointer, not the function itself, so that
    // pointer needs static storage.
    const ManagedRefGetter kManagedRefOf = &ManagedRefOf;
    const TypeAttribute kMonoBehaviourAttributes[] = { { &kSerializableManagedRefAttribute, &kManagedRefOf } };
}

// The cleanup function undoes the property binding that the initializer registered. The attribute
// count must follow the length of the array.
VISTREL_IMPLEMENT_CLASS(MonoBehaviour, 114,
                        { .initialize = &InitializeMonoBehaviourClass,
                          .cleanup = &MonoBehaviourPropertyBinding::Unregister,
                          .attributes = kMonoBehaviourAttributes, .attributeCount = 1 });

// Lists hold bare nodes, so the owner pointer is the way back from a node to its behaviour. It is
// set for all five here, before any of them can join a list.
MonoBehaviour::MonoBehaviour(MemLabelId label)
    : Behaviour(label)
    , m_Name(MemLabelId::String)
{
    m_UpdateNode.owner = this;
    m_FixedUpdateNode.owner = this;
    m_LateUpdateNode.owner = this;
    m_GUINode.owner = this;
    m_RenderObjectNode.owner = this;
}

MonoBehaviour::~MonoBehaviour()
{
    delete m_GUIState;
}

// Made on first use, so that scripts without OnGUI carry no GUI state; the destructor frees it.
ObjectGUIState& MonoBehaviour::GetOrCreateGUIState()
{
    if (m_GUIState == nullptr)
        m_GUIState = new ObjectGUIState();
    return *m_GUIState;
}

// Leaves the lists first, so that no manager can reach a half-released behaviour, then detaches
// the coroutines and releases the managed instance. The base class comes last.
void MonoBehaviour::CleanupBeforeDestroy()
{
    UnlinkFromBehaviourLists();
    // Coroutines outlive the behaviour only until their pending resumes are dropped.
    while (ListNode* node = m_Coroutines.first())
    {
        // Cleared so that a coroutine that lives on doesn't hold a dangling pointer. The unlink
        // after it is what moves the loop on, as the loop takes the first node each time.
        static_cast<Coroutine*>(node->owner)->behaviour = nullptr;
        node->Unlink();
    }
    m_Ref.Release(*this);
    Behaviour::CleanupBeforeDestroy();
}

// A component shares the name of its game object. One without a game object, such as a scriptable
// object, uses the name stored in itself.
const char* MonoBehaviour::GetName() const
{
    if (GetGameObjectPtr() != nullptr)
        return Behaviour::GetName();
    return m_Name.c_str();
}

void MonoBehaviour::SetName(const char* name)
{
    if (GetGameObjectPtr() != nullptr)
        Behaviour::SetName(name);
    else
        m_Name = name != nullptr ? name : "";
}

// False without a game object, so a scriptable object counts as inactive wherever this is asked.
bool MonoBehaviour::IsGameObjectActive() const
{
    // Part of a tree a running deactivation has yet to reach still holds its flag.
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr && gameObject->IsActiveInHierarchyThroughPasses();
}

// Asks whether the managed wrapper still holds a native pointer; an instance can be present and
// yet be cut off from its native side.
bool MonoBehaviour::IsInstanceBound() const
{
    return GetCachedPtrFromScriptingWrapper(GetInstance()) != nullptr;
}

// Static because the pointer may already be dangling: it is only compared, not followed. Comparing
// it with the looked-up object also rules out another object under the same id.
bool MonoBehaviour::StillExists(const MonoBehaviour* behaviour, int32_t instanceID)
{
    // A script may destroy its own behaviour, which frees it: look it up before touching it.
    // An object without an id cannot be looked up, and is taken to be there.
    return instanceID == 0 || Object::IDToPointer(instanceID) == behaviour;
}

// The order of the two tests matters: IsInstanceBound reads the behaviour, so it may run only
// after StillExists has answered true.
bool MonoBehaviour::SurvivedScriptCall(const MonoBehaviour* behaviour, int32_t instanceID)
{
    return StillExists(behaviour, instanceID) && behaviour->IsInstanceBound();
}

int32_t MonoBehaviour::GetScriptType() const
{
    const MonoScriptCache* cache = m_Ref.GetScriptCache();
    return cache != nullptr ? cache->scriptType : kScriptTypeNotInitialized;
}

// With an instance, that object is taken over as the managed half; without one, only the class is
// given and m_Ref deals with the rest.
void MonoBehaviour::SetClass(ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    if (instance != nullptr)
        m_Ref.AdoptInstance(*this, klass, instance);
    else
        m_Ref.SetClass(*this, klass);
}

bool MonoBehaviour::SetScript(MonoScript* script)
{
    return m_Ref.SetScript(*this, script != nullptr ? script->GetInstanceID() : 0);
}

// Gives the disable calls to scripts that no manager would disable: scriptable objects, and state
// machine behaviours that are shared or not persistent. Ordinary components get theirs from
// RemoveFromManager. The answer is false when the behaviour was destroyed or unbound by its own
// script, and true when there was no instance to tell.
bool MonoBehaviour::NotifyBeforeUnload()
{
    if (GetInstance() == nullptr)
        return true;
    const int32_t id = GetInstanceID();
    const MonoScriptCache* cache = m_Ref.GetScriptCache();
    const bool stateMachine = IsStateMachineBehaviour();
    // The state machine half mirrors the test in AwakeFromLoad, so a persistent behaviour that
    // isn't shared, which got no OnEnable there, gets no OnDisable here.
    if (cache != nullptr && ((!stateMachine && IsScriptableObjectScriptType(cache->scriptType)) ||
                             (stateMachine && (cache->isSharedBetweenAnimators != 0 || !IsPersistent()))))
    {
        CallMethodIfPresent(kScriptMethodOnDisable);
        if (SurvivedScriptCall(this, id))
            CallMethodIfPresent(kScriptMethodOnDisableInternal);
    }
    return SurvivedScriptCall(this, id);
}

// The order of these calls is the serialized layout: base data, script reference, name, then the
// script's own fields. Moving one would misread data stored as a plain stream.
template<class TransferFunction>
void MonoBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    m_Ref.TransferScript(*this, transfer);
    transfer.Transfer(m_Name, "m_Name", kScriptNameFlags);
    m_Ref.TransferInstance(*this, transfer);
}

VISTREL_IMPLEMENT_TRANSFER(MonoBehaviour)

bool MonoBehaviour::CallMethod(ScriptingMethodPtr method)
{
    // CallAwake takes a true result as the sign to disable the behaviour, so the result must be
    // passed on unchanged.
    return ScriptingInvokeWithoutArguments(method, GetInstance(), GetInstanceID());
}

// A method the script doesn't have is skipped in silence and answers false, so callers needn't
// test the slot first.
bool MonoBehaviour::CallMethodIfPresent(int32_t slot)
{
    ScriptingMethodPtr method = m_Ref.GetMethod(slot);
    return method != nullptr && CallMethod(method);
}

// Sorts the object into one of three paths. Without an instance only the base class runs. An
// enabled component on an active object also goes straight to the base, since AddToManager is
// where its Awake and OnEnable are called. The rest, meaning disabled or inactive components,
// scriptable objects and state machine behaviours, get what is due to them here.
void MonoBehaviour::AwakeFromLoad(int32_t mode)
{
    // The script may have been bound after the component was attached.
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->RecomputeSupportedMessages();
    if (GetInstance() == nullptr)
    {
        // Every hook is a no-op now: said once as it is loaded or made, not again
        // at each activation or each time animation touches it. One made by code
        // joins its object before its script is bound, so only a bound one is said.
        const bool unboundFromCode = (mode & kDidLoadFromDisk) == 0 && m_Ref.GetScriptInstanceID() == 0;
        // An object loaded from disk with script id 0 is reported, while one made by code with id
        // 0 is not; either stays silent when the mode says activation or animation.
        if ((mode & (kActivateAwakeFromLoad | kAnimationChangedProperties)) == 0 && !unboundFromCode)
            m_Ref.ReportMissingScript(*this);
        Behaviour::AwakeFromLoad(mode);
        return;
    }
    const int32_t id = GetInstanceID();
    const bool stateMachine = IsStateMachineBehaviour();
    const bool active = IsGameObjectActive();
    if ((mode & kAnimationChangedProperties) != 0 && active && !stateMachine)
    {
        CallMethodIfPresent(kScriptMethodDidApplyAnimationProperties);
        if (!SurvivedScriptCall(this, id))
            return;
    }
    // Awake must not run here for these: AddToManager first joins the lists and then calls it, and
    // it relies on that order to notice a disable from inside Awake.
    if (!stateMachine && GetEnabled() && active)
    {
        Behaviour::AwakeFromLoad(mode);
        return;
    }
    bool disabledOnActive = false;
    bool scriptableObject = false;
    bool stateMachineAwake = false;
    // All three flags stay false once Awake has run, so loading the same object again repeats
    // neither Awake nor OnEnable.
    if (m_DidAwake == 0)
    {
        const MonoScriptCache* cache = m_Ref.GetScriptCache();
        // Enabled components have left already, so an active one that gets here is disabled. It
        // gets Awake but no OnEnable, as the second block below leaves it out.
        disabledOnActive = !stateMachine && active;
        // A scriptable object has no game object to activate it, so both Awake and OnEnable are
        // called from here.
        scriptableObject = !stateMachine && IsScriptableObjectScriptType(GetScriptType());
        stateMachineAwake = stateMachine && GetEnabled() && (cache->isSharedBetweenAnimators != 0 || !IsPersistent());
    }
    if (disabledOnActive || scriptableObject || stateMachineAwake)
    {
        CallAwake();
        if (!SurvivedScriptCall(this, id))
            return;
    }
    if (scriptableObject || stateMachineAwake)
    {
        // The internal hook runs before OnEnable and, on the way out, after OnDisable, so the
        // script's own calls lie inside the internal ones.
        CallMethodIfPresent(kScriptMethodOnEnableInternal);
        if (SurvivedScriptCall(this, id))
            CallMethodIfPresent(kScriptMethodOnEnable);
        if (!SurvivedScriptCall(this, id))
            return;
    }
    Behaviour::AwakeFromLoad(mode);
}

// The mark is set before any script code runs. If Awake deactivates and activates its own object,
// the nested pass finds it set and doesn't call Awake again.
void MonoBehaviour::CallAwake()
{
    m_DidAwake = 1;
    if (m_Ref.GetScriptCache() == nullptr)
        return;
    const int32_t id = GetInstanceID();
    CallMethodIfPresent(kScriptMethodInternalAwake);
    if (!SurvivedScriptCall(this, id))
        return;
    ScriptingMethodPtr awake = m_Ref.GetMethod(kScriptMethodAwake);
    // The call has to stand before the survival test, since it is what may destroy the behaviour;
    // SetEnabled then touches it only if it is still there.
    if (awake != nullptr && CallMethod(awake) && SurvivedScriptCall(this, id))
        SetEnabled(false);
}

// The steps are the added mark, a scheduled Start, the lists, Awake, OnEnable and last the camera
// filter. A state machine behaviour takes no part in any of it.
void MonoBehaviour::AddToManager()
{
    if (GetInstance() == nullptr || IsStateMachineBehaviour())
        return;
    // Set before the call is scheduled, because DelayedStart does nothing for a behaviour without
    // this mark.
    m_IsAdded = 1;
    // Start has two ways in: this delayed call, or the first list call that finds it not yet run.
    // Whichever comes first sets m_DidStart and the other then passes over it.
    if (HasMethod(kScriptMethodCoroutineStart))
        ScheduleDelayedCall(&MonoBehaviour::DelayedStart, GetInstanceID(), nullptr, nullptr, kDelayedStartMode,
                            kDelayedStartTime, 0.0f);
    // Joined before Awake, so that a disable inside Awake finds the nodes in place and takes them
    // out, instead of their being added afterwards to a disabled script.
    AddToBehaviourLists();
    const int32_t id = GetInstanceID();
    // Tells this addition from a nested one. If it raises the count from 4 to 5 and Awake disables
    // and enables the behaviour, the nested addition makes it 6; on return 6 differs from 5 and
    // this one stops, so OnEnable isn't called a second time.
    const uint32_t addition = ++m_AddCount;
    // Awake or OnEnable may disable the behaviour or deactivate its game object,
    // which takes it off the managers again: nothing more joins for it then.
    // Should they enable it again, that nested addition has done the rest.
    const auto superseded = [&] { return !SurvivedScriptCall(this, id) || !IsRegisteredWithManager() || m_AddCount != addition; };
    if (m_DidAwake == 0)
    {
        CallAwake();
        if (superseded())
            return;
    }
    if (m_Ref.GetScriptCache() != nullptr)
    {
        if (IsGameObjectActive())
        {
            CallMethodIfPresent(kScriptMethodOnEnableInternal);
            if (!SurvivedScriptCall(this, id))
                return;
        }
        // Asked again because the internal hook just above may have deactivated the game object.
        if (HasMethod(kScriptMethodOnEnable) && IsGameObjectActive())
        {
            CallMethodIfPresent(kScriptMethodOnEnable);
            if (superseded())
                return;
        }
    }
    // Comes last so that a script that switched itself off in Awake or OnEnable leaves no filter
    // on the camera.
    AddImageEffect();
}

// The managers are gone once they shut down, while scripts may still be
// enabled from their OnDisable or OnDestroy.
namespace
{
    // Without a manager the node stays unlinked, and an error naming the manager is logged against
    // the behaviour.
    void JoinBehaviourManager(BaseBehaviourManager* manager, const char* managerName, BehaviourListNode& node, int32_t order,
                              const Object& behaviour)
    {
        if (manager != nullptr)
        {
            manager->JoinPending(node, order);
            return;
        }
        LogWithContext(FormatToString("The script is not updated: there is no %s", managerName).c_str(), kLogError, behaviour);
    }
}

// Only the lists whose method the script has are joined, so a script without Update costs nothing
// in the update loop. The execution order is read once and is thus the same in all three manager
// lists.
void MonoBehaviour::AddToBehaviourLists()
{
    const MonoScriptCache* cache = m_Ref.GetScriptCache();
    if (cache == nullptr)
        return;
    const int32_t order = cache->executionOrder.load(std::memory_order_relaxed);
    if (HasMethod(kScriptMethodUpdate))
        JoinBehaviourManager(GetBehaviourManager(), "BehaviourManager", m_UpdateNode, order, *this);
    if (HasMethod(kScriptMethodFixedUpdate))
        JoinBehaviourManager(GetFixedBehaviourManager(), "FixedBehaviourManager", m_FixedUpdateNode, order, *this);
    if (HasMethod(kScriptMethodLateUpdate))
        JoinBehaviourManager(GetLateBehaviourManager(), "LateBehaviourManager", m_LateUpdateNode, order, *this);
    const ScriptComponentHooks& hooks = GetScriptComponentHooks();
    // The render object list takes nodes at its end; the script's execution order plays no part
    // here.
    if (HasMethod(kScriptMethodRenderObject) && hooks.renderObjectList != nullptr)
        hooks.renderObjectList()->PushBack(m_RenderObjectNode);
    if (!HasMethod(kScriptMethodGUI))
        return;
    if (hooks.addGUIBehaviour == nullptr)
    {
        PrintToConsole("OnGUI function detected on MonoBehaviour, but not called, because IMGUI module is stripped.\n");
        return;
    }
    // Set before the node joins, so the GUI list doesn't hold it with an outdated mask. Without
    // the hook the mask keeps the value it had.
    if (hooks.guiMaskForClass != nullptr)
        m_GUIMask = hooks.guiMaskForClass(GetClass());
    hooks.addGUIBehaviour(m_GUINode);
}

// Runs on all five nodes whether or not they were linked, as most scripts join only some of the
// lists and this may be called more than once.
void MonoBehaviour::UnlinkFromBehaviourLists()
{
    m_UpdateNode.Unlink();
    m_FixedUpdateNode.Unlink();
    m_LateUpdateNode.Unlink();
    m_GUINode.Unlink();
    m_RenderObjectNode.Unlink();
}

namespace
{
    // Null stands for no game object, no camera hook or no camera on the object; the callers treat
    // the three alike and do nothing.
    Object* FindCamera(GameObject* gameObject)
    {
        const ScriptComponentHooks& hooks = GetScriptComponentHooks();
        return gameObject != nullptr && hooks.findCamera != nullptr ? hooks.findCamera(*gameObject) : nullptr;
    }
}

// Only a script with OnRenderImage on an object with a camera gets a filter. The camera is given
// the behaviour and a static function to call back.
void MonoBehaviour::AddImageEffect()
{
    ScriptingMethodPtr renderImage = m_Ref.GetMethod(kScriptMethodRenderImage);
    const ScriptComponentHooks& hooks = GetScriptComponentHooks();
    Object* camera = renderImage != nullptr ? FindCamera(GetGameObjectPtr()) : nullptr;
    if (camera == nullptr || hooks.addImageFilter == nullptr)
        return;
    const CoreScriptingClasses* core = GetCoreScriptingClasses();
    ScriptImageFilter filter;
    filter.behaviour = this;
    filter.render = &MonoBehaviour::RenderImageFilter;
    if (core != nullptr)
    {
        // Opaque is tested first, so a method with both attributes becomes an opaque filter. With
        // neither, the kind stays at the default of ScriptImageFilter.
        if (MethodHasAttribute(renderImage, core->imageEffectOpaque))
            filter.kind = kImageFilterOpaque;
        else if (MethodHasAttribute(renderImage, core->imageEffectAfterScale))
            filter.kind = kImageFilterAfterScale;
        filter.transformsToLDR = MethodHasAttribute(renderImage, core->imageEffectTransformsToLDR);
        filter.usesCommandBuffer = MethodHasAttribute(renderImage, core->imageEffectUsesCommandBuffer);
    }
    hooks.addImageFilter(*camera, filter);
}

// Looks the camera up again through the game object, so it has to run while the behaviour is still
// attached. The filter names the same behaviour and function as the one that was added.
void MonoBehaviour::RemoveImageEffect()
{
    const ScriptComponentHooks& hooks = GetScriptComponentHooks();
    Object* camera = HasMethod(kScriptMethodRenderImage) ? FindCamera(GetGameObjectPtr()) : nullptr;
    if (camera == nullptr || hooks.removeImageFilter == nullptr)
        return;
    ScriptImageFilter filter;
    filter.behaviour = this;
    filter.render = &MonoBehaviour::RenderImageFilter;
    filter.kind = kImageFilterAfterEverything;
    hooks.removeImageFilter(*camera, filter);
}

// The counterpart of AddToManager. Without an instance it only unlinks the nodes, and a wrapper
// cut off from its native side makes it return at once. Coroutines are left running here, since
// Deactivate is what stops them.
void MonoBehaviour::RemoveFromManager()
{
    if (GetInstance() == nullptr)
    {
        UnlinkFromBehaviourLists();
        m_IsAdded = 0;
        return;
    }
    if (!IsInstanceBound())
        return;
    // Done before OnDisable: if the script enables itself again in there, its new places in the
    // lists must not be removed afterwards.
    UnlinkFromBehaviourLists();
    RemoveImageEffect();
    if (IsStateMachineBehaviour())
    {
        m_IsAdded = 0;
        return;
    }
    // A behaviour that hasn't been awake was not enabled either, so its script hears nothing.
    if (m_DidAwake != 0)
    {
        const int32_t id = GetInstanceID();
        // Disabling and deactivating clear the mark first: an OnDisable that
        // enables the behaviour again has added it back, and that stands.
        const bool wasRegistered = IsRegisteredWithManager();
        CallMethodIfPresent(kScriptMethodOnDisable);
        // Two ways out: the behaviour is gone, or OnDisable brought it back. In the second case
        // the nested addition set m_IsAdded, and clearing it below would keep DelayedStart from
        // running Start.
        if (!SurvivedScriptCall(this, id) || (!wasRegistered && IsRegisteredWithManager()))
            return;
        CallMethodIfPresent(kScriptMethodOnDisableInternal);
        if (!SurvivedScriptCall(this, id))
            return;
    }
    m_IsAdded = 0;
}

// Takes the behaviour out of the lists and off the camera without calling its script and without
// clearing m_IsAdded.
void MonoBehaviour::LeaveListsAndCamera()
{
    UnlinkFromBehaviourLists();
    RemoveImageEffect();
}

// The last calls to the script before the object goes. A second entry, as when OnDestroy destroys
// its own object again, is logged and turned away, so OnDestroy doesn't run twice.
void MonoBehaviour::BeforeRemove()
{
    if (m_IsDestroying != 0)
    {
        LogScriptFormat(kLogError, 0, "DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour");
        return;
    }
    m_IsDestroying = 1;
    // A script that hasn't had its Awake gets no OnDestroy.
    if (GetInstance() == nullptr || m_DidAwake == 0)
        return;
    const int32_t id = GetInstanceID();
    // Scriptable objects aren't added to a manager, so their disable calls are made here; a
    // component gets its own from RemoveFromManager.
    if (IsScriptableObjectScriptType(GetScriptType()))
    {
        CallMethodIfPresent(kScriptMethodOnDisable);
        if (SurvivedScriptCall(this, id))
            CallMethodIfPresent(kScriptMethodOnDisableInternal);
    }
    if (SurvivedScriptCall(this, id))
        CallMethodIfPresent(kScriptMethodOnDestroy);
    // A script that enabled itself again from its OnDisable or OnDestroy is back
    // on its camera; its filter leaves now, while the camera can still be found.
    if (StillExists(this, id) && IsRegisteredWithManager())
        RemoveImageEffect();
}

// Coroutines end when the game object is deactivated, while disabling the behaviour alone lets
// them go on.
void MonoBehaviour::Deactivate(int32_t mode)
{
    StopAllCoroutines();
    Behaviour::Deactivate(mode);
}

// Answers whether the behaviour may still be used, not whether Start ran. Start may return an
// enumerator, in which case it goes on as a coroutine.
bool MonoBehaviour::CallLazyStart()
{
    if (m_DidStart != 0)
        return true;
    // Set before the call, so Start runs once even if it throws or leads back here.
    m_DidStart = 1;
    ScriptingMethodPtr start = m_Ref.GetMethod(kScriptMethodCoroutineStart);
    if (start == nullptr)
        return true;
    const int32_t id = GetInstanceID();
    InvokeMethodOrStartCoroutine(start, nullptr);
    return SurvivedScriptCall(this, id);
}

// Adds a check after Start for callers that walk a list: a script that disabled itself or
// deactivated its object in Start is skipped. If the object was active and no longer is, the
// answer is false; if it was inactive from the outset, that alone doesn't stop the call. Once
// Start has run, none of this is tested again.
bool MonoBehaviour::CallLazyStartForListCall()
{
    if (m_DidStart != 0)
        return true;
    const bool wasActive = IsGameObjectActive();
    return CallLazyStart() && GetEnabled() && (IsGameObjectActive() || !wasActive);
}

int32_t MonoBehaviour::DelayedStart(Object* object, void*)
{
    auto* behaviour = static_cast<MonoBehaviour*>(object);
    // The behaviour may have been disabled between scheduling and now. Start then waits, and
    // AddToManager schedules it anew when the behaviour is enabled again.
    if (behaviour->m_IsAdded != 0)
        behaviour->CallLazyStart();
    return 1;
}

// The slot picks which per-frame method is called. Tests run from the cheapest to the last before
// the call, because this is run for many scripts in a frame.
void MonoBehaviour::CallUpdateMethod(int32_t slot)
{
    if (IsStateMachineBehaviour())
        return;
    // Resolved once per call: only Start, run here the first time, can change it.
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return;
    if (m_DidStart == 0)
    {
        if (!CallLazyStartForListCall())
            return;
        instance = GetInstance();
    }
    // Skips a script whose native side is gone, so that no managed code runs on a destroyed
    // object.
    if (GetCachedPtrFromScriptingWrapper(instance) == nullptr)
        return;
    ScriptingMethodPtr method = m_Ref.GetMethod(slot);
    if (method != nullptr && IsGameObjectActive())
        ScriptingInvokeWithoutArguments(method, instance, GetInstanceID());
}

void MonoBehaviour::CallOnRenderObject()
{
    if (GetInstance() == nullptr || !CallLazyStartForListCall())
        return;
    ScriptingMethodPtr method = m_Ref.GetMethod(kScriptMethodRenderObject);
    if (method != nullptr && IsGameObjectActive())
        CallMethod(method);
}

// Static so that its address fits the filter's function pointer. It uses CallLazyStart, not the
// stricter list version, so a script that disables itself in Start still handles this image.
void MonoBehaviour::RenderImageFilter(MonoBehaviour* behaviour, Object* source, Object* destination)
{
    if (behaviour->IsStateMachineBehaviour() || behaviour->GetInstance() == nullptr || !behaviour->CallLazyStart())
        return;
    ScriptingMethodPtr method = behaviour->m_Ref.GetMethod(kScriptMethodRenderImage);
    if (method == nullptr)
        return;
    ScriptingMethodCall call;
    call.InitWithTarget(behaviour->GetInstance(), method);
    call.logContextInstanceID = behaviour->GetInstanceID();
    call.arguments.AddObject(GetOrCreateScriptingWrapper(source));
    call.arguments.AddObject(GetOrCreateScriptingWrapper(destination));
    ScriptingExceptionPtr exception;
    call.Invoke(exception);
}

// False means that nothing was called: no instance, no OnGUI, a Start that switched the script
// off, or no GUI module. Otherwise the hook's answer is passed on.
bool MonoBehaviour::DoGUI(int32_t layout, int32_t skin, int32_t display)
{
    ScriptingMethodPtr onGUI = m_Ref.GetMethod(kScriptMethodGUI);
    if (GetInstance() == nullptr || onGUI == nullptr || !CallLazyStartForListCall())
        return false;
    auto callOnGUI = GetScriptComponentHooks().callOnGUI;
    // The hook takes the display first, unlike this method, which takes it last; all are int32, so
    // a mix-up would compile. The GUI state is made only if the hook exists.
    return callOnGUI != nullptr && callOnGUI(display, GetOrCreateGUIState(), layout, skin, onGUI, GetInstanceID());
}

ScriptingObjectPtr MonoBehaviour::InvokeMethodWithArgument(ScriptingMethodPtr method, ScriptingObjectPtr argument,
                                                           ScriptingExceptionPtr& exception)
{
    // Kept in a local because the target stores only a pointer to its characters, which must stay
    // valid until the invocation returns.
    const core::string className = m_Ref.GetScriptFullClassName();
    ScriptCallTarget target;
    target.instance = GetInstance();
    target.instanceID = GetInstanceID();
    target.className = className.c_str();
    return InvokeScriptMethodWithArgument(target, method, argument, exception);
}

// Null covers four outcomes: the method threw, it returned nothing, the behaviour was destroyed
// during the call, or the result led to no coroutine. An exception is logged here, so callers
// needn't do it.
Coroutine* MonoBehaviour::InvokeMethodOrStartCoroutine(ScriptingMethodPtr method, ScriptingObjectPtr argument)
{
    const int32_t id = GetInstanceID();
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr result = InvokeMethodWithArgument(method, argument, exception);
    if (!exception.IsEmpty())
    {
        LogScriptingException(exception.managed, exception.native, id, nullptr, 1);
        return nullptr;
    }
    return result != nullptr && StillExists(this, id) ? StartCoroutineFromMethodResult(method, result) : nullptr;
}

// Bits wrap at 32: messages 3 and 35 both set bit 3. A set bit therefore means that one of several
// messages may be handled, while a clear bit rules out all masked messages that share it.
uint32_t MonoBehaviour::GetHandledMessageMask() const
{
    if (GetInstance() == nullptr)
        return 0;
    const dynamic_array<MessageIdentifier*>& messages = GetMessageList();
    uint32_t mask = 0;
    // The slot comes from the position in the list, while the message functions below use the
    // message id. The two must be equal, so the list has to be ordered by id without gaps.
    for (size_t i = 0; i < messages.size(); ++i)
    {
        const MessageIdentifier& message = *messages[i];
        if ((message.options & MessageIdentifier::kSendToScripts) != 0 && (message.options & MessageIdentifier::kUseMask) != 0 &&
            m_Ref.GetMethod(kBuiltinScriptMethodCount + static_cast<int32_t>(i)) != nullptr)
            mask |= 1u << (message.messageID % 32);
    }
    return mask;
}

// Looks only at whether the script has the method. A disabled behaviour can answer true here and
// still be passed over at delivery.
bool MonoBehaviour::CanHandleEngineMessage(Object* target, int32_t messageID, const MessageData&)
{
    auto* behaviour = static_cast<MonoBehaviour*>(target);
    return behaviour->GetInstance() != nullptr && behaviour->HasMethod(kBuiltinScriptMethodCount + messageID);
}

// Finds the script method for the message, adds the value as its argument and calls it. A handler
// that returns an enumerator goes on as a coroutine.
void MonoBehaviour::HandleEngineMessage(Object* target, int32_t messageID, const MessageData& data)
{
    auto* behaviour = static_cast<MonoBehaviour*>(target);
    if (behaviour->IsStateMachineBehaviour() || behaviour->GetInstance() == nullptr)
        return;
    ScriptingMethodPtr method = behaviour->m_Ref.GetMethod(kBuiltinScriptMethodCount + messageID);
    if (method == nullptr)
        return;
    const MessageIdentifier& message = GetMessageIdentifier(messageID);
    // Disabled behaviours do get messages by default; only a message with this option passes them
    // over.
    if (!behaviour->GetEnabled() && (message.options & MessageIdentifier::kDontSendToDisabled) != 0)
        return;
    ScriptingMethodCall call;
    call.InitWithTarget(behaviour->GetInstance(), method);
    const int32_t id = behaviour->GetInstanceID();
    call.logContextInstanceID = id;
    // False means that the argument's class doesn't fit the handler's parameter. That was logged
    // already, so the message is dropped.
    if (!AppendMessageArgument(call, *behaviour, method, data))
        return;
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr result = call.Invoke(exception);
    // The handler may have destroyed the behaviour, so the id saved before the call is used to
    // look it up before a coroutine is attached.
    if (exception.IsEmpty() && result != nullptr && StillExists(behaviour, id))
        behaviour->StartCoroutineFromMethodResult(method, result);
}

// An object without an instance id answers false whatever its type is.
bool IsObjectMonoBehaviour(const Object* object)
{
    return object != nullptr && object->GetInstanceID() != 0 && object->Is<MonoBehaviour>();
}

// Without an attribute manager the list is left as the caller passed it, so a caller can't tell
// that case from a class with no requirements.
void GetRequiredComponentClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& classes)
{
    if (ManagedAttributeManager* attributes = GetManagedAttributeManager())
        attributes->GetRequiredComponents(klass, classes);
}
