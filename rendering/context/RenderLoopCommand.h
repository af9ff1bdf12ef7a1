#pragma once

#include <cstdint>

// What the managed render pipeline asked the context to do, in recording order.
// Kinds 0 to 3 index one of the context's argument arrays; the others carry a
// payload in the context's pages. 15, 16 and 18 are unused.
enum RenderLoopCommandKind : int32_t
{
    kRenderLoopDrawRenderers = 0,
    kRenderLoopDrawShadows = 1,
    kRenderLoopExecuteCommandBuffer = 2,
    kRenderLoopExecuteCommandBufferAsync = 3,
    kRenderLoopSetupCameraProperties = 4,
    kRenderLoopDrawSkybox = 5,
    kRenderLoopInvokeOnRenderObjectCallback = 6,
    kRenderLoopBeginRenderPass = 7,
    kRenderLoopBeginSubPass = 8,
    kRenderLoopEndSubPass = 9,
    kRenderLoopEndRenderPass = 10,
    kRenderLoopSetupCameraPropertiesStereo = 11,
    kRenderLoopStereoEndRender = 12,
    kRenderLoopStartMultiEye = 13,
    kRenderLoopStopMultiEye = 14,
    kRenderLoopDrawUIOverlay = 17,
};

struct RenderLoopCommand
{
    int32_t kind;
    int32_t index;   // -1 for commands with a payload
    void* payload;   // null for kinds 0 to 3
};

// Payloads. Cameras are kept by instance id and resolved again when executed.
struct CameraCommandPayload
{
    int32_t cameraInstanceID;
};

struct CameraEyeCommandPayload
{
    int32_t cameraInstanceID;
    int32_t eye;
    int32_t reserved; // always 0
};

struct StereoEndRenderPayload
{
    int32_t cameraInstanceID;
    int32_t eye;
    uint8_t isFinalPass;
};

struct FlagCommandPayload
{
    uint8_t value; // always 1
};
