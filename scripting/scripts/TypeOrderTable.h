#pragma once

// Per native type: the load group the post-load awakening reads and the
// execution order of native objects next to scripts. Indexed by run-time type index.

#include <cstdint>

#include "core/strings/DynamicArray.h"

struct TypeInfo;

class TypeOrderTable
{
public:
    static constexpr int32_t kLoadGroupNotSet = 21;

    struct Entry
    {
        int32_t loadGroup;
        int32_t executionOrder;
    };

    // One entry per registered type, each {not set, 0}.
    explicit TypeOrderTable(uint32_t typeCount);

    // An unregistered type is ignored; a type beyond the table grows it with zeroed entries.
    void Set(const TypeInfo& type, int32_t loadGroup, int32_t executionOrder);
    int32_t GetLoadGroup(const TypeInfo& type) const { return Find(type).loadGroup; }
    int32_t GetExecutionOrder(const TypeInfo& type) const { return Find(type).executionOrder; }

private:
    // {0, 0} for a type the table does not cover.
    Entry Find(const TypeInfo& type) const;

    dynamic_array<Entry> m_Entries;
};

void CreateTypeOrderTable(uint32_t typeCount);
void DestroyTypeOrderTable();
// Null outside the engine's lifetime.
TypeOrderTable* GetTypeOrderTable();

// The execution order of the object with that id: a script component's from its
// script, any other's from its native type (or the given type); 0 for no object.
int32_t GetExecutionOrder(const TypeOrderTable* table, int32_t instanceID);
int32_t GetExecutionOrderWithType(const TypeOrderTable* table, int32_t instanceID, const TypeInfo& type);
// Sort predicate: the first object's order is smaller.
bool CompareExecutionOrder(int32_t instanceA, int32_t instanceB);
