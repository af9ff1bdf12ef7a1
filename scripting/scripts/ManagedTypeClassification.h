#pragma once

// How a managed type may be stored by the field serialization and the native
// containers: the core library's generic collections, unmanaged data and
// native-container elements.

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

bool IsCorlibGenericList(ScriptingClassPtr klass);
bool IsCorlibGenericDictionary(ScriptingClassPtr klass);
// The list's item array: its field right after the object header; null for any other class.
ScriptingFieldPtr GetListItemsField(ScriptingClassPtr klass);

// Primitives and value types whose instance fields are all unmanaged, at any depth.
bool IsUnmanagedType(ScriptingTypePtr type);
// Like IsUnmanagedType, but a value type carrying the native-container attribute
// is refused at any depth, and blittability gives no shortcut.
bool IsValidNativeContainerElementType(ScriptingTypePtr type);

core::string FormatUnsupportedEnumTypeMessage(ScriptingFieldPtr field);
