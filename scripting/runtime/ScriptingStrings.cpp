#include "scripting/runtime/ScriptingStrings.h"

#include "core/memory/MemoryManager.h"
#include "core/strings/UTF8.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
constexpr size_t kStackBufferBytes = 1999;
constexpr size_t kInPlaceAsciiUnits = 24;
constexpr size_t kUtf8BytesPerUnit = 4;

core::string ConvertUnits(const char16_t* units, size_t count, MemLabelId label)
{
    alignas(16) char stackBuffer[(kStackBufferBytes + 15) / 16 * 16];
    TempAllocBuffer heap;
    char* buffer = stackBuffer;
    const size_t capacity = count * kUtf8BytesPerUnit;
    if (capacity > kStackBufferBytes)
    {
        heap.pointer = MemAllocateLabeled(capacity, MemLabelId::TempAlloc, 1, __FILE__, __LINE__);
        heap.label = MemLabelId::TempAlloc;
        buffer = static_cast<char*>(heap.pointer);
    }
    size_t written = 0;
    if (count != 0)
        ConvertUTF16ToUTF8(reinterpret_cast<const uint16_t*>(units), count, buffer, written);
    core::string result(buffer, written, label);
    FreeTempAllocBuffer(heap);
    return result;
}
}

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
    return ScriptingBarrieredLocal(brelt_string_new_len(utf8, static_cast<uint32_t>(byteCount)));
}

core::string ScriptingStringToCoreString(ScriptingStringPtr string)
{
    if (string == nullptr)
        return core::string(MemLabelId::String);
    return ConvertUnits(brelt_string_chars(string), static_cast<size_t>(brelt_string_length(string)), MemLabelId::String);
}

core::string ScriptingStringPtrToCoreString(ScriptingStringPtr const* slot)
{
    ScriptingStringPtr string = *slot;
    if (string == nullptr)
        return core::string(MemLabelId::TempAlloc);
    const size_t count = static_cast<size_t>(brelt_string_length(string));
    const char16_t* units = brelt_string_chars(string);
    if (count <= kInPlaceAsciiUnits)
    {
        char ascii[kInPlaceAsciiUnits];
        size_t i = 0;
        for (; i < count && units[i] < 128; ++i)
            ascii[i] = static_cast<char>(units[i]);
        if (i == count)
            return core::string(ascii, count, MemLabelId::TempAlloc);
    }
    return ConvertUnits(units, count, MemLabelId::TempAlloc);
}

ScriptingArrayPtr ScriptingArrayNew(ScriptingClassPtr elementClass, int32_t, uint64_t length)
{
    return ScriptingBarrieredLocal(brelt_array_new(elementClass, static_cast<uintptr_t>(length)));
}

uint32_t ScriptingArrayLength(ScriptingArrayPtr array)
{
    return array == nullptr ? 0 : ScriptingArrayLengthUnchecked(array);
}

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
