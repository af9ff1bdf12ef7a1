#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/threads/ReadWriteSpinLock.h"

class LocalKeywordState;
class ShaderSubProgram;

// Remembered answers of a variant search, keyed by keyword state. Readers take no
// lock: they probe an open-addressed table whose slots are published one by one
// through their hash tag and never change afterwards. Writers take a lock, fill
// empty slots in place and replace a half-full table by a larger copy. A replaced
// table stays allocated until the cache dies, since a reader may still probe it;
// the tables double, so those kept take less than the live one (plus one per Clear).
class VariantLookupTable
{
public:
    explicit VariantLookupTable(MemLabelId label);
    ~VariantLookupTable();
    VariantLookupTable(const VariantLookupTable&) = delete;
    VariantLookupTable& operator=(const VariantLookupTable&) = delete;

    // `hash` is the key's HashKeywordState; null when nothing is remembered.
    ShaderSubProgram* Find(const LocalKeywordState& key, uint32_t hash) const;
    // Keeps the first answer given for a key.
    void Insert(const LocalKeywordState& key, uint32_t hash, ShaderSubProgram* variant);
    void Clear();

private:
    struct Slot;
    struct Table;

    Table* NewTable(uint32_t capacity, Table* replaced) const;
    void FreeTable(Table* table) const;
    // The index of the slot holding `key`, or of the empty slot where it belongs.
    static uint32_t IndexFor(const Table& table, const LocalKeywordState& key, uint32_t tag);
    // Writes `key` into its empty slot, then publishes the slot.
    void Fill(Table& table, const LocalKeywordState& key, uint32_t tag, ShaderSubProgram* variant) const;

    MemLabelId m_Label;
    std::atomic<Table*> m_Table;
    ReadWriteSpinLock m_WriteLock;
};
