// A mesh's index data: reading triangles and indices per topology, and writing
// sub-mesh indices into the one shared index buffer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/log/Log.h"
#include "graphics/meshes/IndexRange.h"
#include "graphics/meshes/Mesh.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
// Reads and rewrites the indices of a mesh whose sub-meshes are byte ranges of one shared buffer,
// stored in 16 or 32 bits. Triangle reads turn quads and strips into plain lists, going through
// ForEachIndex or the strip table, both of which add to the per-thread counter declared here.
// SetIndices tests its input, then WriteIndexData resizes the range, shifts the bytes behind it
// and re-places the later sub-meshes. The vertex range and bounds come last, because they describe
// what was stored.
thread_local uint64_t t_IndicesRead = 0;

// Copies the bytes out instead of dereferencing a typed pointer, because a sub-mesh may start at a
// byte that is not aligned for T. With 16-bit indices, i = 3 reads bytes 6 and 7.
template<typename T>
T LoadIndex(const void* indices, uint32_t i)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(indices) + sizeof(T) * i, sizeof(T));
    return value;
}

// Indices of a sub-mesh as 32-bit values; only the part inside the index data is read.
template<typename Visit>
void ForEachIndex(const SharedMeshData& data, const SubMesh& subMesh, Visit visit)
{
    const uint32_t size = data.GetIndexSize();
    const uint32_t count = data.GetIndexCountInside(subMesh);
    // Leaving here also avoids forming a pointer from a firstByte that lies past the end of the
    // buffer.
    if (count == 0)
        return;
    t_IndicesRead += count;
    const uint8_t* bytes = data.m_IndexBuffer.data() + subMesh.firstByte;
    if (size == 4)
    {
        for (uint32_t i = 0; i < count; ++i)
            visit(i, LoadIndex<uint32_t>(bytes, i));
    }
    else
    {
        for (uint32_t i = 0; i < count; ++i)
            visit(i, uint32_t(LoadIndex<uint16_t>(bytes, i)));
    }
}

// A range with lowest above highest stands for no indices and gives 0 and 0. Otherwise both ends
// count: indices from 5 to 9 give firstVertex 5 and vertexCount 5.
void SetSubMeshVertexRange(SubMesh& info, const IndexRange& range)
{
    const bool any = range.lowest <= range.highest;
    info.firstVertex = any ? range.lowest : 0;
    info.vertexCount = any ? range.highest - range.lowest + 1 : 0;
}

// The result can be shorter than indexCount when the sub-mesh runs past the data, so callers loop
// over its size and not over the sub-mesh's own count.
dynamic_array<uint32_t> ReadIndices(const SharedMeshData& data, const SubMesh& subMesh)
{
    dynamic_array<uint32_t> indices(MemLabelIdentifier::TempAlloc);
    indices.reserve(data.GetIndexCountInside(subMesh));
    ForEachIndex(data, subMesh, [&](uint32_t, uint32_t index) { indices.push_back(index); });
    return indices;
}

// Returned instead of logging, so that GetAllTriangles can try a sub-mesh quietly and leave the
// message to AppendTriangles. Both failures are decided before anything is appended.
enum AppendStatus
{
    kAppendBadSubMesh = 1,
    kAppendBadTopology = 4,
    kAppendSuccess = 8,
};

// For each index position, the first at or after it where a strip triangle is not
// degenerate. Strip sub-meshes may overlap, thousands over the same indices, and
// walking each in full cost sub-meshes times indices even when it gave nothing.
class StripTriangles
{
public:
    explicit StripTriangles(const SharedMeshData& data) : m_Data(data), m_Next(MemLabelIdentifier::TempAlloc)
    {
        // Filled back to front, so one pass finds the next usable position for each start. Indices
        // 0 1 1 2 3 4 give the table 2 2 2 3 6 6 6: the triples at 0 and 1 repeat vertex 1, and 6,
        // the index count, means that nothing follows.
        const uint32_t w = data.GetIndexSize();
        const uint64_t count = data.m_IndexBuffer.size() / w;
        // One entry more than there are indices, so that a lookup at the very end still lands in
        // the table and finds the end marker.
        m_Next.resize_uninitialized(count + 1);
        t_IndicesRead += count;
        uint64_t next = count;
        // The test runs before the decrement, so the body sees count down to 0 and the unsigned p
        // stops the loop before it can wrap.
        for (uint64_t p = count + 1; p-- > 0;)
        {
            if (p + 2 < count)
            {
                const uint32_t a = At(p), b = At(p + 1), c = At(p + 2);
                if (a != b && b != c && a != c)
                    next = p;
            }
            m_Next[p] = next;
        }
    }

    // Only for runs starting on a whole index.
    bool Covers(const SubMesh& subMesh) const { return subMesh.firstByte % m_Data.GetIndexSize() == 0; }

    // Needs Covers to be true for the sub-mesh, and count to be the number of its indices inside
    // the data. The jumps skip degenerate stretches, so the cost follows the triangles produced
    // and not the length of the strip.
    void Append(const SubMesh& subMesh, uint32_t count, dynamic_array<uint32_t>& out) const
    {
        // A strip starting past the data, cut short behind its back, has no entry in the table.
        if (count == 0)
            return;
        const uint64_t first = subMesh.firstByte / m_Data.GetIndexSize(), end = first + count;
        // The end marker equals the total index count, and end is no larger than that, so reaching
        // the marker fails the test and ends the loop.
        for (uint64_t p = m_Next[first]; p + 2 < end; p = m_Next[p + 1])
        {
            t_IndicesRead += 3;
            const uint32_t a = At(p), b = At(p + 1), c = At(p + 2);
            // Winding alternates from the sub-mesh's own start, while the table is shared by
            // strips with different starts. Position 2 is even for a strip starting at 0 but odd
            // for one starting at 1.
            const bool odd = ((p - first) & 1) != 0;
            out.push_back(odd ? b : a);
            out.push_back(odd ? a : b);
            out.push_back(c);
        }
    }

private:
    uint32_t At(uint64_t i) const
    {
        return m_Data.GetIndexSize() == 4 ? LoadIndex<uint32_t>(m_Data.m_IndexBuffer.data(), i) : LoadIndex<uint16_t>(m_Data.m_IndexBuffer.data(), i);
    }

    // Held by reference, and the table describes the bytes as they were at construction. The data
    // must outlive this object, and its indices must not change while the table is in use.
    const SharedMeshData& m_Data;
    dynamic_array<uint64_t> m_Next;
};

// Appends behind what `out` already holds, as a triangle list. The strip table is optional: with
// or without it the same triangles come out in the same order, so passing one is purely a matter
// of speed.
AppendStatus AppendSubMeshTriangles(const SharedMeshData& data, dynamic_array<uint32_t>& out, uint32_t subMeshIndex, bool applyBaseVertex,
                                    const StripTriangles* strips = nullptr)
{
    if (subMeshIndex >= data.m_SubMeshes.size())
        return kAppendBadSubMesh;
    const SubMesh& subMesh = data.m_SubMeshes[subMeshIndex];
    // Refused before reading: thousands of point sub-meshes may name the same indices.
    if (subMesh.topology != kPrimitiveTriangles && subMesh.topology != kPrimitiveQuads && subMesh.topology != kPrimitiveTriangleStrip)
        return kAppendBadTopology;
    // Remembers where this sub-mesh's output begins, so that the base vertex is not added to
    // triangles of sub-meshes appended earlier.
    const size_t start = out.size();
    // A strip that starts in the middle of an index has no table position and falls through to the
    // plain walk below.
    if (subMesh.topology == kPrimitiveTriangleStrip && strips != nullptr && strips->Covers(subMesh))
    {
        strips->Append(subMesh, data.GetIndexCountInside(subMesh), out);
        if (applyBaseVertex && subMesh.baseVertex != 0)
            for (size_t i = start; i < out.size(); ++i)
                out[i] += subMesh.baseVertex;
        return kAppendSuccess;
    }
    const dynamic_array<uint32_t> indices = ReadIndices(data, subMesh);
    const uint32_t n = static_cast<uint32_t>(indices.size());
    switch (subMesh.topology)
    {
        case kPrimitiveTriangles:
            // Whole triangles only: callers size their arrays by the triangle count.
            for (uint32_t i = 0; i < n / 3 * 3; ++i)
                out.push_back(indices[i]);
            break;
        case kPrimitiveQuads:
            // Each quad is split along its first and third corner: 10 11 12 13 becomes 10 11 12
            // and 10 12 13. One to three leftover indices are dropped.
            for (uint32_t q = 0; q + 4 <= n; q += 4)
                for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                    out.push_back(indices[q + k]);
            break;
        case kPrimitiveTriangleStrip:
            // Written as j + 2 < n because n - 2 would wrap for strips of fewer than two indices.
            for (uint32_t j = 0; j + 2 < n; ++j)
            {
                const uint32_t a = indices[j], b = indices[j + 1], c = indices[j + 2];
                if (a == b || b == c || a == c)
                    continue;
                // Swapping the first two corners of odd triangles keeps the facing uniform: the
                // strip 0 1 2 3 gives 0 1 2 and 2 1 3. Skipped triangles still advance j, so they
                // count towards the parity.
                const bool odd = (j & 1) != 0;
                out.push_back(odd ? b : a);
                out.push_back(odd ? a : b);
                out.push_back(c);
            }
            break;
        default: return kAppendBadTopology;
    }
    if (applyBaseVertex && subMesh.baseVertex != 0)
        for (size_t i = start; i < out.size(); ++i)
            out[i] += subMesh.baseVertex;
    return kAppendSuccess;
}

// The index data size once sub-mesh `info`, in data of `size` bytes, holds `count`
// indices of `w` bytes. A range that already lies (partly) outside the data only
// moves the bytes inside it.
uint64_t SizeAfterWrite(const SubMesh& info, uint64_t size, uint32_t w, uint32_t count)
{
    // Multiplied in 64 bits, since a 32-bit index count times 4 bytes can exceed 32 bits.
    const uint64_t oldBytes = uint64_t(w) * info.indexCount;
    const uint64_t newBytes = uint64_t(w) * count;
    const uint64_t start = std::min<uint64_t>(info.firstByte, size);
    const uint64_t oldEnd = std::min<uint64_t>(start + oldBytes, size);
    // Take 24 bytes, and a sub-mesh of six 16-bit indices at byte 12. Writing 3 indices gives 24 -
    // 6 = 18, writing 9 gives 24 + 6 = 30. If it starts at byte 20 instead, only 4 of its bytes
    // exist, so writing 3 removes 4 and not 6.
    return newBytes <= oldBytes ? size - std::min(oldBytes - newBytes, oldEnd - start) : size + (newBytes - oldBytes);
}

// The index data size once the sub-meshes from `count` on are dropped. A script
// may place a kept sub-mesh behind a dropped one: the cut spares its indices.
uint64_t SizeAfterCut(const SharedMeshData& data, size_t count)
{
    // There must be a sub-mesh at position `count`, so this is for real cuts only. With 16-bit
    // indices, a kept sub-mesh of 6 at byte 24 raises a cut that would start at byte 0 to byte 36.
    uint64_t cut = data.m_SubMeshes[count].firstByte;
    for (size_t s = 0; s < count; ++s)
        cut = std::max(cut, data.m_SubMeshes[s].firstByte + uint64_t(data.GetIndexSize()) * data.m_SubMeshes[s].indexCount);
    // A kept sub-mesh may claim more than the buffer holds. The cap makes sure that a cut does not
    // grow the data.
    return std::min<uint64_t>(cut, data.m_IndexBuffer.size());
}

// Tested before anything moves, so that a refused write leaves the data and the sub-meshes as they were.
bool RefusesIndexStart(const SubMesh& info, uint64_t size, uint32_t w, uint32_t count, uint32_t subMesh, int32_t instanceID)
{
    // The write must end inside the resized data. With 24 bytes of 16-bit indices, an empty
    // sub-mesh at byte 24 can take 3 indices, since 30 <= 30. At byte 30 it would end at 36 while
    // the data grows only to 30, so it is refused.
    if (uint64_t(info.firstByte) + uint64_t(w) * count <= SizeAfterWrite(info, size, w, count))
        return false;
    LogScriptFormat(kLogError, instanceID,
                    "Mesh::SetIndexData on submesh #%d has invalid indexStart. You might have used indices that overlap with another SubMesh "
                    "during a previous SetSubSmesh call. For more information, check the warnings in the Console window.",
                    int(subMesh));
    return true;
}

// T is the stored width and source16 tells the width of the source. Equal widths are copied as one
// block. Narrowing keeps the low 16 bits, so larger values have to be ruled out earlier, as
// SetIndices does unless told not to check.
template<typename T>
void WriteIndices(uint8_t* destination, const void* source, bool source16, uint32_t count)
{
    if (source16 == (sizeof(T) == 2))
    {
        std::memcpy(destination, source, sizeof(T) * size_t(count));
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const T narrowed = static_cast<T>(source16 ? LoadIndex<uint16_t>(source, i) : LoadIndex<uint32_t>(source, i));
        std::memcpy(destination + sizeof(T) * i, &narrowed, sizeof(T));
    }
}
}  // namespace

// A running total that is not reset here. The cost of an operation is the difference between a
// reading before it and one after it, both on the same thread.
uint64_t IndicesReadOnThisThread() { return t_IndicesRead; }

// Turns the status into a log message and a bool. On failure `triangles` keeps exactly what it
// held before the call.
bool Mesh::AppendTriangles(dynamic_array<uint32_t>& triangles, uint32_t subMesh, bool applyBaseVertex) const
{
    switch (AppendSubMeshTriangles(*m_SharedMeshData, triangles, subMesh, applyBaseVertex))
    {
        case kAppendBadSubMesh:
            LogScriptFormat(kLogError, GetInstanceID(), "Failed getting triangles. Submesh index is out of bounds.");
            return false;
        case kAppendBadTopology:
            LogScriptFormat(kLogError, GetInstanceID(), "Failed getting triangles. Submesh topology is lines or points.");
            return false;
        default: return true;
    }
}

// Clears first, so a refused sub-mesh leaves an empty array and not the result of an earlier call.
bool Mesh::GetTriangles(dynamic_array<uint32_t>& triangles, uint32_t subMesh, bool applyBaseVertex) const
{
    triangles.clear();
    return AppendTriangles(triangles, subMesh, applyBaseVertex);
}

void Mesh::GetAllTriangles(dynamic_array<uint32_t>& triangles) const
{
    triangles.clear();
    const SharedMeshData& data = *m_SharedMeshData;
    // The table pays off once strips read more indices than the data holds.
    uint64_t stripIndices = 0;
    for (const SubMesh& subMesh : data.m_SubMeshes)
        stripIndices += subMesh.topology == kPrimitiveTriangleStrip ? data.GetIndexCountInside(subMesh) : 0;
    std::optional<StripTriangles> strips;
    // Building the table itself walks the whole data, so it takes more than twice the data in
    // strip reads to justify it. With 1000 indices stored, two strips over all of them (2000) do
    // without it and three (3000) build it.
    if (stripIndices > 2 * uint64_t(data.m_IndexBuffer.size() / data.GetIndexSize()))
        strips.emplace(data);
    for (uint32_t s = 0; s < GetSubMeshCount(); ++s)
    {
        // On failure nothing was appended, so the second call repeats the refusal just to log it,
        // and the loop goes on with the next sub-mesh.
        if (AppendSubMeshTriangles(data, triangles, s, true, strips ? &*strips : nullptr) != kAppendSuccess)
            AppendTriangles(triangles, s, true);
    }
}

// Gives the indices as stored, with no conversion to triangles, so quads, strips, lines and points
// come back in their own layout.
void Mesh::GetIndices(dynamic_array<uint32_t>& indices, uint32_t subMesh, bool applyBaseVertex) const
{
    indices.clear();
    if (subMesh >= GetSubMeshCount())
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Failed getting mesh indices. Submesh index (%i) is out of bounds, should be below %i.",
                        int(subMesh), int(GetSubMeshCount()));
        return;
    }
    const SubMesh& info = GetSubMesh(subMesh);
    const uint32_t base = applyBaseVertex ? info.baseVertex : 0;
    ForEachIndex(*m_SharedMeshData, info, [&](uint32_t, uint32_t index) { indices.push_back(index + base); });
}

// The destination needs room for the sub-mesh's indices. Entries for indices that lie outside the
// data are not written and keep their old content.
void Mesh::GetIndicesUInt16(uint16_t* destination, uint32_t subMesh, bool applyBaseVertex) const
{
    const SubMesh& info = GetSubMesh(subMesh);
    // The sum is kept in 16 bits and wraps: index 65535 with base vertex 2 is written as 1.
    const uint16_t base = static_cast<uint16_t>(applyBaseVertex ? info.baseVertex : 0);
    ForEachIndex(*m_SharedMeshData, info, [&](uint32_t i, uint32_t index) { destination[i] = static_cast<uint16_t>(uint16_t(index) + base); });
}

void Mesh::GetIndicesUInt32(uint32_t* destination, uint32_t subMesh, bool applyBaseVertex) const
{
    const SubMesh& info = GetSubMesh(subMesh);
    const uint32_t base = applyBaseVertex ? info.baseVertex : 0;
    ForEachIndex(*m_SharedMeshData, info, [&](uint32_t i, uint32_t index) { destination[i] = index + base; });
}

uint32_t Mesh::GetSubMeshTriangleCount(uint32_t subMesh) const
{
    const SubMesh& info = GetSubMesh(subMesh);
    switch (info.topology)
    {
        case kPrimitiveTriangles: return info.indexCount / 3;
        // Dividing before doubling drops an incomplete quad: 10 indices make 2 quads and so 4
        // triangles.
        case kPrimitiveQuads: return info.indexCount / 4 * 2;
        case kPrimitiveTriangleStrip:
        {
            // The index count alone cannot tell how many strip triangles are degenerate, so the
            // indices are read and tested as in AppendSubMeshTriangles. This makes the call linear
            // in the strip's length, unlike the other topologies.
            const dynamic_array<uint32_t> indices = ReadIndices(*m_SharedMeshData, info);
            uint32_t count = 0;
            for (size_t j = 0; j + 2 < indices.size(); ++j)
                count += indices[j] != indices[j + 1] && indices[j + 1] != indices[j + 2] && indices[j] != indices[j + 2] ? 1 : 0;
            return count;
        }
        default: return 0;
    }
}

// Points into the shared buffer, so the pointer is good only until the index data is resized or
// replaced. A sub-mesh starting at or past the end gives null.
const uint8_t* Mesh::GetSubMeshIndexData(uint32_t subMesh) const
{
    const SubMesh& info = GetSubMesh(subMesh);
    return info.firstByte < m_SharedMeshData->m_IndexBuffer.size() ? m_SharedMeshData->m_IndexBuffer.data() + info.firstByte : nullptr;
}

bool Mesh::IndicesWithinVertexCount(uint32_t vertexCount) const
{
    for (const SubMesh& info : m_SharedMeshData->m_SubMeshes)
    {
        bool within = true;
        // Added in 64 bits, so that a large index plus the base vertex cannot wrap round to a
        // small, valid-looking vertex. The visitor cannot stop the walk, so `within` stays false
        // once an index fails.
        ForEachIndex(*m_SharedMeshData, info, [&](uint32_t, uint32_t index) { within = within && uint64_t(index) + info.baseVertex < vertexCount; });
        if (!within)
            return false;
    }
    return true;
}

// Validates, writes, then refreshes the sub-mesh's vertex range and bounds. The refusals come
// before the index data is changed, so a false result leaves indices and sub-meshes as they were.
bool Mesh::SetIndices(const void* indices, uint32_t count, uint32_t subMesh, int32_t topology, int32_t options, uint32_t baseVertex)
{
    UnshareMeshData();
    const bool sizesOnly = (options & kIndexSizesOnly) != 0;
    if (indices == nullptr && count != 0 && !sizesOnly)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "failed setting triangles. triangles is NULL");
        return false;
    }
    const bool oneSubMesh = (options & kIndexOneSubMeshFirst) != 0;
    // Under kIndexOneSubMeshFirst just sub-mesh 0 is accepted, but it need not exist yet:
    // SetSubMeshCount below creates it on a mesh that has none.
    if (oneSubMesh ? subMesh != 0 : subMesh >= GetSubMeshCount())
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Failed setting triangles. Submesh index is out of bounds.");
        return false;
    }
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.");
        return false;
    }
    if (!sizesOnly && !(options & kIndexDontCheckRange))
    {
        // Every index is in range exactly when the largest one is.
        const IndexRange given = FindIndexRange(indices, (options & kIndexSource16Bit) != 0, count);
        const uint64_t vertexCount = GetVertexCount();
        // The base vertex counts too: with 100 vertices and base vertex 90, index 9 passes and
        // index 10 is refused. The 64-bit sum keeps a large base from wrapping.
        if (count != 0 && uint64_t(given.highest) + baseVertex >= vertexCount)
        {
            LogScriptFormat(kLogError, GetInstanceID(),
                            "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: %d, VertexCount: %d",
                            int(count), int(vertexCount));
            return false;
        }
        // Stored in 16 bits, index 70000 would become 4464 and draw another vertex.
        if (count != 0 && m_SharedMeshData->GetIndexSize() == 2 && given.highest > 0xFFFF)
        {
            LogScriptFormat(kLogError, GetInstanceID(),
                            "Failed setting triangles. Some indices are above 65535, which the mesh's UInt16 index format cannot hold. Use the "
                            "UInt32 index format.");
            return false;
        }
    }
    if (oneSubMesh)
    {
        // Sub-mesh 0 as the cut leaves it, so that a range it cannot take is refused before the cut.
        const SharedMeshData& data = *m_SharedMeshData;
        const uint64_t size = data.m_IndexBuffer.size();
        SubMesh first;
        // A mesh without sub-meshes is judged by the one SetSubMeshCount would append: empty and
        // starting at the end of the data.
        first.firstByte = static_cast<uint32_t>(size);
        if (!data.m_SubMeshes.empty())
            first = data.m_SubMeshes[0];
        const uint64_t cutSize = data.m_SubMeshes.size() > 1 ? SizeAfterCut(data, 1) : size;
        if (!sizesOnly && RefusesIndexStart(first, cutSize, data.GetIndexSize(), count, 0, GetInstanceID()))
            return false;
        SetSubMeshCount(1, true);
    }
    IndexRange stored;
    if (!WriteIndexData(subMesh, count, indices, topology, options, &stored))
        return false;

    // Looked up after the write, because SetSubMeshCount may have resized the array and left an
    // earlier reference dangling.
    SubMesh& info = m_SharedMeshData->m_SubMeshes[subMesh];
    if (options & kIndexWholeMesh)
    {
        // The whole-mesh case takes the full vertex count and the mesh's own bounds as they stand,
        // so neither has to be worked out from the indices.
        SubMesh& first = m_SharedMeshData->m_SubMeshes[0];
        first.baseVertex = baseVertex;
        first.firstVertex = 0;
        first.vertexCount = GetVertexCount();
        first.localAABB = m_LocalAABB;
    }
    else
    {
        info.baseVertex = baseVertex;
        // With sizes only, `stored` was not filled in, so the range is read back from the buffer.
        // With no indices, UpdateSubMeshVertexRange also resets the base vertex set just above to
        // 0.
        if (sizesOnly || count == 0)
            UpdateSubMeshVertexRange(subMesh);
        else
            SetSubMeshVertexRange(info, stored);
        if (!(options & kIndexDontRecalculateBounds))
        {
            RecalculateSubMeshBounds(*m_SharedMeshData, subMesh, this);
            NotifyBoundsChanged();
        }
    }
    SetChannelsDirty(0, true, 0);
    return true;
}

// The flag is inverted on the way: calculateBounds false sets kIndexDontRecalculateBounds.
// kIndexDontCheckRange is left out, so the indices are tested against the vertex count.
bool Mesh::SetIndicesUInt32(const uint32_t* indices, uint32_t count, uint32_t subMesh, int32_t topology, bool calculateBounds, uint32_t baseVertex)
{
    const int32_t options = kIndexMarkCollisionDirty | (calculateBounds ? 0 : kIndexDontRecalculateBounds);
    return SetIndices(indices, count, subMesh, topology, options, baseVertex);
}

bool Mesh::SetIndicesUInt16(const uint16_t* indices, uint32_t count, uint32_t subMesh, int32_t topology, bool calculateBounds, uint32_t baseVertex)
{
    const int32_t options = kIndexSource16Bit | kIndexMarkCollisionDirty | (calculateBounds ? 0 : kIndexDontRecalculateBounds);
    return SetIndices(indices, count, subMesh, topology, options, baseVertex);
}

// Writes the indices and nothing more: base vertex, vertex range and bounds stay as they were, and
// index values are not compared with the vertex count. Callers that need those go through
// SetIndices.
bool Mesh::SetIndexData(uint32_t subMesh, uint32_t count, const void* indices, int32_t topology, int32_t options)
{
    return WriteIndexData(subMesh, count, indices, topology, options, nullptr);
}

// `subMesh` must exist, as it is used without a test. `range`, when given, receives the lowest and
// highest index stored, but not under kIndexSizesOnly, which returns before any index is copied.
bool Mesh::WriteIndexData(uint32_t subMesh, uint32_t count, const void* indices, int32_t topology, int32_t options, IndexRange* range)
{
    UnshareMeshData();
    SharedMeshData& data = *m_SharedMeshData;
    dynamic_array<uint8_t>& buffer = data.m_IndexBuffer;
    SubMesh& info = data.m_SubMeshes[subMesh];
    const uint32_t w = data.GetIndexSize();
    const uint64_t size = buffer.size();
    if (!(options & kIndexSizesOnly) && RefusesIndexStart(info, size, w, count, subMesh, GetInstanceID()))
        return false;
    const uint64_t newSize = SizeAfterWrite(info, size, w, count);
    const uint64_t start = std::min<uint64_t>(info.firstByte, size);
    if (newSize < size)
    {
        const uint64_t removed = size - newSize;
        // Closes the gap before the buffer shrinks, or the tail would be lost. The bytes dropped
        // are the first ones of the old range: cutting six indices to three under kIndexSizesOnly
        // keeps the last three.
        std::memmove(buffer.data() + start, buffer.data() + start + removed, size - start - removed);
        buffer.resize_uninitialized(newSize);
    }
    else if (newSize > size)
    {
        const uint64_t oldEnd = std::min<uint64_t>(start + uint64_t(w) * info.indexCount, size);
        const uint64_t delta = newSize - size;
        // Grown before the tail moves up into the new room. The buffer address is fetched again
        // afterwards because growing may reallocate.
        buffer.resize_uninitialized(newSize);
        std::memmove(buffer.data() + oldEnd + delta, buffer.data() + oldEnd, size - oldEnd);
        // The opened gap still holds old bytes. Zeroing it makes the added indices 0 when
        // kIndexSizesOnly leaves them unwritten.
        std::memset(buffer.data() + oldEnd, 0, delta);
    }
    info.indexCount = count;
    info.topology = topology;
    // Later sub-meshes are packed one behind another, whatever starts they had. If sub-mesh 0 at
    // byte 0 now has nine 16-bit indices and sub-mesh 1 has six, they are placed at bytes 18 and
    // 30. Earlier sub-meshes are not touched.
    for (size_t i = subMesh + 1; i < data.m_SubMeshes.size(); ++i)
        data.m_SubMeshes[i].firstByte = data.m_SubMeshes[i - 1].firstByte + w * data.m_SubMeshes[i - 1].indexCount;
    if (options & kIndexSizesOnly)
        return true;
    const bool source16 = (options & kIndexSource16Bit) != 0;
    uint8_t* destination = buffer.data() + info.firstByte;
    // With equal widths, one pass both copies and finds the range. Otherwise the indices are
    // converted first and the range is taken from the stored values.
    if (range != nullptr && source16 == (w == 2))
        *range = CopyIndicesFindingRange(destination, indices, source16, count);
    else
    {
        if (w == 4)
            WriteIndices<uint32_t>(destination, indices, source16, count);
        else
            WriteIndices<uint16_t>(destination, indices, source16, count);
        if (range != nullptr)
            *range = FindIndexRange(destination, w == 2, count);
    }
    return true;
}

// Changes the byte size alone: no sub-mesh is adjusted, and added bytes hold no defined value
// until they are written.
void Mesh::ResizeIndices(uint32_t count)
{
    const size_t bytes = size_t(m_SharedMeshData->GetIndexSize()) * count;
    if (bytes == m_SharedMeshData->m_IndexBuffer.size())
        return;
    UnshareMeshData();
    m_SharedMeshData->m_IndexBuffer.resize_uninitialized(bytes);
}

// The stored bytes would be misread at another width, so a change of format discards the indices
// and leaves one default sub-mesh. Setting the current format again keeps everything.
void Mesh::SetIndexFormat(int32_t format)
{
    if (format == m_SharedMeshData->m_IndexFormat)
        return;
    UnshareMeshData();
    m_SharedMeshData->m_SubMeshes.clear();
    m_SharedMeshData->m_SubMeshes.push_back(SubMesh());
    m_SharedMeshData->m_IndexBuffer.clear();
    m_SharedMeshData->m_IndexFormat = format;
}

void Mesh::SetSubMeshCount(size_t count, bool recalculateBounds)
{
    UnshareMeshData();
    SharedMeshData& data = *m_SharedMeshData;
    const size_t current = data.m_SubMeshes.size();
    if (count == 0)
    {
        data.m_IndexBuffer.clear();
        data.m_SubMeshes.clear();
    }
    else if (count < current)
    {
        // The data is cut first, because SizeAfterCut reads the first sub-mesh to be dropped,
        // which is gone after the resize.
        data.m_IndexBuffer.resize_uninitialized(static_cast<size_t>(SizeAfterCut(data, count)));
        data.m_SubMeshes.resize(count);
    }
    else if (count > current)
    {
        SubMesh appended;
        // New sub-meshes start at the end of the data, which is a start that RefusesIndexStart
        // accepts for a first write.
        appended.firstByte = static_cast<uint32_t>(data.m_IndexBuffer.size());
        data.m_SubMeshes.resize_initialized(count, appended);
        if (recalculateBounds)
            RecalculateBounds(0);
    }
}

void Mesh::UpdateSubMeshVertexRange(uint32_t subMesh)
{
    UnshareMeshData();
    SubMesh& info = m_SharedMeshData->m_SubMeshes[subMesh];
    if (info.indexCount == 0)
    {
        info.baseVertex = info.firstVertex = info.vertexCount = 0;
        return;
    }
    const SharedMeshData& data = *m_SharedMeshData;
    const uint32_t count = data.GetIndexCountInside(info);
    // A sub-mesh with indices that all lie outside the data passes null and a count of 0, so no
    // pointer past the buffer is formed.
    const uint8_t* first = count != 0 ? data.m_IndexBuffer.data() + info.firstByte : nullptr;
    SetSubMeshVertexRange(info, FindIndexRange(first, data.GetIndexSize() == 2, count));
}

// True when the sub-meshes follow one another in order, without overlap and inside the data. Gaps
// between them are allowed, and an empty sub-mesh must keep the order too.
bool Mesh::ValidateSubMeshIndexRanges() const
{
    const SharedMeshData& data = *m_SharedMeshData;
    const uint64_t w = data.GetIndexSize();
    // Rounded down to whole indices: 7 bytes of 16-bit data give a limit of 6.
    const uint64_t limit = w * (data.m_IndexBuffer.size() / w);
    uint64_t end = 0;
    for (const SubMesh& info : data.m_SubMeshes)
    {
        if (info.firstByte < end || info.firstByte + w * info.indexCount > limit)
            return false;
        end = info.firstByte + w * info.indexCount;
    }
    return true;
}
