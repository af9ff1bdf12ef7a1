#pragma once
// What the managed Mesh class's internal calls share: the receiver's native
// mesh, the checks of the arrays and ranges scripts hand them, raising what a
// native call refused, and the records that declare them.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Mesh;
struct SubMesh;

// The receiver's native mesh; a destroyed one raises NullReferenceException.
Mesh& MeshFromScriptingWrapper(ScriptingObjectPtr self);
// Sub-mesh `subMesh` of the mesh; one it does not have raises IndexOutOfRangeException.
const SubMesh& SubMeshOfScript(const Mesh& mesh, int32_t subMesh);
// Raises the exception a native call left, if any.
void RaiseIfSet(const ScriptingExceptionPtr& exception);
// The first element of a managed array handed to a call, or null for a null array.
void* FirstArrayElement(ScriptingArrayPtr array, int32_t elementSize);
// From a script's native array no length bounds a start and a count: true, with an
// ArgumentOutOfRangeException naming the `elements` in `exception`, for a negative one
// or an end past 32 bits.
bool NamesNoRange(int32_t start, int32_t count, const char* elements, ScriptingExceptionPtr& exception);
// The first element of a managed array a call reads elements [start, start + count)
// of `elementSize` bytes from, its start and count given apart from the array: false,
// with an ArgumentOutOfRangeException in `exception`, when the range is negative or
// runs past the bytes the array's own elements take.
bool ArrayHoldsRange(ScriptingArrayPtr array, int32_t start, int32_t count, int32_t elementSize, void*& first,
                     ScriptingExceptionPtr& exception);
// The first element of a managed array a call fills with `count` elements of `elementSize`
// bytes; raises ArgumentOutOfRangeException when the array's own elements take fewer bytes.
void* ArrayToFill(ScriptingArrayPtr array, uint64_t count, int32_t elementSize);

// One element of a table of `ScriptingInternalCall` records.
#define MESH_INTERNAL_CALL(name, function) {"ZerozaEngine.Mesh::" name, reinterpret_cast<const void*>(&function)}
