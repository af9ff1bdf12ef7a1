// Replacement subshaders chosen by a tag's value from the material's override
// or the shader's own tags, and objects excluded when neither has the tag.

#include <gtest/gtest.h>

#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "rendering/camera/drawing/PassSelectionHelpers.h"

namespace
{
    // Loads a drawn shader tagged Opaque and a replacement shader with a Transparent and an Opaque
    // subshader, then checks which subshader index the lookup returns for several tags and
    // materials. The matching Opaque subshader sits second, so finding it cannot be confused with
    // simply taking the first one.
    class ReplacementSubShaderTest : public LoadedShaderTest
    {
    };
}

TEST_F(ReplacementSubShaderTest, TheTagValueOfTheMaterialOrTheShaderPicksTheReplacementSubShader)
{
    const auto id = [](const char* name) { return ShaderTagNameToID(name); };
    Shader& drawn = Load(Named("Test/Drawn", { SubShaderOf({ NormalPass("P") }, { { "RenderType", "Opaque" } }) }));
    Shader& replacement = Load(Named("Test/Replacement", { SubShaderOf({ NormalPass("T") }, { { "RenderType", "Transparent" } }),
                                                           SubShaderOf({ NormalPass("O") }, { { "RenderType", "Opaque" } }) }));
    SharedMaterialData overriding(MemLabelId::Shader);
    overriding.SetOverrideTag(id("RenderType"), id("Transparent"));
    SharedMaterialData plain(MemLabelId::Shader);
    struct Case
    {
        const char* name;
        const Shader* replacement;
        int32_t tag;
        const SharedMaterialData* material;
        int32_t subShader;
    };
    // Without a replacement the drawn shader's active subshader is kept, and the material may be
    // null. The override Transparent wins over the shader's Opaque and gives 0. A tag without a
    // value on either side gives -1, while tag id 0 skips matching and gives 0.
    const Case cases[] = {
        { "no replacement", nullptr, id("RenderType"), nullptr, drawn.GetActiveSubShaderIndex() },
        { "the shader's own value", &replacement, id("RenderType"), &plain, 1 },
        { "the material's override", &replacement, id("RenderType"), &overriding, 0 },
        { "a tag nobody defines", &replacement, id("NeverDefined"), &plain, -1 },
        { "no tag", &replacement, 0, &plain, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindReplacementSubShaderIndex(drawn, c.replacement, c.tag, c.material), c.subShader) << c.name;
}
