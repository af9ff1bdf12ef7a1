/*
 * Turns the search for a class's managed-reference getter into two array reads. Build walks the
 * type table once, appending an entry for each class that has the attribute, and a second array,
 * indexed by run-time type index, leads Find to that entry. Find only reads, so the lookups follow
 * the table as it was when Build last ran.
 */
#include "objects/persistence/SerializationLoadingAttributes.h"

#include "objects/types/TypeAttributes.h"
#include "objects/types/TypeRegistry.h"

SerializationLoadingAttributes::SerializationLoadingAttributes()
    : m_Entries(MemLabelId::Serialization), m_EntryByTypeIndex(MemLabelId::Serialization)
{
}

void SerializationLoadingAttributes::Build(const RuntimeTypeTable& types)
{
    Clear();
    // Slots start at -1, so the loop can simply skip null types and classes without the attribute:
    // if only type 2 of 4 has it, the array ends as -1, -1, 0, -1.
    m_EntryByTypeIndex.resize_initialized(types.count, -1);
    for (uint32_t index = 0; index < types.count; ++index)
    {
        const TypeInfo* type = types.types[index];
        if (type == nullptr)
            continue;
        const auto* managedRef = static_cast<const ManagedRefGetter*>(FindTypeAttribute(*type, kSerializableManagedRefAttribute));
        if (managedRef == nullptr)
            continue;
        m_EntryByTypeIndex[index] = static_cast<int32_t>(m_Entries.size());
        m_Entries.push_back(Entry{ type, *managedRef });
    }
    m_Built = true;
}

void SerializationLoadingAttributes::Clear()
{
    m_Entries.clear();
    m_EntryByTypeIndex.clear();
    m_Built = false;
}

const SerializationLoadingAttributes::Entry* SerializationLoadingAttributes::Find(const TypeInfo& type) const
{
    // Clear empties the array, so this check also covers lookups that are not built.
    if (type.runtimeTypeIndex >= m_EntryByTypeIndex.size())
        return nullptr;
    const int32_t entry = m_EntryByTypeIndex[type.runtimeTypeIndex];
    // Points into m_Entries, so it must not be kept across Build or Clear.
    return entry >= 0 ? &m_Entries[static_cast<size_t>(entry)] : nullptr;
}

SerializationLoadingAttributes& GetSerializationLoadingAttributes()
{
    // Never destroyed: exit handlers and threads still running may use it until the process ends, which gives its memory back.
    static SerializationLoadingAttributes& attributes = *new SerializationLoadingAttributes;
    return attributes;
}

void BuildSerializationLookups()
{
    GetSerializationLoadingAttributes().Build(GetRuntimeTypeTable());
}

void DropSerializationLookups()
{
    GetSerializationLoadingAttributes().Clear();
}
