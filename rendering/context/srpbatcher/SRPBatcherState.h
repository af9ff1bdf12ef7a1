#pragma once
// One job range's SRP batcher: keeps a batchable pass applied, queues the
// draws that follow it and hands them to the device as one batch per flush.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/BuiltinBatchingNames.h"
#include "rendering/context/srpbatcher/BatchInstanceData.h"

class GfxDevice;
class GlobalShaderState;
class Shader;
class ShaderSubProgram;
class SharedMaterialData;
struct DeviceRenderStateOverride;
struct PassProgramSelection;
struct PerDrawLayout;
struct ShaderPass;
struct SRPBatcherRange;

// A pass's stage slots, as its program selection holds them.
constexpr int32_t kSRPBatcherStageSlots = 7;

struct SRPBatcherQueuedDraw
{
    uint32_t nodeIndex;
    uint16_t subMeshIndex;
    SharedMaterialData* material;
};

// What a pass application leaves for the batches that follow it.
struct SRPBatcherPass
{
    int32_t programIndex = -1; // the vertex input mask of the applied pass
    const PerDrawLayout* layout = nullptr;
    // Per batching buffer class, the stages' bind slots packed as the device reads them.
    uint32_t bindingSlots[kBatchingBoundBufferClassCount] = {};
    // The vertex and fragment variants, whose material textures each draw of a new material binds.
    const ShaderSubProgram* vertexProgram = nullptr;
    const ShaderSubProgram* fragmentProgram = nullptr;
    int32_t shaderIdentity = 0;
    // The stages' "ZerozaInstancing_PerDraw0" layouts merged (flags, stride) and
    // their per-instance property lists by stage slot (slot 0, outside the
    // stages, the fallback list); empty without instancing buffers.
    uint32_t instancingFlags = 0;
    int32_t instanceStride = 0;
    const dynamic_array<InstancedProperty>* stageProperties[kSRPBatcherStageSlots] = {};
    const char* shaderName = "";
    bool batchable = false;
};

struct SRPBatcherPassRequest
{
    SharedMaterialData* material;
    Shader* shader;
    ShaderPass* pass;
    int32_t subShaderIndex;
    int32_t passIndex;
    int32_t instancingMode; // 1 "INSTANCING_ON", 2 "DOTS_INSTANCING_ON", 0 neither
    const DeviceRenderStateOverride* stateOverride;
};

// Packs the bind slots of the stages' batching buffers (slot in 4 bits at
// 4 x stage, presence at bit 24 + stage); false when a stage with a program
// has no batching bindings.
bool PackBatchingBindSlots(const PassProgramSelection& selection, uint32_t out[kBatchingBoundBufferClassCount]);

// Merges the instancing flags of every stage that binds the instancing buffer,
// takes its stride, and points at the property list of every slot that binds it.
void MergeStageInstancing(const PassProgramSelection& selection, SRPBatcherPass& applied);

class SRPBatcherState
{
public:
    using ApplyPassFunction = SRPBatcherPass (*)(const SRPBatcherPassRequest& request, GlobalShaderState& passContext);

    SRPBatcherState(const SRPBatcherRange& range, GfxDevice& device, GlobalShaderState& passContext, size_t capacity);
    ~SRPBatcherState();
    SRPBatcherState(const SRPBatcherState&) = delete;
    SRPBatcherState& operator=(const SRPBatcherState&) = delete;

    // Sets the instancing keywords and applies the pass; true when batchable.
    bool ApplyPass(const SRPBatcherPassRequest& request);
    // The same with render target 0 not written, for shadow drawing.
    bool ApplyPassWithColorWritesOff(const SRPBatcherPassRequest& request, bool colorWritesOff);
    void Queue(const SRPBatcherQueuedDraw& draw);
    // Submits what is queued as one batch.
    void Flush();

    bool IsPassBatchable() const { return m_Pass.batchable; }
    // Tests apply hand-made passes.
    void SetApplyPassFunction(ApplyPassFunction function) { m_ApplyPass = function; }

private:
    const SRPBatcherRange& m_Range;
    GfxDevice& m_Device;
    GlobalShaderState& m_PassContext;
    dynamic_array<SRPBatcherQueuedDraw> m_Queue;
    SRPBatcherPass m_Pass;
    ApplyPassFunction m_ApplyPass;
};

// Applies the material's pass and reads the batching layout of its stages.
SRPBatcherPass ApplySRPBatcherPass(const SRPBatcherPassRequest& request, GlobalShaderState& passContext);
