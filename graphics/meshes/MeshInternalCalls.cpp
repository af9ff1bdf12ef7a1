// The internal calls of the managed Mesh class, declared for the runtime's
// start-up to hand over. Refusals come back as
// argument exceptions, raised once the native work is done.
#include <algorithm>
#include <cstring>

#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshScriptingCalls.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/scripts/ManagedTypeClassification.h"
#include "scripting/scripts/ScriptingLists.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "core/scripting/ScriptingWrapperLayout.h"

namespace
{
// Connects the managed Mesh class to the native one: a call resolves the wrapper to its Mesh here,
// checks or converts the managed arguments, and forwards to a method of the mesh. Managed arrays
// become a first-element pointer and a count, and results are copied into new or caller-supplied
// arrays. Methods that can refuse fill a local exception, which is raised after they return. The
// table at the end pairs these functions with the names the managed side uses, so a new call needs
// an entry there.
Mesh& Self(ScriptingObjectPtr self) { return MeshFromScriptingWrapper(self); }

// Goes with FirstArrayElement in the calls below, so that a null array is passed on as one with no
// elements.
uint32_t LengthOf(ScriptingArrayPtr array)
{
    return array != nullptr ? ScriptingArrayLength(array) : 0;
}

// The unsigned indices are copied bit for bit into a managed int array, so a value above
// 2147483647 shows up negative there. No indices give an array of length 0.
ScriptingArrayPtr IndexArray(const dynamic_array<uint32_t>& indices)
{
    ScriptingArrayPtr array = ScriptingArrayNew(GetMonoManagerCommonClasses().int32, 4, indices.size());
    // No array (no int class, or too many elements): null, nothing copied.
    if (array != nullptr && !indices.empty())
        std::memcpy(ScriptingArrayElementPtr(array, 4, 0), indices.data(), indices.size() * 4);
    return array;
}

// Element class and size of a channel array: colours as Color32 or Color, the rest as vectors of `dimension` floats.
bool ChannelElement(int32_t channel, int32_t format, int32_t dimension, ScriptingClassPtr& klass, int32_t& size)
{
    const CoreScriptingClasses& classes = *GetCoreScriptingClasses();
    // Colours are settled before the dimension test, so `dimension` has no say for them. A format
    // other than float counts as four bytes per colour, and float as four floats, 16 bytes.
    if (channel == kVertexAttributeColor)
    {
        klass = format != kVertexFormatFloat ? classes.color32 : classes.color;
        size = format != kVertexFormatFloat ? 4 : 16;
        return true;
    }
    // Channels other than colour come as two to four floats. On refusal klass and size are left
    // untouched, so callers must not use them after false.
    if (dimension < 2 || dimension > 4)
        return false;
    klass = dimension == 4 ? classes.vector4 : dimension == 3 ? classes.vector3 : classes.vector2;
    // Four bytes per float, so a three-component vector takes 12.
    size = 4 * dimension;
    return true;
}

// Vertex channels.
ScriptingArrayPtr GetAllocArrayFromChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t format, int32_t dimension)
{
    const Mesh& mesh = Self(self);
    ScriptingClassPtr klass = nullptr;
    int32_t size = 0;
    // A dimension without an element class gives null to the managed caller, with no exception.
    if (!ChannelElement(channel, format, dimension, klass, size))
        return nullptr;
    // Sized by the vertex count, one element per vertex, which is also the room
    // GetArrayFromChannel gets to fill. A mesh without vertices yields an empty array.
    ScriptingArrayPtr array = ScriptingArrayNew(klass, size, mesh.GetVertexCount());
    // No array (no element class, or too many elements): null, nothing copied.
    if (array != nullptr && mesh.GetVertexCount() != 0)
        mesh.GetArrayFromChannel(channel, format, dimension, ScriptingArrayElementPtr(array, size, 0));
    return array;
}
void GetArrayFromChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t format, int32_t dimension, ScriptingArrayPtr values)
{
    const Mesh& mesh = Self(self);
    ScriptingClassPtr klass = nullptr;
    int32_t size = 0;
    // ChannelElement serves here as a gate and for the element size; the class goes unused. An
    // unsupported dimension or a mesh without vertices returns quietly, before the caller's array
    // is looked at.
    if (ChannelElement(channel, format, dimension, klass, size) && mesh.GetVertexCount() != 0)
        mesh.GetArrayFromChannel(channel, format, dimension, ArrayToFill(values, mesh.GetVertexCount(), size));
}
void SetNativeArrayForChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t format, int32_t dimension, const void* values,
                                  int32_t arraySize, int32_t start, int32_t count, int32_t options)
{
    (void)arraySize;
    Mesh& mesh = Self(self);
    // A bare pointer has no length to compare with, so just start and count can be tested here.
    // The managed-array variant below checks the length as well.
    ScriptingExceptionPtr exception;
    // Read as unsigned, a count of -1 would lay out four billion vertices.
    if (NamesNoRange(start, count, "Channel values", exception))
        RaiseManagedException(exception);
    // `values` is handed over unshifted together with start, so it has to point at element 0 and
    // not at the first element of the range.
    mesh.SetArrayForChannel(channel, format, dimension, values, start, count, options);
}
void SetArrayForChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t format, int32_t dimension, ScriptingArrayPtr values,
                            int32_t arraySize, int32_t start, int32_t count, int32_t options)
{
    // The result is dropped on purpose: the wrapper is resolved before the array is examined, so
    // trouble with the object comes ahead of trouble with the arguments.
    Self(self);
    ScriptingExceptionPtr exception;
    void* first = nullptr;
    // The element size follows from channel, format and dimension, and is what the array is
    // measured against before its memory is handed over as a raw pointer.
    if (!ArrayHoldsRange(values, start, count, int32_t(Mesh::ChannelArrayElementSize(channel, format, dimension)), first, exception))
        RaiseManagedException(exception);
    // `first` is the start of the array, and start travels along as its own argument. Adding it to
    // the pointer here would apply the offset twice.
    SetNativeArrayForChannelImpl(self, channel, format, dimension, first, arraySize, start, count, options);
}
// This call and the one-line queries after it pass channel and stream numbers on unchecked, so
// what happens for an unknown number is up to the Mesh method.
void PrintErrorCantAccessChannel(ScriptingObjectPtr self, int32_t channel) { Self(self).PrintErrorCantAccessChannel(channel); }
bool HasVertexAttribute(ScriptingObjectPtr self, int32_t channel) { return Self(self).HasVertexAttribute(channel); }
int32_t GetVertexAttributeDimension(ScriptingObjectPtr self, int32_t channel) { return Self(self).GetVertexAttributeDimension(channel); }
int32_t GetVertexAttributeFormat(ScriptingObjectPtr self, int32_t channel) { return Self(self).GetVertexAttributeFormat(channel); }
int32_t GetVertexAttributeStream(ScriptingObjectPtr self, int32_t channel) { return Self(self).GetVertexAttributeStream(channel); }
int32_t GetVertexAttributeOffset(ScriptingObjectPtr self, int32_t channel) { return Self(self).GetVertexAttributeOffset(channel); }
int32_t GetVertexBufferStride(ScriptingObjectPtr self, int32_t stream) { return Self(self).GetVertexBufferStride(stream); }
int32_t GetVertexAttributeCountImpl(ScriptingObjectPtr self) { return Self(self).GetVertexAttributeCount(); }
void GetVertexAttributeInjected(ScriptingObjectPtr self, int32_t index, VertexAttributeDescriptor* descriptor)
{
    ScriptingExceptionPtr exception;
    *descriptor = Self(self).GetVertexAttribute(index, &exception);
    // Raised after the assignment, so the descriptor is written even when the index was refused.
    RaiseIfSet(exception);
}
ScriptingArrayPtr GetVertexAttributesAlloc(ScriptingObjectPtr self)
{
    const Mesh& mesh = Self(self);
    // Asked for once and used for both the allocation and the fill, so the array and the number of
    // descriptors requested agree.
    const int32_t count = mesh.GetVertexAttributeCount();
    ScriptingArrayPtr array = ScriptingArrayNew(GetCoreScriptingClasses()->vertexAttributeDescriptor, sizeof(VertexAttributeDescriptor), count);
    // No array (no descriptor class): null, nothing copied.
    if (array != nullptr && count != 0)
        mesh.GetVertexAttributes(static_cast<VertexAttributeDescriptor*>(ScriptingArrayElementPtr(array, sizeof(VertexAttributeDescriptor), 0)), count);
    return array;
}
int32_t GetVertexAttributesArray(ScriptingObjectPtr self, ScriptingArrayPtr destination)
{
    const Mesh& mesh = Self(self);
    if (destination == nullptr)
        RaiseManagedException(ScriptingCreateArgumentNullException("attributes"));
    // Passed on as the limit, so a short array takes as many descriptors as fit. The managed
    // caller learns the number from the return value.
    const int32_t capacity = static_cast<int32_t>(ScriptingArrayLength(destination));
    // An empty array has no first element to point at, so it is answered before the element
    // address is taken.
    if (capacity == 0)
        return 0;
    auto* first = static_cast<VertexAttributeDescriptor*>(ScriptingArrayElementPtr(destination, sizeof(VertexAttributeDescriptor), 0));
    return mesh.GetVertexAttributes(first, capacity);
}
// Refills the caller's List<VertexAttributeDescriptor>, replacing its backing array
// only when too short, and clearing the elements it no longer holds.
void GetVertexAttributesList(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    const Mesh& mesh = Self(self);
    if (list == nullptr)
        RaiseManagedException(ScriptingCreateArgumentNullException("attributes"));
    // An object without the expected items field is left as it is, with no exception.
    ScriptingFieldPtr itemsField = GetListItemsField(ScriptingObjectGetClass(list));
    if (itemsField == nullptr)
        return;
    constexpr size_t kElementSize = sizeof(VertexAttributeDescriptor);
    // Taken from the list's own items field, so a replacement array has the element class the list
    // was declared with.
    ScriptingClassPtr element = ScriptingTypeGetClassOrElementClass(ScriptingFieldGetType(itemsField));
    const int32_t count = mesh.GetVertexAttributeCount();
    // Called for a count of 0 as well, so that a mesh without attributes empties the list instead
    // of leaving old entries in it.
    ScriptingArrayPtr items = ResizeScriptingList(list, element, kElementSize, static_cast<size_t>(count));
    if (items != nullptr && count != 0)
        mesh.GetVertexAttributes(static_cast<VertexAttributeDescriptor*>(ScriptingArrayElementPtr(items, kElementSize, 0)), count);
}
void SetVertexBufferParamsFromPtr(ScriptingObjectPtr self, int32_t vertexCount, const VertexAttributeDescriptor* descriptors, int32_t count)
{
    ScriptingExceptionPtr exception;
    // Read as unsigned, -1 would lay out 4,294,967,295 vertices when no stream has a stride to refuse it by.
    if (vertexCount < 0)
        exception = ScriptingCreateArgumentException("Mesh vertex count cannot be negative (%i)", vertexCount);
    else
        Self(self).SetVertexBufferParams(static_cast<uint32_t>(vertexCount), descriptors, count, &exception);
    // Both the negative count and a refusal by the mesh end up in the same variable, so this one
    // raise covers the two paths.
    RaiseIfSet(exception);
}
void SetVertexBufferParamsFromArray(ScriptingObjectPtr self, int32_t vertexCount, ScriptingArrayPtr descriptors)
{
    // Reduces the managed array to a pointer and a count and leaves the vertex count test to the
    // pointer variant, so both entry points refuse the same values.
    const auto* first = static_cast<const VertexAttributeDescriptor*>(FirstArrayElement(descriptors, sizeof(VertexAttributeDescriptor)));
    SetVertexBufferParamsFromPtr(self, vertexCount, first, static_cast<int32_t>(ScriptingArrayLength(descriptors)));
}
void InternalSetVertexBufferData(ScriptingObjectPtr self, int32_t stream, const void* data, int32_t dataStart, int32_t meshStart, int32_t count,
                                 int32_t elementSize, int32_t options)
{
    Mesh& mesh = Self(self);
    // Nothing to copy ends the call before start or pointer are looked at, so a null pointer with
    // a count of 0 is accepted.
    if (count == 0)
        return;
    ScriptingExceptionPtr exception;
    // A negative count is the mesh's to refuse, as one that does not fit.
    if (NamesNoRange(dataStart, std::max(count, 0), "Vertex data elements", exception))
        RaiseManagedException(exception);
    // Multiplied in 64 bits: element 100,000,000 of 32 bytes starts at byte 3,200,000,000, which a
    // 32-bit int cannot hold. The offset counts elements, not bytes.
    const auto* source = static_cast<const uint8_t*>(data) + static_cast<int64_t>(dataStart) * elementSize;
    // After the cast a count of -1 arrives as 4,294,967,295, which is how the mesh comes to see it
    // as one that does not fit.
    mesh.SetVertexData(source, static_cast<uint32_t>(elementSize), static_cast<uint32_t>(count), static_cast<uint32_t>(meshStart),
                             static_cast<uint32_t>(stream), options);
}
void InternalSetVertexBufferDataFromArray(ScriptingObjectPtr self, int32_t stream, ScriptingArrayPtr data, int32_t dataStart, int32_t meshStart,
                                          int32_t count, int32_t elementSize, int32_t options)
{
    Self(self);
    // Repeats the early return of the pointer variant because the array is examined first here.
    // Without it a null array with a count of 0 would go through ArrayHoldsRange.
    if (count == 0)
        return;
    ScriptingExceptionPtr exception;
    void* first = nullptr;
    if (!ArrayHoldsRange(data, dataStart, count, elementSize, first, exception))
        RaiseManagedException(exception);
    // dataStart is passed on and not yet applied to `first`; the pointer variant turns it into the
    // byte offset.
    InternalSetVertexBufferData(self, stream, first, dataStart, meshStart, count, elementSize, options);
}

// Device buffers.
int32_t GetVertexBufferCount(ScriptingObjectPtr self) { return Self(self).GetVertexBufferCount(); }
void* GetNativeVertexBufferPtr(ScriptingObjectPtr self, int32_t index)
{
    ScriptingExceptionPtr exception;
    void* pointer = Self(self).GetNativeVertexBufferPtr(index, &exception);
    // Comes before the return, so a refused index reaches the managed caller as an exception and
    // not as a pointer value.
    RaiseIfSet(exception);
    return pointer;
}
void* GetNativeIndexBufferPtr(ScriptingObjectPtr self) { return Self(self).GetNativeIndexBufferPtr(); }
void UploadMeshDataImpl(ScriptingObjectPtr self, bool markNoLongerReadable) { Self(self).UploadMeshData(markNoLongerReadable); }
void SetVertexBufferTarget(ScriptingObjectPtr self, uint32_t target) { Self(self).SetVertexBufferTarget(target); }
void SetIndexBufferTarget(ScriptingObjectPtr self, uint32_t target) { Self(self).SetIndexBufferTarget(target); }

// Indices and sub-meshes.
int32_t GetIndexFormat(ScriptingObjectPtr self) { return Self(self).GetIndexFormat(); }
void SetIndexFormat(ScriptingObjectPtr self, int32_t format)
{
    ScriptingExceptionPtr exception;
    // The format arrives as a plain int from the script. A refusal comes back through the
    // exception and is raised once the call has returned.
    SetIndexFormatFromScript(Self(self), format, &exception);
    RaiseIfSet(exception);
}
// The managed side counts in signed ints, hence the casts here and in the sub-mesh count.
int32_t GetTotalIndexCount(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetTotalIndexCount()); }
int32_t GetSubMeshCount(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetSubMeshCount()); }
ScriptingArrayPtr GetTrianglesImpl(ScriptingObjectPtr self, int32_t subMesh, bool applyBaseVertex)
{
    // -1 asks for every sub-mesh, each with its base vertex added.
    dynamic_array<uint32_t> triangles(MemLabelIdentifier::TempAlloc);
    // For -1 applyBaseVertex is ignored. Another negative number such as -2 becomes 4,294,967,294
    // in the cast, which the bounds test refuses like any sub-mesh that does not exist.
    if (subMesh == -1)
        Self(self).GetAllTriangles(triangles);
    else
        Self(self).GetTriangles(triangles, static_cast<uint32_t>(subMesh), applyBaseVertex);
    // A refused sub-mesh leaves `triangles` empty, so the script receives an empty array and a
    // logged error instead of an exception.
    return IndexArray(triangles);
}
ScriptingArrayPtr GetIndicesImpl(ScriptingObjectPtr self, int32_t subMesh, bool applyBaseVertex)
{
    dynamic_array<uint32_t> indices(MemLabelIdentifier::TempAlloc);
    // Has no special case for -1: a negative number fails the bounds test after the cast, is
    // logged with its original value, and yields an empty array.
    Self(self).GetIndices(indices, static_cast<uint32_t>(subMesh), applyBaseVertex);
    return IndexArray(indices);
}
// The caller's array for the indices of a sub-mesh: the sub-mesh must exist and the array hold its index count.
void* IndexArrayToFill(const Mesh& mesh, ScriptingArrayPtr destination, int32_t subMesh, int32_t elementSize)
{
    // The array is measured against the full indexCount. The mesh writes just the indices inside
    // its data, which cannot be more, so the fill stays within the array.
    return ArrayToFill(destination, SubMeshOfScript(mesh, subMesh).indexCount, elementSize);
}
void GetIndicesNonAllocImpl(ScriptingObjectPtr self, ScriptingArrayPtr destination, int32_t subMesh, bool applyBaseVertex)
{
    const Mesh& mesh = Self(self);
    // IndexArrayToFill runs while the arguments are evaluated, so the sub-mesh and the array are
    // checked before the mesh writes its first index.
    mesh.GetIndicesUInt32(static_cast<uint32_t*>(IndexArrayToFill(mesh, destination, subMesh, 4)), static_cast<uint32_t>(subMesh), applyBaseVertex);
}
void GetIndicesNonAllocImpl16(ScriptingObjectPtr self, ScriptingArrayPtr destination, int32_t subMesh, bool applyBaseVertex)
{
    const Mesh& mesh = Self(self);
    // The element size of 2 must match the uint16_t destination, since the same check serves both
    // widths. Values and base vertex are added in 16 bits and can wrap.
    mesh.GetIndicesUInt16(static_cast<uint16_t*>(IndexArrayToFill(mesh, destination, subMesh, 2)), static_cast<uint32_t>(subMesh), applyBaseVertex);
}
void SetIndicesImpl(ScriptingObjectPtr self, int32_t subMesh, int32_t topology, int32_t format, ScriptingArrayPtr data, int32_t start,
                    int32_t count, bool calculateBounds, int32_t baseVertex)
{
    Mesh& mesh = Self(self);
    ScriptingExceptionPtr exception;
    void* first = nullptr;
    // An unknown format reads nothing; SetIndicesFromScript refuses it.
    const int32_t elementSize = format == kIndexFormatUInt16 ? 2 : format == kIndexFormatUInt32 ? 4 : 0;
    // The mesh is reached only if the array holds the range. Both steps report into the same
    // exception, so the raise below serves whichever of them refused.
    if (ArrayHoldsRange(data, start, count, elementSize, first, exception))
        SetIndicesFromScript(mesh, subMesh, topology, format, first, start, count, calculateBounds, baseVertex, &exception);
    RaiseIfSet(exception);
}

// The mesh as a whole.
bool GetCanAccess(ScriptingObjectPtr self) { return Self(self).GetIsReadable(); }
// This call and the ones after it up to the UV metrics just forward: they have no exception to
// raise and leave judging the arguments to the mesh.
void ClearImpl(ScriptingObjectPtr self, bool keepVertexLayout) { Self(self).Clear(keepVertexLayout); }
// The bounds come as a pointer to the managed struct and are dereferenced without a null test, so
// the managed side has to pass an existing value.
void SetBoundsInjected(ScriptingObjectPtr self, const AABB* bounds) { Self(self).SetBounds(*bounds); }
void MarkModified(ScriptingObjectPtr self) { Self(self).MarkModified(); }
void MarkDynamicImpl(ScriptingObjectPtr self) { Self(self).MarkDynamic(); }
void RecalculateBoundsImpl(ScriptingObjectPtr self, int32_t options) { Self(self).RecalculateBounds(options); }
void RecalculateUVDistributionMetricImpl(ScriptingObjectPtr self, int32_t uvIndex, float threshold) { Self(self).RecalculateMeshMetric(uvIndex, threshold); }
void RecalculateUVDistributionMetricsImpl(ScriptingObjectPtr self, float threshold) { Self(self).RecalculateMeshMetrics(threshold); }
float GetUVDistributionMetric(ScriptingObjectPtr self, int32_t uvIndex) { return Self(self).GetMeshMetric(uvIndex); }

// Skin data and bind poses.
bool InternalSetBoneWeights(ScriptingObjectPtr self, const uint8_t* bonesPerVertex, int32_t vertexCount, const BoneWeight1* weights, int32_t weightCount)
{
    // The two pointers carry no lengths, so vertexCount and weightCount are all the mesh knows
    // about how much it may read from them.
    return Self(self).SetBoneWeights(bonesPerVertex, static_cast<uint32_t>(vertexCount), weights, static_cast<uint64_t>(weightCount));
}
bool SetBoneWeightsImpl(ScriptingObjectPtr self, ScriptingArrayPtr weights)
{
    // Takes records of four bones per vertex, unlike the call above with its variable number of
    // bones. A null array goes on as 0 records.
    const auto* records = static_cast<const BoneWeights4*>(FirstArrayElement(weights, sizeof(BoneWeights4)));
    return Self(self).SetBoneWeights4(records, LengthOf(weights));
}
const uint8_t* GetBonesPerVertexArray(ScriptingObjectPtr self) { return Self(self).GetBonesPerVertex(); }
// Returns the bare pointer and drops the count, which the managed side fetches with
// GetAllBoneWeightsArraySize. The two belong together and should be called with no change to the
// weights in between.
const BoneWeight1* GetAllBoneWeightsArray(ScriptingObjectPtr self)
{
    uint64_t count = 0;
    return Self(self).GetAllBoneWeights(count);
}
int32_t GetAllBoneWeightsArraySize(ScriptingObjectPtr self)
{
    uint64_t count = 0;
    // Called for the count it stores; the returned pointer is not needed.
    Self(self).GetAllBoneWeights(count);
    return static_cast<int32_t>(count);
}
// The caller's array holds vertex-count four-bone records.
void GetBoneWeightsNonAllocImpl(ScriptingObjectPtr self, ScriptingArrayPtr destination)
{
    Mesh& mesh = Self(self);
    uint64_t size = 0;
    // Without four-bone records the copy is skipped and the destination is not even checked, so it
    // keeps its content. Otherwise the array must hold one record per vertex before the bytes are
    // copied.
    if (const void* records = mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, size))
        std::memcpy(ArrayToFill(destination, mesh.GetVertexCount(), sizeof(BoneWeights4)), records, size_t(mesh.GetVertexCount()) * sizeof(BoneWeights4));
}
void SetBindposes(ScriptingObjectPtr self, ScriptingArrayPtr matrices)
{
    // A null array is passed on with a length of 0, so the mesh gets an empty set of matrices.
    Self(self).SetBindposes(static_cast<const Matrix4x4f*>(FirstArrayElement(matrices, sizeof(Matrix4x4f))), LengthOf(matrices));
}
// The caller's array holds the bind-pose count of matrices.
void GetBindposesNonAllocImpl(ScriptingObjectPtr self, ScriptingArrayPtr destination)
{
    const dynamic_array<Matrix4x4f>& poses = Self(self).GetBindposes();
    // With no bind poses the call returns before the destination is looked at. Otherwise its size
    // is checked as an argument of memcpy, so ahead of the copy.
    if (!poses.empty())
        std::memcpy(ArrayToFill(destination, poses.size(), sizeof(Matrix4x4f)), poses.data(), poses.size() * sizeof(Matrix4x4f));
}

// Blend shapes. Delta arrays are Vector3 arrays; a null one has no elements.
const Vector3f* Vectors(ScriptingArrayPtr array)
{
    // Reads the managed elements in place as native vectors, which relies on both having the same
    // size and layout. The pointer belongs to the array and is used just for the length of a call.
    return static_cast<const Vector3f*>(FirstArrayElement(array, sizeof(Vector3f)));
}
void AddBlendShapeFrame(ScriptingObjectPtr self, ScriptingStringPtr name, float weight, ScriptingArrayPtr deltaVertices,
                        ScriptingArrayPtr deltaNormals, ScriptingArrayPtr deltaTangents)
{
    Mesh& mesh = Self(self);
    // Kept in a local so that the character pointer passed below stays valid until
    // AddBlendShapeFrame returns.
    const core::string utf8 = ScriptingStringToCoreString(name);
    ScriptingExceptionPtr exception;
    // Normals and tangents may be left out: a null array is given the vertex count as its length,
    // so that it does not look like an array of the wrong size. Vertices get no such substitute,
    // and null counts as 0 deltas there.
    mesh.AddBlendShapeFrame(utf8.c_str(), weight, Vectors(deltaVertices), LengthOf(deltaVertices), Vectors(deltaNormals),
                            deltaNormals != nullptr ? LengthOf(deltaNormals) : mesh.GetVertexCount(), Vectors(deltaTangents),
                            deltaTangents != nullptr ? LengthOf(deltaTangents) : mesh.GetVertexCount(), &exception);
    RaiseIfSet(exception);
}
void GetBlendShapeFrameVertices(ScriptingObjectPtr self, int32_t shape, int32_t frame, ScriptingArrayPtr deltaVertices,
                                ScriptingArrayPtr deltaNormals, ScriptingArrayPtr deltaTangents)
{
    const Mesh& mesh = Self(self);
    // Does the same as Vectors but gives a pointer that can be written to, since the mesh fills
    // these arrays.
    auto writable = [](ScriptingArrayPtr array) { return static_cast<Vector3f*>(FirstArrayElement(array, sizeof(Vector3f))); };
    ScriptingExceptionPtr exception;
    // Follows the length rule of AddBlendShapeFrame: absent normals or tangents report the vertex
    // count, with the null pointer showing that there is nowhere to write them.
    mesh.GetBlendShapeFrameVertices(shape, frame, writable(deltaVertices), LengthOf(deltaVertices), writable(deltaNormals),
                                    deltaNormals != nullptr ? LengthOf(deltaNormals) : mesh.GetVertexCount(), writable(deltaTangents),
                                    deltaTangents != nullptr ? LengthOf(deltaTangents) : mesh.GetVertexCount(), &exception);
    RaiseIfSet(exception);
}
void ClearBlendShapes(ScriptingObjectPtr self) { Self(self).ClearBlendShapes(); }
int32_t GetBlendShapeIndex(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    const core::string utf8 = ScriptingStringToCoreString(name);
    ScriptingExceptionPtr exception;
    // A null name is passed on as null and not as the converted string, so that the mesh can tell
    // a missing name from an empty one.
    const int32_t index = Self(self).GetBlendShapeIndex(name != nullptr ? utf8.c_str() : nullptr, &exception);
    RaiseIfSet(exception);
    return index;
}
ScriptingStringPtr GetBlendShapeName(ScriptingObjectPtr self, int32_t shape)
{
    ScriptingExceptionPtr exception;
    const char* name = Self(self).GetBlendShapeName(shape, &exception);
    // Raised before the name is used, so a refused shape does not get as far as the string
    // conversion.
    RaiseIfSet(exception);
    // The characters are turned into a new managed string, and a null name stays null instead of
    // becoming an empty string.
    return name != nullptr ? ScriptingStringNew(name) : nullptr;
}
int32_t GetBlendShapeFrameCount(ScriptingObjectPtr self, int32_t shape)
{
    ScriptingExceptionPtr exception;
    const int32_t count = Self(self).GetBlendShapeFrameCount(shape, &exception);
    // The count is read before the exception is examined, but it reaches the script only if none
    // was set. The frame weight below works the same way.
    RaiseIfSet(exception);
    return count;
}
float GetBlendShapeFrameWeight(ScriptingObjectPtr self, int32_t shape, int32_t frame)
{
    ScriptingExceptionPtr exception;
    const float weight = Self(self).GetBlendShapeFrameWeight(shape, frame, &exception);
    RaiseIfSet(exception);
    return weight;
}

// The string is the name the managed side binds to, and it can differ from the function's:
// set_bounds_Injected leads to SetBoundsInjected. Renaming a function here is harmless, changing a
// string breaks the binding. An entry shows no parameter list, so a changed signature has to be
// matched by hand in the managed declaration.
ScriptingInternalCall gCalls[] = {
    MESH_INTERNAL_CALL("GetAllocArrayFromChannelImpl", GetAllocArrayFromChannelImpl),
    MESH_INTERNAL_CALL("GetArrayFromChannelImpl", GetArrayFromChannelImpl),
    MESH_INTERNAL_CALL("SetArrayForChannelImpl", SetArrayForChannelImpl),
    MESH_INTERNAL_CALL("SetNativeArrayForChannelImpl", SetNativeArrayForChannelImpl),
    MESH_INTERNAL_CALL("PrintErrorCantAccessChannel", PrintErrorCantAccessChannel),
    MESH_INTERNAL_CALL("HasVertexAttribute", HasVertexAttribute),
    MESH_INTERNAL_CALL("GetVertexAttributeDimension", GetVertexAttributeDimension),
    MESH_INTERNAL_CALL("GetVertexAttributeFormat", GetVertexAttributeFormat),
    MESH_INTERNAL_CALL("GetVertexAttributeStream", GetVertexAttributeStream),
    MESH_INTERNAL_CALL("GetVertexAttributeOffset", GetVertexAttributeOffset),
    MESH_INTERNAL_CALL("GetVertexBufferStride", GetVertexBufferStride),
    MESH_INTERNAL_CALL("GetVertexAttributeCountImpl", GetVertexAttributeCountImpl),
    MESH_INTERNAL_CALL("GetVertexAttribute_Injected", GetVertexAttributeInjected),
    MESH_INTERNAL_CALL("GetVertexAttributesAlloc", GetVertexAttributesAlloc),
    MESH_INTERNAL_CALL("GetVertexAttributesArray", GetVertexAttributesArray),
    MESH_INTERNAL_CALL("GetVertexAttributesList", GetVertexAttributesList),
    MESH_INTERNAL_CALL("SetVertexBufferParamsFromArray", SetVertexBufferParamsFromArray),
    MESH_INTERNAL_CALL("SetVertexBufferParamsFromPtr", SetVertexBufferParamsFromPtr),
    MESH_INTERNAL_CALL("InternalSetVertexBufferData", InternalSetVertexBufferData),
    MESH_INTERNAL_CALL("InternalSetVertexBufferDataFromArray", InternalSetVertexBufferDataFromArray),
    MESH_INTERNAL_CALL("get_vertexBufferCount", GetVertexBufferCount),
    MESH_INTERNAL_CALL("GetNativeVertexBufferPtr", GetNativeVertexBufferPtr),
    MESH_INTERNAL_CALL("GetNativeIndexBufferPtr", GetNativeIndexBufferPtr),
    MESH_INTERNAL_CALL("UploadMeshDataImpl", UploadMeshDataImpl),
    MESH_INTERNAL_CALL("set_vertexBufferTarget", SetVertexBufferTarget),
    MESH_INTERNAL_CALL("set_indexBufferTarget", SetIndexBufferTarget),
    MESH_INTERNAL_CALL("get_indexFormat", GetIndexFormat),
    MESH_INTERNAL_CALL("set_indexFormat", SetIndexFormat),
    MESH_INTERNAL_CALL("GetTotalIndexCount", GetTotalIndexCount),
    MESH_INTERNAL_CALL("get_subMeshCount", GetSubMeshCount),
    MESH_INTERNAL_CALL("GetTrianglesImpl", GetTrianglesImpl),
    MESH_INTERNAL_CALL("GetIndicesImpl", GetIndicesImpl),
    MESH_INTERNAL_CALL("GetIndicesNonAllocImpl", GetIndicesNonAllocImpl),
    MESH_INTERNAL_CALL("GetIndicesNonAllocImpl16", GetIndicesNonAllocImpl16),
    MESH_INTERNAL_CALL("SetIndicesImpl", SetIndicesImpl),
    MESH_INTERNAL_CALL("get_canAccess", GetCanAccess),
    MESH_INTERNAL_CALL("ClearImpl", ClearImpl),
    MESH_INTERNAL_CALL("set_bounds_Injected", SetBoundsInjected),
    MESH_INTERNAL_CALL("MarkModified", MarkModified),
    MESH_INTERNAL_CALL("MarkDynamicImpl", MarkDynamicImpl),
    MESH_INTERNAL_CALL("RecalculateBoundsImpl", RecalculateBoundsImpl),
    MESH_INTERNAL_CALL("RecalculateUVDistributionMetricImpl", RecalculateUVDistributionMetricImpl),
    MESH_INTERNAL_CALL("RecalculateUVDistributionMetricsImpl", RecalculateUVDistributionMetricsImpl),
    MESH_INTERNAL_CALL("GetUVDistributionMetric", GetUVDistributionMetric),
    MESH_INTERNAL_CALL("InternalSetBoneWeights", InternalSetBoneWeights),
    MESH_INTERNAL_CALL("SetBoneWeightsImpl", SetBoneWeightsImpl),
    MESH_INTERNAL_CALL("GetBonesPerVertexArray", GetBonesPerVertexArray),
    MESH_INTERNAL_CALL("GetAllBoneWeightsArray", GetAllBoneWeightsArray),
    MESH_INTERNAL_CALL("GetAllBoneWeightsArraySize", GetAllBoneWeightsArraySize),
    MESH_INTERNAL_CALL("GetBoneWeightsNonAllocImpl", GetBoneWeightsNonAllocImpl),
    MESH_INTERNAL_CALL("set_bindposes", SetBindposes),
    MESH_INTERNAL_CALL("GetBindposesNonAllocImpl", GetBindposesNonAllocImpl),
    MESH_INTERNAL_CALL("AddBlendShapeFrame", AddBlendShapeFrame),
    MESH_INTERNAL_CALL("GetBlendShapeFrameVertices", GetBlendShapeFrameVertices),
    MESH_INTERNAL_CALL("ClearBlendShapes", ClearBlendShapes),
    MESH_INTERNAL_CALL("GetBlendShapeIndex", GetBlendShapeIndex),
    MESH_INTERNAL_CALL("GetBlendShapeName", GetBlendShapeName),
    MESH_INTERNAL_CALL("GetBlendShapeFrameCount", GetBlendShapeFrameCount),
    MESH_INTERNAL_CALL("GetBlendShapeFrameWeight", GetBlendShapeFrameWeight),
};
} // namespace
