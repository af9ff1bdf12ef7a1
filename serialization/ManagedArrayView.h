#pragma once

// A view of an array or List<T> field as one managed array and a count, so
// the transfer passes treat both alike. A list's items live in its `_items`
// array, of which the first `_size` count.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

struct TransferArguments;
struct TransferCommand;

struct ManagedArrayView
{
    ScriptingObjectPtr owner = nullptr;
    // The field: an array, or the list object.
    ScriptingObjectPtr* field = nullptr;
    ScriptingObjectPtr list = nullptr;
    ScriptingClassPtr listClass = nullptr;
    ScriptingArrayPtr array = nullptr;
    // -1 when the field holds no array.
    int32_t count = -1;
    ScriptingClassPtr elementClass = nullptr;
    int32_t elementSize = 0;
};

// The view of the command's field; a null list field gets a new empty list (stored by StoreArrayView).
// When that list cannot be made the view has no field: resizing still gives it an
// array to read the elements into, but storing leaves the field alone.
ManagedArrayView MakeArrayFieldView(const TransferArguments& arguments, const TransferCommand& command);
// When the count is not `n`, the array is one of a derived element class, or
// `freshElements` is set, a new array of `n` elements replaces the view's
// array; then the field receives it. False, with the view and the field as they
// were, when that array cannot be made.
bool ResizeArrayView(ManagedArrayView& view, int32_t n, bool freshElements = false);
// Whether ResizeArrayView(view, n, freshElements) would make a new array.
bool ResizeArrayViewMakesArray(const ManagedArrayView& view, int32_t n, bool freshElements = false);
// Stores the view's array (and count) into the field, through the write barrier.
void StoreArrayView(ManagedArrayView& view);
// Whether the array can hold any object of `elementClass`: false for an array
// of a derived class (a Circle[] for Shape), which a field of Shape[] may hold.
bool ArrayHoldsElementClass(ScriptingArrayPtr array, ScriptingClassPtr elementClass);
// The class of the objects the array can hold.
ScriptingClassPtr ArrayElementClass(ScriptingArrayPtr array);
// Address of element `index` of the view's array.
void* ArrayViewElement(const ManagedArrayView& view, int32_t index);
