#pragma once
// The open-addressed table under the device's object caches: sparsehash's
// dense_hashtable of {key, published value pointer}, keys hashed and compared
// as raw bytes, storage on the GfxDevice label. Keys must have every byte set
// (padding included): two keys differing in a padding byte are different keys.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sparsehash/internal/densehashtable.h>

#include "core/memory/MemoryManager.h"

// XXH32 over the bytes with the device caches' seed.
uint32_t GfxGenericHashBytes(const void* bytes, size_t size);
constexpr uint32_t kGfxGenericHashSeed = 0x8F37154B;

struct GfxGenericHash
{
    template<typename Key>
    size_t operator()(const Key& key) const { return GfxGenericHashBytes(&key, sizeof(Key)); }
};

struct MemCmpEqualTo
{
    template<typename Key>
    bool operator()(const Key& a, const Key& b) const { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
};

// Table storage: 16-byte aligned on the GfxDevice label.
template<typename T>
struct GfxDeviceAllocator
{
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using pointer = T*;
    using const_pointer = const T*;
    using reference = T&;
    using const_reference = const T&;
    template<typename U>
    struct rebind { using other = GfxDeviceAllocator<U>; };

    GfxDeviceAllocator() = default;
    template<typename U>
    GfxDeviceAllocator(const GfxDeviceAllocator<U>&) {}

    T* allocate(size_t count) { return static_cast<T*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxDevice, count * sizeof(T), 16)); }
    void deallocate(T* pointer, size_t) { VISTREL_FREE(MemLabelId::GfxDevice, pointer); }
    size_t max_size() const { return size_t(-1) / sizeof(T); }
    bool operator==(const GfxDeviceAllocator&) const { return true; }
    bool operator!=(const GfxDeviceAllocator&) const { return false; }
};

// A value pointer that lock-free readers load while the writer publishes it.
template<typename Value>
struct GfxCacheSlot
{
    GfxCacheSlot() = default;
    GfxCacheSlot(const GfxCacheSlot& other) : value(other.Load()) {}
    GfxCacheSlot& operator=(const GfxCacheSlot& other)
    {
        value.store(other.Load(), std::memory_order_relaxed);
        return *this;
    }
    Value* Load() const { return value.load(std::memory_order_acquire); }
    void Publish(Value* published) { value.store(published, std::memory_order_release); }

    std::atomic<Value*> value{nullptr};
};

template<typename Key, typename Value>
struct GfxCacheBucket
{
    Key key;
    GfxCacheSlot<Value> slot;
};

// The empty and deleted markers: all bytes 0xFE and all bytes 0xFF. A key type
// may specialise this when some of its bytes must stay as the empty marker.
template<typename Key>
struct GfxDoubleCacheDefaultEmptyDeletedGenerator
{
    static void Empty(Key& key) { std::memset(static_cast<void*>(&key), 0xFE, sizeof(Key)); }
    static void Deleted(Key& key) { std::memset(static_cast<void*>(&key), 0xFF, sizeof(Key)); }
};

template<typename Key, typename Value, typename Markers = GfxDoubleCacheDefaultEmptyDeletedGenerator<Key>>
class GfxCacheTable
{
    using Bucket = GfxCacheBucket<Key, Value>;
    struct ExtractKey
    {
        using result_type = const Key&;
        const Key& operator()(const Bucket& bucket) const { return bucket.key; }
    };
    struct SetKey
    {
        void operator()(Bucket* bucket, const Key& key) const { bucket->key = key; }
    };
    using Table = google::dense_hashtable<Bucket, Key, GfxGenericHash, ExtractKey, SetKey, MemCmpEqualTo, GfxDeviceAllocator<Bucket>>;

public:

    GfxCacheTable() : m_Table(0)
    {
        Bucket empty{};
        Markers::Empty(empty.key);
        m_Table.set_empty_key(empty);
        Key deleted;
        Markers::Deleted(deleted);
        m_Table.set_deleted_key(deleted);
    }
    // A copy with room for `buckets` buckets.
    GfxCacheTable(const GfxCacheTable& other, size_t buckets) : m_Table(other.m_Table, buckets) {}

    // The slot of `key`, or null. Readers on other threads need the table to
    // be left unwritten while they probe it.
    const GfxCacheSlot<Value>* Find(const Key& key) const
    {
        auto it = m_Table.find(key);
        return it == m_Table.end() ? nullptr : &it->slot;
    }
    // Whether one more key fits without growing (at most half the buckets used).
    bool HasRoomForOneMore() const { return m_Table.size() + 1 <= m_Table.bucket_count() / 2; }
    // Inserts an absent key with an empty slot; the table must have room.
    GfxCacheSlot<Value>& Insert(const Key& key) { return m_Table.insert(Bucket{key, {}}).first->slot; }
    size_t BucketCount() const { return m_Table.bucket_count(); }
    size_t Size() const { return m_Table.size(); }

    template<typename Visit>
    void ForEachValue(Visit&& visit) const
    {
        for (auto it = m_Table.begin(); it != m_Table.end(); ++it)
            if (Value* value = it->slot.Load())
                visit(value);
    }

private:
    Table m_Table;
};
