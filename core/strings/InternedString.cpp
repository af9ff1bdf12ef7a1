/*
 * Stores a text as a bare character pointer and steps back from it to reach the count and label of
 * its entry. Common strings have no such header, so they are ruled out before an entry is touched.
 * Assign and CopyAssign secure the new text first and then call Release, which frees an entry when
 * its last reference goes. The count is atomic, but a handle's own pointer is not.
 */
#include "core/strings/InternedString.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/memory/MemoryManager.h"
#include "core/strings/CommonStrings.h"

namespace
{
struct CountedEntry
{
    std::atomic<int32_t> count;
    int32_t label;
    // Only the first character is declared; the block is allocated long enough for the whole text
    // and its terminator.
    char text[1];
};

CountedEntry* EntryOf(const char* text)
{
    return reinterpret_cast<CountedEntry*>(const_cast<char*>(text) - offsetof(CountedEntry, text));
}
} // namespace

bool InternedString::IsCommon() const
{
    return m_Text != nullptr && IsCommonString(m_Text);
}

int32_t InternedString::GetReferenceCount() const
{
    if (m_Text == nullptr || IsCommon())
        return 0;
    return EntryOf(m_Text)->count.load(std::memory_order_acquire);
}

void InternedString::Assign(const char* text, size_t length, MemLabelId label)
{
    // The text may lie in this handle's own entry: take the new pointer before releasing it.
    const char* assigned = nullptr;
    // Before the table exists every text gets an entry of its own.
    if (const CommonStringTable* table = GetCommonStringTable())
        assigned = table->Find(text, length);
    if (assigned == nullptr)
    {
        // With text at offset 8, a five-character text asks for 8 + 5 + 1 = 14 bytes.
        void* memory = MemAllocate(offsetof(CountedEntry, text) + length + 1, 16, label, AllocateOptions::None, __FILE__, __LINE__);
        CountedEntry* entry = static_cast<CountedEntry*>(memory);
        new (&entry->count) std::atomic<int32_t>(1);
        entry->label = static_cast<int32_t>(label);
        std::memcpy(entry->text, text, length);
        entry->text[length] = '\0';
        assigned = entry->text;
    }
    Release();
    m_Text = assigned;
}

void InternedString::AssignCString(const char* text, MemLabelId label)
{
    Assign(text, std::strlen(text), label);
}

void InternedString::CopyAssign(const InternedString& other)
{
    const char* text = other.m_Text;
    // Counting up before Release matters when other is this same handle: the count goes 1, 2, 1
    // instead of reaching 0 and freeing the text.
    if (text != nullptr && !IsCommonString(text))
        EntryOf(text)->count.fetch_add(1, std::memory_order_seq_cst);
    Release();
    m_Text = text;
}

void InternedString::Release()
{
    if (m_Text != nullptr && !IsCommon())
    {
        CountedEntry* entry = EntryOf(m_Text);
        // fetch_sub returns the value before the subtraction, so 1 means this was the last
        // reference.
        if (entry->count.fetch_sub(1, std::memory_order_seq_cst) == 1)
            MemFree(entry, static_cast<MemLabelId>(entry->label), __FILE__, __LINE__);
    }
    m_Text = nullptr;
}

void InternedString::Clear()
{
    Release();
    m_Text = CommonStringBuffer + kCommonEmptyStringOffset;
}
