#pragma once

#include <cstdint>

class DrawBatcher;
class GfxDevice;
class GlobalShaderState;
class GrabPassLoopCache;
class Shader;
class SharedMaterialData;
struct DeviceRenderStateOverride;
struct ShaderPass;

struct DrawPassRequest
{
    ShaderPass* pass;
    int32_t subShaderIndex;
    int32_t passIndex;
};

// 1: "INSTANCING_ON", 2: "PROCEDURAL_INSTANCING_ON", 0: neither. A single draw
// is instanced only when its node allows it (batch flags bit 3).
int32_t SelectInstancingKeywordMode(bool instancingAllowed, bool materialInstancing, bool passVariant, bool passProcedural,
                                    uint32_t nodeBatchFlags, bool singleDraw);

// Sets the instancing keywords, applies the material's pass and keeps the
// outcome in the batcher: program index (-1 on failure), batching restriction
// and, for an instanced pass, the instancing layout of its programs.
int32_t ApplyDrawPass(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material, Shader* shader,
                      const DrawPassRequest& request, uint32_t nodeBatchFlags, bool multiPass, bool probeOcclusion, GrabPassLoopCache* cache,
                      const DeviceRenderStateOverride* stateOverride);

// Applies the pass for one node (a single draw is instanced only when the node
// allows it) and draws its sub-mesh at once; nothing is drawn when the pass fails.
void DrawSingleNode(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material, Shader* shader,
                    const DrawPassRequest& request, uint32_t nodeIndex, uint32_t subMeshIndex, GrabPassLoopCache* cache, bool probeOcclusion);

// The blend-only override that keeps render target 0 unwritten (the other
// targets write every channel), with one-zero blending and no alpha-to-coverage.
DeviceRenderStateOverride MakeColorWriteOffOverride(GfxDevice& device);
// ApplyDrawPass with probe occlusion off and one pass; with `colorWriteOff` the
// first render target is not written.
int32_t ApplyDrawPassWithColorWriteOff(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material, Shader* shader,
                                       bool colorWriteOff, const DrawPassRequest& request, uint32_t nodeBatchFlags, GrabPassLoopCache* cache);
