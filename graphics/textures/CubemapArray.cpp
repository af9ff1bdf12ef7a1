/*
 * Creates, fills and uploads arrays of cubemaps kept in one CPU block, face after face, with each
 * face holding its whole mip chain. InitTexture checks the request against the device limits,
 * sizes the block and records the description. SetPixels and RebuildMipMaps then change that block
 * in place, and UploadTextureData passes it to the device in one call. The element size inherited
 * from the flat texture is the bytes of one face, not of one cubemap, and the offsets here depend
 * on that.
 */
#include "graphics/textures/CubemapArray.h"

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/FlatTexturePixels.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureLog.h"

VISTREL_IMPLEMENT_CLASS(CubemapArray, 188, {});

namespace
{
constexpr int32_t kFaceCount = 6;
} // namespace

bool CubemapArray::ValidateFormat(GraphicsFormat format)
{
    return ValidateCommonFormat(format, "TextureCubeArray");
}

bool CubemapArray::InitTexture(int32_t width, int32_t height, int32_t cubemapCount, GraphicsFormat format, uint32_t flags, int32_t mipCount)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasCubeArrays)
    {
        LogTextureError(*this, kLogError, "TextureCubeArray is not supported on this platform/GPU");
        return false;
    }
    // The device limit counts faces as slices, and the division rounds down: 2048 slices allow 341
    // cubemaps.
    const int32_t maximumCount = caps.maxTextureArraySlices / kFaceCount;
    if (!ValidateFormat(format) ||
        !CheckExtent(width, caps.maxTextureSize, false, "TextureCubeArray has out of range width (got %i max supported %i)") ||
        !CheckExtent(height, caps.maxTextureSize, false, "TextureCubeArray has out of range height (got %i max supported %i)") ||
        !CheckExtent(cubemapCount, maximumCount, false, "TextureCubeArray has out of range cubemap count (got %i max supported %i)"))
        return false;

    // Without the mip chain flag the full count is 1, so a larger requested mip count is cut to 1
    // as well.
    const int32_t fullCount = (flags & kFlatTextureMipChain) != 0 ? FullMipCountForSize(width, width) : 1;
    const int32_t mips = ChooseMipCount(fullCount, mipCount, false);
    const uint64_t faceSize = ComputeMipChainSize(width, width, 1, format, mips);
    // With 84 bytes per face chain, 2 cubemaps take 84 * 2 * 6 = 1008 bytes. The product is made
    // in 64 bits so that the limit below sees the real size.
    const uint64_t total = faceSize * static_cast<uint64_t>(cubemapCount) * kFaceCount;
    if (total >= (1ull << 31))
    {
        LogTextureError(*this, kLogError, "TextureCubeArray is too large; only support up to 2GB sizes");
        return false;
    }
    // The members are written only after this succeeds, so a refused or failed call leaves the
    // earlier texture as it was.
    if (!ReplaceImageData(total, 0xFF, faceSize))
        return false;
    m_Width = m_Height = width;
    m_CubemapCount = cubemapCount;
    m_Format = format;
    m_ColorSpace = IsSRGBFormat(format) ? 1 : 0;
    SetMipCount(mips);
    SetTexelSizeFor(width, width);
    return true;
}

void CubemapArray::UploadTextureData()
{
    GfxDevice* device = GetGfxDevice();
    // The texture id is asked for last, so a texture with nothing to upload returns before that
    // test.
    if (device == nullptr || !GetGraphicsCaps().hasCubeArrays || m_ImageData == nullptr || m_ElementSize == 0 || RefuseUploadWithoutTextureID())
        return;
    // The device splits the whole block into its faces.
    device->UploadTextureCubeArray(GetTextureID(), m_ImageData, m_DataSize, m_Width, m_CubemapCount, m_Format, GetMipmapCount(), 0);
    // This has to follow the device call, because it frees the block of a texture that is not
    // readable.
    FinishUpload();
}

void CubemapArray::RebuildMipMaps()
{
    RebuildElementMipMaps(int64_t(m_CubemapCount) * kFaceCount, m_Width, m_Width, 1, "Rebuilding mipmaps of compressed CubemapArray textures is not supported");
}

int64_t CubemapArray::FindFaceLevel(int32_t face, int32_t element, int32_t mip, int32_t& code) const
{
    // The first failing test picks the code: a bad face hides a bad element, and both hide a bad
    // mip.
    code = face < 0 || face >= kFaceCount                ? kPixelsInvalidFace
           : element < 0 || element >= m_CubemapCount    ? kPixelsInvalidElement
           : mip < 0 || mip >= GetMipmapCount()          ? kPixelsInvalidMip
                                                         : 0;
    if (code != 0)
        return -1;
    // Face 3 of element 2 is block 2 * 6 + 3 = 15. The chain size of the `mip` levels before the
    // wanted one is then its offset inside the face.
    const uint64_t faceStart = (static_cast<uint64_t>(element) * kFaceCount + static_cast<uint64_t>(face)) * m_ElementSize;
    return static_cast<int64_t>(faceStart + ComputeMipChainSize(m_Width, m_Width, 1, m_Format, mip));
}

int32_t CubemapArray::SetPixels(const ColorRGBA* colors, int32_t colorCount, int32_t face, int32_t element, int32_t mip)
{
    if (colors == nullptr || colorCount <= 0)
        return kPixelsInvalidArgument;
    if (m_ImageData == nullptr)
        return kPixelsNotReadable;
    int32_t code = 0;
    const int64_t offset = FindFaceLevel(face, element, mip, code);
    if (offset < 0)
        return code;
    // An edge of 8 gives 2 at mip 2; the lower bound keeps at least one texel.
    const int32_t edge = std::max(1, m_Width >> mip);
    code = SetPixelsRect(m_ImageData + offset, edge, edge, m_Format, 0, 0, edge, edge, colorCount, colors);
    if (code == kPixelsDone)
        IncrementUpdateCount();
    return code;
}

CubemapArray* CubemapArray::CreateFromScript(ScriptingObjectPtr managed, int32_t edge, int32_t cubemapCount, int32_t mipCount,
                                             GraphicsFormat format, uint32_t flags)
{
    auto* texture = static_cast<CubemapArray*>(NewForScript(GetTypeInfo()));
    const bool initialised = texture != nullptr && texture->InitTexture(edge, edge, cubemapCount, format, flags, mipCount);
    // A false result means the texture is null or already destroyed, so the pointer must not be
    // used after it.
    return FinishScriptCreation(texture, managed, initialised) ? texture : nullptr;
}
