#pragma once
// The serialized tail every flat texture shares; included by the kinds' transfer files only.

#include <type_traits>

#include "files/serialization/StreamingInfo.h"
#include "graphics/textures/FlatTexture.h"
#include "objects/types/ObjectTransfer.h"

constexpr TransferMetaFlags kFlatTextureNotEditable = 0x10;

template<class TransferFunction>
void FlatTexture::TransferColorSpaceAndFormat(TransferFunction& transfer, GraphicsFormat& format)
{
    Texture::Transfer(transfer);
    transfer.Transfer(m_ColorSpace, "m_ColorSpace", kFlatTextureNotEditable);
    m_ColorSpace = m_ColorSpace > 0 ? 1 : 0;
    format = m_Format;
    transfer.Transfer(format, "m_Format", kFlatTextureNotEditable);
}

template<class TransferFunction, class AcceptRead>
void FlatTexture::TransferImageTail(TransferFunction& transfer, AcceptRead acceptRead)
{
    uint32_t storedDataSize = static_cast<uint32_t>(m_DataSize);
    transfer.Transfer(storedDataSize, "m_DataSize", kFlatTextureNotEditable);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_UsageMode, "m_UsageMode");
    transfer.Transfer(m_IsReadable, "m_IsReadable", kAlignBytesFlag);
    // The bytes there are: a native volume reports a data size without a CPU copy.
    uint32_t imageDataSize = m_ImageData != nullptr ? static_cast<uint32_t>(m_DataSize) : 0;
    transfer.TransferTypeless(&imageDataSize, "image data", kHideInEditorMask);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead> || std::is_same_v<TransferFunction, StreamedBinaryRead>)
    {
        // Bytes of a refused description are skipped, never copied. Accepted ones make the
        // block as they arrive: a source claiming an image it cannot deliver costs what it delivered.
        if (acceptRead(storedDataSize, imageDataSize))
        {
            if (!transfer.TransferTypelessData(imageDataSize, &FlatTexture::GrowReadImage, this))
                FreeImageData();
        }
        else
            transfer.TransferTypelessData(imageDataSize, nullptr);
    }
    else
        transfer.TransferTypelessData(imageDataSize, m_ImageData);
    TransferStreamingInfo(transfer, m_StreamData, "m_StreamData");
}
