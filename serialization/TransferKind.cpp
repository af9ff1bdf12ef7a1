/*
 * Keeps one process-wide array of callback table pointers, indexed by kind number under a mutex;
 * an id's variant plays no part in the lookup.
 */
#include "serialization/TransferKind.h"

#include <mutex>

namespace
{
std::mutex gKindsMutex;
dynamic_array<TransferKindTable*> gKinds(MemLabelId::Serialization);
}

TransferKindTable::TransferKindTable() : rows(MemLabelId::Serialization) {}

const TransferKindRow* TransferKindTable::FindRow(ScriptingClassPtr klass) const
{
    for (const TransferKindRow& row : rows)
    {
        if (row.klass == klass)
            return &row;
    }
    return nullptr;
}

void RegisterTransferKind(uint8_t kind, TransferKindTable* table)
{
    std::lock_guard lock(gKindsMutex);
    // Registering kind 5 first makes six slots; 0 to 4 stay null, which a lookup returns just like
    // a number past the end.
    if (kind >= gKinds.size())
        gKinds.resize_initialized(kind + 1u, nullptr);
    gKinds[kind] = table;
}

TransferKindTable* GetTransferKindTable(TransferKindId id)
{
    std::lock_guard lock(gKindsMutex);
    return id.kind < gKinds.size() ? gKinds[id.kind] : nullptr;
}
