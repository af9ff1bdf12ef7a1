/*
 * Maps keyword sets to shader variants in an open-addressing hash table that is read without a
 * lock. Find probes whichever table m_Table points at, while Insert and Clear take the write lock
 * and publish their changes with release stores. A replaced table is not freed at once but chained
 * behind its successor, because a lookup may still be probing it. The destructor frees the whole
 * chain, but not the variants, which the slots merely point to.
 */
#include "graphics/shaders/VariantLookupTable.h"

#include <new>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/LocalKeywordState.h"

namespace
{
// Capacities must be powers of two, since probes wrap with a mask; doubling keeps them so.
constexpr uint32_t kInitialCapacity = 32;
constexpr uint32_t kEmptyTag = 0;

// A slot's tag is the key's hash, moved off the value that marks an empty slot.
uint32_t TagOf(uint32_t hash)
{
    // Hashes 0 and 1 therefore share tag 1, which is harmless because a matching tag is always
    // followed by a key comparison.
    return hash == kEmptyTag ? 1 : hash;
}

// Words compared in place: bits past the bit count are always clear.
bool SameKeywords(const LocalKeywordState& a, const LocalKeywordState& b)
{
    if (a.GetBitCount() != b.GetBitCount())
        return false;
    // Equal bit counts let the word count of one key bound the reads of both.
    const uint64_t* left = a.GetWords();
    const uint64_t* right = b.GetWords();
    for (uint64_t i = 0, count = a.GetWordCount(); i < count; ++i)
        if (left[i] != right[i])
            return false;
    return true;
}
} // namespace

struct VariantLookupTable::Slot
{
    explicit Slot(MemLabelId label) : key(label) {}

    ShaderSubProgram* variant = nullptr;
    LocalKeywordState key;
};

// One block: this header, the tags, then the slots. The tags sit apart and dense so
// that a probe reads a few bytes of one cache line until a tag matches.
struct VariantLookupTable::Table
{
    uint32_t mask;
    uint32_t used;
    // The table this one replaced, freed with it.
    Table* replaced;
    Slot* slots;

    std::atomic<uint32_t>* Tags() { return reinterpret_cast<std::atomic<uint32_t>*>(this + 1); }
    const std::atomic<uint32_t>* Tags() const { return reinterpret_cast<const std::atomic<uint32_t>*>(this + 1); }
    uint32_t Capacity() const { return mask + 1; }
};

VariantLookupTable::VariantLookupTable(MemLabelId label) : m_Label(label), m_Table(NewTable(kInitialCapacity, nullptr))
{
}

VariantLookupTable::~VariantLookupTable()
{
    FreeTable(m_Table.load(std::memory_order_relaxed));
}

VariantLookupTable::Table* VariantLookupTable::NewTable(uint32_t capacity, Table* replaced) const
{
    constexpr size_t kAlignment = alignof(Slot) > alignof(Table) ? alignof(Slot) : alignof(Table);
    const size_t tagsEnd = sizeof(Table) + capacity * sizeof(std::atomic<uint32_t>);
    // Rounds up to the slots' alignment: with an alignment of 16, tags ending at 152 put the slots
    // at 160.
    const size_t slotsOffset = (tagsEnd + kAlignment - 1) / kAlignment * kAlignment;
    char* block = static_cast<char*>(VISTREL_MALLOC_ALIGNED(m_Label, slotsOffset + sizeof(Slot) * capacity, kAlignment));
    Slot* slots = reinterpret_cast<Slot*>(block + slotsOffset);
    Table* table = new (block) Table{capacity - 1, 0, replaced, slots};
    for (uint32_t i = 0; i < capacity; ++i)
    {
        new (&table->Tags()[i]) std::atomic<uint32_t>(kEmptyTag);
        new (&slots[i]) Slot(m_Label);
    }
    return table;
}

void VariantLookupTable::FreeTable(Table* table) const
{
    while (table != nullptr)
    {
        // Read before the block is freed, as the link lives inside it.
        Table* replaced = table->replaced;
        for (uint32_t i = 0; i < table->Capacity(); ++i)
            table->slots[i].~Slot();
        VISTREL_FREE(m_Label, table);
        table = replaced;
    }
}

// Returns the slot holding the key, or the empty slot where it belongs. Relaxed loads are enough
// because callers hold the write lock.
uint32_t VariantLookupTable::IndexFor(const Table& table, const LocalKeywordState& key, uint32_t tag)
{
    // With 32 slots the mask is 31, so tag 63 starts at slot 31 and goes on to slot 0.
    for (uint32_t i = tag & table.mask;; i = (i + 1) & table.mask)
    {
        const uint32_t seen = table.Tags()[i].load(std::memory_order_relaxed);
        if (seen == kEmptyTag || (seen == tag && SameKeywords(table.slots[i].key, key)))
            return i;
    }
}

ShaderSubProgram* VariantLookupTable::Find(const LocalKeywordState& key, uint32_t hash) const
{
    const Table& table = *m_Table.load(std::memory_order_acquire);
    const std::atomic<uint32_t>* tags = table.Tags();
    const uint32_t tag = TagOf(hash);
    for (uint32_t i = tag & table.mask;; i = (i + 1) & table.mask)
    {
        // Pairs with the release store in Fill: whoever sees the tag also sees the key and variant
        // written before it.
        const uint32_t seen = tags[i].load(std::memory_order_acquire);
        if (seen == kEmptyTag)
            return nullptr;
        if (seen == tag && SameKeywords(table.slots[i].key, key))
            return table.slots[i].variant;
    }
}

void VariantLookupTable::Insert(const LocalKeywordState& key, uint32_t hash, ShaderSubProgram* variant)
{
    WriteSpinLockScope lock(m_WriteLock);
    Table* table = m_Table.load(std::memory_order_relaxed);
    const uint32_t tag = TagOf(hash);
    // A key already present keeps its first variant.
    if (table->Tags()[IndexFor(*table, key, tag)].load(std::memory_order_relaxed) != kEmptyTag)
        return;
    // At most half full, so every probe ends on an empty slot.
    if ((table->used + 1) * 2 > table->Capacity())
    {
        // The 17th key gives 17 * 2 > 32, so a table of 32 slots grows to 64 before taking it.
        Table* grown = NewTable(table->Capacity() * 2, table);
        for (uint32_t i = 0; i < table->Capacity(); ++i)
        {
            const uint32_t oldTag = table->Tags()[i].load(std::memory_order_relaxed);
            if (oldTag != kEmptyTag)
                Fill(*grown, table->slots[i].key, oldTag, table->slots[i].variant);
        }
        // Published only once filled, so a lookup never misses an old key midway through growth.
        m_Table.store(grown, std::memory_order_release);
        table = grown;
    }
    Fill(*table, key, tag, variant);
}

void VariantLookupTable::Fill(Table& table, const LocalKeywordState& key, uint32_t tag, ShaderSubProgram* variant) const
{
    const uint32_t index = IndexFor(table, key, tag);
    table.slots[index].key = LocalKeywordState(key, m_Label);
    table.slots[index].variant = variant;
    ++table.used;
    // Readers find the slot only once its key and answer are in place.
    table.Tags()[index].store(tag, std::memory_order_release);
}

// Later lookups start on an empty table, while those under way may still return variants from the
// old one.
void VariantLookupTable::Clear()
{
    WriteSpinLockScope lock(m_WriteLock);
    m_Table.store(NewTable(kInitialCapacity, m_Table.load(std::memory_order_relaxed)), std::memory_order_release);
}
