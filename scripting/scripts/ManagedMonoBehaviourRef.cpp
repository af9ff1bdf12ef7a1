#include "scripting/scripts/ManagedMonoBehaviourRef.h"

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/GameObject.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    // The player never runs outside play mode.
    constexpr bool kWorldIsPlaying = true;
}

ScriptingObjectPtr ManagedMonoBehaviourRef::GetInstance(const MonoBehaviour& host)
{
    return host.GetScriptingObjectHandle().Resolve();
}

void ManagedMonoBehaviourRef::SetInstance(MonoBehaviour& host, ScriptingObjectPtr object)
{
    if (object != nullptr)
        SetCachedPtrOnScriptingWrapper(object, &host);
    host.SetCachedScriptingObject(object);
}

void ManagedMonoBehaviourRef::SetScriptCache(MonoScriptCache* cache)
{
    if (cache != nullptr)
        cache->Retain();
    if (m_Cache != nullptr)
        m_Cache->Release();
    m_Cache = cache;
    m_Methods = cache != nullptr ? cache->methods.data() : nullptr;
    m_MethodCount = cache != nullptr ? static_cast<int32_t>(cache->methods.size()) : 0;
}

ScriptingMethodPtr ManagedMonoBehaviourRef::GetMethod(int32_t slot) const
{
    return slot < m_MethodCount ? m_Methods[slot] : nullptr;
}

ScriptingClassPtr ManagedMonoBehaviourRef::GetClass() const
{
    return m_Cache != nullptr ? m_Cache->klass : nullptr;
}

core::string ManagedMonoBehaviourRef::GetScriptFullClassName() const
{
    ScriptingClassPtr klass = GetClass();
    if (klass == nullptr)
        return core::string();
    const char* nameSpace = ScriptingClassGetNamespace(klass);
    if (nameSpace == nullptr || nameSpace[0] == '\0')
        return core::string(ScriptingClassGetName(klass));
    return FormatToString("%s.%s", nameSpace, ScriptingClassGetName(klass));
}

void ManagedMonoBehaviourRef::Release(MonoBehaviour& host)
{
    if (GetInstance(host) != nullptr)
        SetInstance(host, nullptr);
    SetScriptCache(nullptr);
}

void ManagedMonoBehaviourRef::RebuildInstance(MonoBehaviour& host, ScriptingObjectPtr object)
{
    const bool added = host.IsRegisteredWithManager();
    if (added)
        host.RemoveFromManager();
    if (GetInstance(host) != nullptr)
        SetInstance(host, nullptr);
    SetInstance(host, object);
    if (added)
        host.AddToManager();
}

const char* ManagedMonoBehaviourRef::GetDebugName(const MonoBehaviour* host) const
{
    const char* name = host != nullptr ? host->GetName() : nullptr;
    return name != nullptr ? name : "(null)";
}

void ManagedMonoBehaviourRef::ReportMissingScript(const MonoBehaviour& host) const
{
    if (!kWorldIsPlaying || GetClass() != nullptr)
        return;
    const GameObject* gameObject = host.GetGameObjectPtr();
    const char* name = gameObject != nullptr ? gameObject->GetName() : nullptr;
    LogScriptFormat(kLogScriptingWarning, host.GetInstanceID(),
                    "The referenced script on this Behaviour (Game Object '%s') is missing!", name != nullptr ? name : "<null>");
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

bool ManagedMonoBehaviourRef::CanAssignScript(const MonoBehaviour& host, const Object* script, int32_t scriptType) const
{
    if (script == nullptr)
        return true;
    if (host.GetGameObjectPtr() != nullptr)
        return !IsScriptableObjectScriptType(scriptType);
    if (m_ScriptInstanceID == 0)
        return true;
    if (m_Cache != nullptr && IsScriptableObjectScriptType(m_Cache->scriptType))
        return scriptType != kScriptTypeMonoBehaviourDerived;
    return !IsScriptableObjectScriptType(scriptType);
}

bool ManagedMonoBehaviourRef::CanCreateInstance(const MonoScriptCache* cache, const char* className)
{
    const int32_t scriptType = cache != nullptr ? cache->scriptType : kScriptTypeNotInitialized;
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

ScriptingObjectPtr InstanceIDToScriptingObject(int32_t instanceID, int32_t transferFlags)
{
    if ((transferFlags & kTransferThreadedObjectLookup) == 0)
        return GetScriptingWrapperForInstanceID(instanceID);
    if (instanceID == 0)
        return nullptr;
    {
        ObjectLockReadScope lock;
        auto& map = GetInstanceIDToObjectMap();
        auto found = map.find(instanceID);
        if (found != map.end())
            return GetOrCreateScriptingWrapper(static_cast<Object*>(found->value));
    }
    return GetOrCreateScriptingWrapper(Object::LoadByInstanceID(instanceID));
}
