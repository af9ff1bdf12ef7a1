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

ScriptingStringPtr ScriptingStringNew(const char* utf8);
// The bytes need not be terminated.
ScriptingStringPtr ScriptingStringNewLength(const char* utf8, int32_t byteCount);
// Null gives an empty string. Label String.
core::string ScriptingStringToCoreString(ScriptingStringPtr string);
// Label TempAlloc; short ASCII text is built in place without a conversion buffer.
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
