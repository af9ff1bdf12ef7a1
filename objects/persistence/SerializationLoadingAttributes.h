#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "objects/types/ManagedRefAttribute.h"

struct RuntimeTypeTable;
struct TypeInfo;

// Per-class lookups of the attributes that change how a class's objects load
// (today: the getter of a scripted object's managed-instance holder). Built
// once the classes are numbered, one entry per class that carries a loading
// attribute, so a load asks one table slot instead of the attribute lists.
class SerializationLoadingAttributes
{
public:
    struct Entry
    {
        const TypeInfo* type = nullptr;
        ManagedRefGetter managedRef = nullptr;
    };

    SerializationLoadingAttributes();

    // Replaces the lookups with those of the numbered classes.
    void Build(const RuntimeTypeTable& types);
    void Clear();
    bool IsBuilt() const { return m_Built; }

    // The class's entry; null when it carries no loading attribute or the lookups are not built.
    const Entry* Find(const TypeInfo& type) const;
    size_t Count() const { return m_Entries.size(); }

private:
    dynamic_array<Entry> m_Entries;
    // Entry index per run-time type index, -1 where the class has none.
    dynamic_array<int32_t> m_EntryByTypeIndex;
    bool m_Built = false;
};

// The engine's lookups.
SerializationLoadingAttributes& GetSerializationLoadingAttributes();

// Engine start-up step: builds the engine's lookups from the registered classes.
void BuildSerializationLookups();
// Engine clean-up step: drops them.
void DropSerializationLookups();
