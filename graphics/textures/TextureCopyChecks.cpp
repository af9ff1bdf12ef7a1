// The checks every texture copy starts with, and the CPU pixels a copy keeps in step.

#include "graphics/textures/TextureCopyInternal.h"

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureCopy.h"
#include "graphics/textures/TextureLog.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
// Anything but a render texture passes at once. A render texture is created here on demand, and
// IsCreated is asked a second time because that answer, not Create's, decides; so even a copy
// refused later may have created its textures.
bool EnsureCreated(Texture& texture, const char* message)
{
    if (!texture.Is<RenderTexture>())
        return true;
    auto& renderTexture = static_cast<RenderTexture&>(texture);
    if (!renderTexture.IsCreated())
        renderTexture.Create();
    if (renderTexture.IsCreated())
        return true;
    LogFormat(kLogError, "%s", message);
    return false;
}

// Half-open test: with 3 mips, 0 to 2 pass while -1 and 3 fail, and a count of 0 refuses every
// value.
bool InRange(int32_t value, int32_t count) { return value >= 0 && value < count; }
}

bool ValidateCopyTextureTextures(Texture* source, Texture* destination)
{
    if (source == nullptr)
    {
        LogFormat(kLogError, "Graphics.CopyTexture called with null source texture");
        return false;
    }
    if (destination == nullptr)
    {
        LogFormat(kLogError, "Graphics.CopyTexture called with null destination texture");
        return false;
    }
    // The source goes first; when it cannot be created, the destination is not touched and one
    // message is logged.
    return EnsureCreated(*source, "Graphics.CopyTexture source render texture could not be created.") &&
           EnsureCreated(*destination, "Graphics.CopyTexture destination render texture could not be created.");
}

// Gives 1 unless a render texture really keeps its samples. With antiAliasing 4 and neither flag
// set the answer is 1; with the samples kept and a colour surface lowered to 2, it is 2.
int32_t CopySampleCount(const Texture& texture)
{
    if (!texture.Is<RenderTexture>())
        return 1;
    const auto& renderTexture = static_cast<const RenderTexture&>(texture);
    const RenderTextureDescriptor& descriptor = renderTexture.GetDescriptor();
    // Where the dimension is made with one sample, neither flag keeps any.
    const bool keepsSamples =
        HasMultisampledSurfaces(descriptor.dimension) && descriptor.HasFlag(kRTFlagBindTextureMS | kRTFlagNoResolvedColorSurface);
    if (descriptor.antiAliasing < 2 || !keepsSamples)
        return 1;
    // The surface's own count: creation lowers one the formats do not take.
    const RenderSurfaceBase* surface = renderTexture.GetColorSurface();
    // Without a colour surface the descriptor's requested count has to stand in.
    return surface != nullptr ? surface->samples : descriptor.antiAliasing;
}

// Takes references, so both pointers must have passed the null checks. Running after them also
// means render textures have been created, and the counts come from surfaces where those exist.
bool CheckSampleCounts(const Texture& source, const Texture& destination)
{
    const int32_t sourceSamples = CopySampleCount(source), destinationSamples = CopySampleCount(destination);
    if (sourceSamples == destinationSamples)
        return true;
    LogTextureError(source, kLogError, "CopyTexture called with mismatching sample count per pixel (src %i dst %i).", sourceSamples,
                    destinationSamples);
    return false;
}

// Stops at the first failure: textures, then mips, then elements, the source before the
// destination each time. Creation comes first, so the counts and IDs below are read from created
// render textures.
bool ValidateCopyTextureElementAndMip(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination,
                                      int32_t destinationElement, int32_t destinationMip)
{
    if (!ValidateCopyTextureTextures(source, destination))
        return false;
    if (!InRange(sourceMip, source->GetMipmapCount()))
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with invalid source mip level (got %i, have %i mips)", sourceMip,
                        source->GetMipmapCount());
        return false;
    }
    if (!InRange(destinationMip, destination->GetMipmapCount()))
    {
        LogTextureError(*destination, kLogError, "Graphics.CopyTexture called with invalid destination mip level (got %i, have %i mips)",
                        destinationMip, destination->GetMipmapCount());
        return false;
    }
    if (!InRange(sourceElement, source->GetElementCount()))
    {
        LogTextureError(*source, kLogError, "Graphics.CopyTexture called with invalid source element index (got %i, have %i elements/layers)",
                        sourceElement, source->GetElementCount());
        return false;
    }
    if (!InRange(destinationElement, destination->GetElementCount()))
    {
        LogTextureError(*destination, kLogError,
                        "Graphics.CopyTexture called with invalid destination element index (got %i, have %i elements/layers)", destinationElement,
                        destination->GetElementCount());
        return false;
    }
    // Sameness goes by texture ID, not by pointer. Copies inside one texture are allowed as long
    // as the mip or the element differs; within the same level even rectangles that do not overlap
    // are refused.
    if (sourceMip == destinationMip && sourceElement == destinationElement && source->GetTextureID() == destination->GetTextureID())
    {
        LogTextureError(*source, kLogError,
                        "Graphics.CopyTexture called with identical source and destination element (srcElement %i, srcMip %i, dstElement %i, "
                        "dstMip %i).",
                        sourceElement, sourceMip, destinationElement, destinationMip);
        return false;
    }
    return true;
}

namespace
{
// Arrays give one slice or face, a volume the whole block (its level and slice are found later).
CopyElementData GetFlatElementData(FlatTexture& texture, int32_t element)
{
    CopyElementData out;
    // Format and slice are filled in before any early return, so callers must test data, not
    // format, to learn whether there are pixels.
    out.format = GetCopyTextureGraphicsFormat(texture);
    out.slice = element;
    if (texture.GetImageData() == nullptr || element < 0 || element >= texture.GetElementCount())
        return out;
    if (texture.GetDimension() == 3)
    {
        out.data = texture.GetImageData();
        out.size = texture.GetDataSize();
        return out;
    }
    // Widened before multiplying so that large arrays do not wrap. Element 3 of 1000-byte elements
    // starts at 3000 and needs 4000 bytes in all; with fewer, data stays null rather than pointing
    // at a partial element.
    const uint64_t start = uint64_t(element) * texture.GetElementSize();
    if (start + texture.GetElementSize() > texture.GetDataSize())
        return out;
    out.data = texture.GetImageData() + start;
    out.size = texture.GetElementSize();
    return out;
}
}

// Texture types not handled here, render textures among them, come back with null data, which
// makes the caller skip the CPU side of the copy.
CopyElementData GetTextureCPUElementData(Texture& texture, int32_t element)
{
    CopyElementData out;
    if (texture.Is<Texture2DArray>() || texture.Is<Texture3D>() || texture.Is<CubemapArray>())
        return GetFlatElementData(static_cast<FlatTexture&>(texture), element);
    if (!texture.Is<Texture2D>())
        return out;
    auto& texture2D = static_cast<Texture2D&>(texture);
    const SharedTextureData* store = texture2D.GetSharedTextureData();
    // The shared store's format wins because it describes the bytes handed out below; the
    // texture's own is used only when there is no store.
    const TextureFormat format = store != nullptr ? store->GetTextureFormat() : texture2D.GetTextureFormat();
    // Crunched data has no fixed size per level, so GetCPULevel could not find a level in it. The
    // error does not refuse the copy: data stays null and only the CPU side is left out.
    if (IsCrunchTextureFormat(format))
    {
        LogTextureError(texture, kLogError,
                        "Crunch compressed textures are not supported with CopyTexture. The destination asset's CPU data will be corrupted.");
        return out;
    }
    out.format = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(format), GetActiveColorSpace() == 1 && texture.GetStoredColorSpace() == 1);
    // Only the upper bound is tested here; callers pass an element already found to be
    // non-negative by ValidateCopyTextureElementAndMip.
    if (store != nullptr && element < store->GetImageCount())
    {
        out.data = texture2D.GetImageDataPointer(element);
        out.size = store->GetImageSize();
    }
    return out;
}

// Adds up the levels before the wanted one. For 8 x 8 texels of 4 bytes, mip 2 starts at 256 + 64
// = 320 and needs 336 bytes. For a volume of 4 such slices, slice 3 at mip 1 starts at 1024 + 64 =
// 1088: all of level 0, then slice 3 >> 1 = 1.
uint8_t* GetCPULevel(const CopyElementData& element, const Texture& texture, int32_t mip)
{
    const auto levelBytes = [&](int32_t level) {
        return ComputeImageSize(std::max(1, texture.GetImageWidth() >> level), std::max(1, texture.GetImageHeight() >> level), element.format);
    };
    // A volume's levels hold all their slices; the element picks the slice of the level.
    const bool volume = texture.GetDimension() == 3;
    const auto levelDepth = [&](int32_t level) { return volume ? uint64_t(std::max(1, texture.GetElementCount() >> level)) : 1u; };
    uint64_t offset = 0;
    for (int32_t level = 0; level < mip; ++level)
        offset += levelBytes(level) * levelDepth(level);
    // The clamp matters for odd depths: a depth of 5 leaves 2 slices at level 1, but slice 4
    // shifts to 2, which would lie in the next level; it becomes 1.
    if (volume)
        offset += levelBytes(mip) * std::min(uint64_t(std::max(0, element.slice >> mip)), levelDepth(mip) - 1);
    // Only the wanted level must fit; missing smaller levels after it do no harm.
    return offset + levelBytes(mip) <= element.size ? element.data + offset : nullptr;
}
