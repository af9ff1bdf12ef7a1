/*
 * Creates a stack of equally sized 2D slices, keeps their pixels in one CPU block and hands that
 * block to the device. InitTexture sizes the block as one mip chain per slice and records the
 * description that uploading, sampler setup and mip rebuilding later read. Creation from a script
 * runs the same InitTexture on a new object, and uploading is a separate step that needs the block
 * in place.
 */
#include "graphics/textures/Texture2DArray.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureLog.h"

VISTREL_IMPLEMENT_CLASS(Texture2DArray, 187, {});

bool Texture2DArray::ValidateFormat(GraphicsFormat format)
{
    return ValidateCommonFormat(format, "Texture2DArray");
}

bool Texture2DArray::InitTexture(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, uint32_t flags, int32_t mipCount)
{
    const bool unlimited = (flags & kFlatTextureSkipDeviceCheck) != 0;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!unlimited && !caps.has2DArrays)
    {
        LogTextureError(*this, kLogError, "Texture2DArray is not supported on this platform/GPU");
        return false;
    }
    // The checks stop at the first failure, so one refusal reports one reason. All of them come
    // before any member is written.
    if (!ValidateFormat(format) ||
        !CheckExtent(width, caps.maxTextureSize, unlimited, "Texture2DArray has out of range width (got %i max supported %i)") ||
        !CheckExtent(height, caps.maxTextureSize, unlimited, "Texture2DArray has out of range height (got %i max supported %i)") ||
        !CheckExtent(depth, caps.maxTextureArraySlices, unlimited, "Texture2DArray has out of range depth (got %i max supported %i)"))
        return false;

    // The chain length follows the larger side: 256x64 gives 9 levels. Without the mip chain flag
    // the limit is 1.
    const int32_t fullCount = (flags & kFlatTextureMipChain) != 0 ? FullMipCountForSize(width, height) : 1;
    const int32_t mips = ChooseMipCount(fullCount, mipCount, false);
    const uint64_t sliceSize = ComputeMipChainSize(width, height, 1, format, mips);
    // Without upper limits the slices can pass 64 bits of bytes; wrapped, they would pass the limit.
    uint64_t total = 0;
    // The limit itself is refused: 1024x1024 slices at 4 bytes per pixel without mips take 4 MiB
    // each, so 511 fit and 512 do not.
    if (__builtin_mul_overflow(sliceSize, static_cast<uint64_t>(depth), &total) || total >= (1ull << 31))
    {
        LogTextureError(*this, kLogError, "Texture2DArray is too large; only support up to 2GB sizes");
        return false;
    }
    // The last step that can fail, so the fields below change only once the new block exists.
    if (!ReplaceImageData(total, 0xFF, sliceSize))
        return false;
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_ColorSpace = IsSRGBFormat(format) ? 1 : 0;
    SetMipCount(mips);
    SetTexelSizeFor(width, height);
    return true;
}

void Texture2DArray::UploadTextureData()
{
    GfxDevice* device = GetGfxDevice();
    // Creation with the device check skipped can succeed where arrays are unsupported; such a
    // texture stops here without a message.
    if (device == nullptr || !GetGraphicsCaps().has2DArrays || m_ImageData == nullptr || m_ElementSize == 0 || m_Format == kGraphicsFormatNone ||
        RefuseUploadWithoutTextureID())
        return;
    // The device splits the whole block into its slices.
    device->UploadTexture2DArray(GetTextureID(), m_ImageData, m_DataSize, m_Width, m_Height, m_Depth, m_Format, GetMipmapCount(), 0);
    FinishUpload();
}

void Texture2DArray::ApplySamplerSettings()
{
    // Comes before the base call, which then applies settings already checked against the format.
    ValidateFilterModeForFormat(m_TextureSettings, static_cast<TextureFormat>(GraphicsFormatToTextureFormat(m_Format)));
    Super::ApplySamplerSettings();
}

void Texture2DArray::RebuildMipMaps()
{
    // Each slice is an element of depth 1, so levels shrink in width and height while the slice
    // count stays.
    RebuildElementMipMaps(m_Depth, m_Width, m_Height, 1, "Rebuilding mipmaps of compressed 2DArray textures is not supported");
}

Texture2DArray* Texture2DArray::CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount,
                                                 GraphicsFormat format, uint32_t flags)
{
    auto* texture = static_cast<Texture2DArray*>(NewForScript(GetTypeInfo()));
    // A failed creation still goes through FinishScriptCreation, whose answer decides whether the
    // caller gets the pointer.
    const bool initialised = texture != nullptr && texture->InitTexture(width, height, depth, format, flags, mipCount);
    return FinishScriptCreation(texture, managed, initialised) ? texture : nullptr;
}
