#pragma once

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/Hash128.h"
#include "objects/managers/GameManager.h"
#include "scripting/calls/ScriptingAssemblies.h"

struct MonoScriptCache;

// A script's hash and the hash it maps to.
struct ScriptHashPair
{
    Hash128 first;
    Hash128 second;
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A native class (stored as its persistent class id, -1 for none) and its hash.
struct RuntimeClassHashPair
{
    const TypeInfo* first = nullptr;
    Hash128 second;
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A script reference kept by the scripting manager.
struct ManagedScriptReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<MonoScript>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

// The scripting manager: the scripts and script hashes of the build and the
// shared script caches. Registers itself as the manager context's scripting
// manager when it is made.
class ScriptingManager : public GlobalGameManager
{
public:
    explicit ScriptingManager(MemLabelId label);
    ~ScriptingManager() override;

    // Zero when absent.
    Hash128 GetScriptHash(const Hash128& script) const;
    Hash128 GetRuntimeClassHash(const TypeInfo& type) const;

    // Null for a null class; the object is not constructed.
    ScriptingObjectPtr CreateInstance(ScriptingClassPtr klass) const;
    MonoScriptCache* FindScriptCache(uint64_t key) const;
    void RegisterScriptCache(MonoScriptCache* cache);
    void UnregisterScriptCache(uint64_t key);

    const dynamic_array<ManagedScriptReference>& GetScripts() const { return m_Scripts; }
    // Enters a script made at run time before the first larger id, unless it is listed.
    void AddScript(int32_t instanceID);
    // Sets the hash a script's hash maps to (a packing tool fills these).
    void SetScriptHash(const Hash128& script, const Hash128& hash);

protected:
    // Address order; the addresses change from run to run, so every read sorts again.
    void SortRuntimeClassHashes();
    // Byte order of the key; another writer may have kept its own order.
    void SortScriptHashes();
    // Instance id order; ids are handed out anew when a file loads or references
    // are remapped, so the stored order need not follow them.
    void SortScripts();

    dynamic_array<ManagedScriptReference> m_Scripts;
    dynamic_array<ScriptHashPair> m_ScriptHashes;
    dynamic_array<RuntimeClassHashPair> m_RuntimeClassHashes;
};

// The player's scripting manager: opens the listed managed assemblies when it is
// loaded and closes them when it is destroyed (the runtime keeps running).
class MonoManager : public ScriptingManager
{
    VISTREL_CLASS(MonoManager, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kVersion = 3;

    explicit MonoManager(MemLabelId label);
    ~MonoManager() override;

    void AwakeFromLoad(int32_t mode) override;

    // Runs once the assemblies are open, before the script tables are announced:
    // the managed field serialization, above scripting, registers its transfer
    // kinds here. Returns the hook it replaces.
    using AssembliesOpenedHook = void (*)();
    static AssembliesOpenedHook SetAssembliesOpenedHook(AssembliesOpenedHook hook);

    ScriptingClassPtr GetClassFromAssembly(const char* assembly, const char* nameSpace, const char* name) const;
    ScriptingImagePtr GetAssemblyImage(int32_t index) const { return m_Assemblies.GetAssemblyImage(index); }
    int32_t GetAssemblyIndexFromImage(ScriptingImagePtr image) const { return m_Assemblies.GetAssemblyIndexFromImage(image); }
    core::string GetAssemblyName(int32_t index) const { return m_Assemblies.GetAssemblyName(index); }

private:
    ScriptingAssemblies m_Assemblies;
};

MonoManager& GetMonoManager();
MonoManager* GetMonoManagerPtr();
bool MonoManagerExists();
// The scripting manager's slot of the manager context, seen through its base.
ScriptingManager* ScriptingGetMonoManager();
