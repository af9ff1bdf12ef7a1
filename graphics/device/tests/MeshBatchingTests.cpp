/*
 * Tests how small meshes are combined into few draws, from single index copies up to whole batches
 * submitted to a device. Mesh and Node build inputs in which a vertex's x equals its number, so a
 * written position tells both its source vertex and the matrix that moved it. Dynamic batches are
 * planned into draws, then built by writing moved vertices and rebased 16-bit indices; static
 * batches merge index ranges that already lie in a shared buffer. Tests that submit draws use
 * BatchDrawDevice, which records what it receives for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatchVertexKernels.h"
#include "graphics/device/MeshBatching.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
using Indices = std::vector<uint16_t>;

// Rebasing turns each index into index - firstVertex + base, so a mesh can sit anywhere in the
// combined vertices. Strips gain joining and padding indices and quads become triangles, so the
// number written can exceed the number read.
TEST(MeshBatchIndices, RebasedCopies)
{
    struct Case
    {
        const char* what;
        Indices source;
        uint32_t firstVertex;
        // Where the copy's vertices start in the combined chunk. A base of 0 also means that the
        // copy starts the chunk, so a strip has nothing to join.
        uint32_t base;
        bool strip;
        Indices expected;
    };
    // A joining strip first repeats the index before it and its own first index: {2, 3, 4, 5}
    // moved from 2 to 8 gives 99, 8, then 8, 9, 10, 11. An odd strip repeats its last index to
    // reach an even count, because winding alternates along a strip and the next one must start on
    // an even position to keep its facing. The long list ends at the top of the 16-bit range:
    // 65535 - 100 + 3 = 65438.
    const Case cases[] = {
        {"triangle list", {4, 5, 6, 6, 5, 7}, 4, 10, false, {10, 11, 12, 12, 11, 13}},
        {"strip starting the chunk, odd", {0, 1, 2}, 0, 0, true, {0, 1, 2, 2}},
        {"strip starting the chunk, even", {0, 1, 2, 3}, 0, 0, true, {0, 1, 2, 3}},
        {"strip joining", {2, 3, 4, 5}, 2, 8, true, {99, 8, 8, 9, 10, 11}},
        {"odd strip joining", {0, 1, 2}, 0, 4, true, {99, 4, 4, 5, 6, 6}},
        {"list moved down, longer than a vector",
         {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 65535},
         100,
         3,
         false,
         {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 65438}},
    };
    for (const Case& test : cases)
    {
        // Index 99 is the last one written before this copy: a joining strip repeats it.
        Indices destination(32, 0);
        destination[0] = 99;
        // The copy starts at element 1, so a joining strip that looks back one element finds the
        // 99 and stays inside the array.
        const uint32_t written =
            CopyRebasedIndices16(destination.data() + 1, test.source.data(), 0, uint32_t(test.source.size()), test.firstVertex, test.base, test.strip);
        const Indices result(destination.begin() + 1, destination.begin() + 1 + written);
        EXPECT_EQ(result, test.expected) << test.what;
        // The count worked out ahead must equal what the copy writes: a buffer sized from a
        // smaller count would be overrun.
        EXPECT_EQ(written, CombinedIndexCount(test.strip ? kPrimitiveTriangleStrip : kPrimitiveTriangles, uint32_t(test.source.size()), test.base == 0))
            << test.what;
    }

    const Indices quads = {0, 1, 2, 3, 4, 5, 6, 7, 9};
    Indices destination(12);
    // The first index byte skips nothing; the trailing index of an incomplete quad is dropped.
    EXPECT_EQ(CopyQuadsAsTriangles16(destination.data(), quads.data(), 0, 9, 0, 100), 12u);
    // A quad a, b, c, d becomes the triangles a, b, c and a, c, d, which keeps its winding: 4, 5,
    // 6, 7 with base 100 gives 104, 105, 106 and 104, 106, 107.
    EXPECT_EQ(destination, (Indices{100, 101, 102, 100, 102, 103, 104, 105, 106, 104, 106, 107}));
    // Eight indices are two quads of six triangle indices each. Unlike a strip, a quad list that
    // does not start the draw needs no joining indices.
    EXPECT_EQ(CombinedIndexCount(kPrimitiveQuads, 8, false), 12u);
}

// Meshes of `vertexCount` positions at x = 0, 1, ... with the given indices.
struct TestMesh
{
    // Three floats a vertex, tightly packed.
    std::vector<float> positions;
    Indices indices;
};

// The node keeps raw pointers into the mesh's vectors, so the mesh has to outlive the node and its
// vectors must not grow in between.
DynamicBatchNode Node(const TestMesh& mesh, int32_t topology, float translateX)
{
    DynamicBatchNode node{};
    node.matrix.SetIdentity();
    node.matrix.Get(0, 3) = translateX;
    node.vertexData = reinterpret_cast<const uint8_t*>(mesh.positions.data());
    node.indexData = mesh.indices.data();
    node.indexCount = uint32_t(mesh.indices.size());
    // The node covers the whole mesh; tests of a vertex sub-range overwrite firstVertex and
    // vertexCount afterwards.
    node.vertexCount = uint32_t(mesh.positions.size() / 3);
    node.topology = topology;
    // A first stream of 12 bytes a vertex, positions alone, and no channels from a second stream,
    // so a combined vertex is three floats as well.
    node.packedLayout = PackBatchStreamLayout(12, 0, 0, 0);
    return node;
}

TestMesh Mesh(uint32_t vertexCount, Indices indices)
{
    TestMesh mesh{{}, std::move(indices)};
    for (uint32_t v = 0; v < vertexCount; ++v)
        mesh.positions.insert(mesh.positions.end(), {float(v), 0.0f, 0.0f});
    return mesh;
}

// Three strips fit in one draw only if the triangles between them have no area, which takes
// repeated indices at each seam.
TEST(DynamicBatching, StripsJoinWithDegenerateTriangles)
{
    const TestMesh strip = Mesh(4, {0, 1, 2, 3});
    const TestMesh oddStrip = Mesh(3, {0, 1, 2});
    const DynamicBatchNode nodes[] = {Node(oddStrip, kPrimitiveTriangleStrip, 0), Node(strip, kPrimitiveTriangleStrip, 10),
                                      Node(oddStrip, kPrimitiveTriangleStrip, 20)};
    // Room for one draw a node, the most a plan can need when nothing combines.
    DynamicBatchDraw draws[3];
    ASSERT_EQ(PlanDynamicBatches(nodes, 3, draws), 1u);
    // The nodes bring 3, 4 and 3 vertices, so their indices are rebased to 0, 3 and 7.
    EXPECT_EQ(draws[0].vertexCount, 10u);
    // The first strip is 3 indices and 1 of padding; the second is 2 to join and its own 4; the
    // last is 2 to join, 3 of its own and 1 of padding.
    EXPECT_EQ(draws[0].indexCount, 4u + 6u + 6u);
    std::vector<float> vertices(10 * 3);
    Indices indices(draws[0].indexCount);
    EXPECT_EQ(BuildDynamicBatch(nodes, draws[0], reinterpret_cast<uint8_t*>(vertices.data()), indices.data()), draws[0].indexCount);
    // The seams are 2, 3 between the first two strips and 6, 7 between the last two. Each part has
    // an even length, so each strip starts on an even position: 0, 6 and 12 for their own first
    // indices.
    EXPECT_EQ(indices, (Indices{0, 1, 2, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 9, 9}));
    // Positions moved by each node's matrix.
    EXPECT_EQ(vertices[3 * 3], 10.0f);
    // Vertex 9 is the last node's vertex 2, so x is 2 + 20.
    EXPECT_EQ(vertices[9 * 3], 22.0f);
}

// Each build of the group loop, with its own inlined index copy, against the
// plain copies: lists around the vector widths, joined strips, quads and an
// empty node, in a group that starts inside its draw.
TEST(DynamicBatching, EveryGroupBuildWritesThePlainCopies)
{
    // The AVX build joins the list only where the processor supports it, since running its
    // instructions elsewhere would stop the process.
    std::vector<DynamicBatchGroupBuild> builds = {&BuildDynamicBatchGroupSse2};
    if (BatchVertexTransformAvxSupported())
        builds.push_back(&BuildDynamicBatchGroupAvx);
    struct Shape
    {
        int32_t topology;
        uint32_t indexCount;
    };
    const Shape shapes[] = {{kPrimitiveTriangleStrip, 5}, {kPrimitiveTriangleStrip, 4}, {kPrimitiveTriangles, 3},      {kPrimitiveTriangles, 9},
                            {kPrimitiveTriangles, 16},    {kPrimitiveTriangles, 0},     {kPrimitiveTriangles, 21},     {kPrimitiveTriangleStrip, 4},
                            {kPrimitiveTriangleStrip, 7}, {kPrimitiveQuads, 8},         {kPrimitiveTriangles, 36},     {kPrimitiveTriangles, 40}};
    // Twelve vertices a mesh, of which the nodes use the last ten; the first two must never reach
    // the output.
    constexpr uint32_t kVertices = 12;
    std::vector<TestMesh> meshes;
    for (const Shape& shape : shapes)
    {
        Indices indices(shape.indexCount);
        // With ten usable vertices, i * 5 % 10 is 0 or 5, so the indices alternate between 2 and
        // 7, both inside the nodes' range of 2 to 11.
        for (uint32_t i = 0; i < shape.indexCount; ++i)
            indices[i] = uint16_t(2 + (i * 5) % (kVertices - 2));
        meshes.push_back(Mesh(kVertices, indices));
    }
    std::vector<DynamicBatchNode> nodes;
    for (size_t m = 0; m < meshes.size(); ++m)
    {
        // Nodes are taken in a loop of their own, once the meshes vector has stopped growing,
        // because they point into the meshes. Node m moves by 10 * m, which tells the nodes apart
        // in the output.
        nodes.push_back(Node(meshes[m], shapes[m].topology, float(10 * m)));
        nodes.back().firstVertex = 2;
        nodes.back().vertexCount = kVertices - 2;
    }
    // A strip node before the group: the group's first strip joins it.
    const DynamicBatchNode& previous = nodes[0];
    // The group starts inside its draw: 100 vertices and 7 indices are taken before it, and the
    // build has to leave them alone.
    constexpr uint32_t kVertexBase = 100;
    constexpr uint32_t kIndexBase = 7;
    Indices expected(kIndexBase, 0);
    // The previous node's ten vertices stand at 90 to 99, right below the group's base. Its last
    // index is 2, which becomes 2 - 2 + 90 = 90, the value the group's first strip has to repeat.
    expected.back() = uint16_t(meshes[0].indices.back() - 2 + 90);
    uint32_t base = kVertexBase;
    for (size_t n = 1; n < nodes.size(); ++n)
    {
        const DynamicBatchNode& node = nodes[n];
        // A node without geometry writes no indices and takes no vertex space, so base must not
        // advance for it, or the nodes after it would be rebased too far.
        if (!node.HasGeometry())
            continue;
        // A joining strip repeats the index written before it.
        Indices copied(1 + node.indexCount * 2 + 4);
        // Room for the largest growth: quads write one and a half times their indices, and a strip
        // adds at most two to join and one to pad. Element 0 holds the index to look back at.
        copied[0] = expected.back();
        const uint32_t count =
            node.topology == kPrimitiveQuads
                ? CopyQuadsAsTriangles16(copied.data() + 1, node.indexData, 0, node.indexCount, 2, base)
                : CopyRebasedIndices16(copied.data() + 1, node.indexData, 0, node.indexCount, 2, base, node.topology == kPrimitiveTriangleStrip);
        expected.insert(expected.end(), copied.begin() + 1, copied.begin() + 1 + count);
        base += node.vertexCount;
    }
    for (size_t b = 0; b < builds.size(); ++b)
    {
        // One vertex more than the group fills, and below one index more, act as guards: a build
        // that writes too far changes their -1 or 0.
        std::vector<float> vertices((base + 1) * 3, -1.0f);
        Indices indices(expected.size() + 1, 0);
        // The group is nodes 1 to the last. The node before it is passed with its vertex base of
        // 90, from which its last written index can be worked out.
        const DynamicBatchGroup group{nodes.data(), 1, uint32_t(nodes.size() - 1), kVertexBase, kIndexBase, &previous, 90,
                                      reinterpret_cast<uint8_t*>(vertices.data()), indices.data()};
        // The index in front of the group is also put in place, with the same value that follows
        // from the previous node, so a strip joins alike whichever of the two a build reads.
        indices[kIndexBase - 1] = expected[kIndexBase - 1];
        EXPECT_EQ(builds[b](group), expected.size() - kIndexBase) << "build " << b;
        EXPECT_EQ(Indices(indices.begin() + kIndexBase, indices.end() - 1), Indices(expected.begin() + kIndexBase, expected.end())) << "build " << b;
        EXPECT_EQ(indices.back(), 0) << "build " << b;
        // Node 2's first vertex (source vertex 2), moved by its matrix.
        EXPECT_EQ(vertices[(kVertexBase + 10) * 3], 2.0f + 20.0f) << "build " << b;
        // The vertex before the group and the one after its last must keep their fill, since they
        // belong to neighbours in a shared draw.
        EXPECT_EQ(vertices[(kVertexBase - 1) * 3], -1.0f) << "build " << b;
        EXPECT_EQ(vertices[base * 3], -1.0f) << "build " << b;
    }
}

TEST(DynamicBatching, DrawsCloseBeforeReachingTheIndexLimit)
{
    Indices triangles(200);
    // Indices stay below 50, the mesh's vertex count.
    for (uint32_t i = 0; i < 200; ++i)
        triangles[i] = uint16_t(i % 50);
    const TestMesh mesh = Mesh(50, triangles);
    const TestMesh empty = Mesh(0, {});
    std::vector<DynamicBatchNode> nodes(200, Node(mesh, kPrimitiveTriangles, 0));
    // Inserting the empty node moves the later ones up by one, so the plan sees 201 nodes.
    nodes.insert(nodes.begin() + 10, Node(empty, kPrimitiveTriangles, 0));
    std::vector<DynamicBatchDraw> draws(nodes.size());
    ASSERT_EQ(PlanDynamicBatches(nodes.data(), uint32_t(nodes.size()), draws.data()), 2u);
    // 159 meshes hold 31,800 indices; the 160th would reach 32,000. The empty node rides along.
    EXPECT_EQ(draws[0].nodeCount, 160u);
    EXPECT_EQ(draws[0].indexCount, 31800u);
    // The second draw starts at the node that would have brought the first to 32,000: the limit
    // must not even be reached. It holds the remaining 201 - 160 = 41 nodes.
    EXPECT_EQ(draws[1].firstNode, 160u);
    EXPECT_EQ(draws[1].nodeCount, 41u);
    EXPECT_EQ(draws[1].vertexCount, 41u * 50);

    // Vertices cap a draw below 65,536 as well.
    const TestMesh large = Mesh(30000, {0, 1, 2});
    const DynamicBatchNode big[] = {Node(large, kPrimitiveTriangles, 0), Node(large, kPrimitiveTriangles, 0), Node(large, kPrimitiveTriangles, 0)};
    // Two meshes make 60,000 vertices and a third would make 90,000, past what a 16-bit index can
    // address. At three indices a mesh, the index limit plays no part.
    EXPECT_EQ(PlanDynamicBatches(big, 3, draws.data()), 2u);
}

TEST(DynamicBatching, GroupBudget)
{
    // The 32,000 indices of a full draw are shared out among the workers, 32000 / 4 = 8000, but a
    // group never gets less than 4,000: 16 workers would otherwise get 2,000. No workers counts as
    // one.
    const uint32_t cases[][2] = {{0, 32000}, {1, 32000}, {4, 8000}, {8, 4000}, {16, 4000}};
    for (const auto& [workers, budget] : cases)
        EXPECT_EQ(DynamicBatchGroupBudget(workers), budget) << workers;
}

TEST(DynamicBatching, TransformsNormalsTangentsAndCopiesChannels)
{
    // Position, normal, tangent in the first stream; 8 bytes of uv in the second.
    struct Vertex
    {
        float position[3];
        float normal[3];
        float tangent[4];
    };
    struct Buffer
    {
        // The first stream holds whole vertices of 40 bytes one after another, and the uvs begin
        // at byte 80, after both.
        Vertex vertices[2];
        float uvs[2][2];
    } source = {{{{1, 0, 0}, {1, 0, 0}, {0, 1, 0, -1}}, {{0, 2, 0}, {0, 2, 0}, {1, 0, 0, 1}}}, {{0.25f, 0.5f}, {0.75f, 1.0f}}};
    // A quarter turn about z, then a move by (5, 6, 7).
    Matrix4x4f matrix;
    // Column 3 holds the move. A point (x, y, z) goes to (5 - y, x + 6, z + 7), so vertex 0 at (1,
    // 0, 0) lands on (5, 7, 7).
    matrix.SetIdentity();
    matrix.Get(0, 0) = 0;
    matrix.Get(0, 1) = -1;
    matrix.Get(1, 0) = 1;
    matrix.Get(1, 1) = 0;
    matrix.Get(0, 3) = 5;
    matrix.Get(1, 3) = 6;
    matrix.Get(2, 3) = 7;
    const uint64_t layout = PackBatchStreamLayout(40, offsetof(Buffer, uvs), 8, 8);
    // Forty bytes of the first stream and 8 of channels make 48, the 12 floats in a row of out.
    ASSERT_EQ(BatchVertexStride(layout), 48u);
    float out[2][12] = {};
    EXPECT_EQ(TransformBatchVertices(reinterpret_cast<uint8_t*>(out), matrix, reinterpret_cast<const uint8_t*>(&source), 0, 2, layout, 0, nullptr), 2u);
    // A rotation keeps the lengths of directions as they come.
    const float expected[2][12] = {{5, 7, 7, 0, 1, 0, -1, 0, 0, -1, 0.25f, 0.5f}, {3, 6, 7, -2, 0, 0, 0, 1, 0, 1, 0.75f, 1.0f}};
    for (int v = 0; v < 2; ++v)
        for (int c = 0; c < 12; ++c)
            EXPECT_FLOAT_EQ(out[v][c], expected[v][c]) << v << " " << c;

    // A scaled matrix renormalises normals and tangents.
    Matrix4x4f scaled = matrix;
    // Only the 3 by 3 part is scaled, so the move stays at (5, 6, 7).
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            scaled.Get(row, column) *= 3.0f;
    TransformBatchVertices(reinterpret_cast<uint8_t*>(out), scaled, reinterpret_cast<const uint8_t*>(&source), 0, 2, layout, 0, nullptr);
    // The position keeps the scale: y = 2 gives -3 * 2 + 5 = -1. The normal (0, 2, 0) becomes (-6,
    // 0, 0) and is then cut to length 1, where the plain rotation left it at length 2. The
    // tangent's fourth float is a sign and stays as it was.
    EXPECT_FLOAT_EQ(out[1][0], 5.0f - 6.0f);
    EXPECT_FLOAT_EQ(out[1][3], -1.0f);
    EXPECT_FLOAT_EQ(out[0][6], -1.0f);
    EXPECT_FLOAT_EQ(out[0][9], -1.0f);

    // Positions from another source; the rest as before. Starting at vertex 1.
    const float moved[2][3] = {{0, 0, 0}, {1, 1, 1}};
    // The other positions are numbered like the source's vertices, so vertex 1 reads moved[1] and
    // gets x = 5 - 1 = 4. The output still starts at the destination itself, and the uvs still
    // come from the source, here vertex 1's 1.0.
    TransformBatchVertices(reinterpret_cast<uint8_t*>(out), matrix, reinterpret_cast<const uint8_t*>(&source), 1, 1, layout, 0, &moved[0][0]);
    EXPECT_FLOAT_EQ(out[0][0], 4.0f);
    EXPECT_FLOAT_EQ(out[0][11], 1.0f);
}

// Every first-stream layout and channel width, with and without scaling and
// alternative positions, through the public call and each build of the loops
// this processor runs, against the plain formulas; the bytes around the
// written vertices stay untouched, since neighbouring job groups write there.
TEST(DynamicBatching, TransformsEveryLayoutWithinItsVertices)
{
    // Null stands for the public call.
    std::vector<BatchVertexTransform> transforms = {nullptr, &TransformBatchVerticesSse2};
    if (BatchVertexTransformAvxSupported())
        transforms.push_back(&TransformBatchVerticesAvx);
    struct Layout
    {
        uint32_t positionStride;
        uint32_t channelBytes;
    };
    // Strides of 12, 24 and 40 are a position, then a normal, then a tangent with its sign; 28
    // adds four bytes to the normal that must be copied. The channel widths include 0 and 2, which
    // are less than a whole float.
    const Layout layouts[] = {{12, 0}, {12, 8}, {24, 0}, {24, 4}, {24, 8}, {24, 12}, {24, 16}, {24, 20}, {40, 0}, {40, 8}, {40, 2}, {28, 8}, {28, 0}};
    // Runs of one vertex, of an even and of an odd count: loops that take
    // vertices in pairs, or read past a vertex but the last, end differently.
    for (const uint32_t vertexCount : {1u, 4u, 5u})
    {
        // Starting at vertex 1 shows whether both streams and the other positions are offset by
        // the first vertex.
        constexpr uint32_t kFirst = 1;
        constexpr uint8_t kGuard = 0xAB;
        Matrix4x4f rotation;
        rotation.SetIdentity();
        // 0.6 and 0.8 make a rotation, since 0.36 + 0.64 = 1, so directions keep their length up
        // to rounding.
        rotation.Get(0, 0) = 0.6f;
        rotation.Get(0, 2) = 0.8f;
        rotation.Get(2, 0) = -0.8f;
        rotation.Get(2, 2) = 0.6f;
        rotation.Get(0, 3) = 5;
        rotation.Get(1, 3) = -6;
        rotation.Get(2, 3) = 7;
        Matrix4x4f scaled = rotation;
        // Stretching y alone makes a direction's change of length depend on where it points, so
        // one common factor cannot undo it.
        scaled.Get(1, 1) = 2.5f;
        std::vector<float> alternative(3 * (kFirst + vertexCount));
        for (size_t i = 0; i < alternative.size(); ++i)
            alternative[i] = 0.5f * float(i) - 3.0f;

        for (const Layout& layout : layouts)
        {
            // The second stream's step is at least 4 bytes even when 0 or 2 of them are copied, so
            // step and copied width differ there.
            const uint32_t secondStride = std::max(layout.channelBytes, 4u);
            const uint32_t secondOffset = layout.positionStride * (kFirst + vertexCount);
            std::vector<uint8_t> source(secondOffset + secondStride * (kFirst + vertexCount));
            for (size_t i = 0; i < source.size() / 4; ++i)
            {
                // Values run from -1.0 to 1.5 in quarters and repeat after 11 floats. Directions
                // made from them are generally not of unit length, so keeping and renormalising
                // give different results.
                const float value = float(i % 11) * 0.25f - 1.0f;
                std::memcpy(&source[i * 4], &value, 4);
            }
            const uint64_t packed = PackBatchStreamLayout(layout.positionStride, secondOffset, secondStride, layout.channelBytes);
            const uint32_t stride = BatchVertexStride(packed);
            for (const Matrix4x4f* matrix : {&rotation, &scaled})
            {
                for (const float* positions : {static_cast<const float*>(nullptr), static_cast<const float*>(alternative.data())})
                {
                    for (const uint32_t lead : {16u, 32u})
                    {
                        for (size_t t = 0; t < transforms.size(); ++t)
                        {
                            // A 32-byte aligned destination, and one that is only 16-byte aligned.
                            std::vector<uint8_t> out(64 + stride * vertexCount + 16, kGuard);
                            // Moves up by 1 to 32 bytes to a 32-byte boundary. With lead, at most
                            // 64 bytes lie before the destination, which leaves 16 or more guard
                            // bytes behind the last vertex.
                            uint8_t* aligned = out.data() + (32 - reinterpret_cast<uintptr_t>(out.data()) % 32);
                            uint8_t* destination = aligned + lead;
                            uint8_t* end = destination + stride * vertexCount;
                            if (transforms[t] == nullptr)
                                ASSERT_EQ(TransformBatchVertices(destination, *matrix, source.data(), kFirst, vertexCount, packed, 0, positions),
                                          vertexCount);
                            else
                                transforms[t](UnpackBatchVertexRun(destination, source.data(), kFirst, vertexCount, packed, positions), *matrix);
                            const std::string what = std::to_string(layout.positionStride) + "+" + std::to_string(layout.channelBytes) +
                                                     (matrix == &scaled ? " scaled" : "") + (positions != nullptr ? " alternative" : "") + " count " +
                                                     std::to_string(vertexCount) + " transform " +
                                                     std::to_string(t) + " at " + std::to_string(lead);
                            // Directions keep their length only at strides 24 and 40 under the
                            // plain rotation. Stride 28 renormalises under either matrix, and at
                            // 12 there are no directions.
                            const bool renormalise = matrix == &scaled || (layout.positionStride != 24 && layout.positionStride != 40);
                            for (uint32_t v = 0; v < vertexCount; ++v)
                            {
                                const uint8_t* in = &source[(kFirst + v) * layout.positionStride];
                                const uint8_t* result = destination + v * stride;
                                float vertex[10] = {};
                                std::memcpy(vertex, in, std::min(layout.positionStride, 40u));
                                const float* position = positions != nullptr ? positions + (kFirst + v) * 3 : vertex;
                                // Sums may be formed in any order, fused or not: each is within a few
                                // roundings of the magnitude of its terms.
                                const auto terms = [&](int row, const float* in, bool translated) {
                                    // The terms are summed by size, without sign: when large terms
                                    // cancel, the result is small but still carries the rounding
                                    // of the large ones.
                                    return std::fabs(matrix->Get(row, 0) * in[0]) + std::fabs(matrix->Get(row, 1) * in[1]) +
                                           std::fabs(matrix->Get(row, 2) * in[2]) + (translated ? std::fabs(matrix->Get(row, 3)) : 0.0f);
                                };
                                constexpr float kRoundings = 4 * std::numeric_limits<float>::epsilon();
                                for (int row = 0; row < 3; ++row)
                                {
                                    const float expected = matrix->Get(row, 0) * position[0] + matrix->Get(row, 1) * position[1] +
                                                           matrix->Get(row, 2) * position[2] + matrix->Get(row, 3);
                                    float written;
                                    std::memcpy(&written, result + row * 4, 4);
                                    EXPECT_NEAR(written, expected, kRoundings * terms(row, position, true)) << what << " vertex " << v << " position " << row;
                                }
                                // Directions start at float 3 and float 6 and count only if all 12
                                // bytes lie within the stride: at 24 or 28 the normal alone fits,
                                // since the next would end at byte 36; at 40 both fit, and at 12
                                // neither.
                                for (uint32_t direction = 3; direction + 3 <= 9 && direction * 4 + 12 <= layout.positionStride; direction += 3)
                                {
                                    float expected[3];
                                    for (int row = 0; row < 3; ++row)
                                        expected[row] = matrix->Get(row, 0) * vertex[direction] + matrix->Get(row, 1) * vertex[direction + 1] +
                                                        matrix->Get(row, 2) * vertex[direction + 2];
                                    const float length = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
                                    for (int row = 0; row < 3; ++row)
                                    {
                                        float written;
                                        std::memcpy(&written, result + (direction + row) * 4, 4);
                                        // A direction of length zero is expected to stay zero, and
                                        // the comparison avoids dividing by it.
                                        const float scale = renormalise && length > 0 ? length : 1.0f;
                                        // The added 1.0 allows for the rounding of the
                                        // normalisation itself, whose results are at most about 1
                                        // in size.
                                        EXPECT_NEAR(written, expected[row] / scale, kRoundings * (terms(row, vertex + direction, false) / scale + 1.0f))
                                            << what << " vertex " << v << " direction " << direction << " row " << row;
                                    }
                                }
                                // Whatever follows the transformed floats comes through as it is.
                                const uint32_t transformed = layout.positionStride == 40 ? 36 : std::min(layout.positionStride, 24u);
                                // At stride 40 these are the four bytes of the tangent's sign, at
                                // 28 the four after the normal. At 12 and 24 nothing is left and
                                // zero bytes are compared.
                                EXPECT_EQ(std::memcmp(result + transformed, in + transformed, layout.positionStride - transformed), 0)
                                    << what << " vertex " << v;
                                const uint8_t* channels = &source[secondOffset + (kFirst + v) * secondStride];
                                EXPECT_EQ(std::memcmp(result + layout.positionStride, channels, layout.channelBytes), 0) << what << " channels of vertex " << v;
                            }
                            EXPECT_TRUE(std::all_of(out.data(), destination, [](uint8_t b) { return b == kGuard; })) << what;
                            EXPECT_TRUE(std::all_of(end, out.data() + out.size(), [](uint8_t b) { return b == kGuard; })) << what;
                        }
                    }
                }
            }
        }
    }
}

// Keeps each submitted topology, range and world x in call order. Indices are copied out at the
// moment of the draw, because a later update of the buffer without data zeroes its bytes.
class BatchDrawDevice : public MappedGfxDevice
{
public:
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange* ranges,
                     int32_t rangeCount, VertexDeclaration*) override
    {
        topologies.push_back(topology);
        for (int32_t r = 0; r < rangeCount; ++r)
        {
            drawnRanges.push_back(ranges[r]);
            // A draw without an index buffer still has its ranges recorded, so drawnIndices can be
            // shorter than drawnRanges; the static batch test relies on this.
            if (indexBuffer != nullptr)
            {
                // The range's start is in bytes while its length counts 16-bit indices.
                const uint16_t* first = reinterpret_cast<const uint16_t*>(Bytes(indexBuffer, ranges[r].firstIndexByte));
                drawnIndices.push_back(Indices(first, first + ranges[r].indexCount));
            }
        }
    }
    // Setting tessellated is what makes a static batch keep quads as quads instead of drawing
    // their triangle copy.
    bool IsShaderActive(int32_t stage) const override { return tessellated && stage == 4; }
    void SetWorldMatrixAndType(const Matrix4x4f& matrix, uint32_t, const void*) override { worldX.push_back(matrix.Get(0, 3)); }

    std::vector<int32_t> topologies;
    std::vector<DrawBuffersRange> drawnRanges;
    std::vector<Indices> drawnIndices;
    std::vector<float> worldX;
    bool tessellated = false;
};

TEST(DynamicBatching, DrawsThroughTheDynamicBuffer)
{
    // Declared first and so destroyed last, after the device and the data that drawing might use.
    const JobQueueForTest queue;
    Indices quadIndices;
    for (uint16_t q = 0; q < 40; ++q)
        quadIndices.insert(quadIndices.end(), {uint16_t(4 * q), uint16_t(4 * q + 1), uint16_t(4 * q + 2), uint16_t(4 * q + 3)});
    const TestMesh quads = Mesh(160, quadIndices);
    // 30 nodes of 240 combined indices: groups of 4,000 indices split the draw over jobs.
    std::vector<DynamicBatchNode> nodes(30, Node(quads, kPrimitiveQuads, 1));
    BatchDrawDevice device;
    // 30 nodes of 240 indices are 7,200 and their vertices 4,800, both below the limits, so one
    // draw is expected.
    DrawDynamicBatch(device, nodes.data(), uint32_t(nodes.size()), nullptr);
    ASSERT_EQ(device.drawnIndices.size(), 1u);
    EXPECT_EQ(device.topologies[0], kPrimitiveTriangles);
    // The nodes' move by 1 is already in the written vertices, so the world matrix must be the
    // identity, or the move would apply twice.
    EXPECT_EQ(device.worldX, std::vector<float>{0.0f});
    const Indices& drawn = device.drawnIndices[0];
    ASSERT_EQ(drawn.size(), 30u * 240);
    // Node 17's first quad: its vertices start at 17 * 160.
    EXPECT_EQ(Indices(drawn.begin() + 17 * 240, drawn.begin() + 17 * 240 + 6), (Indices{2720, 2721, 2722, 2720, 2722, 2723}));
}

TEST(StaticBatching, RangesMergeWhereIndicesFollowOn)
{
    auto subMesh = [](uint32_t firstByte, uint32_t indexCount, int32_t topology, uint32_t firstVertex, uint32_t vertexCount) {
        BatchSubMesh s;
        s.firstByte = firstByte;
        s.indexCount = indexCount;
        s.topology = topology;
        s.firstVertex = firstVertex;
        s.vertexCount = vertexCount;
        // Each sub-mesh has a second, triangle list copy of its indices, placed here 4,000 bytes
        // further on. Quads grow from 4 to 6 indices, hence the factor of 3 / 2.
        s.triangulatedFirstByte = 4000 + firstByte;
        s.triangulatedIndexCount = indexCount * 3 / 2;
        return s;
    };
    // a's 30 indices of two bytes end at byte 60, where b starts, although b's vertices lie before
    // a's.
    const BatchSubMesh a = subMesh(0, 30, kPrimitiveTriangles, 10, 20);
    const BatchSubMesh b = subMesh(60, 12, kPrimitiveTriangles, 0, 8);
    const BatchSubMesh gap = subMesh(200, 6, kPrimitiveTriangles, 40, 4);
    const BatchSubMesh quad = subMesh(212, 8, kPrimitiveQuads, 50, 8);
    const BatchSubMesh strip = subMesh(300, 5, kPrimitiveTriangleStrip, 60, 5);
    const BatchSubMesh stripNext = subMesh(310, 5, kPrimitiveTriangleStrip, 65, 5);
    // Follows the quads in the indices and its triangle copy follows theirs.
    BatchSubMesh quadNext = subMesh(228, 4, kPrimitiveQuads, 58, 4);
    // The quads' 12 triangle indices take 24 bytes from 4212, so the next copy follows on at 4236
    // and not at the 4228 the helper gave.
    quadNext.triangulatedFirstByte = 4236;
    // Follows the quads in the indices, but its triangle copy lies elsewhere.
    BatchSubMesh quadElsewhere = quadNext;
    quadElsewhere.triangulatedFirstByte = 5000;
    // Follows a in the indices, but its indices count from another base vertex.
    BatchSubMesh rebased = b;
    rebased.baseVertex = 100;

    struct Case
    {
        const char* what;
        std::vector<const BatchSubMesh*> subMeshes;
        bool tessellation;
        std::vector<DrawBuffersRange> expected;
    };
    // An expected range reads topology, first index byte, index count, base vertex, first vertex,
    // vertex count. Merging adds the index counts and spans the vertices: a's 10 to 29 and b's 0
    // to 7 become 0 to 29, 30 in all. Strips stay apart even when their bytes follow on, 300 + 5 *
    // 2 = 310, because running them together would draw triangles across the seam.
    const Case cases[] = {
        {"following on", {&a, &b}, false, {{kPrimitiveTriangles, 0, 42, 0, 0, 30, 0, 0}}},
        {"following on from another base vertex", {&a, &rebased}, false,
         {{kPrimitiveTriangles, 0, 30, 0, 10, 20, 0, 0}, {kPrimitiveTriangles, 60, 12, 100, 0, 8, 0, 0}}},
        {"gap", {&a, &gap}, false, {{kPrimitiveTriangles, 0, 30, 0, 10, 20, 0, 0}, {kPrimitiveTriangles, 200, 6, 0, 40, 4, 0, 0}}},
        {"quads without tessellation", {&quad}, false, {{kPrimitiveTriangles, 4212, 12, 0, 50, 8, 0, 0}}},
        {"quads with tessellation", {&quad}, true, {{kPrimitiveQuads, 212, 8, 0, 50, 8, 0, 0}}},
        {"quads following on, with tessellation", {&quad, &quadNext}, true, {{kPrimitiveQuads, 212, 12, 0, 50, 12, 0, 0}}},
        {"quads following on, without tessellation", {&quad, &quadNext}, false, {{kPrimitiveTriangles, 4212, 18, 0, 50, 12, 0, 0}}},
        {"quads whose triangle copies do not follow on", {&quad, &quadElsewhere}, false,
         {{kPrimitiveTriangles, 4212, 12, 0, 50, 8, 0, 0}, {kPrimitiveTriangles, 5000, 6, 0, 58, 4, 0, 0}}},
        {"strips never merge", {&strip, &stripNext}, false,
         {{kPrimitiveTriangleStrip, 300, 5, 0, 60, 5, 0, 0}, {kPrimitiveTriangleStrip, 310, 5, 0, 65, 5, 0, 0}}},
        {"strips with tessellation", {&strip}, true, {{kPrimitiveTriangles, 4300, 7, 0, 60, 5, 0, 0}}},
    };
    for (const Case& test : cases)
    {
        // A new device for each case, so the recorded lists start empty.
        BatchDrawDevice device;
        device.tessellated = test.tessellation;
        Matrix4x4f matrix;
        matrix.SetIdentity();
        matrix.Get(0, 3) = 3;
        DrawStaticBatchRanges(device, matrix, nullptr, nullptr, nullptr, 0, test.subMeshes.data(), uint32_t(test.subMeshes.size()), nullptr);
        // The matrix is set once for the whole batch, however many ranges it draws, and its move
        // reaches the device since static vertices are not moved on the CPU.
        EXPECT_EQ(device.worldX, std::vector<float>{3.0f}) << test.what;
        ASSERT_EQ(device.drawnRanges.size(), test.expected.size()) << test.what;
        // Compares the ranges byte for byte, so a field added to DrawBuffersRange takes part too
        // and needs its value in the expected lists.
        for (size_t i = 0; i < test.expected.size(); ++i)
            EXPECT_EQ(std::memcmp(&device.drawnRanges[i], &test.expected[i], sizeof(DrawBuffersRange)), 0) << test.what << " " << i;
    }
}
}  // namespace

// A damaged mesh's index outside its own vertex range, rebased into the
// combined chunk, would draw another mesh's vertices or read past the chunk:
// that mesh is left out and the others of its batch still draw.
TEST(DynamicBatching, MeshesWhoseIndicesLeaveTheirVerticesAreLeftOut)
{
    struct Case
    {
        const char* what;
        int32_t topology;
        Indices damaged;
        // Indices of the two good meshes of four vertices around it.
        uint32_t drawnIndices;
    };
    // The counts come from the two good meshes: 6 + 6 for lists and quads, and 4 + 2 + 4 for
    // strips, where the second good one joins the first across the gap.
    const Case cases[] = {
        {"index past the vertices", kPrimitiveTriangles, {1, 2, 4}, 12},
        {"index below the first vertex", kPrimitiveTriangles, {1, 2, 3, 0, 3, 2}, 12},
        {"strip index past the vertices", kPrimitiveTriangleStrip, {1, 2, 3, 9}, 10},
        {"quad index past the vertices", kPrimitiveQuads, {1, 2, 3, 40}, 12},
    };
    for (const Case& test : cases)
    {
        const TestMesh good = Mesh(4, test.topology == kPrimitiveTriangles ? Indices{0, 1, 2, 0, 2, 3} : Indices{0, 1, 2, 3});
        // The damaged mesh's sub-mesh has vertices 1 to 3 of four.
        const TestMesh damaged = Mesh(4, test.damaged);
        DynamicBatchNode bad = Node(damaged, test.topology, 0);
        // The index range allowed is 1 to 3. The mesh does have a vertex 0, but an index of 0 is
        // outside the sub-mesh and would rebase to the vertex before its own.
        bad.firstVertex = 1;
        bad.vertexCount = 3;
        const std::vector<DynamicBatchNode> nodes = {Node(good, test.topology, 0), bad, Node(good, test.topology, 0)};
        BatchDrawDevice device;
        DrawDynamicBatch(device, nodes.data(), uint32_t(nodes.size()), nullptr);
        ASSERT_EQ(device.drawnIndices.size(), 1u) << test.what;
        const Indices& drawn = device.drawnIndices[0];
        // The damaged mesh's three vertices take no space: the total is 4 + 4, so the second good
        // mesh is rebased to 4.
        EXPECT_EQ(device.drawnRanges[0].vertexCount, 8u) << test.what;
        EXPECT_EQ(drawn.size(), test.drawnIndices) << test.what;
        EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](uint16_t index) { return index < 8; })) << test.what;
    }
}
