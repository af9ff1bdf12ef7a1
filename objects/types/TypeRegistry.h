#pragma once

#include <cstdint>
#include <map>

#include "core/strings/DynamicArray.h"
#include "objects/types/TypeInfo.h"

template<typename Keys> class OpenHashTable;
namespace openhash { struct Int32Keys; struct CStringKeys; }
class RWLock;

constexpr uint32_t kMaxRuntimeTypeCount = 1024;

struct RuntimeTypeTable
{
    uint32_t count;
    const TypeInfo* types[kMaxRuntimeTypeCount];
};

// Every registered class by persistent id and by name; numbers the classes in
// pre-order of the class tree (siblings by name) so that each subtree is one
// contiguous range of run-time type indices.
class TypeRegistry
{
public:
    explicit TypeRegistry(RuntimeTypeTable& runtimeTypes);
    ~TypeRegistry();
    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

    // The process-wide registry, read by the free functions below.
    static void Create();
    static void Destroy();

    void Register(const TypeRegistrationRecord& record);
    void RegisterPseudoType(int32_t id, TypeInfo& destination, const char* name, const char* namespaceName);
    void AssignRuntimeTypeIndices();

    void CallInitializeCallbacks() const;
    void CallPostInitializeCallbacks() const;
    void CallCleanupCallbacks() const;

    const TypeInfo* FindByPersistentTypeID(int32_t id) const;
    const TypeInfo* FindByName(const char* name, int32_t mode) const;
    const TypeInfo* GetUnregistered(int32_t id);
    void FindDerived(const TypeInfo& type, dynamic_array<const TypeInfo*>& out, bool onlyNonAbstract) const;
    const TypeInfo* GetByRuntimeTypeIndex(uint32_t index) const { return m_RuntimeTypes.types[index]; }
    const RuntimeTypeTable& runtimeTypes() const { return m_RuntimeTypes; }

private:
    struct Callbacks
    {
        TypeCallback initialize;
        TypeCallback postInitialize;
        TypeCallback cleanup;
    };

    RuntimeTypeTable& m_RuntimeTypes;
    std::map<int32_t, Callbacks> m_CallbacksByID;
    OpenHashTable<openhash::CStringKeys>* m_TypesByName;
    OpenHashTable<openhash::Int32Keys>* m_TypesByID;
    RWLock* m_Lock;
    OpenHashTable<openhash::Int32Keys>* m_Placeholders;
};

TypeRegistry* GetTypeRegistry();
RuntimeTypeTable& GetRuntimeTypeTable();

void RegisterTypeInfo(const TypeRegistrationRecord& record);
void RegisterPseudoType(int32_t id, TypeInfo& destination, const char* name, const char* namespaceName);
const TypeInfo* FindTypeByPersistentTypeID(int32_t id);
const TypeInfo* GetUnregisteredTypeInfo(int32_t id);
// The usual resolution of an id read from data: -1 none, else registered or placeholder.
const TypeInfo* ResolveTypeFromPersistentTypeID(int32_t id);
// Mode 1 ignores ASCII case; anything else matches exactly.
const TypeInfo* FindTypeByName(const char* name, int32_t mode = 0);
void FindDerivedTypes(const TypeInfo& type, dynamic_array<const TypeInfo*>& out, bool onlyNonAbstract);
const TypeInfo* GetTypeByRuntimeTypeIndex(uint32_t index);
