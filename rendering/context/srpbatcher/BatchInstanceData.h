#pragma once
// Per-draw instance data of batch renderer group nodes: the reference-counted
// instance buffers built for a drawn batch (visible indices for batches with
// instance metadata, copied per-instance records, in the layout the stages'
// instancing buffers declare, for the others).

#include <atomic>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "graphics/shaders/InstancingBufferLayout.h"

class ShaderPropertySheet;

struct InstanceBufferRecord
{
    static constexpr int32_t kMetadataHeaderBytes = 24;
    MemLabelId label = MemLabelId::TempJobAlloc;
    std::atomic<int32_t> referenceCount{1};
    int32_t instanceCount = 0;
    int32_t stride = 0;
    uint8_t* data = nullptr;
    uint8_t metadataHeader[kMetadataHeaderBytes] = {};
};

InstanceBufferRecord* CreateInstanceBuffer();
// The last release frees the data and then the record.
void ReleaseInstanceBuffer(InstanceBufferRecord* record);

// Four 32-bit words per visible instance: {index, second value, 0, 0}, or
// the index four times without second values.
void BuildMetadataInstanceBuffer(InstanceBufferRecord& record, int32_t visibleCount, const int32_t* visible, const int32_t* secondValues);

// A batch without instance metadata, as its per-instance records are built.
struct CopiedInstanceSources
{
    // The per-stage property lists in stage order; the special stage's last.
    const dynamic_array<InstancedProperty>* const* stageProperties = nullptr;
    int32_t stageCount = 0;
    const dynamic_array<InstancedProperty>* specialStageProperties = nullptr;
    uint32_t instancingFlags = 0;
    int32_t stride = 0;
    const ShaderPropertySheet* propertyBlock = nullptr;
    // Where non-array values, and array values the block lacks, come from.
    const ShaderPropertySheet* instanceMetadata = nullptr;
};

// Copies every visible instance's record; false when no property list exists
// or the stage's buffer is unusable.
bool BuildCopiedInstanceBuffer(InstanceBufferRecord& record, const CopiedInstanceSources& sources, int32_t visibleCount, const int32_t* visible);

// The drawn batch, as the batch assembly reads it.
struct BatchInstanceRequest
{
    const char* shaderName = "";
    bool hasInstanceMetadata = false;
    // The pass binds the instancing buffer (the second batching buffer).
    bool passBindsInstancing = false;
    uint32_t mergedInstancingFlags = 0;
    int32_t visibleCount = 0;
    const int32_t* visible = nullptr;
    const int32_t* secondValues = nullptr;
    const uint8_t* metadataHeader = nullptr;
    CopiedInstanceSources copied;
};

// The instance buffer of one drawn batch; null when the draw is dropped (the
// shader mismatches log once per shader).
InstanceBufferRecord* BuildBatchInstanceBuffer(const BatchInstanceRequest& request);
