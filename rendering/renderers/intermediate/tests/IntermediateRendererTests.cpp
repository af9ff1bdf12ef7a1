// One-frame renderers of every kind: their set-up from the older calls and
// from render parameters, instance sheets, the camera lists culling reads, and
// renderers refused after culling going back to their pool.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>

#include "core/memory/ScratchPagePool.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/intermediate/InstanceSheets.h"
#include "rendering/renderers/intermediate/InstancedIntermediateRenderers.h"
#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"
#include "rendering/renderers/intermediate/ProceduralIntermediateRenderer.h"
#include "rendering/renderers/intermediate/QueuedDrawSettings.h"
#include "rendering/renderers/intermediate/RenderParams.h"
#include "rendering/context/immediate/ProceduralDraws.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/intermediate/tests/BlockTextureRecordingDevice.h"

namespace
{
// Gives the tests a mesh of one triangle, a matrix that moves it by 10 along x, and a recording
// device that is current while the test runs. The triangle's corners (0, 0, 0), (2, 0, 0) and (0,
// 2, 0) give local bounds with centre (1, 1, 0) and extents (1, 1, 0), which is why many tests
// expect a world centre of (11, 1, 0).
class IntermediateRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the install, since the install writes to these same hooks; saving
        // afterwards would leave TearDown nothing older to put back.
        m_SavedHooks = GetIntermediateRendererListHooks();
        InstallIntermediateRendererListHooks();
        m_Mesh = NewObject<Mesh>();
        m_Mesh->AwakeFromLoad(0);
        const float positions[9] = { 0, 0, 0, 2, 0, 0, 0, 2, 0 };
        m_Mesh->SetVertices(positions, 3, 0);
        const uint32_t indices[3] = { 0, 1, 2 };
        m_Mesh->SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
        m_Matrix.SetTranslate(Vector3f(10, 0, 0));
    }
    void TearDown() override
    {
        // A test that destroys the mesh itself must set m_Mesh to null, or the mesh would be
        // destroyed a second time here.
        if (m_Mesh != nullptr)
            DestroyObjectWithChecks(m_Mesh, 0);
        GetIntermediateRendererListHooks() = m_SavedHooks;
    }

    // The renderer returned is on no list yet, so the test either deletes it or hands it to a
    // list. The material is 77, the shadow casting mode 2, and shadows are received.
    MeshIntermediateRenderer* Make(int32_t layer = 3, int32_t subMesh = 0)
    {
        MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
        renderer->SetMesh(m_Matrix, m_Mesh, 77, layer, 2, true, subMesh);
        return renderer;
    }

    DeclarationRecordingDevice m_Device;
    // Declared after m_Device on purpose: members are destroyed in reverse order, so the scope
    // ends while the device it refers to still exists.
    CurrentGfxDeviceScope m_Scope { m_Device };
    Mesh* m_Mesh = nullptr;
    Matrix4x4f m_Matrix;
    IntermediateRendererListHooks m_SavedHooks;
};

TEST_F(IntermediateRendererTest, SetUpTakesTheMeshBoundsLayerAndShadowSettings)
{
    const struct
    {
        int32_t layer, subMesh;
        // Layers 3 and 31 are kept and 32, one past the last, becomes 0. The mesh has a single
        // sub-mesh, so both 1 and -1 fall back to sub-mesh 0.
        int32_t storedLayer, storedSubMesh;
    } cases[] = { { 3, 0, 3, 0 }, { 32, 1, 0, 0 }, { 31, -1, 31, 0 } };
    for (const auto& c : cases)
    {
        MeshIntermediateRenderer* renderer = Make(c.layer, c.subMesh);
        EXPECT_EQ(renderer->GetLayer(), c.storedLayer);
        EXPECT_EQ(renderer->GetSubMesh(), c.storedSubMesh);
        // Index 5 is asked for although one material was given: the renderer answers with that
        // material whatever slot is named here.
        EXPECT_EQ(renderer->GetMaterialID(5), 77);
        EXPECT_EQ(RendererFlags::kCastShadows.Get(renderer->GetFlags()), 2u);
        EXPECT_EQ(RendererFlags::kReceiveShadows.Get(renderer->GetFlags()), 1u);
        EXPECT_EQ(RendererFlags::kVisible.Get(renderer->GetFlags()), 1u);
        EXPECT_EQ(renderer->GetRenderData().worldAABB.m_Center, Vector3f(11, 1, 0));
        delete renderer;
    }
}

// The drawn sub-mesh sits in the node's 16-bit field: an index of the mesh past
// that field is not cut to a low sub-mesh the caller did not ask for, but taken
// as one the renderer cannot draw, as an index past the mesh's.
TEST_F(IntermediateRendererTest, SubMeshesPastTheSixteenBitFieldAreTakenAsOutOfRange)
{
    // With 65540 sub-meshes, 65536 and 65537 exist in the mesh, so it is the width of the field
    // that rules them out; 65540 is past the mesh as well. The telling case is 65537: cut to 16
    // bits it would give 1, while falling back gives 0. For 65536 both ways give 0.
    m_Mesh->SetSubMeshCount(65540, false);
    const struct
    {
        int32_t subMesh, stored;
    } cases[] = { { 65535, 65535 }, { 65536, 0 }, { 65537, 0 }, { 65540, 0 } };
    QueuedDrawSettings settings;
    const AABB bounds(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    for (const auto& c : cases)
    {
        MeshIntermediateRenderer* renderer = Make(3, c.subMesh);
        EXPECT_EQ(renderer->GetSubMesh(), c.stored) << "one-frame mesh, sub-mesh " << c.subMesh;
        delete renderer;
        // The instanced kind takes its sub-mesh through its own Setup, so the same limit is
        // checked there too.
        InstancedProceduralMeshIntermediateRenderer* instanced = new InstancedProceduralMeshIntermediateRenderer();
        instanced->Setup(*m_Mesh, c.subMesh, bounds, 2, settings);
        EXPECT_EQ(instanced->GetSubMesh(), c.stored) << "instanced mesh, sub-mesh " << c.subMesh;
        delete instanced;
    }
}

// The draw path flips the winding for bit 4: a mirrored matrix must carry it,
// or the mesh is drawn inside out.
TEST_F(IntermediateRendererTest, TheTransformTypeTellsTheScaleAndAnOddNumberOfMirroredAxes)
{
    // The type is 0 for no scale, 1 for a uniform and 2 for a non-uniform one, with 4 added when
    // an odd number of axes is mirrored. Scale (-2, 2, 2) gives 1 + 4 = 5 and (-1, -2, -1) gives 2
    // + 4 = 6, while the two negative axes of (-1, -1, 1) cancel out and give 0.
    const struct
    {
        const char* name;
        Vector3f scale;
        uint8_t type;
    } cases[] = {
        { "no scale", Vector3f(1, 1, 1), 0 },
        { "uniform", Vector3f(2, 2, 2), 1 },
        { "non-uniform", Vector3f(1, 2, 1), 2 },
        { "one mirrored axis", Vector3f(-1, 1, 1), 4 },
        { "uniform, mirrored", Vector3f(-2, 2, 2), 5 },
        { "non-uniform, three mirrored axes", Vector3f(-1, -2, -1), 6 },
        { "two mirrored axes turn, not mirror", Vector3f(-1, -1, 1), 0 },
    };
    for (const auto& c : cases)
    {
        Matrix4x4f matrix;
        matrix.SetScale(c.scale);
        MeshIntermediateRenderer* older = new MeshIntermediateRenderer();
        older->SetMesh(matrix, m_Mesh, 77, 0, 0, false, 0);
        EXPECT_EQ(older->GetRenderData().transformType, c.type) << c.name;
        delete older;
        // The other SetMesh overload gets the same matrix and has to reach the same type. Its
        // default parameters have zero world bounds, so the mesh's own bounds are used.
        MeshIntermediateRenderer* newer = new MeshIntermediateRenderer();
        newer->SetMesh(RenderParams(), *m_Mesh, 0, matrix, nullptr);
        EXPECT_EQ(newer->GetRenderData().transformType, c.type) << c.name << " from render parameters";
        delete newer;
    }
}

TEST_F(IntermediateRendererTest, NonFiniteBoundsAreResetToZeroWithAWarning)
{
    LogCapture log;
    // One NaN in the centre is enough: the extents are finite here and are still reset along with
    // it.
    m_Mesh->SetBounds(AABB(Vector3f(NAN, 0, 0), Vector3f(1, 1, 1)));
    MeshIntermediateRenderer* renderer = Make();
    EXPECT_TRUE(log.Contains("All values in bounds are reset to zero."));
    EXPECT_EQ(renderer->GetRenderData().worldAABB.m_Extent, Vector3f(0, 0, 0));
    delete renderer;
}

TEST_F(IntermediateRendererTest, ListsTakeRenderersUntilCulledAndReturnRefusedOnesToThePool)
{
    LogCapture log;
    IntermediateRenderers list;
    MeshIntermediateRenderer* first = Make();
    ASSERT_TRUE(list.Add(*first));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetRecords()[0].layer, 3);
    EXPECT_EQ(list.GetRecords()[0].flags >> 30, 2u);
    EXPECT_EQ(list.GetRecords()[0].occlusionIndex, -1);
    EXPECT_EQ(list.GetRecords()[0].cullFlags[3], 1);

    list.SetCullingDone(true);
    MeshIntermediateRenderer* late = Make();
    // Add takes the renderer over even when it refuses it, and deletes it. The test must not
    // delete `late` or read through it afterwards; below, the pointer serves as an address to
    // compare.
    EXPECT_FALSE(list.Add(*late));
    EXPECT_TRUE(log.Contains("Unable to add Renderer to the Scene after Culling."));
    EXPECT_EQ(list.GetCount(), 1);
    // The refused block went back to the pool: the next renderer reuses it.
    MeshIntermediateRenderer* reused = Make();
    EXPECT_EQ(static_cast<void*>(reused), static_cast<void*>(late));

    // Clearing from 0 deletes what the list holds and also takes back the culling mark, which is
    // why the next Add succeeds.
    list.ClearFrom(0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.IsCullingDone());
    ASSERT_TRUE(list.Add(*reused));
    MeshIntermediateRenderer* second = Make();
    ASSERT_TRUE(list.Add(*second));
    // Entries below the given index stay: `reused` at index 0 is kept and `second` at index 1
    // goes.
    list.ClearFrom(1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetRecords()[0].renderer, static_cast<SceneRenderer*>(reused));
}

TEST_F(IntermediateRendererTest, TheFramesGlobalListTakesThemAndItsClearReturnsThemToThePool)
{
    RendererScene& scene = GetSceneRendererRegistry();
    // The registry outlives a single test, so the list is emptied first; anything left in it would
    // upset the counts below.
    scene.ClearIntermediateRenderers();
    // Camera 0 puts the renderer on the global list, which then owns it. That is why the test
    // clears the list instead of deleting the renderer.
    MeshIntermediateRenderer* renderer = MeshIntermediateRenderer::Create(m_Matrix, m_Mesh, 77, 3, 1, false, 0, 0);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(scene.GetIntermediateRenderers().GetCount(), 1);
    EXPECT_EQ(scene.GetIntermediateRenderers().GetBounds()[0].m_Center, Vector3f(11, 1, 0));
    scene.ClearIntermediateRenderers();
    EXPECT_EQ(scene.GetIntermediateRenderers().GetCount(), 0);
    MeshIntermediateRenderer* next = Make();
    // `renderer` was deleted by the clear, so its address is compared and nothing is read through
    // it.
    EXPECT_EQ(static_cast<void*>(next), static_cast<void*>(renderer)) << "the cleared block is handed out again";
    delete next;
}

TEST_F(IntermediateRendererTest, ADestroyedMeshLeavesTheRendererWithoutNode)
{
    MeshIntermediateRenderer* renderer = Make();
    // The renderer listens to its mesh, so destroying the mesh makes it drop its pointer. Without
    // that, the fill below would read a destroyed object.
    DestroyObjectWithChecks(m_Mesh, 0);
    m_Mesh = nullptr;
    EXPECT_EQ(renderer->GetMesh(), nullptr);
    RenderNode node;
    // The result -1 says that no node was written; a fill that writes the first node returns 0.
    EXPECT_EQ(renderer->FillRenderNode(&node, RenderNodeRequest {}), -1);
    delete renderer;
}

TEST_F(IntermediateRendererTest, AFillThatGetsNoPageLeavesTheNodeWithoutDataForItsWriterToDrop)
{
    ScratchPagePool pool("exhausted", MemLabelId::TempAlloc, ScratchPagePool::Exhaustion::kReturnNull);
    // Takes the pool's full number of pages, so that a later request finds none. The pool was made
    // to answer such a request with null, which is the case the fills have to cope with.
    for (uint32_t i = 0; i < ScratchPagePool::kMaxPages; ++i)
        ASSERT_NE(pool.AcquirePage(64), nullptr);
    const AABB bounds(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    ProceduralIntermediateRenderer* direct = new ProceduralIntermediateRenderer();
    direct->Setup(77, bounds, kProceduralPoints, 4, 1, 0, 1, true);
    ProceduralIndirectIntermediateRenderer* indirect = new ProceduralIndirectIntermediateRenderer();
    indirect->Setup(78, bounds, kProceduralTriangles, 0, 11, 24, 5, 1, true);
    IntermediateRendererBase* const renderers[] = { Make(), direct, indirect };
    LogCapture log;
    for (IntermediateRendererBase* renderer : renderers)
    {
        ScratchPageBuffer pages;
        pages.Initialize(pool);
        // Noted after Initialize, so that a page refused while the buffer was being set up does
        // not count as one refused to the fill.
        const uint32_t refused = pages.refusedPages;
        RenderNode node;
        RenderNodeRequest request;
        request.pageBuffer = &pages;
        // The fill returns 0 here as it does on success, so the return value does not reveal the
        // failure. The writer has to go by the raised count of refused pages and the null renderer
        // data.
        EXPECT_EQ(renderer->FillRenderNode(&node, request), 0);
        EXPECT_GT(pages.refusedPages, refused);
        EXPECT_EQ(node.rendererData, nullptr);
        // The one reference is the mesh's own. If the fill took a reference before it found that
        // it had no page, the count would be 2 and nobody would give it back.
        EXPECT_EQ(m_Mesh->GetSharedMeshData().GetReferenceCount(), 1) << "nothing the writer would have to release";
        // Releasing has to accept a node that never got its data.
        ReleaseRenderNodeReferences(node);
        // Deleting through the base type ends in the operator delete of the actual kind, so a
        // block goes back to the pool it came from.
        delete renderer;
    }
    pool.Reset();
}

TEST_F(IntermediateRendererTest, ProbeSettingsKeepTheVolumeOnlyForUsageTwoAndAnAnchorUsesReflectionProbeUsageThree)
{
    const struct
    {
        int32_t usage, volume, anchor;
        uint32_t storedUsage;
        // The volume 55 is stored with usage 2 and becomes 0 with usage 1. The last case names
        // anchor 66, which turns the reflection-probe usage from 0 into 3; with no anchor it stays
        // 0.
        int32_t storedVolume, storedReflectionUsage;
    } cases[] = { { 2, 55, 0, 2, 55, 0 }, { 1, 55, 0, 1, 0, 0 }, { 4, 0, 66, 4, 0, 3 } };
    for (const auto& c : cases)
    {
        MeshIntermediateRenderer* renderer = Make();
        renderer->SetProbeSettings(c.usage, c.volume, c.anchor);
        EXPECT_EQ(RendererFlags::kLightProbeUsage.Get(renderer->GetFlags()), c.storedUsage);
        EXPECT_EQ(renderer->GetLightProbeVolume(), c.storedVolume);
        EXPECT_EQ(renderer->GetProbeAnchor(), c.anchor);
        EXPECT_EQ(int32_t(RendererFlags::kReflectionProbeUsage.Get(renderer->GetFlags())), c.storedReflectionUsage) << c.usage;
        delete renderer;
    }
}

TEST_F(IntermediateRendererTest, ProceduralKindsUseTheIdentityTheGivenBoundsAndNoProbes)
{
    const AABB bounds(Vector3f(4, 5, 6), Vector3f(1, 2, 3));
    ProceduralIntermediateRenderer* direct = new ProceduralIntermediateRenderer();
    // The arguments after the topology are index buffer 9, 12 indices from index 3, and 2
    // instances. They are all different, so that two swapped fields would show up in the checks
    // below.
    direct->SetupIndexed(77, bounds, kProceduralLines, 9, 12, 3, 2, 40, 2, false);
    ProceduralIndirectIntermediateRenderer* indirect = new ProceduralIndirectIntermediateRenderer();
    // No index buffer, argument buffer 11, byte offset 24. The offset must come back as 24, not
    // scaled by a command size.
    indirect->Setup(78, bounds, kProceduralTriangles, 0, 11, 24, 5, 1, true);
    for (IntermediateRendererBase* renderer : { static_cast<IntermediateRendererBase*>(direct), static_cast<IntermediateRendererBase*>(indirect) })
    {
        EXPECT_EQ(renderer->GetRenderData().worldAABB.m_Center, bounds.m_Center);
        EXPECT_EQ(renderer->GetRenderData().localAABB.m_Extent, bounds.m_Extent);
        // The bounds are centred at x = 4, yet the matrix has no translation: procedural renderers
        // are not moved to the centre of their bounds, as the instanced mesh kinds are.
        EXPECT_EQ(renderer->GetRenderData().worldMatrix.Get(0, 3), 0.0f);
        EXPECT_EQ(renderer->GetFlags() & (RendererFlags::kLightProbeUsage.Mask() | RendererFlags::kReflectionProbeUsage.Mask()), 0u);
    }
    EXPECT_EQ(direct->GetLayer(), 0) << "layer 40 becomes 0";
    EXPECT_EQ(direct->GetMaterialID(0), 77);
    const ProceduralNodeData& draw = direct->GetDraw();
    EXPECT_EQ(draw.topology, kProceduralLines);
    EXPECT_EQ(draw.indexBuffer, 9u);
    EXPECT_EQ(draw.count, 12);
    EXPECT_EQ(draw.startIndex, 3);
    EXPECT_EQ(draw.instanceCount, 2);
    const ProceduralIndirectNodeData& commands = indirect->GetDraw();
    EXPECT_EQ(commands.argumentBuffer, 11u);
    EXPECT_EQ(commands.argumentOffset, 24u);
    EXPECT_EQ(commands.commandCount, 1);
    EXPECT_EQ(commands.startCommand, 0);
    EXPECT_EQ(indirect->GetLayer(), 5);
    delete direct;
    delete indirect;
}

TEST_F(IntermediateRendererTest, RenderParametersSetMotionVectorsBoundsAndProbes)
{
    Matrix4x4f previous;
    previous.SetTranslate(Vector3f(9, 0, 0));
    const AABB given(Vector3f(20, 1, 0), Vector3f(1, 1, 1));
    struct Case
    {
        const char* name;
        int32_t motionVectors;
        const Matrix4x4f* previous;
        AABB worldBounds;
        uint32_t storedMotionVectors;
        float previousX;
        Vector3f worldCenter, localCenter;
    };
    // Mode 1 needs a previous matrix; without one it is stored as 3. The first case has zero world
    // bounds, so the mesh's local centre (1, 1, 0) is used and the matrix moves it to (11, 1, 0).
    // The other two keep the given world centre (20, 1, 0), and the local centre comes from taking
    // the matrix back out: 20 - 10 = 10.
    const Case cases[] = {
        { "mode 1 without a previous matrix", 1, nullptr, AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), 3, 0, Vector3f(11, 1, 0), Vector3f(1, 1, 0) },
        { "mode 1 with one", 1, &previous, given, 1, 9, Vector3f(20, 1, 0), Vector3f(10, 1, 0) },
        { "mode 2 keeps its previous matrix too", 2, &previous, given, 2, 9, Vector3f(20, 1, 0), Vector3f(10, 1, 0) },
    };
    for (const Case& c : cases)
    {
        RenderParams params;
        // One of several values out of range on purpose: layer 33 is past 31 and is stored as 0,
        // as the older call does it.
        params.layer = 33;
        params.renderingLayerMask = 0x30;
        params.rendererPriority = -4;
        params.motionVectorMode = c.motionVectors;
        params.worldBounds = c.worldBounds;
        params.materialID = 91;
        // Usage 2 is the one that keeps a proxy volume, so volume 17 has to survive the set-up.
        params.lightProbeUsage = 2;
        params.lightProbeProxyVolumeID = 17;
        MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
        renderer->SetMesh(params, *m_Mesh, 5, m_Matrix, c.previous);
        const RendererRenderData& data = renderer->GetRenderData();
        EXPECT_EQ(RendererFlags::kMotionVectors.Get(data.flags), c.storedMotionVectors) << c.name;
        EXPECT_EQ(data.previousWorldMatrix.Get(0, 3), c.previousX) << c.name;
        EXPECT_EQ(data.worldAABB.m_Center, c.worldCenter) << c.name;
        EXPECT_EQ(data.localAABB.m_Center, c.localCenter) << c.name;
        EXPECT_EQ(data.renderingLayerMask, 0x30u) << c.name;
        EXPECT_EQ(data.rendererPriority, -4) << c.name;
        EXPECT_EQ(renderer->GetLayer(), 0) << c.name;
        EXPECT_EQ(renderer->GetMaterialID(0), 91) << c.name;
        EXPECT_EQ(renderer->GetSubMesh(), 0) << c.name << ": sub-mesh 5 is past the mesh's";
        EXPECT_EQ(RendererFlags::kLightProbeUsage.Get(data.flags), 2u) << c.name;
        EXPECT_EQ(renderer->GetLightProbeVolume(), 17) << c.name;
        delete renderer;
    }

    LogCapture log;
    RenderParams broken;
    // Infinity is caught just as NaN is, and a single component in the centre is enough. The
    // procedural kind is used because it has no mesh whose bounds could take their place.
    broken.worldBounds = AABB(Vector3f(0, INFINITY, 0), Vector3f(1, 1, 1));
    ProceduralIntermediateRenderer* procedural = new ProceduralIntermediateRenderer();
    procedural->Setup(broken, kProceduralPoints, 0, 4, 0, 1);
    EXPECT_TRUE(log.Contains("All values in bounds are reset to zero."));
    EXPECT_EQ(procedural->GetRenderData().worldAABB.m_Extent, Vector3f(0, 0, 0));
    delete procedural;
}

// The test mesh's local bounds: centre (1, 1, 0), extents (1, 1, 0).
TEST_F(IntermediateRendererTest, InstancedRenderersEncloseTheMeshUnderEveryMatrixAndSitAtTheBoundsCentre)
{
    Matrix4x4f matrices[2];
    // The first instance covers x 10 to 12 and y 0 to 2, the second x 0 to 2 and y 5 to 7. Neither
    // alone gives the expected box, so a set-up that skipped one of them would fail.
    matrices[0].SetTranslate(Vector3f(10, 0, 0));
    matrices[1].SetTranslate(Vector3f(0, 5, 0));
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_Tint"), 0, 0.5f);
    QueuedDrawSettings settings;
    settings.materialID = 12;
    settings.layer = 4;
    settings.lightProbeUsage = 2;
    settings.proxyVolumeID = 33;
    // The script's block and the instance matrices end up in one sheet, so _Tint must be found
    // beside the matrix array below.
    settings.properties = &block;
    InstancedMeshIntermediateRenderer* renderer = new InstancedMeshIntermediateRenderer();
    renderer->Setup(*m_Mesh, 0, matrices, 2, settings);
    const RendererRenderData& data = renderer->GetRenderData();
    // x from 0 to 12, y from 0 to 7.
    EXPECT_EQ(data.worldAABB.m_Center, Vector3f(6, 3.5f, 0));
    EXPECT_EQ(data.worldAABB.m_Extent, Vector3f(6, 3.5f, 0));
    // The renderer's matrix already carries the centre (6, 3.5, 0), so the local bounds are
    // centred on zero. Keeping the centre in both places would count it twice.
    EXPECT_EQ(data.localAABB.m_Center, Vector3f(0, 0, 0));
    EXPECT_EQ(data.worldMatrix.Get(0, 3), 6.0f);
    EXPECT_EQ(renderer->GetLightProbeVolume(), 33);
    EXPECT_EQ(renderer->GetLayer(), 4);
    const ShaderPropertySheet& sheet = *renderer->GetInstanceSheet();
    ASSERT_EQ(sheet.GetMatrixArraySize(FastPropertyName("zeroza_ObjectToWorldArray")), 2);
    // Row 1, column 3 is the y translation: the second matrix arrived as the second element, with
    // its 5 intact.
    EXPECT_EQ(sheet.GetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"))[1].Get(1, 3), 5.0f);
    EXPECT_GE(sheet.FindPropertyIndex(FastPropertyName("_Tint"), kShaderPropertyFloat), 0) << "the block comes first";
    delete renderer;

    LogCapture log;
    InstancedMeshIntermediateRenderer* none = new InstancedMeshIntermediateRenderer();
    // With a count of 0 the null array is never read.
    none->Setup(*m_Mesh, 0, nullptr, 0, settings);
    EXPECT_TRUE(log.Contains("All values in bounds are reset to zero.")) << "no instance leaves the union empty";
    EXPECT_EQ(none->GetRenderData().worldAABB.m_Extent, Vector3f(0, 0, 0));
    delete none;
}

// Culling and sorting read the renderer's translation: bounds with nothing
// finite to centre on place it at the origin with zero bounds and the warning.
TEST_F(IntermediateRendererTest, BoundsWithoutAFiniteCentrePlaceTheRendererAtTheOrigin)
{
    // The extents are finite, so it is the centre alone that leaves the renderer without a place.
    const AABB nanCentre(Vector3f(NAN, 0, 0), Vector3f(1, 1, 1));
    RenderInstancedDataLayout layout;
    layout.stride = sizeof(Matrix4x4f);
    QueuedDrawSettings settings;
    const struct
    {
        const char* name;
        // The lambdas return pointers to different kinds; std::function converts them to the
        // common base, so one loop can check them all.
        std::function<BaseRenderer*()> make;
    } cases[] = {
        { "no instance matrix",
          [&] {
              auto* renderer = new InstancedMeshIntermediateRenderer();
              renderer->Setup(*m_Mesh, 0, nullptr, 0, settings);
              return renderer;
          } },
        { "no instance record",
          [&] {
              auto* renderer = new InstancedMeshIntermediateRenderer();
              renderer->Setup(RenderParams(), *m_Mesh, 0, nullptr, layout, 0);
              return renderer;
          } },
        { "indirect, NaN centre",
          [&] {
              auto* renderer = new IndirectMeshIntermediateRenderer();
              renderer->Setup(*m_Mesh, 0, nanCentre, 7, 0, settings);
              return renderer;
          } },
        { "procedural from parameters, NaN centre",
          [&] {
              RenderParams params;
              params.worldBounds = nanCentre;
              auto* renderer = new InstancedProceduralMeshIntermediateRenderer();
              renderer->Setup(params, *m_Mesh, 0, 4);
              return renderer;
          } },
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so that a warning logged by an earlier one cannot satisfy
        // the check.
        LogCapture log;
        BaseRenderer* renderer = c.make();
        const RendererRenderData& data = renderer->GetRenderData();
        EXPECT_TRUE(log.Contains("All values in bounds are reset to zero.")) << c.name;
        // The translation is checked apart from the bounds: a NaN copied into the matrix before
        // the reset would stay there even with the bounds at zero.
        EXPECT_EQ(data.worldMatrix.GetPosition(), Vector3f(0, 0, 0)) << c.name;
        EXPECT_EQ(data.worldAABB.m_Center, Vector3f(0, 0, 0)) << c.name;
        EXPECT_EQ(data.worldAABB.m_Extent, Vector3f(0, 0, 0)) << c.name;
        delete renderer;
    }
}

TEST_F(IntermediateRendererTest, InstanceRecordsFillOneArrayPerValueTheirLayoutHas)
{
    struct Record
    {
        Matrix4x4f objectToWorld;
        Matrix4x4f previous;
        uint32_t renderingLayer;
    };
    Record records[3];
    // Record i sits at x = 4i, has its previous place at y = i and sets bit i of the rendering
    // layer. The current and previous matrices move along different axes, so mixing up their
    // offsets would show.
    for (int32_t i = 0; i < 3; ++i)
    {
        records[i].objectToWorld.SetTranslate(Vector3f(float(i) * 4, 0, 0));
        records[i].previous.SetTranslate(Vector3f(0, float(i), 0));
        records[i].renderingLayer = 1u << i;
    }
    RenderInstancedDataLayout layout;
    // The stride is the size of the whole record, which steps over the fields behind the first
    // matrix. objectToWorld gets no offset here; it is the record's first member.
    layout.stride = sizeof(Record);
    layout.previousObjectToWorldOffset = offsetof(Record, previous);
    layout.renderingLayerOffset = offsetof(Record, renderingLayer);
    const struct
    {
        AABB bounds;
        // Zero bounds ask for the union of the instances: x runs from 0 to 8 + 2 = 10 and y from 0
        // to 2, which centres it at (5, 1, 0). The second case's bounds are not zero, so they are
        // kept and the matrices do not count.
        Vector3f centre;
    } cases[] = { { AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), Vector3f(5, 1, 0) }, { AABB(Vector3f(7, 7, 7), Vector3f(1, 1, 1)), Vector3f(7, 7, 7) } };
    for (const auto& c : cases)
    {
        RenderParams params;
        params.worldBounds = c.bounds;
        InstancedMeshIntermediateRenderer* renderer = new InstancedMeshIntermediateRenderer();
        renderer->Setup(params, *m_Mesh, 0, records, layout, 3);
        EXPECT_EQ(renderer->GetRenderData().worldAABB.m_Center, c.centre);
        const ShaderPropertySheet& sheet = *renderer->GetInstanceSheet();
        ASSERT_EQ(sheet.GetMatrixArraySize(FastPropertyName("zeroza_ObjectToWorldArray")), 3);
        // The third record has x = 2 * 4 = 8 and previous y = 2. A wrong stride would go unnoticed
        // in the first element, so the last one is checked.
        EXPECT_EQ(sheet.GetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"))[2].Get(0, 3), 8.0f);
        EXPECT_EQ(sheet.GetMatrixArray(FastPropertyName("zeroza_PrevObjectToWorldArray"))[2].Get(1, 3), 2.0f);
        EXPECT_GE(sheet.FindPropertyIndex(FastPropertyName("zeroza_RenderingLayer"), kShaderPropertyInt), 0);
        delete renderer;
    }
}

TEST_F(IntermediateRendererTest, IndirectCommandsStartAtTheirByteOffsetAndProceduralKeepsItsCount)
{
    const AABB bounds(Vector3f(3, 0, 0), Vector3f(2, 2, 2));
    RenderParams params;
    params.worldBounds = bounds;
    IndirectMeshIntermediateRenderer* render = new IndirectMeshIntermediateRenderer();
    // Buffer 7, four commands from command 3 on. A command is five words of four bytes, so the
    // offset is 3 * 20 = 60.
    render->Setup(params, *m_Mesh, 7, 4, 3);
    EXPECT_EQ(render->GetArgumentOffset(), 60u) << "five words a command";
    EXPECT_EQ(render->GetCommandCount(), 4u);
    EXPECT_EQ(render->GetStartCommand(), 3u);
    EXPECT_EQ(render->GetRenderData().worldMatrix.Get(0, 3), 3.0f);
    delete render;

    QueuedDrawSettings settings;
    IndirectMeshIntermediateRenderer* legacy = new IndirectMeshIntermediateRenderer();
    // The older call gives its offset in bytes, so 24 is stored as it is, and it draws one
    // command.
    legacy->Setup(*m_Mesh, 5, bounds, 7, 24, settings);
    EXPECT_EQ(legacy->GetArgumentOffset(), 24u);
    EXPECT_EQ(legacy->GetCommandCount(), 1u);
    EXPECT_EQ(legacy->GetSubMesh(), 0) << "sub-mesh 5 is past the mesh's";
    delete legacy;

    InstancedProceduralMeshIntermediateRenderer* procedural = new InstancedProceduralMeshIntermediateRenderer();
    procedural->Setup(*m_Mesh, 0, bounds, 250, settings);
    EXPECT_EQ(procedural->GetInstanceCount(), 250u);
    EXPECT_EQ(procedural->GetRenderData().worldAABB.m_Extent, bounds.m_Extent);
    // The mesh goes while the renderer is still alive; the renderer hears of it and must not keep
    // the old pointer.
    DestroyObjectWithChecks(m_Mesh, 0);
    m_Mesh = nullptr;
    EXPECT_EQ(procedural->GetMesh(), nullptr) << "a destroyed mesh is forgotten";
    delete procedural;
}

// The renderer copies the script's block when the draw is called; a texture
// destroyed before the frame draws leaves its id in the copy, and once the id
// names a new texture the node, whose sheet the device takes as it is, must
// not hand the device that texture.
TEST_F(IntermediateRendererTest, ABlockHoldingAReusedTextureIdReachesTheDeviceWithoutIt)
{
    const AABB bounds(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // Makes the kinds under test: the mesh kind draws through the common node path, the two
    // procedural ones through a callback of their own. Both paths can hand a sheet to the device.
    const auto make = [&](int32_t kind) -> IntermediateRendererBase* {
        if (kind == 0)
            return Make();
        if (kind == 1)
        {
            auto* renderer = new ProceduralIntermediateRenderer();
            renderer->Setup(77, bounds, kProceduralTriangles, 3, 1, 0, 1, true);
            return renderer;
        }
        auto* renderer = new ProceduralIndirectIntermediateRenderer();
        renderer->Setup(78, bounds, kProceduralTriangles, 0, 9, 0, 0, 1, true);
        return renderer;
    };
    const char* const kinds[] = { "mesh", "procedural", "indirect procedural" };
    BlockTextureRecordingDevice device;
    // A node's draw callback is not given a device, so the recording one has to be the current
    // device for the procedural kinds to reach it.
    CurrentGfxDeviceScope scope(device);
    ScratchPagePool pool("intermediate blocks", MemLabelId::TempAlloc);
    for (int32_t kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(kinds[kind]);
        auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        // Read while the texture exists, since its id is needed after it has been destroyed.
        const TextureID goneId = gone->GetTextureID();
        ASSERT_NE(goneId, 0);
        TextureNameSet names{ FastPropertyName("_MainTex"), FastPropertyName(), FastPropertyName(), FastPropertyName() };
        ShaderPropertySheet block(MemLabelId::TempAlloc);
        block.SetTexture(names, gone);
        IntermediateRendererBase* renderer = make(kind);
        renderer->SetPropertyBlock(&block);

        ScratchPageBuffer pages;
        pages.Initialize(pool);
        RenderNodeRequest request;
        request.pageBuffer = &pages;
        // An earlier camera's node takes the block before the texture goes.
        RenderNode earlier;
        // This node keeps pointing at the sheet it was given, which the later fill therefore must
        // not change.
        ASSERT_EQ(renderer->FillRenderNode(&earlier, request), 0);
        Object::DestroyAndUnregister(gone);
        // The new texture must carry the old id. With any other id the stale entry would name no
        // living texture, and the checks below would not cover the case.
        Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
        ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";

        RenderNode node;
        ASSERT_EQ(renderer->FillRenderNode(&node, request), 0);
        device.textures.clear();
        // A kind that sets a callback is drawn through it; the mesh kind has none and is drawn by
        // sub-mesh.
        if (node.drawCallbacks[0] != nullptr)
            node.drawCallbacks[0](node, nullptr);
        else
            DrawRenderNodeSubMesh(device, node, 0, 0, 1);
        ASSERT_FALSE(device.textures.empty()) << "the draw handed the device the block";
        // Here 0 means that the property is still in the sheet but names no texture. A sheet that
        // had lost the property would record -1 and fail as well.
        EXPECT_EQ(device.textures.back(), 0) << "the texture that took the id would be drawn";
        // Different pointers show that the cleaned values went into a new sheet and not into the
        // one the earlier node still uses.
        EXPECT_NE(node.propertySheets, earlier.propertySheets) << "the earlier node's block was written under it";

        // Both nodes were filled, so both are released. The callback in slot 2, where a kind sets
        // one, runs before the references go.
        for (RenderNode* filled : { &node, &earlier })
        {
            if (filled->drawCallbacks[2] != nullptr)
                filled->drawCallbacks[2](*filled, nullptr);
            ReleaseRenderNodeReferences(*filled);
        }
        delete renderer;
        // Destroyed before the next kind's turn, so that each round starts without a texture left
        // over from the last.
        Object::DestroyAndUnregister(taker);
    }
    pool.Reset();
    // Its buffers were made on this test's device.
    DestroyObjectWithChecks(m_Mesh, 0);
    // Tells TearDown that the mesh is already gone.
    m_Mesh = nullptr;
}
} // namespace
