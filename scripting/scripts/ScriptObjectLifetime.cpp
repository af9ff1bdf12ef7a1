#include "scripting/scripts/ScriptObjectLifetime.h"

#include <vector>

#include "core/log/Log.h"
#include "core/profiler/ProfilerRecorder.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/GameManager.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/playerloop/TimeManager.h"
#include "scripting/playerloop/TimeSinceStartup.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/MonoScriptLookup.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    // Disabling runs OnDisable, which may destroy components or whole game
    // objects at once: the walks go by instance ids taken before they start.
    void DisableBehaviours(GameObject& gameObject)
    {
        // One not yet awoken may list components gone or held elsewhere.
        gameObject.SettleLoadedComponents();
        std::vector<int32_t> components;
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            components.push_back(gameObject.ComponentAt(i)->GetInstanceID());
        for (int32_t id : components)
        {
            if (auto* behaviour = dynamic_instanceID_cast<Behaviour>(id))
                behaviour->SetEnabled(false);
        }
    }

    // Its own behaviours and those of its direct children, not deeper.
    void DisableBehavioursOfObjectAndChildren(GameObject& gameObject)
    {
        std::vector<int32_t> children;
        if (Transform* transform = gameObject.GetTransform())
        {
            for (Transform* child : transform->GetChildren())
                children.push_back(child->GetGameObjectPtr() != nullptr ? child->GetGameObjectPtr()->GetInstanceID() : 0);
        }
        DisableBehaviours(gameObject);
        for (int32_t child : children)
        {
            if (GameObject* childObject = child != 0 ? dynamic_instanceID_cast<GameObject>(child) : nullptr)
                DisableBehaviours(*childObject);
        }
    }

    bool IsScriptableObjectHost(const Object& object)
    {
        return object.Is<MonoBehaviour>() && IsScriptableObjectScriptType(static_cast<const MonoBehaviour&>(object).GetScriptType());
    }

    MonoBehaviour* NewScriptHost()
    {
        return static_cast<MonoBehaviour*>(Object::CreateOfType(MonoBehaviour::GetTypeInfo(), &MonoBehaviour::GetTypeInfo(), 0,
                                                                MemLabelId::BaseObject, kCreateObjectDefault));
    }

    // Binding runs the instance's constructor, which may destroy the host it was bound to.
    template<typename Bind>
    MonoBehaviour* BindNewScriptHost(Bind bind)
    {
        MonoBehaviour* host = NewScriptHost();
        const int32_t id = host->GetInstanceID();
        bind(*host);
        if (Object::IDToPointer(id) != host)
            return nullptr;
        // A class no instance is made of (an abstract one) leaves a host nobody can reach.
        if (host->GetInstance() == nullptr)
        {
            DestroyObjectWithChecks(host, 0);
            return nullptr;
        }
        return host;
    }

    // The frame's spare time goes to the managed collector.
    void CollectIncrementally(uint64_t budgetNanoseconds) { ScriptingGCCollectIncrementally(budgetNanoseconds); }
    void InstallIncrementalCollector(void*) { TimeManager::SetIncrementalCollector(&CollectIncrementally); }
    void RemoveIncrementalCollector(void*) { TimeManager::SetIncrementalCollector(nullptr); }
    AutoInitializeAndCleanup gIncrementalCollector(InstallIncrementalCollector, RemoveIncrementalCollector, 0);

    // Counts the engine's full collections from start-up to clean-up.
    constexpr uint32_t kGCCollectRecorderFlags = kRecorderKeepAlive | kRecorderWrapAround | kRecorderSumAllSamplesInFrame;
    NativeProfilerRecorder* gGCCollectRecorder = nullptr;
    void StartGCCollectRecorder(void*)
    {
        gGCCollectRecorder = GetOrCreateRecorder(&g_GCCollectMarker, 1, kGCCollectRecorderFlags);
        if (gGCCollectRecorder != nullptr)
            StartRecorder(gGCCollectRecorder);
    }
    void StopGCCollectRecorder(void*)
    {
        if (gGCCollectRecorder != nullptr)
            StopRecorder(gGCCollectRecorder);
        gGCCollectRecorder = nullptr;
    }
    AutoInitializeAndCleanup gGCCollectRecording(StartGCCollectRecorder, StopGCCollectRecorder, 0);
}

NativeProfilerRecorder* GetGCCollectRecorder()
{
    return gGCCollectRecorder;
}

void ScriptingDestroyObject(int32_t instanceID, float delay)
{
    if (!IsWorldPlaying())
    {
        LogScriptFormat(kLogError, 0,
                        "Destroy may not be called from edit mode! Use DestroyImmediate instead.\nDestroying an object in edit mode destroys it permanently.");
        return;
    }
    Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
    if (object == nullptr)
        return;
    if (delay <= 0.0f)
    {
        if (object->Is<Behaviour>())
            static_cast<Behaviour*>(object)->SetEnabled(false);
        else if (object->Is<GameObject>())
            DisableBehavioursOfObjectAndChildren(*static_cast<GameObject*>(object));
        // An OnDisable may have destroyed it already.
        if (Object::IDToPointer(instanceID) != object)
            return;
    }
    if (CheckCanDestroyObject(object))
        DestroyObjectDelayed(object, delay);
}

void ScriptingDestroyObjectImmediate(Object* object, ScriptingExceptionPtr& exception)
{
    exception = ScriptingExceptionPtr();
    if (CheckCanDestroyObject(object))
        DestroyObjectWithChecks(object, 0);
}

void ScriptingUnloadAsset(Object* object)
{
    if (object == nullptr)
        return;
    if (!object->IsPersistent())
    {
        LogScriptFormat(kLogError, object->GetInstanceID(), "UnloadAsset can only be used on assets;");
        return;
    }
    const bool component = object->Is<Zeroza::Component>() && !IsScriptableObjectHost(*object);
    if (object->Is<GameObject>() || component || object->Is<GlobalGameManager>())
    {
        LogScriptFormat(kLogError, object->GetInstanceID(),
                        "UnloadAsset may only be used on individual assets and can not be used on GameObject's / Components / AssetBundles or GameManagers");
        return;
    }
    if (object->Is<MonoBehaviour>())
        static_cast<MonoBehaviour*>(object)->ReleaseManagedInstance();
    Object::DeleteUnderWriteLock(object);
}

void InitializeCreatedObject(Object& object, bool awake)
{
    object.Reset();
    object.ResetAfterCreate();
    if (awake)
        object.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

ScriptingObjectPtr CreateScriptableObjectInstanceFromType(ScriptingObjectPtr systemType, bool applyDefaults)
{
    ScriptingClassPtr klass = systemType != nullptr ? ScriptingClassFromSystemType(systemType) : nullptr;
    if (klass == nullptr)
        return nullptr;
    MonoBehaviour* host = BindNewScriptHost([&](MonoBehaviour& created) { created.SetClass(klass); });
    if (host == nullptr)
        return nullptr;
    // Taken first: Awake or OnEnable may destroy the host at once.
    ScriptingObjectPtr instance = host->GetInstance();
    if (applyDefaults)
        InitializeCreatedObject(*host, true);
    return instance;
}

ScriptingObjectPtr CreateScriptableObjectInstanceFromName(const char* className)
{
    MonoScript* script = FindMonoScriptByName(className);
    const char* shown = className != nullptr ? className : "";
    if (script == nullptr)
    {
        LogScriptFormat(kLogError, 0, "Instance of %.*s couldn't be created because there is no script with that name.",
                        kQuotedStoredNameLength, shown);
        return nullptr;
    }
    if (script->GetScriptType() != kScriptTypeScriptableObjectDerived)
    {
        LogScriptFormat(kLogError, 0, "Instance of %.*s couldn't be created. The the script class needs to derive from ScriptableObject.",
                        kQuotedStoredNameLength, shown);
        return nullptr;
    }
    MonoBehaviour* host = BindNewScriptHost([&](MonoBehaviour& created) { created.SetScript(script); });
    if (host == nullptr)
        return nullptr;
    ScriptingObjectPtr instance = host->GetInstance();
    InitializeCreatedObject(*host, true);
    return instance;
}

void ResetAndApplyDefaultInstances(Object* object)
{
    if (object != nullptr && object->Is<MonoBehaviour>())
        InitializeCreatedObject(*object, true);
}

void CreateScriptableObjectForManagedInstance(ScriptingObjectPtr instance)
{
    if (instance == nullptr || GetCachedPtrFromScriptingWrapper(instance) != nullptr)
        return;
    ScriptingClassPtr klass = ScriptingObjectGetClass(instance);
    const char* nameSpace = ScriptingClassGetNamespace(klass);
    const char* name = ScriptingClassGetName(klass);
    const bool qualified = nameSpace != nullptr && nameSpace[0] != '\0';
    LogScriptFormat(kLogScriptingWarning, 0, "%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new %s.",
                    qualified ? nameSpace : "", qualified ? "." : "", name, name);
    MonoBehaviour* host = NewScriptHost();
    host->SetClass(klass, instance);
    InitializeCreatedObject(*host, true);
}

int32_t ScriptingGCCollectIncrementally(uint64_t budgetNanoseconds)
{
    if (!ScriptingGCIsIncremental())
        return 0;
    const int64_t savedSlice = ScriptingGCGetMaxTimeSlice();
    int64_t budget = static_cast<int64_t>(budgetNanoseconds);
    while (budget > 0)
    {
        ScriptingGCSetMaxTimeSlice(budget);
        const double start = GetTimeSinceStartup();
        if (!ScriptingGCCollectALittle())
        {
            ScriptingGCSetMaxTimeSlice(savedSlice);
            return 0;
        }
        budget -= static_cast<int64_t>((GetTimeSinceStartup() - start) * 1e9);
    }
    ScriptingGCSetMaxTimeSlice(savedSlice);
    return 1;
}
