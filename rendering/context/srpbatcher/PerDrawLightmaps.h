#pragma once
// The lightmap textures a batched draw binds: the node's baked and realtime
// lightmaps (colour, and direction when the lightmaps have directions) and its
// shadow mask at the per-draw bindings of the pass's fragment variant.

#include <cstdint>

class ShaderSubProgram;
struct GfxTextureBinding;
struct LightmapSnapshot;
struct RendererRenderData;

class PerDrawLightmaps
{
public:
    // Nothing is bound without `lightmaps`; lightmaps only when the draws write
    // lightmap constants, shadow masks only when asked for and some lightmap has one.
    PerDrawLightmaps(const ShaderSubProgram* fragment, const LightmapSnapshot* lightmaps, bool written, bool shadowMasks);

    // Bindings one draw adds at most.
    int32_t Capacity() const { return m_Count + (m_ShadowMask.texture >= 0 ? 1 : 0); }
    // The node's bindings into `out`: its lightmaps when they differ from the
    // last written ones, its shadow mask when it differs from the last bound; the number written.
    int32_t Write(const RendererRenderData& data, GfxTextureBinding* out);

private:
    struct Binding
    {
        int32_t slot;  // per-draw texture slot: 0 realtime, 1 its direction, 2 baked, 3 its direction, 7 shadow mask
        int32_t texture;
        int32_t sampler;
    };
    int32_t WriteLightmaps(const RendererRenderData& data, GfxTextureBinding* out);
    int32_t WriteShadowMask(const RendererRenderData& data, GfxTextureBinding* out);

    const LightmapSnapshot* m_Lightmaps = nullptr;
    Binding m_Bindings[4] = {};
    int32_t m_Count = 0;
    uint32_t m_Last = ~0u;
    // Texture -1: the draws bind no shadow mask.
    Binding m_ShadowMask = {-1, -1, -1};
    int32_t m_LastShadowMask = -1;
};
