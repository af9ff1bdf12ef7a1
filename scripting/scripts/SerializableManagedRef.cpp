/*
 * Ties an engine object to its script or managed class and keeps the managed instance in step with
 * that binding. SetScript and SetClass work through RebindInstance, which stores cache and class
 * first and then builds an instance of whatever GetClass answers; SetScript skips the rebuild when
 * the class stays the same. A transfer handles the script reference before the fields, so that
 * reading fills an instance of the class just bound. Two process-wide hooks link this logic to
 * other modules, the script lookup and the field-transfer hooks, and the code here works without
 * either.
 */
#include "scripting/scripts/SerializableManagedRef.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/types/ManagedRefAttribute.h"
#include "objects/types/ObjectTransfer.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/ManagedFieldsHooks.h"
#include "scripting/scripts/MonoScriptCache.h"

namespace
{
ScriptCacheLookupFunction gScriptCacheLookup = nullptr;
ManagedFieldsHooks gManagedFieldsHooks;

// A scripted copy runs the source's script (or class) before its fields are
// copied, so that they find their instance.
void BindCloneToScriptOfSource(const Object& source, Object& copy)
{
    // A source without a holder leaves both pointers null, so copies of unscripted objects pass
    // through untouched.
    const SerializableManagedRef* sourceRef = GetSerializableManagedRef(source);
    SerializableManagedRef* copyRef = sourceRef != nullptr ? GetSerializableManagedRef(copy) : nullptr;
    // Hands over id and class together: BindToScriptOf looks at the class only when the id is 0,
    // so a source bound by class alone gives a copy bound the same way.
    if (copyRef != nullptr)
        copyRef->BindToScriptOf(copy, { sourceRef->GetScriptInstanceID(), sourceRef->GetClass() });
}

AutoInitializeAndCleanup gCloneScriptBinder([](void*) { SetCloneScriptBinder(BindCloneToScriptOfSource); },
                                            [](void*) { SetCloneScriptBinder(nullptr); }, 0);
}

ManagedFieldsHooks& GetManagedFieldsHooks()
{
    return gManagedFieldsHooks;
}

ScriptCacheLookupFunction SetScriptCacheLookup(ScriptCacheLookupFunction lookup)
{
    const ScriptCacheLookupFunction previous = gScriptCacheLookup;
    gScriptCacheLookup = lookup;
    return previous;
}

core::string SerializableManagedRef::GetDebugName(const Object&) const
{
    return GetScriptFullClassName();
}

bool SerializableManagedRef::NotifyBeforeUnload(Object&)
{
    return true;
}

void SerializableManagedRef::Release(Object& host)
{
    // The script id is kept on purpose of the transfer: after a release, reading the same nonzero
    // id finds no instance and binds the script again.
    if (HasInstance(host))
        SetInstance(host, nullptr);
    SetScriptCache(nullptr);
    m_Class = nullptr;
}

void SerializableManagedRef::RebuildInstance(Object& host, ScriptingClassPtr klass)
{
    // The old instance goes even when no new one can be made, so the host does not keep an
    // instance of a class it is no longer bound to.
    if (HasInstance(host))
        SetInstance(host, nullptr);
    // CanCreateInstance is asked about the cache already stored, which is why RebindInstance calls
    // SetScriptCache before it comes here.
    if (klass == nullptr || !CanCreateInstance(m_ScriptCache, klass))
        return;
    // This only allocates; the constructor runs further down, once object and instance know each
    // other. A failed allocation leaves the host without an instance.
    ScriptingObjectPtr instance = ScriptingObjectNew(klass);
    if (instance == nullptr)
        return;
    // The instance of an engine class knows its native object before its constructor runs.
    ScriptingClassPtr engineObject = GetCoreScriptingClasses()->object;
    if (engineObject != nullptr && ScriptingClassHasParent(klass, engineObject))
        SetCachedPtrOnScriptingWrapper(instance, &host);
    // Stored before the constructor runs, so that code the constructor reaches through the host
    // already finds this instance.
    SetInstance(host, instance);
    // Whoever binds the instance goes on with the host (adds it, reads its fields): the constructor may not destroy it.
    const uint32_t hideFlags = host.GetHideFlags();
    // Read now because the host may be gone after the constructor. The check below then compares
    // addresses only and touches the host's flags just when the id still leads to it. A flag that
    // was set before this call stays set.
    const int32_t hostID = host.GetInstanceID();
    host.SetHideFlags(hideFlags | kHideFlagNotDestroyableNow);
    ScriptingRunConstructorLogged(instance);
    // Native code destroys without asking; an object without an id cannot be looked up and is taken to be there.
    if ((hideFlags & kHideFlagNotDestroyableNow) == 0 && (hostID == 0 || Object::IDToPointer(hostID) == &host))
        host.SetHideFlags(host.GetHideFlags() & ~kHideFlagNotDestroyableNow);
}

void SerializableManagedRef::ReportMissingScript(Object&)
{
}

// Accepts each script, a null cache included. An override that refuses makes SetScript return
// before it has changed anything.
bool SerializableManagedRef::CanAssignScript(Object&, MonoScriptCache*)
{
    return true;
}

bool SerializableManagedRef::CanCreateInstance(MonoScriptCache*, ScriptingClassPtr)
{
    return true;
}

// A negative type other than kScriptTypeNothingDerived is refused, and ClassBoundBy then ignores
// the class in the cache.
bool SerializableManagedRef::IsValidScriptType(int32_t scriptType) const
{
    return scriptType == kScriptTypeNothingDerived || scriptType >= 0;
}

void SerializableManagedRef::SetScriptCache(MonoScriptCache* cache)
{
    if (cache != nullptr)
    {
        // The new cache is retained before the old one is released. When both are the same cache,
        // the count therefore cannot fall to zero in between.
        cache->Retain();
        if (cache->klass != nullptr && cache->transferProgram.load(std::memory_order_acquire) == nullptr &&
            gManagedFieldsHooks.transferProgramOf != nullptr)
        {
            // Holders on other threads may be filling it too: the first program kept stays.
            void* expected = nullptr;
            cache->transferProgram.compare_exchange_strong(expected, gManagedFieldsHooks.transferProgramOf(cache->klass),
                                                           std::memory_order_acq_rel, std::memory_order_acquire);
        }
    }
    if (m_ScriptCache != nullptr)
        m_ScriptCache->Release();
    m_ScriptCache = cache;
}

// A usable cache wins over the class passed in: with a cache for Game.Player the answer is
// Game.Player whatever `klass` is, and with a null cache it is `klass`. Taking both as parameters
// lets SetScript ask what a binding would give before storing it.
ScriptingClassPtr SerializableManagedRef::ClassBoundBy(const MonoScriptCache* cache, ScriptingClassPtr klass) const
{
    if (cache != nullptr && cache->klass != nullptr && IsValidScriptType(cache->scriptType))
        return cache->klass;
    return klass;
}

ScriptingClassPtr SerializableManagedRef::GetClass() const
{
    return ClassBoundBy(m_ScriptCache, m_Class);
}

core::string SerializableManagedRef::GetScriptClassName() const
{
    ScriptingClassPtr klass = GetClass();
    return klass != nullptr ? core::string(ScriptingClassGetName(klass)) : core::string();
}

core::string SerializableManagedRef::GetScriptFullClassName() const
{
    ScriptingClassPtr klass = GetClass();
    if (klass == nullptr)
        return core::string();
    // The dot is added only after a namespace, so a class in the global namespace reads "Player"
    // and not ".Player".
    core::string name(ScriptingClassGetNamespace(klass));
    if (!name.empty())
        name += ".";
    name += ScriptingClassGetName(klass);
    return name;
}

bool SerializableManagedRef::SetScript(Object& host, int32_t scriptInstanceID)
{
    // Id 0, no lookup installed and an unknown id all end in a null cache. The id is still stored
    // below, so the reference survives even though no class is bound.
    MonoScriptCache* cache = scriptInstanceID != 0 && gScriptCacheLookup != nullptr ? gScriptCacheLookup(scriptInstanceID) : nullptr;
    if (!CanAssignScript(host, cache))
        return false;
    const ScriptingClassPtr previous = GetClass();
    m_ScriptInstanceID = scriptInstanceID;
    // A script of the same class (a remapped reference) keeps the instance and its fields.
    if (previous != nullptr && previous == ClassBoundBy(cache, nullptr) && !IsInstanceNull(host))
    {
        // ClassBoundBy was asked with a null class, so a missing script cannot match here. The
        // directly bound class can go because the new cache alone yields the same class.
        m_Class = nullptr;
        SetScriptCache(cache);
    }
    else
        RebindInstance(host, cache, nullptr);
    return true;
}

bool SerializableManagedRef::SetClass(Object& host, ScriptingClassPtr klass)
{
    // Id 0 marks a binding by class; clones of this host then take the class path too.
    m_ScriptInstanceID = 0;
    // This call holds a reference of its own until the Release below, after SetScriptCache has
    // taken the holder's.
    MonoScriptCache* cache = klass != nullptr ? GetOrCreateMonoScriptCache(klass, nullptr, 0) : nullptr;
    RebindInstance(host, cache, klass);
    if (cache != nullptr)
        cache->Release();
    return true;
}

void SerializableManagedRef::RebindInstance(Object& host, MonoScriptCache* cache, ScriptingClassPtr klass)
{
    // Cache and class must both be in place before the rebuild, since GetClass reads them to pick
    // the class.
    SetScriptCache(cache);
    m_Class = klass;
    // This holder's own rebuild: one that leaves its managers for the swap has left them already.
    SerializableManagedRef::RebuildInstance(host, GetClass());
}

bool SerializableManagedRef::BindToScriptOf(Object& host, const ScriptBindingInfo& info)
{
    return info.scriptInstanceID != 0 ? SetScript(host, info.scriptInstanceID) : SetClass(host, info.klass);
}

template<class TransferFunction>
void SerializableManagedRef::TransferScript(Object& host, TransferFunction& transfer)
{
    // Transferred through a local copy, so m_ScriptInstanceID still holds the old id for the
    // comparison, and only SetScript changes it.
    int32_t scriptInstanceID = m_ScriptInstanceID;
    TransferReference(transfer, scriptInstanceID, "m_Script", "PPtr<MonoScript>");
    // An unchanged id still rebinds when the host has no instance, for example a script that could
    // not be found the first time. Passes that do not read references leave the binding alone.
    if (transfer.IsReadingPPtr() && (scriptInstanceID != m_ScriptInstanceID || (scriptInstanceID != 0 && IsInstanceNull(host))))
        SetScript(host, scriptInstanceID);
}

template<class TransferFunction>
void SerializableManagedRef::TransferInstance(Object& host, TransferFunction& transfer)
{
    if (ManagedFieldsTransfer<TransferFunction> transferFields = std::get<ManagedFieldsTransfer<TransferFunction>>(gManagedFieldsHooks.transfers))
        transferFields(GetInstance(host), GetClass(), transfer);
}

// The two templates are defined in this source file, so each transfer pass needs an explicit
// instantiation here, or callers elsewhere fail to link.
#define INSTANTIATE_HOLDER_TRANSFER(Pass)                                                  \
    template void SerializableManagedRef::TransferScript<Pass>(Object&, Pass&);   \
    template void SerializableManagedRef::TransferInstance<Pass>(Object&, Pass&);
INSTANTIATE_FOR_TRANSFER_PASSES(INSTANTIATE_HOLDER_TRANSFER)
