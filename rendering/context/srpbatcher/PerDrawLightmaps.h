#pragma once
// The lightmap textures a batched draw binds: the node's baked and realtime
// lightmaps (colour, and direction when the lightmaps have directions) at the
// per-draw lightmap bindings of the pass's fragment variant.

#include <cstdint>

class ShaderSubProgram;
struct GfxTextureBinding;
struct LightmapSnapshot;
struct RendererRenderData;

class PerDrawLightmaps
{
public:
    // Nothing is bound without `lightmaps`, or when the draws write no lightmap constants.
    PerDrawLightmaps(const ShaderSubProgram* fragment, const LightmapSnapshot* lightmaps, bool written);

    // Bindings one draw adds at most.
    int32_t Capacity() const { return m_Count; }
    // The node's bindings into `out` when its lightmaps differ from the last
    // written ones; the number written.
    int32_t Write(const RendererRenderData& data, GfxTextureBinding* out);

private:
    struct Binding
    {
        int32_t slot;  // per-draw texture slot: 0 realtime, 1 its direction, 2 baked, 3 its direction
        int32_t texture;
        int32_t sampler;
    };
    const LightmapSnapshot* m_Lightmaps = nullptr;
    Binding m_Bindings[4] = {};
    int32_t m_Count = 0;
    uint32_t m_Last = ~0u;
};
