// The forward loop over hand-made nodes on a recording device: its render
// jobs draw the entries as the sort on the workers leaves them, and each
// callback node runs once where its queue falls, whatever the worker count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/DrawTransformType.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderObjectLists.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/context/culling/ObjectLightLists.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
    using Draws = std::vector<std::string>;

    // The camera's command-buffer events stay out of the loop's draws.
    class ForwardLoopDrawTest : public PassDrawTest
    {
    protected:
        void SetUp() override
        {
            PassDrawTest::SetUp();
            m_SavedHooks = GetBuiltinRenderLoopHooks();
            GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
        }
        void TearDown() override
        {
            GetBuiltinRenderLoopHooks() = m_SavedHooks;
            PassDrawTest::TearDown();
        }
        // The scene's objects listed again and its opaque ones drawn on `device`.
        static void DrawOpaqueObjects(RenderLoopContext& context, GfxDevice& device)
        {
            BuildRenderObjectLists(context, nullptr, 0);
            CurrentGfxDeviceScope scope(device);
            ForwardLoopOptions options;
            options.opaque = true;
            DoForwardRenderLoop(context, context.opaque, options);
        }

    private:
        BuiltinRenderLoopHooks m_SavedHooks;
    };

    void RecordCallback(const RenderLoopCallbackNode& node, void*)
    {
        static_cast<Draws*>(node.userData)->push_back("callback @" + std::to_string(node.queue));
    }
}

TEST_F(ForwardLoopDrawTest, TheJobsDrawTheSortedEntriesAndEachCallbackOnceWithAnyWorkerCount)
{
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    // 300 entries (the sample sort's size) in three queues, nearer and farther
    // mixed; three render jobs of at least 100 entries.
    constexpr int kNodes = 300;
    const int32_t queues[] = { 2200, 2000, 2100 };
    for (int i = 0; i < kNodes; ++i)
        AddNode({ &base }, -2.0f - float((i * 37) % kNodes) * 0.1f);
    dynamic_array<RenderObjectData> objects = Objects();
    for (int i = 0; i < kNodes; ++i)
    {
        objects[size_t(i)].renderQueue = int16_t(queues[i % 3]);
        objects[size_t(i)].sortValue = m_Nodes[size_t(i)].renderData.worldAABB.m_Center.z; // larger is nearer
    }
    RenderLoopCallbackNode callbacks[2];
    for (int c = 0; c < 2; ++c)
    {
        callbacks[c].queue = 2050 + 100 * c;
        callbacks[c].kind = 2;
        callbacks[c].render = &RecordCallback;
        callbacks[c].userData = &m_Device.draws;
    }
    RenderLoopContext& context = CameraContext();
    m_Scene.callbacks = callbacks;
    m_Scene.callbackCount = 2;
    m_Device.jobCount = 3;

    // Queue order, nearer first within a queue, the callbacks between the queues.
    Draws expected;
    for (int32_t queue : { 2000, 2100, 2200 })
    {
        if (queue != 2000)
            expected.push_back("callback @" + std::to_string(queue - 50));
        for (int step = 0; step < kNodes; ++step)
            for (int i = 0; i < kNodes; ++i)
                if (queues[i % 3] == queue && (i * 37) % kNodes == step)
                    expected.push_back("node " + std::to_string(i) + " pass 1");
    }

    ForEachJobWorkerCount({ 1, 2, 8 }, [&](int32_t workers) {
        m_Device.jobs.clear();
        ForwardLoopOptions options;
        options.opaque = true;
        dynamic_array<RenderObjectData> list = objects;
        DoForwardRenderLoop(context, list, options);
        EXPECT_EQ(m_Device.jobs, std::vector<int32_t>{ 3 }) << workers << " workers";
        EXPECT_EQ(TakeDraws(), expected) << workers << " workers";
    });
}

// A callback that draws instanced leaves the instancing keyword on in the
// pass context: the next callback, between the queues or after the last
// entry, starts without it like the first.
TEST_F(ForwardLoopDrawTest, EachCallbackStartsWithoutTheInstancingKeywordsOfTheOneBefore)
{
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    for (int n = 0; n < 2; ++n)
        AddNode({ &base });
    const auto drawInstanced = [](const RenderLoopCallbackNode& node, void* passContext) {
        ShaderKeywordSet& keywords = static_cast<GlobalShaderState*>(passContext)->GetKeywords();
        static_cast<Draws*>(node.userData)->push_back("callback @" + std::to_string(node.queue) + " instancing " +
                                                      std::to_string(keywords.IsEnabled(kKeywordInstancingOn)));
        SetInstancingKeywords(keywords, 1);
    };
    // Two between the queues, two after the last entry.
    RenderLoopCallbackNode callbacks[4];
    const int32_t queues[] = { 2050, 2050, 2300, 2300 };
    for (int c = 0; c < 4; ++c)
    {
        callbacks[c].queue = queues[c];
        callbacks[c].kind = 2;
        callbacks[c].render = drawInstanced;
        callbacks[c].userData = &m_Device.draws;
    }
    RenderLoopContext& context = CameraContext();
    m_Scene.callbacks = callbacks;
    m_Scene.callbackCount = 4;
    dynamic_array<RenderObjectData> objects = Objects();
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i].renderQueue = int16_t(2000 + 100 * int32_t(i));
    ForwardLoopOptions options;
    options.opaque = true;
    DoForwardRenderLoop(context, objects, options);
    EXPECT_EQ(TakeDraws(), (Draws{ "node 0 pass 1", "callback @2050 instancing 0", "callback @2050 instancing 0", "node 1 pass 1",
                                   "callback @2300 instancing 0", "callback @2300 instancing 0" }));
    m_Scene.callbacks = nullptr;
    m_Scene.callbackCount = 0;
}

// A lightmapped node's vertex-lit pass reads its lightmap placement from the
// lightmap matrix: each node is drawn with its own scale and offset there.
TEST_F(ForwardLoopDrawTest, LightmappedVertexLitPassesDrawWithTheirNodesLightmapMatrix)
{
    Material& lit = MaterialFor(RunnableShader(Named("VertexLit", { SubShaderOf({ NormalPass("Lightmapped", { { "LightMode", "VertexLM" } }) }) })));
    static std::vector<std::vector<float>> s_Drawn; // per draw: node, then scale x, scale y, offset x, offset y
    s_Drawn.clear();
    const Vector4f placements[] = { Vector4f(0.5f, 0.25f, 0.125f, 0.75f), Vector4f(0.25f, 0.5f, 0.5f, 0) };
    for (const Vector4f& st : placements)
    {
        RenderNode& node = m_Nodes[AddNode({ &lit })];
        node.renderData.lightmapIndex = 0;
        node.renderData.lightmapST = st;
        node.drawCallbacks[0] = [](const RenderNode& drawn, void* device) {
            const Matrix4x4f& m = static_cast<GfxDevice*>(device)->GetTransformState().builtins.matrices[kPerDrawLightmapMatrix];
            s_Drawn.push_back({ float(drawn.instanceID), m.Get(0, 0), m.Get(1, 1), m.Get(0, 3), m.Get(1, 3) });
        };
    }
    RenderLoopContext& context = CameraContext();
    dynamic_array<RenderObjectData> objects = Objects();
    ForwardLoopOptions options;
    options.opaque = true;
    DoForwardRenderLoop(context, objects, options);
    ASSERT_EQ(s_Drawn.size(), 2u);
    for (const std::vector<float>& drawn : s_Drawn)
    {
        const Vector4f& st = placements[size_t(drawn[0])];
        EXPECT_EQ(drawn, (std::vector<float>{ drawn[0], st.x, st.y, st.z, st.w })) << "node " << drawn[0];
    }
}

// A cube face is drawn with the device's culling inverted around the whole
// camera, while a mirrored node flips its own winding for its draw only: the
// loop ends the node's flip and leaves the face's inversion as it found it,
// or the sky and the transparent objects after it are culled on the wrong side.
TEST_F(ForwardLoopDrawTest, TheLoopEndsAMirroredNodesFlipAndKeepsTheCullingItFound)
{
    class WindingDevice : public PassDrawDevice
    {
    public:
        void SetInvertCulling(bool invert) override { m_InvertCulling = invert; }
        void SetFrontFaceFlip(bool flip) override
        {
            flipped = flip;
            everFlipped |= flip;
        }
        bool flipped = false;
        bool everFlipped = false;
    };
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    m_Nodes[AddNode({ &base })].renderData.transformType = kDrawTransformMirrored;
    RenderLoopContext& context = CameraContext();
    Scene();
    for (const bool cubeFace : { false, true })
    {
        WindingDevice device;
        device.SetInvertCulling(cubeFace);
        DrawOpaqueObjects(context, device);
        EXPECT_TRUE(device.everFlipped) << "cube face " << cubeFace;
        EXPECT_FALSE(device.flipped) << "cube face " << cubeFace;
        EXPECT_EQ(device.GetInvertCulling(), cubeFace) << "cube face " << cubeFace;
    }
}

// Two objects of one material under the same per-vertex lights, each lit in
// its spherical harmonics by a fifth light at its own distance: drawn as one
// batch or one by one, every object is drawn with its own harmonics.
TEST_F(ForwardLoopDrawTest, BatchedObjectsAreDrawnWithTheirOwnSphericalHarmonics)
{
    TestLightSource source;
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    static std::vector<std::vector<float>> drawnSH; // per draw: node, then the first harmonics vector
    drawnSH.clear();
    for (float z : { -2.0f, -6.0f })
    {
        RenderNode& node = m_Nodes[AddNode({ &base }, z)];
        node.drawCallbacks[0] = [](const RenderNode& drawn, void* device) {
            const Vector4f& sh = static_cast<GfxDevice*>(device)->GetTransformState().builtins.vectors[kPerDrawSHAr];
            drawnSH.push_back({ float(drawn.instanceID), sh.x, sh.y, sh.z, sh.w });
        };
    }

    // Four per-vertex lights (the pass has no additive lights) and the fifth in the harmonics.
    LightCullingResults lights;
    PerObjectLists lists;
    for (int32_t i = 0; i < 5; ++i)
    {
        LightSetupData& light = source.Add(kLightSetupPoint, Vector3f(float(i) - 2.0f, 1.0f, 0.0f), 10, ColorRGBA(1, 1, 1, 1));
        ActiveLight active = source.Activate(light);
        active.cullingMask = -1;
        lights.activeLights.push_back(active);
    }
    for (uint32_t node = 0; node < 2; ++node)
    {
        lists.lightOffsets.push_back(uint32_t(lists.lightEntries.size()));
        for (int32_t i = 0; i < 5; ++i)
            lists.lightEntries.push_back({ i, 1.0f });
    }
    lists.lightOffsets.push_back(uint32_t(lists.lightEntries.size()));

    std::vector<std::vector<float>> runs[2];
    for (bool batched : { false, true })
    {
        for (RenderNode& node : m_Nodes)
            node.nodeOptions = batched ? uint64_t(DrawBatchNode::kMayBatch) : 0u;
        RenderLoopContext& context = CameraContext();
        Scene();
        m_Scene.lights = &lights;
        m_Scene.perObjectLists = &lists;
        ForwardLoopOptions options;
        options.opaque = true;
        dynamic_array<RenderObjectData> objects = Objects();
        for (RenderObjectData& object : objects)
            object.sortValue = m_Nodes[object.nodeIndex].renderData.worldAABB.m_Center.z; // larger is nearer
        DoForwardRenderLoop(context, objects, options);
        runs[batched].swap(drawnSH);
        drawnSH.clear();
    }
    m_Scene.lights = nullptr;
    m_Scene.perObjectLists = nullptr;
    for (ActiveLight& active : lights.activeLights)
        active.light = nullptr;

    ASSERT_EQ(runs[0].size(), 2u);
    EXPECT_NE(runs[0][0], runs[0][1]) << "the fifth light lights the two objects differently";
    EXPECT_EQ(runs[1], runs[0]);
}

// A callback that draws leaves its own per-draw values on the device; the
// object after it must be drawn with the values it was drawn with before,
// even when they equal those of the object before the callback.
TEST_F(ForwardLoopDrawTest, AnObjectAfterACallbackIsDrawnWithItsOwnPerDrawValues)
{
    struct Case
    {
        const char* name;
        int32_t vector;
    };
    const Case cases[] = { { "harmonics", kPerDrawSHAr }, { "lightmap scale and offset", kPerDrawLightmapST } };
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    static int32_t s_Vector = 0;
    static std::vector<Vector4f> s_Drawn;
    for (float z : { -2.0f, -4.0f })
    {
        RenderNode& node = m_Nodes[AddNode({ &base }, z)];
        node.drawCallbacks[0] = [](const RenderNode&, void* device) {
            s_Drawn.push_back(static_cast<GfxDevice*>(device)->GetTransformState().builtins.vectors[s_Vector]);
        };
    }
    dynamic_array<RenderObjectData> objects = Objects();
    objects[0].renderQueue = 2000;
    objects[1].renderQueue = 2100;
    RenderLoopCallbackNode callback;
    callback.queue = 2050;
    callback.kind = 2;
    callback.userData = &m_Device;
    callback.render = [](const RenderLoopCallbackNode& node, void*) {
        BuiltinShaderParamValues& builtins = static_cast<GfxDevice*>(node.userData)->GetTransformState().builtins;
        builtins.vectors[s_Vector] = Vector4f(9, 8, 7, 6);
        builtins.paramsDirty = true;
    };
    RenderLoopContext& context = CameraContext();
    m_Scene.callbacks = &callback;
    m_Scene.callbackCount = 1;

    for (const Case& c : cases)
    {
        s_Vector = c.vector;
        s_Drawn.clear();
        ForwardLoopOptions options;
        options.opaque = true;
        dynamic_array<RenderObjectData> list = objects;
        DoForwardRenderLoop(context, list, options);
        ASSERT_EQ(s_Drawn.size(), 2u) << c.name;
        EXPECT_EQ(s_Drawn[1], s_Drawn[0]) << c.name;
    }
}

TEST_F(ForwardLoopDrawTest, EachSlotOfAStaticallyBatchedNodeIsDrawnByItsOwnIndexAfterTheFirstSubMesh)
{
    // Three materials on a node batching one sub-mesh from 4: the renderer takes each slot's block by the index.
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    RenderNode& node = m_Nodes[AddNode({ &base, &base, &base })];
    node.renderData.staticBatchFirstSubMesh = 4;
    node.renderData.staticBatchSubMeshCount = 1;
    RecordBatchedSubMeshes(node);
    RenderLoopContext& context = CameraContext();
    BuildRenderObjectLists(context, nullptr, 0);
    ForwardLoopOptions options;
    options.opaque = true;
    DoForwardRenderLoop(context, context.opaque, options);
    EXPECT_EQ(TakeDraws(), (Draws{ "sub-meshes 4 5 6" }));
}

// A device keeps a block's values until a pass is applied again: a draw whose
// block (the renderer's, or its material slot's) differs from the previous
// draw's has the pass applied again, drawn alone or batched; draws of equal
// blocks keep sharing one pass.
TEST_F(ForwardLoopDrawTest, EachDrawHoldsOnlyItsOwnPropertyBlock)
{
    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    MetalBlockRecordingDevice device;
    NameBlocks(device);
    RenderLoopContext& context = CameraContext();
    for (const NodeBlockCase& c : SlotBlockCases())
        for (const bool batchable : { false, true })
        {
            m_Nodes.clear();
            for (const std::string& blocks : c.nodes)
            {
                RenderNode& node = m_Nodes[AddNode(std::vector<Material*>(blocks[0] == '[' ? blocks.size() - 2 : 1, &base))];
                DrawAsMesh(node, batchable);
                GiveBlocks(node, blocks);
            }
            Scene();
            device.noted.clear();
            DrawOpaqueObjects(context, device);
            EXPECT_EQ(device.noted, c.expected) << c.name << (batchable ? ", batchable" : ", drawn alone");
        }
}

// Under instancing a draw of another block (the renderer's, or its material
// slot's) joins the pending instanced batch only when both it and the
// previous draw's block are carried per instance ("_Scale"); a block the
// layout cannot carry ("_Tint") is set on the device for a batch of its own,
// which no draw of another block joins. Draws of carried blocks share one
// instanced draw (every node draws sub-mesh 0 of one mesh).
TEST_F(ForwardLoopDrawTest, AnInstancedBatchTakesOnlyBlocksItsLayoutCarries)
{
    Material& instanced = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    MakeInstanced(instanced, 0);
    MetalBlockRecordingDevice device;
    NameBlocks(device);
    RenderLoopContext& context = CameraContext();
    for (const NodeBlockCase& c : InstancedBlockCases())
    {
        m_Nodes.clear();
        for (const std::string& blocks : c.nodes)
        {
            RenderNode& node = m_Nodes[AddNode({ &instanced })];
            DrawAsMesh(node, true);
            DrawInstanced(node);
            GiveBlocks(node, blocks);
        }
        Scene();
        device.noted.clear();
        DrawOpaqueObjects(context, device);
        EXPECT_EQ(device.noted, c.expected) << c.name;
    }
}

// A pass with an instancing variant is applied with the instancing keywords
// of its node's allowance: a node that may not be instanced after one that
// may, or the other way round, has the pass applied again with its own, or it
// is drawn with the other node's keywords (a node drawn alone would then run
// the instancing variant without instance data). Nodes of one allowance share
// the pass, as do all nodes when the material has no instancing variants.
TEST_F(ForwardLoopDrawTest, ANodeOfAnotherInstancingAllowanceHasThePassAppliedAgain)
{
    Material& instanced = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    MakeInstanced(instanced, 0);
    Material& plain = MaterialFor(RunnableShader(Named("Plain", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    MetalBlockRecordingDevice device;
    struct Case
    {
        const char* name;
        Material* material;
        std::string nodes; // 'i' may be instanced, 'b' may only be batched (a statically batched mesh), 'a' drawn alone
        Draws expected;
    };
    const Case cases[] = {
        { "a node that may be instanced, then one that may only be batched", &instanced, "ib", { "SetPass", "-", "SetPass", "-" } },
        { "a node that may be instanced, then one drawn alone", &instanced, "ia", { "SetPass", "-", "SetPass", "-" } },
        { "a node that may only be batched, then one that may be instanced", &instanced, "bi", { "SetPass", "-", "SetPass", "-" } },
        { "nodes that may be instanced", &instanced, "ii", { "SetPass", "-" } },
        { "no instancing variants", &plain, "ib", { "SetPass", "-", "-" } },
    };
    RenderLoopContext& context = CameraContext();
    for (const Case& c : cases)
    {
        m_Nodes.clear();
        for (const char kind : c.nodes)
        {
            RenderNode& node = m_Nodes[AddNode({ c.material })];
            DrawAsMesh(node, kind != 'a');
            if (kind == 'i')
                DrawInstanced(node);
        }
        Scene();
        device.noted.clear();
        DrawOpaqueObjects(context, device);
        EXPECT_EQ(device.noted, c.expected) << c.name;
    }
}

namespace
{
    // Notes the "_Scale" of each instance the instancing buffer of a batch holds.
    class InstanceScaleDevice : public MetalBlockRecordingDevice
    {
    public:
        void SubmitConstantBufferScratch(const JobFence& fence, void** blocks, ConstantBufferHandle* const* buffers, const uint32_t* sizes,
                                         int32_t count) override
        {
            WaitForFenceKeep(fence);
            const float* values = static_cast<const float*>(blocks[0]);
            for (uint32_t i = 0; i * 16 < sizes[0]; ++i)
                scales.push_back(values[i * 4]);
            MetalBlockRecordingDevice::SubmitConstantBufferScratch(fence, blocks, buffers, sizes, count);
        }
        std::vector<float> scales;
    };
}

// An instance reads a per-instance property from its block (the renderer's,
// or its material slot's), and from the material when the block holds no
// value for it or there is no block.
TEST_F(ForwardLoopDrawTest, AnInstanceWithoutItsOwnValueTakesTheMaterials)
{
    Material& instanced = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    MakeInstanced(instanced, 0);
    instanced.SetFloat(FastPropertyName("_Scale"), 3);
    InstanceScaleDevice device;
    NameBlocks(device);
    RenderLoopContext& context = CameraContext();
    m_Nodes.clear();
    for (const char* blocks : { "S", "-", "[T]", "[-]" })
    {
        RenderNode& node = m_Nodes[AddNode({ &instanced })];
        DrawAsMesh(node, true);
        DrawInstanced(node);
        GiveBlocks(node, blocks);
    }
    Scene();
    DrawOpaqueObjects(context, device);
    EXPECT_EQ(device.noted, (Draws{ "SetPass", "-" })) << "one instanced draw";
    EXPECT_EQ(device.scales, (std::vector<float>{ 1, 3, 2, 3 }));
}
