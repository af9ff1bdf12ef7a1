#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/memory/MemLabelId.h"
#include "core/utilities/IntegerHash.h"

// The engine's open-addressing hash table for small fixed-size keys: triangular
// probing, a stored 32-bit hash per slot, tombstones for erased entries, a growth
// budget of two thirds of the buckets and shrinking after erases. The instances
// differ only in key kind and slot layout (see the aliases at the end).

namespace openhash
{
    // Stored hashes have their two low bits cleared, so these never collide with one.
    constexpr uint32_t kEmptyHash = 0xFFFFFFFFu;
    constexpr uint32_t kDeletedHash = 0xFFFFFFFEu;
    constexpr uint32_t kMinimumBuckets = 64;

    // The mask holds the bucket index scaled by the slot stride in 32 bits, so a
    // table of that stride can address no more buckets than this.
    constexpr uint32_t MaxBuckets(uint32_t stride) { return static_cast<uint32_t>((uint64_t{1} << 32) / stride); }
    // The bucket count a table of `buckets` holding `count` entries moves to once
    // its budget is spent; at MaxBuckets it stays there instead of doubling.
    uint32_t GrowthTarget(uint32_t buckets, uint32_t count, uint32_t stride);

    uint32_t HashCString(const char* key);
    // XXH32 of the text without its terminator, under the engine's name seed.
    uint32_t HashName(const char* key);
    constexpr uint32_t kNameHashSeed = 0x8F37154Bu;
    uint32_t HashPointerBits(uint64_t key);

    template<typename K>
    struct MapSlot
    {
        uint32_t hash;
        K key;
        void* value;
    };

    struct SetSlot
    {
        uint32_t hash;
        const void* key;
    };

    struct Int32Keys
    {
        using Key = int32_t;
        using Slot = MapSlot<int32_t>;
        static constexpr uint32_t kStride = 8;
        static uint32_t Hash(Key key) { return HashInteger32(static_cast<uint32_t>(key)); }
        static bool Equal(Key a, Key b) { return a == b; }
    };

    struct CStringKeys
    {
        using Key = const char*;
        using Slot = MapSlot<const char*>;
        static constexpr uint32_t kStride = 8;
        static uint32_t Hash(Key key) { return HashCString(key); }
        static bool Equal(Key a, Key b);
    };

    // Texts as CStringKeys, hashed with the engine's name hash.
    struct NameKeys
    {
        using Key = const char*;
        using Slot = MapSlot<const char*>;
        static constexpr uint32_t kStride = 8;
        static uint32_t Hash(Key key) { return HashName(key); }
        static bool Equal(Key a, Key b) { return CStringKeys::Equal(a, b); }
    };

    struct UInt64Keys
    {
        using Key = uint64_t;
        using Slot = MapSlot<uint64_t>;
        static constexpr uint32_t kStride = 8;
        static uint32_t Hash(Key key) { return HashPointerBits(key); }
        static bool Equal(Key a, Key b) { return a == b; }
    };

    struct PointerKeys
    {
        using Key = const void*;
        using Slot = SetSlot;
        static constexpr uint32_t kStride = 16;
        static uint32_t Hash(Key key) { return HashPointerBits(reinterpret_cast<uintptr_t>(key)); }
        static bool Equal(Key a, Key b) { return a == b; }
    };
}

template<typename Keys>
class OpenHashTable
{
public:
    using Key = typename Keys::Key;
    using Slot = typename Keys::Slot;

    class iterator
    {
    public:
        iterator(Slot* slot, Slot* end) : m_Slot(slot), m_End(end) { SkipUnused(); }
        Slot& operator*() const { return *m_Slot; }
        Slot* operator->() const { return m_Slot; }
        iterator& operator++() { ++m_Slot; SkipUnused(); return *this; }
        bool operator==(const iterator& other) const { return m_Slot == other.m_Slot; }
        bool operator!=(const iterator& other) const { return m_Slot != other.m_Slot; }
    private:
        void SkipUnused()
        {
            while (m_Slot != m_End && m_Slot->hash >= openhash::kDeletedHash)
                ++m_Slot;
        }
        Slot* m_Slot;
        Slot* m_End;
    };

    explicit OpenHashTable(MemLabelId label);
    OpenHashTable(MemLabelId label, uint32_t initialBuckets);
    ~OpenHashTable();
    OpenHashTable(const OpenHashTable&) = delete;
    OpenHashTable& operator=(const OpenHashTable&) = delete;

    iterator find(Key key);
    // An existing entry is returned unchanged (second = false).
    template<int = 0> requires (Keys::kStride == 8)
    std::pair<iterator, bool> insert_unique(Key key, void* value)
    {
        auto [slot, inserted] = InsertUniqueSlot(key);
        if (inserted)
            slot->value = value;
        return { iterator(slot, SlotsEnd()), inserted };
    }
    template<int = 0> requires (Keys::kStride == 16)
    std::pair<iterator, bool> insert_unique(Key key)
    {
        auto [slot, inserted] = InsertUniqueSlot(key);
        return { iterator(slot, SlotsEnd()), inserted };
    }
    // The value slot of `key`; a new entry's value starts as null.
    template<int = 0> requires (Keys::kStride == 8)
    void*& find_or_add(Key key)
    {
        auto [slot, inserted] = FindOrAddSlot(key);
        if (inserted)
            slot->value = nullptr;
        return slot->value;
    }
    bool erase(Key key);
    // Removes every entry and keeps the buckets.
    void clear();
    // Rehashes into `bucketCount` buckets: a power of two of at least 64 and
    // more than 1.5 times the live count. More than the stride can address
    // gives the most it can.
    void resize(uint32_t bucketCount);

    iterator begin() { return iterator(m_Slots, SlotsEnd()); }
    iterator end() { return iterator(SlotsEnd(), SlotsEnd()); }

    uint32_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    // 0 while the table still points at the shared empty slot.
    uint32_t bucket_count() const { return UsesSharedEmptySlot() ? 0 : m_Mask / Keys::kStride + 1; }
    uint32_t budget() const { return m_Budget; }
    MemLabelId label() const { return m_Label; }

private:
    bool UsesSharedEmptySlot() const;
    Slot* SlotsEnd() const { return m_Slots + (m_Mask / Keys::kStride + 1); }
    Slot* Lookup(Key key, uint32_t storedHash) const;
    Slot* FirstFreeSlot(uint32_t storedHash) const;
    void GrowForInsert();
    Slot* PlaceNew(Key key, uint32_t storedHash);
    // Insert-unique checks the budget before the lookup, find-or-add after it.
    std::pair<Slot*, bool> InsertUniqueSlot(Key key);
    std::pair<Slot*, bool> FindOrAddSlot(Key key);

    Slot* m_Slots;
    uint32_t m_Mask;
    uint32_t m_Count;
    uint32_t m_Budget;
    MemLabelId m_Label;
};

extern template class OpenHashTable<openhash::Int32Keys>;
extern template class OpenHashTable<openhash::CStringKeys>;
extern template class OpenHashTable<openhash::NameKeys>;
extern template class OpenHashTable<openhash::UInt64Keys>;
extern template class OpenHashTable<openhash::PointerKeys>;

using Int32PointerHashMap = OpenHashTable<openhash::Int32Keys>;
using CStringPointerHashMap = OpenHashTable<openhash::CStringKeys>;
using NamePointerHashMap = OpenHashTable<openhash::NameKeys>;
using UInt64PointerHashMap = OpenHashTable<openhash::UInt64Keys>;
using PointerHashSet = OpenHashTable<openhash::PointerKeys>;
