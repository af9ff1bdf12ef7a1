/*
 * Chooses the lightmap and shadow mask textures a draw has to bind and skips those already bound
 * by an earlier draw. Construction collects the slots the fragment variant really uses; each write
 * then compares the node with the last written state and emits only changes. That state lives in
 * the object, so nodes must be written in draw order, and the skipping holds only while nothing
 * else rebinds those slots.
 */
#include "rendering/context/srpbatcher/PerDrawLightmaps.h"

#include "graphics/device/GfxTextureBinding.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/renderers/RendererRenderData.h"

namespace
{
constexpr int32_t kShadowMaskSlot = 7;

bool HasShadowMasks(const LightmapSnapshot& lightmaps)
{
    for (int32_t i = 0; i < lightmaps.bakedCount; ++i)
        if (lightmaps.baked[i].shadowMask != 0)
            return true;
    return false;
}

// A node without a shadow mask of its own reads white (nothing masked), as on the standard path.
TextureID ShadowMaskOf(const LightmapSnapshot& lightmaps, const RendererRenderData& data)
{
    const TextureID mask = IsLightmapIndex(data.lightmapIndex) ? lightmaps.Baked(data.lightmapIndex).shadowMask : 0;
    if (mask != 0)
        return mask;
    const Texture2D* white = GetWhiteTexture();
    return white != nullptr ? white->GetTextureID() : 0;
}
}  // namespace

PerDrawLightmaps::PerDrawLightmaps(const ShaderSubProgram* fragment, const LightmapSnapshot* lightmaps, bool written, bool shadowMasks)
{
    const ProgramBatchingBindings* bindings = fragment != nullptr ? fragment->GetBatchingBindings() : nullptr;
    // Returning here leaves no bindings and a shadow mask texture of -1, so both write steps stop
    // before they use the null lightmaps.
    if (lightmaps == nullptr || bindings == nullptr)
        return;
    m_Lightmaps = lightmaps;
    if (written)
    {
        // Used slots are packed to the front, so the count is also the number of valid entries;
        // each keeps its slot number because its position no longer tells it.
        for (int32_t slot = 0; slot < 4; ++slot)
            if (bindings->perDrawTextures[slot].texture >= 0)
                m_Bindings[m_Count++] = {slot, bindings->perDrawTextures[slot].texture, bindings->perDrawTextures[slot].sampler};
    }
    if (shadowMasks && bindings->perDrawTextures[kShadowMaskSlot].texture >= 0 && HasShadowMasks(*lightmaps))
        m_ShadowMask = {kShadowMaskSlot, bindings->perDrawTextures[kShadowMaskSlot].texture, bindings->perDrawTextures[kShadowMaskSlot].sampler};
}

int32_t PerDrawLightmaps::Write(const RendererRenderData& data, GfxTextureBinding* out)
{
    const int32_t written = WriteLightmaps(data, out);
    return written + WriteShadowMask(data, out + written);
}

int32_t PerDrawLightmaps::WriteLightmaps(const RendererRenderData& data, GfxTextureBinding* out)
{
    const bool baked = IsLightmapIndex(data.lightmapIndex);
    const bool realtime = IsLightmapIndex(data.dynamicLightmapIndex);
    // Baked index 2 with realtime index 5 gives 0x00050002, so a change in either index changes
    // the key.
    const uint32_t key = uint32_t(data.lightmapIndex) | uint32_t(data.dynamicLightmapIndex) << 16;
    // A node without lightmaps leaves the key alone, so a later node with the earlier lightmaps
    // still needs no new binding.
    if (m_Count == 0 || !(baked || realtime) || key == m_Last)
        return 0;
    m_Last = key;
    const LightmapEntry entries[2] = {realtime ? m_Lightmaps->Realtime(data.dynamicLightmapIndex) : LightmapEntry(),
                                      baked ? m_Lightmaps->Baked(data.lightmapIndex) : LightmapEntry()};
    const bool present[2] = {realtime, baked};
    const bool directions = m_Lightmaps->directionalMode != 0;
    int32_t written = 0;
    for (int32_t i = 0; i < m_Count; ++i)
    {
        const Binding& binding = m_Bindings[i];
        // Half the slot number picks the realtime or baked entry and the low bit picks direction:
        // slot 3 is the baked direction. The arrays here must keep realtime first.
        const int32_t which = binding.slot / 2;
        const bool direction = (binding.slot & 1) != 0;
        if (!present[which] || (direction && !directions))
            continue;
        GfxTextureBinding& bound = out[written++];
        bound = GfxTextureBinding();
        bound.texture = direction ? entries[which].directional : entries[which].color;
        bound.bindIndex = binding.texture;
        bound.samplerIndex = binding.sampler;
    }
    return written;
}

int32_t PerDrawLightmaps::WriteShadowMask(const RendererRenderData& data, GfxTextureBinding* out)
{
    if (m_ShadowMask.texture < 0)
        return 0;
    const TextureID mask = ShadowMaskOf(*m_Lightmaps, data);
    // White is compared like a real mask, so a run of nodes without masks binds it once.
    if (mask == m_LastShadowMask)
        return 0;
    m_LastShadowMask = mask;
    *out = GfxTextureBinding();
    out->texture = mask;
    out->bindIndex = m_ShadowMask.texture;
    out->samplerIndex = m_ShadowMask.sampler;
    return 1;
}
