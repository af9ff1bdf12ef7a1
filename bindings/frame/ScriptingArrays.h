#pragma once

// Managed arrays and lists as the wrappers pass them: plain elements are lent to
// native code in place (never copied, never freed), object arrays travel as
// instance ids, and native results become new managed arrays or refill lists.

#include <cstdint>
#include <cstring>

#include "core/scripting/ScriptingTypes.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ScriptingLists.h"

class Object;

// The array's length when its elements are `elementSize` bytes, else 0: an
// array of another element type is lent as no elements, never read past its end.
uint32_t ScriptingArrayLengthOfElements(ScriptingArrayPtr array, size_t elementSize);

// Lends elements 0 to length-1 of a managed array of plain elements to `out`
// (its own storage freed first). A null or empty array, or one of another
// element size, leaves `out` as it was.
template<typename T>
void DynamicArrayFromManaged(dynamic_array<T>& out, ScriptingArrayPtr array)
{
    const uint32_t length = ScriptingArrayLengthOfElements(array, sizeof(T));
    if (length == 0)
        return;
    T* first = static_cast<T*>(ScriptingArrayElementPtr(array, sizeof(T), 0));
    out.AssignExternal(first, first + length);
}

// The one check of a borrowed array that native code will read or write
// `required` elements of: a shorter (or null) array puts an ArgumentException
// naming the parameter into the record and answers false.
bool CheckManagedArrayLength(ScriptingArrayPtr array, uint64_t required, const char* parameterName,
                             ScriptingExceptionPtr& exception);
// Elements read or written in place must be `elementSize` bytes each: an array
// of another element type (a null one passes) puts an ArgumentException naming
// the parameter into the record and answers false.
bool CheckManagedArrayElementSize(ScriptingArrayPtr array, size_t elementSize, const char* parameterName, ScriptingExceptionPtr& exception);
// Records read in place that carry native pointers must be of their own class in
// the core module: another structure of their size would hand its values over as
// pointers. An array of any other element class (a null one passes) puts an
// ArgumentException naming the parameter into the record and answers false.
bool CheckManagedArrayOfCoreRecords(ScriptingArrayPtr array, const char* nameSpace, const char* className, const char* parameterName,
                                    ScriptingExceptionPtr& exception);
// Whether the array's own elements are of the core module's class of that name.
bool ManagedArrayHoldsCoreClass(ScriptingArrayPtr array, const char* nameSpace, const char* className);
// Plain values written in place must not land on references: an array of
// structures that hold any (a null one passes) puts an ArgumentException naming
// the parameter into the record and answers false.
bool CheckManagedArrayHoldsNoReferences(ScriptingArrayPtr array, const char* parameterName, ScriptingExceptionPtr& exception);
// Elements written as references must be references: an array of numbers or
// structures (a null one passes) puts an ArgumentException naming the parameter
// into the record and answers false.
bool CheckManagedObjectArray(ScriptingArrayPtr array, const char* parameterName, ScriptingExceptionPtr& exception);
// The same check for a managed buffer that arrives as an address and a length.
bool CheckManagedLength(uint64_t length, uint64_t required, const char* parameterName, ScriptingExceptionPtr& exception);

// An array the native operation fills: it writes straight into the managed
// memory; when it replaced the storage, the holder copies the elements back
// (never more than the managed array holds, none into an array of another
// element size) as it is destroyed.
template<typename T>
class ScriptingArrayInOutArgument
{
public:
    ScriptingArrayInOutArgument(ScriptingArrayPtr array, ScriptingExceptionPtr& exception)
    {
        ScriptingWriteBarrier(&m_Managed, reinterpret_cast<ScriptingObjectPtr>(array));
        DynamicArrayFromManaged(m_Borrowed, array);
        if (exception.IsEmpty())
            m_Native.AssignExternal(m_Borrowed.data(), m_Borrowed.data() + m_Borrowed.size());
    }
    ~ScriptingArrayInOutArgument()
    {
        // Counted in elements of T: an array of another element size was lent as none and takes none back.
        const uint32_t length = ScriptingArrayLengthOfElements(m_Managed, sizeof(T));
        if (m_Native.size() != 0 && length != 0 && m_Native.data() != m_Borrowed.data())
        {
            const size_t count = m_Native.size() < length ? m_Native.size() : length;
            std::memcpy(ScriptingArrayElementPtr(m_Managed, sizeof(T), 0), m_Native.data(), count * sizeof(T));
        }
    }
    ScriptingArrayInOutArgument(const ScriptingArrayInOutArgument&) = delete;
    ScriptingArrayInOutArgument& operator=(const ScriptingArrayInOutArgument&) = delete;

    dynamic_array<T>& GetNative() { return m_Native; }

private:
    dynamic_array<T> m_Native{MemLabelId::TempAlloc};
    ScriptingArrayPtr m_Managed = nullptr;
    dynamic_array<T> m_Borrowed{MemLabelId::TempAlloc};
};

// A new managed array of the element class with a copy of each plain element.
ScriptingArrayPtr NativeArrayToScriptingArray(ScriptingClassPtr elementClass, const void* elements, size_t elementSize,
                                              size_t count);
template<typename T>
ScriptingArrayPtr NativeArrayToScriptingArray(ScriptingClassPtr elementClass, const dynamic_array<T>& native)
{
    return NativeArrayToScriptingArray(elementClass, native.data(), sizeof(T), native.data() != nullptr ? native.size() : 0);
}
// Engine strings become managed strings of the class library's String class.
ScriptingArrayPtr NativeStringArrayToScriptingArray(const dynamic_array<core::string>& native);

// Managed strings become engine strings with the array's label; a null element is empty.
void ScriptingStringArrayToCoreStrings(dynamic_array<core::string>& out, ScriptingArrayPtr array);
// Instance ids in order, 0 for null elements and destroyed objects.
void ScriptingObjectArrayToInstanceIDs(dynamic_array<int32_t>& out, ScriptingArrayPtr array);
// Native pointers of elements 0 to count-1 (null stays null).
void ScriptingObjectArrayToNativePointers(dynamic_array<Object*>& out, size_t count, ScriptingArrayPtr array);
// Stores each id's wrapper from `firstIndex` on (null for 0, for objects that
// cannot be found or loaded and for wrappers that are not of the array's own
// element class); later elements keep their values. The number of ids, or 0
// and nothing written for an array that holds no references.
size_t InstanceIDsToScriptingObjectArray(ScriptingArrayPtr array, const dynamic_array<int32_t>& ids, size_t firstIndex);

// Refills a System.Collections.Generic.List (see ResizeScriptingList): plain
// ids copied in, engine strings as new managed strings of their UTF-8 bytes
// (only into a list whose elements take strings).
void FillScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const dynamic_array<int32_t>& native);
void FillScriptingList(ScriptingObjectPtr list, const dynamic_array<core::string>& native);
