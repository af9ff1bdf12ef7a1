// How a texture array is stored in serialized files and read back.
#include <type_traits>

#include "graphics/textures/FlatTextureTransfer.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/Texture2DArray.h"

template<class TransferFunction>
void Texture2DArray::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    GraphicsFormat format = kGraphicsFormatNone;
    TransferColorSpaceAndFormat(transfer, format);
    int32_t width = m_Width, height = m_Height, depth = m_Depth, mipCount = GetMipmapCount();
    transfer.Transfer(width, "m_Width", kFlatTextureNotEditable);
    transfer.Transfer(height, "m_Height", kFlatTextureNotEditable);
    transfer.Transfer(depth, "m_Depth", kFlatTextureNotEditable);
    transfer.Transfer(mipCount, "m_MipCount", kFlatTextureNotEditable);
    bool legacyFormat = false;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        legacyFormat = transfer.IsVersionAtMost(1);
    TransferImageTail(transfer, [&](uint32_t storedDataSize, uint32_t imageDataSize) {
        m_Width = width, m_Height = height, m_Depth = depth, m_Format = format;
        AdjustFormatAfterRead(legacyFormat);
        // No side or slice limit: creation without the device check passes them, and the
        // byte total, capped below 2 GB by the acceptance, bounds the block all the same.
        const bool sizesFit = width >= 0 && height >= 0 && depth >= 0 && m_Format <= kGraphicsFormatLast && mipCount >= 1 &&
                              mipCount <= FullMipCountForSize(width, height);
        // Wrapped past 64 bits, the slices' total could match a small stored size.
        uint64_t expected = 0;
        if (sizesFit &&
            __builtin_mul_overflow(ComputeMipChainSize(width, height, 1, m_Format, mipCount), static_cast<uint64_t>(depth), &expected))
            expected = UINT64_MAX;
        SetMipCount(sizesFit ? mipCount : 1);
        return AcceptReadDescription("Texture2DArray", sizesFit, expected, storedDataSize, imageDataSize, static_cast<uint64_t>(depth));
    });
}

VISTREL_IMPLEMENT_TRANSFER(Texture2DArray)
