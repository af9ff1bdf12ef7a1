/*
 * Holds the script list and the hash tables of scripts and runtime classes, reads and writes them,
 * and opens the scripting assemblies. Construction takes the manager slot if it is free, Transfer
 * fills and sorts the tables, and AwakeFromLoad opens the assemblies for the manager in the slot
 * only. The finders use binary search, so the tables must stay sorted whenever they are queried.
 * Script lookups remember answers elsewhere, so changes to the list also drop what they remember.
 */
#include "scripting/calls/MonoManager.h"

#include <algorithm>
#include <cstring>

#include "core/utilities/GlobalCallbacks.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"
#include "objects/types/TypeRegistry.h"
#include "files/serialization/Hash128Serialization.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoScriptLookup.h"
#include "scripting/scripts/ScriptCacheMap.h"

VISTREL_IMPLEMENT_CLASS(MonoManager, 116, {});

namespace
{
// One hook for the whole process; null means nobody is told.
MonoManager::AssembliesOpenedHook gAssembliesOpenedHook = nullptr;

// Compares raw bytes. The order has no meaning of its own, but inserting, sorting and searching
// must all use the same one.
bool HashLess(const Hash128& a, const Hash128& b) { return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) < 0; }
}

template<class TransferFunction>
void ScriptHashPair::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
}

template<class TransferFunction>
void RuntimeClassHashPair::Transfer(TransferFunction& transfer)
{
    // A type pointer means nothing outside this run, so the persistent ID is stored instead, with
    // -1 for no type.
    int32_t classID = first != nullptr ? first->persistentTypeID : -1;
    transfer.TransferWithTypeString(classID, "first", "Type*");
    if (transfer.IsReading())
        first = ResolveTypeFromPersistentTypeID(classID);
    transfer.Transfer(second, "second");
}

ScriptingManager::ScriptingManager(MemLabelId label)
    : GlobalGameManager(label), m_Scripts(label), m_ScriptHashes(label), m_RuntimeClassHashes(label)
{
    // Only the first takes the slot: a second (any stored object of this class
    // makes one) would take it over and empty it when it goes.
    if (ManagerContextTryGet(ManagerContext::kMonoManager) == nullptr)
        SetManagerInContext(ManagerContext::kMonoManager, this);
    // The script lookups remember answers from this manager's list only.
    ClearMonoScriptLookupMaps();
}

ScriptingManager::~ScriptingManager()
{
    // Remembered answers must not outlive the list they came from.
    ClearMonoScriptLookupMaps();
}

void ScriptingManager::AddScript(int32_t instanceID)
{
    // Inserts in place to keep the IDs ascending: 7 goes between 5 and 9. An ID already listed
    // changes nothing.
    auto place = std::lower_bound(m_Scripts.begin(), m_Scripts.end(), instanceID,
                                  [](const ManagedScriptReference& script, int32_t id) { return script.instanceID < id; });
    if (place == m_Scripts.end() || place->instanceID != instanceID)
    {
        m_Scripts.insert(place, ManagedScriptReference{instanceID});
        // A new script can only turn a miss into a hit, so answers already found are kept.
        ForgetMonoScriptLookupMisses();
    }
}

void ScriptingManager::SetScriptHash(const Hash128& script, const Hash128& hash)
{
    // Finds the entry or the place where it belongs, so a known script gets its hash replaced and
    // a new one keeps the table sorted.
    auto place = std::lower_bound(m_ScriptHashes.begin(), m_ScriptHashes.end(), script,
                                  [](const ScriptHashPair& entry, const Hash128& key) { return HashLess(entry.first, key); });
    if (place != m_ScriptHashes.end() && place->first == script)
        place->second = hash;
    else
        m_ScriptHashes.insert(place, ScriptHashPair{script, hash});
}

Hash128 ScriptingManager::GetScriptHash(const Hash128& script) const
{
    auto found = std::lower_bound(m_ScriptHashes.begin(), m_ScriptHashes.end(), script,
                                  [](const ScriptHashPair& entry, const Hash128& key) { return HashLess(entry.first, key); });
    // An unknown script gives a default hash, which the caller cannot tell from a stored default
    // one.
    return found != m_ScriptHashes.end() && found->first == script ? found->second : Hash128();
}

Hash128 ScriptingManager::GetRuntimeClassHash(const TypeInfo& type) const
{
    // Ordered by the address of the type, so the order holds for this run only and must be rebuilt
    // after reading.
    auto found = std::lower_bound(m_RuntimeClassHashes.begin(), m_RuntimeClassHashes.end(), &type,
                                  [](const RuntimeClassHashPair& entry, const TypeInfo* key) { return entry.first < key; });
    return found != m_RuntimeClassHashes.end() && found->first == &type ? found->second : Hash128();
}

void ScriptingManager::SortRuntimeClassHashes()
{
    // Stable, so entries with equal keys keep their stored order and the search finds the first of
    // them.
    std::stable_sort(m_RuntimeClassHashes.begin(), m_RuntimeClassHashes.end(),
                     [](const RuntimeClassHashPair& a, const RuntimeClassHashPair& b) { return a.first < b.first; });
}

void ScriptingManager::SortScriptHashes()
{
    std::stable_sort(m_ScriptHashes.begin(), m_ScriptHashes.end(),
                     [](const ScriptHashPair& a, const ScriptHashPair& b) { return HashLess(a.first, b.first); });
}

void ScriptingManager::SortScripts()
{
    std::stable_sort(m_Scripts.begin(), m_Scripts.end(),
                     [](const ManagedScriptReference& a, const ManagedScriptReference& b) { return a.instanceID < b.instanceID; });
}

ScriptingObjectPtr ScriptingManager::CreateInstance(ScriptingClassPtr klass) const
{
    return klass != nullptr ? ScriptingObjectNew(klass) : nullptr;
}

// These three work on the shared cache map and use none of this manager's own tables.
MonoScriptCache* ScriptingManager::FindScriptCache(uint64_t key) const { return GetScriptCacheMap().Find(key); }
void ScriptingManager::RegisterScriptCache(MonoScriptCache* cache) { GetScriptCacheMap().Register(cache); }
void ScriptingManager::UnregisterScriptCache(uint64_t key) { GetScriptCacheMap().Unregister(key); }

MonoManager::MonoManager(MemLabelId label) : ScriptingManager(label) {}

// Closing marks the manager as shutting down first, so exceptions logged from
// here on no longer ask managed code for their text. A manager that was never
// loaded opened nothing and closes nothing.
MonoManager::~MonoManager()
{
    // Compares addresses, so a second manager that never opened its list leaves the assemblies in
    // use alone.
    if (GetScriptingAssemblies() == &m_Assemblies)
        CloseScriptingAssemblies(m_Assemblies);
}

template<class TransferFunction>
void MonoManager::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    Super::Transfer(transfer);
    transfer.TransferWithTypeString(m_ScriptHashes, "m_ScriptHashes", "map");
    transfer.TransferWithTypeString(m_RuntimeClassHashes, "m_RuntimeClassHashes", "map");
    transfer.TransferWithTypeString(m_Scripts, "m_Scripts", "set");
    // The hash tables are searched by binary search, and stored order need not match this run's
    // type addresses.
    if (transfer.IsReading())
    {
        SortRuntimeClassHashes();
        SortScriptHashes();
    }
    // Either pass can change the list, so a script missed earlier may now be found.
    if (transfer.IsReading() || transfer.IsReadingPPtr())
        ForgetMonoScriptLookupMisses();
    // The list is ordered by instance ID, so it is sorted in the pass that handles object
    // references, apart from the hash tables.
    if (transfer.IsReadingPPtr())
        SortScripts();
}

VISTREL_IMPLEMENT_TRANSFER(MonoManager)

void MonoManager::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // A second manager made from stored data would replace the assemblies in
    // use with its own list, and close them when it goes.
    if (GetMonoManagerPtr() != this)
        return;
    // The assemblies open first, because the hook and then the callbacks are told that they are
    // ready.
    OpenScriptingAssemblies(m_Assemblies);
    if (gAssembliesOpenedHook != nullptr)
        gAssembliesOpenedHook();
    GetGlobalCallbacks().didSetupScriptTables.Invoke();
}

MonoManager::AssembliesOpenedHook MonoManager::SetAssembliesOpenedHook(AssembliesOpenedHook hook)
{
    // The former hook is returned so that a caller can put it back later.
    const AssembliesOpenedHook previous = gAssembliesOpenedHook;
    gAssembliesOpenedHook = hook;
    return previous;
}

ScriptingClassPtr MonoManager::GetClassFromAssembly(const char* assembly, const char* nameSpace, const char* name) const
{
    return m_Assemblies.GetClassFromAssembly(assembly, nameSpace, name);
}

// The slot is filled by the ScriptingManager constructor, and the cast requires that object to be
// a MonoManager. The result is null while the slot is empty.
MonoManager* GetMonoManagerPtr() { return static_cast<MonoManager*>(ManagerContextTryGet(ManagerContext::kMonoManager)); }
// For callers that know a manager exists; others should test the pointer form first.
MonoManager& GetMonoManager() { return *static_cast<MonoManager*>(GetManagerFromContext(ManagerContext::kMonoManager)); }
bool MonoManagerExists() { return GetMonoManagerPtr() != nullptr; }
ScriptingManager* ScriptingGetMonoManager() { return GetMonoManagerPtr(); }
