// Scripts sizing and filling a mesh's index buffer directly and describing
// its sub-meshes: what is stored, what is recomputed, and every refusal.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/tests/TakeExceptionMessage.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/String.h"

namespace
{
// Sets only the index range and the topology. A test that depends on the vertex range or the base
// vertex fills that in on the returned value before passing it on.
SubMeshDescriptor Descriptor(int32_t start, int32_t count, int32_t topology = kPrimitiveTriangles)
{
    SubMeshDescriptor d;
    d.indexStart = start;
    d.indexCount = count;
    d.topology = topology;
    return d;
}

// Five vertices on a line and nine 16-bit indices over them.
void MakeStrip(Mesh& mesh)
{
    // The x coordinate equals the vertex number, so expected bounds can be worked out from the
    // indices: vertices 2 to 4 have their centre at x = 3.
    const float positions[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
    mesh.SetVertices(positions, 5, 0);
    // Triangle t names vertices t to t + 2, so neighbouring triangles share vertices and each
    // third of the buffer has its own vertex range. The nine indices take 18 bytes, which the byte
    // offsets expected in the tests below rest on.
    const uint16_t indices[] = {0, 1, 2, 1, 2, 3, 2, 3, 4};
    mesh.SetIndicesUInt16(indices, 9, 0, kPrimitiveTriangles, true, 0);
}
} // namespace

// Follows one mesh through both ways of describing sub-meshes, first one at a time and then as a
// whole array, and checks how each treats a vertex range that disagrees with the indices.
TEST_F(MeshTest, SubMeshDescriptorsAreStoredAndReadBack)
{
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    // The second sub-mesh has to exist before it can be described: SetSubMesh refuses an index
    // that is not below the current count.
    mesh.SetSubMeshCount(2, false);
    ScriptingExceptionPtr exception;

    // Ranges recomputed from the indices unless the options keep the given ones.
    SubMeshDescriptor given = Descriptor(6, 3);
    given.firstVertex = 0;
    // Wrong on purpose. Indices 6 to 8 are 2, 3, 4, so a recomputed range starts at vertex 2 and
    // holds 3 vertices, while a kept one still says 1.
    given.vertexCount = 1;
    SetSubMesh(mesh, 1, given, 0, &exception);
    ASSERT_EQ(TakeExceptionMessage(exception), "");
    EXPECT_EQ(mesh.GetSubMesh(1).firstVertex, 2u);
    EXPECT_EQ(mesh.GetSubMesh(1).vertexCount, 3u);
    EXPECT_EQ(mesh.GetSubMesh(1).localAABB.m_Center.x, 3.0f);
    // Same descriptor, but now the option keeps the caller's vertex range, so the count of 3
    // worked out by the previous call is replaced by the given 1.
    SetSubMesh(mesh, 1, given, kMeshUpdateDontRecalculateBounds, &exception);
    EXPECT_EQ(mesh.GetSubMesh(1).vertexCount, 1u);

    SubMeshDescriptor read;
    GetSubMesh(mesh, 1, read, &exception);
    EXPECT_EQ(read.indexStart, 6);
    // The descriptor counts in indices, the mesh's own record in bytes: index 6 of a 16-bit buffer
    // starts at byte 6 * 2 = 12.
    EXPECT_EQ(mesh.GetSubMesh(1).firstByte, 12u);
    EXPECT_EQ(read.indexCount, 3);
    // Index 2 is one past the last of two sub-meshes, the nearest value that must be refused.
    GetSubMesh(mesh, 2, read, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Invalid submesh index - got 2, should be [0,2)");

    // All at once: ranges always recomputed, from the array's start on.
    SubMeshDescriptor all[3] = {Descriptor(0, 9), Descriptor(0, 3), Descriptor(3, 6)};
    // A count the recomputation has to replace. The option passed below would keep it in
    // SetSubMesh, but here indices 0, 1, 2 give 3 vertices all the same.
    all[1].vertexCount = 99;
    // Start 1 and count 2 skip all[0], so all[1] becomes sub-mesh 0 and all[2] becomes sub-mesh 1.
    // The latter covers indices 1, 2, 3, 2, 3, 4, hence first vertex 1 and 4 vertices.
    SetAllSubMeshesAtOnce(mesh, all, 1, 2, kMeshUpdateDontRecalculateBounds, &exception);
    ASSERT_EQ(TakeExceptionMessage(exception), "");
    ASSERT_EQ(mesh.GetSubMeshCount(), 2u);
    EXPECT_EQ(mesh.GetSubMesh(0).vertexCount, 3u);
    EXPECT_EQ(mesh.GetSubMesh(1).firstVertex, 1u);
    EXPECT_EQ(mesh.GetSubMesh(1).vertexCount, 4u);
}

// A vertex range kept as the script gave it may run past the vertices; the
// mesh keeps it, and so must a copy of the mesh, not come out empty.
TEST_F(MeshTest, ACopyKeepsAGivenVertexRangePastTheVertices)
{
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    mesh.SetSubMeshCount(2, false);
    SubMeshDescriptor given = Descriptor(6, 3);
    // The mesh has 5 vertices, so a range of 9 runs past them whatever its first vertex is.
    // Keeping it needs the option below, since recomputing would replace it with 3.
    given.vertexCount = 9;
    ScriptingExceptionPtr exception;
    SetSubMesh(mesh, 1, given, kMeshUpdateDontRecalculateBounds, &exception);
    ASSERT_EQ(TakeExceptionMessage(exception), "");

    Mesh& owner = NewMesh();
    // Capturing starts before the copy is made, so that a complaint about damaged data during the
    // copy is seen.
    LogCapture log;
    Mesh& copy = Adopt(Mesh::GetInstantiatedMesh(&mesh, owner));
    // The result must be a separate mesh. Were it the source itself, all the comparisons that
    // follow would hold without anything having been copied.
    ASSERT_NE(&copy, &mesh);
    EXPECT_FALSE(log.Contains("damaged"));
    EXPECT_EQ(copy.GetVertexCount(), 5u);
    ASSERT_EQ(copy.GetSubMeshCount(), 2u);
    EXPECT_EQ(copy.GetTotalIndexCount(), 9u);
    EXPECT_EQ(copy.GetSubMesh(1).firstByte, mesh.GetSubMesh(1).firstByte);
    EXPECT_EQ(copy.GetSubMesh(1).vertexCount, 9u);
}

// A range set without validation may name index data the mesh never made:
// its bounds hold no vertex, and working them out reads nothing.
TEST_F(MeshTest, BoundsOfASubMeshRangeOverNoIndexDataAreEmpty)
{
    Mesh& mesh = NewMesh();
    // No coordinate is zero, so a centre or extent of zero further down shows that neither vertex
    // was taken into the bounds.
    const float positions[] = {1, 2, 3, 4, 5, 6};
    mesh.SetVertices(positions, 2, 0);
    mesh.SetSubMeshCount(1, false);
    ScriptingExceptionPtr exception;
    // Validation is off but recalculation is not, so SetSubMesh itself has to work out bounds for
    // indices 23 to 25 of a mesh that has no indices.
    SetSubMesh(mesh, 0, Descriptor(23, 3), kMeshUpdateDontValidateIndices, &exception);
    ASSERT_EQ(TakeExceptionMessage(exception), "");
    ASSERT_EQ(mesh.GetTotalIndexCount(), 0u);
    EXPECT_EQ(mesh.GetSubMesh(0).localAABB.m_Extent.x, 0.0f);
    // The second way to the same calculation: an explicit request on the stored range has to cope
    // with the absent index data just as SetSubMesh did.
    mesh.RecalculateBounds(0);
    EXPECT_EQ(mesh.GetSubMesh(0).localAABB.m_Center.x, 0.0f);
    EXPECT_EQ(mesh.GetSubMesh(0).localAABB.m_Extent.x, 0.0f);
}

// Runs all refusals against one mesh, so the steps build on each other: a refused call must leave
// the two sub-meshes in place for the next one, and accepted calls leave their ranges stored.
TEST_F(MeshTest, SubMeshDescriptorsThatCannotApplyAreRefused)
{
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    mesh.SetSubMeshCount(2, false);
    ScriptingExceptionPtr exception;

    struct Case
    {
        int32_t subMesh;
        SubMeshDescriptor descriptor;
        int32_t options;
        // The exact exception text; an empty string means the call must be accepted.
        const char* message;
    };
    // With 9 indices, start 6 and count 4 end at 10, one too far. The same descriptor is accepted
    // once validation is switched off, which shows that the range check belongs to that option.
    // The last entry leaves bounds recalculation on, so the mesh has to cope with walking a range
    // that starts far beyond its buffer.
    const Case single[] = {
        {2, Descriptor(0, 3), 0, "Invalid submesh index - got 2, should be [0,2)"},
        {-1, Descriptor(0, 3), 0, "Invalid submesh index - got -1, should be [0,2)"},
        {0, Descriptor(0, 3, kPrimitiveTriangleStrip), 0, "Triangle strip topology is not supported in SetSubMesh"},
        {0, Descriptor(6, 4), 0, "Invalid submesh index start/count values (got start=6 count=4, mesh has 9 indices)"},
        {0, Descriptor(-1, 2), 0, "Invalid submesh index start/count values (got start=-1 count=2, mesh has 9 indices)"},
        {0, Descriptor(6, 4), kMeshUpdateDontValidateIndices | kMeshUpdateDontRecalculateBounds, ""},
        // Unchecked ranges whose end lies past every 32-bit index: stored, read nowhere.
        {0, Descriptor(INT32_MAX, INT32_MAX), kMeshUpdateDontValidateIndices | kMeshUpdateDontRecalculateBounds, ""},
        {1, Descriptor(INT32_MAX, 2), kMeshUpdateDontValidateIndices, ""},
    };
    for (const Case& c : single)
    {
        SetSubMesh(mesh, c.subMesh, c.descriptor, c.options, &exception);
        // Taking the message after each case keeps one case's exception from being mistaken for
        // the next one's.
        EXPECT_EQ(TakeExceptionMessage(exception), c.message);
    }

    // Element 0 is valid, element 1 has the unknown topology 6 and element 2 is a strip. The first
    // call therefore gets past element 0 and stops at element 1.
    SubMeshDescriptor all[3] = {Descriptor(0, 3), Descriptor(3, 3, 6), Descriptor(0, 3, kPrimitiveTriangleStrip)};
    SetAllSubMeshesAtOnce(mesh, all, 0, 3, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "1-th submesh descriptor has invalid topology (6).");
    // The number in the message is the position in the caller's array, not in the part passed:
    // start 2 with count 1 reports element 2, not 0.
    SetAllSubMeshesAtOnce(mesh, all, 2, 1, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "2-th submesh descriptor has triangles strip topology, which is no longer supported.");
    // One index more than the mesh has. This check gives the same message as SetSubMesh does,
    // without naming the element.
    all[0].indexCount = 10;
    SetAllSubMeshesAtOnce(mesh, all, 0, 1, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Invalid submesh index start/count values (got start=0 count=10, mesh has 9 indices)");
    // The refused calls asked for 3, 1 and 1 sub-meshes. The count of 2 shows that descriptors are
    // checked before the old list is replaced.
    EXPECT_EQ(mesh.GetSubMeshCount(), 2u);
    // A script's native array comes with a start and a count that no length bounds:
    // a negative one, or an end past 32 bits, describes no descriptors at all.
    for (const auto& [start, count] : {std::pair{0, -1}, std::pair{-1, 1}, std::pair{INT32_MAX, 1}, std::pair{INT32_MIN, 0}})
    {
        // Switching off index validation does not switch off this check, which concerns the
        // descriptor array and not the index buffer. A negative start is refused even with a count
        // of 0.
        SetAllSubMeshesAtOnce(mesh, all, start, count, kMeshUpdateDontValidateIndices, &exception);
        // The end is added in 64 bits, as the message must show it: start 2147483647 with count 1
        // reads "[2147483647, 2147483648)", which 32-bit addition could not give.
        EXPECT_EQ(TakeExceptionMessage(exception), "Sub-mesh descriptors [" + std::to_string(start) + ", " + std::to_string(int64_t(start) + count) +
                                                       ") are out of range.");
        EXPECT_EQ(mesh.GetSubMeshCount(), 2u);
    }

    // Overlapping ranges are stored, with one warning naming both sub-meshes.
    SetSubMesh(mesh, 0, Descriptor(3, 6), 0, &exception);
    // Capturing starts after sub-mesh 0 has been placed, so the single entry expected below comes
    // from the second call.
    LogCapture log;
    // Sub-mesh 0 holds indices 3 to 8 and this one takes 0 to 5, so they share 3 to 5. That is
    // legal, therefore a warning in the log and no exception.
    SetSubMesh(mesh, 1, Descriptor(0, 6), 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    ASSERT_EQ(log.entries().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the rest of its wording open.
    EXPECT_EQ(log.entries()[0].message.rfind("SetSubMesh #1 shares part of its index buffer with SubMesh #0.", 0), 0u);
    EXPECT_EQ(mesh.GetSubMesh(1).indexCount, 6u);

    log.Clear();
    // This entry point has no exception parameter. Its refusals show up in the log, and the
    // unchanged count proves that nothing was applied.
    SetSubMeshCountFromScript(mesh, -1);
    EXPECT_TRUE(log.Contains("subMeshCount can't be set to negative value"));
    EXPECT_EQ(mesh.GetSubMeshCount(), 2u);
    // One call of a script must not ask for more sub-mesh records than any buffer holds.
    log.Clear();
    SetSubMeshCountFromScript(mesh, INT32_MAX);
    EXPECT_TRUE(log.Contains("subMeshCount can't be set to 2147483647"));
    EXPECT_EQ(mesh.GetSubMeshCount(), 2u);
    // Counts well past what meshes use still apply.
    SetSubMeshCountFromScript(mesh, 5000);
    EXPECT_EQ(mesh.GetSubMeshCount(), 5000u);
}

// Fewer sub-meshes cut away the indices of those dropped; a kept sub-mesh that a
// script placed behind a dropped one keeps its indices.
TEST_F(MeshTest, DroppingSubMeshesKeepsTheIndicesOfThoseKept)
{
    // In order, dropping sub-mesh 1 frees indices 3 to 8 at the end and the buffer shrinks to 3.
    // In the other case the dropped indices 0 to 5 lie before the kept 6 to 8, so cutting at the
    // end would destroy the kept ones and all 9 have to stay.
    const struct
    {
        const char* name;
        SubMeshDescriptor first, second;
        std::vector<uint32_t> firstTriangles;
        uint32_t indicesLeft;
    } cases[] = {
        {"in order", Descriptor(0, 3), Descriptor(3, 6), {0, 1, 2}, 3},
        {"the kept one behind", Descriptor(6, 3), Descriptor(0, 6), {2, 3, 4}, 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeStrip(mesh);
        mesh.SetSubMeshCount(2, false);
        ScriptingExceptionPtr exception;
        SetSubMesh(mesh, 0, c.first, 0, &exception);
        SetSubMesh(mesh, 1, c.second, 0, &exception);
        ASSERT_EQ(TakeExceptionMessage(exception), "");

        SetSubMeshCountFromScript(mesh, 1);
        ASSERT_EQ(mesh.GetSubMeshCount(), 1u);
        EXPECT_EQ(mesh.GetTotalIndexCount(), c.indicesLeft);
        dynamic_array<uint32_t> triangles;
        EXPECT_TRUE(mesh.GetTriangles(triangles, 0, true));
        // Reading the triangles back proves that the kept range still points at its own data; the
        // total index count alone would not show that.
        EXPECT_EQ(std::vector<uint32_t>(triangles.begin(), triangles.end()), c.firstTriangles);
    }
}

// Indices for the whole mesh cut it to its first sub-mesh and write that one:
// they are taken wherever the cut leaves it, also behind a dropped one.
TEST_F(MeshTest, IndicesForTheWholeMeshAreTakenWhereTheCutLeavesTheFirstSubMesh)
{
    // The same two layouts as in the test above, but here the cut is part of writing indices. The
    // write lands at indices 0 to 2 in the first case and at 6 to 8 in the second.
    const struct
    {
        const char* name;
        SubMeshDescriptor first, second;
        uint32_t indicesLeft;
    } cases[] = {
        {"in order", Descriptor(0, 3), Descriptor(3, 6), 3},
        {"the first one behind", Descriptor(6, 3), Descriptor(0, 6), 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeStrip(mesh);
        mesh.SetSubMeshCount(2, false);
        ScriptingExceptionPtr exception;
        SetSubMesh(mesh, 0, c.first, 0, &exception);
        SetSubMesh(mesh, 1, c.second, 0, &exception);
        ASSERT_EQ(TakeExceptionMessage(exception), "");

        // Differs from both {0, 1, 2} and {2, 3, 4}, which the first sub-mesh holds beforehand, so
        // reading it back proves that the write took place.
        const uint16_t indices[] = {4, 3, 2};
        LogCapture log;
        // One flag gives the width of the source elements, the other asks for the mesh to be cut
        // to a single sub-mesh before the write. The three indices then have to fit the range the
        // cut left behind.
        EXPECT_TRUE(mesh.SetIndices(indices, 3, 0, kPrimitiveTriangles, kIndexSource16Bit | kIndexOneSubMeshFirst, 0));
        EXPECT_TRUE(log.entries().empty());
        ASSERT_EQ(mesh.GetSubMeshCount(), 1u);
        EXPECT_EQ(mesh.GetTotalIndexCount(), c.indicesLeft);
        dynamic_array<uint32_t> triangles;
        EXPECT_TRUE(mesh.GetTriangles(triangles, 0, true));
        EXPECT_EQ(std::vector<uint32_t>(triangles.begin(), triangles.end()), (std::vector<uint32_t>{4, 3, 2}));
    }
}

// Goes through the low-level route in order: size the buffer, fill part of it, then set indices
// the ordinary way. Each part uses the buffer the previous one left behind.
TEST_F(MeshTest, IndexBuffersAreSizedAndFilledDirectly)
{
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    ScriptingExceptionPtr exception;

    SetIndexBufferParams(mesh, 100, kIndexFormatUInt32, &exception);
    mesh.SetSubMeshCount(3, false);
    // Repeating the size and format the buffer already has must change nothing, so the three
    // sub-meshes survive. The next call changes the format, which brings the mesh back to one
    // sub-mesh over 100 * 2 = 200 bytes.
    SetIndexBufferParams(mesh, 100, kIndexFormatUInt32, &exception);
    EXPECT_EQ(mesh.GetSubMeshCount(), 3u);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 100u);
    SetIndexBufferParams(mesh, 100, kIndexFormatUInt16, &exception);
    EXPECT_EQ(mesh.GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh.GetSharedMeshData().m_IndexBuffer.size(), 200u);
    // A negative count gets the too-large message, and the buffer keeps its 100 indices.
    SetIndexBufferParams(mesh, -1, kIndexFormatUInt16, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception).rfind("Mesh index buffer is too large: max. ", 0), 0u);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 100u);

    // The source start of 1 used below skips the 7. It names no vertex either, so an ignored start
    // would be reported as element #0 with value 7.
    const uint16_t indices[] = {7, 0, 1, 5};
    // Reads 0, 1, 5 for mesh indices 10 to 12. The vertices are numbered 0 to 4, so the third
    // value is refused and reported by its place among the elements written.
    SetIndexBufferData(mesh, indices, 1, 10, 3, 2, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Index buffer element #2 (value 5) is out of bounds; mesh only has 5 vertices.");
    // Start 99 is byte 198, and 3 * 2 = 6 bytes would end at 204 of 200. The data still holds the
    // bad value 5, so the message also shows that the range is judged before the values.
    SetIndexBufferData(mesh, indices, 1, 99, 3, 2, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Accessing 6 bytes at offset 198 for mesh index buffer of size 200 bytes is not possible.");
    // Starts and counts whose byte offsets wrap around are refused too (scripts pass them as ints).
    const std::vector<uint8_t> before = std::vector<uint8_t>(mesh.GetSharedMeshData().m_IndexBuffer.begin(), mesh.GetSharedMeshData().m_IndexBuffer.end());
    const struct
    {
        // With a 64-bit size_t and 2-byte elements, start -3 gives byte offset -6, and adding 6
        // bytes wraps the end to 0. A count of 2^63 doubles to 0 bytes. A plain comparison of the
        // computed end with the buffer size would accept both.
        size_t meshStart, count;
    } wrapping[] = {{size_t(int32_t(-1)), 3}, {size_t(int32_t(-3)), 3}, {0, size_t(1) << 63}};
    for (const auto& c : wrapping)
    {
        // Index validation is off, so the range check alone has to refuse these.
        SetIndexBufferData(mesh, indices, 1, c.meshStart, c.count, 2, kMeshUpdateDontValidateIndices, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception).rfind("Accessing ", 0), 0u) << c.meshStart << " " << c.count;
    }
    EXPECT_EQ(std::vector<uint8_t>(mesh.GetSharedMeshData().m_IndexBuffer.begin(), mesh.GetSharedMeshData().m_IndexBuffer.end()), before);
    // The write refused above for its value 5 goes through with validation off: the option hands
    // responsibility for the values to the caller.
    SetIndexBufferData(mesh, indices, 1, 10, 3, 2, kMeshUpdateDontValidateIndices, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    uint16_t stored[3];
    // Mesh start 10 with 2-byte indices is byte 20, and three indices are 6 bytes.
    std::memcpy(stored, mesh.GetSharedMeshData().m_IndexBuffer.data() + 20, 6);
    EXPECT_EQ(std::vector<uint16_t>(stored, stored + 3), (std::vector<uint16_t>{0, 1, 5}));

    // Unknown formats of script data are refused before the mesh becomes one sub-mesh.
    mesh.SetSubMeshCount(3, false);
    // Sub-mesh -1 stands for the whole mesh, which normally leaves a single sub-mesh. The count of
    // 3 checked below shows that the format is examined first.
    SetIndicesFromScript(mesh, -1, kPrimitiveTriangles, 2, indices, 0, 3, true, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Unknown mesh index data format (2).");
    EXPECT_EQ(mesh.GetSubMeshCount(), 3u);
    // The leading 9 names no vertex and lies before the source start of 1, so the call succeeds
    // only if that start is honoured.
    const uint16_t triangle[] = {9, 0, 1, 2};
    SetIndicesFromScript(mesh, -1, kPrimitiveTriangles, kIndexFormatUInt16, triangle, 1, 3, true, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 3u);
}

// Elements of another size than the mesh's indices pair up or split into the
// indices a draw reads: those are what must name vertices the mesh has.
TEST_F(MeshTest, IndexBufferWritesAreCheckedAsTheMeshReadsItsIndices)
{
    // Expected values assume little-endian storage. Elements 1, 1 pair into 65536 + 1 = 65537.
    // Mesh start 1 with 2-byte elements is byte 2, so the 4 lands in the upper half of index 0 and
    // makes 4 * 65536 = 262144. The last two cases both start at byte 4, which is index 1 of a
    // 32-bit buffer but index 2 of a 16-bit one.
    const struct
    {
        const char* name;
        int32_t format;
        std::vector<uint8_t> bytes;
        size_t elementSize;
        size_t meshStart;
        const char* refusal;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"16-bit elements pairing into a 32-bit index", kIndexFormatUInt32, {1, 0, 1, 0}, 2, 0,
         "Index buffer element #0 (value 65537) is out of bounds; mesh only has 5 vertices.", {0, 0, 0, 0}},
        {"bytes of 16-bit indices", kIndexFormatUInt16, {0xFF, 0xFF}, 1, 2,
         "Index buffer element #0 (value 65535) is out of bounds; mesh only has 5 vertices.", {0, 0, 0, 0}},
        {"16-bit elements into half of each of two 32-bit indices", kIndexFormatUInt32, {4, 0, 3, 0}, 2, 1,
         "Index buffer element #0 (value 262144) is out of bounds; mesh only has 5 vertices.", {0, 0, 0, 0}},
        {"16-bit elements forming whole 32-bit indices", kIndexFormatUInt32, {4, 0, 0, 0, 3, 0, 0, 0}, 2, 2, "", {0, 4, 3, 0}},
        {"a 32-bit element splitting into two 16-bit indices", kIndexFormatUInt16, {2, 0, 4, 0}, 4, 1, "", {0, 0, 2, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeStrip(mesh);
        ScriptingExceptionPtr exception;
        SetIndexBufferParams(mesh, 4, c.format, &exception);
        const std::vector<uint32_t> zeros(4, 0);
        // Gives every case known contents. This matters where an element covers half an index,
        // because the value to check then combines the new half with the one already stored.
        SetIndexBufferData(mesh, zeros.data(), 0, 0, 4, c.format == kIndexFormatUInt32 ? 4 : 2, 0, &exception);
        ASSERT_EQ(TakeExceptionMessage(exception), "");

        // Count and start are in elements of the given size, not in mesh indices, so the same four
        // bytes are two elements in one case and a single one in another.
        SetIndexBufferData(mesh, c.bytes.data(), 0, c.meshStart, c.bytes.size() / c.elementSize, c.elementSize, 0, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), c.refusal);
        const dynamic_array<uint8_t>& stored = mesh.GetSharedMeshData().m_IndexBuffer;
        std::vector<uint32_t> indices(4);
        for (size_t i = 0; i < 4; ++i)
        {
            // The buffer is raw bytes, so it is read in the mesh's own format and 16-bit indices
            // are widened. Both formats can then be compared with one list, and a refused write
            // must still show four zeros.
            if (c.format == kIndexFormatUInt32)
                std::memcpy(&indices[i], stored.data() + 4 * i, 4);
            else
            {
                uint16_t narrow;
                std::memcpy(&narrow, stored.data() + 2 * i, 2);
                indices[i] = narrow;
            }
        }
        EXPECT_EQ(indices, c.indices);
    }
}

// Takes the path of a script: looks functions up by name and passes an object wrapper in place of
// the mesh. The name list checks that each one is registered, and a few are then called in full.
TEST_F(MeshTest, ScriptsReachSubMeshesThroughInternalCalls)
{
    const auto call = [](const char* name) { return const_cast<void*>(rt::FindInternalCall((std::string("ZerozaEngine.Mesh::") + name).c_str())); };
    for (const char* name : {"Internal_Create", "FromInstanceID", "SetIndexBufferParams", "InternalSetIndexBufferDataFromArray", "GetIndexStartImpl",
                             "GetIndexCountImpl", "GetBaseVertexImpl", "GetTrianglesCountImpl", "GetTopologyImpl", "set_subMeshCount",
                             "SetAllSubMeshesAtOnceFromNativeArray", "SetIndicesNativeArrayImpl"})
        EXPECT_NE(call(name), nullptr) << name;

    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    // The smallest object the calls need: a header followed by one pointer, which holds the native
    // mesh. It is aligned to 8 bytes because it is accessed as an object with a pointer in it.
    alignas(8) uint8_t wrapper[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    auto self = reinterpret_cast<ScriptingObjectPtr>(wrapper);
    SetCachedPtrOnScriptingWrapper(self, &mesh);

    // The lookup yields an untyped address, so nothing checks the signature written here. It has
    // to match the registered function exactly, including the wrapper as first argument.
    reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t)>(call("set_subMeshCount"))(self, 2);
    SubMeshDescriptor second = Descriptor(3, 6);
    second.baseVertex = 0;
    reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t, const SubMeshDescriptor*, int32_t)>(call("SetSubMesh_Injected"))(self, 1, &second, 0);
    SubMeshDescriptor read;
    reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t, SubMeshDescriptor*)>(call("GetSubMesh_Injected"))(self, 1, &read);
    EXPECT_EQ(read.indexStart, 3);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(ScriptingObjectPtr, int32_t)>(call("GetIndexStartImpl"))(self, 1), 3);
    // Six indices of a triangle list make 6 / 3 = 2 triangles.
    EXPECT_EQ(reinterpret_cast<int32_t (*)(ScriptingObjectPtr, int32_t)>(call("GetTrianglesCountImpl"))(self, 1), 2);
    // Room for exactly the six indices of sub-mesh 1. They are buffer positions 3 to 8, which hold
    // 1, 2, 3, 2, 3, 4.
    auto triangles = rt::Array<uint16_t>::New(6);
    reinterpret_cast<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, bool)>(call("GetTrianglesNonAllocImpl16"))(
        self, reinterpret_cast<ScriptingArrayPtr>(triangles.get()), 1, true);
    EXPECT_EQ(std::vector<uint16_t>(triangles.begin(), triangles.begin() + 6), (std::vector<uint16_t>{1, 2, 3, 2, 3, 4}));
}

// The triangle count and the functions that fill an array must round the same way. If filling
// copied leftover indices, it would write past an array sized from the count.
TEST_F(MeshTest, TrianglesOfASubMeshWithLeftoverIndicesFitTheArrayItsTriangleCountSizes)
{
    const auto call = [](const char* name) { return const_cast<void*>(rt::FindInternalCall((std::string("ZerozaEngine.Mesh::") + name).c_str())); };
    const auto triangleCount = reinterpret_cast<int32_t (*)(ScriptingObjectPtr, int32_t)>(call("GetTrianglesCountImpl"));
    using FillTriangles = void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, bool);
    const auto triangles32 = reinterpret_cast<FillTriangles>(call("GetTrianglesNonAllocImpl"));
    const auto triangles16 = reinterpret_cast<FillTriangles>(call("GetTrianglesNonAllocImpl16"));
    // Four indices make one triangle and drop the fourth. Eight from position 1 are 1, 2, 1, 2, 3,
    // 2, 3, 4, of which the last two are dropped. Two make no triangle, so the result is empty but
    // still a success.
    const struct
    {
        int32_t start;
        int32_t count;
        std::vector<uint32_t> expected;
    } cases[] = {
        {0, 4, {0, 1, 2}},
        {1, 8, {1, 2, 1, 2, 3, 2}},
        {0, 2, {}},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        MakeStrip(mesh);
        ScriptingExceptionPtr exception;
        SetSubMesh(mesh, 0, Descriptor(c.start, c.count), 0, &exception);
        ASSERT_EQ(TakeExceptionMessage(exception), "") << c.count;
        dynamic_array<uint32_t> out;
        EXPECT_TRUE(mesh.GetTriangles(out, 0, false));
        EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), c.expected) << c.count;

        alignas(8) uint8_t wrapper[kScriptingObjectHeaderSize + sizeof(void*)] = {};
        auto self = reinterpret_cast<ScriptingObjectPtr>(wrapper);
        SetCachedPtrOnScriptingWrapper(self, &mesh);
        // Scripts size the array to three indices per counted triangle; what follows must stay untouched.
        const size_t length = 3 * size_t(triangleCount(self, 0));
        // Four extra elements behind the expected length catch a write that goes too far. They are
        // filled with -1 and 0xFFFF, which no index of a five-vertex mesh can equal.
        auto wide = rt::Array<int32_t>::New(length + 4);
        auto narrow = rt::Array<uint16_t>::New(length + 4);
        std::fill(wide.begin(), wide.begin() + length + 4, -1);
        std::fill(narrow.begin(), narrow.begin() + length + 4, 0xFFFF);
        triangles32(self, reinterpret_cast<ScriptingArrayPtr>(wide.get()), 0, false);
        triangles16(self, reinterpret_cast<ScriptingArrayPtr>(narrow.get()), 0, false);
        EXPECT_EQ(std::vector<uint32_t>(wide.begin(), wide.begin() + length), c.expected) << c.count;
        EXPECT_EQ(std::vector<int32_t>(wide.begin() + length, wide.begin() + length + 4), std::vector<int32_t>(4, -1)) << c.count;
        EXPECT_EQ(std::vector<uint16_t>(narrow.begin() + length, narrow.begin() + length + 4), std::vector<uint16_t>(4, 0xFFFF)) << c.count;
    }
}

// Each query of one sub-mesh names it by a script's index: one the mesh does
// not have is refused, never read from beyond the sub-mesh list.
TEST_F(MeshTest, SubMeshQueriesOfASubMeshTheMeshDoesNotHaveAreRefused)
{
    // One function type serves all five queries, since each takes the wrapper and a sub-mesh index
    // and returns an int.
    const auto call = [](const char* name) {
        return reinterpret_cast<int32_t (*)(ScriptingObjectPtr, int32_t)>(
            const_cast<void*>(rt::FindInternalCall((std::string("ZerozaEngine.Mesh::") + name).c_str())));
    };
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    alignas(8) uint8_t wrapper[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    auto self = reinterpret_cast<ScriptingObjectPtr>(wrapper);
    SetCachedPtrOnScriptingWrapper(self, &mesh);
    for (const char* name : {"GetIndexStartImpl", "GetIndexCountImpl", "GetBaseVertexImpl", "GetTopologyImpl", "GetTrianglesCountImpl"})
    {
        // The mesh has one sub-mesh, so 1 is the first index past the end; the negative values
        // must not pass by being treated as offsets before the list.
        for (int32_t subMesh : {1, -1, INT32_MIN})
        {
            // Stays empty when nothing is thrown, so a query that accepts the index fails the
            // comparison below.
            std::string raised;
            try
            {
                call(name)(self, subMesh);
            }
            catch (const rt::ManagedThrow& thrown)
            {
                raised = ScriptingClassGetName(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(thrown.Get())));
            }
            EXPECT_EQ(raised, "IndexOutOfRangeException") << name << " " << subMesh;
        }
        // The valid index must pass through the same call, otherwise a query that refuses
        // everything would satisfy the loop above.
        EXPECT_NO_THROW(call(name)(self, 0)) << name;
    }
    EXPECT_EQ(call("GetIndexCountImpl")(self, 0), 9);
}

// Writing the indices of "every sub-mesh" makes the mesh one sub-mesh, but
// only once they are taken: a refused write leaves all its sub-meshes.
TEST_F(MeshTest, RefusedIndicesForTheWholeMeshKeepItsSubMeshes)
{
    // Six values for a mesh of five vertices: the first three or four are in range, and all six
    // include the 5, which is not. One array thus serves a format error, a count error and a
    // vertex error.
    const uint16_t narrow[] = {0, 1, 2, 3, 4, 5};
    const uint32_t wide[] = {0, 1, 2, 3, 4, 70000};
    const struct
    {
        const char* name;
        int32_t format;
        const void* data;
        int32_t count;
        // Null marks refusals that are reported in the log instead of as an exception; the check
        // below picks the place to look by it.
        const char* refusal;
    } cases[] = {
        {"unknown format", 2, narrow, 3, "Unknown mesh index data format (2)."},
        {"count not whole triangles", kIndexFormatUInt16, narrow, 4, nullptr},
        {"16-bit index past the vertices", kIndexFormatUInt16, narrow, 6, nullptr},
        {"32-bit index past the vertices", kIndexFormatUInt32, wide, 6, nullptr},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        MakeStrip(mesh);
        ScriptingExceptionPtr exception;
        const SubMeshDescriptor thirds[] = {Descriptor(0, 3), Descriptor(3, 3), Descriptor(6, 3)};
        SetAllSubMeshesAtOnce(mesh, thirds, 0, 3, 0, &exception);
        ASSERT_EQ(TakeExceptionMessage(exception), "");
        // The whole mesh in its stored form. Comparing it afterwards catches a change to any
        // stored value, such as indices or ranges, that the sub-mesh count would not show.
        const dynamic_array<uint8_t> before = WriteObject(mesh);

        LogCapture log;
        SetIndicesFromScript(mesh, -1, kPrimitiveTriangles, c.format, c.data, 0, c.count, true, 0, &exception);
        if (c.refusal != nullptr)
            EXPECT_EQ(TakeExceptionMessage(exception), c.refusal) << c.name;
        else
            EXPECT_TRUE(log.Contains("Failed setting triangles.")) << c.name;
        EXPECT_EQ(mesh.GetSubMeshCount(), 3u) << c.name;
        const dynamic_array<uint8_t> after = WriteObject(mesh);
        EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), std::vector<uint8_t>(before.begin(), before.end())) << c.name;
    }
}

// A script's native array reaches the mesh as an address with a start and a
// count no length bounds: a negative one names no indices at all.
TEST_F(MeshTest, IndicesFromANativeArrayWithANegativeRangeAreRefused)
{
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    const uint16_t indices[] = {0, 1, 2};
    ScriptingExceptionPtr exception;
    for (const auto& [start, count] : {std::pair{0, -1}, std::pair{-1, 3}, std::pair{INT32_MIN, 0}})
    {
        // Read as 32-bit data, three indices would need 12 bytes where the array has 6. The range
        // therefore has to be refused before the data is read.
        for (int32_t format : {int32_t(kIndexFormatUInt16), int32_t(kIndexFormatUInt32)})
        {
            SetIndicesFromScript(mesh, 0, kPrimitiveTriangles, format, indices, start, count, true, 0, &exception);
            EXPECT_EQ(TakeExceptionMessage(exception), "Indices [" + std::to_string(start) + ", " + std::to_string(int64_t(start) + count) +
                                                           ") are out of range.")
                << start << ", " << count;
            EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 9u);
        }
    }
    // The same target and data with a proper range are taken, so the refusals above come from the
    // range alone.
    SetIndicesFromScript(mesh, 0, kPrimitiveTriangles, kIndexFormatUInt16, indices, 0, 3, true, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 3u);
}

// The index format is stored with the mesh, and a reader takes a mesh whose
// format is neither 16 nor 32 bits for a damaged one and loads it empty: a
// script's other value is refused, and the mesh keeps its format and indices.
TEST_F(MeshTest, IndexFormatsScriptsGiveThatAreNoFormatAreRefused)
{
    const auto find = [](const char* name) { return const_cast<void*>(rt::FindInternalCall((std::string("ZerozaEngine.Mesh::") + name).c_str())); };
    const auto setIndexFormat = reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t)>(find("set_indexFormat"));
    const auto setIndexBufferParams = reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t, int32_t)>(find("SetIndexBufferParams"));
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    alignas(8) uint8_t wrapper[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    auto self = reinterpret_cast<ScriptingObjectPtr>(wrapper);
    SetCachedPtrOnScriptingWrapper(self, &mesh);
    const std::vector<uint8_t> indexBytes(mesh.GetSharedMeshData().m_IndexBuffer.begin(), mesh.GetSharedMeshData().m_IndexBuffer.end());
    // Turns an outcome into one string: the exception's class and message, or an empty string when
    // the call returns. That lets refusals and successes be checked in the same way.
    const auto raised = [](auto call) {
        try
        {
            call();
        }
        catch (const rt::ManagedThrow& thrown)
        {
            auto* exception = reinterpret_cast<System::Exception*>(thrown.Get());
            return std::string(ScriptingClassGetName(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(exception)))) + ": " +
                   exception->get_Message()->ToUtf8();
        }
        return std::string();
    };
    for (int32_t format : {2, 5, -1, INT32_MIN})
    {
        const std::string refusal = "ArgumentException: Unknown mesh index data format (" + std::to_string(format) + ").";
        EXPECT_EQ(raised([&] { setIndexFormat(self, format); }), refusal);
        // Nine is the count the buffer already has, so the format is the one thing wrong with this
        // call.
        EXPECT_EQ(raised([&] { setIndexBufferParams(self, 9, format); }), refusal);
        EXPECT_EQ(mesh.GetIndexFormat(), kIndexFormatUInt16) << format;
        EXPECT_EQ(std::vector<uint8_t>(mesh.GetSharedMeshData().m_IndexBuffer.begin(), mesh.GetSharedMeshData().m_IndexBuffer.end()), indexBytes)
            << format;
        ASSERT_EQ(mesh.GetSubMeshCount(), 1u) << format;
        EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 9u) << format;
    }

    Mesh& read = NewMesh();
    // Writing the mesh and reading it into another confirms the point of the refusals: what is
    // stored still loads with all nine indices.
    ASSERT_TRUE(ReadObject(WriteObject(mesh), read));
    EXPECT_EQ(read.GetTotalIndexCount(), 9u);
    EXPECT_EQ(read.GetSubMesh(0).indexCount, 9u);

    // Both formats are still taken.
    EXPECT_EQ(raised([&] { setIndexFormat(self, kIndexFormatUInt32); }), "");
    EXPECT_EQ(mesh.GetIndexFormat(), kIndexFormatUInt32);
    // Changes the format back by way of the buffer's size, so both entry points are seen to accept
    // a valid format. The mesh still has nine indices afterwards.
    EXPECT_EQ(raised([&] { setIndexBufferParams(self, 9, kIndexFormatUInt16); }), "");
    EXPECT_EQ(mesh.GetIndexFormat(), kIndexFormatUInt16);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 9u);
}

// A sub-mesh's topology is stored with the mesh, and a reader (a clone too)
// takes one that names no topology for damaged data and loads the mesh empty:
// a script's other value is refused before anything changes.
TEST_F(MeshTest, TopologiesScriptsGiveThatAreNoTopologyAreRefused)
{
    Mesh& mesh = NewMesh();
    MakeStrip(mesh);
    const uint16_t indices[] = {0, 1, 2};
    ScriptingExceptionPtr exception;
    for (int32_t topology : {6, 99, -1, INT32_MIN})
    {
        const std::string refusal = "Unknown mesh topology (" + std::to_string(topology) + ").";
        // SetSubMesh words this refusal differently from SetAllSubMeshesAtOnce, which names the
        // array element as well.
        SetSubMesh(mesh, 0, Descriptor(0, 3, topology), 0, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), refusal);
        // Both targets are tried because -1 rewrites the whole mesh: a topology checked too late
        // there would already have cost the mesh its contents.
        for (int32_t subMesh : {0, -1})
        {
            SetIndicesFromScript(mesh, subMesh, topology, kIndexFormatUInt16, indices, 0, 3, true, 0, &exception);
            EXPECT_EQ(TakeExceptionMessage(exception), refusal) << subMesh;
        }
        ASSERT_EQ(mesh.GetSubMeshCount(), 1u) << topology;
        // The three indices offered would have cut the range from 9 to 3, so an unchanged topology
        // and count show that neither call stored a part of its input.
        EXPECT_EQ(mesh.GetSubMesh(0).topology, kPrimitiveTriangles) << topology;
        EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 9u) << topology;
    }

    Mesh& read = NewMesh();
    ASSERT_TRUE(ReadObject(WriteObject(mesh), read));
    EXPECT_EQ(read.GetTotalIndexCount(), 9u);

    // Every topology a sub-mesh may have is still taken.
    for (int32_t topology : {int32_t(kPrimitivePoints), int32_t(kPrimitiveLines), int32_t(kPrimitiveTriangles)})
    {
        // Both ways of setting a topology are tried in turn on the same sub-mesh, and the stored
        // value is read back in between.
        SetSubMesh(mesh, 0, Descriptor(0, 3, topology), 0, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), "");
        EXPECT_EQ(mesh.GetSubMesh(0).topology, topology);
        SetIndicesFromScript(mesh, 0, topology, kIndexFormatUInt16, indices, 0, 3, true, 0, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), "");
        EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 3u);
    }
}
