/*
 * Stores the pixels of a texture's images and mip levels in one byte buffer and copies single
 * levels out of it. ExtractImage picks a level and hands it to ExtractLevel, which views
 * uncompressed pixels in place, decodes block formats into a temporary image, and unpacks Crunch
 * data into a temporary store on which it calls itself. HoldsLevels compares the description with
 * the real byte count before a level is addressed. UnpackCrunchTextureData does the unpacking for
 * DecompressCrunch and can also start at a lower level.
 */
#include "graphics/textures/SharedTextureData.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/image/ImageDecompression.h"
#include "sdk/kits/crunch/Crunch.h"

namespace
{
// The ranges take in the Crunch formats too (28, 29, 64 and 65), so GetImageReference refuses
// those along with the plain block formats.
bool IsBlockTextureFormat(TextureFormat format)
{
    return format == 10 || format == 11 || format == 12 || (format >= 24 && format <= 34) || (format >= 41 && format <= 53) ||
           (format >= 64 && format <= 71);
}

// The smallest power of two that reaches the value: 5 gives 3, because 4 is too small and 8 is
// enough. Values of 1 and below give 0.
int32_t CeilLog2(int32_t value)
{
    // Shifted in 64 bits: a side above 2^30 needs the 32nd power.
    int32_t log = 0;
    while ((int64_t {1} << log) < value)
        ++log;
    return log;
}

// The five mapped formats are block formats outside the Crunch set, so ExtractLevel takes its
// block path when it calls itself on such an unpacked store. An unlisted code keeps the caller's
// format.
TextureFormat TextureFormatOfCrunchCode(uint32_t code, TextureFormat current)
{
    switch (code)
    {
        case 0: return 10;
        case 1: return 11;
        case 2: return 12;
        case 10: return 34;
        case 12: return 47;
        default: return current;
    }
}

// Ends the kit's unpacking on every path out.
struct CrunchContext
{
    void* context;
    ~CrunchContext()
    {
        if (context != nullptr)
            CrunchUnpackEnd(context);
    }
};

// Gives the buffer's memory back as well, so a caller never sees a partly written result. The
// message is passed as an argument and not as the format string, so a percent sign in it would be
// harmless.
bool FailUnpack(const char* message, dynamic_array<uint8_t>& out)
{
    out.clear_dealloc();
    LogFormat(kLogError, "%s", message);
    return false;
}
} // namespace

bool IsCrunchTextureFormat(TextureFormat format)
{
    return format == 28 || format == 29 || format == 64 || format == 65;
}

SharedTextureData::SharedTextureData(MemLabelId label, int32_t width, int32_t height, TextureFormat format, uint64_t imageSize,
                                     int32_t imageCount, int32_t mipCount, bool allocate, bool fill)
    : SharedObject(label), m_Bytes(label), m_Width(width), m_Height(height), m_Format(format), m_ImageSize(imageSize),
      m_ImageCount(imageCount), m_MipCount(mipCount)
{
    if (!allocate)
        return;
    // A negative image count is taken as 0 and gives an empty buffer, where the cast to unsigned
    // would otherwise ask for a huge one.
    const size_t bytes = static_cast<size_t>(imageSize * static_cast<uint64_t>(std::max(imageCount, 0)));
    if (fill)
        m_Bytes.resize_initialized(bytes, 0xCD, true);
    else
        m_Bytes.resize_uninitialized(bytes, true);
}

SharedTextureData::SharedTextureData(MemLabelId label) : SharedObject(label), m_Bytes(label) {}

SharedTextureData* SharedTextureData::Create(MemLabelId label, int32_t width, int32_t height, TextureFormat format, uint64_t imageSize,
                                             int32_t imageCount, int32_t mipCount, bool allocate, bool fill)
{
    return VISTREL_NEW(SharedTextureData, label)(label, width, height, format, imageSize, imageCount, mipCount, allocate, fill);
}

SharedTextureData* SharedTextureData::Clone() const
{
    // Made without a buffer, because the assignment below sizes it from the bytes really held,
    // which may differ from image size times image count.
    SharedTextureData* copy = Create(GetMemoryLabel(), m_Width, m_Height, m_Format, m_ImageSize, m_ImageCount, m_MipCount, false, false);
    copy->m_Bytes.assign(m_Bytes.begin(), m_Bytes.end());
    return copy;
}

GraphicsFormat SharedTextureData::GetGraphicsFormat(int32_t colorSpace) const
{
    return GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(m_Format), colorSpace == 1);
}

uint64_t SharedTextureData::GetMipChainSizeForFormat(TextureFormat format) const
{
    return GetTextureFormatMipChainSize(m_Width, m_Height, format, m_MipCount);
}

uint64_t SharedTextureData::GetLevelSizeForFormat(int32_t width, int32_t height, TextureFormat format) const
{
    return width == 0 || height == 0 ? 0 : GetTextureFormatImageSize(width, height, format);
}

bool SharedTextureData::HoldsLevels(int32_t image, int32_t levelCount) const
{
    // A side of 0 makes every level 0 bytes, while a level's reference is at least one
    // pixel a side: such a store has no level to address, whatever bytes it holds.
    return m_Width != 0 && m_Height != 0 && image >= 0 && image < m_ImageCount &&
           m_ImageSize * (static_cast<uint64_t>(image) + 1) <= m_Bytes.size() &&
           GetTextureFormatMipChainSize(m_Width, m_Height, m_Format, levelCount) <= m_ImageSize;
}

bool SharedTextureData::GetImageReference(int32_t image, int32_t mip, ImageReference& out) const
{
    // The test asks for mip + 1 levels because the level itself must fit as well as those before
    // it.
    if (m_Bytes.empty() || IsBlockTextureFormat(m_Format) || image < 0 || image >= m_ImageCount || mip < 0 || mip >= m_MipCount ||
        !HoldsLevels(image, mip + 1))
        return false;
    const GraphicsFormat format = GetGraphicsFormat(0);
    const int32_t width = std::max(1, m_Width >> mip), height = std::max(1, m_Height >> mip);
    // Skips the earlier images, then the levels before this one. In an 8x8 image with 4 bytes per
    // pixel, level 2 starts 256 + 64 = 320 bytes into its image.
    const uint64_t offset = static_cast<uint64_t>(image) * m_ImageSize + GetTextureFormatMipChainSize(m_Width, m_Height, m_Format, mip);
    out = ImageReference(format, width, height, ComputeGraphicsFormatRowSize(width, format), const_cast<uint8_t*>(m_Bytes.data() + offset));
    return true;
}

bool SharedTextureData::ExtractImage(const ImageReference& destination, int32_t blitMode, bool fitMip, int32_t imageIndex) const
{
    // Finds the smallest level that still covers the destination, counting sides in powers of two.
    // For a 256x128 store and a 60x60 destination the differences are 8 - 6 = 2 and 7 - 6 = 1, so
    // level 2 (64x32) is taken. A destination larger than the store gives negative differences and
    // so level 0. The result may lie past the chain; ExtractLevel clamps it.
    const int32_t level =
        fitMip ? std::max(0, std::max(CeilLog2(m_Width) - CeilLog2(destination.width), CeilLog2(m_Height) - CeilLog2(destination.height))) : 0;
    return ExtractLevel(destination, blitMode, level, imageIndex);
}

bool SharedTextureData::ExtractLevel(const ImageReference& destination, int32_t blitMode, int32_t mip, int32_t imageIndex) const
{
    // Missing bytes are an error only when the description claims a size. A store of 0x0 has
    // nothing to copy and succeeds with the destination untouched.
    if ((m_Width != 0 || m_Height != 0) && m_Bytes.empty())
    {
        LogFormat(kLogError, "SharedTextureData source data is NULL.");
        return false;
    }
    if (m_Bytes.empty())
        return true;
    if (IsCrunchTextureFormat(m_Format))
    {
        // The temporary store starts with one reference, which the Release below drops whether or
        // not the unpacking worked.
        SharedTextureData* unpacked = VISTREL_NEW(SharedTextureData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
        const bool extracted = unpacked->DecompressCrunch(*this) && unpacked->ExtractLevel(destination, blitMode, mip, imageIndex);
        unpacked->Release();
        return extracted;
    }
    if (imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;

    // With 3 levels, a request for level 9 reads level 2 and a negative one reads level 0.
    const int32_t level = std::min(std::max(mip, 0), m_MipCount - 1);
    const int32_t width = std::max(1, m_Width >> level), height = std::max(1, m_Height >> level);

    ImageReference source;
    // Declared outside the branch because source may point into its pixels, which must last until
    // the blit at the end.
    Image decompressed;
    if (!IsBlockTextureFormat(m_Format))
    {
        // A store shorter than its levels claim has no such level to copy.
        if (!GetImageReference(imageIndex, level, source))
            return false;
    }
    else
    {
        const TextureUploadLayoutHooks& hooks = GetTextureUploadLayoutHooks();
        const GraphicsFormat target = hooks.getDecompressionTargetFormat != nullptr ? hooks.getDecompressionTargetFormat(m_Format) : 8;
        const GraphicsFormat blocks = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(m_Format), false);
        // Decoding yields whole blocks, so the target is rounded up to them: a 2x2 level in 4x4
        // blocks decodes into 4x4 pixels, and ClipImage then narrows the view back to 2x2.
        const int32_t paddedWidth = static_cast<int32_t>(RoundUpToBlockWidth(static_cast<uint32_t>(width), blocks));
        const int32_t paddedHeight = static_cast<int32_t>(RoundUpToBlockHeight(static_cast<uint32_t>(height), blocks));
        const uint64_t offset = static_cast<uint64_t>(imageIndex) * m_ImageSize + GetTextureFormatMipChainSize(m_Width, m_Height, m_Format, level);
        // Refused before the decoded pixels are allocated: a few bytes of blocks may
        // claim sides whose decode takes gigabytes.
        if (!HoldsLevels(imageIndex, level + 1) || offset > m_Bytes.size())
            return false;
        decompressed.Construct(paddedWidth, paddedHeight, target, MemLabelId::TempAlloc);
        if (!DecompressCompressedMipImage(blocks, target, width, height, level, m_Bytes.data() + offset, m_Bytes.size() - offset, paddedWidth,
                                          paddedHeight, decompressed.data))
            return false;
        source = decompressed.ClipImage(0, 0, width, height);
    }

    // With no pixels on one side there is nothing to copy, which counts as success.
    if (destination.data == nullptr || source.data == nullptr)
        return true;
    if (blitMode == 0)
    {
        ImageBlit(source, destination, kImageBlitCopy);
        // Fills what the level did not reach: a 4x4 level copied into a 6x6 destination leaves
        // columns and rows 4 and 5 to be filled from the edge.
        ImageReplicateEdges(destination, std::min(width, destination.width), std::min(height, destination.height));
    }
    else
        ImageBlit(source, destination, static_cast<ImageBlitMode>(blitMode));
    return true;
}

bool SharedTextureData::DecompressCrunch(const SharedTextureData& source)
{
    // The description goes first because the unpacking reads it and replaces m_Format with the
    // block format it finds. On failure the description stays changed while m_Bytes keeps what it
    // had.
    m_Format = source.m_Format;
    m_Width = source.m_Width;
    m_Height = source.m_Height;
    m_MipCount = source.m_MipCount;
    m_ImageCount = source.m_ImageCount;
    uint64_t size = source.m_Bytes.size();
    dynamic_array<uint8_t> unpacked(m_Bytes.get_memory_label());
    if (!UnpackCrunchTextureData(source.m_Bytes.data(), size, m_Format, m_MipCount, m_Width, m_Height, m_ImageCount, 0, unpacked))
    {
        LogFormat(kLogError, "Decrunching failed.");
        return false;
    }
    // The unpacking has turned size into the total over all images, which take equal shares.
    m_ImageSize = m_ImageCount == 0 ? 0 : size / static_cast<uint64_t>(m_ImageCount);
    m_Bytes = std::move(unpacked);
    return true;
}

// The format and size arguments may already be overwritten when a later step fails, so their
// values count only after a true result; the output buffer is emptied on failure.
bool UnpackCrunchTextureData(const uint8_t* data, uint64_t& size, TextureFormat& format, int32_t mipCount, int32_t width, int32_t height,
                             int32_t imageCount, int32_t firstMip, dynamic_array<uint8_t>& out)
{
    const uint32_t dataSize = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
    // A null context is not refused here but in the level loop, after the header checks have had
    // the chance to report a more exact error.
    CrunchContext context {CrunchUnpackBegin(data, dataSize)};
    CrunchTextureInfo info {};
    info.structSize = sizeof(info);
    if (!CrunchGetTextureInfo(data, dataSize, &info))
        return FailUnpack("Failed getting crunch texture info.", out);
    if (info.containerMarker != 1)
        return FailUnpack("The texture could not be loaded because it has been encoded with an older version of Crunch. This can happen when "
                          "loading AssetBundles containing Crunch-compressed textures built with an older Zeroza version",
                          out);
    format = TextureFormatOfCrunchCode(info.formatCode, format);
    // Keeps the first level inside the chain. For 64x32 with 7 levels and firstMip 2, the output
    // starts at 16x8 and has 5 levels.
    const int32_t first = std::max(0, std::min(firstMip, mipCount - 1));
    int32_t w = std::max(1, width >> first), h = std::max(1, height >> first);
    const int32_t levels = std::min(CalculateMipMapCount3D(w, h, 1), mipCount - first);
    const uint64_t imageBytes = GetTextureFormatMipChainSize(w, h, format, levels);
    // One destination per image: a container with other faces cannot be unpacked here. The
    // store is sized by the description, so the container, whose bytes hold its levels, must
    // have its sides: a few bytes of 4x4 levels must not make a store of gigabytes, mostly unwritten.
    if (imageCount <= 0 || info.faces != static_cast<uint32_t>(imageCount) || info.width != static_cast<uint32_t>(width) ||
        info.height != static_cast<uint32_t>(height))
        return FailUnpack("Failed unpacking crunch mip level.", out);
    size = imageBytes * static_cast<uint64_t>(imageCount);
    out.resize_uninitialized(static_cast<size_t>(size), true);
    dynamic_array<void*> destinations(static_cast<size_t>(imageCount), MemLabelId::TempAlloc);
    uint64_t levelOffset = 0;
    for (int32_t level = first; level < mipCount; ++level)
    {
        uint32_t contextSignature = 0;
        if (context.context != nullptr)
            std::memcpy(&contextSignature, context.context, sizeof(contextSignature));
        // Checked again before every level, so the kit is never asked to unpack through a context
        // that has lost its signature.
        if (context.context == nullptr || level > 15 || contextSignature != kCrunchContextSignature)
            return FailUnpack("Failed unpacking crunch mip level.", out);
        // The level's bytes in the texture's description bound what the kit may write.
        const uint64_t levelBytes = GetTextureFormatImageSize(w, h, format);
        // Also stops a mipCount longer than the real chain: a 4x4 image has 3 levels, and a fourth
        // would run past imageBytes into the next image.
        if (levelOffset + levelBytes > imageBytes)
            return FailUnpack("Failed unpacking crunch mip level.", out);
        // One call unpacks this level for all images, so each needs its own target. With 168 bytes
        // per image (levels of 128, 32 and 8), level 1 of image 2 goes to 128 + 2 * 168 = 464.
        for (int32_t image = 0; image < imageCount; ++image)
            destinations[image] = out.data() + levelOffset + static_cast<uint64_t>(image) * imageBytes;
        // Counts blocks of 4 pixels, rounded up: a width of 10 takes 3 blocks, which is 24 bytes
        // at 8 bytes per block.
        const uint32_t rowPitch = CrunchBytesPerBlock(info.formatCode) * static_cast<uint32_t>((w + 3) / 4);
        if (!CrunchUnpackLevel(context.context, destinations.data(), static_cast<uint32_t>(levelBytes), rowPitch, static_cast<uint32_t>(level)))
            return FailUnpack("Failed unpacking crunch mip level.", out);
        levelOffset += levelBytes;
        w = std::max(1, w / 2), h = std::max(1, h / 2);
    }
    void* finished = context.context;
    // Taken from the guard before the explicit end, so its destructor does not end the context a
    // second time. The explicit call is there because its result decides success.
    context.context = nullptr;
    if (!CrunchUnpackEnd(finished))
        return FailUnpack("Failed crunch end.", out);
    return true;
}
