// How a volume texture is stored in serialized files and read back.
#include <algorithm>
#include <type_traits>

#include "graphics/textures/FlatTextureTransfer.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureFormat.h"

// The fields pass through locals that start with the current values, so reading changes no extent
// or format member until the callback at the end assigns them together.
template<class TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    GraphicsFormat format = kGraphicsFormatNone;
    TransferColorSpaceAndFormat(transfer, format);
    int32_t width = m_Width, height = m_Height, depth = m_Depth, mipCount = GetMipmapCount();
    transfer.Transfer(width, "m_Width", kFlatTextureNotEditable);
    transfer.Transfer(height, "m_Height", kFlatTextureNotEditable);
    transfer.Transfer(depth, "m_Depth", kFlatTextureNotEditable);
    bool legacyFormat = false;
    // Only SafeBinaryRead looks at the stored version; the other transfer types use the current
    // layout. The extents must already be read here, because the oldest layout derives its mip
    // count from them.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        legacyFormat = transfer.IsVersionAtMost(2);
        if (transfer.IsVersionAtMost(1))
        {
            // Before the mip count was stored, a flag said whether the full chain was there.
            bool mipMap = false;
            transfer.Transfer(mipMap, "m_MipMap");
            mipCount = mipMap ? CalculateMipMapCount3D(width, height, depth) : 1;
        }
        else
            transfer.Transfer(mipCount, "m_MipCount", kFlatTextureNotEditable | kAlignBytesFlag);
    }
    else
        transfer.Transfer(mipCount, "m_MipCount", kFlatTextureNotEditable | kAlignBytesFlag);
    TransferImageTail(transfer, [&](uint32_t storedDataSize, uint32_t imageDataSize) {
        m_Width = width, m_Height = height, m_Depth = depth, m_Format = format;
        // Works on m_Format, so it must follow the assignment and come before the size is computed
        // from that format.
        AdjustFormatAfterRead(legacyFormat);
        // The tests stop at the first failure, so CalculateMipMapCount3D sees only extents within
        // range. The lower bound of 1 lets a volume keep one level whatever the calculated count.
        const bool sizesFit = width >= 0 && height >= 0 && depth >= 0 && width <= kMaximumSide && height <= kMaximumSide &&
                              depth <= kMaximumSide && m_Format <= kGraphicsFormatLast && mipCount >= 1 &&
                              mipCount <= std::max(1, CalculateMipMapCount3D(width, height, depth));
        const uint64_t expected = sizesFit ? ComputeMipChainSize(width, height, depth, m_Format, mipCount) : 0;
        // A description that does not fit gets one level and an expected size of 0.
        SetMipCount(sizesFit ? mipCount : 1);
        return AcceptReadDescription("Texture3D", sizesFit, expected, storedDataSize, imageDataSize, 0);
    });
}

VISTREL_IMPLEMENT_TRANSFER(Texture3D)
