#pragma once
// The reader/writer-locked form of the device's object cache: lookups take the
// read side of an RWLock, creation and growth the write side, so a replaced
// table is freed at once. Serves the device's render-state objects (one heap
// copy per distinct description, whose address is the state handle) and the
// sampler objects.


#include "graphics/device/GfxCacheTable.h"
#include "objects/types/RWLock.h"

template<typename Key, typename Value>
class GfxStateCache
{
    using Table = GfxCacheTable<Key, Value>;

public:
    explicit GfxStateCache(MemLabelId label = MemLabelId::GfxDevice) : m_Label(label), m_Table(VISTREL_NEW(Table, label)()) {}
    ~GfxStateCache()
    {
        Table* table = m_Table.load(std::memory_order_relaxed);
        ReleaseValues(*table);
        VISTREL_DELETE(table, m_Label);
    }
    GfxStateCache(const GfxStateCache&) = delete;
    GfxStateCache& operator=(const GfxStateCache&) = delete;

    // The object for `key`, made by `create(key)` (returning a Value) on first use.
    template<typename Create>
    const Value& GetOrCreate(const Key& key, Create&& create)
    {
        m_Lock.ReadLock();
        if (const GfxCacheSlot<Value>* slot = m_Table.load(std::memory_order_acquire)->Find(key))
        {
            const Value* value = slot->Load();
            m_Lock.ReadUnlock();
            return *value;
        }
        m_Lock.ReadUnlock();

        m_Lock.WriteLock();
        Table* table = m_Table.load(std::memory_order_relaxed);
        if (const GfxCacheSlot<Value>* slot = table->Find(key))
        {
            const Value* value = slot->Load();
            m_Lock.WriteUnlock();
            return *value;
        }
        if (!table->HasRoomForOneMore())
        {
            Table* grown = VISTREL_NEW(Table, m_Label)(*table, table->BucketCount() * 2);
            m_Table.store(grown, std::memory_order_release);
            VISTREL_DELETE(table, m_Label);
            table = grown;
        }
        Value* value = VISTREL_NEW(Value, m_Label)(create(key));
        table->Insert(key).Publish(value);
        m_Lock.WriteUnlock();
        return *value;
    }

    // Frees every object; known descriptions get new objects afterwards.
    void Clear()
    {
        m_Lock.WriteLock();
        Table* table = m_Table.load(std::memory_order_relaxed);
        ReleaseValues(*table);
        m_Table.store(VISTREL_NEW(Table, m_Label)(), std::memory_order_release);
        VISTREL_DELETE(table, m_Label);
        m_Lock.WriteUnlock();
    }

    size_t BucketCount()
    {
        m_Lock.ReadLock();
        const size_t count = m_Table.load(std::memory_order_acquire)->BucketCount();
        m_Lock.ReadUnlock();
        return count;
    }

private:
    void ReleaseValues(const Table& table)
    {
        table.ForEachValue([this](Value* value) { VISTREL_DELETE(value, m_Label); });
    }

    MemLabelId m_Label;
    std::atomic<Table*> m_Table;
    RWLock m_Lock;
};
