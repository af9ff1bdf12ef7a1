#pragma once

// Property ids and array properties as the material and global-shader wrappers pass them:
// managed elements read in place by setters, and a sheet's arrays copied into
// new or given managed arrays.

#include <cstddef>
#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class ShaderPropertySheet;
struct FastPropertyName;

// The property a managed name id stands for.
FastPropertyName PropertyNameOf(int32_t id);

// The first of `count` elements a setter reads in place (null for none); false
// after refusing a negative count or one past the array's length.
bool BorrowArrayElements(ScriptingArrayPtr values, int32_t count, size_t elementSize, const char* parameterName, const void*& first,
                         ScriptingExceptionPtr& exception);

// Of an array property of `type` (float, vector or matrix): its element count (0 when absent),
int32_t SheetArrayCount(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type);
// a new managed array of its elements (empty when absent),
ScriptingArrayPtr SheetArrayToManaged(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type, ScriptingClassPtr elementClass);
// and its elements copied to the start of a managed array, which must hold them all.
void ExtractSheetArray(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type, ScriptingArrayPtr values,
                       ScriptingExceptionPtr& exception);
// The managed element class of the arrays of `type` (Single, Vector4, Matrix4x4); null when the module lacks it.
ScriptingClassPtr ManagedArrayElementClass(int32_t type);
ScriptingClassPtr ManagedColorClass();
