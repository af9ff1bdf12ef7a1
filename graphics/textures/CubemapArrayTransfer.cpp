// How a cubemap array is stored in serialized files and read back.
#include <algorithm>
#include <type_traits>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/FlatTextureTransfer.h"
#include "graphics/textures/Texture2D.h"

// The stored values go through locals, and a read applies them to the members only in the
// callback, before the image bytes arrive.
template<class TransferFunction>
void CubemapArray::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    GraphicsFormat format = kGraphicsFormatNone;
    TransferColorSpaceAndFormat(transfer, format);
    int32_t width = m_Width, count = m_CubemapCount, mipCount = GetMipmapCount();
    transfer.Transfer(width, "m_Width", kFlatTextureNotEditable);
    transfer.Transfer(count, "m_CubemapCount", kFlatTextureNotEditable);
    transfer.Transfer(mipCount, "m_MipCount", kFlatTextureNotEditable);
    bool legacyFormat = false;
    // Version 1 data holds the format in the older texture format numbering, which
    // AdjustFormatAfterRead converts.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        legacyFormat = transfer.IsVersionAtMost(1);
    TransferImageTail(transfer, [&](uint32_t storedDataSize, uint32_t imageDataSize) {
        m_Width = m_Height = width, m_CubemapCount = count, m_Format = format;
        AdjustFormatAfterRead(legacyFormat);
        const GraphicsCaps& caps = GetGraphicsCaps();
        const int32_t maximumSide = std::max(caps.maxTextureSize, kReadLimit);
        // The limit is raised before the division: a device with 1024 slices still accepts 2048 /
        // 6 = 341 cubemaps from a file.
        const int32_t maximumCount = std::max(caps.maxTextureArraySlices, kReadLimit) / 6;
        // The format is tested after its adjustment. The ranges come before the mip test, and the
        // chain size below is computed only when they all hold, so damaged values do not reach it.
        const bool sizesFit = width >= 0 && count >= 0 && width <= maximumSide && count <= maximumCount && m_Format <= kGraphicsFormatLast &&
                              mipCount >= 1 && mipCount <= FullMipCountForSize(width, width);
        const uint64_t faces = static_cast<uint64_t>(count) * 6;
        const uint64_t expected = sizesFit ? ComputeMipChainSize(width, width, 1, m_Format, mipCount) * faces : 0;
        // A refused description falls back to one mip level.
        SetMipCount(sizesFit ? mipCount : 1);
        return AcceptReadDescription("CubemapArray", sizesFit, expected, storedDataSize, imageDataSize, faces);
    });
}

VISTREL_IMPLEMENT_TRANSFER(CubemapArray)
