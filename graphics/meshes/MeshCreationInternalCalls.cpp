// The internal calls of the managed Mesh class that create a mesh, find one by
// instance id, size and fill its index buffer and describe its sub-meshes.
// Refusals come back as argument exceptions, raised once the native work is done.
#include <algorithm>
#include <cstring>

#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshScriptingCalls.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/calls/ScriptingWrappers.h"

namespace
{
constexpr int32_t kCreatedFromCode = 4;

// Gives a reference, so the calls built on it make no null test of their own; whatever a bad
// managed object leads to is settled in MeshFromScriptingWrapper.
Mesh& Self(ScriptingObjectPtr self) { return MeshFromScriptingWrapper(self); }

void InternalCreate(ScriptingObjectPtr managed)
{
    auto* mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    // Reset runs before AwakeFromLoad, which therefore starts from the mesh's reset state.
    mesh->Reset();
    // Linked before the mesh awakes, so code run by AwakeFromLoad can already reach the managed
    // object.
    AttachScriptingWrapper(managed, mesh);
    mesh->AwakeFromLoad(kCreatedFromCode);
}

ScriptingObjectPtr FromInstanceID(int32_t instanceID)
{
    // Id 0 names no object and gives null without a lookup or a load.
    if (instanceID == 0)
        return nullptr;
    // Objects already in memory are looked up first; only a miss pays for LoadByInstanceID.
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        object = Object::LoadByInstanceID(instanceID);
    return GetOrCreateScriptingWrapper(object);
}

// The triangles of a sub-mesh copied to the front of the caller's array, 16-bit values cut to their low bits.
template<typename T>
void CopyTriangles(ScriptingObjectPtr self, ScriptingArrayPtr array, int32_t subMesh, bool applyBaseVertex)
{
    // The mesh fills 32-bit scratch whatever the caller's element width, since the number of
    // triangle indices is known only after GetTriangles has run.
    dynamic_array<uint32_t> triangles(MemLabelIdentifier::TempAlloc);
    Self(self).GetTriangles(triangles, static_cast<uint32_t>(subMesh), applyBaseVertex);
    // With no triangles the caller's array is neither requested nor touched, and the null
    // destination is never written because the loop below does not run.
    T* destination = triangles.empty() ? nullptr : static_cast<T*>(ArrayToFill(array, triangles.size(), sizeof(T)));
    // With T = uint16_t an index of 70000 arrives as 70000 - 65536 = 4464, so the 16-bit call
    // suits values up to 65535.
    for (size_t i = 0; i < triangles.size(); ++i)
        destination[i] = static_cast<T>(triangles[i]);
}
void GetTrianglesNonAllocImpl(ScriptingObjectPtr self, ScriptingArrayPtr destination, int32_t subMesh, bool applyBaseVertex)
{
    CopyTriangles<int32_t>(self, destination, subMesh, applyBaseVertex);
}
void GetTrianglesNonAllocImpl16(ScriptingObjectPtr self, ScriptingArrayPtr destination, int32_t subMesh, bool applyBaseVertex)
{
    CopyTriangles<uint16_t>(self, destination, subMesh, applyBaseVertex);
}

void SetIndicesNativeArrayImpl(ScriptingObjectPtr self, int32_t subMesh, int32_t topology, int32_t format, const void* data, int32_t start,
                               int32_t count, bool calculateBounds, int32_t baseVertex)
{
    // The refusal is collected here and raised only after SetIndicesFromScript has returned; the
    // checks of range, topology and format belong to that function.
    ScriptingExceptionPtr exception;
    SetIndicesFromScript(Self(self), subMesh, topology, format, data, start, count, calculateBounds, baseVertex, &exception);
    RaiseIfSet(exception);
}

void SetIndexBufferParamsCall(ScriptingObjectPtr self, int32_t indexCount, int32_t format)
{
    ScriptingExceptionPtr exception;
    SetIndexBufferParams(Self(self), indexCount, format, &exception);
    RaiseIfSet(exception);
}

void InternalSetIndexBufferData(ScriptingObjectPtr self, const void* source, int32_t sourceStart, int32_t meshStart, int32_t count,
                                int32_t elementSize, int32_t options)
{
    Mesh& mesh = Self(self);
    ScriptingExceptionPtr exception;
    // A negative count is the index buffer's to refuse, as one that does not fit.
    if (count != 0 && NamesNoRange(sourceStart, std::max(count, 0), "Index data elements", exception))
        RaiseManagedException(exception);
    // The start was tested while still signed, because the cast would turn -1 into a huge offset.
    // A negative count skips that test by being clamped to 0 and arrives here as a huge size_t.
    SetIndexBufferData(mesh, source, size_t(sourceStart), size_t(meshStart), size_t(count), size_t(elementSize), options, &exception);
    RaiseIfSet(exception);
}

void InternalSetIndexBufferDataFromArray(ScriptingObjectPtr self, ScriptingArrayPtr source, int32_t sourceStart, int32_t meshStart, int32_t count,
                                         int32_t elementSize, int32_t options)
{
    // The result is dropped: the call makes a bad mesh object show before the early return and
    // before the array is looked at.
    Self(self);
    // Writing nothing succeeds whatever the array is, null included. A negative count goes on to
    // ArrayHoldsRange.
    if (count == 0)
        return;
    ScriptingExceptionPtr exception;
    void* first = nullptr;
    if (!ArrayHoldsRange(source, sourceStart, count, elementSize, first, exception))
        RaiseManagedException(exception);
    // Reached only with an accepted range, since raising does not come back. sourceStart goes
    // along unchanged, so `first` has to stand for the array's beginning; moved ahead already, it
    // would be offset twice.
    InternalSetIndexBufferData(self, first, sourceStart, meshStart, count, elementSize, options);
}

int32_t GetIndexStartImpl(ScriptingObjectPtr self, int32_t subMesh)
{
    const Mesh& mesh = Self(self);
    // Sub-meshes store a byte offset while scripts count indices: firstByte 24 is index 12 with
    // 2-byte indices and index 6 with 4-byte ones.
    return static_cast<int32_t>(SubMeshOfScript(mesh, subMesh).firstByte / mesh.GetSharedMeshData().GetIndexSize());
}
// Counts the sub-mesh's own indices, not those of a triangle-list copy: a quad sub-mesh of 8
// indices reports 8, though its copy holds 12.
int32_t GetIndexCountImpl(ScriptingObjectPtr self, int32_t subMesh) { return static_cast<int32_t>(SubMeshOfScript(Self(self), subMesh).indexCount); }
int32_t GetBaseVertexImpl(ScriptingObjectPtr self, int32_t subMesh) { return static_cast<int32_t>(SubMeshOfScript(Self(self), subMesh).baseVertex); }
// Strips and quads report their own topology even where GetSubMeshDrawRange would draw them as
// triangles.
int32_t GetTopologyImpl(ScriptingObjectPtr self, int32_t subMesh) { return SubMeshOfScript(Self(self), subMesh).topology; }
int32_t GetTrianglesCountImpl(ScriptingObjectPtr self, int32_t subMesh)
{
    const Mesh& mesh = Self(self);
    // Called for its handling of a bad index alone; without it a negative subMesh would reach the
    // count below as a large unsigned number.
    SubMeshOfScript(mesh, subMesh);
    return static_cast<int32_t>(mesh.GetSubMeshTriangleCount(static_cast<uint32_t>(subMesh)));
}

// No exception slot here, unlike the setters below: refusing a count is left wholly to
// SetSubMeshCountFromScript.
void SetSubMeshCount(ScriptingObjectPtr self, int32_t count) { SetSubMeshCountFromScript(Self(self), count); }

// The descriptor comes by address and is dereferenced at once, so it must not be null.
void SetSubMeshInjected(ScriptingObjectPtr self, int32_t subMesh, const SubMeshDescriptor* descriptor, int32_t options)
{
    ScriptingExceptionPtr exception;
    SetSubMesh(Self(self), subMesh, *descriptor, options, &exception);
    RaiseIfSet(exception);
}

// The descriptor is the output: GetSubMesh writes straight into the caller's struct.
void GetSubMeshInjected(ScriptingObjectPtr self, int32_t subMesh, SubMeshDescriptor* descriptor)
{
    ScriptingExceptionPtr exception;
    GetSubMesh(Self(self), subMesh, *descriptor, &exception);
    RaiseIfSet(exception);
}

void SetAllSubMeshesAtOnce(ScriptingObjectPtr self, const SubMeshDescriptor* descriptors, int32_t start, int32_t count, int32_t options)
{
    ScriptingExceptionPtr exception;
    // This function's own name hides outer ones, so the six-argument overload is found through its
    // Mesh argument.
    SetAllSubMeshesAtOnce(Self(self), descriptors, start, count, options, &exception);
    RaiseIfSet(exception);
}

void SetAllSubMeshesAtOnceFromArray(ScriptingObjectPtr self, ScriptingArrayPtr descriptors, int32_t start, int32_t count, int32_t options)
{
    Self(self);
    ScriptingExceptionPtr exception;
    void* first = nullptr;
    if (!ArrayHoldsRange(descriptors, start, count, sizeof(SubMeshDescriptor), first, exception))
        RaiseManagedException(exception);
    // Unlike the index data call, a count of 0 has no early return and passes through
    // ArrayHoldsRange too. `start` again counts from the array's beginning.
    SetAllSubMeshesAtOnce(self, static_cast<const SubMeshDescriptor*>(first), start, count, options);
}

// Binding goes by the quoted names, which need not equal the function names; a rename or a changed
// parameter list must be matched on the managed side.
ScriptingInternalCall gCalls[] = {
    MESH_INTERNAL_CALL("Internal_Create", InternalCreate),
    MESH_INTERNAL_CALL("FromInstanceID", FromInstanceID),
    MESH_INTERNAL_CALL("GetTrianglesNonAllocImpl", GetTrianglesNonAllocImpl),
    MESH_INTERNAL_CALL("GetTrianglesNonAllocImpl16", GetTrianglesNonAllocImpl16),
    MESH_INTERNAL_CALL("SetIndicesNativeArrayImpl", SetIndicesNativeArrayImpl),
    MESH_INTERNAL_CALL("SetIndexBufferParams", SetIndexBufferParamsCall),
    MESH_INTERNAL_CALL("InternalSetIndexBufferData", InternalSetIndexBufferData),
    MESH_INTERNAL_CALL("InternalSetIndexBufferDataFromArray", InternalSetIndexBufferDataFromArray),
    MESH_INTERNAL_CALL("GetIndexStartImpl", GetIndexStartImpl),
    MESH_INTERNAL_CALL("GetIndexCountImpl", GetIndexCountImpl),
    MESH_INTERNAL_CALL("GetBaseVertexImpl", GetBaseVertexImpl),
    MESH_INTERNAL_CALL("GetTrianglesCountImpl", GetTrianglesCountImpl),
    MESH_INTERNAL_CALL("GetTopologyImpl", GetTopologyImpl),
    MESH_INTERNAL_CALL("set_subMeshCount", SetSubMeshCount),
    MESH_INTERNAL_CALL("SetSubMesh_Injected", SetSubMeshInjected),
    MESH_INTERNAL_CALL("GetSubMesh_Injected", GetSubMeshInjected),
    MESH_INTERNAL_CALL("SetAllSubMeshesAtOnceFromArray", SetAllSubMeshesAtOnceFromArray),
    MESH_INTERNAL_CALL("SetAllSubMeshesAtOnceFromNativeArray", SetAllSubMeshesAtOnce),
};
} // namespace
