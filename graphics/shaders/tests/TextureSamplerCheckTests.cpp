/*
 * Checks which texture is bound when the multisampling of a texture and its sampler agree or
 * differ. Each case fills a texture environment, runs the check and compares the returned id, the
 * binding record and the log. A refused texture is replaced by the default one of its dimension
 * and reported once.
 */
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/TextureSamplerCheck.h"
#include "graphics/textures/BuiltinTextures.h"

namespace
{
    const char* const kMultisampledToPlain = "A multisampled texture being bound to a non-multisampled sampler. Disabling in order to avoid "
                                             "undefined behavior. Please use Texture2DMS in the shader.";
    const char* const kPlainToMultisampled = "A non-multisampled texture being bound to a multisampled sampler. Disabling in order to avoid "
                                             "undefined behavior. Please enable the bindMS flag on the texture.";
}

TEST(TextureSamplerCheck, MultisamplingMustMatchUnlessTheTextureIsAnEyeArray)
{
    struct Case
    {
        TextureID texture;
        int32_t dimension;
        int32_t vrUsage;
        bool textureMultisampled;
        bool samplerMultisampled;
        bool bindsDefault;
        int32_t multisampledField;
        const char* error;
    };
    // The two eye-array rows differ only in vrUsage: with 2 the texture is kept and the field
    // takes the sampler's 0, with 0 it is refused and the field keeps the texture's 1. Texture 0
    // also ends in a default, but without an error, because nothing was mismatched.
    const Case cases[] = {
        {55, 2, 0, true, false, true, 1, kMultisampledToPlain},
        {55, 2, 0, true, true, false, 1, nullptr},
        {55, 2, 0, false, true, true, 0, kPlainToMultisampled},
        {55, 2, 0, false, false, false, 0, nullptr},
        {55, 5, 2, true, false, false, 0, nullptr},  // eye array: fits, takes the sampler's flag
        {55, 5, 0, true, false, true, 1, kMultisampledToPlain},
        {0, 3, 0, false, false, true, 0, nullptr},  // unset: the dimension's default
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "dimension " << test.dimension << " texture ms " << test.textureMultisampled << " sampler ms "
                                        << test.samplerMultisampled);
        TexEnv env{};
        env.texture = test.texture;
        env.dimension = test.dimension;
        env.vrUsage = test.vrUsage;
        env.multisampled = test.textureMultisampled ? 1 : 0;
        // A new capture for each case makes the count below cover that case alone.
        LogCapture log;
        TextureSamplerBinding out{};
        const TextureID bound = CheckTextureSamplerMultisampling(env, 3, 7, test.samplerMultisampled, out);
        // The indices 3 and 7 differ, so swapping them would be noticed.
        EXPECT_EQ(out.bindIndex, 3);
        EXPECT_EQ(out.samplerIndex, 7);
        EXPECT_EQ(bound, out.texture);
        EXPECT_EQ(out.texture, test.bindsDefault ? GetDefaultTextureIDForDimension(test.dimension) : test.texture);
        EXPECT_EQ(out.multisampled, test.multisampledField);
        // The exact count also proves that accepted bindings log nothing.
        EXPECT_EQ(log.entries().size(), test.error != nullptr ? 1u : 0u);
        if (test.error != nullptr)
        {
            EXPECT_TRUE(log.Contains(test.error));
        }
    }
}
