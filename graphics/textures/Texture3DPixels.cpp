// Scripts reading and writing the texels of a volume.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "graphics/textures/FlatTexturePixels.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureLog.h"
#include "objects/types/ObjectLog.h"

namespace
{
// Refusals a script may repeat every frame are logged once per text.
void LogOncePerText(const Texture& texture, const std::string& message)
{
    // Both statics are shared by every volume and last until the program ends, so two textures
    // with the same name and the same problem produce one message between them.
    static std::mutex lock;
    static std::set<std::string> logged;
    {
        // The lock covers the set alone and is released before the message is written, so logging
        // does not hold up other threads.
        std::lock_guard<std::mutex> guard(lock);
        if (!logged.insert(message).second)
            return;
    }
    LogWithContext(message.c_str(), kLogError, texture);
}
} // namespace

// The buffer is looked at first: when there is one, only a zero extent refuses, and m_IsReadable
// matters only when there is none. The degenerate and unreadable messages appear once per text,
// the last two on every call.
bool Texture3D::CheckPixelAccess()
{
    if (m_ImageData != nullptr)
    {
        if (m_Width != 0 && m_Height != 0 && m_Depth != 0)
            return true;
        LogOncePerText(*this, "Texture '" + std::string(GetName()) + "' is degenerate (dimensions " + std::to_string(m_Width) + "x" +
                                  std::to_string(m_Height) + "x" + std::to_string(m_Depth) + ")");
        return false;
    }
    if (!m_IsReadable)
    {
        LogOncePerText(*this, "Texture '" + std::string(GetName()) +
                                  "' is not readable; the script can not access the texture memory. You can make the texture readable in the "
                                  "Texture Import Settings.");
        return false;
    }
    if (IsNative())
        LogTextureError(*this, kLogScriptingWarning,
                        "Texture '%s' is a native texture. For this reason, scripts cannot access the memory allocated to it.", GetName());
    else
        LogTextureError(*this, kLogError, "Texture '%s' has no data.", GetName());
    return false;
}

// Callers must have checked the buffer and the mip, since neither is tested here. The offset is
// the size of the mip levels that come before this one. For a 16x8x4 volume, mip 1 is 8 wide and
// has 4 * 2 = 8 rows.
PixelLevel Texture3D::LevelAsImage(int32_t mip) const
{
    // Slices follow each other, so a level is one image of height x depth rows.
    return PixelLevel{m_ImageData + ComputeMipChainSize(m_Width, m_Height, m_Depth, m_Format, mip), std::max(1, m_Width >> mip),
                      std::max(1, m_Height >> mip) * std::max(1, m_Depth >> mip), m_Format};
}

// The order of the tests decides which code is returned when several fail. The native test comes
// before CheckPixelAccess, so a native volume is refused here without a log message. The colour
// pointer is only compared with null, not read.
int32_t Texture3D::CheckLevelAccess(const void* colors, int32_t mip)
{
    if (IsNative())
        return kPixelsNativeTexture;
    if (!CheckPixelAccess())
        return kPixelsNotReadable;
    if (colors == nullptr)
        return kPixelsInvalidArgument;
    if (mip < 0 || mip >= GetMipmapCount())
        return kPixelsInvalidMip;
    return kPixelsDone;
}

int32_t Texture3D::SetPixels(const ColorRGBA* colors, int32_t colorCount, int32_t mip)
{
    // A count of zero or less is turned into a null pointer, which CheckLevelAccess answers with
    // kPixelsInvalidArgument.
    int32_t code = CheckLevelAccess(colorCount > 0 ? colors : nullptr, mip);
    if (code != kPixelsDone)
        return code;
    const PixelLevel level = LevelAsImage(mip);
    // The cast gives back write access to m_ImageData, which LevelAsImage exposes through a const
    // pointer.
    code = SetPixelsRect(const_cast<void*>(level.data), level.width, level.height, m_Format, 0, 0, level.width, level.height, colorCount, colors);
    if (code == kPixelsDone)
        IncrementUpdateCount();
    return code;
}

// No count is passed, so out must have room for width x height x depth colours of the chosen
// level.
int32_t Texture3D::GetPixels(ColorRGBA* out, int32_t mip)
{
    int32_t code = CheckLevelAccess(out, mip);
    if (code != kPixelsDone)
        return code;
    if (!IsCompressedGraphicsFormat(m_Format))
    {
        const PixelLevel level = LevelAsImage(mip);
        return GetPixelsRect(level, 0, 0, level.width, level.height, out);
    }
    // Each slice of a block format is rounded up to whole blocks, so the slices are
    // decoded one by one rather than as one tall image.
    const int32_t width = std::max(1, m_Width >> mip), height = std::max(1, m_Height >> mip), depth = std::max(1, m_Depth >> mip);
    const uint8_t* level = m_ImageData + ComputeMipChainSize(m_Width, m_Height, m_Depth, m_Format, mip);
    // With 4x4 blocks, a 10x10 slice takes 3 x 3 = 9 blocks and two slices take 18. Read as one
    // image of 20 rows they would take only 3 x 5 = 15, and the second slice would be read from
    // the wrong place.
    const uint64_t sliceBytes = ComputeImageSize(width, height, m_Format);
    // Stops at the first slice that fails and returns its code; slices decoded before it stay in
    // out. The output offset is formed in 64 bits because 2048 x 2048 x 512 already reaches 2^31.
    for (int32_t z = 0; z < depth && code == kPixelsDone; ++z)
        code = GetPixelsRect(PixelLevel{level + sliceBytes * uint64_t(z), width, height, m_Format}, 0, 0, width, height,
                             out + int64_t(width) * height * z);
    return code;
}

void Texture3D::SetPixel(int32_t mip, int32_t x, int32_t y, int32_t z, const ColorRGBA& color)
{
    // Tested before CheckPixelAccess so that a native volume gets this message and not the general
    // one.
    if (IsNative())
    {
        LogTextureError(*this, kLogError, "SetPixel not allowed on native textures.");
        return;
    }
    if (!CheckPixelAccess())
        return;
    if (mip < 0 || mip >= GetMipmapCount())
    {
        LogTextureError(*this, kLogError, "SetPixel called on an undefined mip (valid values are 0 - %d", GetMipmapCount() - 1);
        return;
    }
    const int32_t width = std::max(1, m_Width >> mip), height = std::max(1, m_Height >> mip), depth = std::max(1, m_Depth >> mip);
    const int32_t wrap[3] = {GetWrapModeU(), GetWrapModeV(), GetWrapModeW()};
    uint8_t* level = m_ImageData + ComputeMipChainSize(m_Width, m_Height, m_Depth, m_Format, mip);
    // The update count moves only when SetPixelVolume reports success.
    if (SetPixelVolume(PixelVolume{level, width, height, depth, m_Format}, wrap, x, y, z, color))
        IncrementUpdateCount();
}
