/*
 * Manages the CPU block and the device copy behind array, volume and cube-array textures. A
 * concrete kind gets its block from ReplaceImageData, or from a read that passes
 * AcceptReadDescription and grows it through GrowReadImage. Its UploadTextureData sends the block
 * to the device and ends in FinishUpload, which records the device copy and may free the block.
 * The block pointer and its byte count change together, and the uploaded flag decides whether
 * there is a device texture to delete.
 */
#include "graphics/textures/FlatTexture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/TextureLog.h"
#include "graphics/textures/image/MipMaps.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/types/Object.h"
#include "objects/types/ObjectLog.h"
#include "scripting/calls/ScriptingWrappers.h"

namespace
{
constexpr GraphicsFormat kYUV2Format = 141;
constexpr GraphicsFormat kFirstAutomaticFormat = 142, kLastAutomaticFormat = 144;
constexpr int32_t kUsageModeDefaultFormats = 3;
constexpr size_t kImageAlignment = 32;

bool IsOnMetal()
{
    const GfxDevice* device = GetGfxDevice();
    return device != nullptr && device->GetRenderer() == kGfxRendererMetal;
}
} // namespace

FlatTexture::FlatTexture(MemLabelId label) : Texture(label)
{
    SetUploadedToDevice(false);
}

FlatTexture::~FlatTexture()
{
    // After CleanupBeforeDestroy the uploaded flag is already clear, so the unload here does
    // nothing a second time.
    FreeImageData();
    UnloadFromGfxDevice();
}

void FlatTexture::CleanupBeforeDestroy()
{
    // A load still running keeps writing to the device texture: the loader deletes it and
    // frees its id once done, so that no new texture is handed the id meanwhile.
    if (HandPendingLoadToLoader())
    {
        // Clearing the flag keeps the destructor from deleting the device texture that the loader
        // now owns.
        SetUploadedToDevice(false);
        m_DeviceMemorySize = 0;
    }
    else
        UnloadFromGfxDevice();
    Super::CleanupBeforeDestroy();
}

void FlatTexture::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
}

void FlatTexture::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // True when no mode bit other than the created-from-code one is set. Such a texture without a
    // block has nothing to upload yet.
    const bool onlyCreatedOrDefault = (mode & ~kInstantiateOrCreateFromCodeAwakeFromLoad) == 0;
    if (onlyCreatedOrDefault && m_ImageData == nullptr)
        return;
    if (WaitForAsyncLoad())
        return;
    UploadTextureData();
}

void FlatTexture::AfterSerializedRead()
{
    Super::AfterSerializedRead();
    StartAsyncLoad(GetMipmapCount() - 1, true);
}

int64_t FlatTexture::GetRuntimeMemorySize() const
{
    // A readable texture counts twice once uploaded: 1000 bytes in the block and 1000 on the
    // device give 2000.
    return static_cast<int64_t>(m_DataSize + m_DeviceMemorySize);
}

bool FlatTexture::HasReloadableData() const
{
    return m_ImageData != nullptr || IsReloadableFromFile();
}

void FlatTexture::UnloadFromDevice(bool force)
{
    // A texture made non-readable has given up its CPU copy, so its device copy stays unless the
    // caller forces the unload.
    if (m_MadeNonReadable && !force)
        return;
    UnloadFromGfxDevice();
}

void FlatTexture::ReloadToDevice()
{
    if (m_MadeNonReadable)
        return;
    // The CPU block is uploaded only when the reload from file reports false.
    if (!ReloadFromFile(m_ImageData != nullptr, m_IsReadable))
        UploadTextureData();
}

void FlatTexture::UnloadFromGfxDevice()
{
    // This test makes repeated calls harmless; the state below is cleared even when there is no
    // device or id to delete with.
    if (!IsUploadedToDevice())
        return;
    if (GfxDevice* device = GetGfxDevice(); device != nullptr && GetTextureID() != 0)
        device->DeleteTexture(GetTextureID());
    SetUploadedToDevice(false);
    m_DeviceMemorySize = 0;
}

void FlatTexture::Apply(bool updateMipmaps)
{
    // Mips are rebuilt before the upload, since the upload may free the block they are made from.
    if (updateMipmaps)
        RebuildMipMaps();
    UploadTextureData();
}

void FlatTexture::ApplyFromScript(bool updateMipmaps, bool makeNoLongerReadable)
{
    if (makeNoLongerReadable)
    {
        // Set before Apply because FinishUpload reads it: set afterwards, the CPU copy would
        // outlive this upload.
        m_IsReadable = false;
        m_MadeNonReadable = true;
    }
    Apply(updateMipmaps);
}

bool FlatTexture::ExtractImage(Image& destination, int32_t blitMode, bool /*fitMip*/, int32_t /*imageIndex*/) const
{
    if (m_ImageData == nullptr)
        return false;
    const uint32_t blockWidth = std::max<uint32_t>(GetGraphicsFormatBlockWidth(m_Format), 1);
    // Bytes in one row of blocks: a width of 256 with 16-byte blocks 4 texels wide gives 256 * 16
    // / 4 = 1024. The block width is kept at 1 or more to avoid dividing by zero. The source
    // starts at the beginning of the block, so the first image is extracted whatever index is
    // asked for.
    const int32_t rowBytes = static_cast<int32_t>(static_cast<uint64_t>(m_Width) * GetGraphicsFormatBlockSize(m_Format) / blockWidth);
    const ImageReference source(GetGraphicsFormatLinearFormat(m_Format), m_Width, m_Height, rowBytes, m_ImageData);
    ImageBlitIfValid(destination, source, blitMode);
    return true;
}

FlatTexture* FlatTexture::NewForScript(const TypeInfo& type)
{
    auto* texture = static_cast<FlatTexture*>(Object::CreateOfType(type, &type, 0, MemLabelId::BaseObject, kCreateObjectDefault));
    if (texture != nullptr)
        texture->Reset();
    return texture;
}

bool FlatTexture::FinishScriptCreation(FlatTexture* texture, ScriptingObjectPtr managed, bool initialised)
{
    if (texture == nullptr)
        return false;
    if (!initialised)
    {
        Object::DestroyAndUnregister(texture);
        return false;
    }
    AttachScriptingWrapper(managed, texture);
    // Awaking comes after the wrapper is attached, and uploads the block that InitTexture made.
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return true;
}

bool FlatTexture::ValidateCommonFormat(GraphicsFormat format, const char* kindName)
{
    if (format > kGraphicsFormatLast)
    {
        LogTextureError(*this, kLogError, "Invalid texture format (%i) for %s", static_cast<int32_t>(format), kindName);
        return false;
    }
    if (format == kYUV2Format && IsOnMetal())
    {
        LogTextureError(*this, kLogError, "Metal does not support YUV2 texture format for %s", kindName);
        return false;
    }
    return true;
}

bool FlatTexture::CheckExtent(int32_t value, int32_t maximum, bool unlimited, const char* message)
{
    // `unlimited` lifts only the upper bound, so 0 is refused either way. The message needs two
    // integer placeholders, for the value and then the maximum.
    if (value >= 1 && (unlimited || value <= maximum))
        return true;
    LogTextureError(*this, kLogError, message, value, maximum);
    return false;
}

int32_t FlatTexture::ChooseMipCount(int32_t fullCount, int32_t requested, bool capOnly)
{
    if (capOnly)
        return requested > 0 ? std::min(requested, fullCount) : fullCount;
    // With a full count of 9, a request of 4 gives 4, while 12 or 0 gives 9.
    return requested > 0 && requested < fullCount ? requested : fullCount;
}

void FlatTexture::FreeImageData()
{
    if (m_ImageData != nullptr)
        VISTREL_FREE(MemLabelId::Texture, m_ImageData);
    m_ImageData = nullptr;
    m_DataSize = 0;
}

bool FlatTexture::ReplaceImageData(uint64_t size, uint8_t fill, uint64_t elementSize)
{
    // The new block is made before the old one is freed, so running out of memory loses nothing,
    // at the cost of holding both for a moment.
    auto* block = static_cast<uint8_t*>(VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::Texture, size, kImageAlignment));
    if (block == nullptr)
        return false;
    std::memset(block, fill, size);
    FreeImageData();
    // The device copy was made from the old block and its size, so it goes too.
    UnloadFromGfxDevice();
    m_ImageData = block;
    m_DataSize = size;
    m_DeviceMemorySize = 0;
    m_ElementSize = elementSize;
    return true;
}

void FlatTexture::RebuildElementMipMaps(int64_t elements, int32_t width, int32_t height, int32_t depth, const char* compressedError)
{
    if (GetMipmapCount() == 1 || m_ImageData == nullptr)
        return;
    if (IsCompressedGraphicsFormat(m_Format))
    {
        LogTextureError(*this, kLogError, "%s", compressedError);
        return;
    }
    // Elements lie one element size apart. A single element starts at offset 0, so it also works
    // with an element size of 0.
    for (int64_t element = 0; element < elements; ++element)
        GenerateMipMaps(m_ImageData + static_cast<uint64_t>(element) * m_ElementSize, width, height, depth, GetMipmapCount(), m_Format);
}

void FlatTexture::FinishUpload()
{
    RegisterTextureID();
    ApplySamplerSettings();
    GfxDevice* device = GetGfxDevice();
    if (device != nullptr)
        device->SetTextureName(GetTextureID(), GetName());
    // A refused upload (logged by the device) leaves nothing to delete or count.
    const bool held = device == nullptr || DeviceHoldsTexture(*device);
    SetUploadedToDevice(held);
    // The device size is taken from the block's byte count, so it must be read before
    // FreeImageData sets that count to 0.
    m_DeviceMemorySize = held ? m_DataSize : 0;
    if (!m_IsReadable)
        FreeImageData();
}

void FlatTexture::SetTexelSizeFor(int32_t width, int32_t height)
{
    // A side of 256 gives 1/256; an empty texture gets 1 instead of a division by zero.
    SetTexelSize(width > 0 ? 1.0f / static_cast<float>(width) : 1.0f, height > 0 ? 1.0f / static_cast<float>(height) : 1.0f);
}

void FlatTexture::AdjustFormatAfterRead(bool storedAsLegacyFormat)
{
    if (storedAsLegacyFormat)
    {
        // Here m_Format still holds a number in the older numbering. The sRGB form is taken only
        // for colour space 1 and when the format has one.
        const GraphicsFormat srgb = GetGraphicsFormatFromTextureFormat(m_Format, true);
        m_Format = m_ColorSpace == 1 && srgb != kGraphicsFormatNone ? srgb : GetGraphicsFormatFromTextureFormat(m_Format, false);
    }
    // An unknown format is left as it is, so that the caller's range test can refuse it.
    if (m_Format > kGraphicsFormatLast)
        return;
    if (m_Format >= kFirstAutomaticFormat && m_Format <= kLastAutomaticFormat)
    {
        // The stored number selects the platform default: 142 asks for default 2 and 144 for
        // default 4.
        m_Format = GetGraphicsCaps().GetDefaultFormat(static_cast<int32_t>(m_Format) - 140, kUsageModeDefaultFormats);
        return;
    }
    // The sRGB form needs both the active and the stored colour space to be 1. Otherwise the
    // linear form is used, and a format with neither form stays unchanged.
    const GraphicsFormat srgbTwin = GetSRGBFormat(m_Format);
    if (GetActiveColorSpace() == 1 && m_ColorSpace == 1 && srgbTwin != kGraphicsFormatNone)
        m_Format = srgbTwin;
    else if (GetGraphicsFormatLinearFormat(m_Format) != kGraphicsFormatNone)
        m_Format = GetGraphicsFormatLinearFormat(m_Format);
}

bool FlatTexture::AcceptReadDescription(const char* kindName, bool sizesFit, uint64_t expectedSize, uint32_t storedDataSize,
                                        uint64_t imageDataSize, uint64_t elementCount)
{
    if (!ReadDescriptionFits(kindName, sizesFit, expectedSize, storedDataSize, imageDataSize))
    {
        FreeImageData();
        UnloadFromGfxDevice();
        // An element size of 0 marks the texture as having no elements, which a cubemap array's
        // upload tests.
        m_ElementSize = 0;
        return false;
    }
    // A data size of 0 drops the old copies and sets only the element and texel sizes. No memory
    // is taken on the word of the stored size; GrowReadImage makes the block.
    ReallocateImageData(0, storedDataSize, elementCount);
    return true;
}

uint8_t* FlatTexture::GrowReadImage(void* texture, size_t end, size_t size)
{
    FlatTexture& self = *static_cast<FlatTexture*>(texture);
    // With 1000 bytes to read and 300 held, an end of 400 grows the block to 600, and a later end
    // of 900 to 1000, not 1200. `end` must not exceed `size`. Growing may move the block, so
    // callers have to use the returned pointer.
    if (self.m_DataSize < end)
    {
        // The block doubles, up to the size read in all.
        const size_t capacity = std::min(size, std::max(end, 2 * static_cast<size_t>(self.m_DataSize)));
        void* block = MemReallocate(self.m_ImageData, capacity, kImageAlignment, MemLabelId::Texture, AllocateOptions::ReturnNullIfOutOfMemory,
                                    __FILE__, __LINE__);
        if (block == nullptr)
            return nullptr;
        self.m_ImageData = static_cast<uint8_t*>(block);
        self.m_DataSize = capacity;
    }
    return self.m_ImageData;
}

bool FlatTexture::ReadDescriptionFits(const char* kindName, bool sizesFit, uint64_t expectedSize, uint32_t storedDataSize,
                                      uint64_t imageDataSize) const
{
    // Data that describes an empty texture is simply empty.
    if (expectedSize == 0 && storedDataSize == 0 && imageDataSize == 0 && sizesFit)
        return true;
    char message[200];
    // The stored size must match the computed one exactly and stay below 2 GB, the same limit a
    // cubemap array has at creation.
    if (!sizesFit || expectedSize == 0 || expectedSize >= (1ull << 31) || storedDataSize != expectedSize)
    {
        std::snprintf(message, sizeof(message), "%s data is damaged: its size, format, mip count and data size do not describe each other.",
                      kindName);
        LogWithContext(message, kLogError, *this);
        return false;
    }
    // A texture that is not readable may keep its bytes in a resource file instead.
    if (imageDataSize != expectedSize && !(imageDataSize == 0 && !m_IsReadable))
    {
        std::snprintf(message, sizeof(message), "%s data is damaged: %" PRIu64 " bytes of image data where %" PRIu64 " were expected.",
                      kindName, imageDataSize, expectedSize);
        LogWithContext(message, kLogError, *this);
        return false;
    }
    return true;
}

void FlatTexture::ReallocateImageData(uint64_t dataSize, uint64_t totalSize, uint64_t elementCount)
{
    FreeImageData();
    UnloadFromGfxDevice();
    // An empty texture has no elements, so the division is skipped; 1008 bytes over 12 faces give
    // 84.
    m_ElementSize = elementCount == 0 ? 0 : totalSize / elementCount;
    if (dataSize != 0)
    {
        m_ImageData = static_cast<uint8_t*>(VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::Texture, dataSize, kImageAlignment));
        // A failed allocation leaves a null block with size 0, so the two still agree.
        m_DataSize = m_ImageData != nullptr ? dataSize : 0;
    }
    SetTexelSizeFor(m_Width, m_Height);
}
