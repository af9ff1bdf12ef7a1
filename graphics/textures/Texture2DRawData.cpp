// Raw bytes into a 2D texture's store and pixels of the current render target
// into it: the ways whole images (camera frames among them) reach a texture.

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/SharedTextureData.h"
#include "objects/settings/PlayerSettings.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureLog.h"

bool Texture2D::LoadRawTextureData(const void* data, int64_t size)
{
    // A null pointer holds none of the bytes it claims.
    if (size < 0 || (data == nullptr && size > 0))
        return false;
    if (IsCrunchStore() || (m_CreationFlags & kTextureCreateCrunched) != 0)
    {
        // Crunched data has no fixed size: the store takes the caller's byte count,
        // made anew when the CPU copy was released.
        if (!InitTextureInternal(m_Width, m_Height, GetStoreFormat(), static_cast<uint64_t>(size), kTextureCreateCrunched, 1,
                                 m_TextureData != nullptr ? m_TextureData->GetMipCount() : GetMipmapCount(), 2))
            return false;
    }
    if (m_TextureData == nullptr)
        return true;
    const uint64_t imageSize = m_TextureData->GetImageSize();
    // A store may lack the bytes of its first image (pixels streamed from a file, no images at all).
    if (static_cast<uint64_t>(size) < imageSize || m_TextureData->GetDataSize() < imageSize)
        return false;
    LeaveStreamedFile();
    if (imageSize != 0)
        std::memcpy(GetImageDataPointer(0), data, imageSize);
    return true;
}

int32_t Texture2D::SetPixelData(const void* data, int32_t mip, int32_t elementSize, int32_t elementCount, int32_t firstElement)
{
    if (IsNativeTexture())
        return kPixelResultNativeTexture;
    if (!CheckReadableForPixelAccess())
        return kPixelResultNotReadable;
    if (mip < 0 || mip >= m_TextureData->GetMipCount())
        return kPixelResultInvalidMip;
    // 64 bits and no negative counts: the managed ints must not wrap into a small size or a pointer before the data.
    if (firstElement < 0)
        return kPixelResultOutOfBounds;
    const uint64_t offset = GetPixelDataOffset(mip);
    const uint64_t size = GetPixelDataSize(mip);
    const int64_t available = int64_t(elementSize) * (int64_t(elementCount) - firstElement);
    if (elementSize <= 0 || elementCount < 0 || available < 0 || static_cast<uint64_t>(available) < size)
        return kPixelResultSourceTooSmall;
    if (std::min(m_TextureData->GetImageSize(), m_TextureData->GetDataSize()) < offset + size)
        return kPixelResultOutOfBounds;
    // A null pointer with counts holds none of the bytes they promise.
    if (data == nullptr)
        return kPixelResultInvalidArgument;
    std::memcpy(GetImageDataPointer(0) + offset, static_cast<const uint8_t*>(data) + int64_t(elementSize) * firstElement, size);
    IncrementUpdateCount();
    return kPixelResultSuccess;
}

void Texture2D::ReadPixels(int32_t image, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height, int32_t destinationX,
                           int32_t destinationY, bool flip, bool rebuildMips)
{
    if (destinationX < 0 || destinationY < 0 || destinationX >= m_Width || destinationY >= m_Height)
    {
        LogTextureError(*this, kLogError, "Trying to read pixels out of bounds");
        return;
    }
    if (width < 0 || height < 0)
    {
        LogTextureError(*this, kLogError, "Negative read pixels rectangle width|height");
        return;
    }
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    if (!device->IsInsideFrame() && device->IsCurrentTargetBackBuffer())
        LogTextureError(*this, kLogError, "ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.");
    const int32_t imageCount = m_TextureData != nullptr ? m_TextureData->GetImageCount() : 0;
    if (image < 0 || image >= imageCount)
    {
        LogTextureError(*this, kLogError, "ReadPixels called on undefined image %d (valid values are 0 - %d", image, imageCount - 1);
        return;
    }
    const TextureFormat textureFormat = GetStoreFormat();
    const GraphicsFormat format = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(textureFormat), GetActiveColorSpace() == 1 && GetStoredColorSpace() == 1);
    if (!GetGraphicsCaps().IsFormatSupported(format, kUsageReadPixels, 1))
    {
        LogTextureError(*this, kLogError,
                        "Texture2D: Unsupported texture format for ReadPixels (%s, %d). Use SystemInfo.IsFormatSupported(format, "
                        "FormatUsage.ReadPixels) to check supported formats",
                        GetGraphicsFormatString(format).c_str(), static_cast<int32_t>(textureFormat));
        return;
    }
    ImageReference level;
    if (!GetWritableImageReference(image, 0, level))
    {
        LogTextureError(*this, kLogError, "Unable to retrieve image reference");
        return;
    }
    if (sourceX < 0)
        width += sourceX, sourceX = 0;
    if (sourceY < 0)
        height += sourceY, sourceY = 0;
    width = static_cast<int32_t>(std::min<int64_t>(width, int64_t(m_Width) - destinationX));
    height = static_cast<int32_t>(std::min<int64_t>(height, int64_t(m_Height) - destinationY));
    if (width <= 0 || height <= 0)
        return;
    // A refused read wrote nothing: flipping would turn the texture's own rows over.
    if (!device->ReadPixels(level, sourceX, sourceY, width, height, destinationX, destinationY))
        return;
    if (flip)
    {
        const ImageReference written = level.ClipImage(destinationX, destinationY, width, height);
        if (written.width > 0 && written.height > 0)
            FlipImageY(written);
    }
    if (rebuildMips && ((m_CreationFlags & kTextureCreateMipChain) != 0 || GetMipmapCount() > 1))
        RebuildMipMaps();
}
