#include "bindings/frame/ScriptingArrays.h"

#include "core/scripting/ScriptingWrapperLayout.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/ComponentQueries.h"

namespace
{
constexpr int32_t kReferenceSize = sizeof(void*);

// System.Collections.Generic.List after the object header.
struct ManagedListLayout
{
    ScriptingArrayPtr items;
    int32_t count;
    int32_t version;
};

ManagedListLayout& ListFields(ScriptingObjectPtr list)
{
    return *reinterpret_cast<ManagedListLayout*>(reinterpret_cast<char*>(list) + kScriptingObjectHeaderSize);
}

ScriptingObjectPtr ElementAt(ScriptingArrayPtr array, size_t index)
{
    return *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, kReferenceSize, static_cast<int64_t>(index)));
}

ScriptingObjectPtr ManagedString(const core::string& text)
{
    return reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNewLength(text.c_str(), static_cast<int32_t>(text.size())));
}

// The list's item array ready for `count` elements of `elementSize`; false when no item array could be made.
bool PrepareListItems(ScriptingObjectPtr list, ScriptingClassPtr elementClass, int32_t elementSize, size_t count)
{
    ManagedListLayout& fields = ListFields(list);
    if (ScriptingArrayLength(fields.items) < count)
    {
        ScriptingArrayPtr items = ScriptingArrayNew(elementClass, elementSize, count);
        // No item array (no class, or too many elements): the list is left empty, nothing is copied.
        if (items == nullptr)
        {
            EmptyScriptingList(list, static_cast<size_t>(elementSize));
            return false;
        }
        ScriptingWriteBarrier(&fields.items, reinterpret_cast<ScriptingObjectPtr>(items));
    }
    else
    {
        // References are cleared through the barrier, plain values zeroed.
        for (int64_t i = static_cast<int64_t>(count); i < fields.count; ++i)
        {
            if (elementSize == kReferenceSize && !ScriptingClassIsValueType(elementClass))
                ArraySetObjectElement(fields.items, i, nullptr);
            else
                std::memset(ScriptingArrayElementPtr(fields.items, elementSize, i), 0, static_cast<size_t>(elementSize));
        }
    }
    fields.count = static_cast<int32_t>(count);
    return true;
}
}

void* ScriptingListElements(ScriptingObjectPtr list, size_t elementSize, size_t& count)
{
    count = 0;
    if (list == nullptr)
        return nullptr;
    const ManagedListLayout& fields = ListFields(list);
    // The count never runs past the item array.
    const uint32_t length = ScriptingArrayLength(fields.items);
    count = fields.count > 0 ? (uint32_t(fields.count) < length ? uint32_t(fields.count) : length) : 0;
    return count != 0 ? ScriptingArrayElementPtr(fields.items, static_cast<int32_t>(elementSize), 0) : nullptr;
}

void EmptyScriptingList(ScriptingObjectPtr list, size_t elementSize)
{
    if (list == nullptr)
        return;
    ManagedListLayout& fields = ListFields(list);
    size_t count = 0;
    auto* first = static_cast<ScriptingObjectPtr*>(ScriptingListElements(list, elementSize, count));
    for (size_t word = 0; word < count * elementSize / sizeof(ScriptingObjectPtr); ++word)
        ScriptingWriteBarrier(&first[word], nullptr);
    fields.count = 0;
    ++fields.version;
}

bool CheckManagedArrayLength(ScriptingArrayPtr array, uint64_t required, const char* parameterName,
                             ScriptingExceptionPtr& exception)
{
    return CheckManagedLength(ScriptingArrayLength(array), required, parameterName, exception);
}

bool CheckManagedLength(uint64_t length, uint64_t required, const char* parameterName, ScriptingExceptionPtr& exception)
{
    if (length >= required)
        return true;
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Array '%s' holds %llu elements, but %llu are needed.", parameterName,
                                                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(required));
    return false;
}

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
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
        ArraySetObjectElement(array, static_cast<int64_t>(i), ManagedString(native[i]));
    return array;
}

void ScriptingStringArrayToCoreStrings(dynamic_array<core::string>& out, ScriptingArrayPtr array)
{
    const uint32_t length = ScriptingArrayLength(array);
    if (length == 0)
        return;
    out.reserve(out.size() + length);
    for (uint32_t i = 0; i < length; ++i)
    {
        auto* element = reinterpret_cast<ScriptingStringPtr>(ElementAt(array, i));
        ScriptingStringUtf8 text(element);
        out.emplace_back(text.data(), text.size(), out.get_memory_label());
    }
}

void ScriptingObjectArrayToInstanceIDs(dynamic_array<int32_t>& out, ScriptingArrayPtr array)
{
    const uint32_t length = ScriptingArrayLength(array);
    if (length == 0)
        return;
    out.reserve(out.size() + length);
    for (uint32_t i = 0; i < length; ++i)
        out.push_back(GetInstanceIDFromScriptingWrapper(ElementAt(array, i)));
}

void ScriptingObjectArrayToNativePointers(dynamic_array<Object*>& out, size_t count, ScriptingArrayPtr array)
{
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(ElementAt(array, i))));
}

size_t InstanceIDsToScriptingObjectArray(ScriptingArrayPtr array, const dynamic_array<int32_t>& ids, size_t firstIndex)
{
    for (size_t i = 0; i < ids.size(); ++i)
    {
        Object* object = nullptr;
        if (ids[i] != 0)
        {
            object = Object::IDToPointer(ids[i]);
            if (object == nullptr)
                object = Object::LoadByInstanceID(ids[i]);
        }
        ArraySetObjectElement(array, static_cast<int64_t>(firstIndex + i), GetOrCreateScriptingWrapper(object));
    }
    return ids.size();
}

void FillScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const dynamic_array<int32_t>& native)
{
    if (!PrepareListItems(list, elementClass, sizeof(int32_t), native.size()))
        return;
    if (!native.empty())
        std::memcpy(ScriptingArrayElementPtr(ListFields(list).items, sizeof(int32_t), 0), native.data(),
                    native.size() * sizeof(int32_t));
    ++ListFields(list).version;
}

void FillScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const dynamic_array<Object*>& native)
{
    if (!PrepareListItems(list, elementClass, kReferenceSize, native.size()))
        return;
    for (size_t i = 0; i < native.size(); ++i)
        ArraySetObjectElement(ListFields(list).items, static_cast<int64_t>(i), GetOrCreateScriptingWrapper(native[i]));
    ++ListFields(list).version;
}

void FillScriptingList(ScriptingObjectPtr list, const dynamic_array<core::string>& native)
{
    if (!PrepareListItems(list, GetMonoManagerCommonClasses().string, kReferenceSize, native.size()))
        return;
    for (size_t i = 0; i < native.size(); ++i)
        ArraySetObjectElement(ListFields(list).items, static_cast<int64_t>(i), ManagedString(native[i]));
    ++ListFields(list).version;
}
