// The rectangle form of texture copies.

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureCopy.h"
#include "graphics/textures/TextureCopyInternal.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// A negative master texture limit skips no level.
int32_t Shifted(int32_t value, int32_t shift) { return shift >= 31 ? (value < 0 ? -1 : 0) : value >> std::max(shift, 0); }
// Halves with rounding down and stops at 1: a side of 5 is 2 at shift 1 and 1 at shift 3. Shifts
// of 31 or more are answered by Shifted without shifting, which would be undefined from 32 on.
int32_t LevelSide(int32_t size, int32_t shift) { return std::max(1, Shifted(size, shift)); }

// Rounds up so that a partial block counts as a whole one: 10 texels from 4-wide blocks to single
// pixels give (10 * 1 + 3) / 4 = 3. The product is taken in 64 bits because a large width times a
// block width can pass INT_MAX.
int32_t CeilScaled(int32_t value, uint32_t numerator, uint32_t denominator)
{
    return static_cast<int32_t>((int64_t(value) * numerator + denominator - 1) / std::max(1u, denominator));
}

// The GPU rectangle after the master texture limits, in source and destination texels.
struct Region
{
    int32_t x, y, width, height;
    // The destination extent is not given by the caller; it is derived from the source extent and
    // the two block sizes.
    int32_t destinationX, destinationY, destinationWidth, destinationHeight;
    // Sides of the chosen levels, kept so the block checks can tell whether a rectangle ends at
    // the level's edge.
    int32_t levelWidth, levelHeight, destinationLevelWidth, destinationLevelHeight;
};

// Needs every field of the region filled in. The source is checked for offset and extent, the
// destination for offset only, since its extent follows from the source's and the byte counts are
// compared afterwards.
bool CheckCompressedBlocks(const Texture& source, const Texture& destination, const Region& r, GraphicsFormat from, GraphicsFormat to)
{
    if (!IsCompressedGraphicsFormat(from) && !IsCompressedGraphicsFormat(to))
        return true;
    // One source block becomes one destination block, so their bytes must agree: a 16-byte block
    // can go into a 16-byte pixel, an 8-byte block cannot.
    if (GetGraphicsFormatBlockSize(from) != GetGraphicsFormatBlockSize(to))
    {
        LogTextureError(source, kLogError, "Graphics.CopyTexture called with incompatible formats (src=%s, dst=%s).", GetGraphicsFormatString(from).c_str(),
                        GetGraphicsFormatString(to).c_str());
        return false;
    }
    if (IsCompressedGraphicsFormat(from))
    {
        const int32_t bw = int32_t(GetGraphicsFormatBlockWidth(from)), bh = int32_t(GetGraphicsFormatBlockHeight(from));
        if (r.x % bw != 0 || r.y % bh != 0)
        {
            LogTextureError(source, kLogError,
                            "Graphics.CopyTexture: source texture offset (srcX=%i, srcY=%i) must be a multiple of the compression block size (width %i, height %i).",
                            r.x, r.y, bw, bh);
            return false;
        }
        // A partial block is allowed only where both rectangles end at their level's edge. In a
        // level 10 wide with 4-wide blocks, x 8 and width 2 pass if the destination also ends at
        // its edge; x 4 and width 2 are refused.
        const bool reachesRight = r.x + r.width == r.levelWidth && r.destinationX + r.destinationWidth == r.destinationLevelWidth;
        if (r.width % bw != 0 && !reachesRight)
        {
            LogTextureError(source, kLogError, "Graphics.CopyTexture: region width (srcWidth=%i) must be a multiple of the compression block width (%i).",
                            r.width, bw);
            return false;
        }
        // Judged apart from the width: a rectangle may end in a partial block at the bottom and
        // still need whole blocks across.
        const bool reachesBottom = r.y + r.height == r.levelHeight && r.destinationY + r.destinationHeight == r.destinationLevelHeight;
        if (r.height % bh != 0 && !reachesBottom)
        {
            LogTextureError(source, kLogError,
                            "Graphics.CopyTexture: region height (srcHeight=%i) must be a multiple of the compression block height (%i).", r.height, bh);
            return false;
        }
    }
    if (IsCompressedGraphicsFormat(to))
    {
        const int32_t bw = int32_t(GetGraphicsFormatBlockWidth(to)), bh = int32_t(GetGraphicsFormatBlockHeight(to));
        if (r.destinationX % bw != 0 || r.destinationY % bh != 0)
        {
            LogTextureError(destination, kLogError,
                            "Graphics.CopyTexture: destination texture offset (dstX=%i, dstY=%i) must be a multiple of the compression block size (width "
                            "%i, height %i).",
                            r.destinationX, r.destinationY, bw, bh);
            return false;
        }
    }
    return true;
}

// The rectangle as the caller gave it: the CPU levels keep every texel whatever the master texture limit.
struct CPURegion
{
    // One extent serves both sides, because this path copies only between uncompressed formats,
    // where a texel maps to a texel.
    int32_t x, y, width, height;
    int32_t destinationX, destinationY;
};

// Returns nothing on purpose of control flow: whatever stops the CPU step, the caller goes on to
// the device copy.
void CopyRegionCPUData(Texture& source, int32_t sourceElement, int32_t sourceMip, Texture& destination, int32_t destinationElement,
                       int32_t destinationMip, const CPURegion& r)
{
    const CopyElementData from = GetTextureCPUElementData(source, sourceElement);
    const CopyElementData to = GetTextureCPUElementData(destination, destinationElement);
    if (from.data == nullptr || to.data == nullptr)
        return;
    const bool fromCompressed = IsCompressedGraphicsFormat(from.format), toCompressed = IsCompressedGraphicsFormat(to.format);
    // Compressed sources stop here whether readable or not; readability only decides whether the
    // warning is logged.
    if (fromCompressed)
    {
        if (source.IsReadable())
            LogTextureError(source, kLogScriptingWarning,
                            "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (source texture format %i)",
                            int32_t(from.format));
        return;
    }
    if (toCompressed)
    {
        LogTextureError(destination, kLogScriptingWarning,
                        "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (destination texture format %i)",
                        int32_t(to.format));
        return;
    }
    uint8_t* fromLevel = GetCPULevel(from, source, sourceMip);
    uint8_t* toLevel = GetCPULevel(to, destination, destinationMip);
    // Null here means the CPU data ends before the wanted level does.
    if (fromLevel == nullptr || toLevel == nullptr)
        return;
    // Describes a whole level with tightly packed rows, the layout GetCPULevel assumes when it
    // adds up level sizes. The side is shifted by the mip alone, since the CPU pixels still hold
    // the levels the texture limit skips.
    const auto image = [](uint8_t* data, const Texture& texture, int32_t mip, GraphicsFormat format) {
        const int32_t width = LevelSide(texture.GetImageWidth(), mip);
        return ImageReference(format, width, LevelSide(texture.GetImageHeight(), mip), ComputeGraphicsFormatRowSize(width, format), data);
    };
    const ImageReference fromRect = image(fromLevel, source, sourceMip, from.format).ClipImage(r.x, r.y, r.width, r.height);
    const ImageReference toRect = image(toLevel, destination, destinationMip, to.format).ClipImage(r.destinationX, r.destinationY, r.width, r.height);
    ImageBlitIfValid(toRect, fromRect, 0);
}
}

// Moves the rectangle into GPU texels, derives the destination extent, and compares blocks and
// bytes before any pixel is written. Then come the CPU pixels, the depth rule and the device.
bool CopyTextureRegion(Texture* source, int32_t sourceElement, int32_t sourceMip, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                       int32_t sourceHeight, Texture* destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
                       int32_t destinationY)
{
    // The order matters: the first check rules out null and creates render textures, and the
    // sample check dereferences both pointers.
    if (!ValidateCopyTextureElementAndMip(source, sourceElement, sourceMip, destination, destinationElement, destinationMip) ||
        !CheckSampleCounts(*source, *destination))
        return false;
    // Each texture has its own count of skipped top levels. A difference only warns, and the copy
    // goes on with each side's coordinates shifted by its own count.
    const int32_t sL = source->GetMipSkipForTextureLimit(), dL = destination->GetMipSkipForTextureLimit();
    if (sL != dL)
        LogTextureError(*source, kLogScriptingWarning,
                        "Graphics.CopyTexture called on texture with different master texture limits src: %i, dst: %i. Copy may appear incorrect.", sL, dL);
    Region r{};
    // With one level skipped, a width of 5 becomes 2; widths of 1 and 0 both become 1.
    r.width = std::max(1, Shifted(sourceWidth, sL));
    r.height = std::max(1, Shifted(sourceHeight, sL));
    // Tests the caller's numbers, because the clamp above has already turned a negative size into
    // 1. The shifted values are worked out first so that the message can show both.
    if (sourceWidth < 0 || sourceHeight < 0)
    {
        LogTextureError(*source, kLogError,
                        "Graphics.CopyTexture called with negative region size (width on cpu %i, on gpu %i ; height on cpu %i, on gpu %i) .", sourceWidth,
                        r.width, sourceHeight, r.height);
        return false;
    }
    // Offsets round down as well: 5 becomes 2 with one level skipped. Here too the clamp hides a
    // negative value, so the test below reads the original.
    r.x = std::max(0, Shifted(sourceX, sL));
    r.y = std::max(0, Shifted(sourceY, sL));
    if (sourceX < 0 || sourceY < 0)
    {
        LogTextureError(*source, kLogError,
                        "Graphics.CopyTexture called with negative source coordinate (x on cpu %i , on gpu %i ; y on cpu %i, on gpu %i) .", sourceX, r.x,
                        sourceY, r.y);
        return false;
    }
    // Destination offsets follow the destination's limit, while the extent was shifted by the
    // source's.
    r.destinationX = std::max(0, Shifted(destinationX, dL));
    r.destinationY = std::max(0, Shifted(destinationY, dL));
    if (destinationX < 0 || destinationY < 0)
    {
        LogTextureError(*destination, kLogError,
                        "Graphics.CopyTexture called with negative destination coordinate (x on cpu %i , on gpu %i ; y on cpu %i, on gpu %i) .",
                        destinationX, r.destinationX, destinationY, r.destinationY);
        return false;
    }
    // The skip and the mip add up: a side of 1024 with 1 level skipped, at mip 2, is 1024 >> 3 =
    // 128.
    r.levelWidth = LevelSide(source->GetImageWidth(), sL + sourceMip);
    r.levelHeight = LevelSide(source->GetImageHeight(), sL + sourceMip);
    // 64 bits: rectangles near INT_MAX must not wrap into a fit.
    if (r.x > r.levelWidth || r.y > r.levelHeight || int64_t(r.x) + r.width > r.levelWidth || int64_t(r.y) + r.height > r.levelHeight)
    {
        LogTextureError(*source, kLogError,
                        "Graphics.CopyTexture called with region not fitting in source element (srcX %i, srcY %i, srcWidth %i, srcHeight %i, srcMip %i)",
                        r.x, r.y, r.width, r.height, sourceMip);
        return false;
    }
    r.destinationLevelWidth = LevelSide(destination->GetImageWidth(), dL + destinationMip);
    r.destinationLevelHeight = LevelSide(destination->GetImageHeight(), dL + destinationMip);
    // Tests the offsets alone, as the extent is not known until the formats are. An offset equal
    // to the side passes here and is left to the extent test below.
    if (r.destinationX > r.destinationLevelWidth || r.destinationY > r.destinationLevelHeight)
    {
        LogTextureError(*source, kLogError,
                        "Graphics.CopyTexture called with region not fitting in destination element (dstX %i, dstY %i, srcWidth %i, srcHeight %i, dstMip %i)",
                        r.destinationX, r.destinationY, r.width, r.height, destinationMip);
        return false;
    }
    const GraphicsFormat from = GetCopyTextureGraphicsFormat(*source), to = GetCopyTextureGraphicsFormat(*destination);
    // Keeps the number of blocks: 16 texels from 4-wide blocks into single pixels give 4, and 4
    // single pixels into 4-wide blocks give 16. Equal block sizes leave the extent unchanged.
    r.destinationWidth = CeilScaled(r.width, GetGraphicsFormatBlockWidth(to), GetGraphicsFormatBlockWidth(from));
    r.destinationHeight = CeilScaled(r.height, GetGraphicsFormatBlockHeight(to), GetGraphicsFormatBlockHeight(from));
    // Summed in 64 bits for the same reason as on the source side.
    if (int64_t(r.destinationX) + r.destinationWidth > r.destinationLevelWidth || int64_t(r.destinationY) + r.destinationHeight > r.destinationLevelHeight)
    {
        LogTextureError(*source, kLogError,
                        "Graphics.CopyTexture called with region not fitting in destination element (dstX %i, dstY %i, srcWidth %i, srcHeight %i, dstMip %i "
                        "-> dstWidth %i, dstHeight %i)",
                        r.destinationX, r.destinationY, r.width, r.height, destinationMip, r.destinationWidth, r.destinationHeight);
        return false;
    }
    // Has to follow both fit tests, since it reads the level sides and the derived destination
    // extent.
    if (!CheckCompressedBlocks(*source, *destination, r, from, to))
        return false;
    // For two uncompressed formats this is the only comparison of formats: 4-byte RGBA and a
    // 4-byte float match and 4 against 8 bytes does not. Equal size is enough; the channels need
    // not agree.
    const uint64_t fromBytes = ComputeImageSize(r.width, r.height, from), toBytes = ComputeImageSize(r.destinationWidth, r.destinationHeight, to);
    if (fromBytes != toBytes)
    {
        LogFormat(kLogError,
                  "Graphics.CopyTexture can only copy memory with the same size (src=%i bytes dst=%i bytes), maybe the size (src=%i * %i dst=%i * %i) or "
                  "format (src=%s dst=%s) are not compatible",
                  int32_t(fromBytes), int32_t(toBytes), r.width, r.height, r.destinationWidth, r.destinationHeight, GetGraphicsFormatString(from).c_str(),
                  GetGraphicsFormatString(to).c_str());
        return false;
    }
    // Hands over the caller's own numbers, because the CPU levels are not shifted by the limit.
    CopyRegionCPUData(*source, sourceElement, sourceMip, *destination, destinationElement, destinationMip,
                      {sourceX, sourceY, sourceWidth, sourceHeight, destinationX, destinationY});
    // Depth is copied by whole levels only. The source offset needs no test: a rectangle as large
    // as its level that passed the fit test must start at 0.
    if (source->IsDepthOnly() && (r.width != r.levelWidth || r.height != r.levelHeight || r.destinationX != 0 || r.destinationY != 0))
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with depth resource with region not fitting whole subresource");
        return false;
    }
    GfxDevice* device = GetGfxDevice();
    // Without a device the CPU step is the whole copy, and it counts as success.
    if (device == nullptr)
        return true;
    if (source->IsDepthOnly())
        device->CopyTextureElement(source->GetTextureID(), sourceElement, sourceMip, destination->GetTextureID(), destinationElement, destinationMip);
    else
    {
        // The device's region copy has no depth offset: a volume's slice goes as its element.
        const int32_t sourceSlice = source->GetDimension() == 3 ? sourceElement >> sourceMip : sourceElement;
        // Elements of a volume count the slices of level 0, so element 6 at mip 1 is slice 3.
        const int32_t destinationSlice = destination->GetDimension() == 3 ? destinationElement >> destinationMip : destinationElement;
        // Only the source extent is passed; the derived destination extent served the checks.
        device->CopyTextureRegion(source->GetTextureID(), sourceSlice, sourceMip, r.x, r.y, r.width, r.height, destination->GetTextureID(),
                                  destinationSlice, destinationMip, r.destinationX, r.destinationY);
    }
    return true;
}
