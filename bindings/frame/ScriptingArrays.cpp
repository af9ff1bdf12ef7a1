/*
 * Checks managed arrays before native code touches their memory, and converts arrays and lists to
 * and from native ones. The check functions share one pattern: a mismatch answers false and fills
 * the exception record only while it is empty, so the first failure is the one that gets raised.
 * The conversions into native arrays take no record and answer a mismatch with nothing appended or
 * with nulls. Both sides judge an array by the class the object itself reports, not by a
 * parameter's declared type. References are stored one at a time through ArraySetObjectElement,
 * while plain elements are copied as bytes.
 */
#include "bindings/frame/ScriptingArrays.h"

#include "objects/types/Object.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ComponentQueries.h"

namespace
{
// The size of one reference slot, 8 bytes in a 64-bit process. It is signed 32-bit to match the
// element sizes the runtime calls take and return.
constexpr int32_t kReferenceSize = sizeof(void*);

// Reads the slot as a pointer without checking type or range, so HoldsReferences must have
// accepted the array first.
ScriptingObjectPtr ElementAt(ScriptingArrayPtr array, size_t index)
{
    return *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, kReferenceSize, static_cast<int64_t>(index)));
}

// Whether the array's elements are references: the values of an int[] or a
// struct array, read as pointers, would point anywhere and run past its end.
bool HoldsReferences(ScriptingArrayPtr array)
{
    const ScriptingClassPtr arrayClass = ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(array));
    const ScriptingClassPtr elementClass = ScriptingTypeGetClassOrElementClass(ScriptingClassGetType(arrayClass));
    // The size test alone is not enough: a long[] has 8-byte elements like a reference array in a
    // 64-bit process, and only the value-type test turns it away. An int[] already fails on size,
    // 4 against 8.
    return ScriptingArrayElementSize(arrayClass) == kReferenceSize && elementClass != nullptr && !ScriptingClassIsValueType(elementClass);
}

// The class of the array's own elements. Arrays are covariant: a Camera[] may be
// an array of a class derived from Camera, whose readers would take a wrapper
// of any other class for one of theirs.
ScriptingClassPtr OwnElementClass(ScriptingArrayPtr array)
{
    return ScriptingTypeGetClassOrElementClass(ScriptingClassGetType(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(array))));
}

// Whether a slot of elementClass may take the wrapper. Null fits, since any reference slot can
// hold null; otherwise the wrapper's class must be elementClass itself or derive from it.
bool Holds(ScriptingClassPtr elementClass, ScriptingObjectPtr wrapper)
{
    const ScriptingClassPtr klass = wrapper != nullptr ? ScriptingObjectGetClass(wrapper) : nullptr;
    return klass == nullptr || klass == elementClass || ScriptingClassIsSubclassOf(klass, elementClass);
}

// The element, or null when it is no engine object's wrapper: after the header
// of any other object lies no native pointer.
ScriptingObjectPtr EngineWrapperAt(ScriptingArrayPtr array, size_t index)
{
    ScriptingObjectPtr element = ElementAt(array, index);
    const CoreScriptingClasses* classes = GetCoreScriptingClasses();
    const ScriptingClassPtr engineObject = classes != nullptr ? classes->object : nullptr;
    return engineObject == nullptr || Holds(engineObject, element) ? element : nullptr;
}

ScriptingObjectPtr ManagedString(const core::string& text)
{
    return reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNewLength(text.c_str(), static_cast<int32_t>(text.size())));
}
}

bool CheckManagedArrayLength(ScriptingArrayPtr array, uint64_t required, const char* parameterName,
                             ScriptingExceptionPtr& exception)
{
    return CheckManagedLength(ScriptingArrayLength(array), required, parameterName, exception);
}

// Compares sizes only, not types: a float[6] asked for 4-byte elements gives 6, and asked for
// 8-byte elements gives 0. Callers that need a certain class must test it as well.
uint32_t ScriptingArrayLengthOfElements(ScriptingArrayPtr array, size_t elementSize)
{
    const uint32_t length = ScriptingArrayLength(array);
    // Leaving here also means that the class is read only from an array that has elements, so a
    // null array never reaches ScriptingObjectGetClass.
    if (length == 0)
        return 0;
    const int32_t actual = ScriptingArrayElementSize(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(array)));
    return actual == int32_t(elementSize) ? length : 0;
}

bool CheckManagedArrayElementSize(ScriptingArrayPtr array, size_t elementSize, const char* parameterName, ScriptingExceptionPtr& exception)
{
    // Null passes because this check is about element size only; whether an array is required, and
    // how long it must be, is for the length check. An empty array of the wrong element size is
    // still refused.
    if (array == nullptr)
        return true;
    const int32_t actual = ScriptingArrayElementSize(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(array)));
    if (actual == int32_t(elementSize))
        return true;
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Array '%s' holds elements of %d bytes, but elements of %d bytes are needed.",
                                                     parameterName, actual, int32_t(elementSize));
    return false;
}

bool ManagedArrayHoldsCoreClass(ScriptingArrayPtr array, const char* nameSpace, const char* className)
{
    const ScriptingClassPtr own = OwnElementClass(array);
    // The class must match exactly, so a derived or merely similar one is refused. The lookup is
    // optional and may find nothing; without the null test, a missing element class and a missing
    // core class would compare as equal.
    return own != nullptr && own == ScriptingFindClassOptional("ZerozaEngine.CoreModule.dll", nameSpace, className);
}

bool CheckManagedArrayOfCoreRecords(ScriptingArrayPtr array, const char* nameSpace, const char* className, const char* parameterName,
                                    ScriptingExceptionPtr& exception)
{
    if (array == nullptr || ManagedArrayHoldsCoreClass(array, nameSpace, className))
        return true;
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Array '%s' holds elements of another type than %s.", parameterName, className);
    return false;
}

bool CheckManagedArrayHoldsNoReferences(ScriptingArrayPtr array, const char* parameterName, ScriptingExceptionPtr& exception)
{
    if (array == nullptr || ScriptingClassIsBlittable(OwnElementClass(array)))
        return true;
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Array '%s' holds elements with references, but plain values are needed.", parameterName);
    return false;
}

bool CheckManagedObjectArray(ScriptingArrayPtr array, const char* parameterName, ScriptingExceptionPtr& exception)
{
    if (array == nullptr || HoldsReferences(array))
        return true;
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Array '%s' does not hold objects.", parameterName);
    return false;
}

// Works on plain numbers, so arrays and address-and-length buffers share one message. With length
// 3 and required 4 it fails; equal values pass, and a required count of 0 passes for any length.
bool CheckManagedLength(uint64_t length, uint64_t required, const char* parameterName, ScriptingExceptionPtr& exception)
{
    if (length >= required)
        return true;
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Array '%s' holds %llu elements, but %llu are needed.", parameterName,
                                                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(required));
    return false;
}

// Copies raw bytes without a write barrier, so the elements must hold no managed references, and
// elementSize must be the size of the class's elements. Three 4-byte values copy 12 bytes. A count
// of 0 skips the copy, as elements may then be null.
ScriptingArrayPtr NativeArrayToScriptingArray(ScriptingClassPtr elementClass, const void* elements, size_t elementSize,
                                              size_t count)
{
    ScriptingArrayPtr array = ScriptingArrayNew(elementClass, static_cast<int32_t>(elementSize), count);
    // No array (no class, or too many elements): null, nothing copied.
    if (array != nullptr && count != 0)
        std::memcpy(ScriptingArrayElementPtr(array, static_cast<int32_t>(elementSize), 0), elements, count * elementSize);
    return array;
}

ScriptingArrayPtr NativeStringArrayToScriptingArray(const dynamic_array<core::string>& native)
{
    ScriptingArrayPtr array = ScriptingArrayNew(GetMonoManagerCommonClasses().string, kReferenceSize, native.size());
    // The bound is the length of the array that was made, not native.size(), so no slot is written
    // beyond what the runtime allocated.
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
        ArraySetObjectElement(array, static_cast<int64_t>(i), ManagedString(native[i]));
    return array;
}

void ScriptingStringArrayToCoreStrings(dynamic_array<core::string>& out, ScriptingArrayPtr array)
{
    const uint32_t length = ScriptingArrayLength(array);
    // A refused array appends nothing at all, whereas a single unsuitable element further down
    // still yields an entry.
    if (length == 0 || !HoldsReferences(array))
        return;
    out.reserve(out.size() + length);
    const ScriptingClassPtr stringClass = GetMonoManagerCommonClasses().string;
    for (uint32_t i = 0; i < length; ++i)
    {
        // An object[] may hold other objects: read as strings they would be read past their end.
        ScriptingObjectPtr object = ElementAt(array, i);
        // An exact comparison is enough because String is sealed. The object is replaced by null
        // rather than skipped, so entry i of the array stays entry i of what is appended.
        if (object != nullptr && ScriptingObjectGetClass(object) != stringClass)
            object = nullptr;
        ScriptingStringUtf8 text(reinterpret_cast<ScriptingStringPtr>(object));
        out.emplace_back(text.data(), text.size(), out.get_memory_label());
    }
}

void ScriptingObjectArrayToInstanceIDs(dynamic_array<int32_t>& out, ScriptingArrayPtr array)
{
    const uint32_t length = ScriptingArrayLength(array);
    // As with strings, a refused array appends nothing. In an accepted one, an element that is no
    // engine object goes on as null and still takes its place.
    if (length == 0 || !HoldsReferences(array))
        return;
    out.reserve(out.size() + length);
    for (uint32_t i = 0; i < length; ++i)
        out.push_back(GetInstanceIDFromScriptingWrapper(EngineWrapperAt(array, i)));
}

void ScriptingObjectArrayToNativePointers(dynamic_array<Object*>& out, size_t count, ScriptingArrayPtr array)
{
    out.reserve(out.size() + count);
    // Asked once for the whole array, and only when count is not 0, so a call for no elements
    // never looks at the array's class.
    const bool references = count != 0 && HoldsReferences(array);
    // Appends exactly count entries in either case, so callers can rely on the positions: an int[]
    // with count 3 gives three nulls.
    for (size_t i = 0; i < count; ++i)
        out.push_back(references ? static_cast<Object*>(GetCachedPtrFromScriptingWrapper(EngineWrapperAt(array, i))) : nullptr);
}

size_t InstanceIDsToScriptingObjectArray(ScriptingArrayPtr array, const dynamic_array<int32_t>& ids, size_t firstIndex)
{
    // References written into numbers would overwrite them and run past the array's end.
    if (ids.empty() || array == nullptr || !HoldsReferences(array))
        return 0;
    const ScriptingClassPtr elementClass = OwnElementClass(array);
    // With firstIndex 2 and ids 5, 0, 7 the slots 2, 3 and 4 are written, slot 3 with null, and
    // the result is 3.
    for (size_t i = 0; i < ids.size(); ++i)
    {
        Object* object = nullptr;
        if (ids[i] != 0)
        {
            // Objects already in memory are found by id; loading is tried only when that finds
            // none. Id 0 stands for no object and skips both.
            object = Object::IDToPointer(ids[i]);
            if (object == nullptr)
                object = Object::LoadByInstanceID(ids[i]);
        }
        ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(object);
        // An unsuitable wrapper becomes null instead of ending the loop, so the later ids keep
        // their slots. A Light's wrapper, for example, is not put into a Camera[].
        ArraySetObjectElement(array, static_cast<int64_t>(firstIndex + i), Holds(elementClass, wrapper) ? wrapper : nullptr);
    }
    return ids.size();
}

void FillScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const dynamic_array<int32_t>& native)
{
    ScriptingArrayPtr items = ResizeScriptingList(list, elementClass, sizeof(int32_t), native.size());
    // ResizeScriptingList may give no array, and an empty native array may have no data pointer to
    // copy from; in both cases there is nothing to copy.
    if (items != nullptr && !native.empty())
        std::memcpy(ScriptingArrayElementPtr(items, sizeof(int32_t), 0), native.data(), native.size() * sizeof(int32_t));
}

void FillScriptingList(ScriptingObjectPtr list, const dynamic_array<core::string>& native)
{
    // The list arrives as a plain object: a list of another reference class would hand the strings out as that class.
    const ScriptingClassPtr stringClass = GetMonoManagerCommonClasses().string;
    const ScriptingClassPtr own = ScriptingListElementClass(list);
    // Accepts a list of strings or of a base class of String: List<object> passes this test, while
    // List<Camera> is left untouched, its old elements included.
    if (own == nullptr || (own != stringClass && !ScriptingClassIsSubclassOf(stringClass, own)))
        return;
    ScriptingArrayPtr items = ResizeScriptingList(list, stringClass, kReferenceSize, native.size());
    if (items == nullptr)
        return;
    for (size_t i = 0; i < native.size(); ++i)
        ArraySetObjectElement(items, static_cast<int64_t>(i), ManagedString(native[i]));
}
