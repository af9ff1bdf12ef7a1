#pragma once

#include <cstdint>

#include "rendering/renderers/RendererRenderData.h"

class BaseRenderer;
class ShaderPropertySheet;
class SharedMaterialData;
struct ScratchPageBuffer;

// One material of a node: its shared data (one reference held) and custom queue.
struct RenderNodeMaterial
{
    SharedMaterialData* sharedData;
    int32_t customRenderQueue;
};

// One sheet of a node's sheet array; the word is the sheet hash << 1.
struct RenderNodePropertySheet
{
    ShaderPropertySheet* sheet;
    uint32_t hashWord;
    uint32_t extra;
};
static_assert(sizeof(RenderNodePropertySheet) == 16, "sheet arrays are 16 bytes per entry");

// Light-probe sample of a node (the lighting code fills it).
struct RenderNodeLightProbeSample
{
    float coefficients[27] = {};
    float occlusion[4] = {};
    int32_t tetrahedronHint = -1;
};

struct RenderNode;
using RenderNodeCallback = void (*)(const RenderNode& node, void* context);

// The per-camera draw record of one renderer.
struct RenderNode
{
    static constexpr uint16_t kNoLateLatch = 0xFFFF;

    RendererRenderData renderData;
    uint32_t reserved0 = 0;
    int32_t layer = 0;
    int32_t materialCount = 0;
    uint32_t meshIndex = 0;
    uint16_t nodeFlagsLow = 0;
    uint8_t nodeFlagsHigh = 0;
    uint8_t lodMask = 0;
    uint32_t reserved1 = 0;
    // One ShaderPropertySheet, or an array of RenderNodePropertySheet when bit 0 of the hash word is set.
    void* propertySheets = nullptr;
    uint32_t propertyHashWord = 0;
    uint32_t propertyExtra = 0;
    uint32_t lightProbeProxyVolumeIndex = 0xFFFF;
    // A late tie-break of the draw sorts; only UI canvas batches would set it.
    uint16_t canvasOrder = 0;
    uint16_t reflectionProbeIndex = 0xFFFF;
    uint16_t reflectionProbeSecondIndex = 0xFFFF;
    // Set by an XR display for nodes whose matrices it late-latches.
    uint16_t lateLatchIndex = kNoLateLatch;
    // How the fill decided the node is lit by probes (0 lightmap, 1 ambient,
    // 2-4 interpolated probes, 5 values of the renderer); the draws write its
    // SH and probe occlusion by it. Unfilled nodes take the ambient probe.
    uint8_t lightProbeKind = 1;
    float reflectionProbeBlend = 0;
    RenderNodeLightProbeSample lightProbeSample;
    RenderNodeMaterial* materials = nullptr;
    void* rendererData = nullptr;
    // Draw one node, draw a batch (mesh nodes: context is a MeshBatchCall), release.
    RenderNodeCallback drawCallbacks[3] = {};
    // Low word: the draw batcher's batch flags; high word: its batching class.
    uint64_t nodeOptions = 0;
    int32_t instanceID = 0;
    BaseRenderer* renderer = nullptr;

    uint32_t GetNodeFlags() const { return nodeFlagsLow | (uint32_t(nodeFlagsHigh) << 16); }
    bool HasPropertySheetArray() const { return (propertyHashWord & 1u) != 0; }
};

// What a fill operation is given.
struct RenderNodeRequest
{
    uint32_t nodeFlags = 0; // bits 0-23
    uint32_t nodeIndex = 0;
    ScratchPageBuffer* pageBuffer = nullptr;
    const void* lightingContext = nullptr;
};

// Drops the references a filled node holds on its sheets and materials.
void ReleaseRenderNodeReferences(RenderNode& node);
// The custom property block a draw of the sub-mesh applies: the node's one
// block, or with per-material blocks the one of the sub-mesh's slot (counted
// from the node's first statically batched sub-mesh); null for none or a
// sub-mesh outside the node's blocks.
const ShaderPropertySheet* GetSubMeshPropertySheet(const RenderNode& node, int32_t subMesh);
// The 16-bit sub-mesh index a material slot draws with: the slot counted from
// the node's first sub-mesh, held at the largest index rather than wrapping to
// a low sub-mesh (the draw lowers an index past the batched or the mesh's
// sub-meshes to the last of them).
uint16_t MaterialSlotSubMeshIndex(const RenderNode& node, int32_t slot);
// The hash of that block as the node's fill took it (the sheet hash without
// its top bit, as the node's hash word holds it); 0 for none.
uint32_t GetSubMeshPropertyBlockHash(const RenderNode& node, int32_t subMesh);
