#pragma once

#include <cstdint>

// The kinds of a command buffer's stream. The numbers are the stream format;
// kinds without a recording call are reserved but keep their slot.
enum CommandKind : int32_t
{
    kCommandDrawRenderer = 0,
    kCommandDrawMesh = 1,
    kCommandDrawProcedural = 2,
    kCommandDrawMeshInstanced = 6,
    kCommandDrawOcclusionMesh = 9,
    kCommandSetComputeTextureParam = 11,
    kCommandSetComputeConstantBufferParam = 13,
    kCommandSetGraphicsBufferData = 14,
    kCommandDispatchCompute = 16,
    kCommandSetRenderTarget = 18,
    kCommandSetRTBuffers = 19,
    kCommandSetViewport = 23,
    kCommandEnableScissor = 24,
    kCommandDisableScissor = 25,
    kCommandBlit = 28,
    kCommandClearRenderTarget = 29,
    kCommandGetTemporaryRT = 30,
    kCommandReleaseTemporaryRT = 31,
    kCommandSetGlobalInt = 33,
    kCommandSetGlobalFloat = 34,
    kCommandSetGlobalVector = 35,
    kCommandSetGlobalMatrix = 36,
    kCommandSetGlobalTexture = 37,
    kCommandSetGlobalBuffer = 38,
    kCommandSetGlobalFloatArray = 39,
    kCommandSetGlobalVectorArray = 40,
    kCommandSetGlobalMatrixArray = 41,
    kCommandSetShaderKeyword = 45,
    kCommandSetViewProjectionMatrices = 48,
    kCommandSetGlobalDepthBias = 49,
    kCommandCreateGPUFence = 54,
    kCommandWaitOnGPUFence = 55,
    kCommandSetGlobalConstantBuffer = 66,
    kCommandSwitchIntoFastMemory = 70,
    kCommandSwitchOutOfFastMemory = 71,
    kCommandDrawRendererList = 73,
    kCommandKindCount = 74,
};

struct CommandKindInfo
{
    const char* name;
    uint16_t payloadSize;
    uint8_t alignment;
    bool asyncSuitable;
};

// Every kind 0..73; a kind above that is invalid.
const CommandKindInfo& GetCommandKindInfo(int32_t kind);
// The kind's name; for -1 (no previous command) the empty name.
const char* GetCommandKindName(int32_t kind);
