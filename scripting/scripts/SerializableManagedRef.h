#pragma once

// The holder that ties a scripted engine object (a script component, a
// ScriptableObject) to its script and to the managed instance carrying the
// script's fields. Kinds of scripted objects derive from it and answer the
// virtual operations; the binding, rebuilding and transfer logic is shared.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

class Object;
struct MonoScriptCache;

// The script cache of the MonoScript with that instance id, or null. Installed by
// the module that owns MonoScript; without it scripts bind by class only.
using ScriptCacheLookupFunction = MonoScriptCache* (*)(int32_t scriptInstanceID);
// Returns the lookup it replaces.
ScriptCacheLookupFunction SetScriptCacheLookup(ScriptCacheLookupFunction lookup);

// Binds by script when the id is set, else by class.
struct ScriptBindingInfo
{
    int32_t scriptInstanceID = 0;
    ScriptingClassPtr klass = nullptr;
};

class SerializableManagedRef
{
public:
    SerializableManagedRef() = default;
    SerializableManagedRef(const SerializableManagedRef&) = delete;
    SerializableManagedRef& operator=(const SerializableManagedRef&) = delete;
    // Owners call Release first: the base cannot reach the host from here.
    virtual ~SerializableManagedRef() = default;

    // The host is the engine object embedding the holder.
    virtual bool IsInstanceNull(const Object& host) const = 0;
    virtual bool HasInstance(const Object& host) const { return !IsInstanceNull(host); }
    virtual ScriptingObjectPtr GetInstance(const Object& host) const = 0;
    // Null releases the instance.
    virtual void SetInstance(Object& host, ScriptingObjectPtr instance) = 0;
    virtual core::string GetDebugName(const Object& host) const;
    virtual bool NotifyBeforeUnload(Object& host);
    // Drops the instance, then releases the script cache and forgets the bound class.
    virtual void Release(Object& host);
    // Replaces the instance by a new, constructed instance of `klass` (none for null).
    virtual void RebuildInstance(Object& host, ScriptingClassPtr klass);
    // Binds the cache (and `klass`, the class bound without a script), then rebuilds the instance for the class bound.
    virtual void RebindInstance(Object& host, MonoScriptCache* cache, ScriptingClassPtr klass);
    virtual void ReportMissingScript(Object& host);
    virtual core::string GetScriptTypeErrorMessage(int32_t scriptType) const = 0;
    virtual bool CanAssignScript(Object& host, MonoScriptCache* cache);
    virtual bool CanCreateInstance(MonoScriptCache* cache, ScriptingClassPtr klass);
    virtual bool IsValidScriptType(int32_t scriptType) const;
    // Stores and retains the cache (releasing the one held); the cache's class
    // keeps its field-transfer program in the cache.
    virtual void SetScriptCache(MonoScriptCache* cache);

    int32_t GetScriptInstanceID() const { return m_ScriptInstanceID; }
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }
    // The class of the bound script (or of the class bound directly), or null.
    ScriptingClassPtr GetClass() const;
    // The class name, and the namespace-qualified name ("Game.Player"); empty when nothing is bound.
    core::string GetScriptClassName() const;
    core::string GetScriptFullClassName() const;

    // Binds to a MonoScript and rebuilds the instance; false (nothing changed) when the holder refuses the script.
    bool SetScript(Object& host, int32_t scriptInstanceID);
    // Binds to a managed class without a MonoScript and rebuilds the instance.
    bool SetClass(Object& host, ScriptingClassPtr klass);
    bool BindToScriptOf(Object& host, const ScriptBindingInfo& info);

    // The two steps of the holder's transfer in every pass: the script reference
    // "m_Script" (reading or remapping it rebinds the script), then, later, the
    // managed instance's fields.
    template<class TransferFunction>
    void TransferScript(Object& host, TransferFunction& transfer);
    template<class TransferFunction>
    void TransferInstance(Object& host, TransferFunction& transfer);

protected:
    // The class GetClass answers with this cache and class bound.
    ScriptingClassPtr ClassBoundBy(const MonoScriptCache* cache, ScriptingClassPtr klass) const;

    int32_t m_ScriptInstanceID = 0;
    MonoScriptCache* m_ScriptCache = nullptr;
    // A class bound without a script.
    ScriptingClassPtr m_Class = nullptr;
};
