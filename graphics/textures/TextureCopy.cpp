// The four texture copy forms: whole texture, one element and mip, every mip of
// one element, and a rectangle.

#include "graphics/textures/TextureCopy.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureCopyInternal.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// A side never drops below 1: 20 at level 3 is 2, at level 6 still 1. Shifts of 31 and more are
// answered without shifting, since shifting a 32-bit value by 32 or more is undefined.
int32_t LevelSide(int32_t size, int32_t shift) { return std::max(1, shift >= 31 ? 0 : size >> shift); }

// `bits` without the levels a master texture limit and a mip skip; a negative limit skips none.
int32_t ShiftedByLevels(int32_t bits, int32_t limit, int32_t mip)
{
    // Added in 64 bits so that a large limit plus a mip cannot overflow. Unlike LevelSide this may
    // reach 0, which is how callers see that a level is gone. They pass width | height, so the
    // result stays positive while the larger side has a texel: 64 | 16 = 80 gives 1 at a shift of
    // 6 and 0 at 7.
    const int64_t shift = std::max<int64_t>(0, int64_t(limit)) + mip;
    return shift >= 31 ? 0 : bits >> shift;
}

// Bytes of a single 2D level in the given format; neither depth nor element count enters into it.
uint64_t LevelBytes(const Texture& texture, int32_t mip, GraphicsFormat format)
{
    return ComputeImageSize(LevelSide(texture.GetImageWidth(), mip), LevelSide(texture.GetImageHeight(), mip), format);
}

// Wraps the bytes at `data` without copying them, so the image is valid only as long as they are.
// The caller has ruled out compressed formats by then.
ImageReference LevelImage(uint8_t* data, const Texture& texture, int32_t mip, GraphicsFormat format)
{
    const int32_t width = LevelSide(texture.GetImageWidth(), mip);
    // Multiplied before dividing, so nothing is lost to rounding early: 5 texels of 4 bytes with a
    // block width of 1 make a 20-byte row. The lower bound of 1 avoids a division by zero for a
    // format that reports no block width.
    const int32_t rowBytes = static_cast<int32_t>(width * GetGraphicsFormatBlockSize(format) / std::max(1u, GetGraphicsFormatBlockWidth(format)));
    return ImageReference(format, width, LevelSide(texture.GetImageHeight(), mip), rowBytes, data);
}

void WarnCompressedCPUData(const Texture& texture, const char* side, GraphicsFormat format)
{
    LogTextureError(texture, kLogScriptingWarning,
                    "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (%s texture format %i)", side,
                    int32_t(format));
}

GfxDevice* Device() { return GetGfxDevice(); }

// A whole copy keeps all the CPU data in step: every face of a cubemap, all of an
// array's, a cube array's or a volume's data.
CopyElementData WholeCopyData(Texture& texture)
{
    if (texture.Is<Texture2D>())
    {
        // Element 0 supplies the start of the data; the size is then widened from that element to
        // the entire store.
        CopyElementData out = GetTextureCPUElementData(texture, 0);
        if (out.data != nullptr)
            out.size = static_cast<Texture2D&>(texture).GetSharedTextureData()->GetDataSize();
        return out;
    }
    // The cast is unchecked. It holds because CopyTexture calls this only after finding both
    // textures to be 2D arrays, volumes or cube arrays when they are not Texture2D.
    auto& flat = static_cast<FlatTexture&>(texture);
    CopyElementData out;
    out.data = flat.GetImageData();
    out.size = out.data != nullptr ? flat.GetDataSize() : 0;
    return out;
}
}

// Validates everything first, then copies the CPU data where both sides have it, and last asks the
// device to copy. The validation call leads because the references after it need two usable
// pointers.
bool CopyTexture(Texture* source, Texture* destination)
{
    if (!ValidateCopyTextureTextures(source, destination) || !CheckSampleCounts(*source, *destination))
        return false;
    if (source->GetDimension() != destination->GetDimension())
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with mismatching texture types (src=%i dst=%i)", source->GetDimension(),
                        destination->GetDimension());
        return false;
    }
    // A whole copy has no offsets or scaling, so width, height and element count must all agree.
    if (source->GetImageWidth() != destination->GetImageWidth() || source->GetImageHeight() != destination->GetImageHeight() ||
        source->GetElementCount() != destination->GetElementCount())
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with mismatching texture sizes (src %ix%ix%i dst %ix%ix%i)",
                        source->GetImageWidth(), source->GetImageHeight(), source->GetElementCount(), destination->GetImageWidth(),
                        destination->GetImageHeight(), destination->GetElementCount());
        return false;
    }
    if (source->GetMipmapCount() != destination->GetMipmapCount())
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)", source->GetMipmapCount(),
                        destination->GetMipmapCount());
        return false;
    }
    // With one texture on both sides the memcpy below would get the same range as source and
    // destination, which it does not allow.
    if (source->GetTextureID() == destination->GetTextureID())
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture.");
        return false;
    }
    const bool bothArrays = source->Is<Texture2DArray>() && destination->Is<Texture2DArray>();
    const bool bothVolumes = source->Is<Texture3D>() && destination->Is<Texture3D>();
    const bool bothCubeArrays = source->Is<CubemapArray>() && destination->Is<CubemapArray>();
    // CPU data is copied only between textures of the same kind, whose layouts match; any other
    // pair that passed the checks is copied by the device alone.
    if ((source->Is<Texture2D>() && destination->Is<Texture2D>()) || bothArrays || bothVolumes || bothCubeArrays)
    {
        const CopyElementData from = WholeCopyData(*source), to = WholeCopyData(*destination);
        // CPU data missing on either side is no error: there is nothing to keep in step.
        if (from.data != nullptr && to.data != nullptr)
        {
            // A size mismatch is logged and skips only the CPU copy; the device copy still follows
            // and the result is still true.
            if (from.size != to.size)
                LogTextureError(*source, kLogError,
                                "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are incompatible? (srcsize=%i dstsize=%i)",
                                int32_t(from.size), int32_t(to.size));
            else
                std::memcpy(to.data, from.data, from.size);
        }
    }
    // Without a device the CPU copy stands alone and counts as success.
    if (GfxDevice* device = Device())
        device->CopyTexture(source->GetTextureID(), destination->GetTextureID());
    return true;
}

namespace
{
// Compares the byte sizes of the two levels, not their formats or dimensions. Mip 1 of a 64 x 64
// texture with 4-byte texels is 32 * 32 * 4 = 4096 bytes and so matches mip 0 of a 32 x 32 one.
bool CheckMipMemory(const Texture& source, int32_t sourceMip, const Texture& destination, int32_t destinationMip)
{
    const GraphicsFormat from = GetCopyTextureGraphicsFormat(source), to = GetCopyTextureGraphicsFormat(destination);
    const uint64_t fromBytes = LevelBytes(source, sourceMip, from), toBytes = LevelBytes(destination, destinationMip, to);
    if (fromBytes == toBytes)
        return true;
    // The branch only chooses the message and the texture it is logged against; both ways the copy
    // is refused.
    if (IsCompressedGraphicsFormat(from) == IsCompressedGraphicsFormat(to))
        LogTextureError(destination, kLogError,
                        "Graphics.CopyTexture called for entire mipmaps with different memory size (source (%s) is %i bytes and destination (%s) is %i "
                        "bytes)",
                        GetGraphicsFormatString(from).c_str(), int32_t(fromBytes), GetGraphicsFormatString(to).c_str(), int32_t(toBytes));
    else
        LogTextureError(source, kLogError,
                        "Graphics.CopyTexture called with mismatching data size (src (%ix%i with format %i -> %i bytes) dst (%ix%i with format %i -> %i "
                        "bytes))",
                        LevelSide(source.GetImageWidth(), sourceMip), LevelSide(source.GetImageHeight(), sourceMip), int32_t(from), int32_t(fromBytes),
                        LevelSide(destination.GetImageWidth(), destinationMip), LevelSide(destination.GetImageHeight(), destinationMip), int32_t(to),
                        int32_t(toBytes));
    return false;
}

// Keeps the CPU copy of a whole level in step; false when compressed data cannot follow.
bool CopyLevelCPUData(Texture& source, int32_t sourceElement, int32_t sourceMip, Texture& destination, int32_t destinationElement,
                      int32_t destinationMip)
{
    const CopyElementData from = GetTextureCPUElementData(source, sourceElement);
    const CopyElementData to = GetTextureCPUElementData(destination, destinationElement);
    uint8_t* fromLevel = from.data != nullptr ? GetCPULevel(from, source, sourceMip) : nullptr;
    uint8_t* toLevel = to.data != nullptr ? GetCPULevel(to, destination, destinationMip) : nullptr;
    // True, because a texture without CPU data has nothing to fall out of step; the caller goes on
    // to the device copy.
    if (fromLevel == nullptr || toLevel == nullptr)
        return true;
    // Measured in the formats of the CPU data, which need not give the sizes CheckMipMemory has
    // already compared.
    const uint64_t fromBytes = LevelBytes(source, sourceMip, from.format), toBytes = LevelBytes(destination, destinationMip, to.format);
    // Equal sizes are copied byte for byte, with no conversion even if the formats differ.
    if (fromBytes == toBytes)
    {
        std::memcpy(toLevel, fromLevel, fromBytes);
        return true;
    }
    // Compressed blocks cannot go through the blit below. Each compressed side gets its own
    // warning, and false makes CopyTextureSlice stop before the device copy.
    if (IsCompressedGraphicsFormat(from.format) || IsCompressedGraphicsFormat(to.format))
    {
        if (IsCompressedGraphicsFormat(from.format))
            WarnCompressedCPUData(source, "source", from.format);
        if (IsCompressedGraphicsFormat(to.format))
            WarnCompressedCPUData(destination, "destination", to.format);
        return false;
    }
    // Both sides are uncompressed here but differ in bytes, so the level is blitted between images
    // laid over the two CPU buffers instead of copied raw.
    ImageBlitIfValid(LevelImage(toLevel, destination, destinationMip, to.format), LevelImage(fromLevel, source, sourceMip, from.format), 0);
    return true;
}
}

bool CopyTextureSlice(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination, int32_t destinationElement,
                      int32_t destinationMip)
{
    if (!ValidateCopyTextureElementAndMip(source, sourceElement, sourceMip, destination, destinationElement, destinationMip))
        return false;
    const int32_t limit = source->GetMipSkipForTextureLimit();
    // The limits must agree because the single value `limit` is used for both size checks below.
    if (limit != destination->GetMipSkipForTextureLimit())
    {
        LogFormat(kLogError, "Graphics.CopyTexture source and destination have different master texture limits. Source %i, Destination %i", limit,
                  destination->GetMipSkipForTextureLimit());
        return false;
    }
    // The limit and the mip add up: a 64 x 64 source with limit 2 still has mip 4 (64 >> 6 = 1)
    // but not mip 5.
    if (ShiftedByLevels(source->GetImageWidth() | source->GetImageHeight(), limit, sourceMip) < 1)
    {
        LogFormat(kLogError, "Graphics.CopyTexture source mipmap size invalid when taking into account the current master texture limit (%i)", limit);
        return false;
    }
    if (ShiftedByLevels(destination->GetImageWidth() | destination->GetImageHeight(), limit, destinationMip) < 1)
    {
        LogFormat(kLogError, "Graphics.CopyTexture destination mipmap size invalid when taking into account the current master texture limit (%i)",
                  limit);
        return false;
    }
    // The order matters: CheckMipMemory runs before CopyLevelCPUData, so a mismatched pair is
    // refused before any CPU bytes are written.
    if (!CheckMipMemory(*source, sourceMip, *destination, destinationMip) ||
        !CopyLevelCPUData(*source, sourceElement, sourceMip, *destination, destinationElement, destinationMip) ||
        !CheckSampleCounts(*source, *destination))
        return false;
    GfxDevice* device = Device();
    // The CPU copy is already done, so a missing device is not a failure.
    if (device == nullptr)
        return true;
    // The element copy serves only pairs without a volume; one volume on either side sends both
    // through the region copy.
    if (source->GetDimension() != 3 && destination->GetDimension() != 3)
        device->CopyTextureElement(source->GetTextureID(), sourceElement, sourceMip, destination->GetTextureID(), destinationElement, destinationMip);
    else
    {
        // A volume's element is a depth slice of the level.
        const int32_t sourceSlice = source->GetDimension() == 3 ? sourceElement >> sourceMip : sourceElement;
        // Elements are counted at mip 0 and shifted down with the level: element 6 is slice 3 at
        // mip 1 and slice 1 at mip 2. The other kinds keep their element number on every mip.
        const int32_t destinationSlice = destination->GetDimension() == 3 ? destinationElement >> destinationMip : destinationElement;
        // The region starts at 0, 0 on both sides and has the full size of the source level, so it
        // still amounts to a whole-level copy.
        device->CopyTextureRegion(source->GetTextureID(), sourceSlice, sourceMip, 0, 0, LevelSide(source->GetImageWidth(), sourceMip),
                                  LevelSide(source->GetImageHeight(), sourceMip), destination->GetTextureID(), destinationSlice, destinationMip, 0, 0);
    }
    return true;
}

// Checks what concerns the whole chain once, then hands each level to CopyTextureSlice, which
// keeps the CPU data in step and calls the device.
bool CopyTextureSliceAllMips(Texture* source, int32_t sourceElement, Texture* destination, int32_t destinationElement)
{
    // Comparing mip 0 up front refuses mismatched textures before any level has been copied.
    if (!ValidateCopyTextureElementAndMip(source, sourceElement, 0, destination, destinationElement, 0) ||
        !CheckMipMemory(*source, 0, *destination, 0) || !CheckSampleCounts(*source, *destination))
        return false;
    // Equal counts let one index address both chains in the loop below.
    if (source->GetMipmapCount() != destination->GetMipmapCount())
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)", source->GetMipmapCount(),
                        destination->GetMipmapCount());
        return false;
    }
    for (int32_t mip = 0; mip < source->GetMipmapCount(); ++mip)
    {
        // The first level that fails ends the copy; the levels before it have already been written
        // and are not undone.
        if (!CopyTextureSlice(source, sourceElement, mip, destination, destinationElement, mip))
            return false;
    }
    return true;
}
