#pragma once
// The operations scripts use to size and fill a mesh's index buffer directly
// and to describe its sub-meshes. Refusals come back as argument exceptions
// and leave the mesh unchanged, except where a step runs before its test.

#include <cstddef>
#include <cstdint>

#include "core/math/AABB.h"
#include "core/scripting/ScriptingTypes.h"

class Mesh;

// A managed ZerozaEngine.Rendering.SubMeshDescriptor.
struct SubMeshDescriptor
{
    AABB bounds;
    int32_t topology = 0;
    int32_t indexStart = 0;
    int32_t indexCount = 0;
    int32_t baseVertex = 0;
    int32_t firstVertex = 0;
    int32_t vertexCount = 0;
};
static_assert(sizeof(SubMeshDescriptor) == 48);

// Mesh::SetIndexFormat for a script: a format that is neither 16 nor 32 bits is refused.
void SetIndexFormatFromScript(Mesh& mesh, int32_t format, ScriptingExceptionPtr* exception);
// Sizes the index bytes to `indexCount` indices of `format`; the same size and
// format change nothing. A format that is neither 16 nor 32 bits is refused.
void SetIndexBufferParams(Mesh& mesh, int32_t indexCount, int32_t format, ScriptingExceptionPtr* exception);
// Copies `count` elements of `elementSize` bytes from element `sourceStart` of
// `source` to element `meshStart` of the index bytes.
void SetIndexBufferData(Mesh& mesh, const void* source, size_t sourceStart, size_t meshStart, size_t count, size_t elementSize, int32_t options,
                        ScriptingExceptionPtr* exception);
// Sub-mesh -1 makes the mesh one sub-mesh once the indices are taken; `format` is the
// data's. A topology no sub-mesh can have is refused before anything changes, here and in SetSubMesh.
void SetIndicesFromScript(Mesh& mesh, int32_t subMesh, int32_t topology, int32_t format, const void* data, int32_t start, int32_t count,
                          bool calculateBounds, int32_t baseVertex, ScriptingExceptionPtr* exception);
// A negative count, or one whose records would not fit the largest buffer,
// is logged and changes nothing.
void SetSubMeshCountFromScript(Mesh& mesh, int32_t count);
void SetSubMesh(Mesh& mesh, int32_t subMesh, const SubMeshDescriptor& descriptor, int32_t options, ScriptingExceptionPtr* exception);
void SetAllSubMeshesAtOnce(Mesh& mesh, const SubMeshDescriptor* descriptors, int32_t start, int32_t count, int32_t options,
                           ScriptingExceptionPtr* exception);
void GetSubMesh(const Mesh& mesh, int32_t subMesh, SubMeshDescriptor& descriptor, ScriptingExceptionPtr* exception);
