/*
 * Holds one constant row of properties per command kind and looks rows up by the kind's number.
 * GetCommandKindInfo is the single place that indexes the table, and GetCommandKindName goes
 * through it, so both treat unknown numbers alike. A number outside the valid range selects the
 * extra row at the end instead of reading past the table. Nothing here changes at run time, so
 * lookups need no setup or order of calls.
 */
#include "rendering/context/commands/CommandKinds.h"

namespace
{
// A row's position is its kind number: DrawRenderer is 0, DrawMesh is 1. A new kind therefore
// needs its row at the matching position, and kCommandKindCount has to grow with it. Too many rows
// fail to compile, but too few do not: the closing row would then slide into the place of a real
// kind.
const CommandKindInfo kKinds[kCommandKindCount + 1] = {
    { "DrawRenderer", 12, 4, false },
    { "DrawMesh", 80, 4, false },
    { "DrawProcedural", 88, 4, false },
    { "DrawProceduralIndexed", 92, 4, false },
    { "DrawProceduralIndirect", 88, 4, false },
    { "DrawProceduralIndexedIndirect", 92, 4, false },
    { "DrawMeshInstanced", 16, 4, false },
    { "DrawMeshInstancedProcedural", 20, 4, false },
    { "DrawMeshInstancedIndirect", 24, 4, false },
    { "DrawOcclusionMesh", 16, 4, false },
    { "SetCompute(Int/Float/Vector/Matrix)Param(s)", 12, 4, true },
    { "SetComputeTextureParam", 32, 4, true },
    { "SetComputeBufferParam", 16, 4, true },
    { "SetComputeConstantBufferParam", 20, 4, true },
    { "SetGraphicsBufferData", 24, 8, true },
    { "SetGraphicsBufferCounterValue", 8, 4, true },
    { "DispatchCompute", 28, 4, true },
    { "CopyCounterValue", 12, 4, true },
    { "SetRenderTarget", 32, 4, false },
    { "SetRTBuffers", 148, 4, false },
    { "SetRandomWriteTarget (RenderTexture)", 16, 4, false },
    { "SetRandomWriteTarget (ComputeBuffer)", 12, 4, false },
    { "ClearRandomWriteTargets", 0, 4, false },
    { "SetViewport", 16, 4, false },
    { "EnableScissor", 16, 4, false },
    { "DisableScissor", 0, 4, false },
    { "CopyTexture", 68, 4, true },
    { "ConvertTexture", 16, 4, false },
    { "Blit", 56, 4, false },
    { "ClearRenderTarget", 28, 4, false },
    { "GetTemporaryRT", 64, 4, true },
    { "ReleaseTemporaryRT", 4, 4, true },
    { "SetSinglePassStereo", 4, 4, false },
    { "SetGlobalInt", 8, 4, true },
    { "SetGlobalFloat", 8, 4, true },
    { "SetGlobalVector", 20, 4, true },
    { "SetGlobalMatrix", 68, 4, true },
    { "SetGlobalTexture", 20, 4, true },
    { "SetGlobalBuffer", 8, 4, true },
    { "SetGlobalFloatArray", 8, 4, true },
    { "SetGlobalVectorArray", 8, 4, true },
    { "SetGlobalMatrixArray", 8, 4, true },
    { "SetLateLatchProjectionMatrices", 4, 4, false },
    { "MarkLateLatchMatrixShaderPropertyID", 8, 4, false },
    { "UnmarkLateLatchMatrix", 4, 4, false },
    { "SetShaderKeyword", 8, 4, true },
    { "SetMaterialKeyword", 8, 4, false },
    { "SetComputeKeyword", 8, 4, true },
    { "SetViewProjectionMatrices", 132, 4, false },
    { "SetGlobalDepthBias", 8, 4, false },
    { "SetShadowSamplingMode", 16, 4, false },
    { "IssuePluginEvent", 16, 8, true },
    { "BeginSample", 8, 8, true },
    { "EndSample", 8, 8, true },
    { "CreateGPUFence", 16, 8, true },
    { "WaitOnGPUFence", 16, 8, true },
    { "GenerateMips", 12, 4, false },
    { "ResolveAntiAliasedSurface", 8, 4, false },
    { "IssuePluginEventAndData", 24, 8, false },
    { "IssuePluginCustomBlit", 48, 8, false },
    { "IssuePluginTextureUpdate", 24, 8, false },
    { "SetInvertCulling", 1, 1, false },
    { "RequestAsyncReadbackNative", 32, 8, false },
    { "WaitAllAsyncReadbackRequests", 0, 4, false },
    { "RequestBufferAsyncReadback", 56, 8, false },
    { "RequestTextureAsyncReadback", 80, 8, false },
    { "SetGlobalConstantBuffer", 16, 4, false },
    { "IncrementUpdateCount", 12, 4, false },
    { "SetInstanceMultiplier", 4, 4, false },
    { "ProcessVTFeedback", 40, 4, false },
    { "SwitchIntoFastMemory", 24, 4, false },
    { "SwitchOutOfFastMemory", 16, 4, false },
    { "CopyBuffer", 8, 4, false },
    { "DrawRendererList", 16, 8, false },
    // The previous command of the first command.
    { "", 0, 4, false },
};
}

// The reference points into static storage, so callers may keep it.
const CommandKindInfo& GetCommandKindInfo(int32_t kind)
{
    // Both bounds are needed because the kind is signed: -1 and kCommandKindCount itself each map
    // to the last row, while kCommandKindCount - 1 is the last real kind.
    return kKinds[kind >= 0 && kind < kCommandKindCount ? kind : kCommandKindCount];
}

// Accepts any number, as the range check happens in the call.
const char* GetCommandKindName(int32_t kind)
{
    return GetCommandKindInfo(kind).name;
}
