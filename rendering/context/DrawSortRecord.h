#pragma once

#include <cstdint>

class Shader;
class SharedMaterialData;
struct ShaderPass;

// One drawn (render node, material, pass) of a prepared draw, in the order the
// draw's comparison reads it.
struct DrawSortRecord
{
    Shader* shader;
    uint32_t stateKey;
    uint32_t nodeIndex;
    int16_t renderQueue;
    uint16_t subMeshIndex;
    uint16_t subShaderIndex;
    int32_t rendererPriority;
    // (material slot << 1) | SRP-batcher-compatible bit; 32 bits, as nothing
    // bounds the slot count (it fills what would be padding).
    uint32_t slotWord;
    float sortDistance;
    float negatedViewDepth;
    uint32_t batchWord;
    uint32_t sortingKey;
    uint32_t sortingGroup; // 0xfffff000 and above: no group
    SharedMaterialData* material;
    ShaderPass* pass;
    int32_t passIndex;
    uint32_t ordinal;
};

constexpr uint32_t kNoSortingGroup = 0xfffff000u;

enum DrawSortCriteriaFlags : uint32_t
{
    kSortBySortingLayer = 0x01,
    kSortByRenderQueue = 0x02,
    kSortBackToFront = 0x04,
    kSortQuantizedFrontToBack = 0x08,
    kSortOptimizeStateChanges = 0x10,
    kSortByCanvasOrder = 0x20,
    kSortByRendererPriority = 0x40,
};

// What the comparison reads of a record's render node, indexed by node index.
// The preparation of a draw fills one entry per node of its queue.
struct DrawSortNodeKeys
{
    uint32_t geometryKey;
    int32_t rendererSpecific;
    uint16_t canvasOrder;
    uint16_t firstSubMesh;
    uint16_t staticSubMeshCount; // non-zero: statically batched
    uint8_t rendererType;
    uint8_t secondLightmapByte;
};

struct DrawSortCriteria
{
    const DrawSortNodeKeys* nodes; // read for back-to-front, state-change and canvas-order sorting
    uint32_t flags;
};

// True when a goes before b.
bool DrawSortRecordGoesBefore(const DrawSortRecord& a, const DrawSortRecord& b, const DrawSortCriteria& criteria);
