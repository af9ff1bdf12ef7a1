// Device buffers of meshes: what is uploaded, rewriting in place, recreation,
// strip and quad triangulation, stream assembly for draws, and bounds.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "sdk/tests/HeapWatch.h"

namespace
{
// Makes `count` positions of three floats, four to a row: x is v % 4 plus `offset`, y is v / 4 in
// whole numbers, z is 0. Grid(8, 5.0f) puts vertex 6 at (7, 1, 0). The offset moves x alone, so it
// changes the bytes but not the size. At 12 bytes a vertex, Grid(4) fills 48 bytes and Grid(8) 96,
// the sizes the tests below rely on.
std::vector<float> Grid(uint32_t count, float offset = 0.0f)
{
    std::vector<float> positions;
    for (uint32_t v = 0; v < count; ++v)
        positions.insert(positions.end(), {float(v % 4) + offset, float(v / 4), 0.0f});
    return positions;
}

// Reads a buffer's recorded bytes as a list of T. Copying with memcpy makes no demand on the
// alignment of the bytes, but T must be trivially copyable. A tail shorter than one T is dropped:
// 8 bytes give four uint16_t, and 7 would give three. Tests that care about the exact length
// therefore also compare desc.size or the raw contents.
template<typename T>
std::vector<T> Contents(const StubGfxDevice::BufferRecord& record)
{
    std::vector<T> values(record.contents.size() / sizeof(T));
    std::memcpy(values.data(), record.contents.data(), values.size() * sizeof(T));
    return values;
}

// Counts the buffers not yet released. The stub keeps the record of a released buffer, which is
// why tests can still look one up and read its `released` flag. So m_Device.buffers.size() tells
// how many buffers were ever made, and this tells how many are left.
int LiveBuffers(const StubGfxDevice& device)
{
    int live = 0;
    for (const auto& [buffer, record] : device.buffers)
        live += record.released ? 0 : 1;
    return live;
}
}  // namespace

// Follows one mesh from script-style setters to the device: the layout is set first, then vertices
// and indices fill the shared data, and the build turns that into one buffer per stream and one
// for the indices.
TEST_F(MeshTest, BuildUploadsEveryStreamAndTheIndices)
{
    Mesh& mesh = NewMesh();
    // The last number of a descriptor is its stream, so positions go to stream 0 with 12 bytes a
    // vertex and texture coordinates to stream 1 with 8.
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeTexCoord0, kVertexFormatFloat, 2, 1}};
    ScriptingExceptionPtr exception;
    mesh.SetVertexBufferParams(4, layout, 2, &exception);
    const std::vector<float> positions = Grid(4);
    mesh.SetVertices(positions.data(), 4, 0);
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    mesh.SetIndicesUInt16(indices, 6, 0, kPrimitiveTriangles, true, 0);

    mesh.CreateMeshGpuBuffers();
    EXPECT_FALSE(mesh.IsDirty());
    // Two vertex streams and the index buffer. Stream 2 has no channel, so its slot in the set
    // stays null instead of holding an empty buffer.
    ASSERT_EQ(m_Device.buffers.size(), 3u);
    const MeshBufferSet& gpu = mesh.GetGpuMeshData();
    ASSERT_NE(gpu.m_VertexBuffers[0], nullptr);
    ASSERT_NE(gpu.m_VertexBuffers[1], nullptr);
    EXPECT_EQ(gpu.m_VertexBuffers[2], nullptr);
    const StubGfxDevice::BufferRecord& stream0 = *m_Device.Find(gpu.m_VertexBuffers[0]);
    EXPECT_EQ(stream0.desc.size, 48u);
    EXPECT_EQ(stream0.desc.stride, 12u);
    EXPECT_EQ(stream0.desc.target, uint32_t(kGfxBufferTargetVertex));
    EXPECT_EQ(Contents<float>(stream0), positions);
    const StubGfxDevice::BufferRecord& index = *m_Device.Find(gpu.m_IndexBuffer);
    EXPECT_EQ(index.desc.target, uint32_t(kGfxBufferTargetIndex));
    EXPECT_EQ(Contents<uint16_t>(index), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_NE(index.desc.bufferID, stream0.desc.bufferID);
    // The data alone comes to 48 bytes of positions, 32 of texture coordinates (4 x 8) and 12 of
    // indices (6 x 2). It is a lower bound because the mesh may count more than its data.
    EXPECT_GE(mesh.GetRuntimeMemorySize(), 48 + 32 + 12);
}

// Buffer ids are process-wide: one taken for a buffer the device would not make
// must go back, or requests repeated every frame use them all up.
TEST_F(MeshTest, BuffersTheDeviceCannotMakeGiveTheirIdsBack)
{
    // Makes no buffer and notes the id each description carried. The id is taken before the device
    // is asked, so the device's refusal is the moment when it has to be given back.
    struct RefusingDevice : StubGfxDevice
    {
        GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override
        {
            offered.push_back(desc.bufferID);
            return nullptr;
        }
        std::vector<GfxBufferID> offered;
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    // The capability record is shared by the whole process, so it is copied here and put back at
    // the end of the test. The changed values serve the skin and blend shape requests; that each
    // request really gets as far as CreateBuffer is checked by the first list of ids not being
    // empty.
    const GraphicsCaps saved = caps;
    caps.meshBufferComputeTarget = 0x40;
    caps.computeSkinningFlags = 32 | 64;
    const struct
    {
        const char* name;
        std::function<void(Mesh&)> request;
    } requests[] = {
        {"one-bone skin", [](Mesh& m) { EXPECT_EQ(m.GetSkinBuffer(kOneBone), nullptr); }},
        {"variable skin", [](Mesh& m) { EXPECT_EQ(m.GetSkinBuffer(kVariableBones), nullptr); }},
        {"blend shapes", [](Mesh& m) { EXPECT_EQ(m.GetBlendShapeBuffer(), nullptr); }},
        {"vertices and indices",
         [](Mesh& m) {
             // The quad is set again inside the request, so that every repeat finds changed data
             // to build from instead of a mesh that is already up to date.
             MakeQuad(m);
             m.CreateMeshGpuBuffers();
             EXPECT_EQ(m.GetGpuMeshData().m_IndexBuffer, nullptr);
             EXPECT_EQ(m.GetGpuMeshData().m_VertexBuffers[0], nullptr);
         }},
    };
    for (const auto& r : requests)
    {
        SCOPED_TRACE(r.name);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        // Vertex 0 has six weights and the others one each, which makes the nine entries below:
        // 0.3 + 0.2 + 0.2 + 0.1 + 0.1 + 0.1 = 1 for vertex 0, then 1.0 three times. The uneven
        // counts give the variable-bones request something that one bone per vertex cannot
        // express.
        const uint8_t counts[] = {6, 1, 1, 1};
        const BoneWeight1 weights[] = {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 2}, {1.0f, 2}, {1.0f, 2}};
        ASSERT_TRUE(mesh.SetBoneWeights(counts, 4, weights, 9));
        const Vector3f delta[4] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(1, 1, 0)};
        ScriptingExceptionPtr exception;
        mesh.AddBlendShapeFrame("lift", 100.0f, delta, 4, nullptr, 0, nullptr, 0, &exception);
        ASSERT_TRUE(exception.IsEmpty());

        // The mesh is filled before the refusing device becomes current, so `offered` lists the
        // ids of the request alone. The scope is declared after the device and so ends before it,
        // and the thread is never left with a destroyed device.
        RefusingDevice refusing;
        const CurrentGfxDeviceScope scope(refusing);
        r.request(mesh);
        std::vector<GfxBufferID> first = refusing.offered;
        // Descriptions that carried id 0 are left out, so the comparison is about ids that were
        // really handed out.
        std::erase(first, GfxBufferID(0));
        ASSERT_FALSE(first.empty());
        // The lists are sorted because ids given back may be handed out again in another order.
        // What has to stay the same is the set of ids, not which buffer gets which.
        std::sort(first.begin(), first.end());
        // If one id were kept per request, the next round would have to take a fresh one and its
        // list would differ from the first. Three rounds stand for the frames that would repeat a
        // failing request.
        for (int frame = 0; frame < 3; ++frame)
        {
            refusing.offered.clear();
            r.request(mesh);
            std::erase(refusing.offered, GfxBufferID(0));
            std::sort(refusing.offered.begin(), refusing.offered.end());
            EXPECT_EQ(refusing.offered, first) << "frame " << frame;
        }
    }
    caps = saved;
}

// Takes one mesh through the three outcomes of a rebuild: same size, where the bytes are rewritten
// and buffer and id stay; another size, where new buffers replace the old; and another usage,
// where the description no longer matches although the size does.
TEST_F(MeshTest, MatchingDescriptionsRewriteTheBuffersInPlace)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    mesh.CreateMeshGpuBuffers();
    GfxBuffer* vertexBuffer = mesh.GetGpuMeshData().m_VertexBuffers[0];
    GfxBuffer* indexBuffer = mesh.GetGpuMeshData().m_IndexBuffer;
    const GfxBufferID vertexID = vertexBuffer->GetBufferID();
    const std::vector<uint8_t> indexBytes = m_Device.Find(indexBuffer)->contents;

    const std::vector<float> moved = Grid(4, 5.0f);
    mesh.SetVertices(moved.data(), 4, 0);
    // The two low bits are the vertex and the index dirty flags. Moving the vertices sets the
    // vertex one alone, which is what lets the build below leave the index buffer as it is.
    EXPECT_EQ(mesh.GetDirtyFlags() & 3, Mesh::kVertexDataDirty);
    mesh.CreateMeshGpuBuffers();
    EXPECT_EQ(m_Device.buffers.size(), 2u) << "no buffer was created";
    EXPECT_EQ(mesh.GetGpuMeshData().m_VertexBuffers[0], vertexBuffer);
    EXPECT_EQ(vertexBuffer->GetBufferID(), vertexID);
    EXPECT_EQ(Contents<float>(*m_Device.Find(vertexBuffer)), moved);
    EXPECT_EQ(m_Device.Find(indexBuffer)->contents, indexBytes);
    // Two streams or a rewritten index buffer would have raised this count further, so one range
    // update shows that nothing but the changed stream was sent.
    EXPECT_EQ(m_Device.rangeUpdates, 1) << "the stream alone, as a range";

    // A new vertex count: new buffers with new ids, the old ones released.
    const std::vector<float> more = Grid(8);
    mesh.SetVertices(more.data(), 8, 0);
    mesh.CreateMeshGpuBuffers();
    GfxBuffer* recreated = mesh.GetGpuMeshData().m_VertexBuffers[0];
    EXPECT_NE(recreated->GetBufferID(), vertexID);
    EXPECT_EQ(m_Device.Find(recreated)->desc.size, 96u);
    // One vertex and one index buffer are live. The earlier pair was referenced by the mesh alone,
    // so it went as soon as the mesh took its new set.
    EXPECT_EQ(LiveBuffers(m_Device), 2);

    // Dynamic meshes get the dynamic usage, which recreates them once.
    mesh.MarkDynamic();
    mesh.CreateMeshGpuBuffers();
    EXPECT_EQ(m_Device.Find(mesh.GetGpuMeshData().m_VertexBuffers[0])->desc.usage, 1);
}

// The set of buffers is counted by references. A rebuild that needs other buffers while a draw
// holds the set puts them into a new set, and the old one lives until its last holder lets go.
TEST_F(MeshTest, DrawsHoldingTheBuffersKeepThemThroughARebuild)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    mesh.CreateMeshGpuBuffers();
    // Adds a reference that the test must give back with Release. Without it the rebuild below
    // would free the very buffers that are checked.
    MeshBufferSet* held = mesh.AcquireGpuMeshData();
    GfxBuffer* heldBuffer = held->m_VertexBuffers[0];
    const std::vector<float> more = Grid(8);
    mesh.SetVertices(more.data(), 8, 0);
    mesh.CreateMeshGpuBuffers();
    EXPECT_NE(&mesh.GetGpuMeshData(), held);
    // Two live buffers never share an id, or both would free it and it would be handed out twice.
    EXPECT_NE(mesh.GetGpuMeshData().m_VertexBuffers[0]->GetBufferID(), heldBuffer->GetBufferID());
    EXPECT_NE(mesh.GetGpuMeshData().m_IndexBuffer->GetBufferID(), held->m_IndexBuffer->GetBufferID());
    EXPECT_FALSE(m_Device.Find(heldBuffer)->released);
    // The mesh has already moved to its new set, so this is the last reference and the buffers go
    // with it. `held` must not be used afterwards; heldBuffer serves only as a key to look up the
    // record.
    held->Release();
    EXPECT_TRUE(m_Device.Find(heldBuffer)->released);
    EXPECT_EQ(LiveBuffers(m_Device), 2);
}

// Traces the references to the CPU-side data through a build. The build takes one of its own for
// the device, which may read the data later, and the device drops it when it is done.
TEST_F(MeshTest, TheDeviceDropsTheBuildsReferenceAndTheLastOneFreesTheData)
{
    Mesh& mesh = NewMesh();
    const std::vector<float> many = Grid(1000);
    mesh.SetVertices(many.data(), 1000, 0);
    // Held from before the build, so that the count afterwards can tell the users apart: the mesh
    // and this holder make 2, and a reference left behind by the build would make 3.
    SharedMeshData* held = mesh.AcquireSharedMeshData();
    mesh.CreateMeshGpuBuffers();
    EXPECT_EQ(m_Device.sharedMeshDataReleases, 1);
    EXPECT_EQ(held->GetReferenceCount(), 2) << "the build's own reference is gone";

    // A write copies the data away from the holder, which is then its last user.
    const std::vector<float> moved = Grid(1000, 2.0f);
    // The data has a second user, so the mesh writes into a copy of its own and leaves the held
    // block unchanged. That takes the mesh's reference off the block and leaves the holder's
    // alone.
    mesh.SetVertices(moved.data(), 1000, 0);
    EXPECT_NE(&mesh.GetSharedMeshData(), held);
    ASSERT_EQ(held->GetReferenceCount(), 1);
    // Freed here, or the leak checker reports the record.
    m_Device.ReleaseSharedMeshData(held);
    EXPECT_EQ(m_Device.sharedMeshDataReleases, 2);
}

// Quads, and strips on request, are drawn as triangle lists. The build appends these lists behind
// the mesh's own indices in the same device buffer and notes in each sub-mesh where its list
// starts and how long it is.
TEST_F(MeshTest, StripsAndQuadsGetATriangleListCopy)
{
    Mesh& mesh = NewMesh();
    const std::vector<float> positions = Grid(8);
    mesh.SetVertices(positions.data(), 8, 0);
    mesh.SetSubMeshCount(3, false);
    // Six strip indices span four triangles: 0 1 2, 1 2 2, 2 2 3 and 2 3 4. The middle two repeat
    // an index and are dropped. The last stands at an odd place, so its first two indices are
    // swapped to keep the winding, giving 3 2 4.
    const uint16_t strip[] = {0, 1, 2, 2, 3, 4};
    const uint16_t quads[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const uint16_t triangle[] = {5, 6, 7};
    ASSERT_TRUE(mesh.SetIndicesUInt16(strip, 6, 0, kPrimitiveTriangleStrip, true, 0));
    ASSERT_TRUE(mesh.SetIndicesUInt16(quads, 8, 1, kPrimitiveQuads, true, 0));
    ASSERT_TRUE(mesh.SetIndicesUInt16(triangle, 3, 2, kPrimitiveTriangles, true, 0));
    mesh.CreateMeshGpuBuffers();

    // 17 indices of the mesh, then room for 4 strip triangles (2 written) and 12 quad indices.
    const SubMesh& stripMesh = mesh.GetSubMesh(0);
    const SubMesh& quadMesh = mesh.GetSubMesh(1);
    // The 17 own indices take 34 bytes, so the strip's list starts there. Its room is kept for all
    // four triangles, 24 bytes, which puts the quads' list at 34 + 24 = 58 although only 6 strip
    // indices were written.
    EXPECT_EQ(stripMesh.triangulatedFirstByte, 34u);
    EXPECT_EQ(stripMesh.triangulatedIndexCount, 6u);
    EXPECT_EQ(quadMesh.triangulatedFirstByte, 58u);
    EXPECT_EQ(quadMesh.triangulatedIndexCount, 12u);
    const std::vector<uint16_t> device = Contents<uint16_t>(*m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer));
    ASSERT_EQ(device.size(), 17u + 12u + 12u);
    // Device indices 23 to 28 are the unwritten rest of the strip's room. No draw range covers
    // them, so their values are not compared.
    EXPECT_EQ(std::vector<uint16_t>(device.begin() + 17, device.begin() + 23), (std::vector<uint16_t>{0, 1, 2, 3, 2, 4}));
    // A quad a b c d becomes a b c and a c d: 4 5 6 7 gives 4 5 6 and 4 6 7. Two quads make the 12
    // indices.
    EXPECT_EQ(std::vector<uint16_t>(device.begin() + 29, device.end()), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(mesh.GetTotalIndexCount(), 17u) << "the mesh's own indices are untouched";

    const SubMeshDrawRange quadRange = mesh.GetSubMeshDrawRange(1, false);
    EXPECT_EQ(quadRange.topology, kPrimitiveTriangles);
    EXPECT_EQ(quadRange.firstByte, 58u);
    EXPECT_EQ(quadRange.indexCount, 12u);
    // The second argument asks for strips as triangle lists. Without it a strip is drawn from its
    // own indices with its own topology, while the quads above come from their copy either way.
    const SubMeshDrawRange stripRange = mesh.GetSubMeshDrawRange(0, false);
    EXPECT_EQ(stripRange.topology, kPrimitiveTriangleStrip);
    EXPECT_EQ(mesh.GetSubMeshDrawRange(0, true).indexCount, 6u);

    // Vertex-only rebuilds keep the device index size.
    const std::vector<float> moved = Grid(8, 1.0f);
    mesh.SetVertices(moved.data(), 8, 0);
    GfxBuffer* indexBuffer = mesh.GetGpuMeshData().m_IndexBuffer;
    mesh.CreateMeshGpuBuffers();
    EXPECT_EQ(mesh.GetGpuMeshData().m_IndexBuffer, indexBuffer);
}

// A strip or quad sub-mesh cut below one primitive gets no copy at the next
// upload, and must not keep drawing the copy of the previous index buffer.
TEST_F(MeshTest, ASubMeshLeftWithoutACopyDrawsNothingFromTheOldOne)
{
    // Each kept count lies below one primitive: a strip needs three indices and a quad four.
    // stripsFromCopy is passed on to GetSubMeshDrawRange, where a strip has to ask for its copy
    // and quads do not.
    struct Case
    {
        uint32_t subMesh;
        uint32_t keptIndices;
        bool stripsFromCopy;
    } cases[] = {{0, 2, true}, {1, 3, false}, {1, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sub-mesh " << c.subMesh << " cut to " << c.keptIndices);
        Mesh& mesh = NewMesh();
        const std::vector<float> positions = Grid(8);
        mesh.SetVertices(positions.data(), 8, 0);
        mesh.SetSubMeshCount(2, false);
        const uint16_t strip[] = {0, 1, 2, 2, 3, 4};
        const uint16_t quads[] = {0, 1, 2, 3, 4, 5, 6, 7};
        ASSERT_TRUE(mesh.SetIndicesUInt16(strip, 6, 0, kPrimitiveTriangleStrip, true, 0));
        ASSERT_TRUE(mesh.SetIndicesUInt16(quads, 8, 1, kPrimitiveQuads, true, 0));
        mesh.CreateMeshGpuBuffers();
        // Before the cut the sub-mesh must have a copy to draw. Otherwise the empty range expected
        // below would prove nothing.
        ASSERT_NE(mesh.GetSubMeshDrawRange(c.subMesh, c.stripsFromCopy).indexCount, 0u);

        const int32_t topology = c.subMesh == 0 ? kPrimitiveTriangleStrip : kPrimitiveQuads;
        ASSERT_TRUE(mesh.SetIndicesUInt16(c.subMesh == 0 ? strip : quads, c.keptIndices, c.subMesh, topology, true, 0));
        mesh.CreateMeshGpuBuffers();
        const SubMeshDrawRange range = mesh.GetSubMeshDrawRange(c.subMesh, c.stripsFromCopy);
        EXPECT_EQ(range.topology, kPrimitiveTriangles);
        EXPECT_EQ(range.indexCount, 0u);
        const uint64_t deviceBytes = m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer)->contents.size();
        // The range must end inside the buffer just built. In the second case the quads' old list
        // started at byte 2 x (14 + 12) = 52, while the new buffer holds 6 + 3 own indices and 12
        // places for the strip, 42 bytes in all, so a leftover offset would point past its end.
        EXPECT_LE(uint64_t(range.firstByte) + 2 * uint64_t(range.indexCount), deviceBytes);
    }
}

// A change of vertex count replaces the whole set of buffers, so the index buffer has to be filled
// again although no index changed. Both the own indices and the triangle lists must then come out
// as in the first build.
TEST_F(MeshTest, ANewVertexCountRecreatesTheTriangleListCopyFromTheIndices)
{
    Mesh& mesh = NewMesh();
    const std::vector<float> positions = Grid(8);
    mesh.SetVertices(positions.data(), 8, 0);
    mesh.SetSubMeshCount(2, false);
    const uint16_t strip[] = {0, 1, 2, 3};
    const uint16_t quads[] = {4, 5, 6, 7};
    ASSERT_TRUE(mesh.SetIndicesUInt16(strip, 4, 0, kPrimitiveTriangleStrip, true, 0));
    ASSERT_TRUE(mesh.SetIndicesUInt16(quads, 4, 1, kPrimitiveQuads, true, 0));
    mesh.CreateMeshGpuBuffers();
    const std::vector<uint16_t> built = Contents<uint16_t>(*m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer));

    // Only the vertices are dirty, but their buffers change size, so the index buffer is made anew too.
    const std::vector<float> more = Grid(12);
    mesh.SetVertices(more.data(), 12, 0);
    GfxBuffer* oldIndexBuffer = mesh.GetGpuMeshData().m_IndexBuffer;
    mesh.CreateMeshGpuBuffers();
    GfxBuffer* indexBuffer = mesh.GetGpuMeshData().m_IndexBuffer;
    ASSERT_NE(indexBuffer, oldIndexBuffer);
    const std::vector<uint16_t> device = Contents<uint16_t>(*m_Device.Find(indexBuffer));
    EXPECT_EQ(device, built);
    // The eight own indices come first, then the strip 0 1 2 3 as 0 1 2 and 2 1 3, the second
    // triangle swapped for its odd place, then the quad 4 5 6 7 as 4 5 6 and 4 6 7.
    EXPECT_EQ(device, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 2, 1, 3, 4, 5, 6, 4, 6, 7}));
    // Eight own indices and six of the strip lie before the quad's list: 14 x 2 = 28 bytes.
    EXPECT_EQ(mesh.GetSubMeshDrawRange(1, false).firstByte, 28u);
}

// An index buffer resized under a strip or quad sub-mesh moves its copy, or
// drops it when the sub-mesh no longer lies inside the indices.
TEST_F(MeshTest, TriangleListCopiesFollowAnIndexBufferResizedUnderThem)
{
    // resizedCount is the new length of the whole index buffer. Where `copy` is empty, the
    // sub-mesh is expected to draw nothing. In the grown case the list moves behind nine indices,
    // to byte 9 x 2 = 18.
    struct Case
    {
        const char* name;
        int32_t topology;
        std::vector<uint16_t> indices;
        int32_t resizedCount;
        std::vector<uint16_t> copy;  // empty: none
        uint32_t copyFirstByte;
    } cases[] = {
        {"strip cut", kPrimitiveTriangleStrip, {0, 1, 2, 2, 3, 4}, 3, {}, 0},
        {"quads cut", kPrimitiveQuads, {0, 1, 2, 3, 4, 5, 6, 7}, 4, {}, 0},
        {"strip grown", kPrimitiveTriangleStrip, {0, 1, 2, 2, 3, 4}, 9, {0, 1, 2, 3, 2, 4}, 18},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        const std::vector<float> positions = Grid(8);
        mesh.SetVertices(positions.data(), 8, 0);
        ASSERT_TRUE(mesh.SetIndicesUInt16(c.indices.data(), uint32_t(c.indices.size()), 0, c.topology, true, 0));
        mesh.CreateMeshGpuBuffers();
        ScriptingExceptionPtr exception;
        // Changes the length of the index data under a sub-mesh that was set up for the old one.
        // In the two cut cases the sub-mesh spans six or eight indices where three or four are
        // left, so no list can be made from it.
        SetIndexBufferParams(mesh, c.resizedCount, kIndexFormatUInt16, &exception);
        ASSERT_TRUE(exception.IsEmpty());

        // A new vertex count recreates every buffer.
        const std::vector<float> more = Grid(12);
        mesh.SetVertices(more.data(), 12, 0);
        mesh.CreateMeshGpuBuffers();
        const std::vector<uint16_t> device = Contents<uint16_t>(*m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer));
        const size_t own = size_t(c.resizedCount);
        ASSERT_GE(device.size(), own);
        if (c.copy.empty())
        {
            // With the copy dropped, the device buffer holds the remaining indices and no room
            // behind them.
            EXPECT_EQ(device, std::vector<uint16_t>(c.indices.begin(), c.indices.begin() + c.resizedCount));
        }
        const SubMeshDrawRange range = mesh.GetSubMeshDrawRange(0, c.topology == kPrimitiveTriangleStrip);
        EXPECT_EQ(range.topology, kPrimitiveTriangles);
        EXPECT_EQ(range.indexCount, c.copy.size());
        EXPECT_EQ(range.firstByte, c.copyFirstByte);
        // Checked with ASSERT before the slice below is taken, since iterators past the end would
        // be undefined behaviour. A dropped copy has offset 0 and count 0, which makes the slice
        // empty and equal to the empty `copy`.
        ASSERT_LE(uint64_t(range.firstByte) + 2 * uint64_t(range.indexCount), 2 * uint64_t(device.size()));
        EXPECT_EQ(std::vector<uint16_t>(device.begin() + range.firstByte / 2, device.begin() + range.firstByte / 2 + range.indexCount), c.copy);
    }
}

// The build checks the bounds before it makes a buffer. When they are not finite it logs one
// error, empties the mesh and uploads nothing, so no draw gets a box that culling cannot compare.
TEST_F(MeshTest, AbnormalBoundsClearTheMesh)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mesh.SetBounds(AABB({nan, 0, 0}, {1, 1, 1}));
    LogCapture log;
    mesh.CreateMeshGpuBuffers();
    ASSERT_EQ(log.entries().size(), 1u);
    // rfind with start position 0 can match at the beginning alone, so this compares the start of
    // the message and leaves the rest open. The mesh has no name, hence the empty quotes.
    EXPECT_EQ(log.entries()[0].message.rfind("Mesh '': abnormal mesh bounds - most likely it has some invalid vertices", 0), 0u);
    EXPECT_TRUE(mesh.GetLocalAABB() == AABB());
    EXPECT_EQ(mesh.GetTotalIndexCount(), 0u);
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 0u);
    EXPECT_TRUE(m_Device.buffers.empty());
}

// A draw can take its vertex streams from several meshes at once, but from no more than eight
// streams together. Four and three fit with 7; four, three and three would be 10.
TEST_F(MeshTest, CombinedStreamsStopAtEight)
{
    const auto meshWithStreams = [&](int32_t streams) -> Mesh& {
        Mesh& mesh = NewMesh();
        std::vector<VertexAttributeDescriptor> layout;
        for (int32_t s = 0; s < streams; ++s)
            layout.push_back({kVertexAttributeTexCoord0 + s, kVertexFormatFloat, 2, s});
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(3, layout.data(), streams, &exception);
        mesh.CreateMeshGpuBuffers();
        return mesh;
    };
    Mesh& four = meshWithStreams(4);
    Mesh& three = meshWithStreams(3);
    Mesh& another = meshWithStreams(3);
    DrawBuffers buffers;
    EXPECT_TRUE(four.BuildVertexStreams(buffers, &three));
    EXPECT_EQ(buffers.vertexStreamCount, 7u);
    LogCapture log;
    EXPECT_FALSE(four.BuildCombinedVertexStreams(buffers, &three, &another));
    // The call fails, yet the list has been filled up to the limit. A caller therefore has to look
    // at the result, not at the count, to know whether the streams are complete.
    EXPECT_EQ(buffers.vertexStreamCount, 8u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Meshes '' and '' and '' combined use too many vertex streams (maximum is 8).");
}

// UploadMeshData(true) makes the mesh unreadable and frees the CPU copy once the device has the
// data. Vertices and indices each have their own keep flag, so the cases try neither, the first
// and the second.
TEST_F(MeshTest, UploadFreesTheCpuDataUnlessKept)
{
    const struct
    {
        bool keepVertices, keepIndices;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        mesh.SetKeepVertices(c.keepVertices);
        mesh.SetKeepIndices(c.keepIndices);
        mesh.UploadMeshData(true);
        EXPECT_FALSE(mesh.GetIsReadable());
        EXPECT_EQ(mesh.GetVertexData().GetDataPtr() != nullptr, c.keepVertices);
        EXPECT_EQ(mesh.GetVertexCount(), 4u) << "the layout stays";
        // The index count is worked out from the CPU data and falls to 0 when that is freed,
        // unlike the vertex count, which belongs to the layout.
        EXPECT_EQ(mesh.GetTotalIndexCount(), c.keepIndices ? 6u : 0u);
        EXPECT_NE(mesh.GetGpuMeshData().m_VertexBuffers[0], nullptr);

        // Copying the shared data afterwards keeps the layout without inventing a block.
        SharedMeshData* held = mesh.AcquireSharedMeshData();
        // Setting the target writes to the shared data, and the holder above forces the mesh to
        // copy it first. The copy must repeat the null vertex pointer of freed data, since a newly
        // allocated block would pass for real vertices.
        mesh.SetVertexBufferTarget(0x20);
        EXPECT_NE(&mesh.GetSharedMeshData(), held);
        EXPECT_EQ(mesh.GetVertexData().GetDataPtr() != nullptr, c.keepVertices);
        EXPECT_EQ(mesh.GetVertexData().GetChannelMask(), ChannelBit(kVertexAttributePosition));
        held->Release();
    }
}

// With no device on the thread nothing takes the data over: an upload that
// makes the mesh unreadable keeps what it would free, and a later build uploads it.
TEST_F(MeshTest, UploadWithoutADeviceKeepsTheOnlyCopyForALaterBuild)
{
    const struct
    {
        bool keepVertices, keepIndices;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "keep vertices " << c.keepVertices << ", keep indices " << c.keepIndices);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        mesh.SetKeepVertices(c.keepVertices);
        mesh.SetKeepIndices(c.keepIndices);
        const uint8_t* vertices = mesh.GetVertexData().GetDataPtr();
        // The bytes are copied out before the upload, as the later buffers have to be compared
        // with what the mesh held then and not with whatever it points to afterwards.
        const std::vector<uint8_t> vertexBytes(vertices, vertices + mesh.GetVertexData().GetDataSize());
        const dynamic_array<uint8_t>& indices = mesh.GetSharedMeshData().m_IndexBuffer;
        const std::vector<uint8_t> indexBytes(indices.begin(), indices.end());

        SetCurrentThreadGfxDevice(nullptr);
        mesh.UploadMeshData(true);
        // The fixture's device comes back before the draw below, which needs one to make the
        // buffers.
        SetCurrentThreadGfxDevice(&m_Device);
        EXPECT_FALSE(mesh.GetIsReadable());
        EXPECT_TRUE(mesh.IsDirty());
        EXPECT_NE(mesh.GetVertexData().GetDataPtr(), nullptr);
        EXPECT_EQ(mesh.GetTotalIndexCount(), 6u);

        DrawBuffers drawn;
        // Asking for the streams builds the pending buffers by itself; no call to
        // CreateMeshGpuBuffers comes before it.
        ASSERT_TRUE(mesh.BuildVertexStreams(drawn, nullptr));
        ASSERT_EQ(drawn.vertexStreamCount, 1u);
        ASSERT_NE(drawn.indexBuffer, nullptr);
        EXPECT_EQ(m_Device.Find(drawn.vertexBuffers[0])->contents, vertexBytes);
        EXPECT_EQ(m_Device.Find(drawn.indexBuffer)->contents, indexBytes);
    }
}

// Skinning and blend shapes on the processor read the mesh's vertices every
// frame, so an upload that makes such a mesh unreadable frees nothing.
TEST_F(MeshTest, UploadKeepsTheCpuDataOfDeformedMeshes)
{
    const struct
    {
        const char* name;
        void (*deform)(Mesh&);
    } cases[] = {
        {"bone weights",
         [](Mesh& mesh) {
             // Each vertex hangs with full weight on bone 0. The weights move nothing here; what
             // counts is that the mesh has some.
             const BoneWeights4 skin[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}};
             ASSERT_TRUE(mesh.SetBoneWeights4(skin, 4));
         }},
        {"blend shapes",
         [](Mesh& mesh) {
             const Vector3f deltas[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
             ScriptingExceptionPtr exception;
             mesh.AddBlendShapeFrame("Lift", 100.0f, deltas, 4, nullptr, 4, nullptr, 4, &exception);
             ASSERT_TRUE(exception.IsEmpty());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        c.deform(mesh);
        mesh.UploadMeshData(true);
        EXPECT_FALSE(mesh.GetIsReadable());
        EXPECT_NE(mesh.GetVertexData().GetDataPtr(), nullptr);
        EXPECT_EQ(mesh.GetTotalIndexCount(), 6u);
    }
}

// A new target or usage would normally mean new buffers, but after the upload there is nothing to
// fill them with. The build has to keep the present buffers with their bytes, even though their
// descriptions no longer match what was asked for.
TEST_F(MeshTest, BuffersOfFreedCpuDataStayAsTheyWere)
{
    // Changes that would recreate the buffers after the upload freed what they were filled from.
    const struct
    {
        const char* name;
        void (*change)(Mesh&);
    } cases[] = {
        {"vertex buffer target", [](Mesh& mesh) { mesh.SetVertexBufferTarget(0x20); }},
        {"index buffer target", [](Mesh& mesh) { mesh.SetIndexBufferTarget(0x20); }},
        {"dynamic", [](Mesh& mesh) { mesh.MarkDynamic(); }},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        mesh.UploadMeshData(true);
        // Copied before the change, because a rebuild could overwrite or replace the records that
        // the checks look at.
        const std::vector<uint8_t> vertexBytes = m_Device.Find(mesh.GetGpuMeshData().m_VertexBuffers[0])->contents;
        const std::vector<uint8_t> indexBytes = m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer)->contents;

        c.change(mesh);
        mesh.CreateMeshGpuBuffers();
        const MeshBufferSet& gpu = mesh.GetGpuMeshData();
        ASSERT_NE(gpu.m_VertexBuffers[0], nullptr) << c.name;
        ASSERT_NE(gpu.m_IndexBuffer, nullptr) << c.name;
        EXPECT_EQ(m_Device.Find(gpu.m_VertexBuffers[0])->contents, vertexBytes) << c.name;
        EXPECT_EQ(m_Device.Find(gpu.m_IndexBuffer)->contents, indexBytes) << c.name;
        // The build must also count as done. A mesh that stayed dirty would start the same
        // hopeless rebuild at every draw.
        EXPECT_FALSE(mesh.IsDirty()) << c.name;
    }
}

// An upload the device refused leaves an unreadable mesh without buffers or the
// data to fill them: rebuilding it makes nothing, so it must keep no buffer id either.
TEST_F(MeshTest, RebuildsWithNothingToFillTheBuffersFromTakeNoIds)
{
    // Refuses each buffer, as the one further up does, but keeps no list: here the ids are watched
    // through the allocator instead.
    struct RefusingDevice : StubGfxDevice
    {
        GfxBuffer* CreateBuffer(const GfxBufferDesc&) override { return nullptr; }
    };
    const struct
    {
        bool keepIndices;
    } cases[] = {{false}, {true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "keep indices " << c.keepIndices);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        mesh.SetKeepIndices(c.keepIndices);
        {
            RefusingDevice refusing;
            const CurrentGfxDeviceScope scope(refusing);
            mesh.UploadMeshData(true);
        }
        ASSERT_EQ(mesh.GetVertexData().GetDataPtr(), nullptr);
        ASSERT_EQ(mesh.GetGpuMeshData().m_VertexBuffers[0], nullptr);

        // Ids are handed out latest-freed first: the next one is the same when none was kept.
        const GfxBufferID next = AllocateGfxBufferID();
        ReleaseGfxBufferID(next);
        // Changing the target makes the vertices dirty, so that the build below does not end at
        // once for want of work.
        mesh.SetVertexBufferTarget(0x20);
        mesh.CreateMeshGpuBuffers();
        EXPECT_EQ(mesh.GetGpuMeshData().m_VertexBuffers[0], nullptr);
        // Holds for kept indices as well: without vertex data the build makes no index buffer
        // either.
        EXPECT_EQ(mesh.GetGpuMeshData().m_IndexBuffer, nullptr);
        const GfxBufferID after = AllocateGfxBufferID();
        ReleaseGfxBufferID(after);
        // A build that took an id and did not return it would have used up `next`, and the
        // allocator would now hand out another one.
        EXPECT_EQ(after, next);
    }
}

// When the device cannot fetch a channel's format, the upload converts the channel in the mesh's
// own data. The new format is therefore visible through the mesh and not just in the device
// buffer.
TEST_F(MeshTest, UploadConvertsFormatsTheDeviceCannotFetch)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t saved = caps.supportedVertexFormatDimensions[kVertexFormatUNorm8];
    // A dimension mask of 0 means that this format is supported at no component count. The single
    // entry is restored right after the upload, since the record is shared with the other tests.
    caps.supportedVertexFormatDimensions[kVertexFormatUNorm8] = 0;
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    const uint8_t colors[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
    mesh.SetColors32(&colors[0][0], 4, 0);
    // Passing false leaves the mesh readable, so the converted colours can be read back below.
    mesh.UploadMeshData(false);
    caps.supportedVertexFormatDimensions[kVertexFormatUNorm8] = saved;
    EXPECT_EQ(mesh.GetVertexAttributeFormat(kVertexAttributeColor), kVertexFormatFloat16);
    std::vector<float> read(16);
    mesh.GetColorsFloat(read.data());
    // The values are laid out four to a vertex, so 1 * 4 + 1 is the green of vertex 1, a byte of
    // 255 that must come back as exactly 1, and 2 * 4 + 0 is the red of vertex 2, which was 0.
    EXPECT_EQ(read[1 * 4 + 1], 1.0f);
    EXPECT_EQ(read[2 * 4 + 0], 0.0f);
}

// The extra target bits are added to the ones each buffer has by its role: 0x20 gives 0x21 for the
// vertex buffer and 0x22 for the index buffer. Since the description changes, each setter marks
// its own part dirty.
TEST_F(MeshTest, TargetWordsRebuildTheBuffers)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    mesh.CreateMeshGpuBuffers();
    mesh.SetVertexBufferTarget(0x20);
    mesh.SetIndexBufferTarget(0x20);
    EXPECT_EQ(mesh.GetDirtyFlags() & 3, 3);
    mesh.CreateMeshGpuBuffers();
    EXPECT_EQ(m_Device.Find(mesh.GetGpuMeshData().m_VertexBuffers[0])->desc.target, 0x21u);
    EXPECT_EQ(m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer)->desc.target, 0x22u);
}

TEST_F(MeshTest, BuffersRoundedToWholeWordsHoldOnlyTheMeshsBytes)
{
    // Three 16-bit indices are six bytes; the target rounds the buffer to eight,
    // and the two past the mesh's indices must not be read from behind them.
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    mesh.SetVertices(positions, 3, 0);
    const uint16_t indices[] = {2, 1, 0};
    mesh.SetIndicesUInt16(indices, 3, 0, kPrimitiveTriangles, true, 0);
    mesh.SetIndexBufferTarget(0x20);
    mesh.CreateMeshGpuBuffers();
    const StubGfxDevice::BufferRecord& index = *m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer);
    EXPECT_EQ(index.desc.size, 8u);
    // The fourth value is the padding and has to be 0. Handing the device the mesh's six bytes
    // with a size of eight would bring in whatever lies behind them in memory.
    EXPECT_EQ(Contents<uint16_t>(index), (std::vector<uint16_t>{2, 1, 0, 0}));
}

// NaN is skipped per component and not per vertex: vertex 1 is (nan, 5, -2) and still counts in y
// and z. An AABB is given as centre and half size, so x from 1 to 3 becomes centre 2 and extent 1.
TEST_F(MeshTest, BoundsSkipNaNComponentsAndReadSixteenBitIndices)
{
    Mesh& mesh = NewMesh();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float positions[] = {1, 1, 1, nan, 5, -2, 3, nan, 0};
    mesh.SetVertices(positions, 3, 0);
    // x from 1 and 3, y from 1 and 5, z from -2 to 1.
    EXPECT_TRUE(mesh.GetLocalAABB() == AABB({2, 3, -0.5f}, {1, 2, 1.5f}));
    ASSERT_EQ(mesh.GetIndexFormat(), kIndexFormatUInt16);
    const uint16_t indices[] = {1, 2, 2};
    // Vertex 0 is not indexed, so the sub-mesh's box comes from vertices 1 and 2 alone and differs
    // from the mesh's. Reading the 16-bit indices with the wrong width would pick other vertices
    // and show here.
    ASSERT_TRUE(mesh.SetIndicesUInt16(indices, 3, 0, kPrimitiveTriangles, true, 0));
    // x only from vertex 2, y only from vertex 1, z from -2 to 0.
    EXPECT_TRUE(mesh.GetSubMesh(0).localAABB == AABB({3, 5, -1}, {0, 0, 1}));
}

// An axis on which no vertex has a number cannot be bounded, and then the whole box is zero, not
// just that axis: (5, 6, nan) does not give a box around 5 and 6.
TEST_F(MeshTest, BoundsOfPositionsNaNInSomeAxisThroughoutAreAllZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        std::vector<float> positions;
    } cases[] = {
        {"every component", {nan, nan, nan, nan, nan, nan}},
        {"x of each vertex", {nan, 1, 2, nan, 3, 4}},
        {"z of the only vertex", {5, 6, nan}},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        const uint32_t count = uint32_t(c.positions.size() / 3);
        mesh.SetVertices(c.positions.data(), count, 0);
        EXPECT_TRUE(mesh.GetLocalAABB() == AABB()) << c.name;
        // A box that is clearly not zero goes in first, so the check after the recalculation
        // cannot pass on the value left by SetVertices.
        mesh.SetBounds(AABB({1, 1, 1}, {1, 1, 1}));
        mesh.RecalculateBounds(0);
        EXPECT_TRUE(mesh.GetLocalAABB() == AABB()) << c.name << ", recalculated";
        // The sub-mesh over the same vertices agrees.
        const uint32_t indices[] = {0, count - 1, 0};
        ASSERT_TRUE(mesh.SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0)) << c.name;
        EXPECT_TRUE(mesh.GetSubMesh(0).localAABB == AABB()) << c.name;
    }
}

TEST_F(MeshTest, BoundsOfMeshAndSubMeshes)
{
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 2, 4, 6, -1, 10, 3};
    mesh.SetVertices(positions, 3, 0);
    // x runs from -1 to 2, y from 0 to 10 and z from 0 to 6, so the centre is (0.5, 5, 3) and the
    // half size (1.5, 5, 3).
    EXPECT_TRUE(mesh.GetLocalAABB() == AABB({0.5f, 5, 3}, {1.5f, 5, 3}));
    mesh.SetSubMeshCount(2, false);
    const uint32_t first[] = {0, 1, 1};
    const uint32_t second[] = {2, 2, 2};
    mesh.SetIndicesUInt32(first, 3, 0, kPrimitiveTriangles, true, 0);
    mesh.SetIndicesUInt32(second, 3, 1, kPrimitiveTriangles, true, 0);
    // The first sub-mesh spans (0, 0, 0) to (2, 4, 6). The second names vertex 2 three times, so
    // its box is a point with zero extents, which is a valid box and not an error.
    EXPECT_TRUE(mesh.GetSubMesh(0).localAABB == AABB({1, 2, 3}, {1, 2, 3}));
    EXPECT_TRUE(mesh.GetSubMesh(1).localAABB == AABB({-1, 10, 3}, {0, 0, 0}));

    Mesh& user = NewMesh();
    ListNode node;
    // Links `user` to the mesh as a listener, so that the bounds message can be counted. The
    // option given below must suppress it, while the empty mesh after it must send it although it
    // has nothing to bound.
    Watch(mesh, user, node);
    mesh.RecalculateBounds(kMeshUpdateDontNotify);
    EXPECT_EQ(Received(user, kOnDidModifyMeshBounds), 0);
    Mesh& empty = NewMesh();
    ListNode emptyNode;
    Watch(empty, user, emptyNode);
    empty.RecalculateBounds(0);
    EXPECT_TRUE(empty.GetLocalAABB() == AABB());
    EXPECT_EQ(Received(user, kOnDidModifyMeshBounds), 1);
    // Both nodes are locals linked to the meshes' listeners. They are unlinked once the counting
    // is done, so that no later change reaches `user` through them.
    node.Unlink();
    emptyNode.Unlink();

    // Half positions cannot be bounded: one error for the mesh and one per sub-mesh.
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[kVertexAttributePosition] = MakeVertexFormatWord(kVertexFormatFloat16, 4);
    // Changes the stored position format in place. From here on the three positions exist, but not
    // as Float3, which is the one form the bounds can be worked out from.
    mesh.ResizeVertices(3, mesh.GetVertexData().GetChannelMask(), ChannelBit(kVertexAttributePosition), formats);
    LogCapture log;
    mesh.RecalculateBounds(0);
    // One entry is the mesh's and two are the sub-meshes', in that order, so entry 2 belongs to
    // the second sub-mesh.
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].message, "Can't recalculate bounds of a mesh that does not have Float3 position format");
    EXPECT_EQ(log.entries()[2].message, "Can't recalculate bounds of a sub-mesh that does not have Float3 position format");
    EXPECT_TRUE(mesh.GetLocalAABB() == AABB());
}

namespace
{
// `count` vertices by a small generator: x is 0 or -0, so that which came first
// shows in the bounds; y anywhere, now and then NaN; z at or above zero.
void SetAwkwardPositions(Mesh& mesh, uint32_t count)
{
    std::vector<float> positions(size_t(count) * 3);
    uint32_t state = 12345;
    // A multiplicative step with an added constant, wrapping at 32 bits. The low bits of such a
    // sequence repeat after short periods, so the lowest eight are thrown away before the small
    // remainders are taken.
    const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (uint32_t v = 0; v < count; ++v)
    {
        // 0 and -0 compare equal, so a minimum or maximum keeps the one it met first. Folding the
        // indices in another order could give the same numbers but another sign bit.
        positions[3 * v] = next() % 2 ? -0.0f : 0.0f;
        // One draw in sixteen or so gives NaN; the others lie from -125 to 124.875 in steps of an
        // eighth, which a float holds exactly.
        positions[3 * v + 1] = next() % 16 ? float(int32_t(next() % 2000) - 1000) / 8.0f : std::numeric_limits<float>::quiet_NaN();
        positions[3 * v + 2] = float(next() % 100) / 8.0f;
    }
    mesh.SetVertices(positions.data(), count, kMeshUpdateDontRecalculateBounds);
}

// Bounds hold 0 and -0 apart: compare their bits.
bool SameBits(const AABB& a, const AABB& b) { return std::memcmp(&a, &b, sizeof(AABB)) == 0; }
} // namespace

// Sub-meshes may overlap, thousands over the same indices: their bounds are each
// what folding the sub-mesh's own indices gives, worked out in about the data's size.
TEST_F(MeshTest, BoundsOfOverlappingSubMeshesAreEachTheirOwnInWorkOfTheDataSize)
{
    // Each case describes how the sub-meshes overlap: how many there are, how many base vertices
    // they share, and where they start and how long they run. Base vertices matter because the
    // same index names another vertex under each of them.
    struct Case
    {
        const char* name;
        int32_t format;
        uint32_t indexCount;
        uint32_t subMeshCount;
        uint32_t bases;  // base vertices 0, 7, 14, ... taken in turn
        uint32_t phase;  // bytes every sub-mesh starts past a whole index
        uint32_t starts;  // first indices 0 to starts - 1
        uint32_t longest;
    } cases[] = {
        {"thousands over the whole 16-bit data", kIndexFormatUInt16, 1 << 16, 4000, 1, 0, 64, 1 << 16},
        {"32-bit, a few base vertices", kIndexFormatUInt32, 20000, 300, 3, 0, 64, 20000},
        {"32-bit, starting mid-index", kIndexFormatUInt32, 20000, 300, 2, 2, 64, 20000},
        {"short runs and runs past the data", kIndexFormatUInt16, 9000, 500, 2, 0, 8000, 3000},
    };
    const uint32_t kVertexCount = 1000;
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        mesh.SetIndexFormat(c.format);
        SetAwkwardPositions(mesh, kVertexCount);
        SharedMeshData& data = mesh.GetWritableSharedMeshData();
        const uint32_t w = data.GetIndexSize();
        // With a phase of 2 and 32-bit indices the data starts two bytes late, so the indices lie
        // at bytes 2, 6, 10 and so on. They are written with memcpy below because they are not
        // aligned.
        data.m_IndexBuffer.resize_initialized(size_t(c.indexCount) * w + c.phase, 0);
        uint32_t state = 777;
        for (uint32_t i = 0; i < c.indexCount; ++i)
        {
            state = state * 1664525u + 1013904223u;
            // Now and then an index past the vertices, which bounds leave out.
            const uint32_t index = (state >> 8) % (kVertexCount + 20);
            // Copies the first w bytes of a 32-bit value. For 16-bit indices these are its low
            // half on a little-endian machine, and no value above 1019 needs more.
            std::memcpy(data.m_IndexBuffer.data() + c.phase + size_t(i) * w, &index, w);
        }
        data.m_SubMeshes.clear();
        for (uint32_t s = 0; s < c.subMeshCount; ++s)
        {
            state = state * 1664525u + 1013904223u;
            SubMesh subMesh;
            subMesh.firstByte = c.phase + w * ((state >> 8) % c.starts);
            // Between 0 and 2499 indices are taken off, so the count cannot wrap below zero as
            // `longest` is at least 3000. In the last case a run of up to 3000 may start as late
            // as index 7999 of 9000 and so reach past the data, which the bounds have to cope
            // with.
            subMesh.indexCount = c.longest - (state >> 20) % 2500;
            subMesh.baseVertex = 7 * (s % c.bases);
            data.m_SubMeshes.push_back(subMesh);
        }
        // The counter belongs to the thread and keeps growing, so the work of one call is the
        // difference of two readings.
        const uint64_t before = IndicesBoxedOnThisThread();
        mesh.RecalculateBounds(0);
        const uint64_t read = IndicesBoxedOnThisThread() - before;
        // Allows two passes over the data per base vertex and 2048 indices per sub-mesh. The first
        // case may read 131072 + 4000 x 2048, about 8.3 million indices, where folding each
        // sub-mesh on its own would read some 257 million.
        EXPECT_LE(read, c.bases * 2 * uint64_t(c.indexCount) + uint64_t(c.subMeshCount) * 2048) << c.name;
        // Each sub-mesh folded alone is the reference; a sample of them keeps that quick.
        for (uint32_t s = 0; s < c.subMeshCount; s += 1 + c.subMeshCount / 60)
        {
            // Copied before the reference is worked out, since RecalculateSubMeshBounds writes its
            // result into the same field.
            const AABB found = data.m_SubMeshes[s].localAABB;
            RecalculateSubMeshBounds(data, s, &mesh);
            ASSERT_TRUE(SameBits(found, data.m_SubMeshes[s].localAABB)) << c.name << ", sub-mesh " << s;
        }
    }
}

// The metric of a texture coordinate set compares the triangles' area in space with their area in
// texture space: 0.5 / 0.005 = 100 for this plane. Whenever there is nothing to compare, the
// answer is the neutral value 1.
TEST_F(MeshTest, UvDistributionMetric)
{
    // A grid of 10 x 10 unit squares, two right triangles each of area 0.5, mapped to UV area 0.005.
    Mesh& plane = NewMesh();
    std::vector<float> positions, uvs;
    for (int y = 0; y <= 10; ++y)
        for (int x = 0; x <= 10; ++x)
        {
            positions.insert(positions.end(), {float(x), float(y), 0.0f});
            uvs.insert(uvs.end(), {float(x) * 0.1f, float(y) * 0.1f});
        }
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x)
        {
            // `v` is the square's lower left corner in rows of 11 vertices, so v + 11 lies above
            // it and v + 12 diagonally opposite. The 10 x 10 squares give 600 indices.
            const uint32_t v = y * 11 + x;
            indices.insert(indices.end(), {v, v + 1, v + 12, v, v + 12, v + 11});
        }
    plane.SetVertices(positions.data(), 121, 0);
    plane.SetUv(0, 2, uvs.data(), 121, 0);
    ASSERT_TRUE(plane.SetIndicesUInt32(indices.data(), uint32_t(indices.size()), 0, kPrimitiveTriangles, true, 0));
    plane.RecalculateMeshMetrics(1e-9f);
    EXPECT_NEAR(plane.GetMeshMetric(0), 100.0f, 0.01f);
    EXPECT_EQ(plane.GetMeshMetric(1), 1.0f) << "no TexCoord1";

    // Collapsed UVs and no triangles give 1.
    std::vector<float> collapsed(242, 0.5f);
    plane.SetUv(0, 2, collapsed.data(), 121, 0);
    plane.RecalculateMeshMetric(0, 1e-9f);
    EXPECT_EQ(plane.GetMeshMetric(0), 1.0f);

    // The channel without vertices: nothing to measure.
    Mesh& empty = NewMesh();
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeTexCoord0, kVertexFormatFloat, 2, 0}};
    ScriptingExceptionPtr exception;
    empty.SetVertexBufferParams(0, layout, 2, &exception);
    // The layout has the channel but no vertex, so the metric must be settled without reading data
    // that does not exist.
    empty.RecalculateMeshMetric(0, 1e-9f);
    EXPECT_EQ(empty.GetMeshMetric(0), 1.0f);

    LogCapture log;
    // Sets 0 and 1 are the ones with a metric. Both the getter and the recalculation answer
    // another index with a log entry of their own, and the getter still returns 1.
    EXPECT_EQ(plane.GetMeshMetric(2), 1.0f);
    plane.RecalculateMeshMetric(2, 0.0f);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "Invalid uvSetIndex 2 for GetMeshMetric on ");
    EXPECT_EQ(log.entries()[1].message, "Invalid uvSetIndex 2 for RecalculateMeshMetric on ");
}

// Covers what a script may ask for and what it gets to own. A buffer comes with a reference to the
// whole set it belongs to, and the caller has to release that; a failed request raises an
// exception and hands over nothing.
TEST_F(MeshTest, ScriptsHoldDeviceBuffersByIndex)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    ScriptingExceptionPtr exception;
    EXPECT_EQ(mesh.GetVertexBuffer(4, &exception).buffer, nullptr);
    EXPECT_FALSE(exception.IsEmpty());
    // The exception is cleared before each new call; otherwise one left by the call before would
    // make the next check pass by itself.
    exception = {};
    EXPECT_EQ(mesh.GetVertexBuffer(-1, &exception).buffer, nullptr);
    EXPECT_FALSE(exception.IsEmpty());

    // A missing stream gives nothing and holds nothing.
    exception = {};
    EXPECT_EQ(mesh.GetVertexBuffer(1, &exception).buffer, nullptr);
    EXPECT_FALSE(exception.IsEmpty());
    // The one reference is the mesh's own. A failed request that had kept its reference would hold
    // the buffers for good, as the caller has no set to release.
    EXPECT_EQ(mesh.GetGpuMeshData().GetReferenceCount(), 1);

    // A held buffer survives the rebuild that a layout change causes.
    exception = {};
    const MeshBufferReference held = mesh.GetVertexBuffer(0, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    ASSERT_NE(held.buffer, nullptr);
    EXPECT_EQ(held.gpuData->m_VertexBuffers[0], held.buffer);
    // The index buffer comes from the same set as the vertex buffer, so the set now has two
    // outside references and needs both releases further down.
    const MeshBufferReference indices = mesh.GetIndexBuffer(&exception);
    ASSERT_NE(indices.buffer, nullptr);
    EXPECT_EQ(mesh.GetVertexBufferCount(), 1);
    const std::vector<float> normals(12, 1.0f);
    // Normals add 12 bytes to each vertex and so change the stream's stride and size. The buffers
    // cannot be rewritten in place, and the mesh moves to a new set.
    mesh.SetNormals(normals.data(), 4, 0);
    mesh.CreateMeshGpuBuffers();
    EXPECT_NE(mesh.GetGpuMeshData().m_VertexBuffers[0], held.buffer);
    EXPECT_FALSE(m_Device.Find(held.buffer)->released);
    held.gpuData->Release();
    indices.gpuData->Release();
    EXPECT_TRUE(m_Device.Find(held.buffer)->released);

    exception = {};
    EXPECT_EQ(mesh.GetNativeVertexBufferPtr(1, &exception), nullptr);
    EXPECT_FALSE(exception.IsEmpty());
}

// The vertex format is looked up by the channel layout and not made per mesh, so equal layouts
// yield the same pointer. It is null until the first build and changes when a build finds another
// layout.
TEST_F(MeshTest, MeshesOfOneLayoutShareTheirDeviceVertexFormat)
{
    Mesh& first = NewMesh();
    Mesh& second = NewMesh();
    MakeQuad(first);
    MakeQuad(second);
    EXPECT_EQ(first.GetMeshVertexFormat(), nullptr);
    first.CreateMeshGpuBuffers();
    second.CreateMeshGpuBuffers();
    ASSERT_NE(first.GetMeshVertexFormat(), nullptr);
    EXPECT_EQ(first.GetMeshVertexFormat(), second.GetMeshVertexFormat());
    EXPECT_TRUE(first.GetMeshVertexFormat()->GetChannels() == first.GetVertexData().GetChannels());

    const std::vector<float> normals(12, 1.0f);
    second.SetNormals(normals.data(), 4, 0);
    second.CreateMeshGpuBuffers();
    EXPECT_NE(second.GetMeshVertexFormat(), first.GetMeshVertexFormat());
    EXPECT_TRUE(second.GetMeshVertexFormat()->GetChannels() == second.GetVertexData().GetChannels());
}

// A new layout of the same stream sizes rewrites the buffers in place; draws
// must still fetch them through the new layout's vertex format.
TEST_F(MeshTest, ALayoutRewrittenInPlaceTakesItsVertexFormat)
{
    // Both new layouts swap four bytes for four others: a UNorm8 colour of four components against
    // two half floats. The stride stays 12 + 4 = 16, so the size alone cannot tell the build that
    // the layout changed.
    struct Case
    {
        const char* name;
        VertexAttributeDescriptor second;
    } cases[] = {
        {"colour replaced by a texture coordinate", {kVertexAttributeTexCoord0, kVertexFormatFloat16, 2, 0}},
        {"colour in another format", {kVertexAttributeColor, kVertexFormatFloat16, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        const VertexAttributeDescriptor before[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeColor, kVertexFormatUNorm8, 4, 0}};
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(4, before, 2, &exception);
        mesh.CreateMeshGpuBuffers();
        GfxBuffer* stream = mesh.GetGpuMeshData().m_VertexBuffers[0];
        ASSERT_NE(stream, nullptr);

        const VertexAttributeDescriptor after[] = {before[0], c.second};
        mesh.SetVertexBufferParams(4, after, 2, &exception);
        ASSERT_TRUE(exception.IsEmpty());
        mesh.CreateMeshGpuBuffers();
        // No draw holds the set here, so the build may reuse the buffer. That the format is
        // renewed as well has to be checked separately, as it does not follow from the buffer
        // being new.
        EXPECT_EQ(mesh.GetGpuMeshData().m_VertexBuffers[0], stream) << "16-byte vertices both times: rewritten in place";
        ASSERT_NE(mesh.GetMeshVertexFormat(), nullptr);
        EXPECT_TRUE(mesh.GetMeshVertexFormat()->GetChannels() == mesh.GetVertexData().GetChannels());
    }
}

// Scripts size the index buffer, then fill the device buffer themselves or
// draw sub-meshes over it: the next build must make it in the new size and
// format, not keep the one of the old indices.
TEST_F(MeshTest, NewIndexBufferParamsReachTheDeviceBuffer)
{
    // The mesh starts with six 16-bit indices, 12 bytes. Twelve 16-bit and six 32-bit indices both
    // need 24, so the stride has to be compared along with the size; nine 32-bit ones need 36.
    struct Case
    {
        const char* name;
        int32_t count;
        int32_t format;
    } cases[] = {
        {"more indices", 12, kIndexFormatUInt16},
        {"another format", 6, kIndexFormatUInt32},
        {"both", 9, kIndexFormatUInt32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        const std::vector<float> positions = Grid(4);
        mesh.SetVertices(positions.data(), 4, 0);
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        ASSERT_TRUE(mesh.SetIndicesUInt16(indices, 6, 0, kPrimitiveTriangles, true, 0));
        mesh.CreateMeshGpuBuffers();

        ScriptingExceptionPtr exception;
        SetIndexBufferParams(mesh, c.count, c.format, &exception);
        ASSERT_TRUE(exception.IsEmpty());
        const uint32_t stride = c.format == kIndexFormatUInt32 ? 4 : 2;
        // Asking for the index buffer brings it up to date first, so the new size is visible
        // without a separate build. The set is held by this reference and released at the end of
        // the pass.
        const MeshBufferReference held = mesh.GetIndexBuffer(&exception);
        ASSERT_NE(held.buffer, nullptr);
        EXPECT_EQ(held.buffer->GetDesc().size, uint64_t(c.count) * stride);
        EXPECT_EQ(held.buffer->GetDesc().stride, stride);
        held.gpuData->Release();
    }
}

namespace
{
// Refuses the storage of buffers longer than its limit as the Metal device
// does: the buffer stays, without contents, and the refusal is logged.
class LimitedGfxDevice : public StubGfxDevice
{
public:
    // All bits set, the largest 64-bit value, so that nothing is refused until a test lowers it.
    uint64_t limit = ~uint64_t(0);

    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override
    {
        if (buffer->GetDesc().size > limit)
            return LogFormat(kLogError, "a buffer of %llu bytes is longer than the device's limit of %llu",
                             static_cast<unsigned long long>(buffer->GetDesc().size), static_cast<unsigned long long>(limit));
        StubGfxDevice::UpdateBuffer(buffer, data, mode);
    }
    // Compares the size of the whole buffer, not of the range, since a buffer without storage
    // cannot take even a small part. Unlike the full update it logs nothing.
    void UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode) override
    {
        if (buffer->GetDesc().size <= limit)
            StubGfxDevice::UpdateBufferRange(buffer, data, size, offset, mode);
    }
};

// Runs mesh tests on the limited device and restores the shared maxBufferLength afterwards. A test
// has to set two limits: the one in the capabilities, which the mesh can look at beforehand, and
// the one of the device, which refuses the bytes.
class MeshDeviceLimitTest : public MeshTest
{
protected:
    void SetUp() override
    {
        MeshTest::SetUp();
        m_SavedLimit = GetGraphicsCaps().maxBufferLength;
    }
    void TearDown() override
    {
        MeshTest::TearDown();
        GetGraphicsCaps().maxBufferLength = m_SavedLimit;
    }

    // `subMeshes` sub-meshes of `topology`, each over all `indexCount` 16-bit indices.
    Mesh& OverlappingSubMeshes(int32_t topology, uint32_t indexCount, uint32_t subMeshes)
    {
        Mesh& mesh = NewMesh();
        const std::vector<float> positions = Grid(8);
        mesh.SetVertices(positions.data(), 8, 0);
        SharedMeshData& data = mesh.GetWritableSharedMeshData();
        data.m_IndexBuffer.resize_initialized(size_t(indexCount) * 2, 0);
        for (uint32_t i = 0; i < indexCount; ++i)
        {
            const uint16_t index = uint16_t(i % 8);
            std::memcpy(data.m_IndexBuffer.data() + 2 * i, &index, 2);
        }
        data.m_SubMeshes.clear();
        for (uint32_t s = 0; s < subMeshes; ++s)
        {
            SubMesh subMesh;
            subMesh.topology = topology;
            subMesh.indexCount = indexCount;
            data.m_SubMeshes.push_back(subMesh);
        }
        return mesh;
    }

    // True when no sub-mesh refers to a triangle list. Offset and count are both checked, as a
    // leftover offset would be wrong even with a count of 0.
    static bool NoCopies(const Mesh& mesh)
    {
        for (const SubMesh& subMesh : mesh.GetSharedMeshData().m_SubMeshes)
            if (subMesh.triangulatedFirstByte != 0 || subMesh.triangulatedIndexCount != 0)
                return false;
        return true;
    }

    // The device is declared before the scope that makes it current. Members are destroyed in
    // reverse order, so the thread gets its previous device back before this one goes. TearDown
    // runs earlier still, while the limited device is current.
    LimitedGfxDevice m_Limited;
    CurrentGfxDeviceScope m_LimitedScope{m_Limited};

private:
    uint64_t m_SavedLimit = 0;
};

using MeshDeviceLimitDeathTest = MeshDeviceLimitTest;
}  // namespace

// Thousands of overlapping strip or quad sub-meshes of a small file name copies
// far past what the device holds: they are never made, and the mesh ends as one
// whose own indices the device refuses, with the device's refusal alone.
TEST_F(MeshDeviceLimitTest, CopiesPastTheDeviceLimitAreRefusedBeforeTheyAreMade)
{
    constexpr uint32_t kIndices = 4096;
    struct Case
    {
        const char* name;
        int32_t topology;
        uint32_t subMeshes;
        // A strip of n indices needs room for n - 2 triangles, here 3 x 4094 = 12282 indices, and
        // quads need 6 for every 4, here 6144. Triangles need no copy.
        uint64_t roomPerSubMesh;  // indices of each copy
        int64_t limitPastTotal;
    } cases[] = {
        {"the device refusing a triangle mesh's own indices", kPrimitiveTriangles, 1, 0, -1},
        {"strips past the limit", kPrimitiveTriangleStrip, 2000, 3 * (kIndices - 2), -1},
        {"quads past the limit", kPrimitiveQuads, 2000, 6 * (kIndices / 4), -1},
        {"strips at the limit", kPrimitiveTriangleStrip, 3, 3 * (kIndices - 2), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = OverlappingSubMeshes(c.topology, kIndices, c.subMeshes);
        // For 2000 strips this is 2 x (4096 + 2000 x 12282) = 49136192 bytes, from a mesh with
        // only 8 KB of indices. roomPerSubMesh is 64 bits wide, so the sum is worked out in 64
        // bits.
        const uint64_t total = 2 * (kIndices + c.subMeshes * c.roomPerSubMesh);
        const bool fits = c.limitPastTotal >= 0;
        // Both limits get the same value: one byte below the total, so that the buffer just fails
        // to fit, or the total itself, which must still be accepted.
        GetGraphicsCaps().maxBufferLength = m_Limited.limit = uint64_t(int64_t(total) + c.limitPastTotal);

        LogCapture log;
        // The heap cannot be watched everywhere. When Start says no, the check of the peak is left
        // out and the others still count.
        const bool watched = HeapWatch::Start();
        mesh.CreateMeshGpuBuffers();
        HeapWatch::Stop();

        GfxBuffer* index = mesh.GetGpuMeshData().m_IndexBuffer;
        ASSERT_NE(index, nullptr);
        const StubGfxDevice::BufferRecord& record = *m_Limited.Find(index);
        EXPECT_EQ(record.desc.size, total) << "the device is asked for the buffer it always was";
        EXPECT_NE(mesh.GetGpuMeshData().m_VertexBuffers[0], nullptr);
        if (fits)
        {
            EXPECT_EQ(record.contents.size(), total);
            EXPECT_TRUE(log.entries().empty());
            const SubMeshDrawRange last = mesh.GetSubMeshDrawRange(c.subMeshes - 1, true);
            // The copies stand in sub-mesh order, so the last of the three strips starts after two
            // others: 2 x (4096 + 2 x 12282) = 57320.
            EXPECT_EQ(last.firstByte, 2 * (kIndices + (c.subMeshes - 1) * c.roomPerSubMesh));
            EXPECT_EQ(last.indexCount, c.roomPerSubMesh);
            continue;
        }
        EXPECT_TRUE(record.contents.empty());
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "a buffer of " + std::to_string(total) + " bytes is longer than the device's limit of " +
                                                std::to_string(total - 1));
        EXPECT_TRUE(NoCopies(mesh));
        // A strip or quad sub-mesh whose copy was refused draws nothing. The triangle mesh needs
        // no copy and keeps its range over its own indices.
        EXPECT_EQ(mesh.GetSubMeshDrawRange(0, c.topology == kPrimitiveTriangleStrip).indexCount,
                  c.topology == kPrimitiveTriangles ? kIndices : 0u);
        if (watched)
        {
            // One MiB is far below the 24 MB that even the smaller of the two refused sets of
            // copies would take, so making them first and offering them afterwards would show.
            EXPECT_LT(HeapWatch::Peak(), int64_t(1) << 20) << "no copy was made for the device to refuse";
        }
        EXPECT_FALSE(mesh.IsDirty());
    }
}

// Copies that would start past 4 GB cannot be named by a sub-mesh's 32-bit
// offset even on a device that holds the buffer: none is made (the child
// refuses every block over 4 MiB) and the mesh says why.
TEST_F(MeshDeviceLimitDeathTest, CopiesPastWhatTheirOffsetsAddressAreRefused)
{
    // The lambda gives its verdict as a single bool, true when everything held. Building the
    // copies would need blocks above the child's limit, so the run itself shows whether they were
    // tried.
    ExpectInChildRefusingLargeBlocks([this] {
        constexpr uint32_t kIndices = 1 << 16;
        constexpr uint32_t kSubMeshes = 11000;
        const uint64_t total = 2 * (kIndices + uint64_t(kSubMeshes) * 3 * (kIndices - 2));
        // Makes sure that the sizes chosen really go beyond 32-bit offsets. The total is
        // 4325375072 bytes against 4295098368, so the last copies do start past 4 GB; with smaller
        // constants the test would fail here instead of passing for nothing.
        if (total <= (uint64_t(1) << 32) + 2 * kIndices)
            return false;
        Mesh& mesh = OverlappingSubMeshes(kPrimitiveTriangleStrip, kIndices, kSubMeshes);
        // The capabilities allow a terabyte, so the device limit cannot be the reason for the
        // refusal. The device's own limit is set low, which keeps it from storing a buffer of over
        // 4 GB and does not hide the description it was given.
        GetGraphicsCaps().maxBufferLength = uint64_t(1) << 40;
        m_Limited.limit = 1 << 20;
        LogCapture log;
        mesh.CreateMeshGpuBuffers();
        GfxBuffer* index = mesh.GetGpuMeshData().m_IndexBuffer;
        return index != nullptr && m_Limited.Find(index)->desc.size == total && NoCopies(mesh) &&
               log.Count("past what their 32-bit offsets address") == 1;
    });
}

// A script's sub-mesh descriptor may turn drawn indices into quads: the next
// draw must find their triangle-list copy, whatever the update options.
TEST_F(MeshTest, DescriptorsTurningASubMeshIntoQuadsGetItsCopy)
{
    const struct
    {
        const char* name;
        bool all;
        int32_t options;
    } cases[] = {
        {"one descriptor", false, 0},
        {"one descriptor, no bounds, no notice", false, kMeshUpdateDontRecalculateBounds | kMeshUpdateDontNotify},
        {"all descriptors", true, 0},
        {"all descriptors, no bounds", true, kMeshUpdateDontRecalculateBounds},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        const std::vector<float> positions = Grid(8);
        mesh.SetVertices(positions.data(), 8, 0);
        const uint16_t points[] = {0, 1, 2, 3, 4, 5, 6, 7};
        ASSERT_TRUE(mesh.SetIndicesUInt16(points, 8, 0, kPrimitivePoints, true, 0));
        DrawBuffers drawn;
        // The first draw builds the buffers for points, without a copy. The change below then
        // meets a mesh that is up to date, not one that is waiting for its first build.
        ASSERT_TRUE(mesh.BuildVertexStreams(drawn, nullptr));

        SubMeshDescriptor quads;
        quads.topology = kPrimitiveQuads;
        quads.indexCount = 8;
        ScriptingExceptionPtr exception;
        if (c.all)
            SetAllSubMeshesAtOnce(mesh, &quads, 0, 1, c.options, &exception);
        else
            SetSubMesh(mesh, 0, quads, c.options, &exception);
        ASSERT_TRUE(exception.IsEmpty());
        ASSERT_TRUE(mesh.BuildVertexStreams(drawn, nullptr));

        const SubMeshDrawRange range = mesh.GetSubMeshDrawRange(0, false);
        EXPECT_EQ(range.topology, kPrimitiveTriangles);
        // Eight indices are two quads, four triangles, 12 indices. Getting the topology right
        // without the copy would leave this count at 0.
        ASSERT_EQ(range.indexCount, 12u);
        ASSERT_NE(drawn.indexBuffer, nullptr);
        const std::vector<uint16_t> device = Contents<uint16_t>(*m_Device.Find(drawn.indexBuffer));
        ASSERT_GE(device.size(), range.firstByte / 2 + 12u);
        EXPECT_EQ(std::vector<uint16_t>(device.begin() + range.firstByte / 2, device.begin() + range.firstByte / 2 + 12),
                  (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    }
}

// A mesh laid out with Float3 positions and no vertex yet has nothing to bound:
// its boxes are zero, with no complaint about the position format, also for a
// sub-mesh that claims indices without validation.
TEST_F(MeshTest, BoundsOfAMeshLaidOutWithoutVerticesAreZeroWithoutAnError)
{
    Mesh& mesh = NewMesh();
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
    ScriptingExceptionPtr exception;
    mesh.SetVertexBufferParams(0, layout, 1, &exception);
    SetIndexBufferParams(mesh, 3, kIndexFormatUInt16, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    // Claims three indices although there is no vertex for them to name. The option to skip
    // validation lets it through, so the bounds code meets it unprepared.
    SubMeshDescriptor claim;
    claim.indexCount = 3;
    // Starts from a box that is not zero, so that the zero box at the end has to come from the
    // recalculation.
    mesh.SetBounds(AABB({1, 1, 1}, {1, 1, 1}));
    LogCapture log;
    SetSubMesh(mesh, 0, claim, kMeshUpdateDontValidateIndices, &exception);
    mesh.RecalculateBounds(0);
    ASSERT_TRUE(exception.IsEmpty());
    EXPECT_TRUE(mesh.GetLocalAABB() == AABB());
    EXPECT_TRUE(mesh.GetSubMesh(0).localAABB == AABB());
    // Each entry in the log becomes a failure with its text, which says more than a count would.
    for (const auto& entry : log.entries())
        ADD_FAILURE() << entry.message;
}

// A draw culled from a mesh holds its buffers with the vertex format of that
// moment: a new layout of the same size must not be written into buffers that
// draw still reads through the old format.
TEST_F(MeshTest, ANewLayoutLeavesTheBuffersADrawHoldsAsTheyWere)
{
    // Quads also have the triangle-list copy the new index buffer is filled with.
    for (const bool quads : {false, true})
    {
        SCOPED_TRACE(quads ? "quads" : "no indices");
        Mesh& mesh = NewMesh();
        const VertexAttributeDescriptor before[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeColor, kVertexFormatUNorm8, 4, 0}};
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(4, before, 2, &exception);
        const std::vector<uint8_t> colours(16, 0xFF);
        mesh.SetColors32(colours.data(), 4, 0);
        const uint16_t quad[] = {0, 1, 2, 3};
        if (quads)
        {
            ASSERT_TRUE(mesh.SetIndicesUInt16(quad, 4, 0, kPrimitiveQuads, true, 0));
        }
        mesh.CreateMeshGpuBuffers();
        // Stands for the culled draw. The format and the bytes noted next are what this draw goes
        // on using after the mesh has moved on.
        MeshBufferSet* held = mesh.AcquireGpuMeshData();
        const MeshVertexFormat* heldFormat = mesh.GetMeshVertexFormat();
        const std::vector<uint8_t> heldBytes = m_Device.Find(held->m_VertexBuffers[0])->contents;

        // Two half floats take the place of the four colour bytes, so the vertices keep their 16
        // bytes and size gives no reason for a new buffer.
        const VertexAttributeDescriptor after[] = {before[0], {kVertexAttributeTexCoord0, kVertexFormatFloat16, 2, 0}};
        mesh.SetVertexBufferParams(4, after, 2, &exception);
        ASSERT_TRUE(exception.IsEmpty());
        mesh.CreateMeshGpuBuffers();
        EXPECT_EQ(m_Device.Find(held->m_VertexBuffers[0])->contents, heldBytes) << "the held buffer keeps the bytes of its format";
        EXPECT_NE(&mesh.GetGpuMeshData(), held);
        EXPECT_NE(mesh.GetMeshVertexFormat(), heldFormat);
        const VertexData& vertices = mesh.GetVertexData();
        // The mesh has a single stream, so its whole CPU block is what the new vertex buffer must
        // hold.
        const std::vector<uint8_t> fresh(vertices.GetDataPtr(), vertices.GetDataPtr() + vertices.GetDataSize());
        EXPECT_EQ(m_Device.Find(mesh.GetGpuMeshData().m_VertexBuffers[0])->contents, fresh);
        if (quads)
        {
            ASSERT_NE(mesh.GetGpuMeshData().m_IndexBuffer, nullptr);
            // Only the layout changed, yet the new set needs an index buffer of its own, filled
            // with the quad's four indices and then its triangle list 0 1 2 and 0 2 3.
            EXPECT_EQ(Contents<uint16_t>(*m_Device.Find(mesh.GetGpuMeshData().m_IndexBuffer)), (std::vector<uint16_t>{0, 1, 2, 3, 0, 1, 2, 0, 2, 3}));
        }
        held->Release();
    }
}
