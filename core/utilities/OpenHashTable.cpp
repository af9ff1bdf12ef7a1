/*
 * Implements the hash table's probing, insertion, erasure and rehashing for the key kinds
 * instantiated at the end. Each operation turns the key into a stored hash and walks the slots
 * from its home bucket until it meets a match or an empty slot. Inserting into fresh slots spends
 * a budget that erasing does not give back, so a table always keeps some empty slots and each walk
 * ends. When the budget is spent, or an erase leaves the table sparse, the live entries move to a
 * new slot array, which makes earlier slot pointers and iterators invalid.
 */
#include "core/utilities/OpenHashTable.h"

#include <cstring>
#include <xxhash.h>

#include "core/memory/MemoryManager.h"

namespace openhash
{
    namespace
    {
        // floor(2N/3), the number of fresh buckets a table of N buckets may fill.
        uint32_t GrowthThreshold(uint64_t buckets)
        {
            // The multiplier is 2^34 / 3 rounded up, so the shift by 33 leaves two thirds: 64
            // buckets give 42, 128 give 85, and 0 or 1 give 0.
            return static_cast<uint32_t>((buckets * 0x155555556ull) >> 33);
        }

        // The cleared bits lie below the lowest bit of the position mask, so the home bucket does
        // not change. Hashes that differ only there become equal, and the key compare tells them
        // apart.
        uint32_t StoredHash(uint32_t hash) { return hash & ~3u; }

        // Every empty table points here; it is never written and never freed.
        // Sized for the largest slot so each table kind can view it as one empty slot.
        alignas(8) const uint32_t kSharedEmptySlot[6] = { kEmptyHash, 0, 0, 0, 0, 0 };
    }

    uint32_t HashCString(const char* key)
    {
        // FNV-1a over the bytes. They are read as unsigned, so the result does not depend on
        // whether plain char is signed.
        uint32_t hash = 0x811C9DC5u;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p)
            hash = (hash ^ *p) * 16777619u;
        return hash;
    }

    uint32_t HashName(const char* key)
    {
        return XXH32(key, std::strlen(key), kNameHashSeed);
    }

    uint32_t HashPointerBits(uint64_t key)
    {
        // Only the low 32 bits of the key count; keys that differ above them share a hash and are
        // separated by the key compare.
        return static_cast<uint32_t>(key) * 0x5497FDB5u;
    }

    uint32_t GrowthTarget(uint32_t buckets, uint32_t count, uint32_t stride)
    {
        const uint32_t threshold = GrowthThreshold(buckets);
        // At least half the budget is live, so the table doubles; otherwise tombstones used it up
        // and a rehash at the same or half the size wins it back. With 128 buckets the threshold
        // is 85: 43 live entries give 256, 30 stay at 128, and 21 give 64.
        if (2ull * count >= threshold)
        {
            if (buckets == 0)
                return kMinimumBuckets;
            return buckets < MaxBuckets(stride) ? buckets * 2 : buckets;
        }
        if (2ull * count <= threshold / 2)
            return buckets / 2 < kMinimumBuckets ? kMinimumBuckets : buckets / 2;
        return buckets < kMinimumBuckets ? kMinimumBuckets : buckets;
    }

    bool CStringKeys::Equal(const char* a, const char* b)
    {
        return a == b || std::strcmp(a, b) == 0;
    }
}

using namespace openhash;

template<typename Keys>
bool OpenHashTable<Keys>::UsesSharedEmptySlot() const
{
    return static_cast<const void*>(m_Slots) == static_cast<const void*>(kSharedEmptySlot);
}

// Mask 0 over one empty slot lets lookups on a new table end at once without a null check, and
// budget 0 makes the first insert allocate.
template<typename Keys>
OpenHashTable<Keys>::OpenHashTable(MemLabelId label)
    : m_Slots(const_cast<Slot*>(reinterpret_cast<const Slot*>(kSharedEmptySlot)))
    , m_Mask(0), m_Count(0), m_Budget(0), m_Label(label)
{
    static_assert(sizeof(Slot) <= sizeof(kSharedEmptySlot));
}

template<typename Keys>
OpenHashTable<Keys>::OpenHashTable(MemLabelId label, uint32_t initialBuckets)
    : OpenHashTable(label)
{
    resize(initialBuckets);
}

template<typename Keys>
OpenHashTable<Keys>::~OpenHashTable()
{
    if (!UsesSharedEmptySlot())
        VISTREL_FREE(m_Label, m_Slots);
}

template<typename Keys>
typename OpenHashTable<Keys>::Slot* OpenHashTable<Keys>::Lookup(Key key, uint32_t storedHash) const
{
    // A position is the bucket index times the stride, not a byte offset into the slots. With
    // stride 8 and 64 buckets the mask is 504: stored hash 0x1234 gives position 48, bucket 6, and
    // the growing step then visits buckets 7, 9 and 12.
    uint32_t position = storedHash & m_Mask;
    for (uint32_t step = Keys::kStride;; step += Keys::kStride)
    {
        Slot* slot = m_Slots + position / Keys::kStride;
        if (slot->hash == storedHash && Keys::Equal(slot->key, key))
            return slot;
        // Only a never-used slot ends the search. A tombstone does not, since the key may have
        // been placed beyond it.
        if (slot->hash == kEmptyHash)
            return nullptr;
        position = (position + step) & m_Mask;
    }
}

template<typename Keys>
typename OpenHashTable<Keys>::Slot* OpenHashTable<Keys>::FirstFreeSlot(uint32_t storedHash) const
{
    uint32_t position = storedHash & m_Mask;
    for (uint32_t step = Keys::kStride;; step += Keys::kStride)
    {
        Slot* slot = m_Slots + position / Keys::kStride;
        // True for both markers, empty and deleted, as they are the two highest hash values.
        if (slot->hash >= kDeletedHash)
            return slot;
        position = (position + step) & m_Mask;
    }
}

template<typename Keys>
typename OpenHashTable<Keys>::iterator OpenHashTable<Keys>::find(Key key)
{
    Slot* slot = Lookup(key, StoredHash(Keys::Hash(key)));
    return slot != nullptr ? iterator(slot, SlotsEnd()) : end();
}

template<typename Keys>
void OpenHashTable<Keys>::GrowForInsert()
{
    resize(GrowthTarget(bucket_count(), m_Count, Keys::kStride));
    // Only a table at its largest size with two thirds of it live is left
    // without budget: it can take no more entries.
    if (m_Budget == 0)
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
}

template<typename Keys>
typename OpenHashTable<Keys>::Slot* OpenHashTable<Keys>::PlaceNew(Key key, uint32_t storedHash)
{
    Slot* slot = FirstFreeSlot(storedHash);
    // A reused tombstone costs nothing, because its slot was charged when it was first filled.
    if (slot->hash == kEmptyHash)
        --m_Budget;
    slot->hash = storedHash;
    // For text keys this stores the pointer alone, so the text must stay alive and unchanged as
    // long as the entry.
    slot->key = key;
    ++m_Count;
    return slot;
}

template<typename Keys>
std::pair<typename OpenHashTable<Keys>::Slot*, bool> OpenHashTable<Keys>::InsertUniqueSlot(Key key)
{
    // This can rehash even when the key turns out to be present, so iterators taken before the
    // call may be stale either way.
    if (m_Budget == 0)
        GrowForInsert();
    const uint32_t storedHash = StoredHash(Keys::Hash(key));
    if (Slot* existing = Lookup(key, storedHash))
        return { existing, false };
    return { PlaceNew(key, storedHash), true };
}

template<typename Keys>
std::pair<typename OpenHashTable<Keys>::Slot*, bool> OpenHashTable<Keys>::FindOrAddSlot(Key key)
{
    const uint32_t storedHash = StoredHash(Keys::Hash(key));
    if (Slot* existing = Lookup(key, storedHash))
        return { existing, false };
    // Reached only for a new key, so finding an existing one never moves the slots.
    if (m_Budget == 0)
        GrowForInsert();
    return { PlaceNew(key, storedHash), true };
}

template<typename Keys>
bool OpenHashTable<Keys>::erase(Key key)
{
    Slot* slot = Lookup(key, StoredHash(Keys::Hash(key)));
    if (slot == nullptr)
        return false;
    // Marking the slot empty would cut off entries that were placed further along the same probe
    // path.
    slot->hash = kDeletedHash;
    --m_Count;

    // Picks the smallest power of two, from 64 up, that is at least three times the live count.
    // With 256 buckets, 43 live entries need 129 and stay, while 42 need 126 and shrink the table
    // to 128.
    uint32_t wanted = kMinimumBuckets;
    while (wanted < 3ull * m_Count)
        wanted *= 2;
    if (wanted < bucket_count())
        resize(wanted);
    return true;
}

template<typename Keys>
void OpenHashTable<Keys>::clear()
{
    // The shared slot is constant and used by other tables too, so it must not be written.
    if (UsesSharedEmptySlot())
        return;
    for (Slot* slot = m_Slots; slot != SlotsEnd(); ++slot)
        slot->hash = kEmptyHash;
    m_Count = 0;
    // No tombstones are left, so the whole budget is available again.
    m_Budget = GrowthThreshold(bucket_count());
}

template<typename Keys>
void OpenHashTable<Keys>::resize(uint32_t bucketCount)
{
    // A wider mask would wrap and leave the upper buckets out of every probe.
    if (bucketCount > MaxBuckets(Keys::kStride))
        bucketCount = MaxBuckets(Keys::kStride);
    Slot* newSlots = static_cast<Slot*>(VISTREL_MALLOC_ALIGNED(m_Label, sizeof(Slot) * bucketCount, 8));
    for (uint32_t i = 0; i < bucketCount; ++i)
        newSlots[i].hash = kEmptyHash;

    Slot* oldSlots = m_Slots;
    // This and the old end are worked out before m_Slots and m_Mask change, since both are derived
    // from those members.
    const bool oldShared = UsesSharedEmptySlot();
    Slot* oldEnd = SlotsEnd();
    m_Slots = newSlots;
    m_Mask = (bucketCount - 1) * Keys::kStride;

    // Keys are unique already, so live entries move without key compares.
    for (Slot* slot = oldSlots; slot != oldEnd; ++slot)
    {
        // The stored hash moves along, so no key is hashed again; tombstones are left behind.
        if (slot->hash < kDeletedHash)
            *FirstFreeSlot(slot->hash) = *slot;
    }
    if (!oldShared)
        VISTREL_FREE(m_Label, oldSlots);
    // Live entries are charged to the new array: 64 buckets with 10 entries leave 32. The
    // subtraction is unsigned, so the threshold must not be below the count.
    m_Budget = GrowthThreshold(bucketCount) - m_Count;
}

// The member templates are defined in this source file, so a new key kind needs its instantiation
// here.
template class OpenHashTable<openhash::Int32Keys>;
template class OpenHashTable<openhash::CStringKeys>;
template class OpenHashTable<openhash::NameKeys>;
template class OpenHashTable<openhash::UInt64Keys>;
template class OpenHashTable<openhash::PointerKeys>;
