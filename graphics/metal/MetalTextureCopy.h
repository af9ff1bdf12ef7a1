#pragma once
// How the device copies between two textures on the GPU: a blit when the
// formats match (or a view makes them match), a draw when the destination is
// a convertible colour format, else through a buffer of the same bytes.

#include <cstdint>
#include <memory>

#include "graphics/device/GfxDeviceTypes.h"
#include "sdk/apple/metal/MTLTypes.h"

class MTLBlitCommandEncoder;
class MTLDevice;
class MTLTexture;

enum TextureCopyMethod : int32_t
{
    kTextureCopyBlit = 0,
    kTextureCopyDraw = 1,
    kTextureCopyThroughBuffer = 2,
};

struct TextureCopyDescriptor
{
    std::shared_ptr<MTLTexture> source;
    std::shared_ptr<MTLTexture> destination;
    // Rebound when the destination must be replaced; 0 for native textures.
    TextureID destinationId = 0;
    int32_t sliceCount = 0;
    int32_t mipCount = 0;
    // The smallest level side of the source format.
    int32_t minimumSize = 1;
    // The smallest level height: taller or shorter than the side for some ASTC blocks.
    int32_t minimumHeight = 1;
    int32_t method = kTextureCopyBlit;
};

// `plainCopy`: compatible formats copy by blit even when a draw could convert.
int32_t ChooseTextureCopyMethod(MTLPixelFormat source, MTLPixelFormat destination, bool plainCopy);
TextureCopyDescriptor MakeTextureCopyDescriptor(std::shared_ptr<MTLTexture> source, std::shared_ptr<MTLTexture> destination,
                                                TextureID destinationId, bool plainCopy);
// Levels a copy may take: none past either texture's last level.
int32_t ClampCopyMipCount(int32_t mipCount, int32_t sourceMip, int32_t sourceLevels, int32_t destinationMip, int32_t destinationLevels);

// Where one copy reads and writes (origins in level-0 texels of the first level).
struct TextureCopyRegion
{
    int32_t sourceSlice = 0;
    int32_t sourceMip = 0;
    int32_t sourceX = 0, sourceY = 0, sourceZ = 0;
    int32_t destinationSlice = 0;
    int32_t destinationMip = 0;
    int32_t destinationX = 0, destinationY = 0, destinationZ = 0;
    int32_t sliceCount = 0;
    int32_t mipCount = 0;
    int32_t width = 0, height = 0, depth = 1;
};

// A copy of a whole level takes only what the destination's level holds too:
// Metal faults a copy that reaches past either texture. Narrows the region's
// sides to it.
void FitCopyIntoDestination(const TextureCopyDescriptor& descriptor, TextureCopyRegion& region);
// The source rectangle inside its level and, counted in the destination's
// blocks as the copy counts it, the destination rectangle inside its own.
bool RegionInsideTextures(const TextureCopyDescriptor& descriptor, const TextureCopyRegion& region);
// PVRTC blocks cannot be copied in part: prints why and answers true for such a copy.
bool IsRefusedPVRTCSubregion(const TextureCopyDescriptor& descriptor, const TextureCopyRegion& region);
// The blit and buffer paths; the draw path belongs to the device. False when
// the copy was refused (the reason is logged).
bool EncodeTextureCopy(MTLDevice& device, MTLBlitCommandEncoder& encoder, TextureCopyDescriptor& descriptor, const TextureCopyRegion& region);
// The texture that will be viewed in another format gets the view usage,
// and a drawn-into destination the render-target usage (copies replace
// textures that lack them; the destination id is rebound to its copy).
void PrepareTextureCopyUsages(MTLDevice& device, MTLBlitCommandEncoder& encoder, TextureCopyDescriptor& descriptor, uint64_t frame);
