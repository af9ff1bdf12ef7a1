/*
 * Implements the engine string's slower operations over three states: text inside the object, an
 * owned heap block, or a borrowed text read where it lies. Edits first leave the borrowed state,
 * usually through Reserve, which also moves text to the heap when it outgrows the object, and
 * SetLength then records the new length and terminator. A borrowed text reports capacity 0, so
 * ordinary growth checks already lead it to Reserve. The label is fixed at construction, and
 * blocks are allocated and freed under it, so moves and swaps compare labels before handing a
 * block over.
 */
#include "core/strings/String.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/memory/MemoryManager.h"

namespace core
{
namespace
{
constexpr size_t kStringAlignment = 16;

// The capacity and its terminator; the largest capacity is the memory manager's
// fatal size overflow instead of a block that wraps to nothing.
size_t BlockBytes(size_t capacity)
{
    if (capacity == SIZE_MAX)
    {
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
        return SIZE_MAX;
    }
    return capacity + 1;
}

// The length once `added` characters join `length`: a sum past the largest
// capacity is the same fatal size overflow.
size_t GrownLength(size_t length, size_t added)
{
    // The test is >= because a sum of exactly SIZE_MAX fits in size_t but leaves no room for the
    // terminator that BlockBytes adds.
    if (added >= SIZE_MAX - length)
    {
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
        return SIZE_MAX;
    }
    return length + added;
}

char* AllocateBlock(size_t capacity, MemLabelId label)
{
    return static_cast<char*>(MemAllocate(BlockBytes(capacity), kStringAlignment, label, AllocateOptions::None, __FILE__, __LINE__));
}
} // namespace

// The other constructors delegate here, so a valid empty state exists before an assignment looks
// at m_Representation or frees a block.
basic_string::basic_string(MemLabelId label)
{
    m_Label = label;
    MakeEmptyInPlace();
}

basic_string::basic_string(const char* text, MemLabelId label) : basic_string(label)
{
    AssignChars(text, std::strlen(text));
}

basic_string::basic_string(const char* data, size_t length, MemLabelId label) : basic_string(label)
{
    AssignChars(data, length);
}

basic_string::basic_string(string_ref text, MemLabelId label) : basic_string(label)
{
    AssignChars(text.data(), text.size());
}

basic_string::basic_string(const basic_string& other) : basic_string(other.m_Label)
{
    Assign(other);
}

basic_string::basic_string(const basic_string& other, MemLabelId label) : basic_string(label)
{
    Assign(other);
}

// Starting with the other string's label makes the label test in MoveAssign succeed, so a heap
// block is handed over without allocating.
basic_string::basic_string(basic_string&& other) noexcept : basic_string(other.m_Label)
{
    MoveAssign(other);
}

basic_string::~basic_string()
{
    FreeOwnedBlock();
}

// Checks only where a source starts; one past the last character is outside. It matches borrowed
// text too, so callers rule that state out first.
bool basic_string::Owns(const char* p) const
{
    const char* text = data();
    return p != nullptr && p >= text && p < text + size();
}

// Requires n within the capacity and text this string may write: a borrowed string would take the
// heap branch and put a terminator into text it does not own.
void basic_string::SetLength(size_t n)
{
    if (m_Representation == kInPlace)
    {
        m_Stack.text[n] = '\0';
        // With 5 characters this byte becomes 19, and size() returns 24 - 19 = 5.
        m_Stack.text[kInPlaceCapacity] = static_cast<char>(kInPlaceCapacity - n);
    }
    else
    {
        m_Heap.data[n] = '\0';
        m_Heap.length = n;
    }
}

void basic_string::MakeEmptyInPlace()
{
    m_Representation = kInPlace;
    m_Stack.text[0] = '\0';
    m_Stack.text[kInPlaceCapacity] = static_cast<char>(kInPlaceCapacity);
}

void basic_string::FreeOwnedBlock()
{
    if (m_Representation == kHeap)
        MemFree(m_Heap.data, m_Label, __FILE__, __LINE__);
}

// The heap fields share memory with the in-place characters, so these must be in the block before
// this call. An earlier heap block is not freed here.
void basic_string::BecomeHeap(char* block, size_t capacity, size_t length)
{
    m_Representation = kHeap;
    m_Heap.data = block;
    m_Heap.capacity = capacity;
    m_Heap.length = length;
}

void basic_string::Assign(const basic_string& other)
{
    if (&other == this)
        return;
    if (other.m_Representation == kBorrowed)
        AssignExternal(other.m_Heap.data, other.m_Heap.length);
    else
        AssignChars(other.data(), other.size());
}

void basic_string::AssignChars(const char* source, size_t length)
{
    if (m_Representation == kBorrowed)
    {
        // The borrowed text stays valid, so a source inside it is still readable.
        MakeEmptyInPlace();
    }
    else if (Owns(source))
    {
        // A source inside the owned text already fits, so it slides to the front without
        // allocating. With "abcdef" and 3 characters from index 2, the text becomes "cde".
        char* text = const_cast<char*>(data());
        std::memmove(text, source, length);
        SetLength(length);
        return;
    }
    // Emptied first, so that Reserve copies none of the old text when it leaves the in-place
    // storage.
    SetLength(0);
    char* text = Reserve(length);
    if (length != 0)
        std::memcpy(text, source, length);
    SetLength(length);
}

// The text must not lie in this string's own heap block, which is freed first. No terminator is
// added, so c_str() may run on past the borrowed length.
void basic_string::AssignExternal(const char* source, size_t length)
{
    FreeOwnedBlock();
    m_Representation = kBorrowed;
    m_Heap.data = const_cast<char*>(source);
    m_Heap.capacity = 0;
    m_Heap.length = length;
}

void basic_string::MoveAssign(basic_string& other)
{
    if (&other == this)
        return;
    FreeOwnedBlock();
    switch (other.m_Representation)
    {
    case kBorrowed:
        m_Representation = kBorrowed;
        m_Heap = other.m_Heap;
        break;
    case kInPlace:
        m_Representation = kInPlace;
        m_Stack = other.m_Stack;
        break;
    default:
        // A block must be freed under the label it was allocated with, so it changes hands only
        // between equal labels.
        if (other.m_Label == m_Label)
        {
            BecomeHeap(other.m_Heap.data, other.m_Heap.capacity, other.m_Heap.length);
        }
        else
        {
            // The heap fields still point at the block freed above. Going in place first keeps
            // AssignChars from writing into it.
            MakeEmptyInPlace();
            AssignChars(other.m_Heap.data, other.m_Heap.length);
            other.FreeOwnedBlock();
        }
        break;
    }
    other.MakeEmptyInPlace();
}

void Swap(basic_string& a, basic_string& b)
{
    using Storage = StringStorageDefault;
    const bool bothInPlace = a.m_Representation == Storage::kInPlace && b.m_Representation == Storage::kInPlace;
    const bool bothBorrowed = a.m_Representation == Storage::kBorrowed && b.m_Representation == Storage::kBorrowed;
    const bool bothHeapSameLabel = a.m_Representation == Storage::kHeap && b.m_Representation == Storage::kHeap && a.m_Label == b.m_Label;
    if (bothInPlace)
    {
        std::swap(a.m_Stack, b.m_Stack);
    }
    else if (bothBorrowed || bothHeapSameLabel)
    {
        std::swap(a.m_Heap, b.m_Heap);
    }
    else
    {
        // Mixed states or different labels take three assignments, so each string allocates under
        // its own label and borrowed texts are merely borrowed again.
        basic_string temporary(MemLabelId::TempAlloc);
        temporary.Assign(a);
        a.Assign(b);
        b.Assign(temporary);
    }
}

char* basic_string::Reserve(size_t n)
{
    // A borrowed text never returns here, even for n = 0, so Reserve(size()) is enough to turn it
    // into an owned copy.
    if (m_Representation != kBorrowed && capacity() >= n)
        return const_cast<char*>(data());
    if (m_Representation == kHeap)
    {
        m_Heap.data = static_cast<char*>(MemReallocate(m_Heap.data, BlockBytes(n), kStringAlignment, m_Label, AllocateOptions::None, __FILE__, __LINE__));
        m_Heap.capacity = n;
        return m_Heap.data;
    }
    // Saved before anything is written, because copying into the in-place text overwrites the heap
    // fields that hold the pointer and length.
    const char* source = data();
    const size_t length = size();
    // A small request must not cut the borrowed text: n = 10 with 40 borrowed characters gives
    // room for 40.
    if (m_Representation == kBorrowed)
        n = std::max(n, length);
    if (n <= kInPlaceCapacity)
    {
        if (m_Representation == kBorrowed)
        {
            m_Representation = kInPlace;
            std::memcpy(m_Stack.text, source, length);
            SetLength(length);
        }
        return m_Stack.text;
    }
    char* block = AllocateBlock(n, m_Label);
    std::memcpy(block, source, length);
    block[length] = '\0';
    BecomeHeap(block, n, length);
    return block;
}

void basic_string::ResizeUninitialized(size_t n)
{
    // A borrowed text is copied even when n is 0, since SetLength writes a terminator.
    if (capacity() < n || m_Representation == kBorrowed)
        Reserve(n);
    SetLength(n);
}

void basic_string::Resize(size_t n, char fill)
{
    const size_t old = size();
    ResizeUninitialized(n);
    if (n > old)
        std::memset(m_Representation == kInPlace ? m_Stack.text + old : m_Heap.data + old, fill, n - old);
}

char* basic_string::MutableDataAt(size_t i)
{
    if (m_Representation == kBorrowed)
        Reserve(size());
    return const_cast<char*>(data()) + i;
}

void basic_string::AppendSlow(const char* source, size_t length)
{
    if (length == 0)
        return;
    const size_t old = size();
    const size_t needed = GrownLength(old, length);
    if (capacity() < needed)
    {
        // A borrowed text stays valid after the copy and may run on past the
        // window, so only a source in owned text is located again.
        const ptrdiff_t offset = m_Representation != kBorrowed && Owns(source) ? source - data() : -1;
        // Doubling limits how often repeated appends reallocate: 20 characters in place plus 10
        // need 30 and reserve max(48, 30) = 48. A borrowed text, with capacity 0, asks for just
        // what is needed.
        Reserve(std::max(2 * capacity(), needed));
        if (offset >= 0)
            source = data() + offset;
    }
    std::memmove(const_cast<char*>(data()) + old, source, length);
    SetLength(needed);
}

void basic_string::PushBackSlow(char c)
{
    const size_t old = size();
    if (old >= capacity())
        Reserve(2 * (old + 1));
    const_cast<char*>(data())[old] = c;
    SetLength(old + 1);
}

// Expects position + count within the size, or the tail length wraps; insert and replace check
// this before calling.
void basic_string::Replace(size_t position, size_t count, const char* source, size_t length)
{
    const size_t old = size();
    const size_t tail = old - position - count;
    const size_t newLength = GrownLength(old - count, length);
    const size_t currentCapacity = capacity();
    const bool sourceInside = m_Representation != kBorrowed && Owns(source);

    if (newLength > currentCapacity || m_Representation == kBorrowed)
    {
        // From capacity 24, a new length of 30 is below 48 and reserves 60, while 100 reserves
        // exactly 100.
        const size_t newCapacity = newLength < 2 * currentCapacity ? 2 * newLength : newLength;
        if (sourceInside)
        {
            // Reserve could move the text away from under the source, so the result is built in a
            // new block and the old one freed after the last copy.
            const char* text = data();
            char* block = AllocateBlock(newCapacity, m_Label);
            std::memcpy(block, text, position);
            std::memcpy(block + position, source, length);
            std::memcpy(block + position + length, text + position + count, tail);
            block[newLength] = '\0';
            FreeOwnedBlock();
            BecomeHeap(block, newCapacity, newLength);
            return;
        }
        Reserve(newCapacity);
    }

    char* gap = const_cast<char*>(data()) + position;
    if (source == nullptr)
    {
        std::memmove(gap + length, gap + count, tail);
    }
    else if (length <= count)
    {
        // The source goes in before the tail closes up. It fits in the replaced range and so
        // leaves the tail intact, while moving the tail first could overwrite or shift a source
        // lying there.
        std::memmove(gap, source, length);
        std::memmove(gap + length, gap + count, tail);
    }
    else
    {
        // The tail moves up first, or the longer source would overwrite its start. Characters
        // before gap + count stay where they were.
        std::memmove(gap + length, gap + count, tail);
        if (!sourceInside || source + length <= gap + count)
        {
            std::memmove(gap, source, length);
        }
        else if (source >= gap + count)
        {
            // The source sat in the tail, which moved up by the growth.
            std::memcpy(gap, source + (length - count), length);
        }
        else
        {
            // The source straddles the end of the replaced range.
            const size_t before = static_cast<size_t>(gap + count - source);
            // Replacing 2 characters at index 1 of "abcdef" with the 3 from index 2 gives before =
            // 1: "c" comes from its old place and "de" from the moved tail, making "acdedef".
            std::memmove(gap, source, before);
            std::memcpy(gap + before, gap + length, length - before);
        }
    }
    SetLength(newLength);
}

void basic_string::Erase(size_t position, size_t count)
{
    if (count == 0)
        return;
    if (m_Representation == kBorrowed)
        Reserve(size());
    const size_t old = size();
    char* text = const_cast<char*>(data());
    std::memmove(text + position, text + position + count, old - position - count);
    SetLength(old - count);
}

void basic_string::erase(size_t position, size_t count)
{
    // Clamped like substr: a position past the end erases nothing.
    const size_t length = size();
    if (position >= length)
        return;
    // Comparing with the remaining length avoids position + count, which would wrap for npos.
    // Erasing from index 4 of 6 characters removes min(npos, 2) = 2.
    Erase(position, std::min(count, length - position));
}

void basic_string::insert(size_t position, string_ref text)
{
    // Like erase: a position past the end changes nothing.
    if (position > size())
        return;
    Replace(position, 0, text.data(), text.size());
}

void basic_string::replace(size_t position, size_t count, string_ref text)
{
    // Like erase: a position past the end changes nothing, and the count
    // (npos included) stops at the end.
    const size_t length = size();
    if (position > length)
        return;
    Replace(position, std::min(count, length - position), text.data(), text.size());
}

void basic_string::clear()
{
    if (m_Representation == kBorrowed)
        MakeEmptyInPlace();
    else
        SetLength(0);
}

void basic_string::append(size_t count, char c)
{
    // Like Append: nothing to add must not write a terminator into a borrowed text.
    if (count == 0)
        return;
    const size_t old = size();
    const size_t needed = GrownLength(old, count);
    if (capacity() < needed)
        Reserve(std::max(2 * capacity(), needed));
    std::memset(const_cast<char*>(data()) + old, c, count);
    SetLength(needed);
}

namespace
{
// Takes an unsigned char because std::tolower is undefined for negative values other than EOF.
int FoldCase(unsigned char c, int mode)
{
    return mode == 1 ? std::tolower(c) : c;
}
} // namespace

// Bytes compare as unsigned, so non-ASCII UTF-8 bytes sort after ASCII. After an equal common part
// the lengths decide: "ab" against "abcd" gives -2.
int basic_string::Compare(string_ref other, int mode) const
{
    const char* a = data();
    const size_t common = std::min(size(), other.size());
    for (size_t i = 0; i < common; ++i)
    {
        const int ca = FoldCase(static_cast<unsigned char>(a[i]), mode);
        const int cb = FoldCase(static_cast<unsigned char>(other[i]), mode);
        if (ca != cb)
            return ca - cb;
    }
    // Clamped: a difference beyond the int range must keep its sign.
    const ptrdiff_t difference = static_cast<ptrdiff_t>(size()) - static_cast<ptrdiff_t>(other.size());
    return static_cast<int>(std::clamp<ptrdiff_t>(difference, INT32_MIN, INT32_MAX));
}

int basic_string::CompareCString(const char* text, int mode) const
{
    const char* s = data();
    const size_t length = size();
    for (size_t i = 0; i < length; ++i)
    {
        const int cs = FoldCase(static_cast<unsigned char>(s[i]), mode);
        const int ct = FoldCase(static_cast<unsigned char>(text[i]), mode);
        if (cs != ct)
            return cs - ct;
        // Both characters are zero here: the C string has ended while this string holds an
        // embedded zero and is longer. Returning also stops reads past the terminator.
        if (ct == 0)
            return 1;
    }
    // Zero if the C string ends here too, otherwise negative: "ab" against "abc" gives -99.
    return -FoldCase(static_cast<unsigned char>(text[length]), mode);
}

bool basic_string::Less(string_ref other) const
{
    return string_ref(data(), size()) < other;
}

ptrdiff_t basic_string::FindLastNotOf(char c, size_t position) const
{
    const size_t length = size();
    if (length == 0)
        return -1;
    const char* s = data();
    for (ptrdiff_t i = static_cast<ptrdiff_t>(std::min(position, length - 1)); i >= 0; --i)
    {
        if (s[i] != c)
            return i;
    }
    return -1;
}

size_t basic_string::rfind(char c, size_t position) const
{
    const size_t length = size();
    if (length == 0)
        return npos;
    const char* s = data();
    // The unsigned index starts one higher and drops inside the test, so index 0 is still checked
    // before the loop ends. Searching "a/b/c" for '/' from position 2 finds index 1.
    for (size_t i = std::min(position, length - 1) + 1; i-- > 0;)
    {
        if (s[i] == c)
            return i;
    }
    return npos;
}

basic_string basic_string::substr(size_t position, size_t count) const
{
    return basic_string(string_ref(data(), size()).substr(position, count), m_Label);
}

namespace
{
basic_string Concatenate(MemLabelId label, string_ref left, const basic_string* leftString, string_ref right)
{
    basic_string result(label);
    const size_t total = left.size() + right.size();
    // Makes room once, so the append after a copied left part does not reallocate. At exactly 24
    // characters Reserve finds the in-place capacity sufficient and allocates nothing.
    if (total > StringStorageDefault::kInPlaceCapacity - 1)
        result.Reserve(total);
    // A borrowed left string is borrowed again and copied by the append; if the right side is
    // empty, the result stays borrowed.
    if (leftString != nullptr)
        result.Assign(*leftString);
    else
        result.AssignChars(left.data(), left.size());
    result.Append(right.data(), right.size());
    return result;
}
} // namespace

basic_string operator+(const basic_string& left, string_ref right)
{
    return Concatenate(left.get_memory_label(), left, &left, right);
}

basic_string ConcatCString(const basic_string& left, const char* text)
{
    return left + string_ref(text);
}

basic_string operator+(const char* left, const basic_string& right)
{
    return Concatenate(right.get_memory_label(), string_ref(left), nullptr, right);
}
} // namespace core
