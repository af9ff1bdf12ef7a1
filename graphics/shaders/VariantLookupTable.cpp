#include "graphics/shaders/VariantLookupTable.h"

#include <new>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/LocalKeywordState.h"

namespace
{
constexpr uint32_t kInitialCapacity = 32;
constexpr uint32_t kEmptyTag = 0;

// A slot's tag is the key's hash, moved off the value that marks an empty slot.
uint32_t TagOf(uint32_t hash)
{
    return hash == kEmptyTag ? 1 : hash;
}

// Words compared in place: bits past the bit count are always clear.
bool SameKeywords(const LocalKeywordState& a, const LocalKeywordState& b)
{
    if (a.GetBitCount() != b.GetBitCount())
        return false;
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

    std::atomic<uint32_t> tag{kEmptyTag};
    ShaderSubProgram* variant = nullptr;
    LocalKeywordState key;
};

struct VariantLookupTable::Table
{
    uint32_t mask;
    uint32_t used;
    // The table this one replaced, freed with it.
    Table* replaced;
    Slot* slots;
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
    Slot* slots = static_cast<Slot*>(VISTREL_MALLOC_ALIGNED(m_Label, sizeof(Slot) * capacity, alignof(Slot)));
    for (uint32_t i = 0; i < capacity; ++i)
        new (&slots[i]) Slot(m_Label);
    return VISTREL_NEW(Table, m_Label){capacity - 1, 0, replaced, slots};
}

void VariantLookupTable::FreeTable(Table* table) const
{
    while (table != nullptr)
    {
        Table* replaced = table->replaced;
        for (uint32_t i = 0; i <= table->mask; ++i)
            table->slots[i].~Slot();
        VISTREL_FREE(m_Label, table->slots);
        VISTREL_DELETE(table, m_Label);
        table = replaced;
    }
}

VariantLookupTable::Slot& VariantLookupTable::SlotFor(Table& table, const LocalKeywordState& key, uint32_t tag)
{
    for (uint32_t i = tag & table.mask;; i = (i + 1) & table.mask)
    {
        Slot& slot = table.slots[i];
        const uint32_t seen = slot.tag.load(std::memory_order_relaxed);
        if (seen == kEmptyTag || (seen == tag && SameKeywords(slot.key, key)))
            return slot;
    }
}

ShaderSubProgram* VariantLookupTable::Find(const LocalKeywordState& key, uint32_t hash) const
{
    const Table& table = *m_Table.load(std::memory_order_acquire);
    const uint32_t tag = TagOf(hash);
    for (uint32_t i = tag & table.mask;; i = (i + 1) & table.mask)
    {
        const Slot& slot = table.slots[i];
        const uint32_t seen = slot.tag.load(std::memory_order_acquire);
        if (seen == kEmptyTag)
            return nullptr;
        if (seen == tag && SameKeywords(slot.key, key))
            return slot.variant;
    }
}

void VariantLookupTable::Insert(const LocalKeywordState& key, uint32_t hash, ShaderSubProgram* variant)
{
    WriteSpinLockScope lock(m_WriteLock);
    Table* table = m_Table.load(std::memory_order_relaxed);
    const uint32_t tag = TagOf(hash);
    if (SlotFor(*table, key, tag).tag.load(std::memory_order_relaxed) != kEmptyTag)
        return;
    // At most half full, so every probe ends on an empty slot.
    if ((table->used + 1) * 2 > table->mask + 1)
    {
        Table* grown = NewTable((table->mask + 1) * 2, table);
        for (uint32_t i = 0; i <= table->mask; ++i)
        {
            const Slot& old = table->slots[i];
            const uint32_t oldTag = old.tag.load(std::memory_order_relaxed);
            if (oldTag == kEmptyTag)
                continue;
            Slot& moved = SlotFor(*grown, old.key, oldTag);
            moved.key = LocalKeywordState(old.key, m_Label);
            moved.variant = old.variant;
            moved.tag.store(oldTag, std::memory_order_relaxed);
        }
        grown->used = table->used;
        m_Table.store(grown, std::memory_order_release);
        table = grown;
    }
    Slot& slot = SlotFor(*table, key, tag);
    slot.key = LocalKeywordState(key, m_Label);
    slot.variant = variant;
    ++table->used;
    slot.tag.store(tag, std::memory_order_release);
}

void VariantLookupTable::Clear()
{
    WriteSpinLockScope lock(m_WriteLock);
    m_Table.store(NewTable(kInitialCapacity, m_Table.load(std::memory_order_relaxed)), std::memory_order_release);
}
