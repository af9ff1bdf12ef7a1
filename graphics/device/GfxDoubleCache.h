#pragma once
// A read-mostly cache of device objects. Lookups are lock-free on an atomically
// published table that is never written once published; misses create the
// object under the cache's mutex and publish a copy of the table holding it
// (grown when full), retiring the old one through the delayed-delete queue so
// that readers still probing it finish first. Objects live until Clear or
// destruction; a failed creation (a nil value) is cached and never retried.

#include <mutex>

#include "core/threads/Mutex.h"
#include "graphics/device/GfxCacheTable.h"
#include "objects/managers/DelayedDelete.h"

template<typename Key, typename Value, typename Markers = GfxDoubleCacheDefaultEmptyDeletedGenerator<Key>>
class GfxDoubleCache
{
    using Table = GfxCacheTable<Key, Value, Markers>;

public:
    explicit GfxDoubleCache(MemLabelId label = MemLabelId::GfxDevice) : m_Label(label)
    {
        m_Table.store(VISTREL_NEW(Table, m_Label)(), std::memory_order_release);
    }
    ~GfxDoubleCache()
    {
        Table* table = m_Table.load(std::memory_order_acquire);
        ReleaseValues(*table);
        VISTREL_DELETE(table, m_Label);
    }
    GfxDoubleCache(const GfxDoubleCache&) = delete;
    GfxDoubleCache& operator=(const GfxDoubleCache&) = delete;

    // The object for `key`, made by `create(key)` (returning a Value) on first use.
    template<typename Create>
    const Value& Get(const Key& key, Create&& create)
    {
        if (const GfxCacheSlot<Value>* slot = m_Table.load(std::memory_order_acquire)->Find(key); slot != nullptr && *slot->Load())
            return *slot->Load();

        std::lock_guard<Mutex> lock(m_Mutex);
        if (const GfxCacheSlot<Value>* slot = m_Table.load(std::memory_order_relaxed)->Find(key))
            return *slot->Load();
        Value* value = VISTREL_NEW(Value, m_Label)(create(key));
        // Readers may be probing the published table: the key goes into a copy,
        // of the table as it is after the creator (which may ask for other keys).
        Table* table = m_Table.load(std::memory_order_relaxed);
        Table* next = VISTREL_NEW(Table, m_Label)(*table, table->HasRoomForOneMore() ? table->BucketCount() : table->BucketCount() * 2);
        next->Insert(key).Publish(value);
        m_Table.store(next, std::memory_order_release);
        ScheduleDelayedDelete(VISTREL_NEW(Retired, m_Label)(table, m_Label), true);
        return *value;
    }

    // Releases every object and starts over with an empty table. No reader may
    // be inside Get (the owner is being torn down).
    void Clear()
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        Table* table = m_Table.load(std::memory_order_relaxed);
        ReleaseValues(*table);
        m_Table.store(VISTREL_NEW(Table, m_Label)(), std::memory_order_release);
        VISTREL_DELETE(table, m_Label);
    }

    size_t BucketCount() const { return m_Table.load(std::memory_order_acquire)->BucketCount(); }
    size_t Size() const { return m_Table.load(std::memory_order_acquire)->Size(); }

private:
    // A replaced table; the objects it points to belong to its successor.
    class Retired final : public EndOfFrameCallback
    {
    public:
        Retired(Table* table, MemLabelId label) : m_Table(table), m_Label(label) {}
        void Run() override
        {
            const MemLabelId label = m_Label;
            VISTREL_DELETE(m_Table, label);
            VISTREL_DELETE(this, label);
        }

    private:
        Table* m_Table;
        MemLabelId m_Label;
    };

    void ReleaseValues(const Table& table)
    {
        table.ForEachValue([this](Value* value) { VISTREL_DELETE(value, m_Label); });
    }

    std::atomic<Table*> m_Table{nullptr};
    Mutex m_Mutex;
    MemLabelId m_Label;
};
