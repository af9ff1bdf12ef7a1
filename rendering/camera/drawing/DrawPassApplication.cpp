/*
 * Picks the instancing keywords for a draw, applies a material pass with them and records the
 * result in the DrawBatcher that issues the draws. Batched and single-node draws share one helper,
 * which sets the keywords in the pass context, calls ApplyMaterialPass and builds an
 * AppliedDrawPass from the programs it selected. The callers add their own fields and hand the
 * record to the batcher. The colour-write-off variant takes the batched path with a blend
 * override.
 */
#include "rendering/camera/drawing/DrawPassApplication.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/drawing/DrawBatcher.h"

int32_t SelectInstancingKeywordMode(bool instancingAllowed, bool materialInstancing, bool passVariant, bool passProcedural,
                                    uint32_t nodeBatchFlags, bool singleDraw)
{
    // A batch needs only the batcher's permission, while a single draw also needs
    // kInstancedSingleDraw in its node's flags.
    if (!instancingAllowed || (singleDraw && (nodeBatchFlags & DrawBatchNode::kInstancedSingleDraw) == 0))
        return 0;
    // GPU instancing is tested first and so wins over procedural. With both node flags set and
    // both pass variants present, a material with instancing gets 1; without it this test fails
    // and the result is 2.
    if ((nodeBatchFlags & DrawBatchNode::kGPUInstancing) != 0 && materialInstancing && passVariant)
        return 1;
    if ((nodeBatchFlags & DrawBatchNode::kProceduralInstancing) != 0 && passProcedural)
        return 2;
    return 0;
}

namespace
{
    AppliedDrawPass ApplyWithInstancingKeywords(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material,
                                                Shader* shader, const DrawPassRequest& request, uint32_t nodeBatchFlags, bool singleDraw,
                                                GrabPassLoopCache* cache, const DeviceRenderStateOverride* stateOverride)
    {
        const bool materialInstancing = material.HasFlag(SharedMaterialData::kInstancingVariants);
        const int32_t mode = SelectInstancingKeywordMode(batcher.IsInstancingAllowed(), materialInstancing, request.pass->hasInstancingVariant,
                                                         request.pass->hasProceduralInstancingVariant, nodeBatchFlags, singleDraw);
        ShaderKeywordSet& keywords = passContext.GetKeywords();
        // Both keywords are written off as well as on, because the set belongs to the caller's
        // context and may still hold the choice of an earlier draw. This has to come before
        // ApplyMaterialPass, which receives that context.
        keywords.Set(kKeywordInstancingOn, mode == 1);
        keywords.Set(kKeywordProceduralInstancingOn, mode == 2);

        PassProgramSelection selection;
        AppliedDrawPass applied;
        // Tells what the pass offers, not what was chosen, so it can be true while mode is 0. The
        // material's flag matters to the ordinary variant but not to the procedural one.
        applied.instancingVariants = (materialInstancing && request.pass->hasInstancingVariant) || request.pass->hasProceduralInstancingVariant;
        applied.instancingAllowance = nodeBatchFlags & DrawBatchNode::kInstancingAllowance;
        applied.programIndex = ApplyMaterialPass(material, passContext, shader, *request.pass, request.subShaderIndex, request.passIndex,
                                                 cache, &selection, stateOverride);
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        // Keeps the low two bits, so a stored 6 gives 2. Without a runtime shader, batching counts
        // as allowed.
        applied.batching = runtime != nullptr ? uint8_t(runtime->disableBatching & 3) : uint8_t(kPassBatchingAllowed);
        // Mode 2 gets no layout here, and neither does a failed pass. Stages without a program
        // keep a null block.
        if (applied.programIndex != -1 && keywords.IsEnabled(kKeywordInstancingOn))
        {
            const GpuProgramParamBlock* blocks[kShaderStageCount] = {};
            for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
                blocks[stage] = selection.programs[stage] != nullptr ? selection.programs[stage]->GetLayout().params : nullptr;
            applied.instancing = batcher.UseInstancingLayout(blocks, material);
        }
        return applied;
    }
}

int32_t ApplyDrawPass(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material, Shader* shader,
                      const DrawPassRequest& request, uint32_t nodeBatchFlags, bool multiPass, bool probeOcclusion, GrabPassLoopCache* cache,
                      const DeviceRenderStateOverride* stateOverride)
{
    AppliedDrawPass applied = ApplyWithInstancingKeywords(batcher, passContext, material, shader, request, nodeBatchFlags, false, cache, stateOverride);
    applied.multiPass = multiPass;
    applied.probeOcclusionPerInstance = probeOcclusion;
    // Stored even when programIndex is -1, so the batcher's record does not stay that of an
    // earlier pass.
    batcher.SetAppliedPass(applied);
    return applied.programIndex;
}

void DrawSingleNode(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material, Shader* shader,
                    const DrawPassRequest& request, uint32_t nodeIndex, uint32_t subMeshIndex, GrabPassLoopCache* cache, bool probeOcclusion)
{
    const uint32_t nodeFlags = batcher.GetNodeBatchFlags(nodeIndex);
    AppliedDrawPass applied = ApplyWithInstancingKeywords(batcher, passContext, material, shader, request, nodeFlags, true, cache, nullptr);
    applied.probeOcclusionPerInstance = probeOcclusion;
    // DrawAtOnce takes no pass argument, so the record has to be in the batcher first. multiPass
    // keeps its default here.
    batcher.SetAppliedPass(applied);
    batcher.DrawAtOnce({ nodeIndex, subMeshIndex, { 0, 0 } });
}

DeviceRenderStateOverride MakeColorWriteOffOverride(GfxDevice& device)
{
    GfxBlendState blend;
    // Zero masks out the channels of target 0; the other entries keep their defaults.
    blend.renderTargetWriteMask[0] = 0;
    DeviceRenderStateOverride stateOverride;
    stateOverride.mask = DeviceRenderStateOverride::kBlend;
    stateOverride.blend = device.CreateBlendState(blend);
    return stateOverride;
}

int32_t ApplyDrawPassWithColorWriteOff(DrawBatcher& batcher, GlobalShaderState& passContext, SharedMaterialData& material, Shader* shader,
                                       bool colorWriteOff, const DrawPassRequest& request, uint32_t nodeBatchFlags, GrabPassLoopCache* cache)
{
    // A local, so the pointer passed below is valid only during the ApplyDrawPass call. With
    // colorWriteOff false no blend state is created and null is passed.
    DeviceRenderStateOverride stateOverride;
    if (colorWriteOff)
        stateOverride = MakeColorWriteOffOverride(batcher.GetDevice());
    return ApplyDrawPass(batcher, passContext, material, shader, request, nodeBatchFlags, false, false, cache,
                         colorWriteOff ? &stateOverride : nullptr);
}
