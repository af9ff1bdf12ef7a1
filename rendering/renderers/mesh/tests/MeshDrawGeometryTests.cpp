// The draw path of mesh render nodes: sub-mesh ranges, the triangle-list copy
// of strips and quads, extra and default streams, and drawing from the data
// captured in the node while the mesh changes or dies.

#include <gtest/gtest.h>

#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/mesh/tests/MeshBatchTestMeshes.h"

namespace
{
// Channel masks: one bit per vertex attribute, combined to tell GetMeshDrawGeometry which channels
// a draw needs.
constexpr uint32_t kPosition = 1u << kVertexAttributePosition;
constexpr uint32_t kColor = 1u << kVertexAttributeColor;

// Lets a test switch the answer for stage 4 between draws, so one filled node can be drawn both
// with and without tessellation. Every other stage reports inactive.
class TessellationDevice : public DeclarationRecordingDevice
{
public:
    bool IsShaderActive(int32_t stage) const override { return tessellation && stage == 4; }
    bool tessellation = false;
};

class MeshDrawGeometryTest : public testing::Test
{
protected:
    // Runs before the fixture's members are destroyed, so the device and its scope still exist
    // while the meshes go.
    void TearDown() override
    {
        for (Mesh* mesh : m_Meshes)
            DestroyObjectWithChecks(mesh, 0);
    }
    // Six vertices; sub-mesh s of the given topologies reads indices from vertex s on.
    Mesh& NewMesh(std::initializer_list<int32_t> topologies)
    {
        Mesh* mesh = NewObject<Mesh>();
        mesh->AwakeFromLoad(0);
        // Listed as soon as it exists, so TearDown destroys the mesh even when a later check ends
        // the test early.
        m_Meshes.push_back(mesh);
        const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0};
        mesh->SetVertices(positions.data(), 6, 0);
        mesh->SetSubMeshCount(topologies.size(), false);
        uint32_t s = 0;
        for (int32_t topology : topologies)
        {
            // Sub-mesh 1 gets {1, 2, 3, 1}. Triangles take the first three, other topologies all
            // four. The highest vertex read is s + 2, so six vertices are enough for at most four
            // sub-meshes.
            const uint32_t indices[] = {s, s + 1, s + 2, s};
            mesh->SetIndicesUInt32(indices, topology == kPrimitiveTriangles ? 3 : 4, s, topology, true, 0);
            ++s;
        }
        return *mesh;
    }

    TessellationDevice m_Device;
    // Declared after the device it refers to, so it is built later and destroyed earlier.
    CurrentGfxDeviceScope m_Scope{m_Device};
    // The meshes TearDown will destroy. A test that destroys one itself must take it out of this
    // list first.
    std::vector<Mesh*> m_Meshes;
};
} // namespace

TEST_F(MeshDrawGeometryTest, SubMeshIndexIsClampedToTheLastSubMesh)
{
    Mesh& mesh = NewMesh({kPrimitiveTriangles, kPrimitiveTriangles, kPrimitiveTriangles});
    MeshRenderNodeData data;
    FillMeshRenderNodeData(data, mesh, nullptr, nullptr);
    struct Case
    {
        int32_t requested, drawn;
    };
    // With three sub-meshes the last index is 2. Both 5 and -1 end there, so a negative index
    // counts as past the end and not as the first sub-mesh.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 2}, Case{-1, 2}})
    {
        VertexDeclaration* declaration = nullptr;
        DrawBuffers streams;
        MeshDrawRange range;
        // A leftover value: the check for 0 below passes only if the call overwrites the instance
        // count and does not just leave it alone.
        range.instanceCount = 7;
        ASSERT_TRUE(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, c.requested));
        const SubMesh& subMesh = mesh.GetSubMesh(size_t(c.drawn));
        EXPECT_EQ(range.firstIndexByte, subMesh.firstByte) << c.requested;
        EXPECT_EQ(range.indexCount, 3u) << c.requested;
        EXPECT_EQ(range.firstVertex, subMesh.firstVertex) << c.requested;
        EXPECT_EQ(range.vertexCount, subMesh.vertexCount) << c.requested;
        EXPECT_EQ(range.instanceCount, 0u) << c.requested;
        EXPECT_EQ(streams.indexBuffer, mesh.GetGpuMeshData().m_IndexBuffer);
        ASSERT_EQ(streams.vertexStreamCount, 1u);
        EXPECT_EQ(streams.vertexBuffers[0], mesh.GetGpuMeshData().m_VertexBuffers[0]);
        EXPECT_NE(declaration, nullptr);
    }
    ReleaseMeshRenderNodeData(data);
}

TEST_F(MeshDrawGeometryTest, StripsAndQuadsDrawTheirTriangleListCopyByTessellation)
{
    Mesh& mesh = NewMesh({kPrimitiveQuads, kPrimitiveTriangleStrip});
    MeshRenderNodeData data;
    FillMeshRenderNodeData(data, mesh, nullptr, nullptr);
    struct Case
    {
        int32_t subMesh;
        bool tessellation;
        bool fromCopy;
    };
    // The two topologies need the copy under opposite conditions: quads are drawn from it without
    // tessellation and as they are with it, while strips are drawn as they are without
    // tessellation and from the copy with it.
    const Case cases[] = {{0, false, true}, {0, true, false}, {1, false, false}, {1, true, true}};
    for (const Case& c : cases)
    {
        // Set after the node was filled, so the choice between copy and original has to be made at
        // each draw.
        m_Device.tessellation = c.tessellation;
        VertexDeclaration* declaration = nullptr;
        DrawBuffers streams;
        MeshDrawRange range;
        ASSERT_TRUE(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, c.subMesh));
        const SubMesh& subMesh = mesh.GetSubMesh(size_t(c.subMesh));
        EXPECT_EQ(range.topology, c.fromCopy ? kPrimitiveTriangles : subMesh.topology) << c.subMesh << c.tessellation;
        // The copy has its own byte offset and index count in the sub-mesh, so topology, offset
        // and count must switch together. A mix would read the wrong indices or form the wrong
        // primitives.
        EXPECT_EQ(range.firstIndexByte, c.fromCopy ? subMesh.triangulatedFirstByte : subMesh.firstByte) << c.subMesh << c.tessellation;
        EXPECT_EQ(range.indexCount, c.fromCopy ? subMesh.triangulatedIndexCount : subMesh.indexCount) << c.subMesh << c.tessellation;
    }
    ReleaseMeshRenderNodeData(data);
}

TEST_F(MeshDrawGeometryTest, ExtraStreamsFollowTheMeshAndMissingChannelsTheDefaultStream)
{
    Mesh& mesh = NewMesh({kPrimitiveTriangles});
    Mesh& colours = NewMesh({kPrimitiveTriangles});
    // Six colours of four bytes. The three-vertex mesh below reads only the first 12 bytes.
    const uint8_t rgba[24] = {};
    colours.SetColors32(rgba, 6, 0);
    // Leaves the mesh with colours alone, which puts them at offset 0 of their stream, as checked
    // at the end of the loop.
    colours.RemoveChannels(kPosition);
    // Node fills build only the drawn mesh's buffers; the preparation builds the others.
    colours.CreateMeshGpuBuffers();
    // Colours for half the drawn mesh's vertices: drawing them would read past their buffer.
    Mesh& fewColours = NewMesh({kPrimitiveTriangles});
    fewColours.SetVertices(std::vector<float>(9, 0.0f).data(), 3, 0);
    fewColours.SetColors32(rgba, 3, 0);
    fewColours.RemoveChannels(kPosition);
    fewColours.CreateMeshGpuBuffers();
    struct Case
    {
        const char* name;
        Mesh* additional;
        uint32_t streamCount;
        bool defaultStream;
        uint8_t colourStream;
    };
    // Stream 0 holds the drawn mesh's positions and the colours come from stream 1 in every case,
    // so the stream number cannot tell the sources apart. The buffer and the colour offset do.
    // Three colours for six vertices must give the same result as no additional mesh.
    const Case cases[] = {{"default stream", nullptr, 2, true, 1},
                          {"additional colours", &colours, 2, false, 1},
                          {"too few additional colours", &fewColours, 2, true, 1}};
    for (const Case& c : cases)
    {
        MeshRenderNodeData data;
        FillMeshRenderNodeData(data, mesh, c.additional, nullptr);
        // The fill already turns down the mesh with too few colours: its slot stays null, and the
        // draw then sees no additional streams.
        EXPECT_EQ(data.sharedData[kAdditionalStreamsSlot] != nullptr, !c.defaultStream) << c.name;
        VertexDeclaration* declaration = nullptr;
        DrawBuffers streams;
        MeshDrawRange range;
        ASSERT_TRUE(GetMeshDrawGeometry(data, m_Device, kPosition | kColor, declaration, streams, range, 0)) << c.name;
        ASSERT_EQ(streams.vertexStreamCount, c.streamCount) << c.name;
        EXPECT_EQ(streams.vertexBuffers[1] == m_Device.GetDefaultVertexBuffer(0), c.defaultStream) << c.name;
        const VertexChannelsInfo* layout = m_Device.LayoutOf(declaration);
        ASSERT_NE(layout, nullptr) << c.name;
        EXPECT_EQ((*layout)[kVertexAttributeColor].stream, c.colourStream) << c.name;
        // In the default stream the colour starts at byte 4, in the additional mesh's stream at
        // byte 0. A wrong offset would read another channel's bytes from the right buffer.
        EXPECT_EQ((*layout)[kVertexAttributeColor].offset, c.defaultStream ? 4 : 0) << c.name;
        ReleaseMeshRenderNodeData(data);
    }
}

TEST_F(MeshDrawGeometryTest, ANodeDrawsWhatItCapturedWhileTheMeshChangesOrDies)
{
    Mesh& mesh = NewMesh({kPrimitiveTriangles, kPrimitiveTriangles});
    MeshRenderNodeData data;
    FillMeshRenderNodeData(data, mesh, nullptr, nullptr);
    SharedMeshData* captured = data.sharedData[kDrawnMeshSlot];
    MeshBufferSet* capturedBuffers = data.gpuData[kDrawnMeshSlot];
    // One reference belongs to the mesh and one to the node. The raw pointers taken here add none,
    // so they are good only while the node or the mesh holds on.
    EXPECT_EQ(captured->GetReferenceCount(), 2);
    EXPECT_EQ(capturedBuffers->GetReferenceCount(), 2);
    GfxBuffer* capturedIndices = capturedBuffers->m_IndexBuffer;

    // The main thread edits the mesh while the frame is in flight.
    mesh.SetSubMeshCount(1, false);
    const uint32_t longer[] = {0, 1, 2, 3, 4, 5};
    // The mesh now has one sub-mesh of six indices where the node captured two of three, so the
    // results below show which data was read.
    mesh.SetIndicesUInt32(longer, 6, 0, kPrimitiveTriangles, true, 0);
    mesh.CreateMeshGpuBuffers();
    EXPECT_EQ(mesh.GetSubMeshCount(), 1u);

    VertexDeclaration* declaration = nullptr;
    DrawBuffers streams;
    MeshDrawRange range;
    // Sub-mesh 1 exists only in the captured data. Read from the live mesh, the index would be
    // clamped to sub-mesh 0 and give six indices from byte 0, not three from behind the first
    // three.
    ASSERT_TRUE(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, 1));
    EXPECT_EQ(range.indexCount, 3u);
    EXPECT_EQ(range.firstIndexByte, 3 * captured->GetIndexSize());
    EXPECT_EQ(streams.indexBuffer, capturedIndices);
    EXPECT_FALSE(m_Device.Find(capturedIndices)->released);

    // And destroys it: the node still holds the data and the buffers.
    m_Meshes.clear();
    // The list was emptied first, otherwise TearDown would destroy this mesh a second time.
    DestroyObjectWithChecks(&mesh, 0);
    // The node's reference is the only one left, and it alone keeps the data for the next draw.
    EXPECT_EQ(captured->GetReferenceCount(), 1);
    ASSERT_TRUE(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, 0));
    EXPECT_FALSE(m_Device.Find(capturedIndices)->released);
    ReleaseMeshRenderNodeData(data);
    // Releasing the node drops the last reference to the buffers, and only then is the index
    // buffer released on the device. From here on, captured and capturedBuffers must not be
    // dereferenced.
    EXPECT_TRUE(m_Device.Find(capturedIndices)->released);
    EXPECT_EQ(data.sharedData[kDrawnMeshSlot], nullptr);
}

TEST_F(MeshDrawGeometryTest, AMeshWithoutSubMeshesOrVerticesDrawsNothing)
{
    Mesh& empty = *NewObject<Mesh>();
    empty.AwakeFromLoad(0);
    // Made without NewMesh, so it has to be listed by hand for TearDown.
    m_Meshes.push_back(&empty);
    Mesh& noVertices = NewMesh({kPrimitiveTriangles});
    noVertices.Clear(true);
    for (Mesh* mesh : {&empty, &noVertices})
    {
        MeshRenderNodeData data;
        FillMeshRenderNodeData(data, *mesh, nullptr, nullptr);
        VertexDeclaration* declaration = nullptr;
        DrawBuffers streams;
        MeshDrawRange range;
        // Nothing to draw is reported by returning false. The node was filled all the same, so it
        // is still released.
        EXPECT_FALSE(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, 0));
        ReleaseMeshRenderNodeData(data);
    }
}

// A script resize of the index buffer keeps the sub-meshes; one whose indices
// now run past the index data is not drawn, and says so. The device buffer
// goes on with the triangle-list copies of strips, which are no sub-mesh's indices.
TEST_F(MeshDrawGeometryTest, SubMeshesPastTheIndexDataAreNotDrawn)
{
    struct Case
    {
        int32_t topology;
        const char* refusal;
    };
    // Indices take 2 bytes here. Triangles: 3 of 6 indices stay, 6 bytes, and sub-mesh 1 starts
    // right at their end. Strips: 6 of 8 stay, 12 bytes, and sub-mesh 1 would read bytes 8 to 16,
    // so starting inside the data is not enough.
    const Case cases[] = {
        {kPrimitiveTriangles, "Sub-mesh 1 reads 3 indices from byte 6 of 6 bytes of index data; it is not drawn"},
        {kPrimitiveTriangleStrip, "Sub-mesh 1 reads 4 indices from byte 8 of 12 bytes of index data; it is not drawn"},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh({c.topology, c.topology});
        // Must come before the fill, because the node draws the data it captured then.
        ShrinkBatchTestMeshIndices(mesh, c.topology == kPrimitiveTriangles ? 3 : 6);
        MeshRenderNodeData data;
        FillMeshRenderNodeData(data, mesh, nullptr, nullptr);
        // Sub-mesh 0 ends with the data; index 5 stands for the last sub-mesh.
        for (const auto& [requested, drawn] : {std::pair{0, true}, std::pair{1, false}, std::pair{5, false}})
        {
            // A new capture for each draw, so the message of one refused draw cannot count for the
            // next.
            LogCapture log;
            VertexDeclaration* declaration = nullptr;
            DrawBuffers streams;
            MeshDrawRange range;
            EXPECT_EQ(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, requested), drawn) << c.topology << requested;
            // The message must appear exactly when the draw is refused; a drawn sub-mesh must not
            // log it.
            EXPECT_EQ(log.Contains(c.refusal), !drawn) << c.topology << requested;
        }
        ReleaseMeshRenderNodeData(data);
    }
}

// Fewer vertices keep the sub-meshes' vertex ranges, which were taken from
// their indices: one reaching past the vertices, its base vertex counted, is
// not drawn (the device would fetch past its vertex buffers).
TEST_F(MeshDrawGeometryTest, SubMeshesPastTheVerticesAreNotDrawn)
{
    struct Case
    {
        const char* what;
        uint32_t baseVertex;
        uint32_t verticesKept;
        bool drawn;
        const char* refusal;
    };
    // A sub-mesh is drawn when its base vertex plus its three vertices does not exceed the
    // vertices kept: 0 + 3 fits in 3 but not in 2, and 2 + 3 fits in 5 but not in 4. Without the
    // base vertex, the third case would wrongly pass, as 3 is below 4.
    const Case cases[] = {
        {"ending with the vertices", 0, 3, true, nullptr},
        {"past the vertices", 0, 2, false, "Sub-mesh 0 reads 3 vertices from vertex 0 of a mesh with 2 vertices; it is not drawn"},
        {"past them by its base vertex", 2, 4, false, "Sub-mesh 0 reads 3 vertices from vertex 2 of a mesh with 4 vertices; it is not drawn"},
        {"ending with them from its base vertex", 2, 5, true, nullptr},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh({kPrimitiveTriangles});
        const uint32_t indices[] = {0, 1, 2};
        // Set while the mesh still has six vertices, so even base vertex 2, which reads vertices 2
        // to 4, is in range. Only the shrink that follows can put the sub-mesh out of range.
        ASSERT_TRUE(mesh.SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, c.baseVertex)) << c.what;
        ShrinkBatchTestMeshVertices(mesh, c.verticesKept);
        MeshRenderNodeData data;
        FillMeshRenderNodeData(data, mesh, nullptr, nullptr);
        // Starts after the fill, so the message has to come from the draw call.
        LogCapture log;
        VertexDeclaration* declaration = nullptr;
        DrawBuffers streams;
        MeshDrawRange range;
        EXPECT_EQ(GetMeshDrawGeometry(data, m_Device, kPosition, declaration, streams, range, 0), c.drawn) << c.what;
        // Cases that draw have no message to look for, and their log is not checked.
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.refusal)) << c.what;
        }
        ReleaseMeshRenderNodeData(data);
    }
}
