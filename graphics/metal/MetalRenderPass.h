#pragma once
// The choices a Metal render pass makes per attachment: store actions from
// the engine's store requests, and the mip level and slice it renders into.

#include <cstdint>

#include "sdk/apple/metal/MTLTypes.h"

struct MTLRenderPassAttachmentDescriptor;
struct RenderSurfaceBase;
class MTLTexture;

// `canStoreAndResolve`: the device keeps multisampled contents while resolving.
MTLStoreAction ChooseColorStoreAction(uint8_t storeRequest, uint8_t hints, MTLStorageMode storage, bool hasResolve, bool canStoreAndResolve);
MTLStoreAction ChooseDepthStoreAction(uint8_t storeRequest, MTLStorageMode storage, bool hasResolve, bool canResolveDepth,
                                      bool canStoreAndResolve);
// Clamps the mip level to the texture's levels and picks the cube face,
// array slice or depth plane the surface's dimension calls for.
void SetAttachmentLevelAndSlice(MTLRenderPassAttachmentDescriptor& attachment, const RenderSurfaceBase& surface, int32_t mipLevel,
                                int32_t cubeFace, int32_t depthSlice, const MTLTexture* texture);
