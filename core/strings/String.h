#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/memory/MemLabelId.h"
#include "core/strings/StringRef.h"

namespace core
{
// Storage of the engine string. Texts of up to 24 characters live in place;
// longer ones on a heap block under the string's label; a borrowed text is read
// in place until the first change.
struct StringStorageDefault
{
    enum Representation : uint8_t
    {
        kHeap = 0,
        kInPlace = 1,
        kBorrowed = 2,
    };
    static constexpr size_t kInPlaceCapacity = 24;

    struct HeapAllocatedRepresentation
    {
        char* data;
        uint64_t capacity;
        uint64_t length;
    };
    // The last byte holds 24 minus the length, so that with 24 characters it is
    // 0 and doubles as the terminator.
    struct StackAllocatedRepresentation
    {
        char text[kInPlaceCapacity + 1];
    };

    union
    {
        HeapAllocatedRepresentation m_Heap;
        StackAllocatedRepresentation m_Stack;
    };
    uint8_t m_Representation;
    MemLabelId m_Label;
};

// The engine's UTF-8 string. Allocates only through the memory manager under its label.
class basic_string : private StringStorageDefault
{
public:
    using value_type = char;
    using size_type = size_t;
    using iterator = char*;
    using const_iterator = const char*;
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Empty, label String.
    basic_string() : basic_string(MemLabelId::String) {}
    explicit basic_string(MemLabelId label);
    // Copies a C string; label TempAlloc unless given.
    basic_string(const char* text, MemLabelId label = MemLabelId::TempAlloc);
    basic_string(const char* data, size_t length, MemLabelId label = MemLabelId::TempAlloc);
    basic_string(string_ref text, MemLabelId label = MemLabelId::TempAlloc);
    // Takes the other string's label (or the given one); a borrowed text stays borrowed.
    basic_string(const basic_string& other);
    basic_string(const basic_string& other, MemLabelId label);
    basic_string(basic_string&& other) noexcept;
    ~basic_string();

    basic_string& operator=(const basic_string& other)
    {
        Assign(other);
        return *this;
    }
    basic_string& operator=(basic_string&& other) noexcept
    {
        MoveAssign(other);
        return *this;
    }
    basic_string& operator=(string_ref text)
    {
        AssignChars(text.data(), text.size());
        return *this;
    }
    basic_string& operator=(const char* text) { return *this = string_ref(text); }

    // Assignment. A borrowed source is borrowed again, not copied.
    void Assign(const basic_string& other);
    // Copies; the source may lie inside this string's own text.
    void AssignChars(const char* data, size_t length);
    // Borrows a text this string neither writes nor frees until its first change.
    void AssignExternal(const char* data, size_t length);
    void MoveAssign(basic_string& other);
    // Labels never move between the two strings.
    friend void Swap(basic_string& a, basic_string& b);
    void swap(basic_string& other) { Swap(*this, other); }

    // Capacity is exactly what was asked and never shrinks. Returns the writable text.
    char* Reserve(size_t n);
    void ResizeUninitialized(size_t n);
    void Resize(size_t n, char fill = '\0');
    char* MutableDataAt(size_t i);
    char* MutableEnd() { return MutableDataAt(size()); }

    void Append(const char* source, size_t length)
    {
        // Fast path: an owned heap text with room. A source inside the text ends
        // before the copy's destination begins, so the two never overlap.
        if (m_Representation == kHeap && length <= m_Heap.capacity - m_Heap.length)
        {
            // Read the fields before the copy: the copy's stores may alias them.
            char* text = m_Heap.data;
            const size_t end = m_Heap.length + length;
            std::memcpy(text + m_Heap.length, source, length);
            text[end] = '\0';
            m_Heap.length = end;
            return;
        }
        AppendSlow(source, length);
    }
    void PushBack(char c)
    {
        if (m_Representation == kHeap && m_Heap.length < m_Heap.capacity)
        {
            m_Heap.data[m_Heap.length++] = c;
            m_Heap.data[m_Heap.length] = '\0';
            return;
        }
        PushBackSlow(c);
    }
    // Replaces `count` characters at `position`; a null source only opens a gap.
    void Replace(size_t position, size_t count, const char* data, size_t length);
    void Erase(size_t position, size_t count);

    // Mode 1 compares C-library lower-case forms.
    int Compare(string_ref other, int mode = 0) const;
    int CompareCString(const char* text, int mode = 0) const;
    bool Less(string_ref other) const;
    // Last index at or before `position` whose character differs from `c`, -1 for none.
    ptrdiff_t FindLastNotOf(char c, size_t position = npos) const;

    const char* data() const { return m_Representation == kInPlace ? m_Stack.text : m_Heap.data; }
    const char* c_str() const { return data(); }
    size_t size() const
    {
        return m_Representation == kInPlace ? kInPlaceCapacity - static_cast<uint8_t>(m_Stack.text[kInPlaceCapacity]) : m_Heap.length;
    }
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    size_t capacity() const
    {
        return m_Representation == kInPlace ? kInPlaceCapacity : m_Representation == kHeap ? m_Heap.capacity : 0;
    }
    bool is_borrowed() const { return m_Representation == kBorrowed; }
    MemLabelId get_memory_label() const { return m_Label; }

    const char* begin() const { return data(); }
    const char* end() const { return data() + size(); }
    // Writable iteration makes a borrowed text owned.
    char* begin() { return MutableDataAt(0); }
    char* end() { return MutableEnd(); }
    char operator[](size_t i) const { return data()[i]; }
    char& operator[](size_t i) { return *MutableDataAt(i); }
    char front() const { return data()[0]; }
    char back() const { return data()[size() - 1]; }

    void clear();
    void reserve(size_t n) { Reserve(n); }
    void resize(size_t n, char fill = '\0') { Resize(n, fill); }
    void push_back(char c) { PushBack(c); }
    void append(string_ref text) { Append(text.data(), text.size()); }
    void append(const char* data, size_t length) { Append(data, length); }
    void append(size_t count, char c);
    basic_string& operator+=(string_ref text)
    {
        Append(text.data(), text.size());
        return *this;
    }
    basic_string& operator+=(char c)
    {
        PushBack(c);
        return *this;
    }
    void insert(size_t position, string_ref text);
    void erase(size_t position, size_t count = npos);
    void replace(size_t position, size_t count, string_ref text);

    size_t find(string_ref needle, size_t start = 0) const { return string_ref(data(), size()).find(needle, start); }
    size_t find(char c, size_t start = 0) const { return string_ref(data(), size()).find(c, start); }
    size_t rfind(char c, size_t position = npos) const;
    // A new string with this string's label.
    basic_string substr(size_t position, size_t count = npos) const;
    bool starts_with(string_ref prefix) const { return view().starts_with(prefix); }
    bool ends_with(string_ref suffix) const { return view().ends_with(suffix); }

    operator string_ref() const { return string_ref(data(), size()); }
    std::string_view view() const { return std::string_view(data(), size()); }

    friend bool operator==(const basic_string& a, const basic_string& b) { return string_ref(a) == string_ref(b); }
    friend bool operator==(const basic_string& a, string_ref b) { return string_ref(a) == b; }
    friend bool operator==(const basic_string& a, const char* b) { return string_ref(a) == string_ref(b); }
    friend bool operator<(const basic_string& a, const basic_string& b) { return a.Less(b); }

private:
    void AppendSlow(const char* source, size_t length);
    void PushBackSlow(char c);
    bool Owns(const char* p) const;
    void SetLength(size_t n);
    void MakeEmptyInPlace();
    void FreeOwnedBlock();
    void BecomeHeap(char* block, size_t capacity, size_t length);
};

using string = basic_string;

// A new string with the left operand's label.
basic_string operator+(const basic_string& left, string_ref right);
basic_string ConcatCString(const basic_string& left, const char* text);
// A new string with the engine string's label.
basic_string operator+(const char* left, const basic_string& right);
} // namespace core

template<>
struct std::hash<core::basic_string>
{
    size_t operator()(const core::basic_string& s) const noexcept { return std::hash<std::string_view>{}(s.view()); }
};
