/*
 * Converts text and arrays between managed and native form over the brelt runtime calls. Both
 * conversions to engine strings pass through ScriptingStringUtf8, whose bytes live only as long as
 * that object, and differ in the memory label of the result. New strings and arrays go through
 * ScriptingBarrieredLocal before they are returned.
 */
#include "scripting/runtime/ScriptingStrings.h"

#include "core/memory/MemoryManager.h"
#include "core/strings/UTF8.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
// An upper bound: one UTF-16 unit needs at most 3 bytes, and a surrogate pair, two units, needs 4.
constexpr size_t kUtf8BytesPerUnit = 4;
}

// A null string leaves data() pointing at the stack buffer with size 0. No terminator is written,
// so callers must go by size().
ScriptingStringUtf8::ScriptingStringUtf8(ScriptingStringPtr string)
{
    if (string == nullptr)
        return;
    const size_t count = static_cast<size_t>(brelt_string_length(string));
    const char16_t* units = brelt_string_chars(string);
    char* buffer = m_Stack;
    const size_t capacity = count * kUtf8BytesPerUnit;
    // Decided by the worst case, not the real length: 500 units need 2000 bytes and stay on the
    // stack, 501 go to the heap.
    if (capacity > kStackBytes)
    {
        m_Heap.pointer = MemAllocateLabeled(capacity, MemLabelId::TempAlloc, 1, __FILE__, __LINE__);
        m_Heap.label = MemLabelId::TempAlloc;
        buffer = static_cast<char*>(m_Heap.pointer);
    }
    // Most field text is ASCII: copy it unit by unit, then convert from the first other unit on.
    size_t ascii = 0;
    while (ascii < count && units[ascii] < 0x80)
    {
        buffer[ascii] = static_cast<char>(units[ascii]);
        ++ascii;
    }
    size_t rest = 0;
    if (ascii < count)
        ConvertUTF16ToUTF8(reinterpret_cast<const uint16_t*>(units + ascii), count - ascii, buffer + ascii, rest);
    m_Data = buffer;
    m_Size = ascii + rest;
}

// Clearing the pointer makes a second call do nothing.
void FreeTempAllocBuffer(TempAllocBuffer& buffer)
{
    if (buffer.pointer != nullptr)
        MemFreeLabeled(buffer.pointer, buffer.label, 1, __FILE__, __LINE__);
    buffer.pointer = nullptr;
}

ScriptingStringPtr ScriptingStringNew(const char* utf8)
{
    return ScriptingBarrieredLocal(brelt_string_new_wrapper(utf8));
}

ScriptingStringPtr ScriptingStringNewLength(const char* utf8, int32_t byteCount)
{
    // A negative count, taken as unsigned, would read gigabytes past the text.
    const uint32_t count = byteCount > 0 ? static_cast<uint32_t>(byteCount) : 0;
    return ScriptingBarrieredLocal(brelt_string_new_len(utf8, count));
}

core::string ScriptingStringToCoreString(ScriptingStringPtr string)
{
    ScriptingStringUtf8 text(string);
    return core::string(text.data(), text.size(), MemLabelId::String);
}

// slot must not be null; the string it holds may be, and gives an empty result.
core::string ScriptingStringPtrToCoreString(ScriptingStringPtr const* slot)
{
    ScriptingStringUtf8 text(*slot);
    return core::string(text.data(), text.size(), MemLabelId::TempAlloc);
}

ScriptingArrayPtr ScriptingArrayNew(ScriptingClassPtr elementClass, int32_t, uint64_t length)
{
    return ScriptingBarrieredLocal(brelt_array_new(elementClass, static_cast<uintptr_t>(length)));
}

uint32_t ScriptingArrayLength(ScriptingArrayPtr array)
{
    return array == nullptr ? 0 : ScriptingArrayLengthUnchecked(array);
}

// Does not test for null; ScriptingArrayLength does.
uint32_t ScriptingArrayLengthUnchecked(ScriptingArrayPtr array)
{
    return static_cast<uint32_t>(brelt_array_length(array));
}

ScriptingClassPtr ScriptingArrayClassGet(ScriptingClassPtr elementClass, uint32_t rank)
{
    return brelt_array_class_get(elementClass, rank);
}

int32_t ScriptingArrayElementSize(ScriptingClassPtr arrayClass)
{
    return brelt_array_element_size(arrayClass);
}
