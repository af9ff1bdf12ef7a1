/*
 * Creates volume textures, checks their format and extents, and hands their texels to the graphics
 * device. CreateFromScript makes the object and passes it to InitTexture, which runs its checks
 * first and then records the extents, format and flags that the upload reads. A volume is either
 * native, wrapping a device texture without a CPU copy, or owns an image buffer, and the native
 * bit in m_CreationFlags decides which path later calls take. UploadTextureData and ApplyImpl
 * refuse a native volume, while UnloadFromGfxDevice may have to unregister one.
 */
#include "graphics/textures/Texture3D.h"

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/TextureFormat.h"
#include "graphics/textures/TextureLog.h"

VISTREL_IMPLEMENT_CLASS(Texture3D, 117, {});

namespace
{
// Caps below this level refuse a mip chain on extents that are not powers of two.
constexpr int32_t kFullNPOTSupport = 2;
constexpr uint32_t kUploadAlphaOptionalFlag = 0x80;

// Zero counts as a power of two here. Unsigned: the lowest int has no value - 1.
bool IsPowerOfTwoOrZero(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    // Subtracting 1 flips the lowest set bit and those below it, so the result is 0 when at most
    // one bit was set: 8 & 7 is 0, but 6 & 5 is 4.
    return (bits & (bits - 1)) == 0;
}

bool MetalCannotSampleVolume(GraphicsFormat format)
{
    return IsDepthGraphicsFormat(format) || IsStencilGraphicsFormat(format) || format == 141 || (format >= 110 && format <= 128);
}
} // namespace

bool Texture3D::ValidateFormat(GraphicsFormat format)
{
    if (!ValidateCommonFormat(format, "Texture3D"))
        return false;
    // With no device the Metal rule cannot be tested, and the common checks alone decide.
    const GfxDevice* device = GetGfxDevice();
    if (device != nullptr && device->GetRenderer() == kGfxRendererMetal && MetalCannotSampleVolume(format))
    {
        LogTextureError(*this, kLogError, "Metal does not support %s texture format for Texture3D", GetGraphicsFormatString(format).c_str());
        return false;
    }
    return true;
}

bool Texture3D::InitTexture(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, uint32_t flags, int32_t mipCount,
                            void* nativeTexture)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The range test comes first, so IsCompressedGraphicsFormat is not asked about a value past
    // the last format. kFlatTextureSkipDeviceCheck waives the caps test here, but
    // UploadTextureData tests the caps again and returns without uploading.
    if (format <= kGraphicsFormatLast && IsCompressedGraphicsFormat(format) && (flags & kFlatTextureSkipDeviceCheck) == 0 &&
        !caps.hasCompressed3DTextures)
    {
        LogTextureError(*this, kLogError, "The current graphics API or GPU does not support compressed 3D textures.");
        return false;
    }
    const bool powerOfTwo = IsPowerOfTwoOrZero(width) && IsPowerOfTwoOrZero(height) && IsPowerOfTwoOrZero(depth);
    // Extents matter here only together with a mip chain: 100x64x64 can be refused with
    // kFlatTextureMipChain but passes this test without it.
    if (!powerOfTwo && (flags & kFlatTextureMipChain) != 0 && caps.npotSupport < kFullNPOTSupport)
    {
        LogTextureError(*this, kLogError, "NPOT Texture3D is not supported (%dx%dx%d)", width, height, depth);
        return false;
    }
    if (!ValidateFormat(format))
        return false;
    // Compared unsigned, so negative extents fail too.
    const auto side = static_cast<uint32_t>(kMaximumSide);
    // Zero and exactly kMaximumSide both pass. CheckPixelAccess later reports a volume with a zero
    // extent as degenerate.
    if (static_cast<uint32_t>(width) > side || static_cast<uint32_t>(height) > side || static_cast<uint32_t>(depth) > side)
    {
        LogTextureError(*this, kLogError, "Texture3D has out of range width / height / depth (%dx%dx%d, max allowed %d)", width, height, depth,
                        kMaximumSide);
        return false;
    }
    const bool native = (flags & kFlatTextureNative) != 0;
    const int32_t fullCount = (flags & kFlatTextureMipChain) != 0 ? CalculateMipMapCount3D(width, height, depth) : 1;
    const int32_t mips = ChooseMipCount(fullCount, mipCount, true);
    const uint64_t size = ComputeMipChainSize(width, height, depth, format, mips);
    // The size needs 64 bits: 2048x2048x2048 texels of 4 bytes take 2^35 bytes. Exactly 2^31 bytes
    // is already refused. A native volume gets no buffer here, so the limit does not apply to it.
    if (!native && size >= (1ull << 31))
    {
        LogTextureError(*this, kLogError, "Texture3D (%dx%dx%d) is too large, currently up to 2GB is allowed", width, height, depth);
        return false;
    }
    if (native)
    {
        FreeImageData();
        // Has to run before m_CreationFlags is overwritten, because it asks IsNative about the
        // texture that is being replaced.
        UnloadFromGfxDevice();
    }
    else if (!ReplaceImageData(size, 0xCD, 0))
        return false;
    // Every refusal returns above this line, so the new description is written as a whole or not
    // at all.
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_ColorSpace = IsSRGBFormat(format) ? 1 : 0;
    m_CreationFlags = flags;
    SetMipCount(mips);
    // A native volume has no CPU copy, but reports the size of one.
    m_DataSize = size;
    m_DeviceMemorySize = 0;
    SetTexelSizeFor(width, height);
    // The native flag may come with a null pointer; the volume is then described but not
    // registered. ApplySamplerSettings reads m_Format, so this step must follow the assignments
    // above.
    if (native && nativeTexture != nullptr)
        if (GfxDevice* device = GetGfxDevice())
        {
            device->RegisterNativeTextureWithDesc(GetTextureID(), nativeTexture, GetDimension(), width, height, format);
            ApplySamplerSettings();
        }
    return true;
}

void Texture3D::UploadTextureData()
{
    GfxDevice* device = GetGfxDevice();
    const GraphicsCaps& caps = GetGraphicsCaps();
    // These cases return without a log message, unlike the refusals below.
    if (device == nullptr || !caps.has3DTextures || (IsCompressedGraphicsFormat(m_Format) && !caps.hasCompressed3DTextures))
        return;
    if (IsNative())
    {
        LogTextureError(*this, kLogScriptingWarning,
                        "Texture '%s' is a native texture. For this reason, scripts cannot access the memory allocated to it.", GetName());
        return;
    }
    if (m_ImageData == nullptr)
    {
        LogTextureError(*this, kLogError, "No texture data is available to upload.");
        return;
    }
    if (RefuseUploadWithoutTextureID())
        return;
    // The levels lie one behind another in the buffer, so a single call takes the whole chain.
    device->UploadTexture3D(GetTextureID(), m_ImageData, m_DataSize, m_Width, m_Height, m_Depth, m_Format, GetMipmapCount(),
                            m_IsAlphaChannelOptional ? kUploadAlphaOptionalFlag : 0);
    FinishUpload();
}

void Texture3D::UnloadFromGfxDevice()
{
    // Undoes the registration made in InitTexture, and does so before the base class unload.
    if (!IsUploadedToDevice() && IsNative() && GetTextureID() != 0)
        if (GfxDevice* device = GetGfxDevice())
            device->UnregisterNativeTexture(GetTextureID());
    Super::UnloadFromGfxDevice();
}

void Texture3D::ApplySamplerSettings()
{
    // Checks the filter mode against the format before the base class applies the settings.
    ValidateFilterModeForFormat(m_TextureSettings, static_cast<TextureFormat>(GraphicsFormatToTextureFormat(m_Format)));
    Super::ApplySamplerSettings();
}

void Texture3D::RebuildMipMaps()
{
    // A volume is one element.
    RebuildElementMipMaps(1, m_Width, m_Height, m_Depth, "Rebuilding mipmaps of compressed textures is not supported");
}

void Texture3D::ApplyImpl(bool updateMipmaps, bool makeNoLongerReadable)
{
    if (IsNative())
    {
        LogTextureError(*this, kLogError, "Apply not allowed on native textures.");
        return;
    }
    ApplyFromScript(updateMipmaps, makeNoLongerReadable);
}

Texture3D* Texture3D::CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount,
                                       GraphicsFormat format, uint32_t flags, void* nativeTexture)
{
    // InitTexture picks the native path by the flag alone. Without this line a pointer passed with
    // no flag would be ignored and a CPU buffer made instead.
    if (nativeTexture != nullptr)
        flags |= kFlatTextureNative;
    auto* texture = static_cast<Texture3D*>(NewForScript(GetTypeInfo()));
    // Stays false both when no object was made and when InitTexture refused. FinishScriptCreation
    // is called in either case, and its answer decides whether the caller gets the texture or
    // null.
    const bool initialised = texture != nullptr && texture->InitTexture(width, height, depth, format, flags, mipCount, nativeTexture);
    return FinishScriptCreation(texture, managed, initialised) ? texture : nullptr;
}
