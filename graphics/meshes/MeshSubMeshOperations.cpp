/*
 * Checks the index buffers and sub-meshes that scripts pass in, then writes them to the mesh.
 * Refusals go out through the exception pointer, except in the sub-mesh count setter, which logs
 * them. Scripts can size the index bytes, fill them and then lay sub-mesh ranges over them in
 * separate calls, or hand over indices and topology in one call that ends in Mesh::SetIndices.
 * Functions that write the shared data directly unshare it first and mark the indices dirty
 * afterwards. Descriptors count in indices while stored sub-meshes start at a byte, so the index
 * size links the two forms.
 */
#include "graphics/meshes/MeshSubMeshOperations.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshScriptingCalls.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
const char* const kInvalidSubMeshIndex = "Invalid submesh index - got %i, should be [0,%zu)";

// The sum is taken in 64 bits: a start and a count of 2000000000 each give 4000000000 instead of
// wrapping to a negative number that would pass. A range may end exactly at the last index, and an
// empty one may start there.
bool RangeOutsideIndices(const Mesh& mesh, const SubMeshDescriptor& d, ScriptingExceptionPtr* exception)
{
    const int64_t total = mesh.GetTotalIndexCount();
    if (d.indexStart >= 0 && d.indexCount >= 0 && int64_t(d.indexStart) + d.indexCount <= total)
        return false;
    *exception = ScriptingCreateArgumentException("Invalid submesh index start/count values (got start=%i count=%i, mesh has %i indices)",
                                                  d.indexStart, d.indexCount, static_cast<int32_t>(total));
    return true;
}

// Only the start is turned into bytes: start 6 becomes byte 12 with 16-bit indices and byte 24
// with 32-bit ones, while the count stays in indices. A negative base vertex passes through the
// unsigned field and comes back unchanged in GetSubMesh.
SubMesh ToSubMesh(const SubMeshDescriptor& d, uint32_t indexSize)
{
    SubMesh subMesh;
    subMesh.firstByte = static_cast<uint32_t>(d.indexStart) * indexSize;
    subMesh.indexCount = static_cast<uint32_t>(d.indexCount);
    subMesh.topology = d.topology;
    subMesh.baseVertex = static_cast<uint32_t>(d.baseVertex);
    subMesh.firstVertex = static_cast<uint32_t>(d.firstVertex);
    subMesh.vertexCount = static_cast<uint32_t>(d.vertexCount);
    subMesh.localAABB = d.bounds;
    return subMesh;
}

// The first index of `values` not below `vertexCount`, or `count`.
template<typename T>
size_t FirstIndexOutside(const uint8_t* values, size_t count, uint32_t vertexCount, uint32_t& value)
{
    for (size_t i = 0; i < count; ++i)
    {
        T index;
        // Copied out instead of read through a cast pointer, as the bytes need not be aligned for
        // T.
        std::memcpy(&index, values + i * sizeof(T), sizeof(T));
        if (index >= vertexCount)
        {
            value = index;
            return i;
        }
    }
    return count;
}

// Only the two formats are stored: a reader takes any other for damaged data and loads the mesh empty.
bool RefusesIndexFormat(int32_t format, ScriptingExceptionPtr* exception)
{
    if (format == kIndexFormatUInt16 || format == kIndexFormatUInt32)
        return false;
    *exception = ScriptingCreateArgumentException("Unknown mesh index data format (%i).", format);
    return true;
}

// Like the index format, a reader takes a sub-mesh of any other topology for damaged data.
bool RefusesTopology(int32_t topology, ScriptingExceptionPtr* exception)
{
    if (topology >= kPrimitiveTriangles && topology <= kPrimitivePoints)
        return false;
    *exception = ScriptingCreateArgumentException("Unknown mesh topology (%i).", topology);
    return true;
}
} // namespace

void SetIndexFormatFromScript(Mesh& mesh, int32_t format, ScriptingExceptionPtr* exception)
{
    if (!RefusesIndexFormat(format, exception))
        mesh.SetIndexFormat(format);
}

// Sets the size and format of the index bytes without giving them contents: bytes added here are
// uninitialized until indices are written.
void SetIndexBufferParams(Mesh& mesh, int32_t indexCount, int32_t format, ScriptingExceptionPtr* exception)
{
    if (RefusesIndexFormat(format, exception))
        return;
    const uint64_t stride = format == kIndexFormatUInt32 ? 4 : 2;
    // Widening with the sign first turns a negative count into a huge size: -1 with 2-byte indices
    // becomes 2^64 - 2, which the limit below refuses.
    const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(indexCount)) * stride;
    const uint64_t maximum = GetGraphicsCaps().maxGraphicsBufferSize;
    if (size > maximum)
    {
        *exception = ScriptingCreateArgumentException("Mesh index buffer is too large: max. %s, was %s (%zi indices x %zi stride)",
                                                      FormatMemorySize(static_cast<int64_t>(maximum)).c_str(),
                                                      FormatMemorySize(static_cast<int64_t>(size)).c_str(), static_cast<ptrdiff_t>(indexCount),
                                                      static_cast<ptrdiff_t>(stride));
        return;
    }
    // The size alone doesn't tell: six 16-bit and three 32-bit indices both take 12 bytes.
    if (size == mesh.GetSharedMeshData().m_IndexBuffer.size() && format == mesh.GetIndexFormat())
        return;
    mesh.UnshareMeshData();
    mesh.SetIndexFormat(format);
    mesh.GetWritableSharedMeshData().m_IndexBuffer.resize_uninitialized(static_cast<size_t>(size));
    // Scripts may fill or draw the device buffer before writing any index: it must take the new size and format.
    mesh.SetChannelsDirty(0, true, 0);
}

// Overwrites part of the index bytes and never resizes them. Starts and count are in elements of
// `elementSize`, which may differ from the mesh's index size: on a 16-bit mesh, 4-byte element 3
// covers indices 6 and 7.
void SetIndexBufferData(Mesh& mesh, const void* source, size_t sourceStart, size_t meshStart, size_t count, size_t elementSize, int32_t options,
                        ScriptingExceptionPtr* exception)
{
    if (count == 0)
        return;
    mesh.UnshareMeshData();
    dynamic_array<uint8_t>& indexBytes = mesh.GetWritableSharedMeshData().m_IndexBuffer;
    // Until the range check has passed, these two products serve only its message.
    const size_t offset = meshStart * elementSize;
    const size_t bytes = count * elementSize;
    // Counted in elements, so that no product or sum wraps around.
    const size_t capacity = elementSize != 0 ? indexBytes.size() / elementSize : 0;
    // The first test keeps `capacity - count` from going below zero in the second. With a capacity
    // of 10 elements and a count of 4, the last start allowed is 6.
    if (elementSize != 0 && (count > capacity || meshStart > capacity - count))
    {
        *exception = ScriptingCreateArgumentException("Accessing %zu bytes at offset %zu for mesh index buffer of size %zu bytes is not possible.",
                                                      bytes, offset, indexBytes.size());
        return;
    }
    const uint8_t* from = static_cast<const uint8_t*>(source) + sourceStart * elementSize;
    if ((options & kMeshUpdateDontValidateIndices) == 0)
    {
        // Checked as the mesh reads them: elements of another size pair up or split into
        // indices of the mesh's size, which are what must name vertices it has.
        const size_t w = mesh.GetSharedMeshData().GetIndexSize();
        const uint8_t* indices = from;
        size_t indexCount = count;
        dynamic_array<uint8_t> merged(MemLabelIdentifier::TempAlloc);
        if (elementSize != w)
        {
            // The span is widened to whole mesh indices, so that one only partly overwritten is
            // checked with its old and new bytes together. Two bytes written at offset 2 of a
            // 32-bit buffer give begin 0 and end (2 + 2 + 3) / 4 * 4 = 4, which is index 0.
            const size_t begin = offset / w * w;
            // Rounding up can pass the end of a buffer whose size is no multiple of the index
            // size, hence the minimum.
            const size_t end = std::min(indexBytes.size(), (offset + bytes + w - 1) / w * w);
            merged.assign(indexBytes.data() + begin, indexBytes.data() + end);
            // Merged in a copy, so that a refused write leaves the mesh's own bytes as they were.
            if (bytes != 0)
                std::memcpy(merged.data() + (offset - begin), from, bytes);
            indices = merged.data();
            indexCount = merged.size() / w;
        }
        uint32_t value = 0;
        const uint32_t vertexCount = mesh.GetVertexCount();
        const size_t bad = w == 2 ? FirstIndexOutside<uint16_t>(indices, indexCount, vertexCount, value)
                                  : FirstIndexOutside<uint32_t>(indices, indexCount, vertexCount, value);
        // `bad` counts from the first index checked, not from the start of the mesh's index
        // buffer.
        if (bad < indexCount)
        {
            *exception = ScriptingCreateArgumentException("Index buffer element #%zu (value %u) is out of bounds; mesh only has %u vertices.", bad,
                                                          value, vertexCount);
            return;
        }
    }
    std::memcpy(indexBytes.data() + offset, from, bytes);
    mesh.SetChannelsDirty(0, true, options);
}

// Turns the script's arguments into option bits for Mesh::SetIndices and moves the source pointer
// to `start`, which counts indices of the source format: start 3 skips 6 bytes of 16-bit or 12
// bytes of 32-bit data.
void SetIndicesFromScript(Mesh& mesh, int32_t subMesh, int32_t topology, int32_t format, const void* data, int32_t start, int32_t count,
                          bool calculateBounds, int32_t baseVertex, ScriptingExceptionPtr* exception)
{
    // Read as unsigned, a count of -1 is a multiple of 3 and reads four billion indices.
    if (NamesNoRange(start, count, "Indices", *exception) || RefusesTopology(topology, exception))
        return;
    if (RefusesIndexFormat(format, exception))
        return;
    // Sub-mesh -1 cuts the mesh down to one sub-mesh, but only once the indices are taken.
    const bool source16 = format == kIndexFormatUInt16;
    // Sub-mesh -1 travels as a flag, since the index itself is passed on unsigned and becomes 0.
    const int32_t options = kIndexMarkCollisionDirty | (source16 ? kIndexSource16Bit : 0) | (calculateBounds ? 0 : kIndexDontRecalculateBounds) |
                            (subMesh == -1 ? kIndexOneSubMeshFirst : 0);
    mesh.SetIndices(static_cast<const uint8_t*>(data) + size_t(start) * (source16 ? 2 : 4), static_cast<uint32_t>(count),
                    static_cast<uint32_t>(subMesh == -1 ? 0 : subMesh), topology, options, static_cast<uint32_t>(baseVertex));
}

// A refused count is logged and leaves the sub-meshes as they are.
void SetSubMeshCountFromScript(Mesh& mesh, int32_t count)
{
    if (count < 0)
    {
        LogScriptFormat(kLogError, mesh.GetInstanceID(), "subMeshCount can't be set to negative value");
        return;
    }
    // Sub-meshes are draw ranges over one index buffer: more records than the largest buffer holds
    // cannot all be backed, and asking for them would exhaust memory.
    const uint64_t bytes = uint64_t(count) * sizeof(SubMesh);
    const uint64_t maximum = GetGraphicsCaps().maxGraphicsBufferSize;
    if (bytes > maximum)
    {
        LogScriptFormat(kLogError, mesh.GetInstanceID(), "subMeshCount can't be set to %d: the sub-mesh records would take %s, max. %s", count,
                        FormatMemorySize(static_cast<int64_t>(bytes)).c_str(), FormatMemorySize(static_cast<int64_t>(maximum)).c_str());
        return;
    }
    mesh.SetSubMeshCount(static_cast<size_t>(count), true);
}

// Replaces the record of an existing sub-mesh; it doesn't add one, so the count has to be set
// beforehand. Index, topology and range are all checked before the record is written.
void SetSubMesh(Mesh& mesh, int32_t subMesh, const SubMeshDescriptor& descriptor, int32_t options, ScriptingExceptionPtr* exception)
{
    const size_t subMeshCount = mesh.GetSubMeshCount();
    if (subMesh < 0 || size_t(subMesh) >= subMeshCount)
    {
        *exception = ScriptingCreateArgumentException(kInvalidSubMeshIndex, subMesh, subMeshCount);
        return;
    }
    // Asked before the general topology check, so that a strip gets a message of its own.
    if (descriptor.topology == kPrimitiveTriangleStrip)
    {
        *exception = ScriptingCreateArgumentException("Triangle strip topology is not supported in SetSubMesh");
        return;
    }
    if (RefusesTopology(descriptor.topology, exception))
        return;
    mesh.UnshareMeshData();
    if ((options & kMeshUpdateDontValidateIndices) == 0 && RangeOutsideIndices(mesh, descriptor, exception))
        return;
    SharedMeshData& data = mesh.GetWritableSharedMeshData();
    const uint32_t s = data.GetIndexSize();
    const uint32_t begin = static_cast<uint32_t>(descriptor.indexStart) * s;
    // Unsigned: with validation skipped, start and count may be anything.
    const uint32_t end = (static_cast<uint32_t>(descriptor.indexStart) + static_cast<uint32_t>(descriptor.indexCount)) * s;
    for (size_t i = 0; i < subMeshCount; ++i)
    {
        const SubMesh& other = data.m_SubMeshes[i];
        if (int32_t(i) == subMesh)
            continue;
        const uint32_t otherEnd = other.firstByte + other.indexCount * s;
        // The ends are exclusive, so ranges that only touch do not overlap. With bytes 0 to 12
        // here, a neighbour starting at byte 12 is fine and one starting at byte 10 is reported.
        // This only warns: the record is stored all the same.
        if (begin < otherEnd && other.firstByte < end)
            LogScriptFormat(kLogScriptingWarning, mesh.GetInstanceID(),
                            "SetSubMesh #%d shares part of its index buffer with SubMesh #%d. Sharing part of an index buffer can result in undefined "
                            "behavior and will be deprecated soon. To future-proof your Project, fix the indexStart/indexCount",
                            subMesh, static_cast<int32_t>(i));
    }
    data.m_SubMeshes[size_t(subMesh)] = ToSubMesh(descriptor, s);
    // The device index buffer holds the triangle-list copies of quads, made by the next upload.
    mesh.SetChannelsDirty(0, true, options | kMeshUpdateDontNotify);
    // When this is skipped, the bounds and vertex range stay as the descriptor gave them, so the
    // script answers for them.
    if ((options & kMeshUpdateDontRecalculateBounds) == 0)
    {
        mesh.UpdateSubMeshVertexRange(static_cast<uint32_t>(subMesh));
        mesh.RecalculateSubMeshBoundsAndNotify(static_cast<uint32_t>(subMesh), options);
    }
}

// Replaces the whole sub-mesh list with `count` descriptors taken from `start` on; a count of 0
// leaves none. The first loop checks every descriptor before anything is written, so one bad entry
// leaves the old list whole.
void SetAllSubMeshesAtOnce(Mesh& mesh, const SubMeshDescriptor* descriptors, int32_t start, int32_t count, int32_t options,
                           ScriptingExceptionPtr* exception)
{
    // A negative count would size the sub-meshes past every limit.
    if (NamesNoRange(start, count, "Sub-mesh descriptors", *exception))
        return;
    for (int32_t k = start; k < start + count; ++k)
    {
        const SubMeshDescriptor& d = descriptors[k];
        // As an unsigned number a negative topology is larger than any valid one, so a single
        // comparison covers both ends.
        if (static_cast<uint32_t>(d.topology) > kPrimitivePoints)
        {
            *exception = ScriptingCreateArgumentException("%d-th submesh descriptor has invalid topology (%d).", k, d.topology);
            return;
        }
        if (d.topology == kPrimitiveTriangleStrip)
        {
            *exception = ScriptingCreateArgumentException("%d-th submesh descriptor has triangles strip topology, which is no longer supported.", k);
            return;
        }
        if ((options & kMeshUpdateDontValidateIndices) == 0 && RangeOutsideIndices(mesh, d, exception))
            return;
    }
    mesh.UnshareMeshData();
    SharedMeshData& data = mesh.GetWritableSharedMeshData();
    data.m_SubMeshes.resize_initialized(static_cast<size_t>(count), SubMesh(), true);
    for (int32_t j = 0; j < count; ++j)
    {
        // The source is offset but the target is not: with start 2 and count 3, descriptors 2 to 4
        // become sub-meshes 0 to 2.
        data.m_SubMeshes[size_t(j)] = ToSubMesh(descriptors[start + j], data.GetIndexSize());
        // Runs for each record whatever the options say, while SetSubMesh does it only when bounds
        // are recalculated.
        mesh.UpdateSubMeshVertexRange(static_cast<uint32_t>(j));
    }
    mesh.SetChannelsDirty(0, true, options | kMeshUpdateDontNotify);
    if ((options & kMeshUpdateDontRecalculateBounds) == 0)
        mesh.RecalculateBounds(options);
}

// The reverse of ToSubMesh. An invalid index raises the exception and leaves `descriptor`
// untouched.
void GetSubMesh(const Mesh& mesh, int32_t subMesh, SubMeshDescriptor& descriptor, ScriptingExceptionPtr* exception)
{
    if (subMesh < 0 || size_t(subMesh) >= mesh.GetSubMeshCount())
    {
        *exception = ScriptingCreateArgumentException(kInvalidSubMeshIndex, subMesh, mesh.GetSubMeshCount());
        return;
    }
    const SubMesh& stored = mesh.GetSubMesh(size_t(subMesh));
    const uint32_t s = mesh.GetSharedMeshData().GetIndexSize();
    descriptor.bounds = stored.localAABB;
    descriptor.topology = stored.topology;
    // Back from bytes to indices: byte 12 is start 6 with 16-bit indices and start 3 with 32-bit
    // ones.
    descriptor.indexStart = static_cast<int32_t>(stored.firstByte / s);
    descriptor.indexCount = static_cast<int32_t>(stored.indexCount);
    descriptor.baseVertex = static_cast<int32_t>(stored.baseVertex);
    descriptor.firstVertex = static_cast<int32_t>(stored.firstVertex);
    descriptor.vertexCount = static_cast<int32_t>(stored.vertexCount);
}
