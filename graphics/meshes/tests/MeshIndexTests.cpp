// Index data: SetIndices checks and messages, sub-mesh repacking, triangles
// and indices per topology, 16/32-bit indices with a base vertex.

#include <atomic>
#include <cstring>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// Copies the engine array into a std::vector, so that EXPECT_EQ can compare it with a braced list
// and print the elements when they differ.
std::vector<uint32_t> ToVector(const dynamic_array<uint32_t>& values) { return std::vector<uint32_t>(values.begin(), values.end()); }

// Vertex v lies at (v, v * v, 1), so vertex 3 is (3, 9, 1). x alone differs from vertex to vertex
// and keeps the positions distinct. For the index tests the count matters most: it is the limit
// that the range checks compare indices with.
void SetPositions(Mesh& mesh, uint32_t count)
{
    std::vector<float> positions;
    for (uint32_t v = 0; v < count; ++v)
        positions.insert(positions.end(), {float(v), float(v * v), 1.0f});
    mesh.SetVertices(positions.data(), count, 0);
}

// The largest heap block asked for while counting, seen through the sanitizer's allocation hook.
std::atomic<bool> g_WatchAllocations{false};
// A maximum, not a sum. The test sets it back to 0 before it starts watching, and it is atomic
// because the hook runs on whichever thread allocates.
std::atomic<size_t> g_LargestAllocation{0};
// Runs inside the allocator, so it must not allocate or log anything itself; it touches nothing
// but the two atomics. It stays installed after the test that needs it, and returns at once while
// g_WatchAllocations is false.
void OnAllocation(const volatile void*, size_t size)
{
    if (!g_WatchAllocations.load())
        return;
    size_t largest = g_LargestAllocation.load();
    // A failed exchange loads the current value into largest, so the loop ends either with size
    // stored or with a larger value from another thread in place. With largest 100 and size 300, a
    // thread storing 500 in between makes the exchange fail, and 300 > 500 then ends the loop.
    while (size > largest && !g_LargestAllocation.compare_exchange_weak(largest, size))
    {
    }
}
// The install function takes an allocation hook and a free hook together; frees do not matter to
// the measurement.
void OnFree(const volatile void*) {}
}  // namespace

// Weak, so the tests also link in a build without the sanitizer runtime. The address is then null,
// and it must be compared with null before the call.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*))
    __attribute__((weak));

// Each row makes one SetIndices call on the same mesh and names the result and the exact message.
// The expectations rest on 8 vertices and 1 sub-mesh, which stay the same from row to row, not on
// the indices an accepted row leaves behind.
TEST_F(MeshTest, SetIndicesChecksAndMessages)
{
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 8);
    const uint32_t four[] = {0, 1, 2, 3};
    // With 8 vertices the highest valid index is 7, so 8 is the first one out of range.
    const uint32_t tooFar[] = {0, 1, 8};
    // In range as they stand, but the row that uses them adds base vertex 3: 5 + 3 = 8 is out of
    // range. The check has to look at the index after the base is added.
    const uint32_t withBase[] = {0, 1, 5};
    const struct
    {
        const char* name;
        // Untyped because the options give the width: without kIndexSource16Bit the data is read
        // as 32-bit, which is what the arrays above hold.
        const void* indices;
        uint32_t count, subMesh;
        int32_t topology, options;
        uint32_t baseVertex;
        bool ok;
        // Null marks a call that must log nothing.
        const char* message;
    } cases[] = {
        {"null", nullptr, 3, 0, kPrimitiveTriangles, 0, 0, false, "failed setting triangles. triangles is NULL"},
        {"null sizes only", nullptr, 3, 0, kPrimitiveTriangles, kIndexSizesOnly, 0, true, nullptr},
        {"sub-mesh 1 of 1", four, 3, 1, kPrimitiveTriangles, 0, 0, false, "Failed setting triangles. Submesh index is out of bounds."},
        {"4 as triangles", four, 4, 0, kPrimitiveTriangles, 0, 0, false,
         "Failed setting triangles. The number of supplied triangle indices must be a multiple of 3."},
        {"4 as quads", four, 4, 0, kPrimitiveQuads, 0, 0, true, nullptr},
        {"vertex 8 of 8", tooFar, 3, 0, kPrimitiveTriangles, 0, 0, false,
         "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 8"},
        {"base vertex pushes past", withBase, 3, 0, kPrimitiveTriangles, 0, 3, false,
         "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 8"},
        {"range check skipped", tooFar, 3, 0, kPrimitiveTriangles, kIndexDontCheckRange, 0, true, nullptr},
    };
    for (const auto& c : cases)
    {
        // A new capture for each row, so that the entry count below covers this call alone.
        LogCapture log;
        EXPECT_EQ(mesh.SetIndices(c.indices, c.count, c.subMesh, c.topology, c.options, c.baseVertex), c.ok) << c.name;
        if (c.message == nullptr)
        {
            EXPECT_TRUE(log.entries().empty()) << c.name;
            continue;
        }
        // An assertion rather than an expectation, because the next lines read entry 0, which must
        // exist.
        ASSERT_EQ(log.entries().size(), 1u) << c.name;
        EXPECT_EQ(log.entries()[0].message, c.message) << c.name;
        // The message has to carry the mesh it is about, not just the text.
        EXPECT_EQ(log.entries()[0].instanceID, mesh.GetInstanceID());
    }
}

// 32-bit indices a UInt16 mesh cannot hold are refused rather than cut to
// 16 bits, where they would name other vertices.
TEST_F(MeshTest, IndicesAboveTheIndexFormatAreRefused)
{
    // 65535 is the largest value 16 bits hold. Cut to 16 bits, 65536 would become 0 and 69999
    // would become 4463, both existing vertices, so no later range check could notice the change.
    const struct
    {
        int32_t format;
        uint32_t highest;
        bool ok;
    } cases[] = {{kIndexFormatUInt16, 65535, true}, {kIndexFormatUInt16, 65536, false}, {kIndexFormatUInt16, 69999, false},
                 {kIndexFormatUInt32, 69999, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.format == kIndexFormatUInt16 ? "UInt16" : "UInt32") << ", index " << c.highest);
        Mesh& mesh = NewMesh();
        // The format is set before the indices, since changing it drops the index data.
        mesh.SetIndexFormat(c.format);
        // 70000 vertices put each of the indices tried in range, so the index format alone decides
        // the result.
        SetPositions(mesh, 70000);
        const uint32_t triangle[] = {0, 1, c.highest};
        LogCapture log;
        EXPECT_EQ(mesh.SetIndicesUInt32(triangle, 3, 0, kPrimitiveTriangles, false, 0), c.ok);
        EXPECT_EQ(log.Contains("Some indices are above 65535"), !c.ok);
        dynamic_array<uint32_t> indices;
        // The mesh is new and had no indices, so a refused call must leave an empty list, not the
        // two small indices that would have fitted.
        mesh.GetIndices(indices, 0, false);
        EXPECT_EQ(ToVector(indices), c.ok ? std::vector<uint32_t>(triangle, triangle + 3) : std::vector<uint32_t>{});
    }
}

// The sub-meshes share one index buffer, packed one behind the other. Giving sub-mesh 0 more or
// fewer indices must move the bytes of sub-mesh 1 and correct its firstByte, while the index
// values and the vertex range it covers stay the same.
TEST_F(MeshTest, GrowingASubMeshMovesTheOnesBehindIt)
{
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 8);
    mesh.SetSubMeshCount(2, false);
    const uint16_t first[] = {0, 1, 2};
    const uint16_t second[] = {5, 6, 7};
    ASSERT_TRUE(mesh.SetIndicesUInt16(first, 3, 0, kPrimitiveTriangles, true, 0));
    ASSERT_TRUE(mesh.SetIndicesUInt16(second, 3, 1, kPrimitiveTriangles, true, 0));
    // Three 16-bit indices of sub-mesh 0 come first: 3 * 2 = 6 bytes.
    EXPECT_EQ(mesh.GetSubMesh(1).firstByte, 6u);

    const uint16_t six[] = {0, 1, 2, 2, 3, 4};
    ASSERT_TRUE(mesh.SetIndicesUInt16(six, 6, 0, kPrimitiveTriangles, true, 0));
    // Six indices now lie in front: 6 * 2 = 12 bytes.
    EXPECT_EQ(mesh.GetSubMesh(1).firstByte, 12u);
    dynamic_array<uint32_t> indices;
    mesh.GetIndices(indices, 1, false);
    EXPECT_EQ(ToVector(indices), (std::vector<uint32_t>{5, 6, 7}));
    // Taken from the index values 5 to 7, so the first vertex is 5 and the span is 7 - 5 + 1 = 3.
    // Moving the bytes must not disturb either.
    EXPECT_EQ(mesh.GetSubMesh(1).firstVertex, 5u);
    EXPECT_EQ(mesh.GetSubMesh(1).vertexCount, 3u);
    EXPECT_TRUE(mesh.ValidateSubMeshIndexRanges());

    // Shrinking back moves it down again.
    ASSERT_TRUE(mesh.SetIndicesUInt16(first, 3, 0, kPrimitiveTriangles, true, 0));
    EXPECT_EQ(mesh.GetSubMesh(1).firstByte, 6u);
    // The array still holds the earlier result; GetIndices replaces the content rather than adding
    // to it.
    mesh.GetIndices(indices, 1, false);
    EXPECT_EQ(ToVector(indices), (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(mesh.GetTotalIndexCount(), 6u);
}

// A sub-mesh whose range starts past the index data cannot take indices: the
// refusal must come before the data is resized or any sub-mesh moved.
TEST_F(MeshTest, IndicesRefusedForARangePastTheDataChangeNothing)
{
    // The mesh holds six 16-bit indices, 12 bytes, while the claims start at index 23, which is
    // byte 46. The rows give more, fewer and exactly as many indices as claimed, because growing,
    // shrinking and overwriting in place each need the same check first.
    const struct
    {
        const char* name;
        // -1 stands for setting the whole mesh through the script entry point instead of one
        // sub-mesh.
        int32_t subMesh;
        SubMeshDescriptor claim;
        uint32_t count;
    } cases[] = {
        {"more than claimed", 1, {AABB(), kPrimitiveTriangles, 23, 0}, 6},
        {"fewer than claimed", 1, {AABB(), kPrimitiveTriangles, 23, 6}, 3},
        {"as many as claimed", 0, {AABB(), kPrimitiveTriangles, 23, 3}, 3},
        // The whole mesh: cut down to sub-mesh 0, whose range lies past the data the cut keeps.
        {"whole mesh", -1, {AABB(), kPrimitiveTriangles, 23, 3}, 3},
    };
    const uint16_t six[] = {0, 1, 2, 2, 3, 4};
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        SetPositions(mesh, 5);
        ASSERT_TRUE(mesh.SetIndicesUInt16(six, 6, 0, kPrimitiveTriangles, true, 0));
        mesh.SetSubMeshCount(3, false);
        ScriptingExceptionPtr exception;
        if (c.subMesh == -1)
        {
            // Sub-mesh 1 takes over the six real indices, so the buffer still has an owner when
            // sub-mesh 0 is pointed past its end. This range is valid and needs no flags to be
            // accepted.
            SubMeshDescriptor dropped;
            dropped.indexStart = 0;
            dropped.indexCount = 6;
            SetSubMesh(mesh, 1, dropped, 0, &exception);
        }
        // The flag that skips validation is what lets a start of 23 through over six indices.
        SetSubMesh(mesh, c.subMesh == -1 ? 0 : c.subMesh, c.claim, kMeshUpdateDontValidateIndices | kMeshUpdateDontRecalculateBounds, &exception);
        ASSERT_TRUE(exception.IsEmpty()) << c.name;
        // Taken after the setup and before the refused call. Comparing the serialized object
        // covers the index bytes and the sub-mesh records at once, so a partial change shows up
        // too.
        const dynamic_array<uint8_t> before = WriteObject(mesh);

        LogCapture log;
        if (c.subMesh == -1)
        {
            // The script path reports this refusal in the log and raises nothing, so the exception
            // must stay empty here.
            SetIndicesFromScript(mesh, -1, kPrimitiveTriangles, kIndexFormatUInt16, six, 0, int32_t(c.count), true, 0, &exception);
            EXPECT_TRUE(exception.IsEmpty()) << c.name;
        }
        else
            EXPECT_FALSE(mesh.SetIndicesUInt16(six, c.count, uint32_t(c.subMesh), kPrimitiveTriangles, true, 0)) << c.name;
        EXPECT_TRUE(log.Contains("has invalid indexStart.")) << c.name;
        const dynamic_array<uint8_t> after = WriteObject(mesh);
        EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), std::vector<uint8_t>(before.begin(), before.end())) << c.name;
    }
}

// Both sub-meshes end up with ranges the data does not cover: one starts past the end, the other
// starts inside but claims too much. Repacking by those numbers would move bytes outside the
// buffer, so both calls must be refused with the size unchanged.
TEST_F(MeshTest, ARangeOutsideTheIndexDataMovesNoOutsideBytes)
{
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 4);
    mesh.SetSubMeshCount(2, false);
    const uint16_t tri[] = {0, 1, 2};
    ASSERT_TRUE(mesh.SetIndicesUInt16(tri, 3, 0, kPrimitiveTriangles, true, 0));
    // Cut the index data behind the sub-meshes' backs: 2 bytes left, sub-mesh 0 claims 6, sub-mesh 1 starts at 6.
    mesh.ResizeIndices(1);
    LogCapture log;
    // Sub-mesh 1 starts at byte 6 and 2 bytes are left.
    EXPECT_FALSE(mesh.SetIndices(tri, 3, 1, kPrimitiveTriangles, kIndexSource16Bit, 0));
    EXPECT_TRUE(log.Contains("Mesh::SetIndexData on submesh #1 has invalid indexStart."));
    EXPECT_EQ(mesh.GetTotalIndexCount(), 1u);
    // The refusal grew nothing: sub-mesh 0 still claims more than the data holds, until the data covers it again.
    log.Clear();
    // Sub-mesh 0 starts at byte 0, which exists, but its 6 claimed bytes do not. The message still
    // speaks of indexStart, as it stands for the range as a whole.
    EXPECT_FALSE(mesh.SetIndices(tri, 3, 0, kPrimitiveTriangles, kIndexSource16Bit, 0));
    EXPECT_TRUE(log.Contains("Mesh::SetIndexData on submesh #0 has invalid indexStart."));
    EXPECT_EQ(mesh.GetTotalIndexCount(), 1u);
    // Three indices are 6 bytes, exactly what sub-mesh 0 claims, so the same call is now accepted.
    mesh.ResizeIndices(3);
    EXPECT_TRUE(mesh.SetIndices(tri, 3, 0, kPrimitiveTriangles, kIndexSource16Bit, 0));
    dynamic_array<uint32_t> indices;
    mesh.GetIndices(indices, 0, false);
    EXPECT_EQ(ToVector(indices), (std::vector<uint32_t>{0, 1, 2}));
}

// A sub-mesh set without validation may claim indices over index data that was
// never made: writing fewer indices than it claims moves nothing of the absent
// data and is refused, as for any range outside the data.
TEST_F(MeshTest, ASubMeshClaimingIndicesOverNoIndexDataRefusesFewerMovingNothing)
{
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 4);
    mesh.SetSubMeshCount(1, false);
    SubMeshDescriptor claim;
    claim.indexCount = 6;
    ScriptingExceptionPtr exception;
    SetSubMesh(mesh, 0, claim, kMeshUpdateDontValidateIndices | kMeshUpdateDontRecalculateBounds, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    // The case depends on there being no index data at all beneath the claim of six.
    ASSERT_EQ(mesh.GetTotalIndexCount(), 0u);
    const uint16_t tri[] = {0, 1, 2};
    LogCapture log;
    // Three indices in place of six would normally pull later data forward by three, but here
    // there is no data to move.
    EXPECT_FALSE(mesh.SetIndicesUInt16(tri, 3, 0, kPrimitiveTriangles, true, 0));
    EXPECT_TRUE(log.Contains("Mesh::SetIndexData on submesh #0 has invalid indexStart."));
    EXPECT_EQ(mesh.GetTotalIndexCount(), 0u);
}

// A script may set a sub-mesh range without validation: reading it takes the
// indices the data holds, and sizes its work by those, not by the claimed count.
TEST_F(MeshTest, ASubMeshClaimingFarMoreIndicesThanTheDataReadsOnlyWhatIsThere)
{
    // The weak symbol is null without the sanitizer runtime, and calling it would crash.
    if (__sanitizer_install_malloc_and_free_hooks == nullptr)
        GTEST_SKIP() << "allocations are seen through the sanitizer's hook";
    // Static, so that running the test again in one process does not install the hooks a second
    // time.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
    ASSERT_TRUE(installed);
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 4);
    const uint32_t six[] = {0, 1, 2, 2, 1, 3};
    ASSERT_TRUE(mesh.SetIndicesUInt32(six, 6, 0, kPrimitiveTriangles, true, 0));
    // 67,108,864 indices, or 256 MiB at four bytes each, while the six real ones take 24 bytes.
    // Work sized by the claim would go far beyond the 1 MiB limit below.
    constexpr int32_t kClaimed = 1 << 26;
    constexpr size_t kSmall = 1 << 20;
    // Both topologies give six indices from the data: two triangles as they are, or one whole quad
    // split into two triangles with two indices left over.
    for (int32_t topology : {int32_t(kPrimitiveTriangles), int32_t(kPrimitiveQuads)})
    {
        SubMeshDescriptor claim;
        claim.topology = topology;
        claim.indexCount = kClaimed;
        ScriptingExceptionPtr exception;
        SetSubMesh(mesh, 0, claim, kMeshUpdateDontValidateIndices | kMeshUpdateDontRecalculateBounds, &exception);
        ASSERT_TRUE(exception.IsEmpty());
        // Reset first, then watch. The window holds the output array and the read; the result is
        // kept in a variable, so that the test framework's own allocations fall outside it.
        g_LargestAllocation = 0;
        g_WatchAllocations = true;
        dynamic_array<uint32_t> triangles;
        const bool read = mesh.GetTriangles(triangles, 0, false);
        g_WatchAllocations = false;
        EXPECT_TRUE(read) << topology;
        EXPECT_EQ(triangles.size(), 6u) << topology;
        EXPECT_LT(g_LargestAllocation.load(), kSmall) << topology;
    }
}

// Sub-meshes may overlap, thousands of them over the same indices: those of
// lines or points give no triangles, and asking for all triangles reads none of theirs.
TEST_F(MeshTest, AllTrianglesReadNoIndicesOfLineAndPointSubMeshes)
{
    // 1,999 sub-meshes of 65,536 indices each would come to about 131 million reads if lines and
    // points were walked.
    constexpr uint32_t kIndexCount = 1 << 16;
    constexpr uint32_t kSubMeshCount = 2000;
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 8);
    // The records are written straight into the shared data, which allows thousands of sub-meshes
    // over the same bytes without a setter repacking them.
    SharedMeshData& data = mesh.GetWritableSharedMeshData();
    // Two bytes an index, the width of the default 16-bit format.
    data.m_IndexBuffer.resize_initialized(kIndexCount * 2, 0);
    for (uint32_t i = 0; i < kIndexCount; ++i)
    {
        const uint16_t index = static_cast<uint16_t>(i % 8);
        std::memcpy(data.m_IndexBuffer.data() + 2 * i, &index, 2);
    }
    data.m_SubMeshes.clear();
    for (uint32_t s = 0; s < kSubMeshCount; ++s)
    {
        SubMesh subMesh;
        subMesh.indexCount = kIndexCount;
        subMesh.topology = s % 2 ? kPrimitiveLines : kPrimitivePoints;
        data.m_SubMeshes.push_back(subMesh);
    }
    // One triangle among them, after the first thousand.
    data.m_SubMeshes[1000].topology = kPrimitiveTriangles;
    // Byte 2 is index 1, so the triangle reads 1, 2, 3, and base vertex 1 makes it 2, 3, 4.
    data.m_SubMeshes[1000].firstByte = 2;
    data.m_SubMeshes[1000].indexCount = 3;
    data.m_SubMeshes[1000].baseVertex = 1;
    LogCapture log;
    dynamic_array<uint32_t> triangles;
    // The counter keeps running on this thread, so the difference of two readings is the cost of
    // the call.
    const uint64_t before = IndicesReadOnThisThread();
    mesh.GetAllTriangles(triangles);
    EXPECT_LE(IndicesReadOnThisThread() - before, 3u);
    EXPECT_EQ(ToVector(triangles), (std::vector<uint32_t>{2, 3, 4}));
    // One message for each line or point sub-mesh; the triangle adds none.
    EXPECT_EQ(log.entries().size(), kSubMeshCount - 1);
}

// Strips over the same indices, thousands of them and mostly degenerate: all
// triangles are each strip's own in order, found without walking each strip in full.
TEST_F(MeshTest, AllTrianglesOfOverlappingStripsAreFoundInWorkOfTheDataAndTriangles)
{
    // 396 strips of at least 12,385 indices would take over 4.9 million reads if each were walked.
    // The budget checked below starts from 2 * 16,384 = 32,768.
    constexpr uint32_t kIndexCount = 1 << 14;
    constexpr uint32_t kSubMeshCount = 400;
    const struct
    {
        int32_t format;
        uint32_t phase;  // bytes some sub-meshes start past a whole index, read as they are
    } cases[] = {{kIndexFormatUInt16, 0}, {kIndexFormatUInt32, 0}, {kIndexFormatUInt32, 2}};
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        mesh.SetIndexFormat(c.format);
        SetPositions(mesh, 8);
        SharedMeshData& data = mesh.GetWritableSharedMeshData();
        const uint32_t w = data.GetIndexSize();
        // Zeros make degenerate triangles, so triangles can appear only around the few positions
        // written next.
        data.m_IndexBuffer.resize_initialized(size_t(kIndexCount) * w, 0);
        // A few stretches that make triangles, some at odd positions, among zeros.
        for (uint32_t at : {5u, 6u, 7u, 8u, 1000u, 1001u, 1002u, 1003u, 1004u, 10001u, 10002u, 10003u, 16381u, 16382u})
        {
            // Gives 1 to 7, never 0, and different values side by side: positions 5, 6, 7 and 8
            // get 6, 7, 1 and 2.
            const uint32_t index = at % 7 + 1;
            std::memcpy(data.m_IndexBuffer.data() + size_t(at) * w, &index, w);
        }
        data.m_SubMeshes.clear();
        // A fixed seed and unsigned wrapping give the same layout on each run.
        uint32_t state = 99;
        for (uint32_t s = 0; s < kSubMeshCount; ++s)
        {
            state = state * 1664525u + 1013904223u;
            SubMesh subMesh;
            subMesh.topology = s % 100 == 99 ? kPrimitiveTriangles : kPrimitiveTriangleStrip;
            // Starts fall on index 0 to 1199, even and odd, and a strip's winding counts from its
            // own start: the same three indices may be swapped in one strip and not in another. In
            // the last case each twentieth sub-mesh also starts 2 bytes into a 4-byte index.
            subMesh.firstByte = w * ((state >> 8) % 1200) + (s % 20 == 0 ? c.phase : 0);
            // Between 12,385 and 16,384 indices, so a late start can make the claimed range run
            // past the data.
            subMesh.indexCount = kIndexCount - (state >> 20) % 4000;
            subMesh.baseVertex = s % 3;
            data.m_SubMeshes.push_back(subMesh);
        }
        dynamic_array<uint32_t> triangles;
        const uint64_t before = IndicesReadOnThisThread();
        mesh.GetAllTriangles(triangles);
        const uint64_t read = IndicesReadOnThisThread() - before;
        // Triangle lists, and strips off the whole indices, are read as they are.
        uint64_t listed = 0;
        for (const SubMesh& subMesh : data.m_SubMeshes)
            listed += subMesh.topology == kPrimitiveTriangles || subMesh.firstByte % w != 0 ? subMesh.indexCount : 0;
        EXPECT_LE(read, 2 * uint64_t(kIndexCount) + listed + triangles.size()) << "format " << c.format << ", phase " << c.phase;
        // Each sub-mesh's own triangles, in sub-mesh order.
        dynamic_array<uint32_t> reference;
        // Built one sub-mesh at a time after the counter was read, so these slower reads do not
        // count against the budget.
        for (uint32_t s = 0; s < kSubMeshCount; ++s)
            ASSERT_TRUE(mesh.AppendTriangles(reference, s, true));
        EXPECT_EQ(ToVector(triangles), ToVector(reference)) << "format " << c.format << ", phase " << c.phase;
        // Two empty results would compare equal and prove nothing.
        EXPECT_FALSE(triangles.empty());
    }
}

// Index data cut short behind the sub-meshes' backs may leave a strip starting
// past its end among strips over the same indices: it has no triangles, and
// the others are found as ever.
TEST_F(MeshTest, AllTrianglesOfStripsWithOneStartingPastTheData)
{
    for (const int32_t format : {kIndexFormatUInt16, kIndexFormatUInt32})
    {
        Mesh& mesh = NewMesh();
        mesh.SetIndexFormat(format);
        SetPositions(mesh, 5);
        mesh.SetSubMeshCount(4, false);
        // Four windows, (0,1,2), (1,2,3), (2,3,4) and (3,4,0), with no repeated index in any, so
        // no triangle is lost as degenerate.
        const uint16_t strip[] = {0, 1, 2, 3, 4, 0};
        ASSERT_TRUE(mesh.SetIndicesUInt16(strip, 6, 0, kPrimitiveTriangleStrip, true, 0));
        // Sub-meshes 1 and 2 laid over sub-mesh 0's indices, sub-mesh 3 behind them.
        ScriptingExceptionPtr exception;
        for (uint32_t s = 1; s < 3; ++s)
        {
            // Claiming exactly the six indices that are written next makes that write replace them
            // in place, without pushing the sub-meshes apart.
            SetSubMesh(mesh, int32_t(s), {AABB(), kPrimitiveTriangles, 0, 6}, kMeshUpdateDontValidateIndices | kMeshUpdateDontRecalculateBounds,
                       &exception);
            ASSERT_TRUE(exception.IsEmpty());
            ASSERT_TRUE(mesh.SetIndicesUInt16(strip, 6, s, kPrimitiveTriangleStrip, true, 0));
        }
        ASSERT_TRUE(mesh.SetIndicesUInt16(strip, 6, 3, kPrimitiveTriangleStrip, true, 0));
        // The data now ends one index before sub-mesh 3's first.
        mesh.ResizeIndices(5);

        dynamic_array<uint32_t> triangles;
        mesh.GetAllTriangles(triangles);
        dynamic_array<uint32_t> reference;
        // AppendTriangles must return true for sub-mesh 3 as well: a start past the data is an
        // empty result, not a failure.
        for (uint32_t s = 0; s < 4; ++s)
            ASSERT_TRUE(mesh.AppendTriangles(reference, s, true));
        EXPECT_EQ(ToVector(triangles), ToVector(reference)) << "format " << format;
        // Five indices leave three windows a strip: 3 strips * 3 triangles * 3 indices = 27.
        EXPECT_EQ(triangles.size(), 27u) << "format " << format;
    }
}

// Four sub-meshes, one for each topology, are turned into triangle lists with and without the base
// vertex. Base vertices 2 and 10 keep the highest indices, 5 + 2 = 7 and 4 + 10 = 14, below the 16
// vertices.
TEST_F(MeshTest, TrianglesPerTopology)
{
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 16);
    mesh.SetSubMeshCount(4, false);
    const uint32_t triangles[] = {0, 1, 2, 3, 4, 5};
    const uint32_t quads[] = {0, 1, 2, 3, 4, 5};  // one whole quad, two leftovers
    // Windows (0,1,2), (1,2,2), (2,2,3) and (2,3,4): the middle two are degenerate, and the last,
    // at odd position 3, becomes (3,2,4).
    const uint32_t strip[] = {0, 1, 2, 2, 3, 4};
    const uint32_t lines[] = {0, 1};
    ASSERT_TRUE(mesh.SetIndices(triangles, 6, 0, kPrimitiveTriangles, 0, 2));
    ASSERT_TRUE(mesh.SetIndices(quads, 6, 1, kPrimitiveQuads, 0, 0));
    ASSERT_TRUE(mesh.SetIndices(strip, 6, 2, kPrimitiveTriangleStrip, 0, 10));
    ASSERT_TRUE(mesh.SetIndices(lines, 2, 3, kPrimitiveLines, 0, 0));

    const struct
    {
        uint32_t subMesh;
        bool applyBase;
        std::vector<uint32_t> expected;
        uint32_t triangleCount;
    } cases[] = {
        {0, false, {0, 1, 2, 3, 4, 5}, 2},
        {0, true, {2, 3, 4, 5, 6, 7}, 2},
        {1, false, {0, 1, 2, 0, 2, 3}, 2},
        // Degenerate strip triangles are skipped; odd ones swap their first two indices.
        {2, false, {0, 1, 2, 3, 2, 4}, 2},
        {2, true, {10, 11, 12, 13, 12, 14}, 2},
    };
    for (const auto& c : cases)
    {
        dynamic_array<uint32_t> out;
        EXPECT_TRUE(mesh.GetTriangles(out, c.subMesh, c.applyBase));
        EXPECT_EQ(ToVector(out), c.expected) << "sub-mesh " << c.subMesh;
        // The count leaves out degenerate strip triangles too, giving 2 here and not the 4
        // windows, so it agrees with the list.
        EXPECT_EQ(mesh.GetSubMeshTriangleCount(c.subMesh), c.triangleCount) << "sub-mesh " << c.subMesh;
    }

    LogCapture log;
    dynamic_array<uint32_t> out;
    // Sub-mesh 3 holds lines, and 4 is the first number past the end. The three failures are
    // logged in call order, which the entries below rely on.
    EXPECT_FALSE(mesh.GetTriangles(out, 3, false));
    EXPECT_FALSE(mesh.GetTriangles(out, 4, false));
    mesh.GetIndices(out, 9, false);
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].message, "Failed getting triangles. Submesh topology is lines or points.");
    EXPECT_EQ(log.entries()[1].message, "Failed getting triangles. Submesh index is out of bounds.");
    EXPECT_EQ(log.entries()[2].message, "Failed getting mesh indices. Submesh index (9) is out of bounds, should be below 4.");
    EXPECT_TRUE(out.empty());
}

// Each pairing of stored and supplied width must keep the values, and each read width must work
// whatever the mesh stores.
TEST_F(MeshTest, IndexWidthsConvertBothWays)
{
    const struct
    {
        int32_t meshFormat;
        bool source16;
    } cases[] = {{kIndexFormatUInt16, true}, {kIndexFormatUInt16, false}, {kIndexFormatUInt32, true}, {kIndexFormatUInt32, false}};
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        SetPositions(mesh, 300);
        mesh.SetIndexFormat(c.meshFormat);
        const uint16_t narrow[] = {0, 7, 299};
        const uint32_t wide[] = {0, 7, 299};
        const void* source = c.source16 ? static_cast<const void*>(narrow) : static_cast<const void*>(wide);
        ASSERT_TRUE(mesh.SetIndices(source, 3, 0, kPrimitiveTriangles, c.source16 ? kIndexSource16Bit : 0, 0));
        EXPECT_EQ(mesh.GetTotalIndexCount(), 3u);
        // A base of 65535 puts the indices far beyond the 300 vertices, so the range check has to
        // be turned off.
        mesh.SetIndices(source, 3, 0, kPrimitiveTriangles, (c.source16 ? kIndexSource16Bit : 0) | kIndexDontCheckRange, 65535);

        uint16_t out16[3];
        uint32_t out32[3];
        mesh.GetIndicesUInt16(out16, 0, true);
        mesh.GetIndicesUInt32(out32, 0, true);
        // The base vertex is added in the destination width.
        EXPECT_EQ(out16[1], uint16_t(7 + 65535));
        // 65542 in 32 bits, while the 16-bit read above wraps to 65542 - 65536 = 6.
        EXPECT_EQ(out32[1], 7u + 65535u);
        EXPECT_EQ(out32[2], 299u + 65535u);
        EXPECT_EQ(mesh.GetSubMesh(0).baseVertex, 65535u);
        // The vertex range describes the stored indices 0 to 299 without the base, which is kept
        // beside them in baseVertex.
        EXPECT_EQ(mesh.GetSubMesh(0).firstVertex, 0u);
        EXPECT_EQ(mesh.GetSubMesh(0).vertexCount, 300u);
    }
}

TEST_F(MeshTest, IndexFormatAndSubMeshCount)
{
    Mesh& mesh = NewMesh();
    SetPositions(mesh, 4);
    const uint32_t tri[] = {0, 1, 2};
    mesh.SetIndicesUInt32(tri, 3, 0, kPrimitiveTriangles, true, 0);
    mesh.SetIndexFormat(kIndexFormatUInt16);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 3u) << "the current format changes nothing";
    // A real change of width drops the indices but keeps the sub-mesh itself.
    mesh.SetIndexFormat(kIndexFormatUInt32);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 0u);
    EXPECT_EQ(mesh.GetSubMeshCount(), 1u);

    mesh.SetIndicesUInt32(tri, 3, 0, kPrimitiveTriangles, true, 0);
    mesh.SetSubMeshCount(3, false);
    // New sub-meshes start where the data ends, after 3 * 4 = 12 bytes, and hold no indices.
    EXPECT_EQ(mesh.GetSubMesh(1).firstByte, 12u);
    EXPECT_EQ(mesh.GetSubMesh(2).firstByte, 12u);
    EXPECT_EQ(mesh.GetSubMesh(2).indexCount, 0u);
    // The sub-meshes cut off here are empty, so the three indices of sub-mesh 0 remain; going to 0
    // sub-meshes drops those as well.
    mesh.SetSubMeshCount(1, false);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 3u);
    mesh.SetSubMeshCount(0, false);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 0u);
    EXPECT_EQ(mesh.GetSubMeshCount(), 0u);
}
