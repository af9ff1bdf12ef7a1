/*
 * Hashes the NUL-separated names of CommonStringBuffer into buckets, so that Find can map a text
 * to its shared copy. Create and Destroy are registered as start-up and cleanup callbacks, and
 * between them the table is published through an atomic pointer. Entries point into the buffer, so
 * no text is copied.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "core/strings/CommonStrings.h"
#include "core/utilities/InitializeAndCleanup.h"

namespace
{
std::atomic<CommonStringTable*> s_Table{nullptr};

void CreateTable(void*)
{
    CommonStringTable::Create();
}

void DestroyTable(void*)
{
    CommonStringTable::Destroy();
}

const AutoInitializeAndCleanup s_RegisterCommonStringTable(&CreateTable, &DestroyTable, -1);
} // namespace

uint32_t HashFNV1a(const char* text, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
    {
        // The cast keeps bytes above 127 from being sign-extended into the upper hash bits.
        hash ^= static_cast<uint8_t>(text[i]);
        hash *= 16777619u;
    }
    return hash;
}

CommonStringTable::CommonStringTable() : m_Label(MemLabelId::String)
{
    for (dynamic_array<Entry>& bucket : m_Buckets)
        bucket.set_memory_label(MemLabelId::String);
    for (const char* cursor = CommonStringBuffer; cursor < CommonStringBuffer + kCommonStringBufferSize;)
    {
        const size_t length = std::strlen(cursor);
        const uint32_t hash = HashFNV1a(cursor, length);
        m_Buckets[hash % kBucketCount].push_back(Entry{hash, cursor});
        // Steps over the name and its NUL: after a 3-letter name at offset 0, the next starts at
        // 4.
        cursor += length + 1;
    }
    for (dynamic_array<Entry>& bucket : m_Buckets)
    {
        if (bucket.owns_data())
            bucket.shrink_to_fit();
    }
}

const char* CommonStringTable::Find(const char* text, size_t length) const
{
    if (text == nullptr)
        return nullptr;
    // A text in the buffer is its own common copy only when it ends at one of the
    // buffer's NULs; a shorter view of a common name is looked up like any other text.
    if (IsCommonString(text) && length < kCommonStringBufferSize - static_cast<size_t>(text - CommonStringBuffer) && text[length] == '\0')
        return text;
    const uint32_t hash = HashFNV1a(text, length);
    for (const Entry& entry : m_Buckets[hash % kBucketCount])
    {
        // The length is matched before memcmp, which keeps the comparison inside the entry's text.
        if (entry.hash == hash && std::strlen(entry.text) == length && std::memcmp(entry.text, text, length) == 0)
            return entry.text;
    }
    return nullptr;
}

void CommonStringTable::Create()
{
    if (s_Table.load(std::memory_order_acquire) != nullptr)
        return;
    void* memory = MemAllocate(sizeof(CommonStringTable), alignof(CommonStringTable), MemLabelId::String, AllocateOptions::None, __FILE__, __LINE__);
    // The release store pairs with the acquire load in GetCommonStringTable, so a reader that sees
    // the pointer also sees filled buckets.
    s_Table.store(new (memory) CommonStringTable(), std::memory_order_release);
}

void CommonStringTable::Destroy()
{
    // The exchange gives the table to one caller, so a repeated Destroy does nothing.
    CommonStringTable* table = s_Table.exchange(nullptr, std::memory_order_acq_rel);
    if (table == nullptr)
        return;
    // Copied out first, because the member can't be read once the destructor has run.
    const MemLabelId label = table->m_Label;
    table->~CommonStringTable();
    MemFree(table, label, __FILE__, __LINE__);
}

const CommonStringTable* GetCommonStringTable()
{
    return s_Table.load(std::memory_order_acquire);
}
