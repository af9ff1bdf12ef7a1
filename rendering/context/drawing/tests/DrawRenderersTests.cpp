// DrawRenderers over a culling result whose render nodes the test writes by
// hand: which (node, pass) records are selected by each filter, how each sort
// mode orders them, how they are split into draw jobs, and what the draw
// issues on a recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/jobs/JobBatch.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/LightmapDataHooks.h"
#include "rendering/camera/loops/forward/tests/LightmapVariantShader.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/drawing/DrawLightRanges.h"
#include "rendering/context/drawing/DrawRecordSelection.h"
#include "rendering/context/drawing/PreparedDraw.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/tests/PerDrawLayoutFixture.h"
#include "rendering/context/drawing/tests/SubMeshRecordingDevice.h"
#include "rendering/context/tests/BlockRecordingDevice.h"
#include "rendering/context/tests/DrawRecordingDevice.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "graphics/meshes/Mesh.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/tests/GiveNodeBlocks.h"

namespace
{
// One render node as a test writes it; x places it along the x axis.
struct NodeSpec
{
    float x = 0;
    std::vector<Material*> materials;
    // Tested as a bit of the filter's layer mask: layer 3 passes a mask of 1 << 3.
    int32_t layer = 0;
    uint32_t renderingLayerMask = 1;
    // Stored in the node's low flag word, which has 16 bits; a bit above 15 would be lost.
    uint32_t flags = 0;
    // With -1 the queue comes from the shader's tag, as the queue filter cases show: 2000 for the
    // opaque material and 3000 for the glass one.
    int32_t customQueue = -1;
    int32_t priority = 0;
    // This default counts as sorting layer 0: the filter range 0 to 0 keeps it and 1 to 1 drops
    // it. A greater key sorts later.
    uint32_t sortingKey = 0x80008000u;
    // Turned into transform type 4 by Scene; such a node draws with the front face flipped.
    bool negativeScale = false;
    float z = 5;
    // The fixture's one-triangle mesh when null.
    Mesh* mesh = nullptr;
};

// Both flags lie in the low 16 bits that Scene copies into a node: 0x200 for an object that moves
// and 0x400 for one with a motion mode.
constexpr uint32_t kMovingFlag = 1u << 9;
constexpr uint32_t kMotionVectorMode = 1u << 10;

// Scene builds the nodes, Record fills a request for them, and then a test either reads the
// prepared records (Prepare, Selected) or looks at what reaches the device (DrawThroughContext).
// Scene must come before Record, which copies the pointer to the current culling result. The
// fixture holds one scene at a time and deletes it in TearDown.
class DrawRenderersTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        // Read before the state is created on the next line, since afterwards it would never be
        // null. TearDown destroys the state only when this test was the one to create it.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        m_State = CreateGlobalShaderState();
        // Messages that are said once per process could already have been said by an earlier test,
        // which would hide them from the log checks here.
        ClearLogMessageOnce();
        m_Forward = ShaderTagNameToID("ForwardBase");
        m_Add = ShaderTagNameToID("ForwardAdd");
        m_Motion = ShaderTagNameToID("MotionVectors");
        // Installed before the shaders below get their programs, and removed in TearDown once the
        // objects of the test are gone.
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        // Three passes in the order the expected strings rely on: 0 is the forward base, 1 the
        // additional lights, 2 the motion vectors. The tags are upper case here while the ids come
        // from mixed case names; the two still match.
        opaque = &MaterialFor(WithPrograms(LoadQuietly(Named("Opaque", { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }),
                                                                          NormalPass("Add", { { "LIGHTMODE", "FORWARDADD" } }),
                                                                          NormalPass("Motion", { { "LIGHTMODE", "MOTIONVECTORS" } }) },
                                                                        { { "QUEUE", "Geometry" } }) }))));
        // One pass only, so the glass material has nothing to offer for the additional-light and
        // motion tags. Its queue is 3000 in the expected results.
        transparent = &MaterialFor(WithPrograms(LoadQuietly(Named("Glass", { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }) },
                                                                                          { { "QUEUE", "Transparent" } }) }))));
        // The mesh of every node that names none. Its GPU buffers must exist before a draw can use
        // them.
        m_Mesh = NewObject<Mesh>();
        FillTriangleMesh(*m_Mesh);
        m_Mesh->CreateMeshGpuBuffers();
        // Other fixtures of this program put fakes in these slots.
        m_SavedHooks = GetScriptableRenderContextHooks();
        ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
        // These four functions are the whole way from a context to the code under test:
        // DrawThroughContext reaches the preparation and the execution through them, while Prepare
        // calls the preparation directly.
        hooks.prepareDraw = &PrepareDrawRenderers;
        hooks.executeDraw = &ExecuteDrawRenderers;
        hooks.releaseDraw = &ReleaseDrawRenderers;
        hooks.preparedDrawHasDraws = &PreparedDrawHasDraws;
    }
    void TearDown() override
    {
        // The scene goes first, while the mesh its nodes refer to still exists. Tests that delete
        // their scene themselves leave null here.
        VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
        GetScriptableRenderContextHooks() = m_SavedHooks;
        DestroyObjectWithChecks(m_Mesh, 0);
        if (m_OwnsState)
            DestroyGlobalShaderState();
        SetCreateGpuProgramMetalHook(nullptr);
        MaterialTest::TearDown();
    }

    // Every pass gets a runnable vertex and fragment program, so that applying it succeeds and draws.
    static Shader& WithPrograms(Shader& shader)
    {
        // Covers the first sub-shader, the only one the shaders of these tests have.
        for (const SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
            for (int32_t stage : { 1, 2 })
                entry.pass->state.SetStageProgram(stage, SingleVariantProgram(stage, shader.GetKeywordSpace(), 0));
        return shader;
    }

    // A culling result whose snapshot holds these nodes, in order.
    CullResults& Scene(const std::vector<NodeSpec>& specs)
    {
        // Overwrites the pointer without deleting the scene before it: a test that calls this in a
        // loop has to delete the old one first.
        m_Results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
        m_Results->snapshot = VISTREL_NEW(RenderSceneSnapshot, MemLabelId::TempJobAlloc)(MemLabelId::TempJobAlloc);
        RenderNodeQueue& queue = m_Results->snapshot->mainQueue;
        // Every field a spec does not name keeps the value of a default node.
        queue.GetNodes().resize_initialized(specs.size(), RenderNode());
        for (size_t i = 0; i < specs.size(); ++i)
        {
            const NodeSpec& spec = specs[i];
            RenderNode& node = queue.GetNodes()[i];
            node.renderData.worldMatrix.SetTranslate(Vector3f(spec.x, 0, spec.z));
            // Equal matrices mean a node that has not moved; the motion test writes its own
            // previous matrices afterwards.
            node.renderData.previousWorldMatrix = node.renderData.worldMatrix;
            // Centred on the node's position, which is what the distance sorts are expected to
            // measure from: a node at z = 3 sorts as 3 away from a camera at the origin.
            node.renderData.worldAABB = AABB(Vector3f(spec.x, 0, spec.z), Vector3f(1, 1, 1));
            node.renderData.renderingLayerMask = spec.renderingLayerMask;
            node.renderData.rendererPriority = spec.priority;
            node.renderData.sortingData.key = spec.sortingKey;
            node.renderData.transformType = spec.negativeScale ? 4 : 0;
            node.layer = spec.layer;
            node.nodeFlagsLow = uint16_t(spec.flags);
            std::vector<RenderNodeMaterial>& slots = m_Slots.emplace_back();
            for (Material* material : spec.materials)
            {
                // Each slot takes a reference of its own, also when several slots name the same
                // material.
                material->GetSharedMaterialData()->Retain();
                slots.push_back({ material->GetSharedMaterialData(), spec.customQueue });
            }
            // Taken after the last push_back, since a growing vector may move its elements and
            // leave the node with a dangling pointer.
            node.materials = slots.data();
            node.materialCount = int32_t(slots.size());
            MeshRenderNodeData& mesh = m_MeshData.emplace_back();
            FillMeshRenderNodeData(mesh, spec.mesh != nullptr ? *spec.mesh : *m_Mesh, nullptr, nullptr);
            // The node keeps this address, so the mesh data has to stay where it is until the
            // scene is deleted.
            node.rendererData = &mesh;
            // Entry 2 is the release callback. Entry 1, the batch draw, stays at its default;
            // tests about batched or instanced draws set it themselves.
            node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        }
        // The queue keeps its count apart from the size of its node array, so both are set.
        queue.SetNodeCount(uint32_t(specs.size()));
        return *m_Results;
    }

    // A request that lets nearly everything through, for a test to narrow: without tags it asks
    // for the forward base pass. The result pointer is read now, so a record made before Scene
    // names the old scene or none. At most as many tags may be given as the record has slots, as
    // nothing checks the number.
    DrawRenderersRecord Record(std::vector<int32_t> tags = {}) const
    {
        DrawRenderersRecord record;
        record.cullResults = m_Results;
        // -1 marks a slot without a tag; the tags asked for then fill the slots from the front,
        // and their order is the order of a node's passes in the expected results.
        for (int32_t& tag : record.drawing.shaderPassTagIDs)
            tag = -1;
        if (tags.empty())
            tags = { m_Forward };
        for (size_t i = 0; i < tags.size(); ++i)
            record.drawing.shaderPassTagIDs[i] = tags[i];
        // With an identity view the view depth equals the world z, which keeps the expected orders
        // easy to work out.
        record.drawing.sorting.worldToCameraMatrix.SetIdentity();
        // Queues 0 to 5000, all layers, all rendering layers and the full 16-bit range of sorting
        // layers. A test with larger queues has to raise the upper bound.
        record.filtering.renderQueueLowerBound = 0;
        record.filtering.renderQueueUpperBound = 5000;
        record.filtering.layerMask = ~0u;
        record.filtering.renderingLayerMask = ~0u;
        record.filtering.sortingLayerLowerBound = -32768;
        record.filtering.sortingLayerUpperBound = 32767;
        return record;
    }

    // The caller owns the result and ends it with ReleaseDrawRenderers or, when it is to be drawn,
    // with ExecuteDrawRenderers, which releases it as well. The result is null for a scene without
    // nodes.
    static ScriptableRenderContextArg* Prepare(const DrawRenderersRecord& record)
    {
        JobBatch batch;
        ScriptableRenderContextArg* draw = PrepareDrawRenderers(record, batch);
        // The preparation only adds its jobs to the batch; they run once the batch is kicked, so
        // this has to happen before anyone asks for the records.
        JobBatchKick(batch);
        return draw;
    }

    // "node/pass" of each selected record, in the sorted order.
    static std::string Selected(const DrawRenderersRecord& record)
    {
        // Three outcomes are told apart: "none" when there was no draw to prepare, "empty" when a
        // draw was prepared but no record was selected, and otherwise a list such as "0/0 1/1" for
        // pass 0 of node 0 and pass 1 of node 1.
        ScriptableRenderContextArg* draw = Prepare(record);
        if (draw == nullptr)
            return "none";
        // Asked before the loop reads the records, which the jobs have only finished writing once
        // this answers.
        std::string text = PreparedDrawHasDraws(*draw) ? "" : "empty";
        for (const DrawSortRecord& r : draw->records)
            text += (text.empty() ? "" : " ") + std::to_string(r.nodeIndex) + "/" + std::to_string(r.passIndex);
        ReleaseDrawRenderers(draw);
        return text;
    }

    // Runs the request through a real context and returns what the device noted. The calls are
    // cleared first, so that two draws in one test can be compared on their own.
    std::vector<std::string> DrawThroughContext(const DrawRenderersRecord& record)
    {
        m_Device.calls.clear();
        ScriptableRenderContext context;
        context.DrawRenderers(record);
        context.ExecuteCommands();
        return m_Device.calls;
    }

    Material* opaque = nullptr;
    Material* transparent = nullptr;
    int32_t m_Forward = 0, m_Add = 0, m_Motion = 0;
    DrawRecordingDevice m_Device;
    // Declared after the device it refers to, so it is built later and ended earlier: the current
    // device never outlives its object.
    CurrentGfxDeviceScope m_Scope{ m_Device };
    CullResults* m_Results = nullptr;

private:
    bool m_OwnsState = false;
    ScriptableRenderContextHooks m_SavedHooks;
    GlobalShaderState* m_State = nullptr;
    Mesh* m_Mesh = nullptr;
    // Deques, because the nodes point at their elements and a deque does not move them when it
    // grows at the end. Neither is cleared between scenes, so the pointers of an earlier scene
    // stay valid too.
    std::deque<std::vector<RenderNodeMaterial>> m_Slots;
    std::deque<MeshRenderNodeData> m_MeshData;
};
}

TEST_F(DrawRenderersTest, FiltersSelectByQueueRangeLayerMaskRenderingLayerMaskSortingLayerAndPassTags)
{
    // Each node differs from node 0 in one way, so a filter that goes wrong shows up as one entry
    // too many or too few. Node 4 only casts shadows and must be missing from every expected list.
    Scene({ { .materials = { opaque } },
            { .materials = { opaque }, .layer = 3 },
            { .materials = { transparent } },
            { .materials = { opaque }, .renderingLayerMask = 2 },
            { .materials = { opaque }, .flags = 0xC0 }, // shadows only
            { .materials = { opaque }, .customQueue = 2450 } });
    struct Case
    {
        const char* name;
        void (*edit)(DrawRenderersRecord&);
        std::vector<int32_t> tags;
        std::string expected;
    };
    const int32_t unknown = ShaderTagNameToID("NoSuchPass");
    // The lower and upper bounds are both inclusive: 2000 to 2000 keeps the three opaque nodes in
    // queue 2000, and from 2001 on the glass node (3000) and the one with queue 2450 remain.
    // Asking for two tags gives two records for one node, in the order of the tags.
    const Case cases[] = {
        { "everything", [](DrawRenderersRecord&) {}, {}, "0/0 1/0 2/0 3/0 5/0" },
        { "queue 2000 only", [](DrawRenderersRecord& r) { r.filtering.renderQueueLowerBound = r.filtering.renderQueueUpperBound = 2000; }, {},
          "0/0 1/0 3/0" },
        { "queues above 2000", [](DrawRenderersRecord& r) { r.filtering.renderQueueLowerBound = 2001; }, {}, "2/0 5/0" },
        { "layer 3", [](DrawRenderersRecord& r) { r.filtering.layerMask = 1u << 3; }, {}, "1/0" },
        { "rendering layer 2", [](DrawRenderersRecord& r) { r.filtering.renderingLayerMask = 2; }, {}, "3/0" },
        { "rendering layer 1", [](DrawRenderersRecord& r) { r.filtering.renderingLayerMask = 1; }, {}, "0/0 1/0 2/0 5/0" },
        { "default sorting layer only", [](DrawRenderersRecord& r) { r.filtering.sortingLayerLowerBound = r.filtering.sortingLayerUpperBound = 0; },
          {}, "0/0 1/0 2/0 3/0 5/0" },
        { "another sorting layer", [](DrawRenderersRecord& r) { r.filtering.sortingLayerLowerBound = r.filtering.sortingLayerUpperBound = 1; },
          {}, "empty" },
        { "two pass tags", [](DrawRenderersRecord& r) { r.filtering.layerMask = 1u << 3; }, { m_Forward, m_Add }, "1/0 1/1" },
        { "a tag no shader has", [](DrawRenderersRecord&) {}, { unknown }, "empty" },
    };
    for (const Case& c : cases)
    {
        // A fresh record for each case, so that the edits do not add up.
        DrawRenderersRecord record = Record(c.tags);
        c.edit(record);
        EXPECT_EQ(Selected(record), c.expected) << c.name;
    }
}

TEST_F(DrawRenderersTest, DisabledPassesAndMotionVectorsFollowTheObjectsMotion)
{
    // Further materials of the opaque shader, so that disabling a pass touches these two and not
    // the material the other nodes use.
    Material& noForward = MaterialFor(*opaque->GetShader());
    noForward.GetSharedMaterialData()->disabledPasses.push_back(m_Forward);
    Material& noMotion = MaterialFor(*opaque->GetShader());
    noMotion.GetSharedMaterialData()->disabledPasses.push_back(m_Motion);
    // Movement and motion mode are separate flags: a node can have a motion mode and still stand
    // still, as nodes 4 and 5 do. The cases below depend on that difference.
    Scene({ { .materials = { opaque } },                                              // 0 static
            { .materials = { opaque }, .flags = kMovingFlag | kMotionVectorMode },    // 1 moving
            { .materials = { &noForward } },                                          // 2
            { .materials = { &noMotion }, .flags = kMovingFlag | kMotionVectorMode }, // 3 moving, motion disabled
            { .materials = { &noMotion }, .flags = kMotionVectorMode },               // 4 static, motion disabled
            { .materials = { opaque }, .flags = kMotionVectorMode } });               // 5 static, motion enabled
    struct Case
    {
        const char* name;
        std::vector<int32_t> tags;
        uint32_t perObjectData;
        bool excludeMotionObjects;
        std::string expected;
    };
    // Node 3 keeps its motion pass although its material disables it, because it moves; node 4
    // stands still and loses it. When motion objects are excluded, nodes 1 and 3 go because they
    // move and node 5 because its motion pass is on, while node 2 has no forward pass anyway: 0
    // and 4 are left.
    const Case cases[] = {
        { "forward skips the material that disables it", { m_Forward }, 0, false, "0/0 1/0 3/0 4/0 5/0" },
        { "a disabled motion pass still draws on a moving object", { m_Motion }, 0, false, "0/2 1/2 2/2 3/2 5/2" },
        { "per-object motion keeps objects with a motion mode only", { m_Motion }, 0x20, false, "1/2 3/2 5/2" },
        { "excluding motion objects keeps static ones whose motion pass is off", { m_Forward }, 0, true, "0/0 4/0" },
    };
    for (const Case& c : cases)
    {
        DrawRenderersRecord record = Record(c.tags);
        // The value 0x20 asks for motion vectors per object, which narrows the selection to nodes
        // with a motion mode.
        record.drawing.perObjectData = c.perObjectData;
        record.filtering.excludeMotionVectorObjects = c.excludeMotionObjects ? 1 : 0;
        EXPECT_EQ(Selected(record), c.expected) << c.name;
    }
}

TEST_F(DrawRenderersTest, OverrideAndFallbackMaterialsReplaceWhatIsDrawnButNotTheQueue)
{
    // With its forward pass disabled this material selects nothing by itself. That leaves the two
    // nodes using it to the fallback, and keeps them out of the override case.
    Material& noPasses = MaterialFor(*opaque->GetShader());
    noPasses.GetSharedMaterialData()->disabledPasses.push_back(m_Forward);
    Scene({ { .materials = { transparent } }, { .materials = { &noPasses }, .flags = kMovingFlag }, { .materials = { &noPasses } } });

    DrawRenderersRecord record = Record();
    record.drawing.overrideMaterialInstanceID = opaque->GetInstanceID();
    // Pass 1 of the override is the additional-light pass, so a record that still showed pass 0
    // would reveal that the node's own pass had been kept.
    record.drawing.overrideMaterialPassIndex = 1;
    ScriptableRenderContextArg* draw = Prepare(record);
    ASSERT_TRUE(PreparedDrawHasDraws(*draw));
    ASSERT_EQ(draw->records.size(), 1u) << "only the glass node has a pass to replace";
    // The record names the override's shared data but keeps queue 3000 of the glass material:
    // filtering and sorting by queue go on as if nothing had been replaced.
    EXPECT_EQ(draw->records[0].material, opaque->GetSharedMaterialData());
    EXPECT_EQ(draw->records[0].passIndex, 1);
    EXPECT_EQ(draw->records[0].renderQueue, 3000) << "the node's own material's queue";
    ReleaseDrawRenderers(draw);

    // The override shader has passes 0 to 2, so 3 is the first index out of range. It selects
    // nothing instead of falling back to another pass.
    record.drawing.overrideMaterialPassIndex = 3;
    EXPECT_EQ(Selected(record), "empty") << "a pass beyond the override shader's passes";

    // Starts over, which drops the override from the record.
    record = Record();
    record.drawing.fallbackMaterialInstanceID = opaque->GetInstanceID();
    // Node 0 draws with its own pass. Nodes 1 and 2 both lack one, and only the moving node 1 gets
    // the fallback.
    EXPECT_EQ(Selected(record), "0/0 1/0") << "the fallback draws the moving node only";
    // No object has this id, so the selection is the same as with no fallback at all.
    record.drawing.fallbackMaterialInstanceID = 123456;
    EXPECT_EQ(Selected(record), "0/0") << "an id that names nothing is ignored";
}

TEST_F(DrawRenderersTest, EachSortModeOrdersTheRecords)
{
    // Distances from the camera at the origin: 3, 1, 2 along z.
    Scene({ { .materials = { opaque }, .priority = 2, .sortingKey = 0x80018000u, .z = 3 },
            { .materials = { transparent }, .priority = 0, .sortingKey = 0x80008000u, .z = 1 },
            { .materials = { opaque }, .priority = 1, .sortingKey = 0x80008001u, .z = 2 } });
    struct Case
    {
        const char* name;
        uint32_t criteria;
        int32_t metric;
        std::string expected;
    };
    // Smaller distance keys draw first. In perspective the key is the negated square, here -9, -1
    // and -4, giving 0, 2, 1. In orthographic it is the view z itself, 3, 1 and 2, giving 1, 2, 0.
    // Along the custom axis it is -3, -1 and -2, giving 0, 2, 1 again. Nodes 0 and 2 share queue
    // 2000, so under the queue alone they keep their node order.
    const Case cases[] = {
        { "none: node order", 0, 0, "0/0 1/0 2/0" },
        { "sorting layer", kSortBySortingLayer, 0, "1/0 2/0 0/0" },
        { "render queue", kSortByRenderQueue, 0, "0/0 2/0 1/0" },
        { "renderer priority", kSortByRendererPriority, 0, "1/0 2/0 0/0" },
        { "back to front, perspective", kSortBackToFront, 0, "0/0 2/0 1/0" },
        { "back to front, orthographic", kSortBackToFront, 1, "1/0 2/0 0/0" }, // view z grows away: identity view
        { "back to front, custom axis", kSortBackToFront, 2, "0/0 2/0 1/0" },
        { "quantized front to back", kSortQuantizedFrontToBack, 0, "1/0 2/0 0/0" },
        { "queue, then back to front", kSortByRenderQueue | kSortBackToFront, 0, "0/0 2/0 1/0" },
    };
    for (const Case& c : cases)
    {
        DrawRenderersRecord record = Record();
        record.drawing.sorting.criteria = c.criteria;
        record.drawing.sorting.distanceMetric = c.metric;
        // Read only by the custom axis metric, so setting it for every case does no harm.
        record.drawing.sorting.customAxis = Vector3f(0, 0, 1);
        EXPECT_EQ(Selected(record), c.expected) << c.name;
    }
}

// Of two nodes that tie on every key, the one with a light-probe proxy volume
// must not take the other's place: the canvas order is 0 for both.
TEST_F(DrawRenderersTest, ALightProbeProxyVolumeIndexDoesNotReorderNodesThatTieOtherwise)
{
    Scene({ { .materials = { opaque } }, { .materials = { opaque } } });
    // The list inside the snapshot itself, so what the loop writes is what the preparation reads.
    dynamic_array<RenderNode>& nodes = m_Results->snapshot->mainQueue.GetNodes();
    // The indices a node's probe fill leaves: a found volume (0) or none (-1).
    struct Case
    {
        uint32_t criteria;
        uint32_t first, second;
    };
    // The two cases catch both ways of misreading the index as an order. Read as signed, the -1 of
    // the first case would put node 1 in front; read as unsigned, the large value of the second
    // case would do the same.
    const Case cases[] = { { kSortByCanvasOrder, 0, 0xFFFFFFFFu }, { kSortBackToFront, 0xFFFFFFFFu, 0 } };
    for (const Case& c : cases)
    {
        nodes[0].lightProbeProxyVolumeIndex = c.first;
        nodes[1].lightProbeProxyVolumeIndex = c.second;
        DrawRenderersRecord record = Record();
        record.drawing.sorting.criteria = c.criteria;
        EXPECT_EQ(Selected(record), "0/0 1/0") << "criteria " << c.criteria;
    }
}

// The record keeps a queue in 16 bits: a larger one a script's range lets
// through still sorts after the lower queues instead of wrapping around.
TEST_F(DrawRenderersTest, QueuesPastTheRecordsRangeSortAfterTheLowerOnes)
{
    // Chosen by how they would wrap in a signed 16-bit field: 32768 and 40000 turn negative, 68536
    // turns into 3000 and would tie with the other node, and the largest 32-bit value turns into
    // -1. Each would put node 0 first.
    for (int32_t queue : { 32768, 40000, 68536, 2147483647 })
    {
        SCOPED_TRACE(queue);
        // Scene is about to overwrite the pointer. In the first round it is still null.
        VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
        Scene({ { .materials = { opaque }, .customQueue = queue }, { .materials = { opaque }, .customQueue = 3000 } });
        DrawRenderersRecord record = Record();
        // The usual bound of 5000 would filter these nodes out before the sort sees them.
        record.filtering.renderQueueUpperBound = 2147483647;
        record.drawing.sorting.criteria = kSortByRenderQueue;
        EXPECT_EQ(Selected(record), "1/0 0/0");
    }
}

// Nothing bounds a renderer's material count: slots past what 16 bits hold
// still draw in slot order, not tied with or ahead of the first slots.
TEST_F(DrawRenderersTest, SlotsOfARendererWithManyMaterialsDrawInSlotOrder)
{
    // The last slot index is 32769, two past the largest signed 16-bit value; kept in such a
    // field, slot 32768 would turn into -32768 and move to the front.
    constexpr int32_t kSlots = 32770;
    Scene({ { .materials = std::vector<Material*>(kSlots, opaque) } });
    // All slots belong to one node, so they tie on distance as well as on no criteria at all, and
    // only the slot index can put them in order.
    for (uint32_t criteria : { 0u, uint32_t(kSortBackToFront) })
    {
        SCOPED_TRACE(criteria);
        DrawRenderersRecord record = Record();
        record.drawing.sorting.criteria = criteria;
        ScriptableRenderContextArg* draw = Prepare(record);
        ASSERT_NE(draw, nullptr);
        ASSERT_EQ(draw->records.size(), size_t(kSlots));
        // Counted instead of checked one by one, so that a broken order reports one number and not
        // thousands of failures.
        size_t misplaced = 0;
        for (size_t i = 0; i < draw->records.size(); ++i)
            misplaced += draw->records[i].subMeshIndex != i;
        EXPECT_EQ(misplaced, 0u);
        ReleaseDrawRenderers(draw);
    }
}

TEST(DrawSortDistance, PerspectiveOrthographicAndCustomAxisWithOffsets)
{
    SortingSettings sorting;
    sorting.worldToCameraMatrix.SetIdentity();
    sorting.cameraPosition = Vector3f(0, 0, 0);
    sorting.customAxis = Vector3f(1, 0, 0);
    struct Case
    {
        int32_t metric;
        Vector3f position;
        float offset;
        float expected;
    };
    // The point (0, 3, 4) is 5 away: without an offset the key is -25, and an offset of 1 gives
    // -(5 + 1) squared, -36. An offset of -7 leaves -2, whose square keeps a positive sign, 4. For
    // the orthographic metric the offset is taken off the view z, -4 - 2 = -6, and for the custom
    // axis off the negated x, -2 - 1 = -3.
    const Case cases[] = {
        { 0, { 0, 3, 4 }, 0, -25 },
        { 0, { 0, 3, 4 }, 1, -36 },
        { 0, { 0, 3, 4 }, -7, 4 }, // an offset past the object: positive, after every other object
        { 1, { 0, 3, -4 }, 0, -4 },
        { 1, { 0, 3, -4 }, 2, -6 },
        { 2, { 2, 3, 4 }, 0, -2 },
        { 2, { 2, 3, 4 }, 1, -3 },
    };
    for (const Case& c : cases)
    {
        sorting.distanceMetric = c.metric;
        EXPECT_FLOAT_EQ(ComputeDrawSortDistance(sorting, c.position, c.offset), c.expected) << c.metric << " " << c.offset;
    }
}

TEST_F(DrawRenderersTest, RecordsAreSplitIntoContiguousJobRangesForEveryWorkerCount)
{
    // With two tags each node gives two records, so 6,000 are shared out.
    std::vector<NodeSpec> specs(3000, NodeSpec{ .materials = { opaque } });
    Scene(specs);
    // The same request for each worker count: without workers there is one range, and otherwise
    // one per worker up to 16.
    ForEachJobWorkerCount({ 0, 2, 8 }, [&](int32_t workers) {
        ScriptableRenderContextArg* draw = Prepare(Record({ m_Forward, m_Add }));
        ASSERT_TRUE(PreparedDrawHasDraws(*draw));
        const uint64_t total = draw->records.size();
        EXPECT_EQ(total, 6000u);
        EXPECT_EQ(draw->jobCount, workers == 0 ? 1 : std::min(workers, 16)) << workers;
        // Each range has to start where the last one ended, so no record is drawn twice or left
        // out.
        uint64_t next = 0;
        for (int32_t i = 0; i < draw->jobCount; ++i)
        {
            const JobBlock& range = draw->ranges[i];
            EXPECT_EQ(range.start, next) << workers;
            // Every range but the last holds the total divided by the job count, rounded up, which
            // is 750 for 8 jobs. The last takes what is left, so it is covered by the sum at the
            // end.
            if (i + 1 < draw->jobCount)
            {
                EXPECT_EQ(range.count, (total + uint64_t(draw->jobCount) - 1) / uint64_t(draw->jobCount)) << workers;
            }
            next += range.count;
        }
        EXPECT_EQ(next, total) << workers;
        ReleaseDrawRenderers(draw);
    });
}

TEST_F(DrawRenderersTest, MissingCullResultsOrNodesDrawNothing)
{
    // No scene exists yet, so nothing but the missing result can be the reason for drawing
    // nothing.
    DrawRenderersRecord record = Record();
    record.cullResults = nullptr;
    EXPECT_EQ(DrawThroughContext(record), std::vector<std::string>());
    EXPECT_TRUE(m_Log.Contains("A valid CullResults must be assigned to DrawRenderers"));

    // Without this the message of the first half would still be in the log and fail the last
    // check.
    m_Log.Clear();
    // A valid result with no nodes is an ordinary case: the preparation returns null and logs
    // nothing.
    Scene({});
    EXPECT_EQ(Selected(Record()), "none");
    EXPECT_FALSE(m_Log.Contains("CullResults"));
}

TEST_F(DrawRenderersTest, DrawsObjectByObjectApplyingThePassOnlyWhenItChanges)
{
    Scene({ { .x = 1, .materials = { opaque } },
            { .x = 2, .materials = { opaque } },
            { .x = 3, .materials = { opaque }, .negativeScale = true },
            { .x = 4, .materials = { opaque } },
            { .x = 5, .materials = { transparent } } });
    // Nodes 1 and 2 share one pass. The mirrored node 3 needs its own, node 4 needs another to
    // turn the winding back, and the glass node changes the material. The number after "World" is
    // the node's x.
    const std::vector<std::string> expected = { "SetPass", "World 1", "Draw", "World 2", "Draw", "SetPass", "World 3", "Draw",
                                                "SetPass", "World 4", "Draw", "SetPass", "World 5", "Draw" };
    EXPECT_EQ(DrawThroughContext(Record()), expected) << "negative scale re-applies the pass";

    DrawRenderersRecord twoPasses = Record({ m_Forward, m_Add });
    // Drops the glass node, which leaves four nodes with two passes each: 8 draws.
    twoPasses.filtering.renderQueueUpperBound = 2000;
    const std::vector<std::string> drawn = DrawThroughContext(twoPasses);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "SetPass"), 8) << "a node's passes alternate, so each is applied";
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "Draw"), 8);
}

// A mirrored node's draw flips the winding for itself only: what the pipeline
// draws after DrawRenderers without a node of its own (a blit, an immediate
// draw) must not be culled on the wrong side.
TEST_F(DrawRenderersTest, TheDrawEndsAMirroredNodesFlip)
{
    // Remembers the last winding that was set and whether it was ever flipped. The second value is
    // needed because a draw that never flipped at all would also end unflipped.
    class WindingDevice : public DrawRecordingDevice
    {
    public:
        void SetFrontFaceFlip(bool flip) override
        {
            DrawRecordingDevice::SetFrontFaceFlip(flip);
            flipped = flip;
            everFlipped |= flip;
        }
        bool flipped = false;
        bool everFlipped = false;
    };
    // The mirrored node comes last, so no later node can turn the winding back: the end of the
    // draw has to do it.
    Scene({ { .x = 1, .materials = { opaque } }, { .x = 2, .materials = { opaque }, .negativeScale = true } });
    WindingDevice device;
    {
        // Takes the place of the fixture's device for this block.
        const CurrentGfxDeviceScope current(device);
        ScriptableRenderContext context;
        context.DrawRenderers(Record());
        context.ExecuteCommands();
    }
    EXPECT_TRUE(device.everFlipped);
    EXPECT_FALSE(device.flipped);
}

TEST_F(DrawRenderersTest, DrawsOfOneCullKeepItsSnapshotAliveUntilBothAreReleased)
{
    CullResults& results = Scene({ { .materials = { opaque } } });
    ScriptableRenderContextArg* first = Prepare(Record());
    ScriptableRenderContextArg* second = Prepare(Record());
    // One reference belongs to the culling result and one to each prepared draw.
    EXPECT_EQ(results.snapshot->GetRefCount(), 3);
    ReleaseDrawRenderers(first);
    EXPECT_EQ(results.snapshot->GetRefCount(), 2);
    // Executing releases the draw as well, so it must not be released again; only the reference of
    // the result remains.
    ExecuteDrawRenderers(*second);
    EXPECT_EQ(results.snapshot->GetRefCount(), 1);
}

TEST(DrawLightRanges, TheMainLightReachesANodeOfItsCullingMaskUnlessBakedOnlyOnALightmap)
{
    struct Case
    {
        int32_t mask;
        int32_t bakeCategory;
        int32_t layer;
        bool lightmapped;
        bool expected;
    };
    // A node is lit when the bit of its layer is set in the light's mask. Bake category 2 takes
    // the light away from lightmapped nodes, while category 1 leaves it. Layer 40 has no bit in a
    // 32-bit mask, so even a mask with all bits set does not reach it.
    const Case cases[] = {
        { 1 << 3, 0, 3, false, true },   { 1 << 3, 0, 4, false, false }, { ~0, 2, 0, true, false },
        { ~0, 2, 0, false, true },       { ~0, 1, 0, true, true },       { ~0, 0, 40, false, false },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(MainLightAffectsNode(c.mask, c.bakeCategory, c.layer, c.lightmapped), c.expected)
            << c.mask << " " << c.bakeCategory << " " << c.layer << " " << c.lightmapped;
    }
}

namespace
{
// Notes with every draw the light values the device holds, and every batch.
class LightValueRecordingDevice : public DrawRecordingDevice
{
public:
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        // Vector 115 holds where the node's entries start, how many there are and whether the main
        // light reaches it. Vectors 116 and 117 hold its first eight light indices. The values are
        // read at the draw, so whatever a former node left there shows up too.
        const Vector4f* v = GetTransformState().builtins.vectors;
        calls.push_back(FormatToString("Draw data %g %g %g indices %g %g %g %g / %g %g %g %g", v[115].x, v[115].y, v[115].z, v[116].x, v[116].y,
                                       v[116].z, v[116].w, v[117].x, v[117].y, v[117].z, v[117].w)
                            .c_str());
    }
    // A batch is noted by its number of draws only. It is finished last, after its contents have
    // been read.
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override
    {
        calls.push_back(FormatToString("Batch %d", batch.drawCount).c_str());
        FinishDrawBuffersBatch(batch);
    }
};

class DrawRenderersValuesTest : public DrawRenderersTest
{
protected:
    // Like DrawThroughContext, but on the device that notes the light values; the scope puts the
    // fixture's device back on return.
    std::vector<std::string> Draws(const DrawRenderersRecord& record)
    {
        m_Values.calls.clear();
        CurrentGfxDeviceScope scope(m_Values);
        ScriptableRenderContext context;
        context.DrawRenderers(record);
        context.ExecuteCommands();
        return m_Values.calls;
    }

    // Hands each node of the scene its list of active-light indices.
    void GiveLights(CullResults& results, const std::vector<std::vector<int32_t>>& lists, int32_t lightCount, int32_t mainMask)
    {
        // The lists are laid out one after the other, with n + 1 offsets for n nodes: node i owns
        // the entries from offset i up to offset i + 1. Everything is appended, so call this once
        // per scene and with one list per node. There must be at least one light, as light 0 gets
        // the mask.
        RenderSceneSnapshot& snapshot = *results.snapshot;
        snapshot.lights.activeLights.resize_initialized(size_t(lightCount), ActiveLight());
        snapshot.lights.activeLights[0].cullingMask = mainMask;
        PerObjectLists& out = snapshot.perObjectLists;
        out.lightOffsets.push_back(0);
        for (const std::vector<int32_t>& list : lists)
        {
            for (int32_t light : list)
                out.lightEntries.push_back({ light, 1.0f });
            // The end of this node's range and the start of the next; an empty list repeats the
            // offset before it.
            out.lightOffsets.push_back(uint32_t(out.lightEntries.size()));
        }
    }

    // The opaque shader as a batching analysis leaves a compatible one.
    void MakeOpaqueBatchable()
    {
        // Works on the shader, so every material made from it becomes batchable, not just the
        // opaque one. It needs the programs that SetUp has given each pass, because both stages of
        // every pass have to carry bindings.
        Shader& shader = *opaque->GetShader();
        SubShader& subShader = *shader.GetRuntimeShader()->subShaders[0];
        subShader.batchingCode = 0;
        for (const SubShaderPassEntry& entry : subShader.passes)
            for (int32_t stage : { 1, 2 })
                entry.pass->state.programs[stage]->GetSubProgram(0)->StoreBatchingBindings(ProgramBatchingBindings{}, shader.GetInstanceID(),
                                                                                           nullptr, 0);
    }

    LightValueRecordingDevice m_Values;
};
}

TEST_F(DrawRenderersValuesTest, TheStandardPathWritesANodesLightsOnlyWhenTheyDifferFromThePreviousNodes)
{
    CullResults& results = Scene({ { .x = 1, .materials = { opaque } },
                                   { .x = 2, .materials = { opaque } },
                                   { .x = 3, .materials = { opaque } },
                                   { .x = 4, .materials = { opaque }, .layer = 5 } });
    // Ten active lights, as the third list names 0 to 9. The main light's mask of 1 reaches layer
    // 0 but not layer 5 of the last node.
    GiveLights(results, { { 3, 1 }, { 1, 3 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, {} }, 10, 1);
    struct Case
    {
        const char* name;
        uint32_t perObjectData;
        std::vector<std::string> expected;
    };
    // Node 2 starts at entry 2 and node 3 at 4; the latter has 10 lights but room for eight
    // indices. Node 4 starts at 14 with none, and its main light value is 0 because of its layer.
    // Up to four lights only the first index vector is written, which is why 4 5 6 7 still stands
    // in the second one there.
    const Case cases[] = {
        { "light data and indices",
          0x10 | 0x40,
          { "SetPass", "World 1", "Draw data 0 2 1 indices 3 1 0 0 / 0 0 0 0", "World 2", "Draw data 2 2 1 indices 1 3 0 0 / 0 0 0 0", "World 3",
            "Draw data 4 10 1 indices 0 1 2 3 / 4 5 6 7", "World 4", "Draw data 14 0 0 indices 0 0 0 0 / 4 5 6 7" } },
        { "light data alone",
          0x10,
          { "SetPass", "World 1", "Draw data 0 2 1 indices 0 0 0 0 / 0 0 0 0", "World 2", "Draw data 2 2 1 indices 0 0 0 0 / 0 0 0 0", "World 3",
            "Draw data 4 10 1 indices 0 0 0 0 / 0 0 0 0", "World 4", "Draw data 14 0 0 indices 0 0 0 0 / 0 0 0 0" } },
        { "neither",
          0,
          { "SetPass", "World 1", "Draw data 0 0 0 indices 0 0 0 0 / 0 0 0 0", "World 2", "Draw data 0 0 0 indices 0 0 0 0 / 0 0 0 0", "World 3",
            "Draw data 0 0 0 indices 0 0 0 0 / 0 0 0 0", "World 4", "Draw data 0 0 0 indices 0 0 0 0 / 0 0 0 0" } },
    };
    for (const Case& c : cases)
    {
        // The device keeps its values from one draw to the next, so without this a case would
        // start with the numbers of the one before.
        for (Vector4f& value : m_Values.GetTransformState().builtins.vectors)
            value = Vector4f(0, 0, 0, 0);
        DrawRenderersRecord record = Record();
        record.drawing.perObjectData = c.perObjectData;
        // Light 0, the one that GiveLights gave the culling mask to.
        record.drawing.mainLightIndex = 0;
        EXPECT_EQ(Draws(record), c.expected) << c.name;
    }
}

// A pipeline lights an object with the first of its lights up to its own
// per-object limit: a node whose lights are the previous node's in another
// order must get its own order, or a limit below the count lights it with the
// previous node's most important lights instead of its own.
TEST_F(DrawRenderersValuesTest, TheStandardPathWritesANodesLightsInItsOwnOrder)
{
    // Node pairs one after the other; each pair's first list differs in length from the pair before.
    struct Case
    {
        const char* name;
        std::vector<int32_t> first, second;
        const char* secondDraw;
    };
    // The start of a range adds up the lists before it: the fourth list starts at 2 + 2 + 5 = 9
    // and the sixth at 22. In the last pair the second range would start at 33, but its entries
    // equal the first's, so nothing is written and 30 stands. The 4 5 7 6 behind it is left over
    // from the eight lights.
    const Case cases[] = {
        { "two lights swapped", { 3, 1 }, { 1, 3 }, "Draw data 2 2 1 indices 1 3 0 0 / 0 0 0 0" },
        { "five lights reversed", { 0, 1, 2, 3, 4 }, { 4, 3, 2, 1, 0 }, "Draw data 9 5 1 indices 4 3 2 1 / 0 0 0 0" },
        { "eight lights, two swapped", { 0, 1, 2, 3, 4, 5, 6, 7 }, { 0, 1, 2, 3, 4, 5, 7, 6 }, "Draw data 22 8 1 indices 0 1 2 3 / 4 5 7 6" },
        // Nothing to write: the first node's values stand, its range holding the same entries.
        { "the same order", { 2, 0, 1 }, { 2, 0, 1 }, "Draw data 30 3 1 indices 2 0 1 0 / 4 5 7 6" },
    };
    std::vector<NodeSpec> nodes;
    std::vector<std::vector<int32_t>> lists;
    for (const Case& c : cases)
        for (const std::vector<int32_t>* list : { &c.first, &c.second })
        {
            // The position grows with the index, so each node notes a "World" number of its own.
            nodes.push_back({ .x = float(nodes.size() + 1), .materials = { opaque } });
            lists.push_back(*list);
        }
    CullResults& results = Scene(nodes);
    GiveLights(results, lists, 8, 1);
    DrawRenderersRecord record = Record();
    record.drawing.perObjectData = 0x10 | 0x40;
    record.drawing.mainLightIndex = 0;
    const std::vector<std::string> draws = Draws(record);
    // One pass application for the whole run, then a "World" and a "Draw" for each node.
    ASSERT_EQ(draws.size(), 1 + 2 * nodes.size());
    // The draw of node k is call 2k + 2, and the second node of case c is k = 2c + 1, which makes
    // it call 4c + 4.
    for (size_t c = 0; c < std::size(cases); ++c)
        EXPECT_EQ(draws[4 * c + 4], cases[c].secondDraw) << cases[c].name;
}

TEST_F(DrawRenderersValuesTest, CompatibleRunsGoToTheSRPBatcherOnlyWhileItIsActive)
{
    // Compatible in all cases, so a standard draw here always has another reason: the switch, the
    // data asked for or the block.
    MakeOpaqueBatchable();
    CullResults& results = Scene({ { .x = 1, .materials = { opaque } }, { .x = 2, .materials = { opaque } }, { .x = 3, .materials = { opaque } } });
    // The nodes need a renderer type the batcher takes; the mesh type is written for all three.
    for (RenderNode& node : results.snapshot->mainQueue.GetNodes())
        node.renderData.flags = RendererFlags::kType.Set(0, kRendererMesh);
    // A per-renderer property block rules a node out of the batcher.
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    // Stays valid for the whole loop, as the scene is built once and its node list does not grow.
    RenderNode& withBlock = results.snapshot->mainQueue.GetNodes()[2];
    struct Case
    {
        const char* name;
        bool active;
        uint32_t perObjectData;
        bool propertyBlock;
        std::vector<std::string> expected;
    };
    const std::string draw = "Draw data 0 0 0 indices 0 0 0 0 / 0 0 0 0";
    const std::vector<std::string> oneByOne = { "SetPass", "World 1", draw, "World 2", draw, "World 3", draw };
    // The block takes just its own node out of the batch: the other two still go together, and the
    // pass is applied again when the path changes.
    const Case cases[] = {
        { "batcher off", false, 0, false, oneByOne },
        { "batcher on", true, 0, false, { "SetPass", "Batch 3" } },
        { "reflection probe data forces the standard path", true, 0x80, false, oneByOne },
        { "a node with a property block", true, 0, true, { "SetPass", "Batch 2", "SetPass", "World 3", draw } },
    };
    for (const Case& c : cases)
    {
        // Set in every round, because an execution can leave the switch with another value than it
        // had before.
        SetSRPBatcherActive(c.active);
        withBlock.propertySheets = c.propertyBlock ? &block : nullptr;
        DrawRenderersRecord record = Record();
        record.drawing.perObjectData = c.perObjectData;
        record.drawing.sorting.criteria = kSortOptimizeStateChanges;
        EXPECT_EQ(Draws(record), c.expected) << c.name;
    }
    // The switch is global, so later tests must find it off. The block below is a local of this
    // test, so the node has to let go of it before the scene is torn down.
    SetSRPBatcherActive(false);
    withBlock.propertySheets = nullptr;
}

namespace
{
// Indices into the block offsets of the layout; the values beside them are the matching bits, 1 <<
// 3 and 1 << 5.
constexpr int32_t kSHBlock = 3;        // 0x8
constexpr int32_t kOcclusionBlock = 5; // 0x20

// Used for single and batched draws alike, so one list of expected strings serves both paths.
std::string DescribeProbeValues(const Vector4f& shar, const Vector4f& shc, const Vector4f& occlusion)
{
    return FormatToString("SHAr %g %g %g %g SHC %g %g %g %g occlusion %g %g %g %g", shar.x, shar.y, shar.z, shar.w, shc.x, shc.y, shc.z, shc.w,
                          occlusion.x, occlusion.y, occlusion.z, occlusion.w)
        .c_str();
}

// Notes per draw the first and last SH vector and the probe occlusion it
// draws with: the device values of a single draw, a batched draw's own constants.
class ProbeValueRecordingDevice : public DrawRecordingDevice
{
public:
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        // The seven SH vectors are 68 to 74, of which the first and last are noted; vector 47 is
        // the probe occlusion.
        const Vector4f* v = GetTransformState().builtins.vectors;
        values.push_back(DescribeProbeValues(v[68], v[74], v[47]));
    }
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override
    {
        batchedDraws += batch.drawCount;
        for (int32_t i = 0; i < batch.drawCount; ++i)
        {
            // The constants of the draws lie one after the other, a fixed number of bytes apart,
            // so draw 2 starts at twice the size of one.
            const uint8_t* constants = batch.perDrawConstants + size_t(i) * batch.perDrawConstantSize;
            values.push_back(DescribeProbeValues(Row(constants, kSHBlock, 0), Row(constants, kSHBlock, 6), Row(constants, kOcclusionBlock, 0)));
        }
        FinishDrawBuffersBatch(batch);
    }
    // Finds an entry from the layout's block offset plus the place of the entry within its block.
    // It is copied out because the constants are plain bytes.
    Vector4f Row(const uint8_t* constants, int32_t block, int32_t entry) const
    {
        Vector4f row;
        std::memcpy(&row, constants + layout.blockOffsets[block] + GetPerDrawEntryOffset(block, entry, false), sizeof row);
        return row;
    }

    // The layout has just the two blocks this test reads. The shader gets a copy, so that what the
    // batcher writes and what the device reads use the same offsets.
    PerDrawLayout layout = PackedPerDrawLayout(kPerDrawSH | kPerDrawProbesOcclusion);
    std::vector<std::string> values;
    int32_t batchedDraws = 0;
};
}

// Both paths give a node the SH and probe occlusion of its light-probe kind:
// the defaults when lightmapped (0), the ambient probe (1), its interpolated
// probes (2 to 4), none for a renderer's own values (5, which the batcher
// leaves to the standard path: the first draws keep the initial defaults);
// occlusion 1 unless probe-lit and not lightmapped.
TEST_F(DrawRenderersValuesTest, BothPathsWriteTheProbeValuesOfEachNodesLightProbeKind)
{
    MakeOpaqueBatchable();
    ProbeValueRecordingDevice device;
    opaque->GetShader()->GetRuntimeShader()->subShaders[0]->perDrawLayout = device.layout;
    struct Node
    {
        uint8_t kind;
        bool lightmapped;
        std::string expected;
    };
    const std::string defaults = "SHAr 0 0 0 0 SHC 0 0 0 1";
    // Node i has coefficients 100i + 1 to 100i + 27, nine per colour. For node 6 the first vector
    // takes the fourth, second and third, 604 602 603, and then the first minus the seventh, 601 -
    // 607 = -6. The last vector takes the ninth of each colour: 609 618 627. The two nodes of kind
    // 5 stand first, before any other node has written values they would show.
    const Node nodes[] = {
        { 5, false, defaults + " occlusion 0.25 0.5 0.75 0" },
        { 5, true, defaults + " occlusion 1 1 1 1" },
        { 0, false, defaults + " occlusion 1 1 1 1" },
        { 0, true, defaults + " occlusion 1 1 1 1" },
        { 1, false, defaults + " occlusion 1 1 1 1" },
        { 1, true, defaults + " occlusion 1 1 1 1" },
        { 2, false, "SHAr 604 602 603 -6 SHC 609 618 627 1 occlusion 0.25 0.5 0.75 0.6" },
        { 3, true, "SHAr 704 702 703 -6 SHC 709 718 727 1 occlusion 1 1 1 1" },
        { 4, false, "SHAr 804 802 803 -6 SHC 809 818 827 1 occlusion 0.25 0.5 0.75 0.8" },
        { 4, true, "SHAr 904 902 903 -6 SHC 909 918 927 1 occlusion 1 1 1 1" },
    };
    std::vector<NodeSpec> specs;
    for (size_t i = 0; i < std::size(nodes); ++i)
        specs.push_back({ .x = float(i + 1), .materials = { opaque } });
    CullResults& results = Scene(specs);
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(nodes); ++i)
    {
        RenderNode& node = results.snapshot->mainQueue.GetNodes()[i];
        // A renderer's own values (usage 4) rule a node out of the batcher.
        const uint32_t usage = nodes[i].kind == 5 ? 4 : 1;
        // The renderer type and the probe usage share one flag word, so the usage is set on top of
        // the type.
        node.renderData.flags = RendererFlags::kLightProbeUsage.Set(RendererFlags::kType.Set(0, kRendererMesh), usage);
        // 0xFFFF means no lightmap, while 0 is a valid index and makes the node lightmapped.
        node.renderData.lightmapIndex = nodes[i].lightmapped ? 0 : 0xFFFF;
        node.lightProbeKind = nodes[i].kind;
        for (int32_t c = 0; c < 27; ++c)
            node.lightProbeSample.coefficients[c] = float(100 * i + size_t(c) + 1);
        // The last component is a tenth of the index, 0.6 for node 6, so a value taken from a
        // wrong node would be noticed.
        const float occlusion[4] = { 0.25f, 0.5f, 0.75f, float(i) / 10 };
        std::copy_n(occlusion, 4, node.lightProbeSample.occlusion);
        expected.push_back(nodes[i].expected);
    }
    CurrentGfxDeviceScope scope(device);
    // The scene and the expected values are the same in both rounds; only the path changes.
    for (bool batcher : { false, true })
    {
        SetSRPBatcherActive(batcher);
        device.values.clear();
        device.batchedDraws = 0;
        DrawRenderersRecord record = Record();
        record.drawing.perObjectData = kPerObjectLightProbe | kPerObjectOcclusionProbe;
        ScriptableRenderContext context;
        context.DrawRenderers(record);
        context.ExecuteCommands();
        EXPECT_EQ(device.values, expected) << (batcher ? "SRP batcher" : "standard path");
        // Makes sure the second round really took the batcher: all nodes but the two of kind 5, so
        // 8 of 10.
        EXPECT_EQ(device.batchedDraws, batcher ? int32_t(std::size(nodes)) - 2 : 0);
    }
    SetSRPBatcherActive(false);
}

namespace
{
// Notes with every draw the x translation of the previous world matrix the device holds and the motion parameters.
class MotionRecordingDevice : public DrawRecordingDevice
{
public:
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        // Matrix 19 is the previous world matrix and 20 its inverse. The x translation is enough
        // to tell which matrix was used, and the inverse must show the same number with the sign
        // turned.
        const BuiltinShaderParamValues& b = GetTransformState().builtins;
        const Vector4f& p = b.vectors[119];
        calls.push_back(FormatToString("Draw previous %g inverse %g params %g %g %g %g", b.matrices[19].Get(0, 3), b.matrices[20].Get(0, 3), p.x, p.y,
                                       p.z, p.w)
                            .c_str());
    }
};
}

// With the SRP batcher off, a batch renderer group batch with instance
// metadata (its instances' values reach only the SRP batcher's shaders) is
// skipped with a message said once; a batch without metadata is drawn.
TEST_F(DrawRenderersTest, MetadataBatchesAreNotDrawnWithTheSRPBatcherOff)
{
    const SRPBatcherHooks saved = GetSRPBatcherHooks();
    // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
    static bool s_Metadata;
    // Reports every node it is asked about as readable, and lets the current case decide whether
    // there is metadata.
    GetSRPBatcherHooks().readBatchNode = [](const RenderNode&, BatchNodeInstances& out) {
        out.hasInstanceMetadata = s_Metadata;
        return true;
    };
    CullResults& results = Scene({ { .x = 1, .materials = { opaque } }, { .x = 2, .materials = { opaque } } });
    // Node 0 stays an ordinary renderer, so each case also shows that skipping a batch leaves the
    // other draws alone.
    results.snapshot->mainQueue.GetNodes()[1].renderData.flags = RendererFlags::kType.Set(0, kRendererBatchRendererGroup);
    const std::string message = "Trying to render a batch from the Mireval V2 with SRP Batcher OFF";
    struct Case
    {
        bool metadata;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { true, { "SetPass", "World 1", "Draw" } },
        { false, { "SetPass", "World 1", "Draw", "World 2", "Draw" } },
    };
    for (const Case& c : cases)
    {
        s_Metadata = c.metadata;
        // Allows the message again for this case. It is not repeated between the two draws below,
        // which is how they prove that it comes once.
        ClearLogMessageOnce();
        m_Log.Clear();
        for (int32_t draw = 0; draw < 2; ++draw)
            EXPECT_EQ(DrawThroughContext(Record()), c.expected) << "metadata " << c.metadata << ", draw " << draw;
        EXPECT_EQ(m_Log.Count(message), c.metadata ? 1 : 0) << "metadata " << c.metadata;
    }
    // The hooks are global; later tests must get the ones they had.
    GetSRPBatcherHooks() = saved;
}

// A node whose transform changed in the draw's frame reads its previous
// matrix, any other node its current one; the parameters follow its flags.
TEST_F(DrawRenderersTest, MotionValuesGiveEachNodeItsPreviousMatrixWhenItMovedThisFrame)
{
    CullResults& results = Scene({ { .x = 1, .materials = { opaque } }, { .x = 2, .materials = { opaque }, .flags = kMovingFlag } });
    RenderNode* nodes = results.snapshot->mainQueue.GetNodes().data();
    // Both nodes get a previous matrix that differs from the current one, so the wrong choice
    // cannot go unnoticed. Node 0 changed in frame 7 and node 1 in frame 3.
    nodes[0].renderData.previousWorldMatrix.SetTranslate(Vector3f(-5, 0, 5));
    nodes[0].renderData.transformFrame = 7;
    nodes[0].renderData.flags = RendererFlags::kMotionVectors.Set(0, 2);
    nodes[1].renderData.previousWorldMatrix.SetTranslate(Vector3f(-6, 0, 5));
    nodes[1].renderData.transformFrame = 3;
    nodes[1].renderData.flags = RendererFlags::kMotionVectors.Set(0, 1);
    MotionRecordingDevice device;
    CurrentGfxDeviceScope scope(device);
    DrawRenderersRecord record = Record();
    record.drawing.perObjectData = 0x20;
    ScriptableRenderContextArg* draw = Prepare(record);
    ASSERT_TRUE(PreparedDrawHasDraws(*draw));
    // The draw is prepared and executed by hand so that its frame can be set in between. Frame 7
    // matches node 0, which reads its previous x of -5; node 1 reads its current 2 and not its
    // previous -6.
    draw->frameIndex = 7;
    // Also releases the draw, so no release follows.
    ExecuteDrawRenderers(*draw);
    const std::vector<std::string> expected = { "SetPass", "World 1", "Draw previous -5 inverse 5 params 0 0 -0.001 1", "World 2",
                                                "Draw previous 2 inverse -2 params 1 1 -0.001 1" };
    EXPECT_EQ(device.calls, expected);
}

namespace
{
// Notes with every draw the reflection probe data the device holds.
class ProbeDataRecordingDevice : public DrawRecordingDevice
{
public:
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        // Vector 118 holds where the node's probes start and how many there are.
        const Vector4f& v = GetTransformState().builtins.vectors[118];
        calls.push_back(FormatToString("Draw probes %g %g", v.x, v.y).c_str());
    }
};
}

// With reflection probe data asked for, a node's probes are its range in the
// combined index buffer, after every light entry; equal lists are not rewritten.
TEST_F(DrawRenderersTest, ReflectionProbeDataIsANodesRangeAfterTheLightEntries)
{
    CullResults& results = Scene({ { .x = 1, .materials = { opaque } }, { .x = 2, .materials = { opaque } }, { .x = 3, .materials = { opaque } } });
    PerObjectLists& lists = results.snapshot->perObjectLists;
    // What these entries say does not matter here. Their number does: three light entries move the
    // first probe to index 3 of the combined buffer.
    for (int32_t light : { 0, 0, 0 })
        lists.lightEntries.push_back({ light, 1.0f });
    for (int32_t probe : { 4, 5, 4, 5, 6 })
        lists.probeIndices.push_back(probe);
    // Nodes 0 and 1 both have probes 4 and 5, and node 2 has probe 6. Node 0 starts at 3 + 0 and
    // node 2 at 3 + 4 = 7. Node 1 would start at 5, but its list equals the one before, so the
    // device keeps 3 and 2.
    for (uint32_t offset : { 0u, 2u, 4u, 5u })
        lists.probeOffsets.push_back(offset);
    ProbeDataRecordingDevice device;
    CurrentGfxDeviceScope scope(device);
    DrawRenderersRecord record = Record();
    record.drawing.perObjectData = 0x80;
    ScriptableRenderContext context;
    context.DrawRenderers(record);
    context.ExecuteCommands();
    const std::vector<std::string> expected = { "SetPass", "World 1", "Draw probes 3 2", "World 2", "Draw probes 3 2", "World 3", "Draw probes 7 1" };
    EXPECT_EQ(device.calls, expected);
}

namespace
{
// Notes with every draw the lightmap keywords its program was chosen for, the
// bound lightmap, the scale-offset and whether the draw's lightmap data is held.
class LightmapRecordingDevice : public DrawRecordingDevice
{
public:
    LightmapRecordingDevice() { m_Renderer = kGfxRendererMetal; } // the test programs are Metal programs
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        // The vertex program tells which variant was chosen; -1 stands for no program at all.
        kind = stages.programs[1] != nullptr ? stages.programs[1]->GetKind() : -1;
    }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        const BuiltinShaderParamValues& b = GetTransformState().builtins;
        const Vector4f& st = b.vectors[66];
        // Taking the base off the program's kind leaves the bits of the lightmap keywords, 0 for
        // none of them. Texture 12 is the baked lightmap, 15 the realtime one, and vector 66 the
        // scale and offset.
        calls.push_back(FormatToString("Draw keywords %d lightmap %d dynamic %d st %g %g %g %g held %d", kind - kLightmapVariantKind,
                                       int32_t(b.textures[12].texture), int32_t(b.textures[15].texture), st.x, st.y, st.z, st.w, held)
                            .c_str());
    }
    int32_t kind = -1;
    // Goes up when the data is taken and down when it is let go, so 1 at a draw means the data is
    // still held, and 0 at the end that it was given back.
    int32_t held = 0;
};

// Stands for the lighting code's slot: two baked and one realtime lightmap.
struct FakeLightmapData
{
    // Static, because the hooks are plain functions with no object to work on. The test sets the
    // device and resets the count before it draws.
    static inline LightmapRecordingDevice* device = nullptr;
    static inline int32_t acquired = 0;
    // The first number of an entry is the texture a draw is expected to bind: 41 for baked index 1
    // and 51 for realtime index 0.
    static constexpr LightmapEntry kBaked[2] = { { 31, 32, 33 }, { 41, 42, 43 } };
    static constexpr LightmapEntry kRealtime[1] = { { 51, 52, 0 } };

    static bool Acquire(HeldLightmapData& out)
    {
        ++acquired;
        ++device->held;
        // Handed back to Release unchanged, which finds the counter through it.
        out.owner = device;
        out.snapshot = { 1, kBaked, 2, kRealtime, 1 };
        return true;
    }
    static void Release(void* owner) { --static_cast<LightmapRecordingDevice*>(owner)->held; }
};
}

// Each execution takes the lightmap data once, binds a lightmapped node's own
// textures with its scale-offset and keywords, none for an unlit node, and
// lets the data go after its draws.
TEST_F(DrawRenderersTest, LightmappedNodesDrawWithTheLightmapDataTakenForTheExecution)
{
    Material& lightmapped = MaterialFor(
        GiveLightmapVariants(LoadQuietly(WithLightmapKeywords(Named("Lightmapped", { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }) }) })))));
    CullResults& results = Scene({ { .x = 1, .materials = { &lightmapped } }, { .x = 2, .materials = { &lightmapped } } });
    RendererRenderData& unlit = results.snapshot->mainQueue.GetNodes()[0].renderData;
    // Without an index in either field the node must get no keywords, no textures and a scale and
    // offset of 1 1 0 0.
    unlit.lightmapIndex = unlit.dynamicLightmapIndex = 0xFFFF;
    RendererRenderData& lit = results.snapshot->mainQueue.GetNodes()[1].renderData;
    // Index 1 and not 0, so that a draw which always took the first lightmap would fail.
    lit.lightmapIndex = 1;
    lit.dynamicLightmapIndex = 0;
    lit.lightmapST = Vector4f(0.5f, 0.25f, 0.125f, 0.0625f);

    LightmapRecordingDevice device;
    CurrentGfxDeviceScope scope(device);
    const LightmapDataHooks saved = GetLightmapDataHooks();
    GetLightmapDataHooks() = { &FakeLightmapData::Acquire, &FakeLightmapData::Release };
    FakeLightmapData::device = &device;
    FakeLightmapData::acquired = 0;
    DrawRenderersRecord record = Record();
    record.drawing.perObjectData = kPerObjectLightmaps;
    ScriptableRenderContext context;
    context.DrawRenderers(record);
    context.ExecuteCommands();
    // Put back before the checks, so that a failing one cannot leave the fake in place for other
    // tests.
    GetLightmapDataHooks() = saved;

    // The lit node has a baked and a realtime lightmap and the baked one has a direction texture,
    // so all three keywords are on. The other node has none, so the pass is applied again between
    // them.
    const int32_t all = kVariantLightmapOn | kVariantDirLightmapCombined | kVariantDynamicLightmapOn;
    const std::vector<std::string> expected = {
        "SetPass", "World 1", "Draw keywords 0 lightmap 0 dynamic 0 st 1 1 0 0 held 1",
        "SetPass", "World 2", FormatToString("Draw keywords %d lightmap 41 dynamic 51 st 0.5 0.25 0.125 0.0625 held 1", all).c_str(),
    };
    EXPECT_EQ(device.calls, expected);
    // Once for the execution, not once for each of the two nodes.
    EXPECT_EQ(FakeLightmapData::acquired, 1);
    EXPECT_EQ(device.held, 0) << "released after the draws";
}

namespace
{
// A combined static-batch mesh: sub-mesh k is k + 1 triangles over one vertex triple.
Mesh& CombinedMesh(int32_t subMeshes)
{
    // The caller destroys the mesh, after the scenes that use it.
    Mesh& mesh = *NewObject<Mesh>();
    mesh.AwakeFromLoad(0);
    const float positions[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
    mesh.SetVertices(positions, 3, 0);
    mesh.SetSubMeshCount(size_t(subMeshes), false);
    for (int32_t k = 0; k < subMeshes; ++k)
    {
        // The number of triangles tells the sub-meshes apart: sub-mesh 4 has 5 triangles, which is
        // 15 indices.
        std::vector<uint32_t> triangles(size_t(3 * (k + 1)));
        for (size_t i = 0; i < triangles.size(); ++i)
            triangles[i] = uint32_t(i % 3);
        mesh.SetIndicesUInt32(triangles.data(), uint32_t(triangles.size()), uint32_t(k), kPrimitiveTriangles, true, 0);
    }
    // Comes last, once the indices of all sub-meshes are in place.
    mesh.CreateMeshGpuBuffers();
    return mesh;
}
}

// A renderer's material slots draw sub-meshes counted from its first one; a
// statically batched renderer's slots past its batched sub-meshes draw the last
// of them (as the built-in loops do), also through the SRP batcher, whose
// draws come from the same record. An intermediate renderer keeps its
// sub-mesh as its first one, with no batched count.
TEST_F(DrawRenderersValuesTest, EachMaterialSlotDrawsItsOwnSubMeshOfTheCombinedMeshOnBothPaths)
{
    MakeOpaqueBatchable();
    Mesh& combined = CombinedMesh(8);
    std::vector<Material*> materials;
    // Different materials of one shader, so the slots are separate draws while the shader stays
    // batchable for each of them.
    for (int32_t i = 0; i < 3; ++i)
        materials.push_back(&MaterialFor(*opaque->GetShader()));
    struct Case
    {
        const char* name;
        uint8_t type;
        uint16_t first;
        uint16_t count;
        int32_t slots;
        std::vector<std::string> expected;
    };
    // The slot is added to the first sub-mesh and stops at the last batched one: from 4 with a
    // count of 2, slots 0, 1 and 2 draw 4, 5 and 5. With a count of 0 nothing is limited, and the
    // intermediate renderer draws its sub-mesh 3. From 65534 the index lies past the mesh's eight
    // sub-meshes, and the draw uses the last one, 7.
    const Case cases[] = {
        { "static batch of one sub-mesh", kRendererMesh, 4, 1, 3, { "4", "4", "4" } },
        { "static batch of two sub-meshes", kRendererMesh, 4, 2, 3, { "4", "5", "5" } },
        { "static batch from sub-mesh 0", kRendererMesh, 0, 2, 2, { "0", "1" } },
        { "intermediate renderer of sub-mesh 3", kRendererIntermediate, 3, 0, 1, { "3" } },
        // Slots past the largest sub-mesh index stay on the batched geometry, here past this mesh's last sub-mesh.
        { "static batch at the top of the sub-mesh indices", kRendererMesh, 65534, 1, 3, { "7", "7", "7" } },
    };
    for (const Case& c : cases)
    {
        CullResults& results = Scene({ { .materials = std::vector<Material*>(materials.begin(), materials.begin() + c.slots), .mesh = &combined } });
        RenderNode& node = results.snapshot->mainQueue.GetNodes()[0];
        node.renderData.flags = RendererFlags::kType.Set(0, c.type);
        node.renderData.staticBatchFirstSubMesh = c.first;
        node.renderData.staticBatchSubMeshCount = c.count;
        for (const bool batcher : { false, true })
        {
            // A new device for each path, so the recorded draws never mix.
            SubMeshRecordingDevice device;
            CurrentGfxDeviceScope scope(device);
            SetSRPBatcherActive(batcher);
            ScriptableRenderContext context;
            context.DrawRenderers(Record());
            context.ExecuteCommands();
            const char* path = batcher ? ", SRP batcher" : ", standard path";
            ASSERT_EQ(device.draws.size(), c.expected.size()) << c.name << path;
            for (size_t slot = 0; slot < c.expected.size(); ++slot)
                EXPECT_EQ(device.draws[slot], c.expected[slot]) << c.name << path << " slot " << slot;
        }
        VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
        // TearDown deletes whatever is left in this pointer, so it must not keep the address of
        // the deleted scene.
        m_Results = nullptr;
    }
    SetSRPBatcherActive(false);
    // After the last scene is gone, since the nodes' mesh data was filled from this mesh.
    DestroyObjectWithChecks(&combined, 0);
}

// A statically batched renderer's per-material property blocks are its
// slots' blocks, counted from its first sub-mesh: a slot with a block leaves
// the SRP batcher, which has no place for it, and draws with that block on
// the standard path; a slot without one stays batched.
TEST_F(DrawRenderersValuesTest, SlotsWithTheirOwnPropertyBlockLeaveTheSRPBatcherAndDrawWithThatBlock)
{
    MakeOpaqueBatchable();
    Mesh& combined = CombinedMesh(8);
    std::vector<Material*> materials;
    for (int32_t i = 0; i < 3; ++i)
        materials.push_back(&MaterialFor(*opaque->GetShader()));
    // A deque, so the addresses handed to the nodes stay the same while more sheets are added.
    std::deque<ShaderPropertySheet> sheets;
    for (int32_t i = 0; i < 3; ++i)
        sheets.emplace_back(MemLabelId::TempAlloc);
    struct Case
    {
        const char* name;
        uint16_t count;
        std::vector<bool> hasBlock;
    };
    // The number of batched sub-meshes varies on purpose: slots that end up drawing the same
    // sub-mesh must still get their own block. With a count of 1 all three slots draw sub-mesh 4,
    // but each looks up its own entry.
    const Case cases[] = {
        { "every slot with its block, two sub-meshes", 2, { true, true, true } },
        { "every slot with its block, one sub-mesh", 1, { true, true, true } },
        { "only the middle slot with a block", 1, { false, true, false } },
        { "only the last slot with a block", 2, { false, false, true } },
    };
    for (const Case& c : cases)
    {
        CullResults& results = Scene({ { .materials = materials, .mesh = &combined } });
        RenderNode& node = results.snapshot->mainQueue.GetNodes()[0];
        node.renderData.flags = RendererFlags::kType.Set(0, kRendererMesh);
        node.renderData.staticBatchFirstSubMesh = 4;
        node.renderData.staticBatchSubMeshCount = c.count;
        // One entry per material slot, null where the slot has no block. The array lives for one
        // round only.
        RenderNodePropertySheet entries[3] = {};
        for (size_t slot = 0; slot < 3; ++slot)
            entries[slot].sheet = c.hasBlock[slot] ? &sheets[slot] : nullptr;
        // The same field points to a single block in other tests. Here it points to the array, and
        // the two words below are set to go with it; all three are cleared together afterwards.
        node.propertySheets = entries;
        node.propertyHashWord = 1;
        node.propertyExtra = 3;

        SubMeshRecordingDevice device;
        {
            CurrentGfxDeviceScope scope(device);
            // Each submit refreshes it from the pipeline's setting.
            SetSRPBatcherActive(true);
            ScriptableRenderContext context;
            context.DrawRenderers(Record());
            context.ExecuteCommands();
        }
        ASSERT_EQ(device.draws.size(), 3u) << c.name;
        for (size_t slot = 0; slot < 3; ++slot)
        {
            // Each slot is checked from both sides: having a block and being batched exclude each
            // other, and the block on the device must be that slot's own or none.
            EXPECT_EQ(device.batched[slot], !c.hasBlock[slot]) << c.name << " slot " << slot;
            EXPECT_EQ(device.blocks[slot], c.hasBlock[slot] ? &sheets[slot] : nullptr) << c.name << " slot " << slot;
        }
        // The entries end with this round, so the node drops them before the scene is deleted.
        node.propertySheets = nullptr;
        node.propertyHashWord = 0;
        node.propertyExtra = 0;
        VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
        m_Results = nullptr;
    }
    SetSRPBatcherActive(false);
    DestroyObjectWithChecks(&combined, 0);
}

// Node blocks as a case writes them (GiveNodeBlocks); 'x' is a copy of X (a
// block of equal contents), which the device also names "X".

// A device keeps a block's values until a pass is applied again: a draw whose
// block (the renderer's, or its material slot's) differs from the previous
// draw's has the pass applied again, drawn alone or batched; draws of equal
// blocks keep sharing one pass.
TEST_F(DrawRenderersTest, EachDrawHoldsOnlyItsOwnPropertyBlock)
{
    Mesh& mesh = CombinedMesh(2);
    std::deque<ShaderPropertySheet> storage;
    std::map<char, ShaderPropertySheet*> sheets;
    BlockRecordingDevice device;
    // X and x are two objects with equal contents. Both get the name "X", so the expected lists
    // show equal blocks as one and the test can tell whether draws of them share a pass.
    for (const auto& [c, tint] : { std::pair{ 'X', 1.0f }, std::pair{ 'x', 1.0f }, std::pair{ 'Y', 2.0f } })
    {
        ShaderPropertySheet& sheet = storage.emplace_back(MemLabelId::TempAlloc);
        sheet.SetFloat(FastPropertyName("_Tint"), 0, tint);
        // After the value is set, because the hash stands for the contents at this moment.
        sheet.ComputeHash();
        sheets[c] = &sheet;
        device.names[&sheet] = std::string(1, char(std::toupper(c)));
    }
    // The cases come from a table shared with other code; each node is written as one letter for a
    // block of the renderer, or as letters in brackets for one block per slot.
    for (const NodeBlockCase& c : SlotBlockCases())
    {
        std::vector<NodeSpec> specs;
        // A node in brackets has one material per letter, so "[XY]" has 4 characters and 2 slots.
        // Any other node has a single slot.
        for (const std::string& blocks : c.nodes)
            specs.push_back({ .x = float(specs.size()),
                              .materials = std::vector<Material*>(blocks[0] == '[' ? blocks.size() - 2 : 1, opaque),
                              .mesh = &mesh });
        // Both rounds expect the same list: whether nodes may be batched must not change which
        // block a draw sees.
        for (const bool batchable : { false, true })
        {
            CullResults& results = Scene(specs);
            // Holds the entry arrays that the nodes point to, so it has to outlive the execution.
            std::deque<std::vector<RenderNodePropertySheet>> arrays;
            for (size_t i = 0; i < c.nodes.size(); ++i)
            {
                RenderNode& node = results.snapshot->mainQueue.GetNodes()[i];
                GiveNodeBlocks(node, c.nodes[i], sheets, arrays);
                // A node is batched only with the option and the batch callback together; without
                // them it is drawn alone.
                node.nodeOptions = batchable ? kMeshNodeMayBatch : 0;
                node.drawCallbacks[1] = batchable ? &DrawMeshBatchNodes : nullptr;
            }
            device.noted.clear();
            {
                CurrentGfxDeviceScope scope(device);
                ScriptableRenderContext context;
                context.DrawRenderers(Record());
                context.ExecuteCommands();
            }
            EXPECT_EQ(device.noted, c.expected) << c.name << (batchable ? ", batchable" : ", drawn alone");
            // The entry arrays are gone at the end of this round, so no node may still point at
            // them when its scene is deleted.
            for (RenderNode& node : results.snapshot->mainQueue.GetNodes())
                node.propertySheets = nullptr, node.propertyHashWord = 0, node.propertyExtra = 0;
            VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
            m_Results = nullptr;
        }
    }
    DestroyObjectWithChecks(&mesh, 0);
}

// Under instancing a draw of another material slot's block joins the pending
// instanced batch only when the pass's instancing layout carries that block
// per instance; a block the layout cannot carry ("_Tint", read outside the
// instancing buffer) is set on the device for a batch of its own, which no
// later draw of another block joins. Blocks of "_Scale", held per instance,
// are never set and share one instanced draw (nodes of one slot draw one mesh).
TEST_F(DrawRenderersTest, AnInstancedBatchTakesOnlySlotBlocksItsLayoutCarries)
{
    // A material with its own shader, as the pass and its parameters are changed below and the
    // opaque shader should stay as it is.
    Material& instanced = MaterialFor(
        WithPrograms(LoadQuietly(Named("Instanced", { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }) }) }))));
    ShaderPass& pass = *instanced.GetShader()->GetRuntimeShader()->subShaders[0]->passes[0].pass;
    pass.hasInstancingVariant = true;
    // The layout is described on the vertex program of the one pass.
    GpuProgramParamBlock* params = NewGpuProgramParamBlock(&pass.state.programs[1]->GetSubProgram(0)->GetLayout().params);
    // Room for 64 instances of 16 bytes each, 1,024 bytes, which matches the struct array declared
    // below.
    const int32_t buffer = AddConstantBuffer(*params, "Instanced", 64 * 16, kConstantBufferInstancing);
    const int32_t props = AddStructParam(*params, buffer);
    GpuProgramStructParam& array = params->constantBuffers[buffer].structs[props];
    array.name = FastPropertyName("Props");
    array.structSize = 16;
    array.arraySize = 64;
    // The two properties differ only in where they live: "_Scale" is in the instanced struct, and
    // "_Tint" has -1 for both buffer and struct, which puts it outside. That decides which blocks
    // a batch can carry.
    AddVectorParam(*params, "_Scale", 0, 0, kGpuDataFloat, 1, buffer, props, nullptr);
    AddVectorParam(*params, "_Tint", 0, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    // Called once every parameter has been added.
    ASSERT_TRUE(FinalizeParamBlock(*params));
    // The pass having an instancing variant is not enough; the material has to allow it as well.
    instanced.SetEnableInstancingVariants(true);

    Mesh& mesh = CombinedMesh(2);
    std::deque<ShaderPropertySheet> storage;
    std::map<char, ShaderPropertySheet*> sheets;
    BlockRecordingDevice device;
    const struct
    {
        char c;
        const char* property;
        float value;
    } blocks[] = { { 'X', "_Tint", 1 }, { 'Y', "_Tint", 2 }, { 'S', "_Scale", 1 }, { 'T', "_Scale", 2 } };
    // X and Y set the property outside the instanced buffer, S and T the one inside it.
    for (const auto& [c, property, value] : blocks)
    {
        ShaderPropertySheet& sheet = storage.emplace_back(MemLabelId::TempAlloc);
        sheet.SetFloat(FastPropertyName(property), 0, value);
        sheet.ComputeHash();
        sheets[c] = &sheet;
        device.names[&sheet] = std::string(1, c);
    }
    struct Case
    {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::string> expected;
    };
    // "-" is a draw with no block on the device. Three nodes with S, T and nothing fit one
    // instanced draw, so one pass and one draw are expected. X cannot be carried, so it gets a
    // batch of its own, and whatever follows starts a new one, even a node without a block.
    const Case cases[] = {
        { "slot blocks the layout cannot carry", { "[XY]" }, { "SetPass", "X", "SetPass", "Y" } },
        { "such blocks on two nodes", { "[X]", "[Y]" }, { "SetPass", "X", "SetPass", "Y" } },
        { "a carried block, then one that is not", { "[S]", "[X]" }, { "SetPass", "-", "SetPass", "X" } },
        { "blocks the layout carries", { "[S]", "[T]", "[-]" }, { "SetPass", "-" } },
        { "a block that is not carried, then none", { "[X]", "[-]" }, { "SetPass", "X", "SetPass", "-" } },
        { "a block that is not carried, then a carried one", { "[X]", "[S]" }, { "SetPass", "X", "SetPass", "-" } },
    };
    for (const Case& c : cases)
    {
        std::vector<NodeSpec> specs;
        // The material count is the number of letters in the brackets. A node with more than one
        // slot needs the mesh with two sub-meshes; with one slot it uses the fixture's triangle,
        // so that single-slot nodes share a mesh.
        for (const std::string& spec : c.nodes)
            specs.push_back({ .x = float(specs.size()),
                              .materials = std::vector<Material*>(spec.size() - 2, &instanced),
                              .mesh = spec.size() > 3 ? &mesh : nullptr });
        CullResults& results = Scene(specs);
        std::deque<std::vector<RenderNodePropertySheet>> arrays;
        for (size_t i = 0; i < c.nodes.size(); ++i)
        {
            RenderNode& node = results.snapshot->mainQueue.GetNodes()[i];
            GiveNodeBlocks(node, c.nodes[i], sheets, arrays);
            // Instancing needs its own option on the node, besides the one that allows batching.
            node.nodeOptions = kMeshNodeMayBatch | DrawBatchNode::kGPUInstancing;
            node.drawCallbacks[1] = &DrawMeshBatchNodes;
        }
        DrawRenderersRecord record = Record();
        record.drawing.drawFlags = 2; // instancing
        device.noted.clear();
        {
            CurrentGfxDeviceScope scope(device);
            ScriptableRenderContext context;
            context.DrawRenderers(record);
            context.ExecuteCommands();
        }
        EXPECT_EQ(device.noted, c.expected) << c.name;
        for (RenderNode& node : results.snapshot->mainQueue.GetNodes())
            node.propertySheets = nullptr, node.propertyHashWord = 0, node.propertyExtra = 0;
        VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
        m_Results = nullptr;
    }
    DestroyObjectWithChecks(&mesh, 0);
}

namespace
{
// The kind of the variant without the keyword; the one with it is one higher, so subtracting this
// gives 0 or 1.
constexpr uint8_t kKeywordVariantKind = 0x30;

// Notes with every draw, single or batched, whether its program is the variant with the test's keyword.
class KeywordVariantDevice : public DrawRecordingDevice
{
public:
    KeywordVariantDevice() { m_Renderer = kGfxRendererMetal; } // the test programs are Metal programs
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        // Kept until the next change of programs, so it also describes the later draws that share
        // the pass.
        kind = stages.programs[1] != nullptr ? stages.programs[1]->GetKind() : -1;
    }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        calls.push_back(FormatToString("Draw keyword %d", kind - kKeywordVariantKind).c_str());
    }
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override
    {
        // A batch has one program for all its draws, so one keyword value covers the whole batch.
        calls.push_back(FormatToString("Batch %d keyword %d", batch.drawCount, kind - kKeywordVariantKind).c_str());
        FinishDrawBuffersBatch(batch);
    }
    int32_t kind = -1;
};

// Every stage gets a variant with and one without the keyword, both batchable.
Shader& GiveKeywordVariants(Shader& shader, const char* keyword)
{
    // Replaces the programs of every pass. The keyword must already be in the shader's keyword
    // space, which is why the test adds its name before loading.
    const LocalKeywordSpace& space = shader.GetKeywordSpace();
    SubShader& subShader = *shader.GetRuntimeShader()->subShaders[0];
    subShader.batchingCode = 0;
    for (const SubShaderPassEntry& entry : subShader.passes)
        for (int32_t stage : { 1, 2 })
        {
            // One program with two variants, for each pass and stage.
            ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 2, space);
            program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
            for (uint8_t with = 0; with < 2; ++with)
            {
                LocalKeywordState keywords(space, MemLabelId::Shader);
                if (with != 0)
                    keywords.Enable(space.FindKeyword(keyword));
                // The second byte sets the variants apart: it carries the kind that the recording
                // device reads back.
                const uint8_t code[4] = { 1, uint8_t(kKeywordVariantKind + with), 0, 0 };
                ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader);
                variant->GetLayout().vertexInputMask = stage == 1 ? 0x5 : -1;
                // Both variants get bindings, so the shader can be batched whichever of them the
                // keywords choose.
                variant->StoreBatchingBindings(ProgramBatchingBindings{}, shader.GetInstanceID(), nullptr, 0);
                program->AddSubProgram(variant, keywords);
            }
            entry.pass->state.SetStageProgram(stage, program);
        }
    return shader;
}
}

// The standard path sets "SHADOWS_SHADOWMASK" and "LIGHTPROBE_SH" for its own
// draws; the batched draws of the same job keep the pipeline's setting whether
// a standard run came before them or not.
TEST_F(DrawRenderersTest, BatchedDrawsKeepThePipelinesKeywordsAfterAStandardRun)
{
    struct Keyword
    {
        const char* name;
        uint32_t index;
        uint32_t perObjectData;
    };
    // The light-probe keyword is tried with and without probe data asked for, as the standard path
    // is expected to turn it off for its draws in both cases.
    const Keyword keywords[] = {
        { "SHADOWS_SHADOWMASK", kKeywordShadowsShadowmask, kPerObjectShadowMask },
        { "LIGHTPROBE_SH", kKeywordLightprobeSH, kPerObjectLightProbe },
        { "LIGHTPROBE_SH", kKeywordLightprobeSH, 0 },
    };
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    struct Case
    {
        const char* name;
        bool pipelineKeyword;
        size_t blockNode;
        std::vector<std::string> shadowMask, lightProbe;
    };
    // The standard draws take the shadow-mask variant, and never the light-probe one.
    const Case cases[] = {
        { "standard run first, keyword off", false, 0, { "SetPass", "World 1", "Draw keyword 1", "SetPass", "Batch 2 keyword 0" },
          { "SetPass", "World 1", "Draw keyword 0", "SetPass", "Batch 2 keyword 0" } },
        { "standard run first, keyword on", true, 0, { "SetPass", "World 1", "Draw keyword 1", "SetPass", "Batch 2 keyword 1" },
          { "SetPass", "World 1", "Draw keyword 0", "SetPass", "Batch 2 keyword 1" } },
        { "standard run last, keyword off", false, 2, { "SetPass", "Batch 2 keyword 0", "SetPass", "World 3", "Draw keyword 1" },
          { "SetPass", "Batch 2 keyword 0", "SetPass", "World 3", "Draw keyword 0" } },
    };
    KeywordVariantDevice device;
    CurrentGfxDeviceScope scope(device);
    // The pipeline's keywords are global, so the test sets them here and reads them again after
    // the draw.
    ShaderKeywordSet& global = GetGlobalShaderState()->GetKeywords();
    for (const Keyword& keyword : keywords)
    {
        SerializedShader parsed = Named(keyword.name, { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }) }) });
        // Added before the shader is loaded, so that its keyword space contains the name when the
        // variants are made.
        parsed.m_KeywordNames.push_back(keyword.name);
        Material& material = MaterialFor(GiveKeywordVariants(LoadQuietly(std::move(parsed)), keyword.name));
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << keyword.name << ", per-object data " << keyword.perObjectData << ", " << c.name);
            CullResults& results =
                Scene({ { .x = 1, .materials = { &material } }, { .x = 2, .materials = { &material } }, { .x = 3, .materials = { &material } } });
            // Gives the nodes a type the batcher accepts; the block then takes one of them out.
            for (RenderNode& node : results.snapshot->mainQueue.GetNodes())
                node.renderData.flags = RendererFlags::kType.Set(0, kRendererMesh);
            // A per-renderer property block sends a node to the standard path.
            results.snapshot->mainQueue.GetNodes()[c.blockNode].propertySheets = &block;
            global.Set(keyword.index, c.pipelineKeyword);
            // Each execution ends by refreshing the batcher's activity from the device.
            SetSRPBatcherActive(true);
            DrawRenderersRecord record = Record();
            record.drawing.perObjectData = keyword.perObjectData;
            device.calls.clear();
            ScriptableRenderContext context;
            context.DrawRenderers(record);
            context.ExecuteCommands();
            EXPECT_EQ(device.calls, keyword.index == kKeywordShadowsShadowmask ? c.shadowMask : c.lightProbe);
            // The standard path changes keywords only for the length of its draws: afterwards the
            // global set must be as the pipeline left it.
            EXPECT_EQ(global.IsEnabled(keyword.index), c.pipelineKeyword);
            // The block belongs to the test and not to the scene, so it is taken off before the
            // scene is deleted.
            results.snapshot->mainQueue.GetNodes()[c.blockNode].propertySheets = nullptr;
            VISTREL_DELETE(m_Results, MemLabelId::TempJobAlloc);
            m_Results = nullptr;
        }
        // Leaves the shared set without this keyword, so that it cannot influence the next row or
        // another test.
        global.Disable(keyword.index);
    }
    SetSRPBatcherActive(false);
}
