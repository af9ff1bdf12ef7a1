// The replacement-shader pass: the subshader a tag's value picks for each
// object (from the material's override or the object's shader), objects
// without a match left out, every pass of the chosen subshader drawn in order,
// transparent objects included, and the item order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/replacement/ReplacementPass.h"

namespace
{
    using Draws = std::vector<std::string>;

    // Expected draws are written "node N pass K", where N is the order of AddNode and K the
    // program kind. Kinds here are ten times the subshader's index plus the pass's index plus one,
    // so the second pass of subshader 1 shows as 12.
    class ReplacementPassTest : public PassDrawTest
    {
    protected:
        // Makes a material whose shader has one subshader with the given tags, so the tags are the
        // only thing that tells two objects apart.
        Material& Tagged(const char* name, TagList tags)
        {
            return MaterialFor(RunnableShader(Named(name, { SubShaderOf({ NormalPass("Base") }, tags) })));
        }
        // Subshader 0 "Opaque" (kind 1), subshader 1 "Transparent" with three passes (kinds 11, 12, 13).
        Shader& Replacement()
        {
            return RunnableShader(Named("Replacement", { SubShaderOf({ NormalPass("O") }, { { "RenderType", "Opaque" } }),
                                                         SubShaderOf({ NormalPass("T0"), NormalPass("T1"), NormalPass("T2") },
                                                                     { { "RenderType", "Transparent" } }) }));
        }
    };
}

TEST_F(ReplacementPassTest, TheTagValuePicksTheSubShaderAndObjectsWithoutAMatchAreLeftOut)
{
    Shader& replacement = Replacement();
    // The second argument falls from -1 to -5 in the order the nodes are added, and the expected
    // draws follow that order.
    AddNode({ &Tagged("Opaque", { { "RenderType", "Opaque" } }) }, -1);
    AddNode({ &Tagged("Transparent", { { "RenderType", "Transparent" }, { "Queue", "Transparent" } }) }, -2);
    AddNode({ &Tagged("Untagged", {}) }, -3);
    AddNode({ &Tagged("Sky", { { "RenderType", "Sky" } }) }, -4);
    Material& overriding = Tagged("Overridden", { { "RenderType", "Opaque" } });
    // The shader itself says "Opaque". The material's override must win, so this node is expected
    // with kinds 11 to 13 and not with kind 1.
    overriding.GetSharedMaterialData()->SetOverrideTag(ShaderTagNameToID("RenderType"), ShaderTagNameToID("Transparent"));
    AddNode({ &overriding }, -5);
    struct Case
    {
        const char* tag;
        Draws draws;
    };
    // "RenderType" drops nodes 2 and 3, which have no value or an unmatched one. The empty tag
    // gives all five nodes subshader 0, and a tag that nobody carries draws nothing.
    const Case cases[] = {
        { "RenderType",
          { "node 0 pass 1", "node 1 pass 11", "node 1 pass 12", "node 1 pass 13", "node 4 pass 11", "node 4 pass 12", "node 4 pass 13" } },
        { "", { "node 0 pass 1", "node 1 pass 1", "node 2 pass 1", "node 3 pass 1", "node 4 pass 1" } },
        { "NoSuchTag", {} },
    };
    for (const Case& c : cases)
    {
        // The same case runs through the list and then through the scene; both entry points must
        // agree on every draw.
        RenderReplacementPass(Objects(), Scene(), Identity(), &replacement, c.tag);
        EXPECT_EQ(TakeDraws(), c.draws) << "list, tag '" << c.tag << "'";
        RenderReplacementPassForScene(Scene(), Identity(), &replacement, c.tag);
        EXPECT_EQ(TakeDraws(), c.draws) << "scene, tag '" << c.tag << "'";
    }
}

TEST_F(ReplacementPassTest, TheObjectsTagValueComesFromItsShadersActiveSubShader)
{
    Shader& replacement = Replacement();
    // The first subshader asks for LOD 600, past the shader's maximum of 300: the second is the active one.
    struct Case
    {
        const char* name;
        TagList first, active;
        Draws draws;
    };
    // Reading the tags of the inactive first subshader would show in both cases: the first would
    // draw kinds 11 to 13 instead of 1, the second would draw kind 1 instead of nothing.
    const Case cases[] = {
        { "Test/ValuesDiffer", { { "RenderType", "Transparent" } }, { { "RenderType", "Opaque" } }, { "node 0 pass 1" } },
        { "Test/OnlyTheInactiveHasIt", { { "RenderType", "Opaque" } }, {}, {} },
    };
    for (const Case& c : cases)
    {
        // Starts the node numbering at 0 again, as the expected strings assume.
        m_Nodes.clear();
        Shader& shader = RunnableShader(Named(c.name, { SubShaderOf({ NormalPass("High") }, c.first, 600), SubShaderOf({ NormalPass("Low") }, c.active, 200) }));
        shader.SetMaximumLOD(300);
        // Checks the premise first: if subshader 0 were active, the draws below would prove
        // nothing.
        ASSERT_EQ(shader.GetActiveSubShaderIndex(), 1) << c.name;
        AddNode({ &MaterialFor(shader) });
        RenderReplacementPassForScene(Scene(), Identity(), &replacement, "RenderType");
        EXPECT_EQ(TakeDraws(), c.draws) << c.name;
    }
}

TEST_F(ReplacementPassTest, NodesMarkedNotDrawnAreStillDrawnFromTheScene)
{
    Shader& replacement = Replacement();
    // 0xC0 sets bits 6 and 7 together, the combination that keeps a node out of the built-in
    // loops' object lists. The scene entry point does not go through those lists.
    m_Nodes[AddNode({ &Tagged("Opaque", { { "RenderType", "Opaque" } }) })].nodeFlagsLow = 0xC0;
    RenderReplacementPassForScene(Scene(), Identity(), &replacement, "RenderType");
    EXPECT_EQ(TakeDraws(), Draws{ "node 0 pass 1" });
}

// With a null shader the tag has no say: this object has no "RenderType" at all and still draws.
TEST_F(ReplacementPassTest, WithoutAReplacementShaderEachObjectDrawsItsOwnActiveSubShader)
{
    AddNode({ &Tagged("Own", {}) });
    RenderReplacementPass(Objects(), Scene(), Identity(), nullptr, "RenderType");
    EXPECT_EQ(TakeDraws(), Draws{ "node 0 pass 1" });
}

TEST_F(ReplacementPassTest, ALightProbeProxyVolumeIndexDoesNotReorderObjectsThatTieOtherwise)
{
    // The indices a node's probe fill leaves: a found volume, none (-1) and the untouched default.
    struct Case
    {
        uint32_t first, second;
    };
    // The pairs run both upwards (0, then the largest value) and downwards (the largest value,
    // then 3). If the index took part in the order, one of the two directions would swap the
    // nodes.
    const Case cases[] = { { 0, 0xFFFFFFFFu }, { 0xFFFF, 0xFFFFFFFFu }, { 0xFFFFFFFFu, 3 } };
    Shader& replacement = Replacement();
    Material& opaque = Tagged("Opaque", { { "RenderType", "Opaque" } });
    for (const Case& c : cases)
    {
        m_Nodes.clear();
        m_Nodes[AddNode({ &opaque })].lightProbeProxyVolumeIndex = c.first;
        m_Nodes[AddNode({ &opaque })].lightProbeProxyVolumeIndex = c.second;
        RenderReplacementPassForScene(Scene(), Identity(), &replacement, "RenderType");
        EXPECT_EQ(TakeDraws(), (Draws{ "node 0 pass 1", "node 1 pass 1" })) << std::hex << c.first << " then " << c.second;
    }
}

TEST_F(ReplacementPassTest, ItemsSortBySortingKeyThenSortKeyThenCanvasOrderDescending)
{
    const auto entry = [](uint32_t node, uint32_t sortingKey, uint64_t sortKey, uint16_t canvas) {
        ReplacementPassItem item;
        item.item.nodeIndex = node;
        item.item.sortKey = sortKey;
        item.sortingKey = sortingKey;
        item.canvasOrder = canvas;
        return item;
    };
    dynamic_array<ReplacementPassItem> items(MemLabelId::TempJobAlloc);
    // The top bit is set to show that sorting keys compare unsigned: as a signed number this key
    // would be negative and node 0 would come first.
    items.push_back(entry(0, 0x80000000u, 1, 0));
    items.push_back(entry(1, 2, 9, 0));
    items.push_back(entry(2, 2, 3, 1));
    items.push_back(entry(3, 2, 3, 5));
    items.push_back(entry(4, 1, 100, 0));
    SortReplacementPassItems(items);
    std::vector<uint32_t> order;
    for (const ReplacementPassItem& item : items)
        order.push_back(item.item.nodeIndex);
    // Node 4 leads with sorting key 1 despite its sort key of 100. Among those with key 2, sort
    // key 3 precedes 9, and canvas order 5 precedes 1, giving 3, 2, 1. Node 0 ends the list.
    EXPECT_EQ(order, (std::vector<uint32_t>{ 4, 3, 2, 1, 0 }));
}

TEST_F(ReplacementPassTest, TheReplacementSlotAnswersTheSubShaderAndItsQueue)
{
    // Fills the slots here, so the test does not depend on what they held before.
    InstallReplacementPasses();
    Shader& replacement = RunnableShader(Named("Queued", { SubShaderOf({ NormalPass("O") }, { { "RenderType", "Opaque" } }),
                                                           SubShaderOf({ NormalPass("T") }, { { "RenderType", "Transparent" }, { "Queue", "Transparent" } }) }));
    const auto find = GetBuiltinRenderLoopHooks().findReplacementSubShader;
    ASSERT_NE(find, nullptr);
    struct Case
    {
        const char* value;
        int32_t subShader, queue;
    };
    // A match without a queue of its own reports -1, as does no match at all; only the returned
    // index tells the two apart.
    const Case cases[] = { { "Opaque", 0, -1 }, { "Transparent", 1, 3000 }, { "Sky", -1, -1 } };
    for (const Case& c : cases)
    {
        // Starts at a value that no case expects, so an answer that left the queue unwritten would
        // be noticed.
        int32_t queue = 7;
        Material& material = Tagged(c.value, { { "RenderType", c.value } });
        EXPECT_EQ(find(replacement, ShaderTagNameToID("RenderType"), *material.GetSharedMaterialData(), queue), c.subShader) << c.value;
        EXPECT_EQ(queue, c.queue) << c.value;
    }
}

TEST_F(ReplacementPassTest, TheDepthNormalsSlotDrawsTheRenderTypeMatchesIntoTheTexturesColourWithTheCamerasDepth)
{
    InstallReplacementPasses();
    Shader& replacement = Replacement();
    AddNode({ &Tagged("Opaque", { { "RenderType", "Opaque" } }) });
    AddNode({ &Tagged("Untagged", {}) });
    RenderTexture& depthNormals = NewTarget(8, 0);
    dynamic_array<RenderObjectData> objects = Objects();
    RenderLoopContext& context = CameraContext();
    GetBuiltinRenderLoopHooks().renderDepthNormalsPass(context, depthNormals, replacement, objects);
    // The untagged second node is missing because the slot always matches by "RenderType".
    EXPECT_EQ(TakeDraws(), Draws{ "node 0 pass 1" });
    ASSERT_FALSE(m_Device.targets.empty());
    // The two surfaces come from different textures: colour from the depth-normals target, depth
    // from the camera's own target.
    EXPECT_EQ(m_Device.targets.back().color[0], depthNormals.GetColorSurface());
    EXPECT_EQ(m_Device.targets.back().depth, m_CameraTarget->GetDepthSurface());
}

TEST_F(ReplacementPassTest, TheCameraReplacementTextureDrawsTheCullsVisibleNodesThatTheRenderTypeMatches)
{
    InstallReplacementPasses();
    Shader& replacement = Replacement();
    AddNode({ &Tagged("Opaque", { { "RenderType", "Opaque" } }) });
    AddNode({ &Tagged("Untagged", {}) });
    AddNode({ &Tagged("Transparent", { { "RenderType", "Transparent" } }) });
    CameraContext();
    CullSeesScene();
    CullResults results;
    GetCameraRenderHooks().renderReplacementTexturePass(*m_Camera, results, replacement);
    // The untagged node 1 is left out, but the others keep their scene indices, so the numbers
    // jump from 0 to 2.
    EXPECT_EQ(TakeDraws(), (Draws{ "node 0 pass 1", "node 2 pass 11", "node 2 pass 12", "node 2 pass 13" }));
}
