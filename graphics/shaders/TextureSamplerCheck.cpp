/*
 * Decides which texture a sampler receives, replacing a multisampling mismatch or an unset texture
 * with the default for the property's dimension.
 */
#include "graphics/shaders/TextureSamplerCheck.h"

#include "core/log/Log.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/BuiltinTextures.h"

namespace
{
    constexpr int32_t kDimension2DArray = 5;
    constexpr int32_t kVRUsageEyeArray = 2;
}

TextureID CheckTextureSamplerMultisampling(const TexEnv& env, int32_t bindIndex, int32_t samplerIndex, bool samplerMultisampled,
                                           TextureSamplerBinding& out)
{
    out.bindIndex = bindIndex;
    out.samplerIndex = samplerIndex;
    const bool textureMultisampled = env.multisampled != 0;
    // Matters for a multisampled eye array on a plain sampler, which would otherwise count as a
    // mismatch.
    const bool exempt = textureMultisampled && env.dimension == kDimension2DArray && env.vrUsage == kVRUsageEyeArray;
    // Runs before the unset-texture case, so an unset, non-multisampled property on a multisampled
    // sampler is logged too.
    if (!exempt && textureMultisampled != samplerMultisampled)
    {
        if (textureMultisampled)
            LogFormat(kLogError, "A multisampled texture being bound to a non-multisampled sampler. Disabling in order to avoid undefined "
                                 "behavior. Please use Texture2DMS in the shader.");
        else
            LogFormat(kLogError, "A non-multisampled texture being bound to a multisampled sampler. Disabling in order to avoid undefined "
                                 "behavior. Please enable the bindMS flag on the texture.");
        out.multisampled = env.multisampled;
        out.texture = GetDefaultTextureIDForDimension(env.dimension);
        return out.texture;
    }
    // The sampler decides the flag here, so an exempt eye array on a plain sampler is reported as
    // 0; the mismatch branch reports the texture's own flag.
    out.multisampled = samplerMultisampled ? 1 : 0;
    out.texture = env.texture != 0 ? env.texture : GetDefaultTextureIDForDimension(env.dimension);
    return out.texture;
}
