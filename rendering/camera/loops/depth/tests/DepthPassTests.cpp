// The depth pass: which objects reach the depth texture and with which pass,
// the item order, how the items are split into jobs, and the targets its
// slot and the deferred paths' forward objects draw into.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/math/DrawTransformType.h"
#include "core/threads/Semaphore.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/SurfaceLogDevice.h"
#include "graphics/shaders/ShaderTags.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/loops/depth/DepthOrReplacementPass.h"
#include "rendering/camera/loops/depth/DepthPass.h"
#include "rendering/camera/loops/depth/DepthPassItems.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/replacement/ReplacementPass.h"

namespace
{
    using Draws = std::vector<std::string>;

    SerializedPass Caster(const char* name)
    {
        return NormalPass(name, { { "LightMode", "ShadowCaster" } });
    }

    class DepthPassTest : public PassDrawTest
    {
    protected:
        // Forward pass 0, shadow caster pass 1 (kind 2); transparent: the same in the transparent queue.
        Material& Opaque() { return MaterialFor(RunnableShader(Named("Opaque", { SubShaderOf({ NormalPass("Base"), Caster("Caster") }) }))); }
        Material& Transparent()
        {
            return MaterialFor(RunnableShader(
                Named("Transparent", { SubShaderOf({ NormalPass("Base"), Caster("Caster") }, { { "Queue", "Transparent" } }) })));
        }
        Material& WithoutCaster() { return MaterialFor(RunnableShader(Named("NoCaster", { SubShaderOf({ NormalPass("Base") }) }))); }
    };
}

TEST_F(DepthPassTest, OnlyOpaqueSlotsWithAShadowCasterPassAreDrawnWithThatPass)
{
    Material& opaque = Opaque();
    Material& transparent = Transparent();
    Material& noCaster = WithoutCaster();
    AddNode({ &opaque });                          // 0: drawn
    AddNode({ &transparent });                     // 1: queue 3000
    AddNode({ &opaque }, -5, { 2600 });            // 2: the slot's queue makes it transparent
    AddNode({ &transparent }, -5, { 2500 });       // 3: the slot's queue makes it opaque
    AddNode({ &noCaster });                        // 4: no shadow-caster pass
    AddNode({ &noCaster, &opaque, &transparent }); // 5: only its second slot
    const Draws expected = { "node 0 pass 2", "node 3 pass 2", "node 5 pass 2" };

    RenderDepthPass(Objects(), Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(TakeDraws(), expected);

    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(TakeDraws(), expected);
}

TEST_F(DepthPassTest, NodesMarkedNotDrawnStayOutOfTheSceneDepthButNotOutOfAList)
{
    Material& opaque = Opaque();
    for (uint16_t flags : { 0x40, 0x80, 0xC0 })
        m_Nodes[AddNode({ &opaque })].nodeFlagsLow = flags;
    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(TakeDraws(), (Draws{ "node 0 pass 2", "node 1 pass 2" }));
    RenderDepthPass(Objects(), Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(TakeDraws().size(), 3u);
}

TEST_F(DepthPassTest, AReplacementPicksTheSubShaderWhoseCasterDrawsAndSkipsObjectsWithoutAMatch)
{
    Shader& replacement = RunnableShader(Named("Replacement", { SubShaderOf({ Caster("Caster") }, { { "RenderType", "Opaque" } }),
                                                                SubShaderOf({ NormalPass("Base"), Caster("Caster") }, { { "RenderType", "Cutout" } }) }));
    const auto tagged = [this](const char* name, const char* value) -> Material& {
        return MaterialFor(RunnableShader(Named(name, { SubShaderOf({ NormalPass("Base") }, { { "RenderType", value } }) })));
    };
    AddNode({ &tagged("A", "Cutout") });
    AddNode({ &tagged("B", "Opaque") });
    AddNode({ &tagged("C", "Sky") }); // no subshader of the replacement has it
    AddNode({ &WithoutCaster() });    // no tag at all
    RenderDepthPass(Objects(), Scene(), Identity(), DepthReplacement{ &replacement, ShaderTagNameToID("RenderType") }, false);
    // The sort key leads with the subshader.
    EXPECT_EQ(TakeDraws(), (Draws{ "node 1 pass 1", "node 0 pass 12" }));
}

TEST(DepthPassItems, TheSortKeyPacksItsFieldsFromTheTop)
{
    RenderNode node;
    node.renderData.staticBatchFirstSubMesh = 0x1234;
    const float depth = -3.5f; // bits 0xC0600000
    struct Case
    {
        const char* name;
        uint16_t staticSubMeshes;
        int32_t subShader;
        uint32_t group, materialKey;
        uint64_t key;
    };
    const Case cases[] = {
        { "not statically batched: all ones", 0, 2, 0xABCDE, 0x1FF, 0x02FFFF01FF34BCDEull },
        { "batched: the group's low 14 bits", 3, 0x102, 0x12345, 0x2, 0x028D170101342345ull },
    };
    for (const Case& c : cases)
    {
        node.renderData.staticBatchSubMeshCount = c.staticSubMeshes;
        EXPECT_EQ(MakeDepthItemSortKey(c.subShader, node, c.group, depth, c.materialKey), c.key) << c.name;
    }
}

TEST_F(DepthPassTest, ObjectsAreDrawnNearestFirstAndOneNodesEqualSlotsInSlotOrder)
{
    Material& opaque = Opaque();
    AddNode({ &opaque }, -10);
    AddNode({ &opaque }, -2);
    AddNode({ &opaque }, -5);
    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(TakeDraws(), (Draws{ "node 1 pass 2", "node 2 pass 2", "node 0 pass 2" }));

    dynamic_array<DepthPassItem> items(MemLabelId::TempJobAlloc);
    for (uint32_t slot : { 2u, 0u, 1u })
        items.push_back({ 7, 0, 0, nullptr, slot });
    SortDepthPassItems(items);
    EXPECT_EQ(items[0].materialSlot, 0u);
    EXPECT_EQ(items[1].materialSlot, 1u);
    EXPECT_EQ(items[2].materialSlot, 2u);
}

TEST_F(DepthPassTest, NodesOfOneMaterialShareABatchOnlyWithTheSamePropertyBlock)
{
    struct Case
    {
        const char* name;
        uint32_t secondBlockHash;
        Draws expected;
    };
    const Case cases[] = {
        { "same block", 2, { "batch of 2" } },
        { "another block", 4, { "node 0 pass 2", "node 1 pass 2" } },
    };
    Material& opaque = Opaque();
    for (int32_t n = 0; n < 2; ++n)
    {
        RenderNode& node = m_Nodes[AddNode({ &opaque })];
        node.nodeOptions = DrawBatchNode::kMayBatch;
        node.propertyHashWord = 2; // one block, not one per material
        node.drawCallbacks[1] = [](const RenderNode&, void* context) {
            const auto& call = *static_cast<const MeshBatchCall*>(context);
            static_cast<PassDrawDevice*>(call.device)->draws.push_back("batch of " + std::to_string(call.batch.slotCount));
        };
    }
    for (const Case& c : cases)
    {
        m_Nodes[1].propertyHashWord = c.secondBlockHash;
        RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
        EXPECT_EQ(TakeDraws(), c.expected) << c.name;
    }
}

// A device keeps a block's values until a pass is applied again: a draw whose
// block (the renderer's, or its material slot's) differs from the previous
// draw's has the caster pass applied again, drawn alone or batched; draws of
// equal blocks keep sharing one pass.
TEST_F(DepthPassTest, EachDrawHoldsOnlyItsOwnPropertyBlock)
{
    Material& opaque = Opaque();
    MetalBlockRecordingDevice device;
    NameBlocks(device);
    // The depth pass draws nearest first: each case's nodes are placed so.
    for (const NodeBlockCase& c : SlotBlockCases())
        for (const bool batchable : { false, true })
        {
            m_Nodes.clear();
            float z = -2;
            for (const std::string& blocks : c.nodes)
            {
                // One node per power of two of depth: the items' keys order the nodes, then their slots.
                RenderNode& node = m_Nodes[AddNode(std::vector<Material*>(blocks[0] == '[' ? blocks.size() - 2 : 1, &opaque), z *= 2)];
                DrawAsMesh(node, batchable);
                GiveBlocks(node, blocks);
            }
            device.noted.clear();
            {
                CurrentGfxDeviceScope scope(device);
                RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
            }
            EXPECT_EQ(device.noted, c.expected) << c.name << (batchable ? ", batchable" : ", drawn alone");
        }
}

TEST_F(DepthPassTest, EachSlotOfAStaticallyBatchedNodeIsRequestedByItsOwnIndexAfterTheFirstSubMesh)
{
    // Three materials on a node batching one sub-mesh from 4: the renderer takes each slot's block by the index.
    Material& opaque = Opaque();
    RenderNode& node = m_Nodes[AddNode({ &opaque, &opaque, &opaque })];
    node.renderData.staticBatchFirstSubMesh = 4;
    node.renderData.staticBatchSubMeshCount = 1;
    RecordBatchedSubMeshes(node);
    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(TakeDraws(), (Draws{ "sub-meshes 4 5 6" }));
}

TEST(DepthPassJobs, ItemsSplitIntoEqualRangesOfOneJobPer256ItemsAtMost)
{
    struct Case
    {
        uint32_t items;
        int32_t deviceJobs;
        std::vector<std::pair<uint32_t, uint32_t>> ranges; // first, count
    };
    const Case cases[] = {
        { 300, 4, { { 0, 150 }, { 150, 150 } } },
        { 255, 8, { { 0, 255 } } },
        { 1000, 3, { { 0, 333 }, { 333, 333 }, { 666, 334 } } },
        { 5000, 16, { { 0, 312 }, { 312, 312 }, { 624, 312 }, { 936, 312 }, { 1248, 312 }, { 1560, 312 }, { 1872, 312 }, { 2184, 312 },
                      { 2496, 312 }, { 2808, 312 }, { 3120, 312 }, { 3432, 312 }, { 3744, 312 }, { 4056, 312 }, { 4368, 312 }, { 4680, 320 } } },
        { 10, 0, { { 0, 10 } } },
    };
    for (const Case& c : cases)
    {
        const int32_t jobs = DepthPassJobCount(c.items, c.deviceJobs);
        ASSERT_EQ(size_t(jobs), c.ranges.size()) << c.items << " items, " << c.deviceJobs << " device jobs";
        for (int32_t job = 0; job < jobs; ++job)
        {
            uint32_t first = 0, count = 0;
            DepthPassJobRange(c.items, jobs, job, first, count);
            EXPECT_EQ(first, c.ranges[size_t(job)].first) << c.items << " items, job " << job;
            EXPECT_EQ(count, c.ranges[size_t(job)].second) << c.items << " items, job " << job;
        }
    }
}

TEST_F(DepthPassTest, ThreeHundredItemsOnFourDeviceJobsDrawInTwoJobsAndEachOnce)
{
    Material& opaque = Opaque();
    for (int32_t i = 0; i < 300; ++i)
        AddNode({ &opaque }, -1.0f - float(i));
    m_Device.jobCount = 4;
    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_EQ(m_Device.jobs, std::vector<int32_t>{ 2 });
    const Draws draws = TakeDraws();
    ASSERT_EQ(draws.size(), 300u);
    for (size_t i = 0; i < draws.size(); ++i)
        EXPECT_EQ(draws[i], "node " + std::to_string(i) + " pass 2");
}

TEST_F(DepthPassTest, NothingToDrawSchedulesNoJob)
{
    Material& transparent = Transparent();
    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    RenderDepthPass(Objects(), Scene(), Identity(), DepthReplacement{}, false);
    AddNode({ &transparent });
    RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
    EXPECT_TRUE(m_Device.jobs.empty());
    EXPECT_TRUE(TakeDraws().empty());
}

// A mirrored node's draw flips the winding for itself only: both passes end
// the flip, or what the camera draws after them without a node of its own
// (a blit, a script's immediate draw) is culled on the wrong side.
TEST_F(DepthPassTest, ThePassesEndAMirroredNodesFlip)
{
    class WindingDevice : public PassDrawDevice
    {
    public:
        void SetFrontFaceFlip(bool flip) override
        {
            flipped = flip;
            everFlipped |= flip;
        }
        bool flipped = false;
        bool everFlipped = false;
    };
    m_Nodes[AddNode({ &Opaque() })].renderData.transformType = kDrawTransformMirrored;
    const struct
    {
        const char* pass;
        void (*render)(const RenderObjectList& objects, RenderLoopScene& scene);
    } cases[] = {
        { "depth", [](const RenderObjectList& objects, RenderLoopScene& scene) {
             RenderDepthPass(objects, scene, Identity(), DepthReplacement{}, false);
         } },
        { "replacement", [](const RenderObjectList& objects, RenderLoopScene& scene) {
             RenderReplacementPass(objects, scene, Identity(), nullptr, "RenderType");
         } },
    };
    for (const auto& c : cases)
    {
        WindingDevice device;
        {
            const CurrentGfxDeviceScope current(device);
            c.render(Objects(), Scene());
        }
        EXPECT_TRUE(device.everFlipped) << c.pass;
        EXPECT_FALSE(device.flipped) << c.pass;
    }
}

namespace
{
    class DepthSlotTest : public DepthPassTest
    {
    protected:
        void SetUp() override
        {
            DepthPassTest::SetUp();
            InstallDepthPasses();
        }
    };
}

TEST_F(DepthSlotTest, TheDepthSlotDrawsIntoTheTextureOrItsColourWithTheCamerasDepth)
{
    Material& opaque = Opaque();
    AddNode({ &opaque });
    RenderTexture& depth = NewTarget(8, 92);
    dynamic_array<RenderObjectData> objects = Objects();
    RenderLoopContext& context = CameraContext();
    for (bool resolvedCopy : { true, false })
    {
        SCOPED_TRACE(resolvedCopy ? "resolved copy" : "colour with the camera's depth");
        GetBuiltinRenderLoopHooks().renderDepthPass(context, depth, resolvedCopy, objects);
        ASSERT_EQ(TakeDraws(), Draws{ "node 0 pass 2" });
        const RenderTargetSetup& bound = m_Device.targets.back();
        EXPECT_EQ(bound.color[0], depth.GetColorSurface());
        EXPECT_EQ(bound.depth, resolvedCopy ? depth.GetDepthSurface() : m_CameraTarget->GetDepthSurface());
    }
}

TEST_F(DepthSlotTest, ForwardObjectsIntoDepthKeepShadowReceiversWithAForwardSubShaderUnlessTheFilterIsSkipped)
{
    Material& deferredOnly =
        MaterialFor(RunnableShader(Named("DeferredOnly", { SubShaderOf({ NormalPass("G", { { "LightMode", "Deferred" } }), Caster("Caster") }) })));
    Material& forward = MaterialFor(RunnableShader(Named("Forward", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }), Caster("Caster") }) })));
    AddNode({ &forward });                                                  // 0: kept
    AddNode({ &deferredOnly });                                             // 1: no forward subshader
    m_Nodes[AddNode({ &forward })].renderData.flags = 0;                   // 2: receives no shadows
    for (uint32_t node : { 0u, 1u })
        m_Nodes[node].renderData.flags = RendererFlags::kDefaultSettings;
    RenderTexture& depth = NewTarget(0, 92);
    RenderLoopContext& context = CameraContext();
    RenderForwardObjectsDepth(context, m_CameraTarget, Objects(), depth, false);
    EXPECT_EQ(TakeDraws(), Draws{ "node 0 pass 2" });
    ASSERT_FALSE(m_Device.targets.empty());
    EXPECT_EQ(m_Device.targets.back().color[0], m_CameraTarget->GetColorSurface());
    EXPECT_EQ(m_Device.targets.back().depth, depth.GetDepthSurface());
    RenderForwardObjectsDepth(context, m_CameraTarget, Objects(), depth, true);
    EXPECT_EQ(TakeDraws(), (Draws{ "node 0 pass 2", "node 1 pass 2", "node 2 pass 2" }));
}

TEST_F(DepthSlotTest, TheCameraDepthTextureDrawsTheCullsVisibleNodesWithTheirCasterOrUnderTheCullsReplacement)
{
    Shader& replacement = RunnableShader(Named("Replacement", { SubShaderOf({ Caster("Caster") }, { { "RenderType", "Opaque" } }) }));
    Material& tagged =
        MaterialFor(RunnableShader(Named("Tagged", { SubShaderOf({ NormalPass("Base"), Caster("Caster") }, { { "RenderType", "Opaque" } }) })));
    AddNode({ &tagged });
    AddNode({ &Opaque() });
    m_Nodes[AddNode({ &tagged })].nodeFlagsLow = 0xC0; // kept out of the camera's own drawing
    CameraContext();
    CullSeesScene();
    struct Case
    {
        const char* name;
        Shader* replacement;
        Draws draws;
    };
    const Case cases[] = {
        { "their own casters", nullptr, { "node 0 pass 2", "node 1 pass 2" } },
        { "the replacement's caster where the tag matches", &replacement, { "node 0 pass 1" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CullResults results;
        results.replacementShader = c.replacement != nullptr ? c.replacement->GetInstanceID() : 0;
        results.replacementTag = ShaderTagNameToID("RenderType");
        GetCameraRenderHooks().renderDepthTexturePass(*m_Camera, results);
        Draws draws = TakeDraws();
        std::sort(draws.begin(), draws.end());
        EXPECT_EQ(draws, c.draws);
    }
}

// Under instancing a draw of another block (the renderer's, or its material
// slot's) joins the pending instanced batch only when both it and the
// previous draw's block are carried per instance ("_Scale"); a block the
// layout cannot carry ("_Tint") is set on the device for a batch of its own,
// which no draw of another block joins. Draws of carried blocks share one
// instanced draw (every node draws sub-mesh 0 of one mesh).
TEST_F(DepthPassTest, AnInstancedBatchTakesOnlyBlocksItsLayoutCarries)
{
    Material& opaque = Opaque();
    MakeInstanced(opaque, 1);
    MetalBlockRecordingDevice device;
    NameBlocks(device);
    for (const NodeBlockCase& c : InstancedBlockCases())
    {
        m_Nodes.clear();
        float z = -2;
        for (const std::string& blocks : c.nodes)
        {
            RenderNode& node = m_Nodes[AddNode({ &opaque }, z *= 2)];
            DrawAsMesh(node, true);
            DrawInstanced(node);
            GiveBlocks(node, blocks);
        }
        device.noted.clear();
        {
            CurrentGfxDeviceScope scope(device);
            RenderDepthPassForScene(Scene(), Identity(), DepthReplacement{}, false);
        }
        EXPECT_EQ(device.noted, c.expected) << c.name;
    }
}

namespace
{
    // Holds the render thread at the allocation of a surface while told to.
    class HeldAllocationDevice : public SurfaceLogDevice
    {
    public:
        std::atomic<bool> hold{ false };
        Semaphore resume;

        RenderSurfaceBase* AllocRenderSurface(bool color) override
        {
            if (hold.load())
                resume.Acquire();
            return SurfaceLogDevice::AllocRenderSurface(color);
        }
    };
}

// The depth pass turns colour writes off for a bound target without colour,
// asked on the main thread right after the target was made, while the render
// thread has yet to make (held) or is making (free) its real surface: the
// answer comes from the client's own surface.
TEST(DepthPassTargets, ATargetMadeJustBeforeIsDepthOnlyByItsOwnFormat)
{
    constexpr GraphicsFormat kRGBA8UNorm = 8;
    struct Case
    {
        const char* name;
        GraphicsFormat format;
        bool depthOnly;
    };
    const Case cases[] = { { "colour", kRGBA8UNorm, false }, { "no colour format", kGraphicsFormatNone, true } };
    for (const bool held : { true, false })
    {
        for (const Case& c : cases)
        {
            HeldAllocationDevice device;
            std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
            device.hold = held;
            std::vector<RenderSurfaceBase*> made;
            for (TextureID texture = 1; texture <= 8; ++texture)
            {
                RenderSurfaceBase* color = client->CreateRenderColorSurface(texture, 16, 16, 1, 1, -1, kTexDim2D, c.format, 0);
                made.push_back(color);
                RenderTargetSetup targets;
                targets.colorCount = 1;
                targets.color[0] = color;
                client->SetRenderTargets(targets);
                client->SubmitStream(true);
                EXPECT_EQ(ActiveTargetsAreDepthOnly(*client), c.depthOnly) << c.name << (held ? ", held" : ", free") << ", surface " << texture;
                if (held)
                    device.resume.Release();
            }
            client->SetRenderTargets(RenderTargetSetup{});
            for (RenderSurfaceBase* surface : made)
                client->DestroyRenderSurface(surface);
            client->FinishCommands();
            EXPECT_EQ(device.LiveSurfaces(), 0) << c.name;
        }
    }
}
