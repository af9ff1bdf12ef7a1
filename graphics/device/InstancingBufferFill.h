#pragma once
// Writes the per-instance values of instances [first, first + count) into the
// scratch blocks of a chunk's instancing buffers; instance k lands in slot
// k - first of each buffer.

#include <cstdint>

class ShaderPropertySheet;
struct InstancedDrawSource;
struct InstancedPropertyEntry;

struct InstancingFillTarget
{
    const InstancedPropertyEntry* entries;
    uint32_t entryCount;
    // Data pointer per buffer index; entries of a null buffer are skipped.
    void* const* data;
};

// Explicit draws: values from the source's per-instance arrays, custom data and
// probe values, then the material's, then defaults.
void FillInstancingBuffersFromArrays(const InstancingFillTarget& target, uint32_t first, uint32_t count, const ShaderPropertySheet* material,
                                     const InstancedDrawSource& source);

// A render node as renderer batches read it (the render loops' node record).
struct InstancedRenderNode
{
    const float* worldMatrix;
    const float* previousWorldMatrix;
    // Bit 2: mirrored.
    uint32_t transformFlags;
    uint32_t renderingLayer;
    uint16_t lodFade;
    uint8_t fadeMode;
    // The block of the instance's material slot; null for none.
    const ShaderPropertySheet* const* sheets;
    uint64_t geometryKey;
    // Flip x, flip y, then the sprite renderer's colour; null for other nodes.
    const float* spriteData;
    const void* meshData;
};

// Slot 0 of an instance: its node and sub-mesh; later slots hold its probe vectors.
struct InstancedBatchSlot
{
    union
    {
        struct
        {
            uint32_t nodeIndex;
            uint32_t subMesh;
        } item;
        float vector[4];
    };
};
static_assert(sizeof(InstancedBatchSlot) == 16);

struct InstancedNodeSource
{
    const InstancedRenderNode* nodes;
    const InstancedBatchSlot* slots;
    uint32_t slotsPerInstance;
    uint32_t probeOcclusionSlot;
    uint32_t lightmapSlot;
    bool hasSH;
};

// Renderer batches: values from each node, its slots and its sheet, then the material's.
void FillInstancingBuffersFromNodes(const InstancingFillTarget& target, uint32_t first, uint32_t count, const ShaderPropertySheet* material,
                                    const InstancedNodeSource& source);

// The affine inverse written for the world-to-object builtins: the inverse of the
// 3x3 part with the translation carried along; zero when the part is singular.
void InvertAffineForInstancing(const float* matrix, float* inverse);
