// The managed Compress: a readable texture's pixels become ETC2 (or ETC, or EAC for
// one- and two-channel textures) blocks on the CPU, then go to the device.
#include <algorithm>

#include "core/log/Log.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/image/ETCCompression.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
constexpr TextureFormat kRGB24 = 3, kRGBA32 = 4, kRG16 = 62, kR8 = 63;
constexpr TextureFormat kETCRGB = 34, kEACR = 41, kEACRG = 43, kETC2RGB = 45, kETC2RGBA8 = 47;

bool CanSample(GraphicsFormat format)
{
    return GetGraphicsCaps().IsFormatSupported(format, kUsageSample, 0);
}

// The ETC-family format a texture of `format` compresses to; false when the device lacks it.
bool ChooseCompressedFormat(TextureFormat format, TextureFormat& target)
{
    if (HasAlphaTextureFormat(format))
    {
        target = kETC2RGBA8;
        return CanSample(124);
    }
    if (!CanSample(118))
        return false;
    if (format == kR8)
        target = CanSample(125) ? kEACR : kETCRGB;
    else if (format == kRG16)
        target = CanSample(127) ? kEACRG : kETCRGB;
    else
        target = CanSample(120) ? kETC2RGB : kETCRGB;
    return true;
}

bool CompressesFromItsOwnPixels(TextureFormat format)
{
    return format == kRGB24 || format == kRGBA32 || format == kRG16 || format == kR8;
}
} // namespace

void Texture2D::Compress(bool /*highQuality*/)
{
    if (!m_IsReadable)
    {
        LogTextureError(*this, kLogError,
                        "Texture '%s' is not readable, so Compress connot work. You can make the texture readable in the Texture Import Settings.",
                        GetName());
        return;
    }
    if ((m_CreationFlags & kTextureCreateNativeTexture) != 0)
    {
        LogTextureError(*this, kLogError, "Compress not allowed on native textures.");
        return;
    }
    if (m_TextureData == nullptr)
    {
        LogTextureError(*this, kLogError, "There is no texture data available to compress.");
        return;
    }
    const TextureFormat format = m_TextureData->GetTextureFormat();
    TextureFormat target = 0;
    if (IsBlockCompressedTextureFormat(format) || !UseETCCompression() || !ChooseCompressedFormat(format, target))
        return;
    const int32_t width = GetImageWidth(), height = GetImageHeight();
    const int32_t block = static_cast<int32_t>(GetTextureFormatBlockSize(target));
    if (width % block != 0 || height % block != 0)
    {
        LogTextureError(*this, kLogError, "Texture '%s' has dimensions (%d x %d) which are not multiples of %d. Compress will not work.", GetName(),
                        width, height, block);
        return;
    }
    // Pixels the conversion cannot read (YUY2) would leave the levels it fills unwritten.
    const bool convert = !CompressesFromItsOwnPixels(format);
    const GraphicsFormat rgba32 = GetGraphicsFormatFromTextureFormat(kRGBA32, false);
    if (convert && !CanImageBlitCopy(m_TextureData->GetGraphicsFormat(0), rgba32))
    {
        LogTextureError(*this, kLogError, "Texture '%s' has a format whose pixels cannot be converted for compression. Compress will not work.",
                        GetName());
        return;
    }

    // A running load of the file uploads before the compressed pixels are made.
    FinishPendingLoad();
    const bool hadMips = HasMipmaps();
    // The levels the texture has: a partial chain would otherwise gain levels that
    // neither the store nor the conversion fills.
    const int32_t levels = hadMips ? GetMipmapCount() : 1;
    // Other formats are first converted to RGBA32, level by level. The old store is
    // held across the re-creation: it tells which levels it holds.
    SharedTextureData* source = m_TextureData;
    source->Retain();
    dynamic_array<uint8_t> converted(MemLabelId::TempAlloc);
    const TextureFormat sourceFormat = convert ? kRGBA32 : format;
    if (convert)
    {
        converted.resize_uninitialized(hadMips ? GetTextureFormatMipChainSize(width, height, kRGBA32, levels)
                                               : GetTextureFormatImageSize(width, height, kRGBA32));
        for (int32_t level = 0; level < levels; ++level)
        {
            const int32_t levelWidth = std::max(width >> level, 1), levelHeight = std::max(height >> level, 1);
            const ImageReference destination(rgba32, levelWidth, levelHeight, levelWidth * 4,
                                             converted.data() + GetTextureFormatMipChainSize(width, height, kRGBA32, level));
            // The level itself: fitting the destination's size would take a smaller level
            // where a side is no power of two (a 2-wide level of a 20-wide texture).
            ImageReference sourceLevel;
            if (m_TextureData->GetImageReference(0, level, sourceLevel))
                ImageBlitIfValid(destination, sourceLevel, 0);
        }
    }

    // The streaming manager must not read the file's mips (in the old format) over the
    // compressed ones; a refused re-creation keeps the file.
    StreamingInfo streamed = std::move(m_StreamData);
    m_StreamData = StreamingInfo();
    if (!InitTexture(width, height, target, hadMips ? kTextureCreateMipChain : 0u, 1, levels, nullptr, 2))
    {
        LogTextureError(*this, kLogError, "Unable to create destination texture");
        m_StreamData = std::move(streamed);
        source->Release();
        return;
    }
    const int32_t compressedLevels = std::min(levels, GetMipmapCount());
    dynamic_array<uint8_t> black(MemLabelId::TempAlloc);
    for (int32_t level = 0; level < compressedLevels; ++level)
    {
        const int32_t levelWidth = std::max(width >> level, 1), levelHeight = std::max(height >> level, 1);
        uint8_t* destination = m_TextureData->GetDataMutable(GetTextureFormatMipChainSize(width, height, target, level));
        const uint8_t* pixels;
        ImageReference sourceLevel;
        if (!source->GetImageReference(0, level, sourceLevel))
        {
            // A level the store lacks (pre-processed data keeps a size of its own) is
            // compressed from black, not from unwritten bytes.
            black.resize_initialized(GetTextureFormatImageSize(levelWidth, levelHeight, sourceFormat), 0);
            pixels = black.data();
        }
        else
            pixels = convert ? converted.data() + GetTextureFormatMipChainSize(width, height, kRGBA32, level)
                             : static_cast<const uint8_t*>(sourceLevel.data);
        if (destination != nullptr)
            CompressETCImage(levelWidth, levelHeight, pixels, sourceFormat, destination, target);
    }
    UploadToDevice();
    source->Release();
}
