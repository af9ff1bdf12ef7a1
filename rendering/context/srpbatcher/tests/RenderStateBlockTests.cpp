// Which of a draw's render state blocks replaces a pass's own state: the
// first whose tag value is the pass's value of the draw's tag, or empty.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/srpbatcher/RenderStateBlock.h"

TEST(RenderStateBlockObjects, TheFirstBlockOfThePassesTagValueOrOfNoneIsChosen)
{
    InitShaderTags();
    const int32_t mode = ShaderTagNameToID("LightMode");
    const int32_t forward = ShaderTagNameToID("ForwardBase");
    const int32_t shadow = ShaderTagNameToID("ShadowCaster");
    ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    dynamic_array<std::pair<int32_t, int32_t>> tags(MemLabelId::TempAlloc);
    tags.push_back({ mode, forward });
    pass->tags.AppendAndSort(tags);
    DrawSortRecord record{};
    record.pass = pass;
    StubGfxDevice device;
    struct Case
    {
        const char* name;
        std::vector<int32_t> values; // empty: no tag values given
        int32_t blocks;
        int32_t expected;            // index of the chosen block, -1 none
    };
    const Case cases[] = {
        { "no blocks", {}, 0, -1 },
        { "blocks without tag values", {}, 2, 0 },
        { "the pass's value", { shadow, forward }, 2, 1 },
        { "an empty value before the pass's", { shadow, 0, forward }, 3, 1 },
        { "no match", { shadow }, 1, -1 },
    };
    for (const Case& c : cases)
    {
        std::vector<RenderStateBlock> blocks(size_t(c.blocks));
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            blocks[i].mask = RenderStateBlock::kStencil;
            blocks[i].stencilReference = int32_t(i) + 10;
        }
        std::vector<int32_t> values = c.values;
        DrawRenderersRecord draw;
        draw.tagName = mode;
        draw.isPassTagName = 1;
        draw.stateCount = c.blocks;
        draw.stateBlocks = blocks.empty() ? nullptr : blocks.data();
        draw.tagValues = values.empty() ? nullptr : values.data();
        const RenderStateBlockObjects objects(&draw, device);
        const DeviceRenderStateOverride* chosen = objects.Select(record);
        EXPECT_EQ(chosen == nullptr ? -1 : chosen->stencilRef - 10, c.expected) << c.name;
    }
    ReleaseShaderPass(pass);
}

namespace
{
    class RenderStateBlockSubShaderTag : public LoadedShaderTest
    {
    };
}

// A subshader tag is read from the subshader the record draws with, the
// active one, not from the first subshader that has the tag.
TEST_F(RenderStateBlockSubShaderTag, TheValueComesFromTheActiveSubShader)
{
    const int32_t type = ShaderTagNameToID("RenderType");
    const int32_t opaque = ShaderTagNameToID("Opaque");
    const int32_t transparent = ShaderTagNameToID("Transparent");
    // The first subshader asks for LOD 600, past the shader's maximum of 300: the second is the active one.
    Shader& shader = Load(Named("Test/StateBlockLOD", { SubShaderOf({ NormalPass("High") }, { { "RenderType", "Transparent" } }, 600),
                                                        SubShaderOf({ NormalPass("Low") }, { { "RenderType", "Opaque" } }, 200) }));
    shader.SetMaximumLOD(300);
    ASSERT_EQ(shader.GetActiveSubShaderIndex(), 1);
    DrawSortRecord record{};
    record.shader = &shader;
    record.subShaderIndex = 1;
    StubGfxDevice device;
    std::vector<RenderStateBlock> blocks(2);
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        blocks[i].mask = RenderStateBlock::kStencil;
        blocks[i].stencilReference = int32_t(i) + 10;
    }
    std::vector<int32_t> values = { transparent, opaque };
    DrawRenderersRecord draw;
    draw.tagName = type;
    draw.isPassTagName = 0;
    draw.stateCount = int32_t(blocks.size());
    draw.stateBlocks = blocks.data();
    draw.tagValues = values.data();
    const RenderStateBlockObjects objects(&draw, device);
    const DeviceRenderStateOverride* chosen = objects.Select(record);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->stencilRef, 11) << "the block of the active subshader's value";
}
