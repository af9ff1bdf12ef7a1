#pragma once
// A read-mostly cache of device objects. Lookups are lock-free on an atomically
// published open-addressed table; misses create the object under the cache's
// mutex and write it into an empty bucket of the published table, whose state
// word is released last so that readers probing the bucket never read a key
// being written. A full table is copied into one twice its size, the copy
// published and the old one retired through the delayed-delete queue so that
// readers still probing it finish first. Objects live until Clear or
// destruction; a failed creation (a nil value) is cached and never retried.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/threads/Mutex.h"
#include "graphics/device/GfxCacheTable.h"
#include "objects/managers/DelayedDelete.h"

template<typename Key, typename Value>
class GfxDoubleCache
{
    // Triangular probing over a power-of-two bucket count, at least 32 buckets,
    // at most half of them used. Buckets are written only under the mutex and
    // never change once full.
    class Table
    {
    public:
        static constexpr size_t kMinBuckets = 32;

        Table(size_t buckets, MemLabelId label) : m_Label(label), m_Mask(buckets - 1)
        {
            m_Buckets = static_cast<Bucket*>(VISTREL_MALLOC_ALIGNED(label, buckets * sizeof(Bucket), 16));
            for (size_t i = 0; i < buckets; ++i)
                new (&m_Buckets[i]) Bucket();
        }
        ~Table()
        {
            for (size_t i = 0; i <= m_Mask; ++i)
                m_Buckets[i].~Bucket();
            VISTREL_FREE(m_Label, m_Buckets);
        }
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;

        // The object stored for `key`, or null; safe against a concurrent Insert.
        Value* Find(const Key& key) const
        {
            size_t index = GfxGenericHash()(key) & m_Mask;
            for (size_t probe = 1; m_Buckets[index].full.load(std::memory_order_acquire); ++probe)
            {
                if (MemCmpEqualTo()(m_Buckets[index].key, key))
                    return m_Buckets[index].value;
                index = (index + probe) & m_Mask;
            }
            return nullptr;
        }
        bool HasRoomForOneMore() const { return Size() + 1 <= BucketCount() / 2; }
        // Stores an absent key; the table must have room.
        void Insert(const Key& key, Value* value)
        {
            size_t index = GfxGenericHash()(key) & m_Mask;
            for (size_t probe = 1; m_Buckets[index].full.load(std::memory_order_relaxed); ++probe)
                index = (index + probe) & m_Mask;
            Bucket& bucket = m_Buckets[index];
            bucket.key = key;
            bucket.value = value;
            bucket.full.store(true, std::memory_order_release);
            m_Count.store(m_Count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        // Stores every object of `other` (this table is not published yet).
        void CopyFrom(const Table& other)
        {
            other.ForEach([this](const Key& key, Value* value) { Insert(key, value); });
        }
        template<typename Visit>
        void ForEach(Visit&& visit) const
        {
            for (size_t i = 0; i <= m_Mask; ++i)
                if (m_Buckets[i].full.load(std::memory_order_acquire))
                    visit(m_Buckets[i].key, m_Buckets[i].value);
        }
        size_t BucketCount() const { return m_Mask + 1; }
        size_t Size() const { return m_Count.load(std::memory_order_relaxed); }

    private:
        struct Bucket
        {
            std::atomic<bool> full{false};
            Key key;
            Value* value = nullptr;
        };

        Bucket* m_Buckets;
        MemLabelId m_Label;
        size_t m_Mask;
        std::atomic<size_t> m_Count{0};
    };

public:
    explicit GfxDoubleCache(MemLabelId label = MemLabelId::GfxDevice) : m_Label(label)
    {
        m_Table.store(VISTREL_NEW(Table, m_Label)(Table::kMinBuckets, m_Label), std::memory_order_release);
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
        if (const Value* value = m_Table.load(std::memory_order_acquire)->Find(key); value != nullptr && *value)
            return *value;

        std::lock_guard<Mutex> lock(m_Mutex);
        if (const Value* value = m_Table.load(std::memory_order_relaxed)->Find(key))
            return *value;
        Value* value = VISTREL_NEW(Value, m_Label)(create(key));
        // The table as it is after the creator (which may ask for other keys).
        Table* table = m_Table.load(std::memory_order_relaxed);
        if (!table->HasRoomForOneMore())
        {
            Table* grown = VISTREL_NEW(Table, m_Label)(table->BucketCount() * 2, m_Label);
            grown->CopyFrom(*table);
            m_Table.store(grown, std::memory_order_release);
            ScheduleDelayedDelete(VISTREL_NEW(Retired, m_Label)(table, m_Label), true);
            table = grown;
        }
        table->Insert(key, value);
        return *value;
    }

    // Releases every object and starts over with an empty table. No reader may
    // be inside Get (the owner is being torn down).
    void Clear()
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        Table* table = m_Table.load(std::memory_order_relaxed);
        ReleaseValues(*table);
        m_Table.store(VISTREL_NEW(Table, m_Label)(Table::kMinBuckets, m_Label), std::memory_order_release);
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
        table.ForEach([this](const Key&, Value* value) { VISTREL_DELETE(value, m_Label); });
    }

    std::atomic<Table*> m_Table{nullptr};
    Mutex m_Mutex;
    MemLabelId m_Label;
};
