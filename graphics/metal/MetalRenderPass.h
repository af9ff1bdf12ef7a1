#pragma once
// The choices a Metal render pass makes per attachment: store actions from
// the engine's store requests, and the mip level and slice it renders into.

#include <array>
#include <cstdint>

#include "sdk/apple/metal/MTLTypes.h"

struct MTLRenderPassAttachmentDescriptor;
struct MTLRenderPassDescriptor;
struct RenderSurfaceBase;
struct RenderSurfaceMetal;
struct RenderTargetSetup;
class MTLParallelRenderCommandEncoder;
class MTLRenderCommandEncoder;
class MTLTexture;

// `canStoreAndResolve`: the device keeps multisampled contents while resolving.
MTLStoreAction ChooseColorStoreAction(uint8_t storeRequest, uint8_t hints, MTLStorageMode storage, bool hasResolve, bool canStoreAndResolve);
MTLStoreAction ChooseDepthStoreAction(uint8_t storeRequest, MTLStorageMode storage, bool hasResolve, bool canResolveDepth,
                                      bool canStoreAndResolve);
// Whether a depth attachment's store action waits until its pass ends.
bool UseDeferredStoreAction(const MTLTexture& texture, bool memorylessFlag);
// The store actions chosen for the attachments a pass began with Unknown;
// Unknown where the pass has nothing to choose.
struct MetalStoreActions
{
    MTLStoreAction color[8] = {MTLStoreActionUnknown, MTLStoreActionUnknown, MTLStoreActionUnknown, MTLStoreActionUnknown,
                               MTLStoreActionUnknown, MTLStoreActionUnknown, MTLStoreActionUnknown, MTLStoreActionUnknown};
    MTLStoreAction depth = MTLStoreActionUnknown;
    MTLStoreAction stencil = MTLStoreActionUnknown;
};
// Chooses the store actions a pass began with Unknown, now that it ends, from
// the targets' store requests as they stand then; the surfaces record them.
MetalStoreActions ChooseDeferredStoreActions(const MTLRenderPassDescriptor& descriptor, const RenderTargetSetup& targets);
// Gives the encoder the actions chosen.
void ApplyStoreActions(MTLRenderCommandEncoder& encoder, const MetalStoreActions& actions);
void ApplyStoreActions(MTLParallelRenderCommandEncoder& encoder, const MetalStoreActions& actions);
// The level of the surface's texture a pass at `mipLevel` renders into: the
// nearest one the texture has.
int32_t RenderedMipLevel(const RenderSurfaceMetal& surface, int32_t mipLevel);
// Clamps the mip level to the texture's levels and picks the cube face,
// array slice or depth plane the surface's dimension calls for.
void SetAttachmentLevelAndSlice(MTLRenderPassAttachmentDescriptor& attachment, const RenderSurfaceBase& surface, int32_t mipLevel,
                                int32_t cubeFace, int32_t depthSlice, const MTLTexture* texture);

// The pixel formats a pipeline renders to: colour targets 0 to 7 (0 when
// absent), the depth format, 0, and the sample count in the low byte of the
// last value with the colour count in its high byte.
using RenderTargetFormatKey = std::array<uint16_t, 11>;
// Ids from 0 in the order keys are first seen; shared by every device copy.
uint16_t GetRenderTargetFormatSetId(const RenderTargetFormatKey& key);
RenderTargetFormatKey GetRenderTargetFormatSet(uint16_t id);
