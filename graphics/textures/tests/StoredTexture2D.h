#pragma once
// A 2D texture as the data files store it, written from the documented field table.

#include <cstdint>
#include <vector>

#include "core/utilities/GUID.h"
#include "files/serialization/GUIDSerialization.h"
#include "files/serialization/StreamingInfo.h"
#include "graphics/textures/TextureFormat.h"
#include "graphics/textures/TextureSettings.h"
#include "graphics/textures/tests/StoredTextureFields.h"

constexpr TransferMetaFlags kNotEditable = 0x10;

struct StoredTexture2D : StoredTextureFields
{
    StoredTexture2D() { alphaChannelOptional = true; }
    static const char* GetTypeString() { return "Texture2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        TransferTextureFields(transfer);
        transfer.Transfer(width, "m_Width", kNotEditable);
        transfer.Transfer(height, "m_Height", kNotEditable);
        transfer.Transfer(completeImageSize, "m_CompleteImageSize", kNotEditable);
        transfer.Transfer(mipsStripped, "m_MipsStripped", kNotEditable);
        transfer.Transfer(format, "m_TextureFormat", kHideInEditorMask);
        if (version >= 2)
            transfer.Transfer(mipCount, "m_MipCount", kNotEditable);
        else
            transfer.Transfer(mipMap, "m_MipMap");
        transfer.Transfer(readable, "m_IsReadable");
        transfer.Transfer(preProcessed, "m_IsPreProcessed", kHideInEditorMask);
        transfer.Transfer(ignoreMasterTextureLimit, "m_IgnoreMasterTextureLimit");
        transfer.Transfer(streamingMipmaps, "m_StreamingMipmaps", kAlignBytesFlag);
        transfer.Transfer(streamingPriority, "m_StreamingMipmapsPriority", kAlignBytesFlag);
        transfer.Transfer(imageCount, "m_ImageCount", kNotEditable);
        transfer.Transfer(dimension, "m_TextureDimension", kHideInEditorMask);
        transfer.Transfer(settings, "m_TextureSettings");
        transfer.Transfer(lightmapFormat, "m_LightmapFormat");
        transfer.Transfer(colorSpace, "m_ColorSpace");
        transfer.Transfer(platformBlob, "m_PlatformBlob", kAlignBytesFlag);
        uint32_t size = static_cast<uint32_t>(image.size());
        transfer.TransferTypeless(&size, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(size, image.data());
        TransferStreamingInfo(transfer, streamData, "m_StreamData");
        if (version >= 3)
        {
            transfer.Transfer(originalWidth, "m_OriginalWidth", kNotEditable);
            transfer.Transfer(originalHeight, "m_OriginalHeight", kNotEditable);
            transfer.Transfer(originalAssetGuid, "m_OriginalAssetGuid", kNotEditable);
        }
    }

    // An 8x8 RGBA32 texture with its four levels.
    int version = 3;
    int32_t width = 8, height = 8;
    uint32_t completeImageSize = (64 + 16 + 4 + 1) * 4;
    int32_t mipsStripped = 0;
    int32_t format = 4;
    int32_t mipCount = 4;
    bool mipMap = false;
    bool readable = true;
    bool preProcessed = false;
    bool ignoreMasterTextureLimit = true;
    bool streamingMipmaps = true;
    int32_t streamingPriority = 3;
    int32_t imageCount = 1;
    int32_t dimension = 2;
    GLTextureSettings settings;
    int32_t lightmapFormat = 2;
    int32_t colorSpace = 1;
    dynamic_array<uint8_t> platformBlob;
    std::vector<uint8_t> image = Pattern(completeImageSize);
    StreamingInfo streamData;
    int32_t originalWidth = 2048, originalHeight = 1024;
    GUID originalAssetGuid {{1, 2, 3, 4}};

    static std::vector<uint8_t> Pattern(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return bytes;
    }
    // Sizes the image data to the complete image size of the description.
    void Resize(int32_t newWidth, int32_t newHeight, int32_t newFormat, int32_t newMipCount)
    {
        width = newWidth, height = newHeight, format = newFormat, mipCount = newMipCount;
        completeImageSize = static_cast<uint32_t>(GetTextureFormatMipChainSize(width, height, format, mipCount));
        image = Pattern(completeImageSize);
    }
};

