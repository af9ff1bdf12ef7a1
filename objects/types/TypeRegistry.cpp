#include "objects/types/TypeRegistry.h"

#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/StringUtilities.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/types/RWLock.h"
#include "objects/types/TypeAttributes.h"

namespace
{
    TypeRegistry* g_TypeRegistry = nullptr;
    RuntimeTypeTable g_RuntimeTypeTable = {};

    constexpr MemLabelId kLabel = MemLabelId::BaseObject;

    // A node of the temporary class tree used while numbering.
    struct ClassNode
    {
        TypeInfo* type;
        int32_t firstChild;
        int32_t nextSibling;
    };

    class ClassTreeBuilder
    {
    public:
        int32_t Add(TypeInfo* type)
        {
            if (type->runtimeTypeIndex != kUnassignedRuntimeTypeIndex)
                return static_cast<int32_t>(type->runtimeTypeIndex);
            int32_t parent = -1;
            if (type->base != nullptr)
                parent = Add(const_cast<TypeInfo*>(type->base));
            const int32_t node = static_cast<int32_t>(m_Nodes.size());
            m_Nodes.push_back({ type, -1, -1 });
            type->runtimeTypeIndex = static_cast<uint32_t>(node);
            if (parent >= 0)
                LinkChildSorted(parent, node);
            return node;
        }

        // Pre-order numbering of every root's subtree; returns the next free index.
        uint32_t Number(RuntimeTypeTable& table)
        {
            for (ClassNode& node : m_Nodes)
                node.type->runtimeTypeIndex = kUnassignedRuntimeTypeIndex;
            uint32_t next = 0;
            for (size_t i = 0; i < m_Nodes.size(); ++i)
            {
                if (m_Nodes[i].type->runtimeTypeIndex == kUnassignedRuntimeTypeIndex)
                    NumberSubtree(static_cast<int32_t>(i), next, table);
            }
            return next;
        }

    private:
        void LinkChildSorted(int32_t parent, int32_t child)
        {
            const char* name = m_Nodes[child].type->className;
            int32_t* link = &m_Nodes[parent].firstChild;
            while (*link >= 0 && std::strcmp(m_Nodes[*link].type->className, name) < 0)
                link = &m_Nodes[*link].nextSibling;
            m_Nodes[child].nextSibling = *link;
            *link = child;
        }

        uint32_t NumberSubtree(int32_t node, uint32_t& next, RuntimeTypeTable& table)
        {
            TypeInfo* type = m_Nodes[node].type;
            type->runtimeTypeIndex = next++;
            if (type->runtimeTypeIndex < kMaxRuntimeTypeCount)
                table.types[type->runtimeTypeIndex] = type;
            uint32_t count = 1;
            for (int32_t child = m_Nodes[node].firstChild; child >= 0; child = m_Nodes[child].nextSibling)
                count += NumberSubtree(child, next, table);
            type->descendantCount = count;
            return count;
        }

        std::vector<ClassNode> m_Nodes;
    };
}

TypeRegistry::TypeRegistry(RuntimeTypeTable& runtimeTypes)
    : m_RuntimeTypes(runtimeTypes)
    , m_TypesByName(VISTREL_NEW(CStringPointerHashMap, kLabel)(kLabel))
    , m_TypesByID(VISTREL_NEW(Int32PointerHashMap, kLabel)(kLabel))
    , m_Lock(VISTREL_NEW(RWLock, kLabel)())
    , m_Placeholders(VISTREL_NEW(Int32PointerHashMap, kLabel)(kLabel))
{
}

TypeRegistry::~TypeRegistry()
{
    for (auto& slot : *m_Placeholders)
        VISTREL_FREE(kLabel, slot.value);
    VISTREL_DELETE(m_Placeholders, kLabel);
    VISTREL_DELETE(m_Lock, kLabel);
    VISTREL_DELETE(m_TypesByID, kLabel);
    VISTREL_DELETE(m_TypesByName, kLabel);
}

void TypeRegistry::Create()
{
    g_TypeRegistry = new (VISTREL_MALLOC_ALIGNED(kLabel, sizeof(TypeRegistry), 16)) TypeRegistry(g_RuntimeTypeTable);
}

void TypeRegistry::Destroy()
{
    VISTREL_DELETE(g_TypeRegistry, kLabel);
    g_TypeRegistry = nullptr;
}

void TypeRegistry::Register(const TypeRegistrationRecord& record)
{
    const int32_t id = record.info.persistentTypeID;
    auto existing = m_TypesByID->find(id);
    if (existing != m_TypesByID->end())
    {
        LogFormat(0x8011, "ClassID %d (%s) conflicts with that of another class (%s). Please resolve the conflict.",
                  id, record.info.className, static_cast<const TypeInfo*>(existing->value)->className);
    }
    *record.destination = record.info;
    m_TypesByID->find_or_add(id) = record.destination;
    if (record.initialize != nullptr || record.postInitialize != nullptr || record.cleanup != nullptr)
        m_CallbacksByID[id] = { record.initialize, record.postInitialize, record.cleanup };
    if (!record.info.excluded)
        m_TypesByName->find_or_add(record.info.className) = record.destination;
}

void TypeRegistry::RegisterPseudoType(int32_t id, TypeInfo& destination, const char* name, const char* namespaceName)
{
    TypeRegistrationRecord record = {};
    record.info = kUnregisteredTypeInfo;
    record.info.className = name;
    record.info.namespaceName = namespaceName;
    record.info.persistentTypeID = id;
    record.info.size = 0;
    record.destination = &destination;
    Register(record);
}

void TypeRegistry::AssignRuntimeTypeIndices()
{
    for (auto& slot : *m_TypesByID)
        static_cast<TypeInfo*>(slot.value)->runtimeTypeIndex = kUnassignedRuntimeTypeIndex;
    ClassTreeBuilder tree;
    // Object is the class without a base whose id is 0; it numbers first.
    auto object = m_TypesByID->find(0);
    if (object != m_TypesByID->end())
        tree.Add(static_cast<TypeInfo*>(object->value));
    for (auto& slot : *m_TypesByID)
    {
        TypeInfo* type = static_cast<TypeInfo*>(slot.value);
        if (!type->excluded)
            tree.Add(type);
    }
    std::memset(m_RuntimeTypes.types, 0, sizeof(m_RuntimeTypes.types));
    const uint32_t count = tree.Number(m_RuntimeTypes);
    m_RuntimeTypes.count = count < kMaxRuntimeTypeCount ? count : kMaxRuntimeTypeCount;
    AttributeClassSet::FillAll(m_RuntimeTypes);
}

void TypeRegistry::CallInitializeCallbacks() const
{
    for (const auto& [id, callbacks] : m_CallbacksByID)
    {
        if (callbacks.initialize != nullptr)
            callbacks.initialize();
    }
}

void TypeRegistry::CallPostInitializeCallbacks() const
{
    for (const auto& [id, callbacks] : m_CallbacksByID)
    {
        if (callbacks.postInitialize != nullptr)
            callbacks.postInitialize();
    }
}

void TypeRegistry::CallCleanupCallbacks() const
{
    for (auto it = m_CallbacksByID.rbegin(); it != m_CallbacksByID.rend(); ++it)
    {
        if (it->second.cleanup != nullptr)
            it->second.cleanup();
    }
}

const TypeInfo* TypeRegistry::FindByPersistentTypeID(int32_t id) const
{
    auto it = m_TypesByID->find(id);
    return it != m_TypesByID->end() ? static_cast<const TypeInfo*>(it->value) : nullptr;
}

const TypeInfo* TypeRegistry::FindByName(const char* name, int32_t mode) const
{
    if (mode == 1)
    {
        for (auto& slot : *m_TypesByName)
        {
            if (CompareCaseInsensitive(slot.key, name) == 0)
                return static_cast<const TypeInfo*>(slot.value);
        }
        return nullptr;
    }
    auto it = m_TypesByName->find(name);
    return it != m_TypesByName->end() ? static_cast<const TypeInfo*>(it->value) : nullptr;
}

const TypeInfo* TypeRegistry::GetUnregistered(int32_t id)
{
    m_Lock->ReadLock();
    auto hit = m_Placeholders->find(id);
    if (hit != m_Placeholders->end())
    {
        const TypeInfo* found = static_cast<const TypeInfo*>(hit->value);
        m_Lock->ReadUnlock();
        return found;
    }
    m_Lock->ReadUnlock();

    m_Lock->WriteLock();
    TypeInfo* created = VISTREL_NEW(TypeInfo, kLabel)(kUnregisteredTypeInfo);
    created->persistentTypeID = id;
    auto [entry, inserted] = m_Placeholders->insert_unique(id, created);
    if (!inserted)
        VISTREL_FREE(kLabel, created);
    const TypeInfo* result = static_cast<const TypeInfo*>(entry->value);
    m_Lock->WriteUnlock();
    return result;
}

void TypeRegistry::FindDerived(const TypeInfo& type, dynamic_array<const TypeInfo*>& out, bool onlyNonAbstract) const
{
    const uint32_t first = type.runtimeTypeIndex;
    if (first >= m_RuntimeTypes.count)
        return;
    for (uint32_t i = first; i < first + type.descendantCount && i < m_RuntimeTypes.count; ++i)
    {
        const TypeInfo* derived = m_RuntimeTypes.types[i];
        if (!onlyNonAbstract || !derived->isAbstract)
            out.push_back(derived);
    }
}

TypeRegistry* GetTypeRegistry() { return g_TypeRegistry; }
RuntimeTypeTable& GetRuntimeTypeTable() { return g_RuntimeTypeTable; }

void RegisterTypeInfo(const TypeRegistrationRecord& record) { g_TypeRegistry->Register(record); }

void RegisterPseudoType(int32_t id, TypeInfo& destination, const char* name, const char* namespaceName)
{
    g_TypeRegistry->RegisterPseudoType(id, destination, name, namespaceName);
}

const TypeInfo* FindTypeByPersistentTypeID(int32_t id) { return g_TypeRegistry->FindByPersistentTypeID(id); }
const TypeInfo* GetUnregisteredTypeInfo(int32_t id) { return g_TypeRegistry->GetUnregistered(id); }

const TypeInfo* ResolveTypeFromPersistentTypeID(int32_t id)
{
    if (id == -1)
        return nullptr;
    const TypeInfo* type = FindTypeByPersistentTypeID(id);
    return type != nullptr ? type : GetUnregisteredTypeInfo(id);
}

const TypeInfo* FindTypeByName(const char* name, int32_t mode) { return g_TypeRegistry->FindByName(name, mode); }

void FindDerivedTypes(const TypeInfo& type, dynamic_array<const TypeInfo*>& out, bool onlyNonAbstract)
{
    g_TypeRegistry->FindDerived(type, out, onlyNonAbstract);
}

const TypeInfo* GetTypeByRuntimeTypeIndex(uint32_t index) { return g_RuntimeTypeTable.types[index]; }
