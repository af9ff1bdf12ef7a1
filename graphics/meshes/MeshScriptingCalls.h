#pragma once
// What the managed Mesh class's internal calls share: the receiver's native
// mesh, raising what a native call refused, and the records that declare them.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Mesh;

// The receiver's native mesh; a destroyed one raises NullReferenceException.
Mesh& MeshFromScriptingWrapper(ScriptingObjectPtr self);
// Raises the exception a native call left, if any.
void RaiseIfSet(const ScriptingExceptionPtr& exception);
// The first element of a managed array handed to a call, or null for a null array.
void* FirstArrayElement(ScriptingArrayPtr array, int32_t elementSize);

// One element of a table of `ScriptingInternalCall` records.
#define MESH_INTERNAL_CALL(name, function) {"ZerozaEngine.Mesh::" name, reinterpret_cast<const void*>(&function)}
