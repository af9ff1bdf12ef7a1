// Scripts take a mesh's device buffers as managed graphics buffers: the native
// wrapper each one holds keeps the mesh's buffer set across rebuilds until the
// managed buffer is destroyed, and every refusal is an argument exception that
// leaves no reference behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "bindings/tests/RecordManagedTypes.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
using namespace BindingTestTypes;

const auto GetVertexBuffer = [](Self self, int32_t index) {
    return MemberCall<Self (*)(Self, int32_t)>("ZerozaEngine.Mesh", "GetVertexBufferImpl")(self, index);
};
const auto GetIndexBuffer = [](Self self) { return MemberCall<Self (*)(Self)>("ZerozaEngine.Mesh", "GetIndexBufferImpl")(self); };
const auto DestroyBuffer = [](Self buffer) { MemberCall<void (*)(Self)>("ZerozaEngine.GraphicsBuffer", "DestroyBuffer")(buffer); };

// The native buffer a managed GraphicsBuffer holds; null unless it is one.
GraphicsBuffer* Peer(Self managed)
{
    if (managed == nullptr || ScriptingObjectGetClass(managed) != ZerozaEngine::GraphicsBuffer::StaticClass())
        return nullptr;
    return static_cast<GraphicsBuffer*>(GetCachedPtrFromScriptingWrapper(managed));
}

class MeshBufferBindingsTest : public MeshTest
{
protected:
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }
};
} // namespace

TEST_F(MeshBufferBindingsTest, ScriptsHoldTheBuffersTheMeshBuiltBeforeAskingForThem)
{
    Mesh& mesh = NewMesh();
    mesh.SetName("quad");
    MakeQuad(mesh);  // not uploaded yet: the call builds the device buffers first
    Self self = GetOrCreateScriptingWrapper(&mesh);

    Self managedVertices = GetVertexBuffer(self, 0);
    Self managedIndices = GetIndexBuffer(self);
    GraphicsBuffer* vertices = Peer(managedVertices);
    GraphicsBuffer* indices = Peer(managedIndices);
    ASSERT_NE(vertices, nullptr) << "a managed GraphicsBuffer holding the native buffer";
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(vertices->GetStride(), 12u);
    EXPECT_EQ(vertices->GetCount(), 4u);
    EXPECT_EQ(vertices->GetDeviceBuffer(), mesh.GetGpuMeshData().m_VertexBuffers[0]);
    EXPECT_EQ(indices->GetDeviceBuffer(), mesh.GetGpuMeshData().m_IndexBuffer);
    EXPECT_EQ(indices->GetCount(), 6u);
    // What a script reads through the managed buffers it was given.
    const auto count = MemberCall<int32_t (*)(Self)>("ZerozaEngine.GraphicsBuffer", "get_count");
    EXPECT_EQ(count(managedVertices), 4);
    EXPECT_EQ(count(managedIndices), 6);
    EXPECT_EQ(mesh.GetGpuMeshData().GetReferenceCount(), 3) << "the mesh and both wrappers";

    // A layout change rebuilds into a new set; the wrappers keep the old buffers.
    GfxBuffer* held = vertices->GetDeviceBuffer();
    const std::vector<float> normals(12, 1.0f);
    mesh.SetNormals(normals.data(), 4, 0);
    mesh.CreateMeshGpuBuffers();
    EXPECT_NE(mesh.GetGpuMeshData().m_VertexBuffers[0], held);
    EXPECT_TRUE(vertices->IsValid());
    EXPECT_EQ(vertices->GetDeviceBuffer(), held);
    DestroyBuffer(managedVertices);
    DestroyBuffer(managedIndices);
    EXPECT_EQ(mesh.GetGpuMeshData().GetReferenceCount(), 1);
}

TEST_F(MeshBufferBindingsTest, RefusalsRaiseArgumentExceptionsAndHoldNothing)
{
    Mesh& mesh = NewMesh();
    mesh.SetName("quad");
    MakeQuad(mesh);
    Self self = GetOrCreateScriptingWrapper(&mesh);
    Mesh& bare = NewMesh();
    bare.SetName("bare");
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    bare.SetVertices(positions, 3, 0);
    Self bareSelf = GetOrCreateScriptingWrapper(&bare);

    const struct
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"index past the streams", [&] { GetVertexBuffer(self, 4); }, "Invalid buffer index 4 for Mesh 'quad'"},
        {"negative index", [&] { GetVertexBuffer(self, -1); }, "Invalid buffer index -1 for Mesh 'quad'"},
        {"stream without channels", [&] { GetVertexBuffer(self, 1); }, "Mesh 'quad' vertex buffer #1 is null"},
        {"mesh without indices", [&] { GetIndexBuffer(bareSelf); }, "Mesh 'bare' index buffer is null"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RaisedException raised = CatchManaged(c.call);
        EXPECT_EQ(raised.className, "ArgumentException");
        EXPECT_EQ(raised.message, c.message);
    }
    EXPECT_EQ(mesh.GetGpuMeshData().GetReferenceCount(), 1);
    EXPECT_EQ(bare.GetGpuMeshData().GetReferenceCount(), 1);

    EXPECT_EQ(CatchManaged([] { GetVertexBuffer(DetachedManagedObject(), 0); }).className, "NullReferenceException");
    EXPECT_EQ(CatchManaged([] { GetIndexBuffer(nullptr); }).className, "NullReferenceException");
}

// Without the managed GraphicsBuffer class the runtime makes no holder: the call
// answers null and the native wrapper made for it gives the mesh's buffers back.
TEST_F(MeshBufferBindingsTest, WithoutTheManagedBufferClassNothingIsHeld)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Self self = GetOrCreateScriptingWrapper(&mesh);
    const size_t liveBefore = GraphicsBuffer::GetLiveCount();
    {
        ManagedClassesMissingScope missing;
        EXPECT_EQ(GetVertexBuffer(self, 0), nullptr);
        EXPECT_EQ(GetIndexBuffer(self), nullptr);
    }
    EXPECT_EQ(mesh.GetGpuMeshData().GetReferenceCount(), 1);
    EXPECT_EQ(GraphicsBuffer::GetLiveCount(), liveBefore);
}
