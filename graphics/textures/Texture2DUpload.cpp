// Keeping a 2D texture's device copy in step with its store: uploads, the managed
// Apply, rebuilt mips, direct image uploads and sampler settings.
#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/streaming/TextureStreamingData.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "graphics/textures/streaming/TextureStreamingQuality.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/image/MipMaps.h"

namespace
{
bool IsPowerOfTwoSide(int32_t size)
{
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is
    // 8. The first test keeps out zero, which would otherwise pass.
    return size > 0 && (size & (size - 1)) == 0;
}
} // namespace

// The store's format wins while there is a store; the texture's own format answers after the store
// is released or when there never was one.
TextureFormat Texture2D::GetStoreFormat() const
{
    return m_TextureData != nullptr ? m_TextureData->GetTextureFormat() : GetTextureFormat();
}

uint32_t Texture2D::UploadFlags(bool noData) const
{
    const TextureFormat format = GetStoreFormat();
    // Either sign is enough, the format or the creation flag, so a texture created as crunched
    // keeps the flag whatever format it reports.
    const bool crunched = IsCrunchTextureFormat(format) || (m_CreationFlags & kTextureCreateCrunched) != 0;
    return kUploadFromTexture2D | (m_IsReadable ? kUploadReadable : 0u) | (crunched ? kUploadCrunched : 0u) |
           ((m_CreationFlags & kTextureCreateUploadFlag) != 0 ? kUploadCreationFlag : 0u) | (m_IsPreProcessed ? kUploadPreProcessed : 0u) |
           (noData ? kUploadNoImageData : 0u) | (m_IsAlphaChannelOptional ? kUploadAlphaOptional : 0u);
}

// Everything of an upload that does not depend on which pixels go up.
void Texture2D::FillUploadDesc(TextureDataUploadDesc& desc, uint32_t uploadFlags) const
{
    desc.textureID = GetTextureID();
    desc.platformBlob = m_PlatformBlob.empty() ? nullptr : m_PlatformBlob.data();
    // UploadTexture has already turned a dimension of 1 into 2 in the member itself, but
    // UploadImageDirect has not, so the mapping is needed here too.
    desc.dimension = m_Dimension == 1 ? 2 : static_cast<uint32_t>(m_Dimension);
    desc.strippedMips = static_cast<uint32_t>(m_MipsStripped);
    desc.forcedFallbackFormat = static_cast<uint32_t>(m_ForcedFallbackFormat);
    desc.uploadFlags = uploadFlags;
    desc.deviceParameter = static_cast<uint32_t>(m_UsageMode);
    desc.colorSpace = static_cast<uint32_t>(GetActiveTextureColorSpace());
    desc.mipSkip = static_cast<uint32_t>(GetMipSkipForTextureLimit());
    desc.downscaleFallback = m_DownscaleFallback;
}

// Sends the whole store to the device. With noData the description keeps its sizes but carries no
// pixels. A native texture or a missing store is logged, while an empty store or a missing device
// returns silently.
void Texture2D::UploadTexture(int32_t /*mipLevelHint*/, bool noData)
{
    if ((m_CreationFlags & kTextureCreateNativeTexture) != 0)
    {
        LogTextureError(*this, kLogScriptingWarning,
                        "Texture '%s' is a native texture. For this reason, scripts cannot access the memory allocated to it.", GetName());
        return;
    }
    if (m_TextureData == nullptr)
    {
        LogTextureError(*this, kLogError, "No texture data is available to upload.");
        return;
    }
    SharedTextureData* store = m_TextureData;
    // Also guards the divisions by the sides further down. This and the other early returns come
    // before Retain, so none of them has a reference to give back.
    if (store->GetWidth() == 0 || store->GetHeight() == 0 || store->GetData() == nullptr)
        return;
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    if (RefuseUploadWithoutTextureID())
        return;
    if (m_Dimension == 1)
        m_Dimension = 2;
    // The device's reference: the bytes stay as they are until the upload has read them.
    store->Retain();
    SetTexelSize(1.0f / static_cast<float>(store->GetWidth()), 1.0f / static_cast<float>(store->GetHeight()));

    TextureDataUploadDesc desc;
    FillUploadDesc(desc, UploadFlags(noData));
    desc.imageData = noData ? nullptr : store->GetData();
    // The size of a single image, not of the whole store.
    desc.dataSize = store->GetImageSize();
    desc.width = static_cast<uint32_t>(store->GetWidth());
    desc.height = static_cast<uint32_t>(store->GetHeight());
    desc.mipCount = static_cast<uint32_t>(GetMipmapCount());
    desc.format = store->GetTextureFormat();
    const bool uploaded = UploadTextureFromUploadDesc(*device, desc);
    RegisterTextureID();
    const bool nonPowerOfTwo = !IsPowerOfTwoSide(store->GetWidth()) || !IsPowerOfTwoSide(store->GetHeight());
    m_TextureSettings.Apply(GetTextureID(), static_cast<int32_t>(desc.dimension), HasMipmaps(), GetActiveTextureColorSpace(),
                            GetShadowSamplingMode(), nonPowerOfTwo);
    // A refused upload (logged by the device) leaves the id without a texture.
    if (uploaded && DeviceHoldsTexture(*device))
        SetUploadedToDevice(true);
    // Pairs with the Retain above and must follow the last use of store, whose bytes the
    // description points to.
    device->ReleaseSharedTextureData(store);
    device->SetTextureName(GetTextureID(), GetName());
    // Comes last because the upload reads from the store. The early returns skip it, so a texture
    // that could not be uploaded for lack of a device keeps its pixels.
    if (!m_IsReadable)
        ReleaseStore();
}

void Texture2D::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    constexpr int32_t kSkipDeviceUpload = 0x20;
    // The flag is tested first, so with it set WaitForAsyncLoad is not even called. When that
    // returns true, the pixels came from the streamed file and the store must not be uploaded over
    // them.
    if ((mode & kSkipDeviceUpload) != 0 || WaitForAsyncLoad())
        return;
    // A failed streamed load also gets here, with its store released; the test keeps UploadTexture
    // from logging an error about missing data.
    if (m_TextureData != nullptr)
        UploadTexture(0, false);
}

// False has two meanings: the texture has no streamed file, or loading from it failed. Only in the
// second case has the store been released.
bool Texture2D::WaitForAsyncLoad()
{
    // Done before the path is looked at, so textures without a streamed file are registered as
    // well.
    if (m_TextureFormat != -1)
        RegisterWithStreaming();
    if (m_StreamData.path.empty())
        return false;
    const bool loaded = Super::WaitForAsyncLoad();
    // Streamed pixels go from the file to the device; no CPU copy stays.
    ReleaseTextureData();
    return loaded;
}

// Works out how many of the largest levels to leave out, then starts the load with that number.
void Texture2D::AfterSerializedRead()
{
    Super::AfterSerializedRead();
    const int32_t mips = GetMipmapCount();
    // Without active streaming the skip is held between 0 and mips - 1, so at least the smallest
    // level is loaded: with 10 mips, 12 levels left to drop become 9.
    int32_t skip;
    TextureStreamingManager* streaming = GetTextureStreamingManager();
    if (m_StreamingMipmaps && streaming != nullptr && streaming->IsActive())
    {
        const int32_t known = streaming->GetLoadSkip(*this);
        // A negative answer means no known skip and starts from the smallest level alone, then the
        // reduction still left limits it: with 10 mips, -1 becomes 9, and a reduction left of 2
        // makes the skip 2.
        skip = std::min(known >= 0 ? known : mips - 1,
                        std::max(0, StreamingReductionLeft(m_MipsStripped)));
    }
    else
        skip = std::max(0, std::min(std::max(0, StreamingLevelsLeft(GetMipSkipForTextureLimit(), m_MipsStripped)), mips - 1));
    // The asset-change slot has no owner in this player: nothing to notify or ask.
    StartAsyncLoad(skip, 1);
}

void Texture2D::RebuildMipMapsAndUpload()
{
    // This may return without rebuilding anything; the upload follows regardless.
    RebuildMipMaps();
    UploadToDevice();
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    if ((m_CreationFlags & kTextureCreateNativeTexture) != 0)
    {
        LogTextureError(*this, kLogError, "Apply not allowed on native textures.");
        return;
    }
    // What goes up is the store, which a script may have written: not the file's pixels.
    if (m_TextureData != nullptr)
        LeaveStreamedFile();
    // Has to precede the upload, because UploadTexture decides at its end, from the readable flag,
    // whether the store is released.
    if (makeNoLongerReadable)
        MarkNonReadable();
    // Mips of block-compressed formats cannot be rebuilt here, so the request is passed over
    // without the error RebuildMipMaps would log, and the existing levels go up as they are.
    if (updateMipmaps && !IsBlockCompressedTextureFormat(GetStoreFormat()))
        RebuildMipMapsAndUpload();
    else
        UploadToDevice();
}

void Texture2D::RebuildMipMaps()
{
    // A texture with neither the mip chain flag nor mips has nothing to rebuild, which is not an
    // error.
    if (m_TextureData == nullptr || ((m_CreationFlags & kTextureCreateMipChain) == 0 && !HasMipmaps()))
        return;
    if (IsBlockCompressedTextureFormat(m_TextureData->GetTextureFormat()))
    {
        LogTextureError(*this, kLogError, "Rebuilding mipmaps of compressed textures is not supported");
        return;
    }
    // The levels are written in place, so the store must belong to this texture alone before any
    // pointer into it is taken.
    UnshareTextureData();
    const GraphicsFormat format = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(m_TextureData->GetTextureFormat()), false);
    for (int32_t image = 0; image < m_TextureData->GetImageCount(); ++image)
    {
        uint8_t* bytes = m_TextureData->GetDataMutable(static_cast<uint64_t>(image) * m_TextureData->GetImageSize());
        // An image that lacks room for the full chain is passed over, since generating its mips
        // would write past its bytes; the other images are still done.
        if (bytes != nullptr && m_TextureData->HoldsLevels(image, GetMipmapCount()))
            GenerateMipMaps(bytes, m_TextureData->GetWidth(), m_TextureData->GetHeight(), 1, GetMipmapCount(), format);
    }
}

// Sends an image to the device without a CPU store in between. False means this path does not take
// the image and nothing was sent; true means it was handed to the device, even if the device then
// refused to create the texture.
bool Texture2D::UploadImageDirect(const ImageReference& image, uint32_t uploadFlags)
{
    // A texture with a store is turned away, and size and format must match exactly, as nothing is
    // scaled or converted here.
    if (m_TextureData != nullptr || image.width != m_Width || image.height != m_Height ||
        static_cast<TextureFormat>(GraphicsFormatToTextureFormat(image.format)) != GetTextureFormat())
        return false;
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || RefuseUploadWithoutTextureID())
        return false;
    // Camera images pad their rows; rows closer than a packed row (or upside down) overlap.
    const uint32_t packedRow = ComputePackedRowBytes(static_cast<uint32_t>(image.width), image.format);
    // At 100 pixels of 4 bytes a packed row is 400 bytes: rows of 448 pass, 396 and -400 do not.
    // The cast keeps the comparison signed; as an unsigned number a negative row size would look
    // huge and pass.
    if (image.rowBytes < static_cast<int64_t>(packedRow))
        return false;
    if (m_IsAlphaChannelOptional)
        uploadFlags |= kUploadAlphaOptional;
    const uint64_t size = GetImageRowSpan(image);
    // Metal replaces a level in place, so an uploaded texture only needs its top level written.
    if (IsUploadedToDevice())
    {
        const GraphicsFormat format = GetTextureUploadGraphicsFormat(GetTextureFormat(), static_cast<uint32_t>(GetActiveTextureColorSpace()));
        // The device takes packed rows.
        dynamic_array<uint8_t> packed(MemLabelId::TempAlloc);
        const void* data = image.data;
        uint64_t dataSize = size;
        // Rows of 448 bytes holding 400 of pixels are copied together first; rows already packed
        // go up straight from the caller's memory. The buffer is declared outside this block
        // because data may point into it until the upload call.
        if (static_cast<uint32_t>(image.rowBytes) != packedRow)
        {
            PackImageRows(image, packed);
            data = packed.data();
            dataSize = packed.size();
        }
        device->UploadTextureSubData2D(GetTextureID(), data, static_cast<size_t>(dataSize), 0, 0, 0, image.width, image.height, format);
        return true;
    }
    TextureDataUploadDesc desc;
    FillUploadDesc(desc, uploadFlags);
    // FillUploadDesc sets the blob, so clearing it has to come afterwards.
    desc.platformBlob = nullptr;
    desc.imageData = static_cast<const uint8_t*>(image.data);
    desc.dataSize = size;
    // Creating the texture takes the row size along, so padded rows need no packing on this path.
    desc.rowBytes = static_cast<uint32_t>(image.rowBytes);
    desc.width = static_cast<uint32_t>(image.width);
    desc.height = static_cast<uint32_t>(image.height);
    desc.mipCount = 1;
    desc.format = GetTextureFormat();
    RegisterTextureID();
    const bool uploaded = UploadTextureFromUploadDesc(*device, desc);
    ApplySamplerSettings();
    // Refused, the next image must create the texture rather than update none.
    if (uploaded && DeviceHoldsTexture(*device))
        SetUploadedToDevice(true);
    return true;
}

void Texture2D::ApplySamplerSettings()
{
    // Runs before Apply so that the settings have been checked against the format when they reach
    // the device. GetStoreFormat also works without a store, which is the state UploadImageDirect
    // calls this in.
    ValidateFilterModeForFormat(m_TextureSettings, GetStoreFormat());
    m_TextureSettings.Apply(GetTextureID(), GetDimension(), HasMipmaps(), GetActiveTextureColorSpace(), GetShadowSamplingMode(), !m_IsPowerOfTwo);
}
