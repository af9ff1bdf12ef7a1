// How a 2D texture is stored in serialized files and read back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/log/Log.h"
#include "files/serialization/ByteSwap.h"
#include "files/serialization/GUIDSerialization.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
constexpr int32_t kTexture2DVersion = 3;
constexpr TransferMetaFlags kNotEditable = 0x10;
// A cubemap's six faces is the most images a store holds.
constexpr int32_t kMaximumImageCount = 6;

bool NPOTMipmapsUnsupported(int32_t width, int32_t height)
{
    return !MipmapsAllowedForSize(width, height, kTextureCreateMipChain, 0);
}

template<typename T>
void SwapEveryUnit(uint8_t* bytes, uint64_t size)
{
    for (uint64_t offset = 0; offset + sizeof(T) <= size; offset += sizeof(T))
    {
        T unit;
        std::memcpy(&unit, bytes + offset, sizeof(T));
        SwapEndianBytes(unit);
        std::memcpy(bytes + offset, &unit, sizeof(T));
    }
}

// The description a pass reads into or writes from; applied only once a read is done with it.
struct StoredDescription
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t completeImageSize = 0;
    int32_t mipsStripped = 0;
    TextureFormat format = 0;
    int32_t mipCount = 1;
    int32_t imageCount = 0;
};
} // namespace

template<class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kTexture2DVersion);
    Super::Transfer(transfer);
    UnshareTextureData();

    StoredDescription stored;
    if (m_TextureData != nullptr)
    {
        stored.width = m_TextureData->GetWidth();
        stored.height = m_TextureData->GetHeight();
        stored.completeImageSize = static_cast<uint32_t>(m_TextureData->GetImageSize());
        stored.format = m_TextureData->GetTextureFormat();
        stored.mipCount = m_TextureData->GetMipCount();
        stored.imageCount = m_TextureData->GetImageCount();
    }
    transfer.Transfer(stored.width, "m_Width", kNotEditable);
    transfer.Transfer(stored.height, "m_Height", kNotEditable);
    transfer.Transfer(stored.completeImageSize, "m_CompleteImageSize", kNotEditable);
    transfer.Transfer(stored.mipsStripped, "m_MipsStripped", kNotEditable);
    transfer.Transfer(stored.format, "m_TextureFormat", kHideInEditorMask);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(1))
        {
            // Before the mip count was stored, a flag said whether the full chain was there.
            stored.mipCount = 1;
            if (!NPOTMipmapsUnsupported(stored.width, stored.height))
            {
                bool mipMap = false;
                transfer.Transfer(mipMap, "m_MipMap");
                // Sides past the limit are refused once read; aligning them would overflow.
                const bool sidesInRange = static_cast<uint32_t>(stored.width) <= static_cast<uint32_t>(kMaximumSide) &&
                                          static_cast<uint32_t>(stored.height) <= static_cast<uint32_t>(kMaximumSide);
                if (mipMap && sidesInRange)
                    stored.mipCount = FullMipCountForSize(AlignTextureSize(stored.width, true, stored.format),
                                                   AlignTextureSize(stored.height, true, stored.format));
            }
        }
        else
            transfer.Transfer(stored.mipCount, "m_MipCount", kNotEditable);
    }
    else
        transfer.Transfer(stored.mipCount, "m_MipCount", kNotEditable);

    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_IsPreProcessed, "m_IsPreProcessed", kHideInEditorMask);
    transfer.Transfer(m_IgnoreMasterTextureLimit, "m_IgnoreMasterTextureLimit");
    transfer.Transfer(m_StreamingMipmaps, "m_StreamingMipmaps", kAlignBytesFlag);
    transfer.Transfer(m_StreamingMipmapsPriority, "m_StreamingMipmapsPriority", kAlignBytesFlag);
    transfer.Transfer(stored.imageCount, "m_ImageCount", kNotEditable);
    transfer.Transfer(m_Dimension, "m_TextureDimension", kHideInEditorMask);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_UsageMode, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
    m_ColorSpace = m_ColorSpace > 0 ? 1 : 0;
    transfer.Transfer(m_PlatformBlob, "m_PlatformBlob", kAlignBytesFlag);

    // Pixels of a texture that is not readable may live in a resource file instead.
    const bool streamed = !m_IsReadable;
    uint32_t imageDataSize = m_TextureData == nullptr ? 0 : static_cast<uint32_t>(m_TextureData->GetDataSize());
    transfer.TransferTypeless(&imageDataSize, "image data", kHideInEditorMask);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead> || std::is_same_v<TransferFunction, StreamedBinaryRead>)
    {
        m_Width = stored.width;
        m_Height = stored.height;
        m_TextureFormat = RemapLegacyASTCTextureFormat(stored.format);
        SetMipCount(NPOTMipmapsUnsupported(stored.width, stored.height) ? 1 : stored.mipCount);
        m_CompleteImageSize = stored.completeImageSize;
        m_ImageCount = stored.imageCount;
        m_MipsStripped = stored.mipsStripped;
        auto holdNothing = [this] {
            ReleaseTextureData();
            // A refused description holds nothing: streaming and memory counts must not see its sizes.
            m_Width = m_Height = 0;
            m_CompleteImageSize = 0;
            m_ImageCount = 0;
            SetMipCount(1);
        };
        // A description that fits has exactly the bytes the store needs; others are skipped, never copied.
        const bool fits = ReadDescriptionFits(stored.mipCount, imageDataSize, streamed);
        if (fits)
        {
            RebuildTextureData();
            // Made as the bytes arrive: a source claiming pixels it cannot deliver costs what it delivered.
            transfer.TransferTypelessData(imageDataSize, m_TextureData->GetBytesToRead());
            if (transfer.HasError())
                holdNothing();
        }
        else
        {
            holdNothing();
            transfer.TransferTypelessData(imageDataSize, nullptr);
        }
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            if (m_TextureData != nullptr && transfer.ConvertEndianess())
                SwapImageBytesAfterRead();
        }
    }
    else
        transfer.TransferTypelessData(imageDataSize, m_TextureData == nullptr ? nullptr : m_TextureData->GetDataMutable());

    TransferStreamingInfo(transfer, m_StreamData, "m_StreamData");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(2))
            return;
    }
    transfer.Transfer(m_OriginalWidth, "m_OriginalWidth", kNotEditable);
    transfer.Transfer(m_OriginalHeight, "m_OriginalHeight", kNotEditable);
    transfer.Transfer(m_OriginalAssetGuid, "m_OriginalAssetGuid", kNotEditable);
}

VISTREL_IMPLEMENT_TRANSFER(Texture2D)

bool Texture2D::ReadDescriptionFits(int32_t mipCount, uint64_t imageDataSize, bool streamed)
{
    // What a texture without a store writes: there is no store to make, and nothing is damaged.
    if (m_Width == 0 && m_Height == 0 && m_TextureFormat == 0 && mipCount == 1 && m_ImageCount == 0 && m_CompleteImageSize == 0 &&
        imageDataSize == 0)
        return false;
    const bool crunched = IsCrunchTextureFormat(m_TextureFormat);
    bool fits = m_Width >= 0 && m_Height >= 0 && m_Width <= kMaximumSide && m_Height <= kMaximumSide && IsValidTextureFormat(m_TextureFormat) &&
                m_ImageCount >= 0 && m_ImageCount <= kMaximumImageCount && mipCount >= 1 &&
                mipCount <= FullMipCountForSize(AlignTextureSize(m_Width, false, m_TextureFormat), AlignTextureSize(m_Height, false, m_TextureFormat));
    // Crunch containers and data already in the device's layout have sizes of their own.
    if (fits && !crunched && !m_IsPreProcessed)
        fits = m_CompleteImageSize == GetTextureFormatMipChainSize(m_Width, m_Height, m_TextureFormat, mipCount);
    if (!fits)
    {
        LogWithContext("Texture2D data is damaged: its size, format, mip count and image size do not describe each other.", kLogError, *this);
        return false;
    }
    const uint64_t expected = m_CompleteImageSize * static_cast<uint64_t>(m_ImageCount);
    if (imageDataSize != expected && !(streamed && imageDataSize == 0))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "Texture2D data is damaged: %llu bytes of image data where %llu were expected.",
                      static_cast<unsigned long long>(imageDataSize), static_cast<unsigned long long>(expected));
        LogWithContext(message, kLogError, *this);
        return false;
    }
    return true;
}

void Texture2D::SwapImageBytesAfterRead()
{
    uint8_t* bytes = m_TextureData->GetDataMutable();
    const uint64_t size = m_TextureData->GetDataSize();
    switch (m_TextureFormat)
    {
        case 2: // ARGB 16 bit
        case 7: // RGB 16 bit
        case 13: // RGBA 16 bit
            SwapEveryUnit<uint16_t>(bytes, size);
            break;
        case 6: // ARGB float
            SwapEveryUnit<uint32_t>(bytes, size);
            break;
        default:
            break;
    }
}
