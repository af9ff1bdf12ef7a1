/*
 * Creates, resizes and releases a 2D texture: pixels in a reference-counted CPU store, plus a
 * device texture under the base class's id. InitWithGraphicsFormat goes through InitTexture, which
 * checks size, format and byte count, to InitTextureInternal, which swaps in the new description
 * and store. Refusals come before the old contents are released, so a failed creation leaves them
 * in place. InitTextureInternal and LeaveStreamedFile take the texture off the streaming lists
 * before changing it and register it again afterwards. Code that hands out writable pixels first
 * calls UnshareTextureData, so other holders of the store do not see the writes.
 */
#include "graphics/textures/Texture2D.h"

#include <algorithm>
#include <utility>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/TextureStreamingHooks.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/types/ObjectLog.h"
#include "scripting/calls/ScriptingWrappers.h"

namespace
{
constexpr int32_t kFullNPOTSupport = 2;

// Two or more set bits mean the size is not a power of two: 96 is 64 + 32, so it counts as NPOT.
// Zero has no set bits and therefore passes as a power of two.
bool IsNPOT(int32_t size)
{
    return __builtin_popcount(static_cast<uint32_t>(size)) >= 2;
}

int32_t FloorLog2(int32_t value)
{
    // Zero is caught first because __builtin_clz is undefined for it. For 1000 there are 22
    // leading zeros, giving 9.
    return value <= 0 ? -1 : 31 - __builtin_clz(static_cast<uint32_t>(value));
}

int32_t NextPowerOfTwo(int32_t value)
{
    // Starting at 1 makes zero and negative values return 1, while 100 returns 128. The value must
    // not exceed 2^30, or the shift would leave the int range.
    int32_t power = 1;
    while (power < value)
        power <<= 1;
    return power;
}

bool HasFullNPOTSupport()
{
    return GetGraphicsCaps().npotSupport == kFullNPOTSupport;
}

// A format without a crunched counterpart comes back unchanged. InitTexture then still has the
// crunched flag set, so it leaves the image size at 0 for that format too.
TextureFormat CrunchFormatOf(TextureFormat format)
{
    switch (format)
    {
        case 10: return 28;
        case 12: return 29;
        case 34: return 64;
        case 47: return 65;
        default: return format;
    }
}

void LogNPOTWarning(const Texture& texture, int32_t width, int32_t height)
{
    LogTextureError(texture, kLogScriptingWarning,
                    "NPOT Textures are not supported on the current graphics API. Mipmapping is disabled for %i by %i Texture2D.", width, height);
}
} // namespace

VISTREL_IMPLEMENT_CLASS(Texture2D, 28, { .initialize = &CreateTextureStreamingManager, .cleanup = &DestroyTextureStreamingManager });

TextureStreamingHooks& GetTextureStreamingHooks()
{
    // Built on the first call, so code running during static initialization also gets a
    // constructed object. A slot may be null, which the callers here test before using it.
    static TextureStreamingHooks hooks;
    return hooks;
}

// Rounds up to whole blocks first, then to a power of two if asked and the device lacks full NPOT
// support. With a block size of 4, 130 becomes 132 and then 256; with full support it stays 132.
int32_t AlignTextureSize(int32_t size, bool roundToPowerOfTwo, TextureFormat format)
{
    // A block size of 0 is raised to 1 to keep the division below defined.
    const int32_t block = static_cast<int32_t>(std::max(GetTextureFormatBlockSize(format), 1u));
    size = (size + block - 1) / block * block;
    return roundToPowerOfTwo && !HasFullNPOTSupport() ? NextPowerOfTwo(size) : size;
}

bool MipmapsAllowedForSize(int32_t width, int32_t height, uint32_t flags, int32_t mipCount)
{
    // Rejects a count of exactly 1, and also zero or a negative count unless the mip chain flag
    // asks for a full chain.
    if (mipCount <= 1 && !(mipCount <= 0 && (flags & kTextureCreateMipChain) != 0))
        return false;
    return (!IsNPOT(width) && !IsNPOT(height)) || HasFullNPOTSupport();
}

bool CanUseNPOTMipmaps(bool hasMips)
{
    return !hasMips || HasFullNPOTSupport();
}

// The longer side decides: 256 by 64 gives 8 + 1 = 9 levels. An empty texture still has one level.
int32_t FullMipCountForSize(int32_t width, int32_t height)
{
    const int32_t side = std::max(width, height);
    return side <= 0 ? 1 : FloorLog2(side) + 1;
}

Texture2D::Texture2D(MemLabelId label) : Texture(label) {}

Texture2D::~Texture2D()
{
    UnregisterFromStreaming();
    ReleaseTextureData();
}

// While a load is running, the loader takes over the device texture and its id and deletes them
// afterwards; deleting here as well would pull the texture away from the upload. Without a running
// load it is deleted at once.
void Texture2D::CleanupBeforeDestroy()
{
    UnregisterFromStreaming();
    // The asset-change hook slot has no owner in this player, so there is no one to tell.
    if (!HandPendingLoadToLoader())
        DestroyDeviceTexture();
    Super::CleanupBeforeDestroy();
}

// Leaves the streaming lists without joining again. The pixel store and the size and format fields
// are not touched here.
void Texture2D::Reset()
{
    UnregisterFromStreaming();
    Super::Reset();
    m_TextureSettings.Reset();
    m_StreamingMipmaps = false;
    m_StreamingMipmapsPriority = 0;
}

int64_t Texture2D::GetRuntimeMemorySize() const
{
    // Counts only the CPU store, not the device's copy, so a texture without a store reports 0.
    return m_TextureData == nullptr ? 0 : static_cast<int64_t>(m_TextureData->GetImageSize() * static_cast<uint64_t>(m_TextureData->GetImageCount()));
}

void Texture2D::RegisterWithStreaming()
{
    // A texture not yet published (made off the main thread, without an instance id) joins
    // when it is: the manager's lists and the indices in them are the main thread's.
    if (GetInstanceID() != 0 && GetTextureStreamingHooks().addTexture != nullptr)
        GetTextureStreamingHooks().addTexture(*this);
}

void Texture2D::UnregisterFromStreaming()
{
    // An index of -1 marks a texture that is not in the streaming lists, so a call for one that
    // never joined does nothing.
    if (m_StreamingIndex != -1 && GetTextureStreamingHooks().removeTexture != nullptr)
        GetTextureStreamingHooks().removeTexture(*this);
}

void Texture2D::LeaveStreamedFile()
{
    // Comes before the path test, so no load is left running on either way out.
    FinishPendingLoad();
    if (m_StreamData.path.empty())
        return;
    UnregisterFromStreaming();
    m_StreamData = StreamingInfo();
    RegisterWithStreaming();
}

bool Texture2D::RequestMipLevel(int32_t mipsToSkip)
{
    // A negative request becomes 0, and one above the mip count becomes the count itself.
    return StartAsyncLoad(std::clamp(mipsToSkip, 0, GetMipmapCount()), 0);
}

bool Texture2D::IsNonPowerOfTwoAllowed() const
{
    // Refuses only the combination of support level 1 and mipmaps.
    return !(GetGraphicsCaps().npotSupport == 1 && HasMipmaps());
}

bool Texture2D::HasReloadableData() const
{
    // These two kinds report no reloadable data even if a store exists or a file could be read.
    if (m_MadeNonReadable || (m_CreationFlags & kTextureCreateNativeTexture) != 0)
        return false;
    return m_TextureData != nullptr || m_IsReadable || IsReloadableFromFile();
}

int32_t Texture2D::GetMipSkipForTextureLimit() const
{
    // Without further mip levels there is nothing to skip to, so such a texture keeps its full
    // size whatever the limit.
    if (m_IgnoreMasterTextureLimit || !HasMipmaps() || m_Dimension != 2)
        return 0;
    return GetMasterTextureLimit();
}

void Texture2D::UnloadFromDevice(bool force)
{
    // ReloadToDevice does nothing for a texture made non-readable, so unloading it unforced would
    // lose its pixels for good.
    if (m_MadeNonReadable && !force)
        return;
    DestroyDeviceTexture();
}

void Texture2D::ReloadToDevice()
{
    if (m_MadeNonReadable)
        return;
    // With neither a store nor readable pixels, the file is the remaining source; the two false
    // arguments pass on exactly that state.
    if (m_TextureData == nullptr && !m_IsReadable)
        ReloadFromFile(false, false);
    else
        UploadToDevice();
}

bool Texture2D::ExtractImage(Image& destination, int32_t blitMode, bool fitMip, int32_t imageIndex) const
{
    if (m_TextureData == nullptr)
    {
        LogTextureError(*this, kLogError, "Texture is not accessible.");
        return false;
    }
    return m_TextureData->ExtractImage(destination, blitMode, fitMip, imageIndex);
}

GraphicsFormat Texture2D::GetGraphicsFormat() const
{
    // The sRGB variant is chosen only when the player renders in linear space and the texture
    // itself is stored as sRGB.
    return GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(GetTextureFormat()), GetActiveColorSpace() == 1 && m_ColorSpace == 1);
}

// TextureFormat does not carry the colour space, so it is stored separately and GetGraphicsFormat
// combines the two again.
bool Texture2D::InitWithGraphicsFormat(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags, int32_t imageCount,
                                       int32_t mipCount, void* nativeTexture, int32_t dimension)
{
    const bool created = InitTexture(width, height, static_cast<TextureFormat>(GraphicsFormatToTextureFormat(format)), flags, imageCount,
                                     mipCount, nativeTexture, dimension);
    // A refused call keeps the pixels, so it keeps the colour space they are in.
    if (created)
        SetColorSpaceNoApply(IsSRGBFormat(format) ? 1 : 0);
    return created;
}

bool Texture2D::Reinitialize(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags)
{
    if (!IsReadable())
    {
        LogTextureError(*this, kLogError, "Texture is not readable.");
        return false;
    }
    if ((flags & kTextureCreateCrunched) != 0)
    {
        LogTextureError(*this, kLogError, "Can't reinitialize to a crunched texture format");
        return false;
    }
    // Must finish before the stream data is taken away and the pixels replaced, or a late upload
    // would overwrite the new ones.
    FinishPendingLoad();
    // The new pixels are the script's: the streaming manager must not read a data
    // file's mips over them. A refused call keeps the texture, its file too.
    StreamingInfo streamed = std::move(m_StreamData);
    // A moved-from path has no guaranteed content, so it is cleared explicitly before the texture
    // registers with streaming again.
    m_StreamData = StreamingInfo();
    // A mip count of -1 means a full chain if the flags ask for one, otherwise a single level.
    if (InitWithGraphicsFormat(width, height, format, flags, 1, -1, nullptr, 2))
        return true;
    m_StreamData = std::move(streamed);
    return false;
}

bool Texture2D::InitTexture(int32_t width, int32_t height, TextureFormat format, uint32_t flags, int32_t imageCount, int32_t mipCount,
                            void* nativeTexture, int32_t dimension)
{
    // Compared unsigned: a negative side is out of range too, not a one-texel-wide image.
    if (static_cast<uint32_t>(width) > kMaximumSide || static_cast<uint32_t>(height) > kMaximumSide)
    {
        LogTextureError(*this, kLogError, "Texture has out of range width / height");
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        LogTextureError(*this, kLogError, "Invalid texture format (%d) for Texture2D", format);
        return false;
    }
    // The half and float formats, YUY2 and RGB9e5 are the ones a device may lack.
    if (format >= 15 && format <= 22 &&
        !GetGraphicsCaps().IsFormatSupported(GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(format), false), kUsageSample, 0))
    {
        LogTextureError(*this, kLogError, "TextureFormat %d is not supported on this platform", format);
        return false;
    }
    // Turns "unspecified" into a real count. With the mip chain flag and full NPOT support, an
    // uncompressed 300 by 200 texture gets 9 levels, since 256 is the largest power of two within
    // 300.
    if (mipCount <= 0)
    {
        if ((flags & kTextureCreateMipChain) == 0)
            mipCount = 1;
        else if ((IsNPOT(width) || IsNPOT(height)) && !HasFullNPOTSupport())
        {
            LogNPOTWarning(*this, width, height);
            mipCount = 1;
        }
        else
            mipCount = FullMipCountForSize(AlignTextureSize(width, true, format), AlignTextureSize(height, true, format));
    }
    // Brings flag and format into agreement whichever of them the caller used to ask for
    // crunching.
    if ((flags & kTextureCreateCrunched) != 0)
        format = CrunchFormatOf(format);
    else if (IsCrunchTextureFormat(format))
        flags |= kTextureCreateCrunched;

    // Stays 0 for crunched data, whose byte count depends on its content rather than on its
    // dimensions.
    uint64_t imageSize = 0;
    if (!IsCrunchTextureFormat(format) && (flags & kTextureCreateCrunched) == 0)
        imageSize = mipCount == 1 ? GetTextureFormatImageSize(width, height, format) : GetTextureFormatMipChainSize(width, height, format, mipCount);
    uint64_t total = 0;
    // The product serves only as an overflow test over all images, made before anything is
    // released. A negative image count is treated as 0.
    if (imageSize != 0 && __builtin_mul_overflow(imageSize, static_cast<uint64_t>(std::max(imageCount, 0)), &total))
        return false;
    // The device is handed the caller's texture only once the creation is accepted: a refused
    // one would leave it under an id that goes to other textures.
    const bool registersNative = nativeTexture != nullptr && GetGfxDevice() != nullptr;
    // No CPU store is made for the caller's texture, and the native flag later makes
    // DestroyDeviceTexture unregister it instead of deleting it.
    if (registersNative)
        flags |= kTextureCreateNativeTexture | kTextureCreateNoStore;
    if (!InitTextureInternal(width, height, format, imageSize, flags, imageCount, mipCount, dimension))
        return false;
    if (registersNative)
        RegisterNativeTexture(nativeTexture, dimension, GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(format), false), width, height);
    return true;
}

bool Texture2D::InitTextureInternal(int32_t width, int32_t height, TextureFormat format, uint64_t imageSize, uint32_t flags,
                                    int32_t imageCount, int32_t mipCount, int32_t dimension)
{
    // Both refusals come before anything is released: a refused call keeps the texture as it was.
    const int32_t block = static_cast<int32_t>(std::max(GetTextureFormatBlockSize(format), 1u));
    // With a block size of 4, a width of 130 leaves a remainder of 2 and is refused, while 132
    // passes.
    if (width % block != 0 || height % block != 0)
    {
        const bool crunched = IsCrunchTextureFormat(format) || (flags & kTextureCreateCrunched) != 0;
        LogTextureError(*this, kLogError, "%s TextureFormat %s requires a texture size that is a multiple of %d", crunched ? "Crunched" : "Compressed",
                        GetTextureFormatString(format), block);
        return false;
    }
    const bool allowed = MipmapsAllowedForSize(width, height, flags, mipCount);
    const int32_t alignedWidth = AlignTextureSize(width, allowed, format), alignedHeight = AlignTextureSize(height, allowed, format);
    const int32_t maximum = FullMipCountForSize(alignedWidth, alignedHeight);
    // For 256 by 64 the maximum is 9, so a request for 10 levels is refused rather than shortened.
    if (mipCount > maximum)
    {
        LogTextureError(*this, kLogError, "Invalid mip count (%i) for %i by %i Texture2D with a max mip count of %d.", mipCount, width, height,
                        maximum);
        return false;
    }

    UnregisterFromStreaming();
    // With the keep-device flag only the CPU pixels go, and the device texture stays under its id.
    if ((flags & kTextureCreateKeepDevice) != 0)
        ReleaseStore();
    else
        ReleaseTextureData();
    m_Dimension = dimension;
    // Must follow the release above: DestroyDeviceTexture reads the old flags to tell whether the
    // outgoing texture was a native one.
    m_CreationFlags = flags;
    m_Width = width;
    m_Height = height;
    m_TextureFormat = format;
    m_CompleteImageSize = imageSize;
    m_ImageCount = imageCount;
    m_IsPowerOfTwo = !IsNPOT(width) && !IsNPOT(height);
    if (allowed)
        SetMipCount(mipCount > 0 ? mipCount : maximum);
    else
    {
        SetMipCount(1);
        // InitTexture has already resolved counts of zero or less, so for its calls the warning
        // means that more than one level was explicitly requested.
        if (mipCount > 1 || (mipCount <= 0 && (flags & kTextureCreateMipChain) != 0))
            LogNPOTWarning(*this, width, height);
    }
    if ((flags & kTextureCreateNoStore) == 0)
    {
        m_TextureData = SharedTextureData::Create(StoreLabel(flags), width, height, format, imageSize, imageCount, GetMipmapCount(), true,
                                                  (flags & kTextureCreateNoFill) == 0);
    }
    // An empty texture keeps a texel size of 1 rather than an infinite one.
    SetTexelSize(1.0f / static_cast<float>(std::max(alignedWidth, 1)), 1.0f / static_cast<float>(std::max(alignedHeight, 1)));
    // Joins last, once size, mip count and store all describe the new texture.
    RegisterWithStreaming();
    return true;
}

MemLabelId Texture2D::StoreLabel(uint32_t flags) const
{
    // The condition covers both tests: the texture's own label is used if the flag asks for it or
    // if that label is TextureCache, otherwise the common Texture label.
    return (flags & kTextureCreateOwnLabel) != 0 || GetMemoryLabel() == MemLabelId::TextureCache ? GetMemoryLabel() : MemLabelId::Texture;
}

// Rebuilds the store from fields that are already set, without the checks InitTexture makes, so
// they must be consistent beforehand. The device texture is deleted too, which means the pixels
// need a new upload.
void Texture2D::RebuildTextureData()
{
    if (IsCrunchTextureFormat(m_TextureFormat))
        m_CreationFlags |= kTextureCreateCrunched;
    const bool hasMips = GetMipmapCount() > 1;
    // On a device without full NPOT support, a mipmapped side of 100 with a block size of 1 is
    // rounded to 128, giving a texel size of 0.0078125.
    const int32_t alignedWidth = AlignTextureSize(m_Width, hasMips, m_TextureFormat);
    const int32_t alignedHeight = AlignTextureSize(m_Height, hasMips, m_TextureFormat);
    ReleaseTextureData();
    m_TextureData = SharedTextureData::Create(StoreLabel(m_CreationFlags), m_Width, m_Height, m_TextureFormat, m_CompleteImageSize, m_ImageCount,
                                              GetMipmapCount(), false, false);
    SetTexelSize(1.0f / static_cast<float>(std::max(alignedWidth, 1)), 1.0f / static_cast<float>(std::max(alignedHeight, 1)));
    m_IsPowerOfTwo = !IsNPOT(m_Width) && !IsNPOT(m_Height);
}

Texture2D* Texture2D::CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t mipCount, GraphicsFormat format,
                                       uint32_t flags, void* nativeTexture)
{
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(GetTypeInfo(), &GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    // InitTexture sets this flag only when a device exists; setting it here makes the texture
    // count as native in either case.
    if (nativeTexture != nullptr)
        flags |= kTextureCreateNativeTexture;
    if (!texture->InitWithGraphicsFormat(width, height, format, flags, 1, mipCount, nativeTexture, 2))
    {
        Object::DestroyAndUnregister(texture);
        return nullptr;
    }
    // The wrapper is attached only after a successful creation, so the managed object is never
    // tied to a texture that was destroyed on failure.
    AttachScriptingWrapper(managed, texture);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return texture;
}

// Needs an existing device, which InitTexture checks. The sampler settings follow the registration
// because they apply to the texture now behind the id.
void Texture2D::RegisterNativeTexture(void* nativeTexture, int32_t dimension, GraphicsFormat format, int32_t width, int32_t height)
{
    GetGfxDevice()->RegisterNativeTextureWithDesc(GetTextureID(), nativeTexture, dimension, width, height, format);
    ApplySamplerSettings();
}

void Texture2D::UnshareTextureData()
{
    if (m_TextureData == nullptr || m_TextureData->GetReferenceCount() == 1)
        return;
    // Cloned before the release, so this texture's own reference keeps the source alive during the
    // copy. With three holders, the other two go on sharing the old store.
    SharedTextureData* copy = m_TextureData->Clone();
    m_TextureData->Release();
    m_TextureData = copy;
}

// The image index is not checked here; image 2 of 1000-byte images starts at byte 2000. Unlike
// GetWritableImageReference, this does not raise the update count.
uint8_t* Texture2D::GetImageDataPointer(int32_t image)
{
    if (m_TextureData == nullptr)
        return nullptr;
    UnshareTextureData();
    return m_TextureData->GetDataMutable(static_cast<uint64_t>(image) * m_TextureData->GetImageSize());
}

bool Texture2D::GetWritableImageReference(int32_t image, int32_t mip, ImageReference& out)
{
    if (m_TextureData == nullptr)
        return false;
    UnshareTextureData();
    // Counted as soon as write access is requested, even if the lookup below then fails.
    IncrementUpdateCount();
    return m_TextureData->GetImageReference(image, mip, out);
}

// Gives up only this texture's reference, so other holders keep the pixels. The null assignment
// makes a repeated call harmless.
void Texture2D::ReleaseStore()
{
    if (m_TextureData != nullptr)
        m_TextureData->Release();
    m_TextureData = nullptr;
}

void Texture2D::ReleaseTextureData()
{
    ReleaseStore();
    DestroyDeviceTexture();
}

void Texture2D::DestroyDeviceTexture()
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    // Clearing the uploaded flag prevents a second delete for the same id. A native texture that
    // was registered but not uploaded from here is only unregistered, since its device object
    // belongs to the caller.
    if (IsUploadedToDevice() && GetTextureID() != 0)
    {
        device->DeleteTexture(GetTextureID());
        SetUploadedToDevice(false);
    }
    else if (!IsUploadedToDevice() && (m_CreationFlags & kTextureCreateNativeTexture) != 0)
        device->UnregisterNativeTexture(GetTextureID());
}
