// The mesh renderer and mesh filter: the filter's mesh reaching the renderer
// with "OnMeshFilterChanged", cached meshes and their messages, local bounds,
// stored forms, filled render nodes and the draw geometry they carry.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/ScratchPagePool.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/TypeRegistry.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"

namespace
{
// Counts "OnMeshFilterChanged" on the game objects of the test.
class FilterChangeListener : public Zeroza::Component
{
    VISTREL_CLASS(FilterChangeListener, Zeroza::Component)
public:
    explicit FilterChangeListener(MemLabelId label) : Zeroza::Component(label) {}
    // Passed to the class registration below as its initialize hook, so the callback belongs to
    // the type rather than to one object. It ignores the receiver and the message data and writes
    // only a fixed string to the shared trace. FilterChanges compares against that exact string,
    // so the two must be changed together.
    static void RegisterHandlers()
    {
        GetMessageHandlerRegistry().RegisterMessageCallback(
            GetTypeInfo(), kOnMeshFilterChanged, [](Object*, int32_t, const MessageData&) { TestTrace().push_back("filter changed"); }, nullptr);
    }
};
} // namespace

VISTREL_IMPLEMENT_CLASS(FilterChangeListener, 900860, { .initialize = &FilterChangeListener::RegisterHandlers });

namespace
{
// An object a loading thread registers and drops under the object lock.
class LoadedElsewhere : public Object
{
    VISTREL_CLASS(LoadedElsewhere, Object)
public:
    // A plain Object rather than a Component, so the loader thread in the culling test can create
    // and delete it without a game object. It adds no state and no message handlers, so its coming
    // and going leaves the trace and the counted renderers alone.
    explicit LoadedElsewhere(MemLabelId label) : Object(label) {}
};
} // namespace

VISTREL_IMPLEMENT_CLASS(LoadedElsewhere, 900861, {});

namespace
{
// Counts the matching entries since the trace was last cleared and skips what other test
// components may have written. Reading does not reset the trace, so a test clears it right before
// the step whose messages it wants to count.
int FilterChanges()
{
    int count = 0;
    for (const std::string& entry : TestTrace())
        count += entry == "filter changed" ? 1 : 0;
    return count;
}

class MeshRendererTest : public testing::Test
{
protected:
    // The trace is shared by the tests of the process. Without this, entries left by an earlier
    // test would be added to the first count here.
    void SetUp() override { TestTrace().clear(); }
    void TearDown() override
    {
        // Game objects go before meshes, so filters and renderers are gone by the time the meshes
        // they point at are destroyed. Both lists are destroyed exactly as they stand: a test that
        // destroys a mesh itself has to take it out of m_Meshes first, and one that receives a new
        // mesh has to add it.
        for (GameObject* gameObject : m_GameObjects)
            DestroyGameObjectTree(*gameObject);
        for (Mesh* mesh : m_Meshes)
            DestroyObjectWithChecks(mesh, 0);
    }

    // A triangle mesh whose sub-meshes span the given x ranges.
    Mesh& NewMesh(std::initializer_list<std::pair<float, float>> subMeshSpans = {{0.0f, 1.0f}})
    {
        Mesh* mesh = NewObject<Mesh>();
        mesh->AwakeFromLoad(0);
        m_Meshes.push_back(mesh);
        std::vector<float> positions;
        // Each span gives three vertices of its own: (low, 0, 0), (high, 1, 0) and (low, 1, 1). Y
        // and Z therefore run from 0 to 1 in every sub-mesh and only X tells them apart. The span
        // 2..4 has centre (3, 0.5, 0.5) and extent (1, 0.5, 0.5).
        for (const auto& [low, high] : subMeshSpans)
            positions.insert(positions.end(), {low, 0, 0, high, 1, 0, low, 1, 1});
        mesh->SetVertices(positions.data(), uint32_t(positions.size() / 3), 0);
        // The sub-meshes have to exist before the loop below gives each one its indices.
        mesh->SetSubMeshCount(subMeshSpans.size(), false);
        for (uint32_t s = 0; s < subMeshSpans.size(); ++s)
        {
            // Sub-mesh s uses vertices 3s to 3s + 2, so s = 2 takes 6, 7 and 8. No vertex is
            // shared between sub-meshes, which keeps their bounds independent.
            const uint32_t indices[] = {3 * s, 3 * s + 1, 3 * s + 2};
            mesh->SetIndicesUInt32(indices, 3, s, kPrimitiveTriangles, true, 0);
        }
        return *mesh;
    }
    // The listener is appended before the filter and the renderer, and the object is activated
    // only when all its components are on it. The object is destroyed in TearDown, so a test must
    // not destroy it as well.
    GameObject& NewGameObject(bool withFilter, bool withRenderer)
    {
        GameObject& gameObject = MakeGameObject("Mesh");
        gameObject.AppendComponent(*NewObject<FilterChangeListener>());
        if (withFilter)
            gameObject.AppendComponent(*NewObject<MeshFilter>());
        if (withRenderer)
            gameObject.AppendComponent(*NewObject<MeshRenderer>());
        gameObject.Activate();
        m_GameObjects.push_back(&gameObject);
        return gameObject;
    }
    // The query result is dereferenced without a check, here and in RendererOf, so call these only
    // for an object that has the component at that moment. After a test has destroyed the filter,
    // FilterOf no longer applies to that object.
    static MeshFilter& FilterOf(GameObject& gameObject) { return *gameObject.QueryComponent<MeshFilter>(); }
    static MeshRenderer& RendererOf(GameObject& gameObject) { return *gameObject.QueryComponent<MeshRenderer>(); }

    // The device must stay declared before the scope that refers to it, because members are
    // constructed in this order and destroyed in reverse. TearDown runs before either is
    // destroyed, so the meshes are released while the scope still exists.
    DeclarationRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Scope{m_Device};
    std::vector<GameObject*> m_GameObjects;
    std::vector<Mesh*> m_Meshes;
};

// Checks axis by axis with non-fatal expectations, so one failure still shows the other axes, and
// the axis number is in the message. The float comparison allows a few units in the last place,
// enough for centres and extents worked out by halving sums.
void ExpectBounds(const AABB& actual, const AABB& expected)
{
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        EXPECT_FLOAT_EQ(actual.m_Center[axis], expected.m_Center[axis]) << axis;
        EXPECT_FLOAT_EQ(actual.m_Extent[axis], expected.m_Extent[axis]) << axis;
    }
}
} // namespace

// Looks the types up by number, so a changed id fails here even if the class name is still right.
// The null checks are ASSERTs because the name is read through the pointer next.
TEST(MeshRendererClass, RegisteredUnderTheirPersistentIds)
{
    const TypeInfo* renderer = FindTypeByPersistentTypeID(23);
    ASSERT_NE(renderer, nullptr);
    EXPECT_STREQ(renderer->className, "MeshRenderer");
    EXPECT_EQ(renderer->base, &Renderer::GetTypeInfo());
    const TypeInfo* filter = FindTypeByPersistentTypeID(33);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->className, "MeshFilter");

    // This renderer never gets a game object or a mesh, so the values read are the ones its
    // construction leaves: empty local bounds and a ray tracing mode of 2.
    MeshRenderer* created = NewObject<MeshRenderer>();
    EXPECT_EQ(created->GetRendererType(), kRendererMesh);
    EXPECT_EQ(created->GetRayTracingMode(), 2u);
    ExpectBounds(created->GetRenderData().localAABB, AABB());
    DestroyObjectWithChecks(created, 0);
}

TEST_F(MeshRendererTest, TheFilterPushesItsMeshAndAnnouncesEveryChange)
{
    struct Case
    {
        const char* name;
        bool withRenderer;
        bool sameMeshAgain;
        bool setNull;
    };
    // Every row expects one message. Setting the mesh the filter already has still announces, and
    // so does setting null on a filter that was empty all along. Without a renderer the message
    // still goes out, and only the renderer checks are skipped.
    const Case cases[] = {
        {"renderer", true, false, false},
        {"same mesh again", true, true, false},
        {"null", true, false, true},
        {"no renderer", false, false, false},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GameObject& gameObject = NewGameObject(true, c.withRenderer);
        MeshFilter& filter = FilterOf(gameObject);
        // The extra call comes before the trace is cleared, so its own message is not counted.
        // Only the second SetMesh of the same mesh is.
        if (c.sameMeshAgain)
            filter.SetMesh(&mesh);
        TestTrace().clear();
        if (c.setNull)
            filter.SetMesh(nullptr);
        else
            filter.SetMesh(&mesh);
        // No mesh is stored as instance id 0, in the filter and in the renderer alike.
        const int32_t expected = c.setNull ? 0 : mesh.GetInstanceID();
        EXPECT_EQ(filter.GetSharedMeshID(), expected) << c.name;
        EXPECT_EQ(FilterChanges(), 1) << c.name;
        if (c.withRenderer)
        {
            EXPECT_EQ(RendererOf(gameObject).GetMeshInstanceID(), expected) << c.name;
            EXPECT_EQ(RendererOf(gameObject).GetCachedMesh(), c.setNull ? nullptr : &mesh) << c.name;
        }
    }
}

TEST_F(MeshRendererTest, LoadsAddsAndRemovalsBringTheRendererInLine)
{
    Mesh& mesh = NewMesh();
    // A renderer added after the filter takes its mesh.
    GameObject& gameObject = NewGameObject(true, false);
    // The mesh is given by instance id while no renderer exists yet, so the renderer added below
    // can only have got it from the filter.
    FilterOf(gameObject).SetSharedMesh(mesh.GetInstanceID());
    TestTrace().clear();
    ASSERT_NE(AddComponentByName(gameObject, "MeshRenderer"), nullptr);
    EXPECT_EQ(RendererOf(gameObject).GetMeshInstanceID(), mesh.GetInstanceID());
    EXPECT_EQ(RendererOf(gameObject).GetCachedMesh(), &mesh);
    EXPECT_EQ(FilterChanges(), 1);

    // A load whose renderer already has the mesh only announces.
    TestTrace().clear();
    // The renderer's mesh does not change here, yet the message is still sent once. Listeners
    // cannot take the message as proof that the mesh is a different one.
    FilterOf(gameObject).AwakeFromLoad(0);
    EXPECT_EQ(FilterChanges(), 1);

    // Removing the filter empties the renderer.
    TestTrace().clear();
    DestroyObjectWithChecks(&FilterOf(gameObject), 0);
    EXPECT_EQ(RendererOf(gameObject).GetMeshInstanceID(), 0);
    EXPECT_EQ(RendererOf(gameObject).GetCachedMesh(), nullptr);
    EXPECT_EQ(FilterChanges(), 1);

    // A renderer without a filter forgets its mesh on load.
    RendererOf(gameObject).SetMeshInstanceID(mesh.GetInstanceID());
    RendererOf(gameObject).AwakeFromLoad(0);
    EXPECT_EQ(RendererOf(gameObject).GetMeshInstanceID(), 0);
    ExpectBounds(RendererOf(gameObject).GetRenderData().localAABB, AABB());
}

TEST_F(MeshRendererTest, TheInstantiatedMeshIsACopyOwnedByTheFilter)
{
    Mesh& shared = NewMesh({{0, 1}, {2, 3}});
    shared.SetName("Rock");
    GameObject& gameObject = NewGameObject(true, true);
    MeshFilter& filter = FilterOf(gameObject);
    filter.SetMesh(&shared);
    // Makes the renderer draw only sub-mesh 1. The range must survive the swap to the copy below,
    // whereas setting an unrelated mesh on the filter resets the count to 0, as the local bounds
    // test shows.
    RendererOf(gameObject).SetStaticBatchInfo(1, 1);
    TestTrace().clear();

    Mesh* copy = filter.GetInstantiatedMesh();
    ASSERT_NE(copy, nullptr);
    // The copy has to be destroyed like any other mesh, so it joins the fixture's list. The filter
    // and renderer that use it are destroyed before it in TearDown.
    m_Meshes.push_back(copy);
    EXPECT_NE(copy, &shared);
    EXPECT_STREQ(copy->GetName(), "Rock Instance");
    EXPECT_EQ(filter.GetSharedMeshID(), copy->GetInstanceID());
    EXPECT_EQ(RendererOf(gameObject).GetCachedMesh(), copy);
    EXPECT_EQ(RendererOf(gameObject).GetRenderData().staticBatchFirstSubMesh, 1);
    EXPECT_EQ(RendererOf(gameObject).GetRenderData().staticBatchSubMeshCount, 1);
    EXPECT_EQ(FilterChanges(), 1);

    TestTrace().clear();
    // The filter's mesh is already its own copy, so a second request returns it as it is. No
    // further copy is made and nothing is announced.
    EXPECT_EQ(filter.GetInstantiatedMesh(), copy);
    EXPECT_EQ(FilterChanges(), 0);
}

TEST_F(MeshRendererTest, AnInstantiatedMeshKeepsTheBoundsOfTheStaticBatchRange)
{
    struct Case
    {
        // A count of 0 means no static batch, so the bounds cover the whole mesh: x from -3 to 11,
        // centre 4, extent 7. The range {1, 2} joins 2..4 with -3..-1, which spans -3 to 4 and
        // gives centre 0.5 and extent 3.5.
        uint16_t firstSubMesh, count;
        AABB expected;
    };
    // Sub-meshes span x 0..1, 2..4, -3..-1 and 10..11.
    const Case cases[] = {
        {0, 0, AABB(Vector3f(4, 0.5f, 0.5f), Vector3f(7, 0.5f, 0.5f))},
        {1, 1, AABB(Vector3f(3, 0.5f, 0.5f), Vector3f(1, 0.5f, 0.5f))},
        {1, 2, AABB(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(3.5f, 0.5f, 0.5f))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "first " << c.firstSubMesh << ", count " << c.count);
        Mesh& shared = NewMesh({{0, 1}, {2, 4}, {-3, -1}, {10, 11}});
        GameObject& gameObject = NewGameObject(true, true);
        MeshRenderer& renderer = RendererOf(gameObject);
        // The mesh is set before the batch range, since a change to another mesh drops the range
        // again.
        FilterOf(gameObject).SetMesh(&shared);
        renderer.SetStaticBatchInfo(c.firstSubMesh, c.count);
        // The bounds are read only after the cached meshes were refreshed with the new range. This
        // first check shows that the range is in effect before the copy is made.
        renderer.RefreshCachedMeshes();
        ExpectBounds(renderer.GetRenderData().localAABB, c.expected);

        Mesh* copy = FilterOf(gameObject).GetInstantiatedMesh();
        ASSERT_NE(copy, nullptr);
        m_Meshes.push_back(copy);
        EXPECT_EQ(renderer.GetRenderData().staticBatchSubMeshCount, c.count);
        // Had the copy lost its range, the case {1, 1} would show the bounds of the whole mesh
        // here, centre 4 and extent 7 in x, instead of 3 and 1.
        ExpectBounds(renderer.GetRenderData().localAABB, c.expected);
        // The object sits at the origin: the world bounds are the local ones.
        ExpectBounds(renderer.GetWorldAABB(), c.expected);
    }
}

TEST_F(MeshRendererTest, LocalBoundsFollowTheMeshOrItsStaticBatchRange)
{
    Mesh& first = NewMesh({{0, 1}, {2, 4}, {-3, -1}, {10, 11}, {5, 6}});
    Mesh& second = NewMesh({{0, 2}});
    GameObject& gameObject = NewGameObject(true, true);
    MeshRenderer& renderer = RendererOf(gameObject);
    FilterOf(gameObject).SetMesh(&first);
    ExpectBounds(renderer.GetRenderData().localAABB, first.GetLocalAABB());

    struct Case
    {
        uint16_t firstSubMesh, count;
        AABB expected;
    };
    const Case cases[] = {
        {1, 1, first.GetSubMesh(1).localAABB},
        // Sub-meshes 2 to 4 span x from -3 to 11.
        {2, 3, AABB(Vector3f(4, 0.5f, 0.5f), Vector3f(7, 0.5f, 0.5f))},
    };
    // The two ranges run on the same renderer without a reset between them. The second has to
    // replace the first one's bounds of 2..4 with -3..11, so bounds kept from the earlier refresh
    // would show.
    for (const Case& c : cases)
    {
        renderer.SetStaticBatchInfo(c.firstSubMesh, c.count);
        renderer.RefreshCachedMeshes();
        ExpectBounds(renderer.GetRenderData().localAABB, c.expected);
    }
    // While a batch range is set, the renderer also records which mesh the range belongs to. The
    // change of mesh below clears this id together with the count.
    EXPECT_EQ(renderer.GetStaticBatchMeshInstanceID(), first.GetInstanceID());

    // Another mesh drops the static batch.
    FilterOf(gameObject).SetMesh(&second);
    EXPECT_EQ(renderer.GetRenderData().staticBatchSubMeshCount, 0);
    EXPECT_EQ(renderer.GetStaticBatchMeshInstanceID(), 0);
    ExpectBounds(renderer.GetRenderData().localAABB, second.GetLocalAABB());

    // Overridden bounds ignore the mesh until the override is reset.
    const AABB overridden(Vector3f(9, 9, 9), Vector3f(1, 1, 1));
    renderer.SetLocalBoundsOverride(overridden);
    // With the override on, two things that normally change the bounds are tried: a new mesh from
    // the filter and a modification message from that mesh. Neither may show through.
    FilterOf(gameObject).SetMesh(&first);
    first.MarkModified();
    ExpectBounds(renderer.GetRenderData().localAABB, overridden);
    // The reset has to give the bounds of the mesh set during the override, not those of the mesh
    // that was there before it. Changes made meanwhile are thus hidden, not lost.
    renderer.ResetLocalBoundsOverride();
    ExpectBounds(renderer.GetRenderData().localAABB, first.GetLocalAABB());
}

TEST_F(MeshRendererTest, MeshMessagesRefreshOrClearTheCachedMeshes)
{
    Mesh& drawn = NewMesh({{0, 1}});
    Mesh& extra = NewMesh({{0, 1}});
    GameObject& gameObject = NewGameObject(true, true);
    MeshRenderer& renderer = RendererOf(gameObject);
    FilterOf(gameObject).SetMesh(&drawn);
    renderer.SetAdditionalVertexStreams(&extra);
    EXPECT_EQ(renderer.GetAdditionalVertexStreams(), &extra);

    // Changed bounds reach the renderer through the mesh's user list.
    const float moved[] = {5, 0, 0, 7, 1, 0, 5, 1, 1};
    // Only the mesh is touched and no renderer method is called, so the new bounds must arrive by
    // message. X now runs from 5 to 7, which puts the centre at 6.
    drawn.SetVertices(moved, 3, 0);
    ExpectBounds(renderer.GetRenderData().localAABB, drawn.GetLocalAABB());

    // Destroying the extra mesh clears all three; the next refresh draws the mesh again.
    m_Meshes.erase(std::find(m_Meshes.begin(), m_Meshes.end(), &extra));
    DestroyObjectWithChecks(&extra, 0);
    EXPECT_EQ(renderer.GetCachedMesh(kDrawnMeshSlot), nullptr);
    EXPECT_EQ(renderer.GetCachedMesh(kAdditionalStreamsSlot), nullptr);
    ExpectBounds(renderer.GetRenderData().localAABB, AABB());
    // The filter already has this mesh. Setting it again is enough to make the renderer fetch its
    // cached meshes anew.
    FilterOf(gameObject).SetMesh(&drawn);
    EXPECT_EQ(renderer.GetCachedMesh(kDrawnMeshSlot), &drawn);

    // Null stores 0 and leaves the old mesh's user list.
    Mesh& other = NewMesh();
    renderer.SetEnlightenVertexStream(&other);
    renderer.SetEnlightenVertexStream(nullptr);
    EXPECT_EQ(renderer.GetEnlightenVertexStream(), nullptr);
    // If the renderer were still among this mesh's users, the modification would reach it and
    // could fill the slot again. The slot must stay empty.
    other.MarkModified();
    EXPECT_EQ(renderer.GetCachedMesh(kRealtimeGIStreamSlot), nullptr);
}

TEST_F(MeshRendererTest, StoredFormsRoundTripAndLoadTheOldFilterFieldName)
{
    Mesh& extra = NewMesh();
    Mesh& gi = NewMesh();
    GameObject& gameObject = NewGameObject(true, true);
    MeshRenderer& renderer = RendererOf(gameObject);
    renderer.SetAdditionalVertexStreams(&extra);
    renderer.SetEnlightenVertexStream(&gi);
    FilterOf(gameObject).SetMesh(&extra);

    TypeTree rendererTree;
    // The game object link is skipped when describing, writing and reading alike. The same flag
    // has to be used for all of these, or the reader would expect fields that were never written.
    BuildObjectTree(renderer, rendererTree, kTransferSkipGameObjectLinks);
    const std::vector<std::string> rendererNodes = DescribeTree(rendererTree);
    // Guards the subtraction below: with fewer than six nodes, end() - 6 would point before the
    // start of the list. Only the tail is compared, which leaves the fields before these two out
    // of the test.
    ASSERT_GE(rendererNodes.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(rendererNodes.end() - 6, rendererNodes.end()),
              (std::vector<std::string>{" m_AdditionalVertexStreams:PPtr<Mesh>", "  m_FileID:int", "  m_PathID:SInt64",
                                        " m_EnlightenVertexStream:PPtr<Mesh>", "  m_FileID:int", "  m_PathID:SInt64"}));

    // The loaded renderer belongs to no game object. It gets both stream meshes back from the
    // stored data, but its drawn mesh stays 0 because that one comes from a filter and there is
    // none here.
    MeshRenderer* loadedRenderer = NewObject<MeshRenderer>();
    ASSERT_TRUE(ReadObject(WriteObject(renderer, kTransferSkipGameObjectLinks), *loadedRenderer, kTransferSkipGameObjectLinks));
    loadedRenderer->AwakeFromLoad(0);
    EXPECT_EQ(loadedRenderer->GetAdditionalVertexStreams(), &extra);
    EXPECT_EQ(loadedRenderer->GetEnlightenVertexStream(), &gi);
    EXPECT_EQ(loadedRenderer->GetMeshInstanceID(), 0);
    DestroyObjectWithChecks(loadedRenderer, 0);

    MeshFilter& filter = FilterOf(gameObject);
    TypeTree filterTree;
    BuildObjectTree(filter, filterTree, kTransferSkipGameObjectLinks);
    EXPECT_EQ(DescribeTree(filterTree), (std::vector<std::string>{"Base:MeshFilter", " m_Mesh:PPtr<Mesh>", "  m_FileID:int", "  m_PathID:SInt64"}));
    MeshFilter* loadedFilter = NewObject<MeshFilter>();
    ASSERT_TRUE(ReadObject(WriteObject(filter, kTransferSkipGameObjectLinks), *loadedFilter, kTransferSkipGameObjectLinks));
    // The id is already in place after the read alone. AwakeFromLoad is not called on this filter.
    EXPECT_EQ(loadedFilter->GetSharedMeshID(), extra.GetInstanceID());
    DestroyObjectWithChecks(loadedFilter, 0);
}

TEST_F(MeshRendererTest, FilledNodesCarryTheMeshDataUntilReleased)
{
    Mesh& drawn = NewMesh();
    Mesh& extra = NewMesh();
    GameObject& gameObject = NewGameObject(true, true);
    MeshRenderer& renderer = RendererOf(gameObject);
    // The pool is declared before the buffer that is initialised with it, so the buffer is
    // destroyed first.
    ScratchPagePool pool("mesh nodes", MemLabelId::TempAlloc);
    ScratchPageBuffer pageBuffer;
    pageBuffer.Initialize(pool);
    RenderNode nodes[2];
    RenderNodeRequest request;
    // Asks for the second of two nodes, so a fill that ignored the index and wrote to the first
    // would be noticed below, where nodes[1] is examined.
    request.nodeIndex = 1;
    request.pageBuffer = &pageBuffer;

    // Without a mesh there is nothing to draw and the result is -1. On success the result is the
    // index that was asked for.
    EXPECT_EQ(renderer.FillRenderNode(nodes, request), -1);

    FilterOf(gameObject).SetMesh(&drawn);
    renderer.SetAdditionalVertexStreams(&extra);
    ASSERT_EQ(renderer.FillRenderNode(nodes, request), 1);
    const RenderNode& node = nodes[1];
    EXPECT_EQ(node.meshIndex, drawn.GetMeshID());
    EXPECT_EQ(node.instanceID, renderer.GetInstanceID());
    // A new mesh is dirty until it is uploaded. Filling the node has done that, so the GPU data
    // checked below belongs to the current vertices.
    EXPECT_FALSE(drawn.IsDirty());
    ASSERT_NE(node.rendererData, nullptr);
    const auto& data = *static_cast<const MeshRenderNodeData*>(node.rendererData);
    EXPECT_EQ(data.sharedData[kDrawnMeshSlot], &drawn.GetSharedMeshData());
    EXPECT_EQ(data.sharedData[kAdditionalStreamsSlot], &extra.GetSharedMeshData());
    EXPECT_EQ(data.sharedData[kRealtimeGIStreamSlot], nullptr);
    EXPECT_EQ(data.vertexFormats[kDrawnMeshSlot], drawn.GetMeshVertexFormat());
    EXPECT_EQ(data.gpuData[kDrawnMeshSlot], &drawn.GetGpuMeshData());
    EXPECT_EQ(data.combinedStreams.vertexBuffers[0], drawn.GetGpuMeshData().m_VertexBuffers[0]);
    // One reference is the mesh's own and the second is held by the node. That keeps the data
    // alive for drawing even if the mesh changes or goes away before the node is released.
    EXPECT_EQ(drawn.GetSharedMeshData().GetReferenceCount(), 2);
    EXPECT_EQ(extra.GetGpuMeshData().GetReferenceCount(), 2);
    ASSERT_NE(node.drawCallbacks[2], nullptr);
    // Batches of mesh nodes go to the mesh batch draw; they may batch and be instanced.
    EXPECT_EQ(node.drawCallbacks[1], &DrawMeshBatchNodes);
    EXPECT_EQ(node.nodeOptions, kMeshNodeMayBatch | kMeshNodeMayInstance);

    // This callback gives back the node's references to the mesh data, so the counts return to 1.
    // ReleaseRenderNodeReferences is a separate step and comes after it; each filled node in these
    // tests goes through both.
    node.drawCallbacks[2](node, nullptr);
    EXPECT_EQ(drawn.GetSharedMeshData().GetReferenceCount(), 1);
    EXPECT_EQ(extra.GetSharedMeshData().GetReferenceCount(), 1);
    EXPECT_EQ(drawn.GetGpuMeshData().GetReferenceCount(), 1);
    ReleaseRenderNodeReferences(nodes[1]);

    // Vertices already in a static batch are never instanced.
    renderer.SetStaticBatchInfo(0, 1);
    request.nodeIndex = 0;
    ASSERT_EQ(renderer.FillRenderNode(nodes, request), 0);
    EXPECT_EQ(nodes[0].nodeOptions, kMeshNodeMayBatch);
    nodes[0].drawCallbacks[2](nodes[0], nullptr);
    ReleaseRenderNodeReferences(nodes[0]);
    pageBuffer.Clear();
}

TEST_F(MeshRendererTest, ExtraStreamMeshesChangedSinceTheirUploadAreUploadedForTheNode)
{
    struct Case
    {
        const char* name;
        // A pointer to the setter lets one test body cover both extra stream slots.
        void (MeshRenderer::*set)(Mesh*);
    };
    const Case cases[] = {{"additional streams", &MeshRenderer::SetAdditionalVertexStreams},
                          {"realtime GI stream", &MeshRenderer::SetEnlightenVertexStream}};
    for (const Case& c : cases)
    {
        Mesh& drawn = NewMesh();
        Mesh& extra = NewMesh();
        GameObject& gameObject = NewGameObject(true, true);
        MeshRenderer& renderer = RendererOf(gameObject);
        FilterOf(gameObject).SetMesh(&drawn);
        (renderer.*c.set)(&extra);
        ScratchPagePool pool("mesh nodes", MemLabelId::TempAlloc);
        ScratchPageBuffer pageBuffer;
        pageBuffer.Initialize(pool);
        RenderNodeRequest request;
        request.pageBuffer = &pageBuffer;
        // Once new, once edited after its first upload.
        for (int32_t pass = 0; pass < 2; ++pass)
        {
            // The z of the first vertex follows the pass, 0 and then 1, so the second pass uploads
            // different contents into a mesh that has been uploaded before.
            const float moved[] = {0, 0, float(pass), 1, 1, 0, 0, 1, 1};
            extra.SetVertices(moved, 3, 0);
            // Shows that the mesh really needs an upload at this point. Without it, the check
            // after the fill could pass for a mesh that had been clean all along.
            ASSERT_TRUE(extra.IsDirty());
            RenderNode node;
            ASSERT_EQ(renderer.FillRenderNode(&node, request), 0) << c.name;
            EXPECT_FALSE(extra.IsDirty()) << c.name << pass;
            const auto& data = *static_cast<const MeshRenderNodeData*>(node.rendererData);
            // Stream 0 comes from the drawn mesh and stream 1 from the extra one. This is an
            // ASSERT because the next line reads entry 1.
            ASSERT_EQ(data.combinedStreams.vertexStreamCount, 2u) << c.name << pass;
            EXPECT_EQ(data.combinedStreams.vertexBuffers[1], extra.GetGpuMeshData().m_VertexBuffers[0]) << c.name << pass;
            node.drawCallbacks[2](node, nullptr);
            ReleaseRenderNodeReferences(node);
        }
        pageBuffer.Clear();
    }
}

TEST_F(MeshRendererTest, WorldBoundsFollowTheTransformAndThePreviousMatrixTurnsOncePerFrame)
{
    Mesh& mesh = NewMesh({{0, 2}});
    GameObject& gameObject = NewGameObject(true, true);
    MeshRenderer& renderer = RendererOf(gameObject);
    FilterOf(gameObject).SetMesh(&mesh);
    RendererTypeUpdateTable& table = *GetRendererTypeUpdateTable();
    // Starts a frame of its own for the moves, so the frame in which the object was created does
    // not mix with the first of them.
    table.AdvanceFrameCounter();

    struct Move
    {
        // The previous matrix is replaced at the first update of a frame and then kept. The move
        // to 5 stays in the frame of the move to 3, so it keeps 3. The move to 6 opens a new frame
        // and takes over 5, and the move to 9 keeps that 5. The first row expects 3 as well, not
        // the origin the object was created at.
        Vector3f position;
        bool newFrame;
        float previousX;
    };
    // Two moves in one frame keep the previous matrix of the frame before.
    const Move moves[] = {{Vector3f(3, 0, 0), false, 3}, {Vector3f(5, 0, 0), false, 3}, {Vector3f(6, 0, 0), true, 5}, {Vector3f(9, 0, 0), false, 5}};
    for (const Move& move : moves)
    {
        if (move.newFrame)
            table.AdvanceFrameCounter();
        gameObject.GetTransform()->SetPosition(move.position);
        // Between the move and the reads this is the only call made on the renderer, so it comes
        // before the matrices are looked at. The mesh spans 0..2 with centre 1, so at position 3
        // the world centre is 4.
        const AABB& world = renderer.GetWorldAABB();
        EXPECT_FLOAT_EQ(world.m_Center.x, move.position.x + mesh.GetLocalAABB().m_Center.x) << move.position.x;
        EXPECT_FLOAT_EQ(world.m_Extent.x, mesh.GetLocalAABB().m_Extent.x) << move.position.x;
        EXPECT_FLOAT_EQ(renderer.GetRenderData().worldMatrix.Get(0, 3), move.position.x) << move.position.x;
        EXPECT_FLOAT_EQ(renderer.GetRenderData().previousWorldMatrix.Get(0, 3), move.previousX) << move.position.x;
    }
}

TEST_F(MeshRendererTest, TheSceneCountFollowsMeshRenderersInTheScene)
{
    // The count covers the whole process, so the test compares against the value it started from
    // instead of 0.
    const uint32_t before = MeshRenderer::GetSceneCount();
    GameObject& first = NewGameObject(true, true);
    // This object has no filter and so no mesh, yet its renderer counts as well. Being enabled on
    // an active object is what matters.
    NewGameObject(false, true);
    EXPECT_EQ(MeshRenderer::GetSceneCount(), before + 2);
    RendererOf(first).SetEnabled(false);
    EXPECT_EQ(MeshRenderer::GetSceneCount(), before + 1);
    RendererOf(first).SetEnabled(true);
    // The renderer was switched on again just before, so the drop by one is due to the game object
    // alone.
    first.Deactivate(0);
    EXPECT_EQ(MeshRenderer::GetSceneCount(), before + 1);
}

// Statically batched renderers draw in their batch root's space. The culling
// pass runs on the workers while another thread registers objects, so finding
// the root (by instance id) must not happen there.
TEST_F(MeshRendererTest, ACullingPassOnTheWorkersPlacesStaticBatchesInTheirRootsSpace)
{
    // Another test of the same process may have created the job system already, so it is created
    // only when there is none.
    if (!IsJobSystemCreated())
        JobSystem::CreateJobQueue("Job", "Worker", 4, true);
    Mesh& mesh = NewMesh({{0, 2}});
    GameObject& root = NewGameObject(false, false);
    root.GetTransform()->SetPosition(Vector3f(0, 100, 0));
    struct Case
    {
        GameObject* gameObject;
        bool batched;
        float expectedY;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 48; ++i)
    {
        // Every third renderer is not batched; every other batched one has a root that resolves to nothing.
        const bool batched = i % 3 != 0;
        // In every six indices, 0 and 3 are not batched, 2 and 4 have a missing root, and 1 and 5
        // have the real one. That makes 16 renderers of each kind among the 48, mixed closely in
        // index order.
        const bool rootMissing = batched && i % 2 == 0;
        GameObject& gameObject = NewGameObject(true, true);
        FilterOf(gameObject).SetMesh(&mesh);
        if (batched)
        {
            RendererOf(gameObject).SetStaticBatchInfo(0, 1);
            RendererOf(gameObject).SetStaticBatchRoot(rootMissing ? -7 : root.GetTransform()->GetInstanceID());
        }
        // The objects themselves sit at y = 5 and the root at y = 100. A batched renderer whose
        // root cannot be found is placed at the origin, y = 0, and not at its own position, so the
        // three outcomes cannot be confused.
        cases.push_back({ &gameObject, batched, !batched ? 5.0f : rootMissing ? 0.0f : 100.0f });
    }

    RendererTypeUpdateTable& table = *GetRendererTypeUpdateTable();
    for (int pass = 0; pass < 3; ++pass)
    {
        // Every object moves in every pass, as z follows the pass number, so each job has fresh
        // transforms to work on.
        for (size_t i = 0; i < cases.size(); ++i)
            cases[i].gameObject->GetTransform()->SetPosition(Vector3f(float(i), 5, float(pass)));
        // The job data is made on this thread before the loader starts. It is also checked before
        // then, because leaving the test with a running, unjoined std::thread would end the
        // process.
        RendererJobData* data = table.CreateBatchJobData(GetSceneRendererRegistry(), kRendererMesh);
        ASSERT_NE(data, nullptr);
        // Objects come and go on another thread while the job runs, as loading does.
        std::atomic<bool> stop{ false };
        std::thread loader([&stop] {
            while (!stop.load())
            {
                Object* object = Object::CreateOfType(LoadedElsewhere::GetTypeInfo(), &LoadedElsewhere::GetTypeInfo(), 0, MemLabelId::BaseObject,
                                                      kCreateObjectDefault);
                Object::DeleteUnderWriteLock(object);
            }
        });
        table.RunTypeJob(kRendererMesh, data);
        // The loader runs for the whole of the job and is joined before the job is finished. Its
        // flag and its thread are local to the pass, so the join must stay inside the loop.
        stop.store(true);
        loader.join();
        table.FinishTypeJob(kRendererMesh, data);
    }

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const MeshRenderer& renderer = RendererOf(*cases[i].gameObject);
        // The root and the origin both have x = 0, so a batched renderer shows 0 and the others
        // show their own index.
        const float x = cases[i].batched ? 0.0f : float(i);
        EXPECT_FLOAT_EQ(renderer.GetRenderData().worldMatrix.Get(1, 3), cases[i].expectedY) << i;
        EXPECT_FLOAT_EQ(renderer.GetRenderData().worldMatrix.Get(0, 3), x) << i;
        // The bounds stored in the scene must follow the same matrix as the render data. The
        // mesh's centre is at y = 0.5, so the three kinds give 5.5, 0.5 and 100.5.
        EXPECT_FLOAT_EQ(GetSceneRendererRegistry().GetBounds()[renderer.GetSceneHandle()].m_Center.y,
                        cases[i].expectedY + mesh.GetLocalAABB().m_Center.y)
            << i;
    }
}
