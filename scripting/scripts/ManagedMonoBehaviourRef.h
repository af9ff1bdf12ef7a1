#pragma once

// Ties a script component to its script class: the shared script cache, a copy
// of its method table, and the managed instance that carries the script's fields.

#include <cstdint>

#include "core/strings/String.h"
#include "scripting/runtime/ScriptingTypes.h"

class MonoBehaviour;
class Object;
struct MonoScriptCache;

class ManagedMonoBehaviourRef
{
public:
    ManagedMonoBehaviourRef() = default;
    ~ManagedMonoBehaviourRef() { SetScriptCache(nullptr); }
    ManagedMonoBehaviourRef(const ManagedMonoBehaviourRef&) = delete;
    ManagedMonoBehaviourRef& operator=(const ManagedMonoBehaviourRef&) = delete;

    // The host's managed wrapper is its instance; null when it has none.
    static ScriptingObjectPtr GetInstance(const MonoBehaviour& host);
    // Binds the object as the host's wrapper (its native pointer becomes the host); null unbinds the old one.
    static void SetInstance(MonoBehaviour& host, ScriptingObjectPtr object);

    int32_t GetScriptInstanceID() const { return m_ScriptInstanceID; }
    void SetScriptInstanceID(int32_t id) { m_ScriptInstanceID = id; }
    MonoScriptCache* GetScriptCache() const { return m_Cache; }
    // Retains the new cache, releases the old one; the method table follows.
    void SetScriptCache(MonoScriptCache* cache);
    // Null when no cache is bound or the slot is beyond its table.
    ScriptingMethodPtr GetMethod(int32_t slot) const;
    ScriptingClassPtr GetClass() const;
    // "Namespace.Class", or the class name alone; empty without a class.
    core::string GetScriptFullClassName() const;

    // Drops the instance, then the cache.
    void Release(MonoBehaviour& host);
    // Swaps the instance while the host is out of its managers.
    void RebuildInstance(MonoBehaviour& host, ScriptingObjectPtr object);

    const char* GetDebugName(const MonoBehaviour* host) const;
    void ReportMissingScript(const MonoBehaviour& host) const;
    core::string GetScriptTypeErrorMessage(int32_t scriptType) const;
    // `script` null means no script is assigned; its type is -1 without a cache.
    bool CanAssignScript(const MonoBehaviour& host, const Object* script, int32_t scriptType) const;
    static bool CanCreateInstance(const MonoScriptCache* cache, const char* className);
    static bool IsValidScriptType(int32_t scriptType) { return scriptType >= 0 && scriptType <= 2; }

private:
    int32_t m_ScriptInstanceID = 0;
    MonoScriptCache* m_Cache = nullptr;
    ScriptingMethodPtr const* m_Methods = nullptr;
    int32_t m_MethodCount = 0;
};

// Transfer flag: look objects up under the object lock (loading threads).
constexpr int32_t kTransferThreadedObjectLookup = 0x800000;
// The managed object a stored object reference stands for; null for none.
ScriptingObjectPtr InstanceIDToScriptingObject(int32_t instanceID, int32_t transferFlags);
