#pragma once

// The script component's kind of script holder: its instance is the host's
// managed wrapper, and it keeps a copy of the bound cache's method table for
// the per-frame calls.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"
#include "objects/types/Object.h"
#include "scripting/scripts/SerializableManagedRef.h"

class MonoBehaviour;
struct MonoScriptCache;

class ManagedMonoBehaviourRef final : public SerializableManagedRef
{
public:
    ManagedMonoBehaviourRef() = default;
    ~ManagedMonoBehaviourRef() override { ManagedMonoBehaviourRef::SetScriptCache(nullptr); }

    bool IsInstanceNull(const Object& host) const override { return GetInstance(host) == nullptr; }
    // Inline: every script call of a frame asks.
    ScriptingObjectPtr GetInstance(const Object& host) const override { return host.GetScriptingObjectHandle().Resolve(); }
    void SetInstance(Object& host, ScriptingObjectPtr instance) override;
    core::string GetDebugName(const Object& host) const override;
    bool NotifyBeforeUnload(Object& host) override;
    // Takes the host out of its managers for the swap and puts it back.
    void RebuildInstance(Object& host, ScriptingClassPtr klass) override;
    // Takes the host out of its managers before the cache switches, and puts it back.
    void RebindInstance(Object& host, MonoScriptCache* cache, ScriptingClassPtr klass) override;
    void ReportMissingScript(Object& host) override;
    core::string GetScriptTypeErrorMessage(int32_t scriptType) const override;
    bool CanAssignScript(Object& host, MonoScriptCache* cache) override;
    bool CanCreateInstance(MonoScriptCache* cache, ScriptingClassPtr klass) override;
    bool IsValidScriptType(int32_t scriptType) const override { return scriptType >= 0 && scriptType <= 2; }
    void SetScriptCache(MonoScriptCache* cache) override;

    // Binds the class with an instance made elsewhere (by the managed constructor).
    void AdoptInstance(Object& host, ScriptingClassPtr klass, ScriptingObjectPtr instance);
    void SetScriptInstanceID(int32_t id) { m_ScriptInstanceID = id; }
    // Null when no cache is bound or the slot is beyond its table.
    ScriptingMethodPtr GetMethod(int32_t slot) const { return slot < m_MethodCount ? m_Methods[slot] : nullptr; }

private:
    ScriptingMethodPtr const* m_Methods = nullptr;
    int32_t m_MethodCount = 0;
};

// Transfer flag: look objects up under the object lock (loading threads).
constexpr uint32_t kTransferThreadedObjectLookup = 0x800000;
// The managed object a stored object reference stands for; null for none.
ScriptingObjectPtr InstanceIDToScriptingObject(int32_t instanceID, uint32_t transferFlags);
