/*
 * Presents an array or List<T> field as one array with a count, and puts a changed array back into
 * the field. MakeArrayFieldView fills the view, then ResizeArrayView replaces the array if needed
 * and stores it. A caller that builds the array in pieces sets the view's array and count itself
 * and calls StoreArrayView at the end.
 */
#include "serialization/ManagedArrayView.h"

#include <algorithm>

#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "serialization/TransferCommand.h"

namespace
{
// Gives -1 for a missing field; callers must test for it before using ListMember, which adds the
// offset unchecked.
int32_t ListFieldOffset(ScriptingClassPtr listClass, const char* name)
{
    ScriptingFieldPtr field = ScriptingClassGetFieldFromName(listClass, name);
    return field != nullptr ? ScriptingFieldGetOffset(field) : -1;
}

template<class T>
T* ListMember(ScriptingObjectPtr list, int32_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(list) + offset);
}

}

ManagedArrayView MakeArrayFieldView(const TransferArguments& arguments, const TransferCommand& command)
{
    ManagedArrayView view;
    // Set before the early return below, since a view without a field still needs them to make an
    // array for reading.
    view.elementClass = command.fieldClass;
    view.elementSize = ScriptingClassArrayElementSize(command.fieldClass);
    view.field = reinterpret_cast<ScriptingObjectPtr*>(arguments.FieldAddress(command.offset));
    if (view.field == nullptr)
        return view;
    view.owner = arguments.Owner();
    if (command.listClass == nullptr)
    {
        view.array = reinterpret_cast<ScriptingArrayPtr>(*view.field);
        // A null array counts as -1, not 0, so resizing to 0 elements still makes an empty array.
        view.count = view.array != nullptr ? static_cast<int32_t>(ScriptingArrayLength(view.array)) : -1;
        return view;
    }
    view.listClass = command.listClass;
    view.list = *view.field;
    if (view.list == nullptr)
    {
        view.list = ScriptingObjectNewAndConstructLogged(view.listClass);
        // Without a list there is nowhere to put the items: storing the bare
        // array would put an object of the wrong type in the List<T> field.
        if (view.list == nullptr)
        {
            view.field = nullptr;
            return view;
        }
    }
    const int32_t itemsOffset = ListFieldOffset(view.listClass, "_items");
    const int32_t sizeOffset = ListFieldOffset(view.listClass, "_size");
    // The view keeps its list but no array; StoreArrayView makes the same test and writes nothing.
    if (itemsOffset < 0 || sizeOffset < 0)
        return view;
    view.array = *ListMember<ScriptingArrayPtr>(view.list, itemsOffset);
    const int32_t length = view.array != nullptr ? static_cast<int32_t>(ScriptingArrayLength(view.array)) : 0;
    // The size is held within the items array: 5 of 8 gives 5, 12 of 8 gives 8, and a null items
    // array gives 0.
    view.count = std::clamp(*ListMember<int32_t>(view.list, sizeOffset), 0, length);
    return view;
}

bool ResizeArrayView(ManagedArrayView& view, int32_t n, bool freshElements)
{
    // Without a field the elements are still read, into an array stored nowhere,
    // so that a streamed read stays in step with the data.
    if (ResizeArrayViewMakesArray(view, n, freshElements))
    {
        ScriptingArrayPtr array = ScriptingArrayNew(view.elementClass, view.elementSize, static_cast<uint64_t>(n));
        // No memory for it: the field keeps what it holds.
        if (array == nullptr)
            return false;
        view.array = array;
        view.count = n;
    }
    // Needed for a kept array too: a list newly made for a null field reaches that field only
    // through this store.
    StoreArrayView(view);
    return true;
}

bool ResizeArrayViewMakesArray(const ManagedArrayView& view, int32_t n, bool freshElements)
{
    // The count is compared, not the array's length: a list of 5 items in an array of 8 keeps it
    // for n = 5. The null test must precede the class test, which reads the array's class.
    return freshElements || view.count != n || view.array == nullptr || !ArrayHoldsElementClass(view.array, view.elementClass);
}

void StoreArrayView(ManagedArrayView& view)
{
    if (view.field == nullptr)
        return;
    if (view.list == nullptr)
    {
        ScriptingWriteBarrier(view.field, reinterpret_cast<ScriptingObjectPtr>(view.array));
        return;
    }
    const int32_t itemsOffset = ListFieldOffset(view.listClass, "_items");
    const int32_t sizeOffset = ListFieldOffset(view.listClass, "_size");
    if (itemsOffset < 0 || sizeOffset < 0)
        return;
    ScriptingWriteBarrier(ListMember<ScriptingArrayPtr>(view.list, itemsOffset), reinterpret_cast<ScriptingObjectPtr>(view.array));
    *ListMember<int32_t>(view.list, sizeOffset) = std::max(view.count, 0);
    // List<T> enumerators compare this number, so one begun before the store notices the change.
    if (const int32_t versionOffset = ListFieldOffset(view.listClass, "_version"); versionOffset >= 0)
        ++*ListMember<int32_t>(view.list, versionOffset);
    // Attaches a newly made list once its members are set; for an existing list it stores the same
    // reference again.
    ScriptingWriteBarrier(view.field, view.list);
}

bool ArrayHoldsElementClass(ScriptingArrayPtr array, ScriptingClassPtr elementClass)
{
    // Value types have no derived classes, so their arrays need no look at the element class.
    return ScriptingClassIsValueType(elementClass) || ArrayElementClass(array) == elementClass;
}

ScriptingClassPtr ArrayElementClass(ScriptingArrayPtr array)
{
    ScriptingClassPtr arrayClass = ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(array));
    return ScriptingTypeGetClassOrElementClass(ScriptingClassGetType(arrayClass));
}

void* ArrayViewElement(const ManagedArrayView& view, int32_t index)
{
    return ScriptingArrayElementPtr(view.array, view.elementSize, index);
}
