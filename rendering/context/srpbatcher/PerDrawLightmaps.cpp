#include "rendering/context/srpbatcher/PerDrawLightmaps.h"

#include "graphics/device/GfxTextureBinding.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/renderers/RendererRenderData.h"

PerDrawLightmaps::PerDrawLightmaps(const ShaderSubProgram* fragment, const LightmapSnapshot* lightmaps, bool written)
{
    const ProgramBatchingBindings* bindings = fragment != nullptr ? fragment->GetBatchingBindings() : nullptr;
    if (!written || lightmaps == nullptr || bindings == nullptr)
        return;
    m_Lightmaps = lightmaps;
    for (int32_t slot = 0; slot < 4; ++slot)
        if (bindings->perDrawTextures[slot].texture >= 0)
            m_Bindings[m_Count++] = {slot, bindings->perDrawTextures[slot].texture, bindings->perDrawTextures[slot].sampler};
}

int32_t PerDrawLightmaps::Write(const RendererRenderData& data, GfxTextureBinding* out)
{
    const bool baked = IsLightmapIndex(data.lightmapIndex);
    const bool realtime = IsLightmapIndex(data.dynamicLightmapIndex);
    const uint32_t key = uint32_t(data.lightmapIndex) | uint32_t(data.dynamicLightmapIndex) << 16;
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
