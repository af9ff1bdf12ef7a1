/*
 * Implements the six-faced texture on top of Texture2D, which holds the pixels in a
 * SharedTextureData store with one image per face. InitTexture checks the shape and format before
 * the base allocates anything; after that, pixels are edited in the store and sent by
 * UploadTexture. ApplyImpl ties the steps together: it may mark the texture non-readable, rebuild
 * the mip levels and then upload. The upload drops the store of a non-readable texture, so later
 * edits or uploads no longer find pixels there.
 */
#include "graphics/textures/Cubemap.h"

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/image/MipMaps.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingWrappers.h"

VISTREL_IMPLEMENT_CLASS(Cubemap, 89, {});

namespace
{
constexpr int32_t kFaceCount = 6;
constexpr int32_t kFullNPOTSupport = 2;
constexpr int32_t kWrapClamp = 1;

// Zero counts as a power of two here. Unsigned: the lowest int has no value - 1.
bool IsPowerOfTwoOrZero(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    return (bits & (bits - 1)) == 0;
}
} // namespace

Cubemap::Cubemap(MemLabelId label) : Texture2D(label), m_SourceTextures(MemLabelId::Texture)
{
    // One entry for each face, present from the start.
    m_SourceTextures.resize_initialized(kFaceCount, CubemapSourceTexture{});
}

bool Cubemap::ValidateFormat(GraphicsFormat format)
{
    if (format > kGraphicsFormatLast)
    {
        LogTextureError(*this, kLogError, "Invalid texture format (%i) for Cubemap", static_cast<int32_t>(format));
        return false;
    }
    const GfxDevice* device = GetGfxDevice();
    // Without a device the renderer is unknown, so this format passes.
    if (format == 141 && device != nullptr && device->GetRenderer() == kGfxRendererMetal)
    {
        LogTextureError(*this, kLogError, "Metal does not support YUV2 texture format for Cubemap");
        return false;
    }
    return true;
}

bool Cubemap::InitTexture(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags, int32_t mipCount, void* nativeTexture)
{
    // Sizes that are no power of two are refused only together with mip levels: 100 x 100 with one
    // level passes on any device, while with several levels it needs full support.
    if ((!IsPowerOfTwoOrZero(width) || !IsPowerOfTwoOrZero(height)) && mipCount > 1 && GetGraphicsCaps().npotSupport < kFullNPOTSupport)
    {
        LogTextureError(*this, kLogError, "NPOT Cubemaps are not supported");
        return false;
    }
    if (height != width)
    {
        LogTextureError(*this, kLogError, "Cubemap faces must be square");
        return false;
    }
    if (!ValidateFormat(format))
        return false;
    // Taken from the GraphicsFormat, since the base class is handed just the converted
    // TextureFormat.
    m_ColorSpace = IsSRGBFormat(format) ? 1 : 0;
    return Texture2D::InitTexture(width, width, static_cast<TextureFormat>(GraphicsFormatToTextureFormat(format)), flags, kFaceCount, mipCount,
                                  nativeTexture, 4);
}

// Sends all six faces to the device, unpacking Crunch data first. False means that unpacking
// failed; true says only that the device call was made, not that the device accepted the texture.
bool UploadCubemapData(TextureID texture, const uint8_t* data, uint64_t size, int32_t width, int32_t height, int32_t mipCount,
                       TextureFormat format, uint32_t colorSpace, uint32_t flags, GfxDevice& device)
{
    dynamic_array<uint8_t> unpacked(MemLabelId::TempAlloc);
    // An upload without image data passes null and has nothing to unpack, even when the crunched
    // flag is set.
    if ((flags & kUploadCrunched) != 0 && data != nullptr)
    {
        if (!UnpackCrunchTextureData(data, size, format, mipCount, width, height, kFaceCount, 0, unpacked))
            return false;
        // data now points into unpacked, which must therefore live until the device call below has
        // returned.
        data = unpacked.data();
        size = unpacked.size();
        // The bytes no longer come from the texture's store but from a local buffer, so the flag
        // that says so is removed.
        flags &= ~static_cast<uint32_t>(kUploadFromTexture2D);
    }
    // The device takes the byte size of all six faces and the edge of one.
    device.UploadTextureCube(texture, data, size, width, GetTextureUploadGraphicsFormat(format, colorSpace), mipCount, flags);
    return true;
}

void Cubemap::UploadTexture(int32_t /*mipLevelHint*/, bool noData)
{
    if ((GetCreationFlags() & kTextureCreateNativeTexture) != 0)
    {
        LogTextureError(*this, kLogScriptingWarning,
                        "Texture '%s' is a native texture. For this reason, scripts cannot access the memory allocated to it.", GetName());
        return;
    }
    SharedTextureData* store = GetSharedTextureData();
    GfxDevice* device = GetGfxDevice();
    // This applies to an upload without data as well, because the size and format are still read
    // from the store.
    if (store == nullptr || store->GetData() == nullptr || store->GetDataSize() == 0)
    {
        LogTextureError(*this, kLogError, "There is no texture data available to upload.");
        return;
    }
    if (device == nullptr)
        return;
    if (RefuseUploadWithoutTextureID())
        return;
    const TextureFormat format = store->GetTextureFormat();
    const bool crunched = IsCrunchTextureFormat(format) || (GetCreationFlags() & kTextureCreateCrunched) != 0;
    if (store->GetWidth() != store->GetHeight() || store->GetImageCount() != kFaceCount)
    {
        LogTextureError(*this, kLogError, "GetDataWidth() != GetDataHeight() || GetImageCount() != 6");
        // Plain data would be read as six square faces, past the store's end; Crunch
        // data is checked against its six faces when it is unpacked.
        if (!crunched)
            return;
    }
    const uint64_t faceSize = store->GetImageSize();
    // Plain faces are stored one after another, so six 64 x 64 faces of four-byte texels without
    // mips make 6 x 16384 = 98304 bytes. For Crunch data the image size is passed as it is, not
    // multiplied.
    const uint64_t size = crunched ? faceSize : faceSize * kFaceCount;
    const uint32_t flags = kUploadFromTexture2D | (crunched ? kUploadCrunched : 0u) | (IsPreProcessed() ? kUploadPreProcessed : 0u) |
                           (noData ? kUploadNoImageData : 0u) | (m_IsAlphaChannelOptional ? kUploadAlphaOptional : 0u);
    // The device's reference: the bytes stay as they are until the upload has read them.
    if (!noData)
        store->Retain();
    // The reference taken above must be given back exactly once: directly when unpacking fails, or
    // through the device when the upload was issued.
    if (!UploadCubemapData(GetTextureID(), noData ? nullptr : store->GetData(), size, store->GetWidth(), store->GetHeight(),
                           GetMipmapCount(), format, static_cast<uint32_t>(GetActiveTextureColorSpace()), flags, *device))
    {
        if (!noData)
            store->Release();
        LogTextureError(*this, kLogError, "Decrunching failed.");
        return;
    }
    // Handing the release to the device, rather than calling Release here, lets it happen after
    // the device has read the bytes.
    if (!noData)
        device->ReleaseSharedTextureData(store);
    RegisterTextureID();
    // Every upload that gets this far sets the wrap modes back to clamp, whatever was chosen
    // before, and must do so before the sampler settings are applied.
    m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = kWrapClamp;
    ApplySamplerSettings();
    // A refused upload (logged by the device) leaves the id without a texture.
    if (DeviceHoldsTexture(*device))
        SetUploadedToDevice(true);
    device->SetTextureName(GetTextureID(), GetName());
    // The pixels only: the device texture just made stays.
    if (!IsReadable())
        ReleaseStore();
}

void Cubemap::RebuildMipMaps()
{
    if (!HasMipmaps())
        return;
    SharedTextureData* store = GetSharedTextureData();
    // The store's format counts when there is a store; the texture's own format is just the
    // fallback.
    if (IsBlockCompressedTextureFormat(store != nullptr ? store->GetTextureFormat() : GetTextureFormat()))
    {
        LogTextureError(*this, kLogError, "Rebuilding mipmaps of compressed textures is not supported");
        return;
    }
    if (store == nullptr || store->GetImageCount() != kFaceCount)
    {
        LogTextureError(*this, kLogError, "Cubemap must have 6 faces");
        return;
    }
    // The levels are written in place, so the bytes must first belong to this texture alone.
    // Unsharing may swap the store, which is why the pointer is fetched again.
    UnshareTextureData();
    store = GetSharedTextureData();
    const GraphicsFormat format = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(store->GetTextureFormat()), false);
    // Faces are rebuilt as squares, so only a square store that holds its levels is.
    const bool square = store->GetWidth() == store->GetHeight();
    for (int32_t face = 0; face < kFaceCount; ++face)
    {
        uint8_t* bytes = store->GetDataMutable(static_cast<uint64_t>(face) * store->GetImageSize());
        // Each face starts at its index times the image size, with its smaller levels behind level
        // 0. A face whose levels do not fit in the store is left unchanged instead of being
        // written past its end.
        if (bytes != nullptr && square && store->HoldsLevels(face, GetMipmapCount()))
            GenerateMipMaps(bytes, store->GetWidth(), store->GetWidth(), 1, GetMipmapCount(), format);
    }
}

void Cubemap::ApplyImpl(bool updateMipmaps, bool makeNoLongerReadable)
{
    if ((GetCreationFlags() & kTextureCreateNativeTexture) != 0)
    {
        LogTextureError(*this, kLogError, "Apply not allowed on native textures.");
        return;
    }
    // Must precede the upload, because UploadTexture decides at its end, by IsReadable, whether to
    // drop the pixels.
    if (makeNoLongerReadable)
        MarkNonReadable();
    if (updateMipmaps)
        RebuildMipMapsAndUpload();
    else
        UploadToDevice();
}

// Returns null when creation or InitTexture fails. The managed object is attached after
// InitTexture has succeeded, so a refused cubemap can be destroyed without the wrapper ever
// pointing at it.
Cubemap* Cubemap::CreateFromScript(ScriptingObjectPtr managed, int32_t edge, int32_t mipCount, GraphicsFormat format, uint32_t flags,
                                   void* nativeTexture)
{
    auto* cubemap = static_cast<Cubemap*>(Object::CreateOfType(GetTypeInfo(), &GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    if (cubemap == nullptr)
        return nullptr;
    cubemap->Reset();
    if (!cubemap->InitTexture(edge, edge, format, flags, mipCount, nativeTexture))
    {
        Object::DestroyAndUnregister(cubemap);
        return nullptr;
    }
    AttachScriptingWrapper(managed, cubemap);
    cubemap->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return cubemap;
}
