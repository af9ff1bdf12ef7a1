#pragma once
// A managed render-target identifier as native code receives it: command
// buffers record it and native render passes resolve it.

#include <cstdint>

struct RenderSurfaceBase;

// What the identifier names.
enum RenderTargetIdentifierType : int32_t
{
    kRenderTargetTransient = 0, // a pass-local attachment the pass creates
    kRenderTargetCamera = 2,
    kRenderTargetDepth = 3,
    kRenderTargetBufferPointer = -3,
    kRenderTargetRenderTexture = -2,
    kRenderTargetPropertyName = -4,
};

struct RenderTargetIdentifier
{
    int32_t type = kRenderTargetTransient;
    int32_t nameID = 0;
    int32_t instanceID = 0;
    RenderSurfaceBase* bufferPointer = nullptr;
    int32_t mipLevel = 0;
    int32_t cubeFace = -1;
    int32_t depthSlice = 0;
};
