// Meshes written and read back by the streamed and type-checked passes,
// compressed and raw, data of older layouts and of the other byte order, and
// stored meshes that cannot describe themselves loading empty.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/utilities/EngineModuleInterfaces.h"
#include "core/utilities/PhysicsModuleInterface.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "graphics/meshes/tests/StoredMesh.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
// Runs just the type-checked pass, with `flags` for the reader; they must match those the bytes
// were written with, as in the swapped-byte-order test. The tree must describe the same bytes. The
// error state is taken while the read is still open, and it is the only result: a mesh that was
// refused and emptied has to be checked through the log and the mesh itself.
bool ReadChecked(const dynamic_array<uint8_t>& bytes, const TypeTree& tree, Mesh& mesh, uint32_t flags = 0)
{
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read(flags);
    read.BeginReading(cacher, 0, bytes.size(), tree);
    mesh.TransferSafeBinaryRead(read);
    const bool ok = !read.HasError();
    read.EndReading();
    return ok;
}

// Three floats per vertex, sized from the mesh's own count before the copy, so an empty mesh gives
// an empty vector. Values come out as floats whatever format the channel has, which lets
// half-precision and packed meshes be compared with plain arrays.
std::vector<float> Positions(const Mesh& mesh)
{
    std::vector<float> positions(3 * size_t(mesh.GetVertexCount()));
    mesh.GetVerticesFloat3(positions.data());
    return positions;
}

// Copies the engine's array into a std::vector so that the test macros can compare it with a
// literal list and print both on failure. Indices come back as 32 bits for both index formats.
std::vector<uint32_t> Triangles(const Mesh& mesh)
{
    dynamic_array<uint32_t> triangles;
    mesh.GetAllTriangles(triangles);
    return std::vector<uint32_t>(triangles.begin(), triangles.end());
}

// Keeps the lines of the described tree that have exactly one leading space, which are the direct
// children of the root. The root line has none and deeper lines have two or more, so "
// m_Name:string" is kept as "m_Name:string" and a line starting with two spaces is dropped.
std::vector<std::string> TopLevelFields(const TypeTree& tree)
{
    std::vector<std::string> fields;
    for (const std::string& line : DescribeTree(tree))
    {
        if (line.size() > 1 && line[0] == ' ' && line[1] != ' ')
            fields.push_back(line.substr(1));
    }
    return fields;
}

// Records the baked data handed to it and returns handles that say which kind it was.
class RecordingPhysics : public IPhysics
{
public:
    // `kind` indexes `received` directly, so it must be 0 or 1. The handle is the address of the
    // vector for that kind: it stays the same when a later call replaces the contents, and a test
    // can tell the kind by comparing pointers. Handles are valid only as long as this object.
    void* CreateCollisionMeshFromBakedData(int32_t kind, const uint8_t* data, size_t size) override
    {
        received[kind].assign(data, data + size);
        return &received[kind];
    }
    int32_t GetGameObjectPhysicsScene(const GameObject&) override { return 0; }
    // Index 0 holds the triangle mesh data and index 1 the convex data, as the byte-for-byte test
    // checks.
    std::vector<uint8_t> received[2];
};

} // namespace

TEST_F(MeshTest, MeshesWriteAndReadBackThroughBothPasses)
{
    Mesh& mesh = NewMesh();
    mesh.SetName("Body");
    MakeQuad(mesh);
    const float uv[] = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh.SetUv(0, 2, uv, 4, 0);
    // Each record is four weights followed by four bone indices. The second vertex is split evenly
    // between bones 0 and 1, the others follow one bone fully. The highest bone used is 1, so the
    // two bind poses below cover the skin.
    const BoneWeights4 skin[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    ASSERT_TRUE(mesh.SetBoneWeights4(skin, 4));
    Matrix4x4f poses[2];
    poses[0].SetIdentity();
    poses[1].SetIdentity();
    mesh.SetBindposes(poses, 2);
    // One delta per vertex, matching the quad's four; only the first and last move. The null
    // arrays with a count of 0 that follow it in the call leave the frame with position deltas
    // alone.
    const Vector3f deltas[4] = {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 2}};
    ScriptingExceptionPtr exception;
    mesh.AddBlendShapeFrame("Bulge", 100, deltas, 4, nullptr, 0, nullptr, 0, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    mesh.SetMeshMetric(1, 3.5f);

    // The bytes and the tree come from the same mesh. The streamed pass gets the bytes alone and
    // depends on the fields coming in the expected order; the checked pass also gets the tree and
    // follows it.
    const dynamic_array<uint8_t> bytes = WriteObject(mesh);
    TypeTree tree;
    BuildObjectTree(mesh, tree);
    // Pins the names, types and order of the stored fields. A field added, renamed or moved
    // changes what the streamed pass reads at each position, so it has to show up here first.
    EXPECT_EQ(TopLevelFields(tree),
              (std::vector<std::string>{"m_Name:string", "m_SubMeshes:vector", "m_Shapes:BlendShapeData", "m_BindPose:vector",
                                        "m_BoneNameHashes:vector", "m_RootBoneNameHash:unsigned int", "m_BonesAABB:vector",
                                        "m_VariableBoneCountWeights:VariableBoneCountWeights", "m_MeshCompression:UInt8", "m_IsReadable:bool",
                                        "m_KeepVertices:bool", "m_KeepIndices:bool", "m_IndexFormat:int", "m_IndexBuffer:vector",
                                        "m_VertexData:VertexData", "m_CompressedMesh:CompressedMesh", "m_LocalAABB:AABB", "m_MeshUsageFlags:int",
                                        "m_BakedConvexCollisionMesh:vector", "m_BakedTriangleCollisionMesh:vector", "m_MeshMetrics[0]:float",
                                        "m_MeshMetrics[1]:float", "m_StreamData:StreamingInfo"}));

    Mesh& streamed = NewMesh();
    Mesh& checked = NewMesh();
    // Made after the writing, so only messages from the two reads are captured. The text streamed
    // below indexes the first entry, which is fine because the macro evaluates it only when the
    // list was found not to be empty.
    LogCapture log;
    EXPECT_TRUE(ReadObject(bytes, streamed));
    EXPECT_TRUE(SafeReadObject(bytes, tree, checked));
    EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
    for (Mesh* read : {&streamed, &checked})
    {
        EXPECT_STREQ(read->GetName(), "Body");
        EXPECT_EQ(Positions(*read), Positions(mesh));
        EXPECT_EQ(Triangles(*read), Triangles(mesh));
        // Two floats for each of the four vertices, the size GetUvFloat fills when asked for two
        // components.
        std::vector<float> readUv(8);
        read->GetUvFloat(0, 2, readUv.data());
        EXPECT_EQ(readUv, std::vector<float>(uv, uv + 8));
        EXPECT_EQ(read->GetBindposes().size(), 2u);
        EXPECT_EQ(read->GetBonesPerVertexClass(), kFourBones);
        EXPECT_EQ(read->GetBlendShapeCount(), 1);
        EXPECT_EQ(read->GetMeshMetric(1), 3.5f);
        EXPECT_EQ(read->GetLocalAABB().m_Extent, mesh.GetLocalAABB().m_Extent);
    }
}

TEST_F(MeshTest, WrittenMeshesMatchTheStoredLayoutByteForByte)
{
    // A stored quad read and written again gives the same bytes, except that
    // baked collision data is never written.
    StoredMesh stored = MakeStoredQuad();
    TypeTree tree;
    // Taken before the baked arrays are set, so this is the stored form with both arrays empty.
    // The mesh is then read from the form with collision data and must write these bytes again.
    const dynamic_array<uint8_t> expected = WriteStoredMesh(stored, tree);
    stored.m_BakedConvexCollisionMesh = dynamic_array<uint8_t>{1, 2, 3};
    stored.m_BakedTriangleCollisionMesh = dynamic_array<uint8_t>{4};
    const dynamic_array<uint8_t> withCollision = WriteStoredMesh(stored, tree);

    Mesh& mesh = NewMesh();
    LogCapture log;
    ASSERT_TRUE(ReadObject(withCollision, mesh));
    // Without a module the baked bytes cannot become a collision mesh: the read still succeeds, a
    // message is logged, and the handle stays null. The bytes are not kept for a later write
    // either.
    EXPECT_TRUE(log.Contains("no physics module"));
    EXPECT_EQ(mesh.GetCollisionMesh().convexMesh, nullptr);
    const dynamic_array<uint8_t> written = WriteObject(mesh);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(expected.begin(), expected.end()));

    // With a physics module, each array goes to it under its kind.
    RecordingPhysics physics;
    // The module is a global pointer to a local object. It is set for this one read and cleared
    // before the first assertion, since an ASSERT that fails leaves the function at once and would
    // leave the pointer set to a destroyed object.
    SetPhysicsModuleInterface(&physics);
    Mesh& collider = NewMesh();
    const bool read = ReadObject(withCollision, collider);
    SetPhysicsModuleInterface(nullptr);
    ASSERT_TRUE(read);
    // The convex array arrives as kind 1 and the triangle array as kind 0. The different contents,
    // {1, 2, 3} and {4}, would show the two being swapped, and the handles checked next show each
    // result stored in its own field.
    EXPECT_EQ(physics.received[1], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(physics.received[0], (std::vector<uint8_t>{4}));
    EXPECT_EQ(collider.GetCollisionMesh().convexMesh, &physics.received[1]);
    EXPECT_EQ(collider.GetCollisionMesh().triangleMesh, &physics.received[0]);
    EXPECT_FALSE(collider.GetCollisionMesh().dirty);
}

TEST_F(MeshTest, OnlyPositionAndIndexEditsMakePhysicsMeshesStale)
{
    StoredMesh stored = MakeStoredQuad();
    // Only the triangle array is filled, so one collision mesh is enough for an edit to make
    // stale.
    stored.m_BakedTriangleCollisionMesh = dynamic_array<uint8_t>{4};
    TypeTree tree;
    const dynamic_array<uint8_t> withCollision = WriteStoredMesh(stored, tree);
    const float positions[] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    // The same two triangles with their winding reversed. The positions and the index count stay
    // as they are, so the changed order alone has to count as an index edit.
    const uint32_t indices[] = {0, 2, 1, 0, 3, 2};
    const struct
    {
        // `physics` chooses whether a module is present during the read. Without one the mesh ends
        // up with no collision mesh, so even a position edit has nothing to mark stale, which the
        // last case checks.
        const char* name;
        bool physics;
        std::function<void(Mesh&)> edit;
        bool stale;
    } cases[] = {
        {"texture coordinates", true, [&](Mesh& m) { m.SetUv(0, 2, uvs, 4, 0); }, false},
        {"positions", true, [&](Mesh& m) { m.SetVertices(positions, 4, 0); }, true},
        {"indices", true, [&](Mesh& m) { m.SetIndicesUInt32(indices, 6, 0, kPrimitiveTriangles, true, 0); }, true},
        {"positions without physics meshes", false, [&](Mesh& m) { m.SetVertices(positions, 4, 0); }, false},
    };
    RecordingPhysics physics;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        LogCapture log;
        // The module is there for the read alone. The edit below runs with none set, so the stale
        // flag must be a mark on the mesh and not the result of baking again.
        SetPhysicsModuleInterface(c.physics ? &physics : nullptr);
        const bool read = ReadObject(withCollision, mesh);
        SetPhysicsModuleInterface(nullptr);
        ASSERT_TRUE(read);
        c.edit(mesh);
        EXPECT_EQ(mesh.GetCollisionMesh().dirty, c.stale);
    }
}

TEST_F(MeshTest, CompressedMeshesReadBackQuantisedUnlessCloned)
{
    // The packed form must unpack its indices into the format the mesh had, so both widths are run
    // through the same checks.
    for (int32_t format : {kIndexFormatUInt16, kIndexFormatUInt32})
    {
        SCOPED_TRACE(format);
        Mesh& mesh = NewMesh();
        mesh.SetIndexFormat(format);
        // The x values span 0 to 3, and 0.3 lies between two steps of that span: 0.3 * 1023 / 3 =
        // 102.3. At least that coordinate must change when packed, which makes the inequality
        // below a real test that quantisation happened.
        const float positions[] = {0, 0, 0, 3, 0, 0, 3, 1.7f, 0, 0.3f, 1, 0.1f};
        mesh.SetVertices(positions, 4, 0);
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        mesh.SetIndicesUInt32(indices, 6, 0, kPrimitiveTriangles, true, 0);
        mesh.SetMeshCompression(3);

        Mesh& read = NewMesh();
        ASSERT_TRUE(ReadObject(WriteObject(mesh), read));
        EXPECT_EQ(read.GetMeshCompression(), 3);
        EXPECT_EQ(read.GetIndexFormat(), format);
        EXPECT_EQ(Triangles(read), Triangles(mesh));
        ASSERT_EQ(read.GetSubMeshCount(), 1u);
        EXPECT_EQ(read.GetSubMesh(0).indexCount, 6u);
        const std::vector<float> quantised = Positions(read);
        EXPECT_NE(quantised, Positions(mesh));
        // The widest span is 3, cut into 1023 steps of about 0.00293. Rounding to the nearest step
        // is off by at most half of one, about 0.00147; the factor 0.51 instead of 0.5 allows a
        // little for float rounding.
        for (size_t i = 0; i < quantised.size(); ++i)
            EXPECT_NEAR(quantised[i], positions[i], 3.0f / 1023 * 0.51f) << i;

        Mesh& clone = NewMesh();
        // The clone flag goes to the write and to the read, so both sides agree on the layout. The
        // positions are then exact, yet the compression setting is still carried over to the
        // clone.
        ASSERT_TRUE(ReadObject(WriteObject(mesh, kTransferForClone), clone, kTransferForClone));
        EXPECT_EQ(Positions(clone), Positions(mesh));
        EXPECT_EQ(clone.GetMeshCompression(), 3);
    }
}

// A script's own copy of a shared mesh is a clone: a compressed mesh's copy
// keeps the exact values, not the quantised ones a stored file would hold.
TEST_F(MeshTest, InstantiatedMeshesKeepTheValuesOfCompressedMeshes)
{
    Mesh& owner = NewMesh();
    Mesh& shared = NewMesh();
    const float positions[] = {0, 0, 0, 3, 0, 0, 3, 1.7f, 0, 0.3f, 1, 0.1f};
    shared.SetVertices(positions, 4, 0);
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    shared.SetIndicesUInt32(indices, 6, 0, kPrimitiveTriangles, true, 0);
    shared.SetMeshCompression(3);

    // GetInstantiatedMesh makes its mesh outside NewMesh, so the fixture has to be told about it
    // to destroy it with the others.
    Mesh& copy = Adopt(Mesh::GetInstantiatedMesh(&shared, owner));
    ASSERT_NE(&copy, &shared);
    EXPECT_EQ(Positions(copy), Positions(shared));
    EXPECT_EQ(copy.GetMeshCompression(), 3);
}

// Finite values further apart than a float can count have no quantisation
// step the packed form could store: such a mesh is written raw, not as NaNs.
TEST_F(MeshTest, ValuesBeyondTheRangeCompressionCanSpanAreWrittenRaw)
{
    // Each value is finite, the largest float being about 3.4e38, but the span from -3e38 to 3e38
    // is 6e38 and overflows to infinity. Being constexpr, it can be used in the lambdas below
    // without a capture, which they need to convert to plain function pointers.
    constexpr float kFar = 3e38f;
    const struct
    {
        const char* name;
        void (*fill)(Mesh&);
    } cases[] = {
        {"positions",
         [](Mesh& mesh) {
             const float positions[] = {-kFar, 0, 0, kFar, 0, 0, 0, 1, 0, 1, 1, 0};
             mesh.SetVertices(positions, 4, 0);
         }},
        {"normals",
         [](Mesh& mesh) {
             const float normals[] = {kFar, 0, 1, -kFar, 0, 1, 0, 0, 1, 0, 0, 1};
             mesh.SetNormals(normals, 4, 0);
         }},
        {"texture coordinates",
         [](Mesh& mesh) {
             const float uvs[] = {0, -kFar, 0, kFar, 1, 0, 1, 1};
             mesh.SetUv(0, 2, uvs, 4, 0);
         }},
        {"colours",
         [](Mesh& mesh) {
             const float colors[] = {kFar, 0, 0, 1, -kFar, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
             mesh.SetColors(colors, 4, 0);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        c.fill(mesh);
        // The mesh asks for compression, so falling back to raw is the writer's decision, taken
        // from the values. One channel with too wide a span is enough: in the other cases the
        // positions are still those of the plain quad.
        mesh.SetMeshCompression(1);

        Mesh& read = NewMesh();
        ASSERT_TRUE(ReadObject(WriteObject(mesh), read));
        // The stored level has to say 0 as well, since it tells the reader which form the geometry
        // is in.
        EXPECT_EQ(read.GetMeshCompression(), 0);
        const VertexData& written = mesh.GetVertexData();
        const VertexData& back = read.GetVertexData();
        EXPECT_EQ(back.GetChannelMask(), written.GetChannelMask());
        // The sizes must be equal before the bytes are compared, or the comparison could run past
        // the end of the shorter block. Comparing bytes instead of values also checks the layout
        // and the channels the case did not touch.
        ASSERT_EQ(back.GetDataSize(), written.GetDataSize());
        EXPECT_EQ(std::memcmp(back.GetDataPtr(), written.GetDataPtr(), written.GetDataSize()), 0);
        EXPECT_EQ(Triangles(read), Triangles(mesh));
    }
}

TEST_F(MeshTest, ChannelsCompressionCannotHoldAreWrittenRaw)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    VertexAttributeFormats formats = mesh.GetVertexData().GetVertexAttributeFormats();
    // Starts from the mesh's current formats and replaces only the word for normals, so the
    // positions keep theirs. The resize that follows asks for the same four vertices with one more
    // channel.
    formats.words[kVertexAttributeNormal] = MakeVertexFormatWord(kVertexFormatFloat16, 3);
    mesh.ResizeVertices(4, mesh.GetVertexData().GetChannelMask() | ChannelBit(kVertexAttributeNormal), 0, formats);
    ASSERT_EQ(mesh.GetVertexAttributeFormat(kVertexAttributeNormal), kVertexFormatFloat16);
    mesh.SetMeshCompression(2);

    const dynamic_array<uint8_t> bytes = WriteObject(mesh);
    // Writing has a side effect on the source: when the packed form cannot hold its channels, the
    // mesh's own compression setting is reset to 0. The half-precision normals then survive, where
    // the packed form would have lost their format.
    EXPECT_EQ(mesh.GetMeshCompression(), 0);
    Mesh& read = NewMesh();
    ASSERT_TRUE(ReadObject(bytes, read));
    EXPECT_EQ(read.GetMeshCompression(), 0);
    EXPECT_EQ(read.GetVertexAttributeFormat(kVertexAttributeNormal), kVertexFormatFloat16);
    EXPECT_EQ(Positions(read), Positions(mesh));
}

// The packed form takes its vertex count from the positions alone: a mesh with
// vertices but no positions must still come back with all its vertices.
TEST_F(MeshTest, CompressedMeshesWithoutPositionsKeepTheirVertices)
{
    const struct
    {
        const char* name;
        void (*fill)(Mesh&);
    } cases[] = {
        {"normals",
         [](Mesh& mesh) {
             const float normals[] = {0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, -1};
             mesh.SetNormals(normals, 4, 0);
         }},
        {"texture coordinates",
         [](Mesh& mesh) {
             const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
             mesh.SetUv(0, 2, uvs, 4, 0);
         }},
        {"colours",
         [](Mesh& mesh) {
             const uint8_t colors[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
             mesh.SetColors32(colors, 4, 0);
         }},
        {"no channel", [](Mesh&) {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        c.fill(mesh);
        // The positions go last. MakeQuad and the fill need them to set up four vertices and the
        // triangles, and the assertion below confirms that removing the channel leaves the count
        // at 4.
        mesh.RemoveChannels(ChannelBit(kVertexAttributePosition));
        ASSERT_EQ(mesh.GetVertexCount(), 4u);
        mesh.SetMeshCompression(1);

        const dynamic_array<uint8_t> bytes = WriteObject(mesh);
        Mesh& read = NewMesh();
        ASSERT_TRUE(ReadObject(bytes, read));
        EXPECT_EQ(read.GetVertexCount(), 4u);
        EXPECT_EQ(read.GetVertexData().GetChannelMask(), mesh.GetVertexData().GetChannelMask());
        EXPECT_EQ(Triangles(read), Triangles(mesh));
        // Turns the vertex block into a vector for comparing. A mesh without channels may have no
        // block at all, and that counts as empty, so no range is built from a null pointer.
        const auto bytesOf = [](const VertexData& vertices) {
            const uint8_t* data = vertices.GetDataPtr();
            return data != nullptr ? std::vector<uint8_t>(data, data + vertices.GetDataSize()) : std::vector<uint8_t>();
        };
        EXPECT_EQ(bytesOf(read.GetVertexData()), bytesOf(mesh.GetVertexData()));
    }
}

TEST_F(MeshTest, ReadsKeepBlendShapesOnlyWhenTheyHaveChannels)
{
    StoredMesh stored = MakeStoredQuad();
    // A shape object is stored but holds nothing. Both passes must drop it and leave the pointer
    // null, so that code testing the pointer does not take the mesh for one with shapes.
    stored.m_Shapes = BlendShapeData(MemLabelIdentifier::Geometry);
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    Mesh& streamed = NewMesh();
    Mesh& checked = NewMesh();
    ASSERT_TRUE(ReadObject(bytes, streamed));
    ASSERT_TRUE(ReadChecked(bytes, tree, checked));
    EXPECT_EQ(streamed.GetSharedMeshData().m_Shapes, nullptr);
    EXPECT_EQ(checked.GetSharedMeshData().m_Shapes, nullptr);
    EXPECT_EQ(checked.GetVertexCount(), 4u);
}

// A read replaces the blend shapes of a mesh that had some: the device copy
// made from the old deltas must not stand in for the new ones.
TEST_F(MeshTest, ReadsOverBlendShapesDropTheirDeviceCopy)
{
    // The mesh is returned by reference and belongs to the fixture, so it outlives the lambda. The
    // delta count is taken from the list and has to be 4 to match the quad.
    const auto withShape = [&](const std::vector<Vector3f>& deltas) -> Mesh& {
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        ScriptingExceptionPtr exception;
        mesh.AddBlendShapeFrame("lift", 100.0f, deltas.data(), uint32_t(deltas.size()), nullptr, 0, nullptr, 0, &exception);
        EXPECT_TRUE(exception.IsEmpty());
        return mesh;
    };
    Mesh& mesh = withShape({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}});
    // Asking for the buffer is what creates the device copy. Without this call there would be no
    // earlier copy for the read to drop, and the test would pass without checking anything.
    ASSERT_NE(mesh.GetBlendShapeBuffer(), nullptr);
    // The second mesh moves all four vertices, by amounts that differ from the first mesh's
    // deltas, so a copy left from before the read cannot match the new data.
    const dynamic_array<uint8_t> bytes = WriteObject(withShape({{0, 0, 5}, {0, 0, 6}, {0, 0, 7}, {0, 0, 8}}));

    ASSERT_TRUE(ReadObject(bytes, mesh));
    // Refers to the mesh's own deltas after the read, not to the source mesh. The buffer asked for
    // next must have been uploaded from exactly these bytes.
    const dynamic_array<BlendShapeVertex>& deltas = mesh.GetSharedMeshData().m_Shapes->vertices;
    ASSERT_EQ(deltas.size(), 4u);
    GfxBuffer* buffer = mesh.GetBlendShapeBuffer();
    ASSERT_NE(buffer, nullptr);
    const std::vector<uint8_t>& uploaded = m_Device.Find(buffer)->contents;
    const auto* first = reinterpret_cast<const uint8_t*>(deltas.data());
    EXPECT_EQ(uploaded, std::vector<uint8_t>(first, first + deltas.size() * sizeof(BlendShapeVertex)));
}

// A mesh read again (a reload from disk) over device buffers already built:
// the next draw must upload the data read, not keep the old geometry.
TEST_F(MeshTest, ReadsOverBuiltDeviceBuffersRebuildThemForTheNextDraw)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    DrawBuffers drawn;
    // Builds the buffers of the plain quad first, so the read below happens over a mesh that has
    // already been uploaded.
    ASSERT_TRUE(mesh.BuildVertexStreams(drawn, nullptr));
    Mesh& other = NewMesh();
    // Five vertices and nine indices against the quad's four and six: a buffer kept from the first
    // build would be wrong in size as well as in content.
    const float positions[] = {0, 0, 0, 5, 0, 0, 5, 5, 0, 0, 5, 0, 9, 9, 9};
    const uint32_t indices[] = {0, 2, 1, 0, 3, 2, 4, 3, 2};
    other.SetVertices(positions, 5, 0);
    other.SetIndicesUInt32(indices, 9, 0, kPrimitiveTriangles, true, 0);

    ASSERT_TRUE(ReadObject(WriteObject(other), mesh));
    ASSERT_TRUE(mesh.BuildVertexStreams(drawn, nullptr));
    ASSERT_NE(drawn.indexBuffer, nullptr);
    // Positions are the only channel, so one stream holds them without gaps: 5 vertices of 12
    // bytes are 60 bytes, the size of `positions`. That is why the upload can be compared directly
    // with the source array.
    ASSERT_EQ(drawn.vertexStreamCount, 1u);
    const std::vector<uint8_t>& uploadedIndices = m_Device.Find(drawn.indexBuffer)->contents;
    const dynamic_array<uint8_t>& readIndices = mesh.GetSharedMeshData().m_IndexBuffer;
    EXPECT_EQ(uploadedIndices, std::vector<uint8_t>(readIndices.begin(), readIndices.end()));
    const std::vector<uint8_t>& uploadedVertices = m_Device.Find(drawn.vertexBuffers[0])->contents;
    ASSERT_EQ(uploadedVertices.size(), sizeof(positions));
    EXPECT_EQ(std::memcmp(uploadedVertices.data(), positions, sizeof(positions)), 0);
}

// A loaded mesh keeps its data until its first build, readable or not: the
// first script call asking for its device buffers builds them from that data.
TEST_F(MeshTest, LoadedMeshesBuildTheirDeviceBuffersForTheFirstCallAskingForThem)
{
    Mesh& stored = NewMesh();
    MakeQuad(stored);
    // The expected bytes are copied out before any mesh is loaded, so the comparisons below do not
    // depend on what the source mesh still holds.
    const uint8_t* storedVertices = stored.GetVertexData().GetDataPtr();
    const std::vector<uint8_t> vertexBytes(storedVertices, storedVertices + stored.GetVertexData().GetDataSize());
    const dynamic_array<uint8_t>& storedIndices = stored.GetSharedMeshData().m_IndexBuffer;
    const std::vector<uint8_t> indexBytes(storedIndices.begin(), storedIndices.end());
    const struct
    {
        const char* name;
        // Each entry is tried as the very first request on a freshly loaded mesh. Within these
        // lambdas a failed ASSERT returns from the lambda only; the checks after the call still
        // run.
        std::function<void(Mesh&)> ask;
    } firstCalls[] = {
        {"vertex buffer count", [](Mesh& m) { EXPECT_EQ(m.GetVertexBufferCount(), 1); }},
        {"stream build",
         [](Mesh& m) {
             DrawBuffers drawn;
             ASSERT_TRUE(m.BuildVertexStreams(drawn, nullptr));
             EXPECT_EQ(drawn.vertexStreamCount, 1u);
             EXPECT_NE(drawn.indexBuffer, nullptr);
         }},
        {"native vertex buffer",
         [](Mesh& m) {
             ScriptingExceptionPtr exception;
             m.GetNativeVertexBufferPtr(0, &exception);
             EXPECT_TRUE(exception.IsEmpty());
         }},
        {"native index buffer", [](Mesh& m) { m.GetNativeIndexBufferPtr(); }},
    };
    for (bool readable : {true, false})
    {
        // Readability is part of the stored data, so it is set before writing and each loaded mesh
        // gets it from the bytes.
        stored.SetIsReadable(readable);
        const dynamic_array<uint8_t> bytes = WriteObject(stored);
        for (const auto& call : firstCalls)
        {
            SCOPED_TRACE(std::string(call.name) + (readable ? ", readable" : ", not readable"));
            Mesh& loaded = NewMesh();
            ASSERT_TRUE(ReadObject(bytes, loaded));
            // The read alone is only half of a load. This call finishes it as a load from disk
            // would, and it must leave the data in place for the request that follows.
            loaded.AwakeFromLoad(kDidLoadFromDisk);
            call.ask(loaded);
            // Building device buffers is not an edit, so the mesh must not count as changed
            // because somebody asked for them.
            EXPECT_FALSE(loaded.IsDirty());
            const MeshBufferSet& gpu = loaded.GetGpuMeshData();
            ASSERT_NE(gpu.m_VertexBuffers[0], nullptr);
            ASSERT_NE(gpu.m_IndexBuffer, nullptr);
            EXPECT_EQ(m_Device.Find(gpu.m_VertexBuffers[0])->contents, vertexBytes);
            EXPECT_EQ(m_Device.Find(gpu.m_IndexBuffer)->contents, indexBytes);
            EXPECT_NE(loaded.GetVertexData().GetDataPtr(), nullptr) << "later readers still need the data";
        }
    }
}

// Stored index bytes may end inside an index. The triangle-list copies go behind
// the indices, and the device takes whole indices only: a copy after a partial
// index would start between indices and end past the device buffer.
TEST_F(MeshTest, StoredIndexBytesEndingInsideAnIndexLoseThePartialIndex)
{
    const uint32_t quad[] = {0, 1, 2, 3};
    for (int32_t format : {kIndexFormatUInt16, kIndexFormatUInt32})
    {
        const uint32_t w = format == kIndexFormatUInt32 ? 4 : 2;
        // Covers each possible remainder: 1 byte for 16-bit indices, and 1, 2 or 3 bytes for
        // 32-bit ones.
        for (uint32_t extra = 1; extra < w; ++extra)
        {
            for (bool typeChecked : {false, true})
            {
                SCOPED_TRACE(testing::Message() << w << "-byte indices, " << extra << " more bytes" << (typeChecked ? ", checked" : ", streamed"));
                StoredMesh stored = MakeStoredQuad();
                stored.m_IndexFormat = format;
                stored.m_IndexBuffer.clear();
                // Filled with 0x7F, so bytes of the partial index would stand out if they were
                // used. With 4-byte indices and 3 more bytes the array is 19 bytes long, and 16 of
                // them must remain after the read.
                stored.m_IndexBuffer.resize_initialized(4 * w + extra, 0x7F);
                for (uint32_t i = 0; i < 4; ++i)
                    std::memcpy(stored.m_IndexBuffer.data() + i * w, &quad[i], w);
                // The sub-mesh is turned into one quad of four indices, because quads are what
                // needs a triangle-list copy behind the stored indices.
                stored.m_SubMeshes[0].indexCount = 4;
                stored.m_SubMeshes[0].topology = kPrimitiveQuads;
                TypeTree tree;
                const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
                Mesh& mesh = NewMesh();
                LogCapture log;
                ASSERT_TRUE(typeChecked ? ReadChecked(bytes, tree, mesh) : ReadObject(bytes, mesh));
                EXPECT_FALSE(log.Contains("damaged"));
                EXPECT_EQ(mesh.GetSharedMeshData().m_IndexBuffer.size(), 4u * w);
                EXPECT_EQ(mesh.GetTotalIndexCount(), 4u);

                DrawBuffers drawn;
                ASSERT_TRUE(mesh.BuildVertexStreams(drawn, nullptr));
                ASSERT_NE(drawn.indexBuffer, nullptr);
                const std::vector<uint8_t>& device = m_Device.Find(drawn.indexBuffer)->contents;
                // With 16-bit indices the four stored ones take 8 bytes, so the copy starts at
                // byte 8, and its six indices end at byte 20. Had the extra byte been kept, the
                // copy would have started at byte 9, between two indices.
                const SubMeshDrawRange range = mesh.GetSubMeshDrawRange(0, false);
                EXPECT_EQ(range.firstByte, 4u * w);
                ASSERT_EQ(range.indexCount, 6u);
                // Checked before the bytes are read below, so a range past the end of the device
                // buffer fails here and is not read. The sum is made in 64 bits so that it cannot
                // wrap.
                ASSERT_LE(uint64_t(range.firstByte) + w * range.indexCount, device.size());
                std::vector<uint32_t> copy(range.indexCount, 0);
                // Widens the indices to 32 bits: each target starts at zero and receives w bytes.
                // The result must be the quad split into the triangles 0 1 2 and 0 2 3.
                for (uint32_t i = 0; i < range.indexCount; ++i)
                    std::memcpy(&copy[i], device.data() + range.firstByte + i * w, w);
                EXPECT_EQ(copy, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
            }
        }
    }
}

TEST_F(MeshTest, DataOfTheOtherByteOrderIsSwappedOnRead)
{
    StoredMesh stored = MakeStoredQuad();
    // The quad's indices, then a seventh no sub-mesh uses, stored as the bytes 01 02.
    stored.m_IndexBuffer = dynamic_array<uint8_t>{0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 1, 2};
    // Positions (0 0 0) (1 0 0) (1 1 0) (0 1 0); 1.0f is 3F 80 00 00.
    const uint8_t one[4] = {0x3F, 0x80, 0, 0};
    // Index and vertex contents are plain bytes in the stored mesh, so the test lays them out in
    // the other byte order by hand. 48 bytes are four positions of three floats; components 3, 6,
    // 7 and 10 are x of the second vertex, x and y of the third, and y of the fourth.
    std::memset(stored.m_VertexData.bytes.data(), 0, 48);
    for (size_t component : {3, 6, 7, 10})
        std::memcpy(stored.m_VertexData.bytes.data() + 4 * component, one, 4);
    stored.m_MeshMetrics[0] = 0.25f;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree, kSwapEndianess);

    Mesh& mesh = NewMesh();
    LogCapture log;
    ASSERT_TRUE(ReadChecked(bytes, tree, mesh, kSwapEndianess));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(Triangles(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    // Six 2-byte indices come first, so the seventh starts at byte 12. The bytes 01 02 mean 0x0102
    // in the stored order; left unswapped on a little-endian machine they would read as 0x0201.
    uint16_t extra = 0;
    std::memcpy(&extra, mesh.GetSharedMeshData().m_IndexBuffer.data() + 12, 2);
    EXPECT_EQ(extra, 0x0102);
    EXPECT_EQ(Positions(mesh), (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(mesh.GetSubMesh(0).vertexCount, 4u);
    EXPECT_EQ(mesh.GetMeshMetric(0), 0.25f);
    EXPECT_EQ(mesh.GetBlendShapeCount(), 1);
}

TEST_F(MeshTest, OlderLayoutsReadThroughTheTypeCheckedPass)
{
    // Version 8 keeps skin records beside the vertices: one per vertex, or none.
    struct SkinCase
    {
        // Four records fit the quad's four vertices and give it a skin. Three do not fit: the skin
        // is dropped with a message, but the geometry still loads. None means no skin, which is no
        // error and logs nothing.
        size_t records;
        bool skinned;
        bool logged;
    };
    for (const SkinCase& c : {SkinCase{4, true, false}, SkinCase{3, false, true}, SkinCase{0, false, false}})
    {
        StoredMesh stored = MakeStoredQuad();
        stored.version = 8;
        // All records are the same, full weight on bone 2, since only their number differs between
        // the cases.
        stored.m_Skin.resize_initialized(c.records, BoneWeights4{{1, 0, 0, 0}, {2, 0, 0, 0}});
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
        Mesh& mesh = NewMesh();
        LogCapture log;
        ASSERT_TRUE(ReadChecked(bytes, tree, mesh));
        EXPECT_EQ(mesh.GetVertexCount(), 4u) << c.records;
        EXPECT_EQ(mesh.HasVertexAttribute(kVertexAttributeBlendIndices), c.skinned) << c.records;
        EXPECT_EQ(mesh.HasVertexAttribute(kVertexAttributeBlendWeight), c.skinned) << c.records;
        EXPECT_EQ(log.Contains("Serialized bone weights have unexpected size"), c.logged) << c.records;
    }

    // Version 5 keeps separate arrays: the shorter one fills what it has.
    StoredMesh stored = MakeStoredQuad();
    stored.version = 5;
    stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Three coordinates for four vertices. The channel still exists for the whole mesh, and the
    // three stored pairs must land in the first three vertices.
    stored.m_UV = dynamic_array<Vector2f>{{0.5f, 0.5f}, {1, 0}, {1, 1}};
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    Mesh& mesh = NewMesh();
    ASSERT_TRUE(ReadChecked(bytes, tree, mesh));
    EXPECT_EQ(mesh.GetVertexData().GetChannelMask(), ChannelBit(kVertexAttributePosition) | ChannelBit(kVertexAttributeTexCoord0));
    EXPECT_EQ(Positions(mesh), (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    // The fourth vertex keeps whatever the resize gave it.
    std::vector<float> uv(8);
    mesh.GetUvFloat(0, 2, uv.data());
    EXPECT_EQ(std::vector<float>(uv.begin(), uv.begin() + 6), (std::vector<float>{0.5f, 0.5f, 1, 0, 1, 1}));
    EXPECT_EQ(Triangles(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// A reload reads over a mesh whose upload freed its vertex block but kept its
// layout: the arrays of an older version still need a block to go into.
TEST_F(MeshTest, OlderVertexArraysReadOverAnUploadedMeshFillANewBlock)
{
    const struct
    {
        const char* name;
        // Without coordinates the stored arrays have just the layout and count the mesh already
        // has, so neither shows that the block is missing; a resize that compares only those would
        // do nothing. With coordinates the layout changes and a new block is needed anyway.
        bool withUv;
    } cases[] = {
        {"the mesh's own layout", false},
        {"another layout", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        MakeQuad(mesh);
        // Frees the processor's copy of the vertices. The two assertions that follow confirm the
        // starting point: no block, but still a count of 4.
        mesh.UploadMeshData(true);
        ASSERT_EQ(mesh.GetVertexData().GetDataPtr(), nullptr);
        ASSERT_EQ(mesh.GetVertexCount(), 4u);

        StoredMesh stored = MakeStoredQuad();
        stored.version = 5;
        // All positions lie at z = 1 and use 2 where the quad uses 1, so they cannot be mistaken
        // for anything from before the read.
        stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
        if (c.withUv)
            stored.m_UV = dynamic_array<Vector2f>{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
        ASSERT_TRUE(ReadChecked(bytes, tree, mesh));
        EXPECT_EQ(Positions(mesh), (std::vector<float>{0, 0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1}));
        EXPECT_EQ(Triangles(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    }
}

// Arrays of an older version shorter than the positions fill their channel only
// in part: a reload over a mesh holding other values must give what a fresh read
// gives, not the earlier values past the array's end.
TEST_F(MeshTest, ShortOlderVertexArraysReadOverAMeshLeaveNoEarlierValues)
{
    StoredMesh stored = MakeStoredQuad();
    stored.version = 5;
    stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
    // Only the first two of the four vertices have stored coordinates. The values after them are
    // what the test is about.
    stored.m_UV = dynamic_array<Vector2f>{{0.25f, 0.5f}, {1, 0}};
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    const auto uvOf = [](const Mesh& mesh) {
        std::vector<float> uv(2 * size_t(mesh.GetVertexCount()));
        mesh.GetUvFloat(0, 2, uv.data());
        return uv;
    };
    Mesh& fresh = NewMesh();
    ASSERT_TRUE(ReadChecked(bytes, tree, fresh));
    // A fresh read sets the standard for the whole channel, including the two vertices without
    // stored data. Only the first four floats are pinned to numbers; for the rest it is enough
    // that a reload gives the same.
    const std::vector<float> expected = uvOf(fresh);
    ASSERT_EQ(expected.size(), 8u);
    EXPECT_EQ(std::vector<float>(expected.begin(), expected.begin() + 4), (std::vector<float>{0.25f, 0.5f, 1, 0}));

    // With 4 the mesh already has the stored count and layout, so its block could be reused as it
    // is. With 6 the read has to change the count.
    for (uint32_t earlierCount : {4u, 6u})
    {
        SCOPED_TRACE(earlierCount);
        Mesh& mesh = NewMesh();
        // One array serves both channels: positions take all three floats per vertex, coordinates
        // the first two thirds. Each value is 7, which no stored coordinate has.
        const std::vector<float> earlier(3 * size_t(earlierCount), 7.0f);
        mesh.SetVertices(earlier.data(), earlierCount, 0);
        mesh.SetUv(0, 2, earlier.data(), earlierCount, 0);
        ASSERT_TRUE(ReadChecked(bytes, tree, mesh));
        EXPECT_EQ(uvOf(mesh), expected);
    }
}

// A reload over a mesh a script gave other formats: the arrays of an older
// version hold floats of their own component counts, and the mesh must take
// them, not keep what it held before the read.
TEST_F(MeshTest, OlderVertexArraysReadOverAMeshOfOtherFormatsReplaceItsValues)
{
    const struct
    {
        const char* name;
        uint32_t vertexCount;
        VertexAttributeDescriptor position;
        VertexAttributeDescriptor uv;
    } cases[] = {
        {"half positions", 4, {kVertexAttributePosition, kVertexFormatFloat16, 4, 0}, {kVertexAttributeTexCoord0, kVertexFormatFloat, 2, 0}},
        {"three-component texture coordinates", 4, {kVertexAttributePosition, kVertexFormatFloat, 3, 0},
         {kVertexAttributeTexCoord0, kVertexFormatFloat, 3, 0}},
        {"half texture coordinates of another count", 6, {kVertexAttributePosition, kVertexFormatFloat, 3, 0},
         {kVertexAttributeTexCoord0, kVertexFormatFloat16, 2, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        const VertexAttributeDescriptor layout[] = {c.position, c.uv};
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(c.vertexCount, layout, 2, &exception);
        ASSERT_TRUE(exception.IsEmpty());
        // Values the stored arrays must replace.
        const uint32_t stride = uint32_t(mesh.GetVertexBufferStride(0));
        // Repeated 0x3C bytes read as about 1.06 in half precision and about 0.0115 as a float.
        // Neither is among the stored values, so anything left over is visible in both formats.
        const std::vector<uint8_t> before(size_t(stride) * c.vertexCount, 0x3C);
        mesh.SetVertexData(before.data(), stride, c.vertexCount, 0, 0, 0);

        StoredMesh stored = MakeStoredQuad();
        stored.version = 5;
        stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
        stored.m_UV = dynamic_array<Vector2f>{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
        ASSERT_TRUE(ReadChecked(bytes, tree, mesh));
        ASSERT_EQ(mesh.GetVertexCount(), 4u);
        EXPECT_EQ(Positions(mesh), (std::vector<float>{0, 0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1}));
        std::vector<float> uv(12);
        // Asks for three components of a channel that should now have two: the third must come
        // back as 0 for each vertex. In the case that began with three components, a value kept
        // from before would show up there.
        mesh.GetUvFloat(0, 3, uv.data());
        EXPECT_EQ(uv, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
        // The stored arrays also decide the format: positions become three floats and coordinates
        // two, whatever the script had chosen.
        for (int32_t channel : {kVertexAttributePosition, kVertexAttributeTexCoord0})
        {
            EXPECT_EQ(mesh.GetVertexAttributeFormat(channel), kVertexFormatFloat) << channel;
            EXPECT_EQ(mesh.GetVertexAttributeDimension(channel), channel == kVertexAttributePosition ? 3 : 2) << channel;
        }
    }
}

// The older arrays and compressed data resize a mesh read over after the skin
// and blend shapes of the stored quad were read: those describe the stored
// four vertices, not the mesh's earlier count. Sound ones load whole, damaged
// ones are refused.
TEST_F(MeshTest, StoredSkinAndShapesReadOverAMeshOfAnotherCountDescribeTheStoredVertices)
{
    const struct
    {
        const char* name;
        StoredMesh (*layout)(const StoredMesh& raw);
    } layouts[] = {
        {"older arrays",
         [](const StoredMesh& raw) {
             StoredMesh stored = raw;
             stored.version = 5;
             stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
             return stored;
         }},
        {"compressed",
         [](const StoredMesh& raw) {
             // The compressed quad keeps its geometry in its own packed form, so only the shapes
             // and the skin are taken over from the raw mesh, whether that one is sound or forged.
             StoredMesh stored = MakeStoredCompressedQuad();
             stored.m_Shapes = raw.m_Shapes;
             stored.m_VariableBoneCountWeights = raw.m_VariableBoneCountWeights;
             return stored;
         }},
    };
    // Takes the stored mesh by value, gives a new mesh `earlierCount` vertices and reads over it.
    // The log is cleared after that setup, so the caller sees messages from the read alone.
    const auto readOver = [&](uint32_t earlierCount, StoredMesh stored, LogCapture& log) -> Mesh& {
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
        Mesh& mesh = NewMesh();
        const std::vector<float> earlier(3 * size_t(earlierCount), 0.5f);
        mesh.SetVertices(earlier.data(), earlierCount, 0);
        log.Clear();
        EXPECT_TRUE(ReadChecked(bytes, tree, mesh));
        return mesh;
    };
    for (const auto& layout : layouts)
    {
        // One count below the stored four and one above. Checked against 2, sound data that uses
        // vertex 3 would be refused; checked against 8, a forged index between 4 and 7 would be
        // accepted.
        for (uint32_t earlierCount : {2u, 8u})
        {
            SCOPED_TRACE(std::string(layout.name) + " over " + std::to_string(earlierCount));
            LogCapture log;
            for (const BrokenMeshCase& c : BrokenMeshCases())
            {
                // The forgeries a vertex-count change reads through.
                const std::string name = c.name;
                // rfind with position 0 tests whether the name starts with the prefix. The
                // selection rests on the case names alone, so a renamed case drops out of this
                // test without a failure.
                if (name.rfind("variable-skin-", 0) != 0 && name.rfind("blend-", 0) != 0)
                    continue;
                SCOPED_TRACE(c.name);
                Mesh& mesh = readOver(earlierCount, layout.layout(c.Make()), log);
                EXPECT_TRUE(log.Contains("Mesh 'stored' is damaged and was loaded empty"));
                EXPECT_EQ(mesh.GetVertexCount(), 0u);
            }

            StoredMesh sound = MakeStoredQuad();
            // The first five words are offsets, one per vertex and one for the end: entries start
            // at word 5 and end at 9, the size of the array. Each of the four entries holds its
            // weight in the upper 16 bits, 65535 being full, and its bone below: bone 0 three
            // times, then bone 2.
            sound.m_VariableBoneCountWeights = dynamic_array<uint32_t>{5, 6, 7, 8, 9, 65535u << 16, 65535u << 16, 65535u << 16, (65535u << 16) | 2};
            Mesh& mesh = readOver(earlierCount, layout.layout(sound), log);
            EXPECT_FALSE(log.Contains("damaged"));
            ASSERT_EQ(mesh.GetVertexCount(), 4u);
            EXPECT_EQ(mesh.GetBonesPerVertexClass(), kVariableBones);
            EXPECT_EQ(mesh.GetMaxBoneIndex(), 2);
            uint64_t count = 0;
            const BoneWeight1* weights = mesh.GetAllBoneWeights(count);
            ASSERT_EQ(count, 4u);
            EXPECT_EQ(weights[3].boneIndex, 2);
            ASSERT_EQ(mesh.GetBlendShapeCount(), 1);
            ASSERT_EQ(mesh.GetSharedMeshData().m_Shapes->vertices.size(), 1u);
            // The shape's single delta belongs to vertex 3, the last one. That is valid for the
            // stored four vertices but not for an earlier count of 2.
            EXPECT_EQ(mesh.GetSharedMeshData().m_Shapes->vertices[0].index, 3u);
        }
    }
}

TEST_F(MeshTest, UnknownIndexFormatsOfCompressedDataBecomeSixteenBitsOnlyWhenTypeChecked)
{
    StoredMesh stored = MakeStoredCompressedQuad();
    // A value that is neither of the two known formats. The type-checked pass falls back to 16
    // bits and loads the quad, while the streamed pass refuses the mesh.
    stored.m_IndexFormat = 7;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);

    Mesh& checked = NewMesh();
    ASSERT_TRUE(ReadChecked(bytes, tree, checked));
    EXPECT_EQ(checked.GetIndexFormat(), kIndexFormatUInt16);
    EXPECT_EQ(Triangles(checked), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(checked.GetVertexCount(), 4u);

    Mesh& streamed = NewMesh();
    LogCapture log;
    // The return value is left unused: what counts is the message naming the format and the mesh
    // ending up empty.
    ReadObject(bytes, streamed);
    EXPECT_TRUE(log.Contains("Unknown mesh index format 7"));
    EXPECT_EQ(streamed.GetVertexCount(), 0u);
}

TEST_F(MeshTest, StoredMeshesThatCannotDescribeThemselvesLoadEmpty)
{
    for (bool typeChecked : {false, true})
    {
        for (const BrokenMeshCase& c : BrokenMeshCases())
        {
            SCOPED_TRACE(std::string(c.name) + (typeChecked ? " checked" : " streamed"));
            StoredMesh stored = c.Make();
            TypeTree tree;
            const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
            Mesh& mesh = NewMesh();
            LogCapture log;
            // Neither result is checked, because a refusal shows in the log and in the mesh. The
            // mesh must lose everything, not just the damaged part, so vertices, indices, shapes
            // and skin are all looked at below.
            if (typeChecked)
                ReadChecked(bytes, tree, mesh);
            else
                ReadObject(bytes, mesh);
            EXPECT_TRUE(log.Contains("Mesh 'stored' is damaged and was loaded empty"));
            EXPECT_EQ(mesh.GetVertexCount(), 0u);
            EXPECT_EQ(mesh.GetTotalIndexCount(), 0u);
            EXPECT_EQ(mesh.GetBlendShapeCount(), 0);
            EXPECT_EQ(mesh.GetBonesPerVertexClass(), kNoSkin);
        }
    }
    // The unforged quads load whole and quietly.
    for (StoredMesh (*make)() : {&MakeStoredQuad, &MakeStoredCompressedQuad})
    {
        StoredMesh stored = make();
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
        Mesh& mesh = NewMesh();
        LogCapture log;
        ASSERT_TRUE(ReadObject(bytes, mesh));
        EXPECT_TRUE(log.entries().empty());
        EXPECT_EQ(mesh.GetVertexCount(), 4u);
        EXPECT_EQ(Triangles(mesh).size(), 6u);
    }
}

// Variable-count skins the engine builds, and those a vertex-count change
// resizes, cover their entries exactly and read back whole.
TEST_F(MeshTest, VariableCountSkinsReadBackWhole)
{
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0};
    mesh.SetVertices(positions, 2, 0);
    // Six influences for the first vertex and one for the second, 7 in all, the number of weights
    // passed in. Six is more than the four-bone form can hold, and the weights of each vertex add
    // up to 1.
    const uint8_t perVertex[] = {6, 1};
    const BoneWeight1 weights[] = {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 7}};
    ASSERT_TRUE(mesh.SetBoneWeights(perVertex, 2, weights, 7));
    // The same mesh is resized step by step: it stays at 2 vertices, grows to 3 and then shrinks
    // to 1. Growing needs an offset and entries for the new vertex, shrinking has to drop those of
    // the removed ones.
    for (uint32_t vertexCount : {2u, 3u, 1u})
    {
        SCOPED_TRACE(vertexCount);
        mesh.ResizeVertices(vertexCount, mesh.GetVertexData().GetChannelMask());
        Mesh& read = NewMesh();
        LogCapture log;
        ASSERT_TRUE(ReadObject(WriteObject(mesh), read));
        // The quiet log is part of the check: a skin whose offsets did not fit its entries would
        // be reported as damaged on the read.
        EXPECT_TRUE(log.entries().empty());
        const dynamic_array<uint32_t>& kept = read.GetSharedMeshData().m_VariableBoneCountWeights;
        const dynamic_array<uint32_t>& written = mesh.GetSharedMeshData().m_VariableBoneCountWeights;
        EXPECT_EQ(std::vector<uint32_t>(kept.begin(), kept.end()), std::vector<uint32_t>(written.begin(), written.end()));
    }
}

// An upload that makes a mesh unreadable frees what it kept on the processor;
// a copy or a stored form of it then holds no geometry, says so, and reads
// back as an empty mesh rather than as damaged data.
TEST_F(MeshTest, MeshesWhoseUploadFreedTheirDataAreWrittenWithoutGeometry)
{
    const struct
    {
        const char* name;
        // Each keep flag protects one of the two arrays from being freed by the upload. Losing
        // either is enough to have both left out of the written form, as vertices and indices are
        // of no use without each other.
        bool keepVertices, keepIndices;
        uint8_t compression;
        uint32_t flags;
        bool freed;
    } cases[] = {
        {"both freed, cloned", false, false, 0, kTransferForClone, true},
        {"indices freed, cloned", true, false, 0, kTransferForClone, true},
        {"vertices freed, cloned", false, true, 0, kTransferForClone, true},
        {"both freed, stored compressed", false, false, 1, 0, true},
        {"vertices freed, stored compressed", false, true, 2, 0, true},
        {"both kept, stored compressed", true, true, 1, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        mesh.SetName("Rock");
        MakeQuad(mesh);
        // The flags must be set before the upload, which makes the mesh unreadable and frees what
        // is not kept.
        mesh.SetKeepVertices(c.keepVertices);
        mesh.SetKeepIndices(c.keepIndices);
        mesh.SetMeshCompression(c.compression);
        mesh.UploadMeshData(true);

        LogCapture log;
        Mesh& read = NewMesh();
        ASSERT_TRUE(ReadObject(WriteObject(mesh, c.flags), read, c.flags));
        EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 6u) << "the source keeps what it has";
        if (!c.freed)
        {
            EXPECT_TRUE(log.entries().empty());
            EXPECT_EQ(read.GetVertexCount(), 4u);
            EXPECT_EQ(Triangles(read), Triangles(mesh));
            continue;
        }
        // The capture covers the write and the read, so a single entry means that the writer gave
        // its notice and the reader found nothing to complain about. The count is asserted before
        // the entry is used.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "Mesh 'Rock' is written without vertices and indices: its upload freed them, as the mesh is not readable.");
        EXPECT_EQ(read.GetVertexCount(), 0u);
        EXPECT_EQ(read.GetTotalIndexCount(), 0u);
        // The sub-mesh itself remains but its index count is written as 0. With the original 6 it
        // would point past the empty index buffer and the mesh would be taken for damaged.
        ASSERT_EQ(read.GetSubMeshCount(), 1u);
        EXPECT_EQ(read.GetSubMesh(0).indexCount, 0u);
        EXPECT_FALSE(read.GetIsReadable());
    }
}

// A long name of multi-byte characters from a file neither cuts a character
// nor pushes the reason out of the message about the mesh.
TEST_F(MeshTest, MessagesAboutMeshesWithLongNamesKeepTheWholeName)
{
    // 200 characters of two bytes each in UTF-8 make 400 bytes. A message cut to a fixed length
    // could lose the text after the name, or end between the two bytes of a character.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "\xC3\xA9";
    {
        Mesh& mesh = NewMesh();
        mesh.SetName(name.c_str());
        MakeQuad(mesh);
        mesh.UploadMeshData(true);
        LogCapture log;
        Mesh& read = NewMesh();
        ASSERT_TRUE(ReadObject(WriteObject(mesh, kTransferForClone), read, kTransferForClone));
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message,
                  "Mesh '" + name + "' is written without vertices and indices: its upload freed them, as the mesh is not readable.");
    }
    {
        // The name matters here and not the kind of damage, so the first broken case will do.
        StoredMesh stored = BrokenMeshCases()[0].Make();
        stored.m_Name = core::string(name.c_str());
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
        Mesh& mesh = NewMesh();
        LogCapture log;
        ReadObject(bytes, mesh);
        ASSERT_FALSE(log.entries().empty());
        const std::string message = log.entries()[0].message;
        const std::string start = "Mesh '" + name + "' is damaged and was loaded empty: ";
        EXPECT_EQ(message.substr(0, start.size()), start);
        // More than one byte must follow the fixed start: at least one character of the reason
        // besides the closing full stop.
        EXPECT_GT(message.size(), start.size() + 1) << "the reason is kept";
        EXPECT_EQ(message.back(), '.');
    }
}

// A mesh the system refused a grown vertex block keeps its layout without the
// bytes; written raw or compressed, it stores no vertices rather than reading
// through the missing block, and reads back with none.
TEST_F(MeshDeathTest, MeshesWithoutTheirRefusedBlockWriteNoVertices)
{
    ExpectInChildRefusingLargeBlocks([this] {
        // The checks are gathered in one value and returned, since this runs in the child process
        // and the result has to reach the parent that way.
        bool sound = true;
        for (uint8_t compression : {0, 1})
        {
            Mesh& mesh = NewMesh();
            const float two[] = {0, 0, 0, 1, 0, 0};
            mesh.SetVertices(two, 2, 0);
            mesh.SetNormals(two, 2, 0);
            // 2.25 MiB of positions, a 4.5 MiB block with the normals.
            const uint32_t count = 3u << 16;
            // 196608 vertices of 12 bytes are 2.25 MiB, below the limit of 4 MiB, so the test's
            // own array is granted and only the mesh's combined block is refused.
            const std::vector<float> many(size_t(count) * 3, 1.0f);
            mesh.SetVertices(many.data(), count, kMeshUpdateDontRecalculateBounds);
            mesh.SetMeshCompression(compression);
            Mesh& read = NewMesh();
            ReadObject(WriteObject(mesh), read);
            // The null pointer is checked as well, as it shows that the block really was refused.
            // If it had been granted, a count of 0 in the read mesh would mean something else.
            sound = sound && mesh.GetVertexData().GetDataPtr() == nullptr && read.GetVertexCount() == 0;
        }
        return sound;
    });
}

namespace
{
// Where a one-element array of `element` lies in written bytes: at its count of 1.
struct OneElementArray
{
    // Position of the 4-byte count, not of the element, which starts 4 bytes later.
    size_t offset;
    size_t elementSize;
};

// Searches for the count 1 followed by the element's bytes and takes the first match. The element
// must therefore have a value that does not appear after a 1 elsewhere. If nothing matches, the
// offset is the size of the bytes.
OneElementArray FindOneElementArray(const dynamic_array<uint8_t>& bytes, const void* element, size_t elementSize)
{
    std::vector<uint8_t> pattern(4 + elementSize);
    const uint32_t one = 1;
    std::memcpy(pattern.data(), &one, 4);
    std::memcpy(pattern.data() + 4, element, elementSize);
    return {size_t(std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) - bytes.begin()), elementSize};
}
} // namespace

// Arrays of an older version need a block of all of them, which the system may
// refuse while each array alone was granted: they are not copied through the
// missing block. The arrays are grown to `count` elements in pages the capped
// allocator does not hand out.
TEST_F(MeshDeathTest, OlderVertexArraysIntoARefusedBlockWriteNothing)
{
    ExpectInChildRefusingLargeBlocks([this] {
        // Unusual values, so that the search for each one-element array finds that array and
        // nothing else in the written bytes.
        const Vector3f position{1234.5f, 2345.5f, 3456.5f};
        const Vector2f uv{4567.5f, 5678.5f};
        StoredMesh stored = MakeStoredQuad();
        stored.version = 5;
        stored.m_Vertices = dynamic_array<Vector3f>{position};
        stored.m_UV = dynamic_array<Vector2f>{uv};
        TypeTree tree;
        const dynamic_array<uint8_t> small = WriteStoredMesh(stored, tree);
        // 3 MiB of positions and 2 MiB of coordinates, a 5 MiB block.
        const uint32_t count = 1u << 18;
        const OneElementArray arrays[] = {FindOneElementArray(small, &position, sizeof position), FindOneElementArray(small, &uv, sizeof uv)};
        // Each array already has one element in `small`, so only count - 1 more are added. All
        // other bytes keep their size.
        size_t size = small.size();
        for (const OneElementArray& array : arrays)
            size += (count - 1) * array.elementSize;
        // Fresh anonymous pages read as zero, so the elements after the first need no writing. A
        // dynamic_array of this size would itself be refused under the limit, which is also why
        // ReadChecked is not used below.
        auto* grown = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (grown == MAP_FAILED)
            return false;
        // `from` walks through the small form and `to` through the grown one. The arrays must be
        // listed in the order they are stored, since the distance from `from` to the next offset
        // is unsigned.
        size_t from = 0, to = 0;
        for (const OneElementArray& array : arrays)
        {
            std::memcpy(grown + to, small.data() + from, array.offset - from);
            to += array.offset - from;
            // The count of 1 is replaced by the large one and the single element is kept as the
            // first. `to` then skips the whole grown array and `from` the one element. Both
            // element sizes are multiples of 4, so the fields that follow keep their alignment.
            std::memcpy(grown + to, &count, 4);
            std::memcpy(grown + to + 4, small.data() + array.offset + 4, array.elementSize);
            to += 4 + size_t(count) * array.elementSize;
            from = array.offset + 4 + array.elementSize;
        }
        // Copies what follows the last array. The tree made for the small form still fits, because
        // it describes types and not the number of elements.
        std::memcpy(grown + to, small.data() + from, small.size() - from);

        Mesh& mesh = NewMesh();
        MemoryCacheReader cacher(grown, size);
        SafeBinaryRead read;
        read.BeginReading(cacher, 0, size, tree);
        mesh.TransferSafeBinaryRead(read);
        read.EndReading();
        // The count shows that the grown arrays were really read, and the null pointer that their
        // common block was refused. Getting this far at all shows that nothing was written through
        // it.
        return mesh.GetVertexCount() == count && mesh.GetVertexData().GetDataPtr() == nullptr;
    });
}
