/*
 * Answers which load group an object wakes in and in what order it runs: native objects through a
 * table indexed by type, script components through their script's cache. The public order
 * functions and the awake callback all go through OrderOf. The callbacks are installed during
 * static initialization but read the table pointer on each call, so the table can be created,
 * replaced or destroyed later.
 */
#include "scripting/scripts/TypeOrderTable.h"

#include "core/memory/MemoryManager.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "objects/types/Object.h"
#include "objects/types/TypeInfo.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/scripts/MonoBehaviour.h"

namespace
{
TypeOrderTable* gTypeOrderTable = nullptr;

int32_t AwakeLoadGroup(const TypeInfo& type)
{
    // No table and an unset entry both become the queue's own "no group" value. A type beyond the
    // table reads as group 0, which is passed on as a real group.
    const int32_t group = gTypeOrderTable != nullptr ? gTypeOrderTable->GetLoadGroup(type) : TypeOrderTable::kLoadGroupNotSet;
    return group == TypeOrderTable::kLoadGroupNotSet ? AwakeOrderSource::kNoLoadGroup : group;
}

int32_t AwakeExecutionOrder(int32_t instanceID, const TypeInfo& type)
{
    return GetExecutionOrderWithType(gTypeOrderTable, instanceID, type);
}

// Loaded objects wake in this table's order.
const bool gAwakeOrderInstalled = (SetAwakeOrderSource({&AwakeLoadGroup, &AwakeExecutionOrder}), true);

// The cache of a script component, or null for any other object.
const MonoScriptCache* ScriptCacheOf(const Object& object)
{
    return object.Is<MonoBehaviour>() ? static_cast<const MonoBehaviour&>(object).GetManagedRef().GetScriptCache() : nullptr;
}

int32_t OrderOf(const TypeOrderTable* table, int32_t instanceID, const TypeInfo* type)
{
    // Id 0 is not looked up, and the id of a destroyed object finds nothing; both give order 0.
    const Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
    if (object == nullptr)
        return 0;
    if (object->Is<MonoBehaviour>())
    {
        const MonoScriptCache* cache = ScriptCacheOf(*object);
        // Relaxed is enough because only the number itself is used. A component whose script is
        // missing has no cache and runs at 0.
        return cache != nullptr ? cache->executionOrder.load(std::memory_order_relaxed) : 0;
    }
    return table != nullptr ? table->GetExecutionOrder(type != nullptr ? *type : object->GetRuntimeType()) : 0;
}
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
    // With 3 entries and index 5 the table grows to 6. Entries 3 and 4 then hold load group 0, not
    // kLoadGroupNotSet as the constructor's entries do.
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
    // Creating twice replaces the table, so pointers obtained earlier from GetTypeOrderTable are
    // dead afterwards.
    DestroyTypeOrderTable();
    gTypeOrderTable = VISTREL_NEW(TypeOrderTable, MemLabelId::BaseObject)(typeCount);
}

void DestroyTypeOrderTable()
{
    if (gTypeOrderTable != nullptr)
        VISTREL_DELETE(gTypeOrderTable, MemLabelId::BaseObject);
    // Cleared so that a second destroy does nothing and the awake callbacks fall back to their
    // answers without a table.
    gTypeOrderTable = nullptr;
}

TypeOrderTable* GetTypeOrderTable() { return gTypeOrderTable; }

int32_t GetExecutionOrder(const TypeOrderTable* table, int32_t instanceID)
{
    return OrderOf(table, instanceID, nullptr);
}

int32_t GetExecutionOrderWithType(const TypeOrderTable* table, int32_t instanceID, const TypeInfo& type)
{
    return OrderOf(table, instanceID, &type);
}

bool CompareExecutionOrder(int32_t instanceA, int32_t instanceB)
{
    // Strictly smaller, as the standard sorts require: two objects of equal order compare false
    // both ways, so only a stable sort keeps their sequence.
    return GetExecutionOrder(gTypeOrderTable, instanceA) < GetExecutionOrder(gTypeOrderTable, instanceB);
}
