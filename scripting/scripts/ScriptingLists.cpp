#include "scripting/scripts/ScriptingLists.h"

#include <algorithm>
#include <cstring>

#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ComponentQueries.h"
#include "scripting/scripts/ManagedTypeClassification.h"

namespace
{
constexpr size_t kReferenceSize = sizeof(ScriptingObjectPtr);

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

// The class of the list's own elements when `list` is a generic list of
// `elementSize`-byte elements, else null: scripts hand lists in as plain objects.
ScriptingClassPtr OwnElementsOfSize(ScriptingObjectPtr list, size_t elementSize)
{
    if (list == nullptr || !IsCorlibGenericList(ScriptingObjectGetClass(list)))
        return nullptr;
    const ScriptingClassPtr own = ScriptingListElementClass(list);
    return own != nullptr && static_cast<size_t>(ScriptingClassArrayElementSize(own)) == elementSize ? own : nullptr;
}

// Whether the list's own elements hold what the caller writes: plain values only
// of their own class (a List<float> must not take int bits), references of any
// class, which the reference callers check themselves.
bool ListElementsFit(ScriptingClassPtr own, ScriptingClassPtr elementClass)
{
    if (elementClass == nullptr)
        return true;
    return ScriptingClassIsValueType(own) ? own == elementClass : !ScriptingClassIsValueType(elementClass);
}

// The first item and the count of a list already checked, never past the item array.
void* ListItems(ScriptingObjectPtr list, size_t elementSize, size_t& count)
{
    const ManagedListLayout& fields = ListFields(list);
    const uint32_t length = ScriptingArrayLength(fields.items);
    count = fields.count > 0 ? (uint32_t(fields.count) < length ? uint32_t(fields.count) : length) : 0;
    return count != 0 ? ScriptingArrayElementPtr(fields.items, static_cast<int32_t>(elementSize), 0) : nullptr;
}

void EmptyListItems(ScriptingObjectPtr list, size_t elementSize)
{
    ManagedListLayout& fields = ListFields(list);
    size_t count = 0;
    auto* first = static_cast<ScriptingObjectPtr*>(ListItems(list, elementSize, count));
    // Whole words through the barrier, as plain elements may hold references;
    // then the bytes past the last whole word, else the tail of small elements
    // kept its old value and came back when the list grew again.
    const size_t bytes = count * elementSize;
    const size_t words = bytes / sizeof(ScriptingObjectPtr);
    for (size_t word = 0; word < words; ++word)
        ScriptingWriteBarrier(&first[word], nullptr);
    if (bytes % sizeof(ScriptingObjectPtr) != 0)
        std::memset(&first[words], 0, bytes % sizeof(ScriptingObjectPtr));
    fields.count = 0;
    ++fields.version;
}
}

ScriptingClassPtr ScriptingListElementClass(ScriptingObjectPtr list)
{
    const ScriptingFieldPtr items = list != nullptr ? GetListItemsField(ScriptingObjectGetClass(list)) : nullptr;
    return items != nullptr ? ScriptingTypeGetClassOrElementClass(ScriptingFieldGetType(items)) : nullptr;
}

void* ScriptingListElements(ScriptingObjectPtr list, size_t elementSize, size_t& count)
{
    count = 0;
    const ScriptingClassPtr own = OwnElementsOfSize(list, elementSize);
    if (own == nullptr || !ScriptingClassIsValueType(own))
        return nullptr;
    return ListItems(list, elementSize, count);
}

void EmptyScriptingList(ScriptingObjectPtr list, size_t elementSize)
{
    if (OwnElementsOfSize(list, elementSize) != nullptr)
        EmptyListItems(list, elementSize);
}

ScriptingArrayPtr ResizeScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, size_t elementSize,
                                      size_t count)
{
    const ScriptingClassPtr own = OwnElementsOfSize(list, elementSize);
    if (own == nullptr || !ListElementsFit(own, elementClass))
        return nullptr;
    ManagedListLayout& fields = ListFields(list);
    const auto size = static_cast<int32_t>(elementSize);
    if (ScriptingArrayLength(fields.items) < count)
    {
        // Of the list's own class: a reference caller may name a subclass, whose
        // array would then refuse what scripts add. No caller class, no array.
        ScriptingArrayPtr items = elementClass != nullptr ? ScriptingArrayNew(own, size, count) : nullptr;
        if (items == nullptr)
        {
            EmptyListItems(list, elementSize);
            return nullptr;
        }
        ScriptingWriteBarrier(&fields.items, reinterpret_cast<ScriptingObjectPtr>(items));
    }
    else
    {
        // References are cleared through the barrier, plain values zeroed; the
        // list's own elements say which, as the element class may be missing.
        // A count set by reflection can run past the array, or there may be none.
        const bool references = !ScriptingClassIsValueType(own);
        const int64_t end = std::min<int64_t>(fields.count, ScriptingArrayLength(fields.items));
        for (int64_t i = static_cast<int64_t>(count); i < end; ++i)
        {
            if (references)
                ArraySetObjectElement(fields.items, i, nullptr);
            else
                std::memset(ScriptingArrayElementPtr(fields.items, size, i), 0, elementSize);
        }
    }
    fields.count = static_cast<int32_t>(count);
    ++fields.version;
    return fields.items;
}

namespace
{
// Whether every wrapper is one of the list's own elements: the untyped caller
// may pass a list of another class, whose reader would take them for that class.
bool WrappersFit(ScriptingObjectPtr list, const dynamic_array<Object*>& objects)
{
    const ScriptingClassPtr own = list != nullptr && IsCorlibGenericList(ScriptingObjectGetClass(list)) ? ScriptingListElementClass(list) : nullptr;
    if (own == nullptr)
        return true;
    for (Object* object : objects)
    {
        ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(object);
        ScriptingClassPtr klass = wrapper != nullptr ? ScriptingObjectGetClass(wrapper) : nullptr;
        if (klass != nullptr && klass != own && !ScriptingClassIsSubclassOf(klass, own))
            return false;
    }
    return true;
}
}

void FillScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const dynamic_array<Object*>& objects)
{
    if (!WrappersFit(list, objects))
        return;
    ScriptingArrayPtr items = ResizeScriptingList(list, elementClass, kReferenceSize, objects.size());
    if (items == nullptr)
        return;
    for (size_t i = 0; i < objects.size(); ++i)
        ArraySetObjectElement(items, static_cast<int64_t>(i), GetOrCreateScriptingWrapper(objects[i]));
}
