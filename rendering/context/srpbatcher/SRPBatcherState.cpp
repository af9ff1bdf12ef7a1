/*
 * Applies a material's pass for batched drawing and keeps what the later batches need from the
 * chosen programs. ApplySRPBatcherPass applies the pass first and then reads the selection that
 * call filled: bind slots are packed, instancing layouts merged and the vertex and fragment
 * programs kept. SRPBatcherState writes the instancing keywords into the shared pass context
 * before that, so they are in place when the pass is applied, and replaces m_Pass with the result.
 * A queued draw carries no pass of its own, so draws queued under one pass must be flushed before
 * the next is applied.
 */
#include "rendering/context/srpbatcher/SRPBatcherState.h"

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"
#include "rendering/camera/drawing/DrawPassApplication.h"

namespace
{
// The pass's stage slots of the programs whose material textures the batches bind.
constexpr int32_t kVertexStage = 1;
constexpr int32_t kFragmentStage = 2;
}  // namespace

bool PackBatchingBindSlots(const PassProgramSelection& selection, uint32_t out[kBatchingBoundBufferClassCount])
{
    for (int32_t bufferClass = 0; bufferClass < kBatchingBoundBufferClassCount; ++bufferClass)
        out[bufferClass] = 0;
    for (int32_t stage = 1; stage < kShaderStageCount; ++stage)
    {
        const ShaderSubProgram* program = selection.programs[stage];
        if (program == nullptr)
            continue;
        const ProgramBatchingBindings* bindings = program->GetBatchingBindings();
        if (bindings == nullptr)
            return false;
        for (int32_t bufferClass = 0; bufferClass < kBatchingBoundBufferClassCount; ++bufferClass)
        {
            const int32_t slot = bindings->constantBufferBindPoints[bufferClass];
            // A negative slot means the stage does not bind this buffer class. The presence bit
            // tells slot 0 from unbound: slot 3 in stage 1 and slot 5 in stage 2 give 0x30 | 0x500
            // | 0x06000000 = 0x06000530.
            if (slot >= 0)
                out[bufferClass] |= (uint32_t(slot & 0xF) << (4 * stage)) | (1u << (24 + stage));
        }
    }
    return true;
}

static_assert(kSRPBatcherStageSlots == kShaderStageCount, "one property list per stage slot");

void MergeStageInstancing(const PassProgramSelection& selection, SRPBatcherPass& applied)
{
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
    {
        const ShaderSubProgram* program = selection.programs[stage];
        const ProgramBatchingBindings* bindings = program != nullptr ? program->GetBatchingBindings() : nullptr;
        if (bindings == nullptr || bindings->constantBufferBindPoints[kBatchingBufferInstancing] < 0)
            continue;
        // Only the address is kept: the list belongs to the program's bindings, which must outlive
        // the pass.
        applied.stageProperties[stage] = &bindings->instancedProperties;
        // Slot 0 is no stage: it only lends its list when no stage has one.
        if (stage == 0)
            continue;
        applied.instancingFlags |= bindings->instancingFlags;
        // The last stage that binds the buffer decides the stride, while the flags accumulate over
        // the stages.
        applied.instanceStride = bindings->instanceStride;
    }
}

SRPBatcherPass ApplySRPBatcherPass(const SRPBatcherPassRequest& request, GlobalShaderState& passContext)
{
    SRPBatcherPass applied;
    PassProgramSelection selection;
    applied.programIndex = ApplyMaterialPass(*request.material, passContext, request.shader, *request.pass, request.subShaderIndex,
                                             request.passIndex, nullptr, &selection, request.stateOverride);
    const RuntimeShader* runtime = request.shader != nullptr ? request.shader->GetRuntimeShader() : nullptr;
    if (applied.programIndex == -1 || runtime == nullptr || request.subShaderIndex < 0 ||
        size_t(request.subShaderIndex) >= runtime->subShaders.size())
        return applied;
    const SubShader& subShader = *runtime->subShaders[size_t(request.subShaderIndex)];
    // The slots may be half written when packing fails; batchable stays false then, so it must be
    // tested before they are used.
    if (subShader.batchingCode != 0 || !PackBatchingBindSlots(selection, applied.bindingSlots))
        return applied;
    MergeStageInstancing(selection, applied);
    applied.layout = &subShader.perDrawLayout;
    applied.vertexProgram = selection.programs[kVertexStage];
    applied.fragmentProgram = selection.programs[kFragmentStage];
    applied.shaderIdentity = request.shader->GetInstanceID();
    applied.shaderName = request.shader->GetName();
    applied.batchable = true;
    return applied;
}

// The range, device and context are held by reference and must outlive the state.
SRPBatcherState::SRPBatcherState(const SRPBatcherRange& range, GfxDevice& device, GlobalShaderState& passContext, size_t capacity)
    : m_Range(range), m_Device(device), m_PassContext(passContext), m_ApplyPass(&ApplySRPBatcherPass)
{
    m_Queue.reserve(capacity);
}

SRPBatcherState::~SRPBatcherState() = default;

bool SRPBatcherState::ApplyPass(const SRPBatcherPassRequest& request)
{
    ShaderKeywordSet& keywords = m_PassContext.GetKeywords();
    // Both keywords are written on each call, so a mode left by an earlier request is cleared;
    // mode 0 clears both.
    keywords.Set(kKeywordInstancingOn, request.instancingMode == 1);
    keywords.Set(kKeywordDOTSInstancingOn, request.instancingMode == 2);
    m_Pass = m_ApplyPass(request, m_PassContext);
    return m_Pass.batchable;
}

bool SRPBatcherState::ApplyPassWithColorWritesOff(const SRPBatcherPassRequest& request, bool colorWritesOff)
{
    if (!colorWritesOff)
        return ApplyPass(request);
    DeviceRenderStateOverride colorWriteOff = MakeColorWriteOffOverride(m_Device);
    // The copy takes the override in place of one the caller set; colorWriteOff is a local, so the
    // pointer is good only during this call.
    SRPBatcherPassRequest masked = request;
    masked.stateOverride = &colorWriteOff;
    return ApplyPass(masked);
}

void SRPBatcherState::Queue(const SRPBatcherQueuedDraw& draw)
{
    m_Queue.push_back(draw);
}
