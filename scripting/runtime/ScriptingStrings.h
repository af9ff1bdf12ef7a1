#pragma once

// Text and arrays between native and managed code. Managed strings are UTF-16,
// engine strings UTF-8. A managed array is a 32-byte header followed by its
// elements packed at the element size.

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

// A conversion buffer that may come from the heap; freed with its recorded label.
struct TempAllocBuffer
{
    void* pointer = nullptr;
    MemLabelId label = MemLabelId::Default;
};
void FreeTempAllocBuffer(TempAllocBuffer& buffer);

// The UTF-8 bytes of a managed string, converted into a buffer on the stack
// (TempAlloc for long text) without building an engine string. Null is empty.
class ScriptingStringUtf8
{
public:
    explicit ScriptingStringUtf8(ScriptingStringPtr string);
    ~ScriptingStringUtf8() { FreeTempAllocBuffer(m_Heap); }
    ScriptingStringUtf8(const ScriptingStringUtf8&) = delete;
    ScriptingStringUtf8& operator=(const ScriptingStringUtf8&) = delete;

    const char* data() const { return m_Data; }
    size_t size() const { return m_Size; }

private:
    static constexpr size_t kStackBytes = 2000;
    alignas(16) char m_Stack[kStackBytes];
    TempAllocBuffer m_Heap;
    const char* m_Data = m_Stack;
    size_t m_Size = 0;
};

ScriptingStringPtr ScriptingStringNew(const char* utf8);
// The bytes need not be terminated; a negative count gives an empty string.
ScriptingStringPtr ScriptingStringNewLength(const char* utf8, int32_t byteCount);
// Null gives an empty string. Label String.
core::string ScriptingStringToCoreString(ScriptingStringPtr string);
// Label TempAlloc.
core::string ScriptingStringPtrToCoreString(ScriptingStringPtr const* slot);

constexpr int32_t kScriptingArrayHeaderSize = 32;

// The element size is not used: the layout follows from the class.
ScriptingArrayPtr ScriptingArrayNew(ScriptingClassPtr elementClass, int32_t elementSize, uint64_t length);
// 0 for null.
uint32_t ScriptingArrayLength(ScriptingArrayPtr array);
uint32_t ScriptingArrayLengthUnchecked(ScriptingArrayPtr array);
// No bounds check: callers check the index first.
inline void* ScriptingArrayElementPtr(ScriptingArrayPtr array, int32_t elementSize, int64_t index)
{
    return reinterpret_cast<char*>(array) + kScriptingArrayHeaderSize + static_cast<int64_t>(elementSize) * index;
}
ScriptingClassPtr ScriptingArrayClassGet(ScriptingClassPtr elementClass, uint32_t rank);
int32_t ScriptingArrayElementSize(ScriptingClassPtr arrayClass);
