// Script access to the pixels of a 2D texture's store: single pixels, blocks of
// colours and blocks of 32-bit colours. Nothing here uploads; Apply does.

#include <algorithm>
#include <cstdarg>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/image/PixelAccess.h"

namespace
{
// GetPixel and GetPixelBilinear return this when a check refuses the call or the level is not
// found, so a caller cannot tell a refusal from a white pixel by the value alone.
constexpr ColorRGBA kWhite(1.0f, 1.0f, 1.0f, 1.0f);
// Not a result code: the level is found and the rectangle may be read.
constexpr int32_t kBlockReadReady = -1;

// The attribute lets the compiler check the arguments: the format is the third parameter and its
// values start at the fourth. The text is formatted before LogMessageOnce gets it, so that
// function sees the finished message, texture name included, and not the format.
__attribute__((format(printf, 3, 4))) void LogOncePerMessage(int32_t mode, int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const core::string message = FormatToStringV(format, args);
    va_end(args);
    LogMessageOnce(message.c_str(), mode, instanceID);
}
}

// GetStoreFormat falls back to the texture's own format, so this also answers when there is no
// store.
bool Texture2D::IsCrunchStore() const { return IsCrunchTextureFormat(GetStoreFormat()); }

// With a store present, only its contents decide and IsReadable is not asked; the flag matters
// once the store is gone. True therefore implies that m_TextureData is not null, and
// CheckBlockCall relies on that when it reads the image count without a test of its own.
bool Texture2D::CheckReadableForPixelAccess() const
{
    const char* name = GetName();
    if (m_TextureData != nullptr)
    {
        // One zero side is enough: a 0x16 texture is reported as degenerate here and never reaches
        // the "has no data" message.
        if (m_Width == 0 || m_Height == 0)
        {
            LogOncePerMessage(kLogError, GetInstanceID(), "Texture '%s' is degenerate (dimensions %dx%d)", name, m_Width, m_Height);
            return false;
        }
        if (m_TextureData->GetImageSize() != 0 && m_TextureData->GetImageCount() != 0)
            return true;
        LogOncePerMessage(kLogError, GetInstanceID(), "Texture '%s' has no data.", name);
        return false;
    }
    if (!IsReadable())
    {
        LogOncePerMessage(kLogError, GetInstanceID(),
                          "Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can make the texture "
                          "readable in the Texture Import Settings.",
                          name);
        return false;
    }
    // Reached without a store although the texture counts as readable; the branch only picks the
    // message, the answer is false either way.
    if (IsNativeTexture())
        LogTextureError(*this, kLogScriptingWarning,
                        "Texture '%s' is a native texture. For this reason, scripts cannot access the memory allocated to it.", name);
    else
        LogTextureError(*this, kLogError, "Texture '%s' has no data.", name);
    return false;
}

// Finds a level by adding the start of its image to the size of the mips before it. With 4 bytes
// per pixel, an 8x8 store with a full chain has images of 340 bytes, so image 1, mip 2 starts at
// 340 + 256 + 64 = 660. The store must exist, since it is used without a test, and out is written
// only on success.
bool Texture2D::GetPixelLevel(int32_t image, int32_t mip, PixelLevel& out) const
{
    const GraphicsFormat format = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(m_TextureData->GetTextureFormat()), false);
    const uint64_t offset = m_TextureData->GetImageSize() * static_cast<uint64_t>(image) +
                            ComputeMipChainSize(m_TextureData->GetWidth(), m_TextureData->GetHeight(), 1, format, mip);
    // HoldsLevels takes a number of levels, not an index, hence mip + 1: mip 0 needs one level.
    if (m_TextureData->GetData() == nullptr || offset >= m_TextureData->GetDataSize() || !m_TextureData->HoldsLevels(image, mip + 1))
        return false;
    // A side never shrinks below one pixel: an 8x2 store at mip 2 gives 8 >> 2 = 2 and 2 >> 2 = 0,
    // which becomes 1.
    out = PixelLevel{m_TextureData->GetData(offset), std::max(1, m_TextureData->GetWidth() >> mip), std::max(1, m_TextureData->GetHeight() >> mip),
                     format};
    return true;
}

// The gate of the single-pixel calls. It logs each refusal under the operation's name and returns
// only a bool, whereas the block calls return a result code.
bool Texture2D::CheckPixelCall(const char* operation, int32_t image, int32_t mip) const
{
    if (IsNativeTexture())
    {
        LogTextureError(*this, kLogError, "%s not allowed on native textures.", operation);
        return false;
    }
    if (!CheckReadableForPixelAccess())
        return false;
    const int32_t imageCount = m_TextureData != nullptr ? m_TextureData->GetImageCount() : 0;
    if (image < 0 || image >= imageCount)
    {
        LogTextureError(*this, kLogError, "%s called on an undefined image (valid values are 0 - %d", operation, imageCount - 1);
        return false;
    }
    if (mip < 0 || mip >= GetMipmapCount())
    {
        LogTextureError(*this, kLogError, "%s called on an undefined mip (valid values are 0 - %d", operation, GetMipmapCount() - 1);
        return false;
    }
    // A Crunch container is not laid out as rows or blocks per level, so an offset worked out from
    // size and format would not lead to the wanted pixel.
    if (IsCrunchStore())
    {
        LogTextureError(*this, kLogError, "%s called on a Crunch compressed texture", operation);
        return false;
    }
    return true;
}

void Texture2D::SetPixel(int32_t image, int32_t mip, int32_t x, int32_t y, const ColorRGBA& color)
{
    if (!CheckPixelCall("SetPixel", image, mip))
        return;
    ImageReference level;
    // The coordinates are not range-checked here; the wrap modes travel with them to
    // ImageSetPixel.
    if (GetWritableImageReference(image, mip, level))
        ImageSetPixel(level, x, y, GetWrapModeU(), GetWrapModeV(), color);
    else if (IsCompressedGraphicsFormat(GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(GetStoreFormat()), false)))
        LogTextureError(*this, kLogError, "Unsupported GraphicsFormat(%d) for SetPixel operations.",
                        static_cast<int32_t>(GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(GetStoreFormat()), false)));
    else
        LogTextureError(*this, kLogError, "Unable to retrieve image reference");
    IncrementUpdateCount();
}

ColorRGBA Texture2D::GetPixel(int32_t image, int32_t mip, int32_t x, int32_t y) const
{
    PixelLevel level;
    // The order matters: GetPixelLevel uses the store without a null test, and CheckPixelCall is
    // what establishes that there is one.
    if (!CheckPixelCall("GetPixel", image, mip) || !GetPixelLevel(image, mip, level))
        return kWhite;
    return GetPixelWrapped(level, GetWrapModeU(), GetWrapModeV(), x, y);
}

ColorRGBA Texture2D::GetPixelBilinear(int32_t image, int32_t mip, float u, float v) const
{
    PixelLevel level;
    if (!CheckPixelCall("GetPixelBilinear", image, mip) || !GetPixelLevel(image, mip, level))
        return kWhite;
    // The leading :: selects the free function; without it the name would find this member
    // instead.
    return ::GetPixelBilinear(level, GetWrapModeU(), GetWrapModeV(), u, v);
}

// The mip is tested before the image, so a call with both out of range gets
// kPixelResultInvalidMip. The range failures are not logged here, only returned.
int32_t Texture2D::CheckBlockCall(int32_t mip, int32_t image) const
{
    if (!CheckReadableForPixelAccess())
        return kPixelResultNotReadable;
    if (mip < 0 || mip >= GetMipmapCount())
        return kPixelResultInvalidMip;
    if (image < 0 || image >= m_TextureData->GetImageCount())
        return kPixelResultInvalidImage;
    return kPixelResultSuccess;
}

int32_t Texture2D::SetPixels(int32_t x, int32_t y, int32_t width, int32_t height, int64_t colorCount, const ColorRGBA* colors, int32_t mip,
                             int32_t image)
{
    if (IsNativeTexture())
        return kPixelResultNativeTexture;
    // An empty block succeeds before readability is looked at, so it neither fails nor logs on a
    // texture that cannot be read.
    if (width == 0 || height == 0)
        return kPixelResultSuccess;
    if (const int32_t checked = CheckBlockCall(mip, image); checked != kPixelResultSuccess)
        return checked;
    // Must come before GetPixelLevel: the pointer taken there has to lead into this texture's own
    // bytes, or the write would change pixels that others share.
    UnshareTextureData();
    PixelLevel level;
    if (!GetPixelLevel(image, mip, level))
        return kPixelResultNotReadable;
    // PixelLevel carries a const pointer because it also serves the reads. The rectangle and
    // colorCount are not checked before this call.
    const int32_t result = SetPixelsRect(const_cast<void*>(level.data), level.width, level.height, level.format, x, y, width, height, colorCount,
                                         colors);
    if (result == kPixelResultSuccess)
        IncrementUpdateCount();
    return result;
}

// Shared start of GetPixels and GetPixels32. Success here means the rectangle is empty and there
// is nothing to copy; only kBlockReadReady tells the caller to go on, and only then is level
// filled.
int32_t Texture2D::PrepareBlockRead(int32_t width, int32_t height, int32_t mip, int32_t image, PixelLevel& level) const
{
    if (IsNativeTexture())
        return kPixelResultNativeTexture;
    if (width == 0 || height == 0)
        return kPixelResultSuccess;
    if (const int32_t checked = CheckBlockCall(mip, image); checked != kPixelResultSuccess)
        return checked;
    if (IsCrunchStore())
        return kPixelResultCrunched;
    return GetPixelLevel(image, mip, level) ? kBlockReadReady : kPixelResultNotReadable;
}

int32_t Texture2D::GetPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBA* out, int32_t image) const
{
    PixelLevel level;
    const int32_t prepared = PrepareBlockRead(width, height, mip, image, level);
    // kBlockReadReady stays internal: it is swapped for the result of the read, while other values
    // go back to the caller unchanged.
    return prepared == kBlockReadReady ? int32_t(GetPixelsRect(level, x, y, width, height, out)) : prepared;
}

int32_t Texture2D::GetPixels32(int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBA32* out, int32_t image) const
{
    PixelLevel level;
    const int32_t prepared = PrepareBlockRead(width, height, mip, image, level);
    return prepared == kBlockReadReady ? int32_t(GetPixels32Rect(level, x, y, width, height, out)) : prepared;
}

// Tests the mip before readability, the reverse of CheckBlockCall: a bad mip on an unreadable
// texture yields kPixelResultInvalidMip and logs nothing.
int32_t Texture2D::CheckPixels32Call(int32_t mip) const
{
    if (IsNativeTexture())
        return kPixelResultNativeTexture;
    if (mip < 0 || mip >= GetMipmapCount())
        return kPixelResultInvalidMip;
    return CheckReadableForPixelAccess() ? kPixelResultSuccess : kPixelResultNotReadable;
}

// Works on image 0 only. Callers report a missing level and an unsuitable format alike, as
// kPixelResultUnsupportedFormat.
bool Texture2D::GetWritableRGBA32Level(int32_t mip, ImageReference& level)
{
    return GetWritableImageReference(0, mip, level) && IsAsyncReadbackFormatSupported(level.format);
}

int32_t Texture2D::SetAllPixels32(int32_t mip, const ColorRGBA32* colors, int64_t count)
{
    if (const int32_t checked = CheckPixels32Call(mip); checked != kPixelResultSuccess)
        return checked;
    ImageReference level;
    if (!GetWritableRGBA32Level(mip, level))
        return kPixelResultUnsupportedFormat;
    // Widened before multiplying, so that large sides cannot overflow 32 bits. The count must
    // match exactly: a 4x4 level needs 16 colours, 15 gives kPixelResultSourceTooSmall and 17
    // gives kPixelResultOutOfBounds.
    const int64_t needed = int64_t(level.width) * level.height;
    if (count < needed)
        return kPixelResultSourceTooSmall;
    if (count > needed)
        return kPixelResultOutOfBounds;
    if (colors != nullptr)
        ImageBlitIfValid(level, ImageReference(8, level.width, level.height, 4 * level.width, const_cast<ColorRGBA32*>(colors)), 0);
    return kPixelResultSuccess;
}

int32_t Texture2D::SetBlockOfPixels32(int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, const ColorRGBA32* colors)
{
    if (const int32_t checked = CheckPixels32Call(mip); checked != kPixelResultSuccess)
        return checked;
    // Unlike SetPixels, an empty block is an error here, not a success.
    if (width <= 0 || height <= 0)
        return kPixelResultInvalidArgument;
    ImageReference level;
    if (!GetWritableRGBA32Level(mip, level))
        return kPixelResultUnsupportedFormat;
    // The sums are made in 64 bits, since x near the int32_t limit plus width would overflow and
    // could slip past the test. On a level 8 wide, x = 6 with width 2 fits exactly; width 3
    // reaches 9 and is refused.
    if (x < 0 || y < 0 || int64_t(x) + width > level.width || int64_t(y) + height > level.height)
        return kPixelResultOutOfBounds;
    // The caller's array is wrapped as an image with tightly packed rows of 4 * width bytes. The
    // const_cast only satisfies the constructor; the array is the source of the copy.
    BlitImageAt(level, x, y, ImageReference(8, width, height, 4 * width, const_cast<ColorRGBA32*>(colors)));
    return kPixelResultSuccess;
}
