// Draws queued by the Graphics natives for this frame's cameras: culled with
// the camera, turned into render nodes once, drawn by their node callbacks,
// and gone after the frame; layers, cameras, property blocks and destroyed
// assets.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/context/immediate/GraphicsDrawNatives.h"
#include "rendering/context/immediate/ProceduralDraws.h"
#include "rendering/context/immediate/tests/ProceduralRecordingDevice.h"
#include "rendering/renderers/intermediate/InstanceSheets.h"
#include "rendering/renderers/intermediate/InstancedIntermediateRenderers.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/intermediate/QueuedDrawSettings.h"
#include "rendering/renderers/intermediate/RenderParams.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// Bare ids: no camera object stands behind them. They tie a queued draw to the culling input made
// by MakeCamera and name the entries EndFrame clears.
constexpr int32_t kCameraID = 4242;
constexpr int32_t kOtherCameraID = 4343;

// What a test reads of a prepared node, taken before the cull's pages go.
struct NodeSummary
{
    int32_t layer = 0;
    int32_t materialCount = 0;
    // Kept to compare addresses; it is not dereferenced once the cull results are gone.
    const SharedMaterialData* material = nullptr;
    bool meshNode = false;
    uint32_t meshIndex = 0;
    bool hasProperties = false;
};

// The camera at the origin looking along +z, seeing layers 0-7.
CameraCullingInput MakeCamera(int32_t instanceID)
{
    CameraCullingInput camera;
    camera.instanceID = instanceID;
    camera.name = "queue camera";
    camera.nearClipPlane = 0.5f;
    camera.farClipPlane = 100.0f;
    // Bits 0 to 7, so layer 8 is the first one the mask leaves out.
    camera.cullingMask = 0xFF;
    camera.cameraToWorld.SetIdentity();
    // View space looks along -z, so z is flipped to put world points with positive z in front of
    // the camera.
    camera.cameraToWorld.Get(2, 2) = -1;
    camera.projection.SetPerspective(camera.fieldOfView, 1.0f, camera.nearClipPlane, camera.farClipPlane);
    camera.cullingMatrix = camera.projection;
    // The culling matrix needs world-to-camera. cameraToWorld can stand in for it because diag(1,
    // 1, -1) is its own inverse; a moved or turned camera would need the real inverse.
    camera.cullingMatrix.MultiplyInPlace(camera.cameraToWorld);
    return camera;
}

// Gives each test a recording device, a triangle mesh, a material and a live command buffer, and
// isolates the process-wide state it touches. Capabilities and list hooks are saved and restored,
// and EndFrame runs at both ends so that no queued draw or closed list passes from one test to the
// next.
class GraphicsDrawNativesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedHooks = GetIntermediateRendererListHooks();
        InstallIntermediateRendererListHooks();
        // EndFrame dereferences the cache, so a missing one must stop the setup here.
        ASSERT_NE(GetInstanceRenderDataCache(), nullptr);
        // Earlier culls in this process may have read the lists: a new frame starts.
        EndFrame();
        GraphicsCaps& caps = GetGraphicsCaps();
        // IndirectAllowed refuses every indirect draw without both capabilities, and instancing is
        // also needed by the case with 2 instances.
        caps.shaderCaps |= kShaderRequireInstancing;
        caps.hasIndirectArguments = true;
        m_Mesh = NewObject<Mesh>();
        m_Mesh->AwakeFromLoad(0);
        // A triangle around the origin, which m_InView moves to z = 10, between the clip planes at
        // 0.5 and 100.
        const float positions[9] = { -1, -1, 0, 1, -1, 0, 0, 1, 0 };
        m_Mesh->SetVertices(positions, 3, 0);
        const uint32_t indices[3] = { 0, 1, 2 };
        m_Mesh->SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
        m_Material = NewObject<Material>();
        m_Material->UnshareMaterialData();
        // Draws name their material by id, so a test can destroy it between queueing and culling.
        m_Settings.materialID = m_Material->GetInstanceID();
        m_Settings.layer = 3;
        m_InView.SetTranslate(Vector3f(0, 0, 10));
        GfxBufferDesc commands;
        commands.bufferID = AllocateGfxBufferID();
        // IndirectCommandsFit asks for the size by buffer id, so the range tests need a live
        // buffer of this size, though not its contents.
        commands.size = kCommandBufferBytes;
        m_CommandBuffer = std::make_unique<GfxBuffer>(commands);
        m_Commands = commands.bufferID;
    }
    void TearDown() override
    {
        // The queued draws go first, before the mesh and material they name are destroyed.
        EndFrame();
        m_CommandBuffer.reset();
        ReleaseGfxBufferID(m_Commands);
        if (m_Mesh != nullptr)
            DestroyObjectWithChecks(m_Mesh, 0);
        if (m_Material != nullptr)
            Object::DestroyAndUnregister(m_Material);
        GetInstanceRenderDataCache()->Remove(kCameraID);
        GetInstanceRenderDataCache()->Remove(kOtherCameraID);
        GetGraphicsCaps() = m_SavedCaps;
        GetIntermediateRendererListHooks() = m_SavedHooks;
    }

    // What the camera manager and the player loop do after the frame's cameras rendered.
    static void EndFrame()
    {
        GetInstanceRenderDataCache()->ClearFrom(kCameraID, 0);
        GetInstanceRenderDataCache()->ClearFrom(kOtherCameraID, 0);
        // Emptying the registry's lists also reopens them: after a cull, queueing is refused until
        // this has run.
        GetSceneRendererRegistry().ClearIntermediateRenderers();
    }

    // The render nodes the camera's cull prepares, in order, each drawn by its callback when it has one.
    static std::vector<NodeSummary> CullNodes(int32_t cameraID = kCameraID)
    {
        CullResults results;
        bool culling = false;
        // Reading the lists here closes them for further draws until EndFrame, even when nothing
        // was queued.
        CullCamera(MakeCamera(cameraID), culling, CullRequest{}, results, false);
        RenderSceneSnapshot* snapshot = GetOrCreateRenderSnapshot(results);
        std::vector<NodeSummary> nodes;
        for (uint32_t i = 0; i < snapshot->mainQueue.GetNodeCount(); ++i)
        {
            const RenderNode& node = snapshot->mainQueue.GetNodesData()[i];
            // Procedural nodes draw through slot 0. Mesh nodes leave it null, so they record
            // nothing on the device here.
            if (node.drawCallbacks[0] != nullptr)
                node.drawCallbacks[0](node, nullptr);
            nodes.push_back({ node.layer, node.materialCount, node.materialCount > 0 ? node.materials[0].sharedData : nullptr,
                              node.drawCallbacks[2] == &ReleaseMeshRenderNode, node.meshIndex, node.propertySheets != nullptr });
        }
        return nodes;
    }

public:
    // Public because the case tables call it through a GraphicsDrawNativesTest reference: C++ lets
    // a derived test reach protected members only through its own type.
    bool QueueMesh(const QueuedDrawSettings& settings) { return GraphicsDrawMesh(m_Mesh, 0, m_InView, settings, 0); }
    const AABB m_InViewBounds{ Vector3f(0, 0, 10), Vector3f(1, 1, 1) };
    // Five commands without indices, four with.
    static constexpr uint64_t kCommandBufferBytes = 80;
    GfxBufferID m_Commands = 0;

protected:
    ProceduralRecordingDevice m_Device;
    // Declared after the device it makes current, so it is destroyed before it.
    CurrentGfxDeviceScope m_Scope{ m_Device };
    std::unique_ptr<GfxBuffer> m_CommandBuffer;
    // Copied at construction, before SetUp raises the capabilities, so TearDown can put back the
    // whole set.
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
    IntermediateRendererListHooks m_SavedHooks;
    Material* m_Material = nullptr;
    QueuedDrawSettings m_Settings;

public:
    Mesh* m_Mesh = nullptr;
    Matrix4x4f m_InView;
};

// Each queue function goes through the same cycle: queue, cull, compare, end the frame, cull again
// and find nothing.
TEST_F(GraphicsDrawNativesTest, AQueuedDrawIsCulledAndDrawnOnceThenGone)
{
    struct Case
    {
        const char* name;
        int32_t cameraID;
        // A plain function pointer: the lambdas must not capture, and get the fixture as an
        // argument.
        bool (*queue)(GraphicsDrawNativesTest& test, const QueuedDrawSettings& settings);
        const char* draw; // by the node's callback; "" for a mesh node, which the loops draw
    };
    // The expected strings spell out the call: topology 0, 6 vertices and 2 instances record as t0
    // n6 x2. The indirect cases give a byte offset, recorded after @, and no start command, so the
    // id stays 0.
    const Case cases[] = {
        { "mesh for every camera", 0, [](GraphicsDrawNativesTest& t, const QueuedDrawSettings& s) { return t.QueueMesh(s); }, "" },
        { "mesh for this camera", kCameraID, [](GraphicsDrawNativesTest& t, const QueuedDrawSettings& s) { return t.QueueMesh(s); }, "" },
        { "procedural", kCameraID,
          [](GraphicsDrawNativesTest& t, const QueuedDrawSettings& s) { return GraphicsDrawProcedural(s, t.m_InViewBounds, 0, 6, 2); },
          "draw t0 n6 x2" },
        { "procedural indexed", 0,
          [](GraphicsDrawNativesTest& t, const QueuedDrawSettings& s) { return GraphicsDrawProceduralIndexed(s, t.m_InViewBounds, 3, 9, 12, 1); },
          "indexed t3 n12 x1" },
        { "procedural indirect", kCameraID,
          [](GraphicsDrawNativesTest& t, const QueuedDrawSettings& s) { return GraphicsDrawProceduralIndirect(s, t.m_InViewBounds, 0, 7, 32); },
          "indirect t0 @32 id0" },
        { "procedural indexed indirect", 0,
          [](GraphicsDrawNativesTest& t, const QueuedDrawSettings& s) {
              return GraphicsDrawProceduralIndexedIndirect(s, t.m_InViewBounds, 1, 9, 7, 8);
          },
          "indexed indirect t1 @8 id0" },
    };
    for (const Case& c : cases)
    {
        m_Device.draws.clear();
        QueuedDrawSettings settings = m_Settings;
        settings.cameraID = c.cameraID;
        ASSERT_TRUE(c.queue(*this, settings)) << c.name;
        const std::vector<NodeSummary> nodes = CullNodes();
        ASSERT_EQ(nodes.size(), 1u) << c.name;
        EXPECT_EQ(nodes[0].layer, 3) << c.name;
        EXPECT_EQ(nodes[0].materialCount, 1) << c.name;
        EXPECT_EQ(nodes[0].material, m_Material->GetSharedMaterialData()) << c.name;
        EXPECT_NE(nodes[0].material, nullptr) << c.name;
        EXPECT_EQ(nodes[0].meshNode, c.draw[0] == '\0') << c.name;
        if (nodes[0].meshNode)
        {
            EXPECT_EQ(nodes[0].meshIndex, m_Mesh->GetMeshID()) << c.name;
            EXPECT_TRUE(m_Device.draws.empty()) << c.name;
        }
        else
            EXPECT_EQ(m_Device.draws, std::vector<std::string>{ c.draw }) << c.name;
        EndFrame();
        m_Device.draws.clear();
        EXPECT_TRUE(CullNodes().empty()) << c.name << ": the next frame draws nothing";
        EXPECT_TRUE(m_Device.draws.empty()) << c.name;
        // That empty cull closed the lists again; without this the next case could not queue.
        EndFrame();
    }
}

// Filtering happens in the cull: every queue call succeeds, and only the number of nodes tells
// whether the camera took the draw.
TEST_F(GraphicsDrawNativesTest, TheCamerasLayersAndViewFilterQueuedDraws)
{
    struct Case
    {
        const char* name;
        int32_t layer;
        int32_t cameraID;
        Vector3f position;
        size_t nodes;
    };
    // The mask 0xFF lacks bit 8, so layer 8 makes no node. The box at z = 150 spans 149 to 151,
    // past the far plane at 100.
    const Case cases[] = {
        { "seen layer", 7, 0, Vector3f(0, 0, 10), 1 },
        { "layer outside the culling mask", 8, 0, Vector3f(0, 0, 10), 0 },
        { "layer 32 becomes 0", 32, 0, Vector3f(0, 0, 10), 1 },
        { "another camera's", 3, kOtherCameraID, Vector3f(0, 0, 10), 0 },
        { "behind the camera", 3, 0, Vector3f(0, 0, -10), 0 },
        { "beyond the far plane", 3, kCameraID, Vector3f(0, 0, 150), 0 },
    };
    for (const Case& c : cases)
    {
        QueuedDrawSettings settings = m_Settings;
        settings.layer = c.layer;
        settings.cameraID = c.cameraID;
        ASSERT_TRUE(GraphicsDrawProcedural(settings, AABB(c.position, Vector3f(1, 1, 1)), 0, 3, 1)) << c.name;
        EXPECT_EQ(CullNodes().size(), c.nodes) << c.name;
        EndFrame();
    }
}

// Three draws show the copy: one queued before the block changes, one after, one with no block.
TEST_F(GraphicsDrawNativesTest, PropertyBlocksAreCopiedWhenQueuedAndReachTheDraw)
{
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_Tint"), 0, 0.25f);
    QueuedDrawSettings settings = m_Settings;
    settings.properties = &block;
    ASSERT_TRUE(GraphicsDrawProcedural(settings, m_InViewBounds, 0, 3, 1));
    // Changed after the call: the queued draw keeps what it was given.
    block.SetFloat(FastPropertyName("_Tint"), 0, 0.75f);
    ASSERT_TRUE(GraphicsDrawProcedural(settings, m_InViewBounds, 0, 3, 1));
    settings.properties = nullptr;
    ASSERT_TRUE(GraphicsDrawProcedural(settings, m_InViewBounds, 0, 3, 1));

    const std::vector<NodeSummary> nodes = CullNodes();
    ASSERT_EQ(nodes.size(), 3u);
    // Two values for three nodes: the draw without a block sets no sheet and records no tint. The
    // order is the order of queueing.
    EXPECT_EQ(m_Device.tints, (std::vector<float>{ 0.25f, 0.75f }));
    EXPECT_FALSE(nodes[2].hasProperties);
}

// A mesh and a material lost after queueing are handled differently: the draw without a mesh
// yields no node, while the draw without its material still yields one with another material.
TEST_F(GraphicsDrawNativesTest, ADestroyedMeshQueuesNoNodeAndADestroyedMaterialDrawsWithTheDefault)
{
    ASSERT_TRUE(QueueMesh(m_Settings));
    ASSERT_TRUE(GraphicsDrawMesh(nullptr, 0, m_InView, m_Settings, 0)) << "a null mesh is queued and draws nothing";
    DestroyObjectWithChecks(m_Mesh, 0);
    // Nulled so that TearDown does not destroy it a second time.
    m_Mesh = nullptr;
    EXPECT_TRUE(CullNodes().empty());
    EndFrame();

    ASSERT_TRUE(GraphicsDrawProcedural(m_Settings, m_InViewBounds, 0, 3, 1));
    // Read before the destruction and used only as an address to compare with.
    const SharedMaterialData* destroyed = m_Material->GetSharedMaterialData();
    Object::DestroyAndUnregister(m_Material);
    m_Material = nullptr;
    const std::vector<NodeSummary> nodes = CullNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_NE(nodes[0].material, destroyed);
}

// A cull closes the lists both to draws for every camera and to draws naming the culled camera.
TEST_F(GraphicsDrawNativesTest, DrawsQueuedAfterTheCameraCulledAreRefusedUntilTheFrameEnds)
{
    LogCapture log;
    QueuedDrawSettings forCamera = m_Settings;
    forCamera.cameraID = kCameraID;
    CullNodes();
    EXPECT_FALSE(GraphicsDrawProcedural(m_Settings, m_InViewBounds, 0, 3, 1));
    EXPECT_FALSE(GraphicsDrawProcedural(forCamera, m_InViewBounds, 0, 3, 1));
    EXPECT_TRUE(log.Contains("Unable to add Renderer to the Scene after Culling."));
    // A refused draw must leave no entry behind that a later cull could pick up.
    EXPECT_EQ(GetSceneRendererRegistry().GetIntermediateRenderers().GetCount(), 0);
    EndFrame();
    EXPECT_TRUE(GraphicsDrawProcedural(forCamera, m_InViewBounds, 0, 3, 1));
    EXPECT_EQ(CullNodes().size(), 1u);
}
// These kinds can be queued and culled but yield no render node, so the test expects the notice in
// the log rather than a draw.
TEST_F(GraphicsDrawNativesTest, InstancedKindsAreQueuedAndCulledButMakeNoNodeYet)
{
    // The notice is logged once per process: an earlier run of this test has it remembered.
    ClearLogMessageOnce();
    LogCapture log;
    QueuedDrawSettings settings = m_Settings;
    Matrix4x4f matrices[2] = { m_InView, m_InView };
    RenderParams params;
    params.worldBounds = m_InViewBounds;
    RenderInstancedDataLayout layout;
    ASSERT_TRUE(GraphicsDrawMeshInstanced(*m_Mesh, 0, matrices, 2, settings));
    settings.cameraID = kCameraID;
    ASSERT_TRUE(GraphicsDrawMeshInstancedProcedural(*m_Mesh, 0, m_InViewBounds, 8, settings));
    settings.cameraID = 0;
    ASSERT_TRUE(GraphicsDrawMeshInstancedIndirect(*m_Mesh, 0, m_InViewBounds, 7, 0, settings));
    EXPECT_FALSE(GraphicsDrawMeshInstancedIndirect(*m_Mesh, 0, m_InViewBounds, 0, 0, settings)) << "no argument buffer";
    ASSERT_TRUE(GraphicsRenderMeshInstanced(params, *m_Mesh, 0, matrices, layout, 2));
    ASSERT_TRUE(GraphicsRenderMeshIndirect(params, *m_Mesh, m_Commands, 2, 0));
    ASSERT_TRUE(GraphicsRenderMeshPrimitives(params, *m_Mesh, 0, 4));
    // Six calls were accepted, but the one naming kCameraID is not in this count, which covers the
    // five for every camera.
    EXPECT_EQ(GetSceneRendererRegistry().GetIntermediateRenderers().GetCount(), 5);
    EXPECT_TRUE(CullNodes().empty());
    EXPECT_TRUE(log.Contains("culled but not drawn: their render nodes are not built yet."));
}

// Runs each call with and without a camera and culls it with two cameras in the same frame, so a
// draw for every camera has to survive the first cull.
TEST_F(GraphicsDrawNativesTest, RenderCallsTakeCameraLayerAndPropertiesFromTheirParameters)
{
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_Tint"), 0, 0.5f);
    RenderParams params;
    params.layer = 5;
    params.materialID = m_Material->GetInstanceID();
    params.worldBounds = m_InViewBounds;
    params.properties = &block;
    struct Case
    {
        const char* name;
        bool (*queue)(GraphicsDrawNativesTest& test, const RenderParams& params);
        std::vector<std::string> draws;
    };
    // Start command 2 puts the first 16-byte command at byte 32 with id 2; indexed commands are 20
    // bytes apart.
    const Case cases[] = {
        { "mesh", [](GraphicsDrawNativesTest& t, const RenderParams& p) { return GraphicsRenderMesh(p, *t.m_Mesh, 0, t.m_InView, nullptr); }, {} },
        { "primitives", [](GraphicsDrawNativesTest&, const RenderParams& p) { return GraphicsRenderPrimitives(p, 5, 4, 1); }, { "draw t5 n4 x1" } },
        { "indexed", [](GraphicsDrawNativesTest&, const RenderParams& p) { return GraphicsRenderPrimitivesIndexed(p, 0, 9, 6, 3, 1); },
          { "indexed t0 n6 x1" } },
        { "indirect, three commands from the third",
          [](GraphicsDrawNativesTest& t, const RenderParams& p) { return GraphicsRenderPrimitivesIndirect(p, 0, t.m_Commands, 3, 2); },
          { "indirect t0 @32 id2", "indirect t0 @48 id3", "indirect t0 @64 id4" } },
        { "indexed indirect, two commands",
          [](GraphicsDrawNativesTest& t, const RenderParams& p) { return GraphicsRenderPrimitivesIndexedIndirect(p, 0, 9, t.m_Commands, 2, 0); },
          { "indexed indirect t0 @0 id0", "indexed indirect t0 @20 id1" } },
    };
    for (const Case& c : cases)
    {
        // Without a camera every camera of the frame draws it; with one only that camera.
        for (int32_t cameraID : { 0, kCameraID })
        {
            params.cameraID = cameraID;
            ASSERT_TRUE(c.queue(*this, params)) << c.name;
            for (int32_t viewer : { kCameraID, kOtherCameraID })
            {
                // Cleared for each viewer, since both cull in the same frame and the records would
                // add up.
                m_Device.draws.clear();
                m_Device.tints.clear();
                const std::vector<NodeSummary> nodes = CullNodes(viewer);
                const bool seen = cameraID == 0 || viewer == cameraID;
                ASSERT_EQ(nodes.size(), seen ? 1u : 0u) << c.name << " camera " << cameraID << " viewer " << viewer;
                if (!seen)
                    continue;
                EXPECT_EQ(nodes[0].layer, 5) << c.name;
                EXPECT_TRUE(nodes[0].hasProperties) << c.name;
                EXPECT_EQ(m_Device.draws, c.draws) << c.name;
                // The indirect node sets its sheet again for each command, so three commands
                // record three tints; the mesh case records neither draws nor tints.
                EXPECT_EQ(m_Device.tints.size(), c.draws.size()) << c.name << ": the block is set for each draw";
            }
            // After both viewers, not between them: ending the frame would take the draw away from
            // the second.
            EndFrame();
        }
    }
}

// The script names the commands by a start and a count: the commands must all lie in the buffer,
// whose arguments the device reads at 32-bit byte offsets.
TEST_F(GraphicsDrawNativesTest, IndirectRenderCallsRefuseCommandsOutsideTheirBuffer)
{
    RenderParams params;
    params.materialID = m_Material->GetInstanceID();
    params.worldBounds = m_InViewBounds;
    // The values index the `calls` table below, so both must keep the same order.
    enum Call
    {
        kPrimitives,
        kIndexed,
        kMesh, // culled but drawn by nothing yet
    };
    struct Case
    {
        const char* name;
        Call call;
        bool liveBuffer;
        int32_t commandCount, startCommand;
        std::vector<std::string> draws; // empty: refused, unless `queued`
        // Apart from `draws`, because a range of no commands and a mesh call are queued and still
        // draw nothing.
        bool queued;
    };
    // Command 268435456 starts at 268435456 * 16 = 2^32, which 32 bits turn into 0, and 214748365
    // * 20 is 2^32 + 4, which becomes 4. Both would look like the front of the buffer, so the
    // check must use 64 bits.
    const Case cases[] = {
        { "the last two of five", kPrimitives, true, 2, 3, { "indirect t0 @48 id3", "indirect t0 @64 id4" }, true },
        { "the last of four indexed", kIndexed, true, 1, 3, { "indexed indirect t0 @60 id3" }, true },
        { "no command", kPrimitives, true, 0, 2, {}, true },
        { "one past the end", kPrimitives, true, 3, 3, {}, false },
        { "one past the end indexed", kIndexed, true, 2, 3, {}, false },
        { "a start past the end", kPrimitives, true, 1, 5, {}, false },
        { "a negative start", kPrimitives, true, 2, -1, {}, false },
        { "a negative count", kIndexed, true, -1, 0, {}, false },
        { "a start whose offset wraps to the front", kPrimitives, true, 1, 268435456, {}, false },
        { "a start whose offset wraps into the first command", kIndexed, true, 1, 214748365, {}, false },
        { "the most commands a script can name", kPrimitives, true, INT32_MAX, 0, {}, false },
        { "a count and start overflowing their sum", kIndexed, true, INT32_MAX, INT32_MAX, {}, false },
        { "no live buffer", kPrimitives, false, 1, 0, {}, false },
        { "the last of four for a mesh", kMesh, true, 1, 3, {}, true },
        { "a negative start for a mesh", kMesh, true, 1, -1, {}, false },
        { "a negative count for a mesh", kMesh, true, -2, 0, {}, false },
        { "one past the end for a mesh", kMesh, true, 2, 3, {}, false },
    };
    for (const Case& c : cases)
    {
        m_Device.draws.clear();
        // One capture for each case, so the count at the end sees only this call's errors.
        LogCapture log;
        // Id 0 names no buffer, so its size comes back as 0 and the range is refused.
        const GfxBufferID buffer = c.liveBuffer ? m_Commands : 0;
        const bool queued = c.call == kIndexed ? GraphicsRenderPrimitivesIndexedIndirect(params, 0, 9, buffer, c.commandCount, c.startCommand)
                            : c.call == kMesh  ? GraphicsRenderMeshIndirect(params, *m_Mesh, buffer, c.commandCount, c.startCommand)
                                               : GraphicsRenderPrimitivesIndirect(params, 0, buffer, c.commandCount, c.startCommand);
        EXPECT_EQ(queued, c.queued) << c.name;
        EXPECT_EQ(GetSceneRendererRegistry().GetIntermediateRenderers().GetCount(), c.queued ? 1 : 0) << c.name;
        // Culled for refused calls too, to show that nothing reaches the device.
        CullNodes();
        EXPECT_EQ(m_Device.draws, c.draws) << c.name;
        const char* const calls[] = { "RenderPrimitivesIndirect", "RenderPrimitivesIndexedIndirect", "RenderMeshIndirect" };
        const char* call = calls[c.call];
        EXPECT_EQ(log.Count(call), c.queued ? 0 : 1) << c.name << ": one error naming the call";
        EndFrame();
    }
}
} // namespace
