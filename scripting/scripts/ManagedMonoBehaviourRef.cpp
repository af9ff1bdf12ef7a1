#include "scripting/scripts/ManagedMonoBehaviourRef.h"

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    // The old instance leaves the managers through its own class's methods,
    // before the swap switches the cache; the new one joins with its class's.
    // It leaves as a disabled behaviour does, the mark cleared first, so that
    // an OnDisable turning the behaviour or its game object off is not told
    // again. Its OnDisable may destroy the behaviour, which frees the host: no
    // swap then. Turned off, the new instance joins only when it is turned on
    // again. Turned on again, the old instance is back in the managers (and on
    // its camera): it leaves once more, or the new one would join beside it;
    // back yet again, it is taken off without being told a third time.
    template<typename Swap>
    void SwapOutsideManagers(Object& host, Swap swap)
    {
        auto& behaviour = static_cast<MonoBehaviour&>(host);
        const int32_t id = host.GetInstanceID();
        const auto gone = [&] { return id != 0 && Object::IDToPointer(id) != &host; };
        const bool added = behaviour.IsRegisteredWithManager();
        if (added)
        {
            behaviour.UpdateManagerRegistration(false);
            if (!gone() && behaviour.IsRegisteredWithManager())
                behaviour.UpdateManagerRegistration(false);
            if (!gone() && behaviour.IsRegisteredWithManager())
                behaviour.LeaveListsAndCamera();
        }
        if (added && gone())
            return;
        swap();
        if (!added)
            return;
        if (behaviour.IsRegisteredWithManager())
            behaviour.AddToManager();
        else
        {
            GameObject* gameObject = behaviour.GetGameObjectPtr();
            behaviour.UpdateManagerRegistration(gameObject != nullptr && gameObject->IsActiveInHierarchyThroughPasses());
        }
    }
}

void ManagedMonoBehaviourRef::SetInstance(Object& host, ScriptingObjectPtr instance)
{
    if (instance != nullptr)
        SetCachedPtrOnScriptingWrapper(instance, &host);
    host.BindManagedWrapper(instance);
}

void ManagedMonoBehaviourRef::SetScriptCache(MonoScriptCache* cache)
{
    SerializableManagedRef::SetScriptCache(cache);
    m_Methods = cache != nullptr ? cache->methods.data() : nullptr;
    m_MethodCount = cache != nullptr ? static_cast<int32_t>(cache->methods.size()) : 0;
}

void ManagedMonoBehaviourRef::AdoptInstance(Object& host, ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    SwapOutsideManagers(host, [&] {
        m_ScriptInstanceID = 0;
        MonoScriptCache* cache = GetOrCreateMonoScriptCache(klass, nullptr, 0);
        SetScriptCache(cache);
        cache->Release();
        m_Class = klass;
        if (GetInstance(host) != nullptr)
            SetInstance(host, nullptr);
        SetInstance(host, instance);
    });
}

void ManagedMonoBehaviourRef::RebuildInstance(Object& host, ScriptingClassPtr klass)
{
    SwapOutsideManagers(host, [&] { SerializableManagedRef::RebuildInstance(host, klass); });
}

void ManagedMonoBehaviourRef::RebindInstance(Object& host, MonoScriptCache* cache, ScriptingClassPtr klass)
{
    SwapOutsideManagers(host, [&] { SerializableManagedRef::RebindInstance(host, cache, klass); });
}

core::string ManagedMonoBehaviourRef::GetDebugName(const Object& host) const
{
    const char* name = host.GetName();
    return core::string(name != nullptr ? name : "(null)");
}

bool ManagedMonoBehaviourRef::NotifyBeforeUnload(Object& host)
{
    return static_cast<MonoBehaviour&>(host).NotifyBeforeUnload();
}

void ManagedMonoBehaviourRef::ReportMissingScript(Object& host)
{
    if (!IsWorldPlaying() || (m_ScriptCache != nullptr && m_ScriptCache->klass != nullptr))
        return;
    const GameObject* gameObject = static_cast<MonoBehaviour&>(host).GetGameObjectPtr();
    const char* name = gameObject != nullptr ? gameObject->GetName() : nullptr;
    LogScriptFormat(kLogScriptingWarning, host.GetInstanceID(),
                    "The referenced script on this Behaviour (Game Object '%.*s') is missing!", kQuotedStoredNameLength,
                    name != nullptr ? name : "<null>");
}

core::string ManagedMonoBehaviourRef::GetScriptTypeErrorMessage(int32_t scriptType) const
{
    core::string className = GetScriptFullClassName();
    const char* name = className.empty() ? "Unknown" : className.c_str();
    switch (scriptType)
    {
        case kScriptTypeScriptMissing:
            return FormatToString("The referenced script (%s) on this Behaviour is missing!", name);
        case kScriptTypeClassIsGeneric:
            return FormatToString("The class named '%s' is generic. Generic MonoBehaviours are not supported!", name);
        case kScriptTypeClassIsInterface:
            return FormatToString("The class named '%s' is an interface. The script can't be an interface!", name);
        case kScriptTypeClassIsAbstract:
            return FormatToString("The class named '%s' is abstract. The script class can't be abstract!", name);
        case kScriptTypeClassNotFound:
            return FormatToString("The class named '%s' does not exist!", name);
        case kScriptTypeNothingDerived:
            return FormatToString("The class named '%s' is not derived from MonoBehaviour or ScriptableObject!", name);
        case kScriptTypeNotInitialized:
            return FormatToString("The class named '%s' is not yet initialized!", name);
        default:
            return core::string();
    }
}

// `cache` is the assigned script's; a null cache with a script stands for an unknown type.
bool ManagedMonoBehaviourRef::CanAssignScript(Object& host, MonoScriptCache* cache)
{
    if (cache == nullptr)
        return true;
    const int32_t scriptType = cache->scriptType;
    if (static_cast<MonoBehaviour&>(host).GetGameObjectPtr() != nullptr)
        return !IsScriptableObjectScriptType(scriptType);
    if (m_ScriptInstanceID == 0)
        return true;
    if (m_ScriptCache != nullptr && IsScriptableObjectScriptType(m_ScriptCache->scriptType))
        return scriptType != kScriptTypeMonoBehaviourDerived;
    return !IsScriptableObjectScriptType(scriptType);
}

bool ManagedMonoBehaviourRef::CanCreateInstance(MonoScriptCache* cache, ScriptingClassPtr klass)
{
    const int32_t scriptType = cache != nullptr ? cache->scriptType : kScriptTypeNotInitialized;
    const char* className = klass != nullptr ? ScriptingClassGetName(klass) : "";
    if (scriptType == kScriptTypeClassIsAbstract)
    {
        LogScriptFormat(kLogError, 0, "Can not create instance of abstract class '%s'.", className);
        return false;
    }
    if (IsValidScriptType(scriptType))
        return true;
    LogScriptFormat(kLogError, 0, "Instance of %s couldn't be created. The the script class needs to derive from ScriptableObject.",
                    className);
    return false;
}

ScriptingObjectPtr InstanceIDToScriptingObject(int32_t instanceID, uint32_t transferFlags)
{
    if ((transferFlags & kTransferThreadedObjectLookup) == 0)
        return GetScriptingWrapperForInstanceID(instanceID);
    if (instanceID == 0)
        return nullptr;
    {
        ObjectLockReadScope lock;
        if (Object* object = FindLiveObject(instanceID))
            return GetOrCreateScriptingWrapper(object);
    }
    return GetOrCreateScriptingWrapper(Object::LoadByInstanceID(instanceID));
}
