#pragma once

// System.Collections.Generic.List as native code reads and refills it in place
// (its item array, count and version right after the object header).

#include <cstddef>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

class Object;

// The items of a list of plain elements, read in place: the first item (null
// for an empty or null list) and the count, never past the item array. An
// object that is not a System.Collections.Generic.List of `elementSize`-byte
// plain elements gives null and a count of 0.
void* ScriptingListElements(ScriptingObjectPtr list, size_t elementSize, size_t& count);

// The class of a System.Collections.Generic.List's own elements; null for a
// null object, any other object or a list without one.
ScriptingClassPtr ScriptingListElementClass(ScriptingObjectPtr list);

// Empties a list of `elementSize`-byte elements: the old items are zeroed word
// by word through the barrier (and any bytes past the last whole word), the
// count becomes 0 and the version is raised.
// An object that is not a System.Collections.Generic.List of elements of that
// size is left alone.
void EmptyScriptingList(ScriptingObjectPtr list, size_t elementSize);

// Makes the list hold `count` elements for the caller to write: a new item
// array of the list's own element class when the old one is too short, else the
// items past the new count cleared; the count set and the version raised once.
// The item array, or null when none could be made (no class given, too many
// elements: the list is then left empty) or when the list has none and needs
// none. An object that is not a System.Collections.Generic.List, or a list
// whose own elements differ in size or kind (value or reference), or are plain
// values of another class than `elementClass`, is left alone (null).
ScriptingArrayPtr ResizeScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, size_t elementSize,
                                      size_t count);

// Refills a list with the objects' wrappers in order; a list whose own element
// class does not take every wrapper is left alone.
void FillScriptingList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const dynamic_array<Object*>& objects);
