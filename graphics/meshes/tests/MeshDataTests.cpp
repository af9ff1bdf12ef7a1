// The mesh data model: defaults, copy on write with readers on other threads,
// clearing, notifications, and the vertex channel writes with their messages.

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "core/memory/tests/LeakCheck.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/tests/MeshTestSupport.h"

namespace
{
// Exercises Mesh through its calls and checks the stored channels, bounds, dirty flags, messages
// to users and the exact log texts. A mesh shares its data block by reference count, so a test
// that holds a reference can see whether a change copied the block or left it. Users and listeners
// hang on the mesh through list nodes that live on the test's stack and must leave the lists
// before the test ends, unless the mesh is destroyed first. A LogCapture sees what is logged
// during its own scope, so it is opened just before the call under test. Case tables run one body
// over many inputs, with the case name in the failure text.
constexpr uint32_t kPos = ChannelBit(kVertexAttributePosition);
constexpr uint32_t kNormal = ChannelBit(kVertexAttributeNormal);
constexpr uint32_t kColor = ChannelBit(kVertexAttributeColor);

// Vertex v lies at (v * scale, v % 3, -v), so every vertex is distinct and the bounds are easy to
// work out: at scale 1 the centre's x is (count - 1) / 2, which is 3.5 for 8 vertices and 4.5 for
// 10.
std::vector<float> Positions(uint32_t count, float scale = 1.0f)
{
    std::vector<float> positions;
    for (uint32_t v = 0; v < count; ++v)
        positions.insert(positions.end(), {float(v) * scale, float(v % 3), -float(v)});
    return positions;
}

// Counts the callbacks so tests can tell one notification from several, or from none.
class CountingListener : public MeshListener
{
public:
    void OnMeshDeleted(Mesh&) override { ++deleted; }
    void OnMeshBoundsChanged(Mesh&) override { ++boundsChanged; }
    int deleted = 0;
    int boundsChanged = 0;
};
}  // namespace

TEST_F(MeshTest, NewMeshDefaults)
{
    Mesh& mesh = NewMesh();
    EXPECT_EQ(mesh.GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 0u);
    EXPECT_EQ(mesh.GetIndexFormat(), kIndexFormatUInt16);
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    // Looks at the two lowest flags alone; both are set from the start.
    EXPECT_EQ(mesh.GetDirtyFlags() & 3, 3);
    EXPECT_TRUE(mesh.GetIsReadable());
    EXPECT_EQ(mesh.GetMeshMetric(0), 1.0f);
    EXPECT_EQ(mesh.GetMeshMetric(1), 1.0f);
    EXPECT_NE(mesh.GetMeshID(), 0u);
}

TEST_F(MeshTest, ReadersKeepTheirSnapshotWhileTheMeshChanges)
{
    Mesh& mesh = NewMesh();
    const std::vector<float> first = Positions(64);
    mesh.SetVertices(first.data(), 64, 0);

    // Takes a second reference to the block. From here on the first write to the mesh has to move
    // it to a block of its own.
    SharedMeshData* snapshot = mesh.AcquireSharedMeshData();
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            const VertexData& vertices = snapshot->m_VertexData;
            // The reader takes no lock, so a write into the shared block would show as another
            // count or other bytes. The comparison of 64 x 3 floats, 768 bytes, relies on position
            // being the only channel, with no gaps between vertices.
            if (vertices.GetVertexCount() != 64 || std::memcmp(vertices.GetDataPtr(), first.data(), first.size() * 4) != 0)
                ++mismatches;
        }
    });
    for (int round = 1; round <= 20; ++round)
    {
        // Each round changes both the count and the values, 65 vertices at scale 1 up to 84 at
        // scale 20, so a leak into the snapshot could not go unnoticed.
        const std::vector<float> changed = Positions(64 + round, float(round));
        mesh.SetVertices(changed.data(), 64 + round, 0);
    }
    stop = true;
    // Must come before the snapshot is released, since the reader uses it until it stops.
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_NE(&mesh.GetSharedMeshData(), snapshot);
    // The mesh holds its new block alone and the test holds the old one alone: one reference each,
    // so no round left a stray reference behind.
    EXPECT_EQ(mesh.GetSharedMeshData().GetReferenceCount(), 1);
    EXPECT_EQ(snapshot->GetReferenceCount(), 1);
    snapshot->Release();
}

TEST_F(MeshTest, SetBoundsAndMarkModifiedDoNotCopyAndNotifyListeners)
{
    Mesh& mesh = NewMesh();
    // Any object that receives messages would serve as the user; a second mesh is the handy one.
    Mesh& user = NewMesh();
    ListNode node;
    Watch(mesh, user, node);
    CountingListener listener;
    ListNode listenerNode;
    listenerNode.owner = static_cast<MeshListener*>(&listener);
    mesh.AddMeshListener(listenerNode);

    // With a second holder present, a call that asked for writable data would have to copy, and
    // the address compared below would change.
    SharedMeshData* held = mesh.AcquireSharedMeshData();
    mesh.SetBounds(AABB({1, 2, 3}, {1, 1, 1}));
    mesh.MarkModified();
    EXPECT_EQ(&mesh.GetSharedMeshData(), held);
    // One from SetBounds and one from MarkModified. The listener is told the same two times.
    EXPECT_EQ(Received(user, kOnDidModifyMeshBounds), 2);
    EXPECT_EQ(listener.boundsChanged, 2);
    held->Release();
    // The nodes are locals while the mesh lives on in the fixture, so both leave its lists before
    // the test body ends.
    listenerNode.Unlink();
    node.Unlink();
}

TEST_F(MeshTest, ClearLeavesOneEmptySubMeshAndNotifiesOnce)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    // More than one submesh, so that the clear has something to cut back.
    mesh.SetSubMeshCount(3, false);
    Mesh& user = NewMesh();
    ListNode node;
    Watch(mesh, user, node);

    // True keeps the channel layout and drops the vertices; false, further down, drops the
    // channels as well.
    mesh.Clear(true);
    EXPECT_EQ(mesh.GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 0u);
    EXPECT_EQ(mesh.GetTotalIndexCount(), 0u);
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    EXPECT_EQ(mesh.GetVertexData().GetChannelMask(), kPos) << "the layout is kept";
    // The user was attached after the quad was made, so this counts the clear alone.
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);

    MakeQuad(mesh);
    mesh.Clear(false);
    EXPECT_EQ(mesh.GetVertexData().GetChannelMask(), 0u);
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 4);  // the vertex and index writes of the quad, then this clear
    node.Unlink();
}

TEST_F(MeshTest, MarkDynamicMarksOnlyOnce)
{
    Mesh& mesh = NewMesh();
    Mesh& user = NewMesh();
    ListNode node;
    Watch(mesh, user, node);
    mesh.MarkDynamic();
    mesh.MarkDynamic();
    // The second call finds the mesh already marked and sends nothing.
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);
    EXPECT_TRUE(mesh.GetDirtyFlags() & Mesh::kDynamic);
    node.Unlink();
}

TEST_F(MeshTest, DestroyingTellsEveryUserOnce)
{
    Mesh& mesh = NewMesh();
    Mesh& first = NewMesh();
    Mesh& second = NewMesh();
    ListNode a, b;
    Watch(mesh, first, a);
    Watch(mesh, second, b);
    CountingListener listener;
    ListNode listenerNode;
    listenerNode.owner = static_cast<MeshListener*>(&listener);
    mesh.AddMeshListener(listenerNode);

    // The test destroys the mesh itself, so it is first taken out of the fixture's care.
    Forget(mesh);
    Object::DestroyAndUnregister(&mesh);
    EXPECT_EQ(Received(first, kOnDidModifyMeshDelete), 1);
    EXPECT_EQ(Received(second, kOnDidModifyMeshDelete), 1);
    EXPECT_EQ(listener.deleted, 1);
    // Destruction takes the nodes out of the lists, so unlike in the other tests no Unlink is
    // needed.
    EXPECT_FALSE(a.IsInList());
    EXPECT_FALSE(listenerNode.IsInList());
}

TEST_F(MeshTest, SetVerticesGrowsShrinksAndKeepsBounds)
{
    Mesh& mesh = NewMesh();
    const std::vector<float> eight = Positions(8);
    mesh.SetVertices(eight.data(), 8, 0);
    // All zero, alpha included, so the white given to new vertices stands out from the old
    // colours.
    const uint8_t colors[8][4] = {};
    mesh.SetColors32(&colors[0][0], 8, 0);
    // Refers to vertex 7, so the mesh cannot go below eight vertices while this triangle stands.
    const uint32_t triangle[] = {0, 7, 3};
    ASSERT_TRUE(mesh.SetIndicesUInt32(triangle, 3, 0, kPrimitiveTriangles, true, 0));
    const AABB eightBounds = mesh.GetLocalAABB();
    EXPECT_EQ(eightBounds.m_Center.x, 3.5f);

    // Same count: the bounds stay as they were.
    const std::vector<float> moved = Positions(8, 10.0f);
    mesh.SetVertices(moved.data(), 8, 0);
    // The moved vertices reach x = 70, which would put the centre at 35 if the bounds were worked
    // out again.
    EXPECT_TRUE(mesh.GetLocalAABB() == eightBounds);

    // Too few for the triangles: refused.
    {
        LogCapture log;
        const std::vector<float> six = Positions(6);
        // Six vertices cannot serve index 7. The call is refused as a whole, so the count stays at
        // eight.
        mesh.SetVertices(six.data(), 6, 0);
        EXPECT_TRUE(log.Contains("Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced by the triangles array."));
        EXPECT_EQ(mesh.GetVertexCount(), 8u);
    }

    // Growing: new vertices get white colours, the bounds are recalculated.
    const std::vector<float> ten = Positions(10);
    mesh.SetVertices(ten.data(), 10, 0);
    EXPECT_EQ(mesh.GetVertexCount(), 10u);
    std::vector<uint8_t> read(40);
    mesh.GetColors32(read.data());
    // Four bytes to a vertex: the first byte of vertex 8 and the alpha of vertex 9 are white,
    // while vertex 7 keeps its zero.
    EXPECT_EQ(read[8 * 4], 0xFF);
    EXPECT_EQ(read[9 * 4 + 3], 0xFF);
    EXPECT_EQ(read[7 * 4], 0);
    EXPECT_EQ(mesh.GetLocalAABB().m_Center.x, 4.5f);
}

// Growing a mesh with other channels asks for a block of all of them, which the
// system may refuse: the new vertices' channels are not filled through the missing block.
TEST_F(MeshDeathTest, GrowingIntoARefusedBlockWritesNothing)
{
    // The lambda's result is the verdict: it returns true when the mesh ended in the expected
    // state.
    ExpectInChildRefusingLargeBlocks([this] {
        Mesh& mesh = NewMesh();
        const std::vector<float> two = Positions(2);
        mesh.SetVertices(two.data(), 2, 0);
        // A second channel is what makes the later growth build a block for both, with the normals
        // of the new vertices to fill.
        mesh.SetNormals(two.data(), 2, 0);
        // 2.25 MiB of positions, a 4.5 MiB block with the normals.
        const uint32_t count = 3u << 16;
        const std::vector<float> many(size_t(count) * 3, 1.0f);
        mesh.SetVertices(many.data(), count, kMeshUpdateDontRecalculateBounds);
        // Coming this far already shows that nothing was written through the null pointer, which
        // would have ended the child process.
        return mesh.GetVertexData().GetDataPtr() == nullptr;
    });
}

// A mesh whose layout stays the same grows its block in place, which the system
// may refuse as well: the mesh is left without data, and its old block is not lost.
TEST_F(MeshDeathTest, GrowingInPlaceIntoARefusedBlockLeavesNoData)
{
    ExpectInChildRefusingLargeBlocks([this] {
        Mesh& mesh = NewMesh();
        const VertexAttributeDescriptor positions[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(2, positions, 1, &exception);
        // The small block has to exist first, or the next call would be a first allocation and not
        // a growth.
        if (mesh.GetVertexData().GetDataPtr() == nullptr)
            return false;
        // 6 MiB in the same single stream.
        mesh.SetVertexBufferParams(1u << 19, positions, 1, &exception);
        // Two conditions at once: no data pointer is left, and the old block was freed rather than
        // forgotten when the larger one was refused.
        if (mesh.GetVertexData().GetDataPtr() != nullptr || LeaksFound())
            return false;
        // The mesh still takes a smaller block afterwards.
        const std::vector<float> two = Positions(2);
        // Shows that the refusal left the mesh usable and not stuck without data.
        mesh.SetVertices(two.data(), 2, 0);
        return mesh.GetVertexData().GetDataPtr() != nullptr && mesh.GetVertexCount() == 2;
    });
}

TEST_F(MeshTest, ChannelSettersAndTheirMessages)
{
    Mesh& mesh = NewMesh();
    const std::vector<float> four = Positions(4);
    mesh.SetVertices(four.data(), 4, 0);
    const float normals[4][3] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    mesh.SetNormals(&normals[0][0], 4, 0);

    {
        LogCapture log;
        // Three normals for four vertices: an error naming the mesh is logged and the stored
        // normals stay.
        mesh.SetNormals(&normals[0][0], 3, 0);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "Mesh.normals is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.");
        EXPECT_EQ(log.entries()[0].instanceID, mesh.GetInstanceID());
        std::vector<float> read(12);
        mesh.GetArrayFromChannel(kVertexAttributeNormal, 0, 3, read.data());
        EXPECT_EQ(std::memcmp(read.data(), normals, sizeof normals), 0) << "unchanged";
    }

    mesh.CreateMeshGpuBuffers();
    // Null with a count of 0 removes the channel; it is not treated as an array of the wrong size.
    mesh.SetNormals(nullptr, 0, 0);
    EXPECT_FALSE(mesh.HasVertexAttribute(kVertexAttributeNormal));
    EXPECT_TRUE(mesh.GetDirtyFlags() & Mesh::kVertexDataDirty);

    // A three-component TexCoord3 through the managed channel entry; read back as Vector4 with zero fill.
    const float uv3[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    mesh.SetArrayForChannel(kVertexAttributeTexCoord3, 0, 3, &uv3[0][0], 0, 4, 0);
    EXPECT_EQ(mesh.GetVertexAttributeDimension(kVertexAttributeTexCoord3), 3);
    EXPECT_EQ(mesh.GetVertexAttributeFormat(kVertexAttributeTexCoord3), kVertexFormatFloat);
    float wide[4][4];
    // Reads four components from a channel that stores three, so vertex 1 comes back as 4, 5, 6
    // and a filled-in 0.
    mesh.GetArrayFromChannel(kVertexAttributeTexCoord3, 0, 4, wide);
    EXPECT_EQ(wide[1][1], 5.0f);
    EXPECT_EQ(wide[1][3], 0.0f);

    // The cases share one mesh and rely on each being refused without changing it. By now it has
    // four vertices of position and TexCoord3, 12 + 12 bytes each, so stream 0 is 96 bytes. The
    // write past the stream takes 2 elements of 8 bytes from element 11: 16 bytes at offset 88,
    // ending at 104.
    const struct
    {
        const char* name;
        void (*call)(Mesh&);
        const char* message;
    } cases[] = {
        {"blend weights", [](Mesh& m) { m.SetArrayForChannel(kVertexAttributeBlendWeight, 0, 4, nullptr, 0, 0, 0); }, "Mesh component setting not implemented"},
        {"stream 4", [](Mesh& m) { m.SetVertexData("x", 1, 1, 0, 4, 0); }, "Invalid stream index in SetVertexData"},
        {"past the stream", [](Mesh& m) { m.SetVertexData(std::vector<uint8_t>(16).data(), 8, 2, 11, 0, 0); },
         "SetVertexData() with out-of-bounds arguments; would need to copy 16 bytes at offset 88 into a 96 byte buffer"},
        {"colours too short", [](Mesh& m) { m.SetColors32(std::vector<uint8_t>(8).data(), 2, 0); },
         "Mesh.colors is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."},
        {"uv8 too long", [](Mesh& m) { m.SetUv(7, 2, std::vector<float>(10).data(), 5, 0); },
         "Mesh.uv8 is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."},
        {"unreadable", [](Mesh& m) { m.PrintErrorCantAccessChannel(kVertexAttributeTangent); },
         "Not allowed to access tangents on mesh '' (isReadable is false; Read/Write must be enabled in import settings)"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so the count of one entry holds for that case alone.
        LogCapture log;
        c.call(mesh);
        ASSERT_EQ(log.entries().size(), 1u) << c.name;
        EXPECT_EQ(log.entries()[0].message, c.message) << c.name;
        // Tests that every bit of the error mode is set and lets other bits be.
        EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError) << c.name;
    }
}

// A channel setter writes every vertex's value in its own format: the values a
// channel of another format held are replaced, never converted, so a format
// that does not convert to the setter's is no error.
TEST_F(MeshTest, ChannelSettersReplaceChannelsOfFormatsThatDoNotConvert)
{
    const float normals[4][3] = {{0, 1, 0}, {0, 0.5f, 0}, {0, 0, 1}, {-1, 0, 0}};
    const float colors[4][4] = {{1, 0, 0, 1}, {0, 0.25f, 0, 1}, {0, 0, 1, 0.5f}, {1, 1, 1, 1}};
    const uint8_t bytes[4][4] = {{255, 0, 0, 255}, {0, 64, 0, 255}, {0, 0, 255, 128}, {9, 8, 7, 6}};
    const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0.5f, 2}};
    const float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 3}};
    // Takes the array by reference, so sizeof covers all its rows; passed by value it would decay
    // to a pointer.
    const auto asBytes = [](const auto& values) {
        const auto* first = reinterpret_cast<const uint8_t*>(&values);
        return std::vector<uint8_t>(first, first + sizeof(values));
    };
    // Turns float reads into bytes, so float and byte channels share one expected type and are
    // compared bit for bit, without a tolerance.
    const auto readFloats = [](size_t count, auto read) {
        std::vector<float> values(count);
        read(values.data());
        return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(values.data()), reinterpret_cast<uint8_t*>(values.data() + count));
    };
    const struct
    {
        const char* name;
        // The channel as it is laid out before the setter runs, in a format other than the one the
        // setter writes.
        VertexAttributeDescriptor stored;
        // A std::function and not a plain pointer, because most of the setters capture the arrays
        // above.
        std::function<void(Mesh&)> set;
        // What the channel must have become afterwards. The dimension can change too: normals go
        // from four components to three.
        int32_t format, dimension;
        std::vector<uint8_t> expected;
        std::function<std::vector<uint8_t>(const Mesh&)> read;
    } cases[] = {
        {"positions over SInt32 x 3", {kVertexAttributePosition, kVertexFormatSInt32, 3, 0}, [&](Mesh& m) { m.SetVertices(&positions[0][0], 4, 0); },
         kVertexFormatFloat, 3, asBytes(positions),
         [&](const Mesh& m) { return readFloats(12, [&](float* out) { m.GetVerticesFloat3(out); }); }},
        {"normals over SInt8 x 4", {kVertexAttributeNormal, kVertexFormatSInt8, 4, 0}, [&](Mesh& m) { m.SetNormals(&normals[0][0], 4, 0); },
         kVertexFormatFloat, 3, asBytes(normals),
         [&](const Mesh& m) { return readFloats(12, [&](float* out) { m.GetArrayFromChannel(kVertexAttributeNormal, 0, 3, out); }); }},
        {"float colours over UInt8 x 4", {kVertexAttributeColor, kVertexFormatUInt8, 4, 0}, [&](Mesh& m) { m.SetColors(&colors[0][0], 4, 0); },
         kVertexFormatFloat, 4, asBytes(colors), [&](const Mesh& m) { return readFloats(16, [&](float* out) { m.GetColorsFloat(out); }); }},
        {"byte colours over SNorm8 x 4", {kVertexAttributeColor, kVertexFormatSNorm8, 4, 0}, [&](Mesh& m) { m.SetColors32(&bytes[0][0], 4, 0); },
         kVertexFormatUNorm8, 4, asBytes(bytes),
         [](const Mesh& m) {
             std::vector<uint8_t> read(16);
             m.GetColors32(read.data());
             return read;
         }},
        {"uv over UInt16 x 2 in a stream of its own", {kVertexAttributeTexCoord0, kVertexFormatUInt16, 2, 1},
         [&](Mesh& m) { m.SetUv(0, 2, &uvs[0][0], 4, 0); }, kVertexFormatFloat, 2, asBytes(uvs),
         [&](const Mesh& m) { return readFloats(8, [&](float* out) { m.GetUvFloat(0, 2, out); }); }},
        {"uv3 over SInt32 x 2", {kVertexAttributeTexCoord2, kVertexFormatSInt32, 2, 0}, [&](Mesh& m) { m.SetUv(2, 2, &uvs[0][0], 4, 0); },
         kVertexFormatFloat, 2, asBytes(uvs), [&](const Mesh& m) { return readFloats(8, [&](float* out) { m.GetUvFloat(2, 2, out); }); }},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = NewMesh();
        // Positions of their own beside any other channel, written first.
        const VertexAttributeDescriptor withPositions[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, c.stored};
        // A case about positions uses its own descriptor alone, since listing the attribute twice
        // would describe it two ways.
        const bool ownPositions = c.stored.attribute != kVertexAttributePosition;
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(4, ownPositions ? withPositions : &c.stored, ownPositions ? 2 : 1, &exception);
        ASSERT_TRUE(exception.IsEmpty()) << c.name;
        const std::vector<float> otherPositions = Positions(4);
        // Known values in the neighbouring channel, to catch a setter that disturbs it when the
        // layout changes.
        if (ownPositions)
            mesh.SetVertices(otherPositions.data(), 4, kMeshUpdateDontRecalculateBounds);

        LogCapture log;
        c.set(mesh);
        // No message is expected at all, so each one is reported with its text.
        for (const LogCapture::Entry& entry : log.entries())
            ADD_FAILURE() << c.name << ": " << entry.message;
        EXPECT_EQ(mesh.GetVertexAttributeFormat(c.stored.attribute), c.format) << c.name;
        EXPECT_EQ(mesh.GetVertexAttributeDimension(c.stored.attribute), c.dimension) << c.name;
        // The format may change but the stream may not: the uv case must still be in stream 1.
        EXPECT_EQ(mesh.GetVertexAttributeStream(c.stored.attribute), c.stored.stream) << c.name;
        EXPECT_EQ(c.read(mesh), c.expected) << c.name;
        std::vector<float> positionsRead(12);
        mesh.GetVerticesFloat3(positionsRead.data());
        if (ownPositions)
        {
            // Changing one channel's format can move the others within the stream, so their values
            // have to be carried over exactly.
            EXPECT_EQ(positionsRead, otherPositions) << c.name;
        }
    }
}

TEST_F(MeshTest, RawStreamWritesAndAttributeQueries)
{
    Mesh& mesh = NewMesh();
    const VertexAttributeDescriptor layout[] = {
        {kVertexAttributePosition, kVertexFormatFloat, 3, 0},
        {kVertexAttributeNormal, kVertexFormatFloat, 3, 0},
        {kVertexAttributeColor, kVertexFormatUNorm8, 4, 0},
        {kVertexAttributeTexCoord0, kVertexFormatFloat16, 2, 1},
    };
    ScriptingExceptionPtr exception;
    mesh.SetVertexBufferParams(3, layout, 4, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    // Position 12, normal 12 and colour 4 bytes. The two half floats in stream 1 take 4.
    EXPECT_EQ(mesh.GetVertexBufferStride(0), 28);
    EXPECT_EQ(mesh.GetVertexBufferStride(1), 4);
    // A stream number out of range has a stride of 0 and is not an error.
    EXPECT_EQ(mesh.GetVertexBufferStride(-1), 0);
    EXPECT_EQ(mesh.GetVertexAttributeCount(), 4);
    EXPECT_EQ(mesh.GetVertexAttributeStream(kVertexAttributeTexCoord0), 1);
    // Colour follows position and normal, 12 bytes each. A channel that is not there reports -1,
    // because 0 is a real offset.
    EXPECT_EQ(mesh.GetVertexAttributeOffset(kVertexAttributeColor), 24);
    EXPECT_EQ(mesh.GetVertexAttributeOffset(kVertexAttributeTangent), -1);
    EXPECT_FALSE(mesh.HasVertexAttribute(-1));
    // Scripts may cast any number to an attribute: one past the channels is an absent channel.
    for (int32_t channel : {int32_t(kVertexAttributeCount), 100, 1 << 20, -2, INT32_MIN})
    {
        EXPECT_FALSE(mesh.HasVertexAttribute(channel)) << channel;
        EXPECT_EQ(mesh.GetVertexAttributeDimension(channel), 0) << channel;
        // 0 is also the number of a real format, so the format alone does not tell an absent
        // channel; the dimension of 0 and the stream and offset of -1 do.
        EXPECT_EQ(mesh.GetVertexAttributeFormat(channel), 0) << channel;
        EXPECT_EQ(mesh.GetVertexAttributeStream(channel), -1) << channel;
        EXPECT_EQ(mesh.GetVertexAttributeOffset(channel), -1) << channel;
    }
    // The index counts the attributes present, in order: position, normal, then colour.
    const VertexAttributeDescriptor third = mesh.GetVertexAttribute(2, &exception);
    EXPECT_EQ(third.attribute, kVertexAttributeColor);
    EXPECT_EQ(third.format, kVertexFormatUNorm8);

    // Half floats: 0x3C00 is 1.0 and 0x3800 is 0.5, so the vertices hold (1, 0), (0, 1) and (0.5,
    // 0.5).
    const uint16_t halves[3][2] = {{0x3C00, 0}, {0, 0x3C00}, {0x3800, 0x3800}};
    // Three elements of 4 bytes from element 0 of stream 1, which fills that stream exactly.
    mesh.SetVertexData(halves, 4, 3, 0, 1, 0);
    std::vector<float> uvs(6);
    mesh.GetUvFloat(0, 2, uvs.data());
    EXPECT_EQ(uvs[0], 1.0f);
    // Two floats to a vertex, so entry 3 is the second component of vertex 1 and entry 5 that of
    // vertex 2.
    EXPECT_EQ(uvs[3], 1.0f);
    EXPECT_EQ(uvs[5], 0.5f);
}

TEST(VertexAttributeDescriptors, RefusalsAndOrder)
{
    using D = VertexAttributeDescriptor;
    // Each refused row breaks one rule, except the one on order: its format, dimension and stream
    // are all wrong, and only the format, tested first, is reported. In the last row 268435456
    // vertices of 16 bytes make 4 GiB, over the 2 GiB limit passed in.
    const struct
    {
        const char* name;
        std::vector<D> descriptors;
        uint32_t vertexCount;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"standard", {{0, 0, 3, 0}, {1, 0, 3, 0}, {4, 1, 2, 1}}, 1000, ""},
        {"attribute 14", {{14, 0, 3, 0}}, 1, "Invalid vertex attribute type (14)"},
        {"attribute -1", {{-1, 0, 3, 0}}, 1, "Invalid vertex attribute type (-1)"},
        {"format 12", {{0, 12, 3, 0}}, 1, "Invalid vertex attribute format value (12)"},
        {"dimension 5", {{0, 0, 5, 0}}, 1, "Invalid vertex attribute dimension value (5, should be [1,4])"},
        {"stream 4", {{0, 0, 3, 4}}, 1, "Invalid vertex attribute stream value (4, should be [0,3])"},
        {"UNorm8 x3", {{0, kVertexFormatUNorm8, 3, 0}}, 1, "Invalid vertex attribute format+dimension value (UNorm8 x 3, data size must be multiple of 4)"},
        {"tests in order", {{0, 12, 7, 9}}, 1, "Invalid vertex attribute format value (12)"},
        {"too large", {{0, 0, 4, 2}}, 0x10000000, "Mesh vertex buffer stream 2 is too large: max. 2.00 GB, was 4.00 GB (268435456 vertices x 16 stride)"},
    };
    for (const auto& c : cases)
    {
        VertexLayoutRequest request;
        // The refusal comes back as text, and an empty string means the descriptors were accepted.
        const core::string refusal =
            ParseVertexAttributeDescriptors(c.vertexCount, c.descriptors.data(), int32_t(c.descriptors.size()), 0x80000000ull, request);
        EXPECT_EQ(std::string(refusal.c_str()), c.refusal) << c.name;
    }

    // Normal listed before Position: noted, and the layout is the same as in attribute order.
    const D ordered[] = {{0, 0, 3, 0}, {1, 0, 3, 0}, {4, 1, 2, 1}};
    const D swapped[] = {{1, 0, 3, 0}, {0, 0, 3, 0}, {4, 1, 2, 1}};
    VertexLayoutRequest a, b;
    ParseVertexAttributeDescriptors(1000, ordered, 3, 0x80000000ull, a);
    ParseVertexAttributeDescriptors(1000, swapped, 3, 0x80000000ull, b);
    EXPECT_FALSE(a.outOfOrder);
    EXPECT_TRUE(b.outOfOrder);
    // Equal masks show the same channels, and equal layouts show that the listing order did not
    // reach the offsets.
    EXPECT_EQ(a.channelMask, b.channelMask);
    EXPECT_TRUE(a.layout == b.layout);
}

TEST_F(MeshTest, OutOfOrderDescriptorsWarnWithTheAdjustedOrder)
{
    Mesh& mesh = NewMesh();
    const VertexAttributeDescriptor swapped[] = {{1, 0, 3, 0}, {0, 0, 3, 0}, {4, 1, 2, 1}};
    LogCapture log;
    ScriptingExceptionPtr exception;
    mesh.SetVertexBufferParams(1000, swapped, 3, &exception);
    // The reordering is a note and not a refusal: one entry is logged and the layout is applied
    // all the same.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message,
              "Mesh vertex buffer attributes were supplied in non-standard order. Layout was adjusted to this order: Position, Normal, TexCoord0.");
    // Position and normal take 12 bytes each here whichever was listed first.
    EXPECT_EQ(mesh.GetVertexBufferStride(0), 24);
    EXPECT_EQ(mesh.GetVertexBufferStride(1), 4);
    EXPECT_EQ(mesh.GetVertexCount(), 1000u);
}

TEST_F(MeshTest, InstantiatedMeshesBelongToTheirOwner)
{
    // Only its name and instance id matter here; a mesh stands in for the component that would own
    // the instance.
    Mesh& owner = NewMesh();
    owner.SetName("Filter");
    {
        // No mesh yet: a fresh one named after the owner; asked again, the same
        // one. The player always plays, so nothing is logged.
        LogCapture log;
        Mesh& fresh = Adopt(Mesh::GetInstantiatedMesh(nullptr, owner));
        EXPECT_TRUE(log.entries().empty());
        EXPECT_STREQ(fresh.GetName(), "Filter");
        EXPECT_EQ(fresh.GetOwnerInstanceID(), owner.GetInstanceID());
        EXPECT_NE(fresh.GetMeshID(), 0u);
        // A mesh that already belongs to the asking owner is returned as it is, so repeated calls
        // do not pile up copies.
        EXPECT_EQ(Mesh::GetInstantiatedMesh(&fresh, owner), &fresh);
    }
    {
        // A shared mesh with vertices is copied, never handed out itself.
        Mesh& shared = NewMesh();
        shared.SetName("Rock");
        MakeQuad(shared);
        Mesh& copy = Adopt(Mesh::GetInstantiatedMesh(&shared, owner));
        EXPECT_NE(&copy, &shared);
        EXPECT_STREQ(copy.GetName(), "Rock Instance");
        EXPECT_EQ(copy.GetOwnerInstanceID(), owner.GetInstanceID());
        // An owner id of 0 means no owner: copying must not claim the shared mesh.
        EXPECT_EQ(shared.GetOwnerInstanceID(), 0);
    }
    {
        // A mesh without vertices is taken over and renamed.
        Mesh& empty = NewMesh();
        // With no vertices there is nothing that other users could lose, so no second mesh is
        // made. It came from NewMesh, so it needs no Adopt.
        EXPECT_EQ(Mesh::GetInstantiatedMesh(&empty, owner), &empty);
        EXPECT_STREQ(empty.GetName(), "Filter");
        EXPECT_EQ(empty.GetOwnerInstanceID(), owner.GetInstanceID());
    }
    {
        // A shared mesh whose vertices went to the device alone cannot be copied:
        // the owner gets a fresh mesh and the other users keep the shared one whole.
        Mesh& uploaded = NewMesh();
        uploaded.SetName("Cliff");
        MakeQuad(uploaded);
        // True gives up the vertex data in main memory. The count survives, so this mesh still
        // reports four vertices and is not taken for an empty one.
        uploaded.UploadMeshData(true);
        // The case rests on this, so the test stops here if the data is still there.
        ASSERT_EQ(uploaded.GetVertexData().GetDataPtr(), nullptr);
        Mesh& fresh = Adopt(Mesh::GetInstantiatedMesh(&uploaded, owner));
        EXPECT_NE(&fresh, &uploaded);
        EXPECT_STREQ(fresh.GetName(), "Filter");
        EXPECT_EQ(fresh.GetOwnerInstanceID(), owner.GetInstanceID());
        EXPECT_STREQ(uploaded.GetName(), "Cliff");
        EXPECT_EQ(uploaded.GetOwnerInstanceID(), 0);
        // The shared mesh keeps its name, owner, vertex count and indices, so whoever else draws
        // it notices nothing.
        EXPECT_EQ(uploaded.GetVertexCount(), 4u);
        EXPECT_EQ(uploaded.GetSubMesh(0).indexCount, 6u);
    }
}

// The test environment starts the object model, which runs the class start-up callbacks.
TEST_F(MeshTest, DeleteMessageCarriesTheMeshClassOnceClassesStart)
{
    EXPECT_EQ(kOnDidModifyMeshDelete.parameterType, &Mesh::GetTypeInfo());
}

// A script's element size, start and count arrive as 32-bit values taken unsigned:
// negative ones must not make the range wrap around to one that seems to fit.
TEST_F(MeshTest, RawStreamWritesWhoseRangeWrapsAreRefused)
{
    Mesh& mesh = NewMesh();
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
    ScriptingExceptionPtr exception;
    mesh.SetVertexBufferParams(6000, layout, 1, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    // 6000 vertices of 12 bytes are 72000. The whole stream is copied, so a stray write anywhere
    // in it would show.
    const std::vector<uint8_t> before(mesh.GetVertexData().GetDataPtr(), mesh.GetVertexData().GetDataPtr() + 72000);
    const std::vector<uint8_t> source(16);

    // (2^32 - 65535) x (2^32 - 1 + 65537) bytes is 2^64 + 65536: 65536 once wrapped, inside the 72000-byte stream.
    LogCapture log;
    // The arguments are element size 4294901761, count 65537 and start 4294967295. Start plus
    // count already passes 32 bits, so both the sum and the product have to be guarded against
    // wrapping.
    mesh.SetVertexData(source.data(), uint32_t(-65535), 65537, uint32_t(-1), 0, 0);
    ASSERT_EQ(log.entries().size(), 1u);
    // Only the opening words are compared; the figures in the rest of the message are left open.
    EXPECT_NE(log.entries()[0].message.find("SetVertexData() with out-of-bounds arguments"), std::string::npos) << log.entries()[0].message;
    EXPECT_EQ(std::vector<uint8_t>(mesh.GetVertexData().GetDataPtr(), mesh.GetVertexData().GetDataPtr() + 72000), before);
}
