#pragma once

#include <cstdint>

#include "rendering/context/RenderTargetIdentifier.h"

struct RenderSurfaceBase;

struct AttachmentDescriptor
{
    int32_t loadAction = 0;  // Load 0, Clear 1, DontCare 2
    int32_t storeAction = 0; // Store 0, Resolve 1, StoreAndResolve 2, DontCare 3
    int32_t graphicsFormat = 0;
    RenderTargetIdentifier loadStoreTarget;
    RenderTargetIdentifier resolveTarget;
    float clearColor[4] = {};
    float clearDepth = 0;
    uint32_t clearStencil = 0;
};

constexpr int32_t kMaxRenderPassAttachments = 9;
constexpr int32_t kMaxSubPassAttachmentIndices = 8;

// The recorded payloads of BeginRenderPass and BeginSubPass.
struct BeginRenderPassPayload
{
    int32_t width;
    int32_t height;
    uint8_t samples;
    uint8_t attachmentCount;
    int8_t depthAttachmentIndex; // -1: none
    AttachmentDescriptor attachments[kMaxRenderPassAttachments];
};

struct BeginSubPassPayload
{
    // Colour count in bits 0-6, input count in bits 7-13, read-only depth 14, read-only stencil 15.
    uint16_t word;
    int32_t colors[kMaxSubPassAttachmentIndices];
    int32_t inputs[kMaxSubPassAttachmentIndices];

    int32_t ColorCount() const { return word & 0x7F; }
    int32_t InputCount() const { return (word >> 7) & 0x7F; }
    bool ReadOnlyDepth() const { return (word & 0x4000) != 0; }
    bool ReadOnlyStencil() const { return (word & 0x8000) != 0; }
};
