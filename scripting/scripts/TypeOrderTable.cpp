#include "scripting/scripts/TypeOrderTable.h"

#include "core/memory/MemoryManager.h"
#include "objects/types/TypeInfo.h"

namespace
{
TypeOrderTable* gTypeOrderTable = nullptr;
}

TypeOrderTable::TypeOrderTable(uint32_t typeCount)
    : m_Entries(typeCount, Entry{kLoadGroupNotSet, 0}, MemLabelId::BaseObject)
{
}

void TypeOrderTable::Set(const TypeInfo& type, int32_t loadGroup, int32_t executionOrder)
{
    const uint32_t index = type.runtimeTypeIndex;
    if (index == kUnassignedRuntimeTypeIndex)
        return;
    if (index >= m_Entries.size())
        m_Entries.resize_initialized(index + 1, Entry{0, 0});
    m_Entries[index] = Entry{loadGroup, executionOrder};
}

TypeOrderTable::Entry TypeOrderTable::Find(const TypeInfo& type) const
{
    return type.runtimeTypeIndex < m_Entries.size() ? m_Entries[type.runtimeTypeIndex] : Entry{0, 0};
}

void CreateTypeOrderTable(uint32_t typeCount)
{
    DestroyTypeOrderTable();
    gTypeOrderTable = VISTREL_NEW(TypeOrderTable, MemLabelId::BaseObject)(typeCount);
}

void DestroyTypeOrderTable()
{
    if (gTypeOrderTable != nullptr)
        VISTREL_DELETE(gTypeOrderTable, MemLabelId::BaseObject);
    gTypeOrderTable = nullptr;
}

TypeOrderTable* GetTypeOrderTable() { return gTypeOrderTable; }
