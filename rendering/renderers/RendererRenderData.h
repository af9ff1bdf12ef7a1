#pragma once

#include <cstdint>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"

// One sorting entry: the key orders by layer then order; the group word holds
// the sorting group id (high 20 bits) and the order within the group (low 12).
struct RendererSortingData
{
    static constexpr uint32_t kNoSortingGroup = 0xFFFFF;

    uint32_t key = 0x80008000u;
    uint32_t groupWord = 0xFFFFF000u;

    uint32_t GetGroupID() const { return groupWord >> 12; }
    uint32_t GetGroupOrder() const { return groupWord & 0xFFFu; }
    void SetGroupID(uint32_t id) { groupWord = (id << 12) | GetGroupOrder(); }
    void SetGroupOrder(uint32_t order) { groupWord = (groupWord & ~0xFFFu) | (order & 0xFFFu); }
};
static_assert(sizeof(RendererSortingData) == 8, "sorting data is copied as one 64-bit word");

// What culling and drawing know of a renderer; copied byte for byte into its nodes.
struct RendererRenderData
{
    static constexpr uint16_t kNoLightmap = 0xFFFF;
    static constexpr uint16_t kNoExtension = 0xFFFF;

    Matrix4x4f worldMatrix;
    Matrix4x4f previousWorldMatrix;
    AABB worldAABB;
    AABB localAABB;
    uint32_t transformFrame = 0;
    uint8_t transformType = 0;
    uint8_t reserved = 0;
    uint16_t extensionIndex = kNoExtension;
    uint16_t staticBatchFirstSubMesh = 0;
    uint16_t staticBatchSubMeshCount = 0;
    RendererSortingData sortingData;
    Vector4f lightmapST{ 1, 1, 0, 0 };
    Vector4f dynamicLightmapST{ 1, 1, 0, 0 };
    uint16_t lightmapIndex = kNoLightmap;
    uint16_t dynamicLightmapIndex = kNoLightmap;
    uint32_t flags = 0;
    uint32_t renderingLayerMask = 1;
    int32_t rendererPriority = 0;
};
