#include "graphics/textures/ImageLoading.h"

#include <cstring>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageDecoder.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
constexpr int32_t kPlaceholderSide = 8;
constexpr TextureFormat kPlaceholderFormat = 3;
constexpr TextureFormat kPngFormat = 5;
constexpr TextureFormat kJpegFormat = 3;
constexpr TextureFormat kCompressTargetFormat = 12;
constexpr GraphicsFormat kCompressedSampleFormat = 101;
constexpr GraphicsFormat kRGBA8 = 8;
// The awake a downloaded texture gets once it is published.
constexpr auto kAwakeAfterDownload = static_cast<AwakeFromLoadMode>(2);

// Rows from the bottom; each bit a red texel, bit 0 the leftmost column.
constexpr uint8_t kQuestionMarkRows[kPlaceholderSide] = {0x18, 0x18, 0x00, 0x18, 0x30, 0x66, 0x66, 0x3C};

struct PlaceholderImage
{
    uint8_t pixels[kPlaceholderSide * kPlaceholderSide * 3];
    PlaceholderImage()
    {
        for (int32_t y = 0; y < kPlaceholderSide; ++y)
            for (int32_t x = 0; x < kPlaceholderSide; ++x)
            {
                uint8_t* texel = pixels + (y * kPlaceholderSide + x) * 3;
                const bool red = (kQuestionMarkRows[y] >> x & 1) != 0;
                texel[0] = 255;
                texel[1] = texel[2] = red ? 0 : 255;
            }
    }
};

// The most pixels a byte of each file kind can give: deflate stretches a byte to at
// most 1032, each at least eight 1-bit pixels; JPEG codes at least a bit per 8 x 8 block.
constexpr uint64_t kMostPngPixelsPerByte = 1032 * 8;
constexpr uint64_t kMostJpegPixelsPerByte = 64 * 8;

bool DecodeIntoTexture(ImageDecoder& decoder, Texture2D& texture, bool compress, TextureFormat format, dynamic_array<uint8_t>& temporary,
                       size_t fileSize, uint64_t mostPixelsPerByte)
{
    decoder.ReadHeader();
    // A header may declare far more pixels than the file can hold (a cut JPEG decodes
    // as far as it goes): such a size must not make a texture of gigabytes.
    if (static_cast<uint64_t>(static_cast<uint32_t>(decoder.GetWidth())) * static_cast<uint32_t>(decoder.GetHeight()) >
        static_cast<uint64_t>(fileSize) * mostPixelsPerByte)
        return false;
    ImageReference view;
    if (!PrepareTextureForDecodedImage(texture, compress ? kCompressTargetFormat : format, decoder.GetWidth(), decoder.GetHeight(), compress,
                                       view, temporary))
        return false;
    decoder.Decode(static_cast<uint8_t*>(view.data), view.rowBytes, true, static_cast<TextureFormat>(GetImageTextureFormat(view)));
    if (!decoder.IsFailed())
        return true;
    temporary.clear_dealloc();
    return false;
}

bool LoadPlaceholder(Texture2D& texture)
{
    if (!texture.InitTexture(kPlaceholderSide, kPlaceholderSide, kPlaceholderFormat, 0, 1, -1, nullptr, 2))
        return false;
    if (uint8_t* pixels = texture.GetImageDataPointer(0))
        std::memcpy(pixels, GetPlaceholderImagePixels(), kPlaceholderSide * kPlaceholderSide * 3);
    return true;
}

void UploadLoadedImage(Texture2D& texture)
{
    if (IsBlockCompressedTextureFormat(texture.GetTextureFormat()))
        texture.UploadToDevice();
    else
        texture.RebuildMipMapsAndUpload();
}
} // namespace

const uint8_t* GetPlaceholderImagePixels()
{
    static const PlaceholderImage image;
    return image.pixels;
}

bool PrepareTextureForDecodedImage(Texture2D& texture, TextureFormat format, int32_t width, int32_t height, bool compress, ImageReference& view,
                                   dynamic_array<uint8_t>& temporary)
{
    const bool mipmaps = (texture.GetCreationFlags() & kTextureCreateMipChain) != 0 || texture.GetMipmapCount() > 1;
    const SharedTextureData* store = texture.GetSharedTextureData();
    const bool keepStore = store != nullptr && store->GetData() != nullptr && store->GetWidth() == width && store->GetHeight() == height &&
                           store->GetTextureFormat() == format;
    if (!keepStore &&
        !texture.InitTexture(width, height, format, kTextureCreateNoFill | (mipmaps ? kTextureCreateMipChain : 0u), 1, -1, nullptr, 2))
        return false;
    if (!compress)
        return texture.GetWritableImageReference(0, 0, view);
    // A forged header must not size a chain of gigabytes: the texture limit holds here too.
    if (width <= 0 || height <= 0 || width > kMaximumDecodedImageSide || height > kMaximumDecodedImageSide)
        return false;
    temporary.resize_uninitialized(mipmaps ? GetTextureFormatFullMipChainSize(width, height, 4)
                                           : static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
    view = ImageReference(kRGBA8, width, height, width * 4, temporary.data());
    return true;
}

bool DecodePngIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress, TextureFormat format,
                          dynamic_array<uint8_t>& temporary)
{
    ImageMemorySource source{data, size};
    PngDecoder decoder(&source);
    return DecodeIntoTexture(decoder, texture, compress, format, temporary, size, kMostPngPixelsPerByte);
}

bool DecodeJpegIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress, TextureFormat format,
                           dynamic_array<uint8_t>& temporary)
{
    ImageMemorySource source{data, size};
    JpegDecoder decoder(&source);
    return DecodeIntoTexture(decoder, texture, compress, format, temporary, size, kMostJpegPixelsPerByte);
}

bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compressRequest, bool markNonReadable)
{
    const bool compress = compressRequest && GetGraphicsCaps().IsFormatSupported(kCompressedSampleFormat, kUsageSample, 0);
    texture.FinishPendingLoad();
    texture.UnshareTextureData();
    // The decoded bytes (or the placeholder) replace pixels that lay in a data file: the
    // re-created texture must not stream that file's mips over them.
    texture.GetStreamData() = StreamingInfo();
    dynamic_array<uint8_t> temporary(MemLabelId::TempAlloc);
    bool decoded = false;
    if (data != nullptr && size != 0)
    {
        if (data[0] == 0xFF)
            decoded = DecodeJpegIntoTexture(texture, data, size, compress, kJpegFormat, temporary);
        else if (data[0] == 0x89)
            decoded = DecodePngIntoTexture(texture, data, size, compress, kPngFormat, temporary);
    }
    bool result = decoded;
    if (!decoded && !LoadPlaceholder(texture))
        return false;
    // The compress path leaves its pixels in the temporary chain: the texture has no compressed data.
    const TextureFormat format = texture.GetTextureFormat();
    if (format >= 10 && format <= 12)
        result = false;
    temporary.clear_dealloc();
    if (markNonReadable)
        texture.MarkNonReadable();
    return result;
}

bool Texture2D::LoadImage(const uint8_t* data, size_t size, bool compress, bool markNonReadable)
{
    if (!LoadImageIntoTexture(*this, data, size, compress, markNonReadable))
        return false;
    UploadLoadedImage(*this);
    return true;
}

Texture2D* CreateTexture2DFromImage(const uint8_t* data, size_t size, bool markNonReadable)
{
    auto* texture = static_cast<Texture2D*>(Texture2D::GetTypeInfo().factory(MemLabelId::BaseObject, kCreateObjectFromNonMainThread));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->SetColorSpaceNoApply(1);
    const bool compress = texture->GetTextureFormat() >= 10 && texture->GetTextureFormat() <= 12;
    if (!LoadImageIntoTexture(*texture, data, size, compress, markNonReadable))
    {
        Object::DestroyAndUnregister(texture);
        return nullptr;
    }
    return texture;
}

void FinishTextureFromImage(Texture2D& texture)
{
    Object::AssignNewInstanceID(texture);
    PublishDecodedTexture(texture);
}

void PublishDecodedTexture(Texture2D& texture)
{
    UploadLoadedImage(texture);
    texture.AwakeFromLoad(kAwakeAfterDownload);
}
