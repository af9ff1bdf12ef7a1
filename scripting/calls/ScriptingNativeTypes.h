#pragma once

// The two-way association between native engine types and their managed
// classes, rebuilt after the managed assemblies are opened.

#include "core/scripting/ScriptingTypes.h"

struct TypeInfo;

void RebuildNativeTypeClasses();
void ClearNativeTypeClasses();
// The native type paired with exactly this class, or null.
const TypeInfo* GetNativeTypeOfClass(ScriptingClassPtr klass);
// As above, only for a native type's own managed class: null for the pairs that
// stand in for a class (the message parameter types, ScriptableObject's MonoBehaviour).
const TypeInfo* GetOwnNativeTypeOfClass(ScriptingClassPtr klass);
// The class table entry of this type only.
ScriptingClassPtr GetExactScriptingClassForNativeType(const TypeInfo& type);
// The class of the type or of its nearest base that has one, up to but not including Object.
ScriptingClassPtr GetScriptingClassForNativeType(const TypeInfo& type);
