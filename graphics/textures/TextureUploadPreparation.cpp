/*
 * Turns a description of texture bytes into a record the device can take, and uploads it.
 * Preparation has a fixed order: pack padded rows, unpack Crunch data, ask the layout hook which
 * levels to keep, then gather cube faces. The record's data may point at the caller's bytes, at
 * the record's own buffers or at a static pixel, so both source and record must live until the
 * upload is done. The upload itself either happens at once or goes through a device object that is
 * created, filled and released in separate calls.
 */
#include "graphics/textures/TextureUploadPreparation.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// A, R, G, B of TextureFormat 5: what a texture too large for the device shows.
constexpr uint8_t kPlaceholderPixel[4] = {0xFF, 0x80, 0x80, 0xFF};

uint32_t GetBlockRows(int32_t height, GraphicsFormat format)
{
    // One row a pixel row unless compressed, as ComputePackedRowBytes counts them.
    const uint32_t blockHeight = IsCompressedGraphicsFormat(format) ? std::max<uint32_t>(GetGraphicsFormatBlockHeight(format), 1) : 1;
    // Rounds up to whole blocks: with blocks 4 pixels high, a height of 10 gives (10 + 3) / 4 = 3
    // rows. A zero or negative height gives 0.
    return (static_cast<uint32_t>(std::max(height, 0)) + blockHeight - 1) / blockHeight;
}

// Carries the same values that UploadPrepared passes one by one, so a change to one belongs in the
// other. The descriptor only borrows the bytes.
TextureUploadDesc DeviceUploadDesc(const TextureUploadData& prepared)
{
    TextureUploadDesc desc;
    desc.dimension = static_cast<int32_t>(prepared.dimension);
    desc.data = prepared.data;
    desc.size = static_cast<size_t>(prepared.dataSize);
    desc.width = static_cast<int32_t>(prepared.width);
    desc.height = static_cast<int32_t>(prepared.height);
    desc.format = prepared.graphicsFormat;
    // The record keeps the count of the full chain, while the device is told only what is left: 10
    // levels with 2 skipped go up as 8.
    desc.mipCount = static_cast<int32_t>(prepared.mipCount - prepared.skippedMips);
    desc.flags = prepared.uploadFlags;
    return desc;
}

void UploadPrepared(GfxDevice& device, TextureID texture, const TextureUploadData& prepared)
{
    device.UploadTexture2D(texture, static_cast<int32_t>(prepared.dimension), prepared.data, static_cast<size_t>(prepared.dataSize),
                           static_cast<int32_t>(prepared.width), static_cast<int32_t>(prepared.height), prepared.graphicsFormat,
                           static_cast<int32_t>(prepared.mipCount - prepared.skippedMips), prepared.uploadFlags);
}
} // namespace

TextureUploadLayoutHooks& GetTextureUploadLayoutHooks()
{
    // Built on first use, so the hooks can be filled from another file's static initialiser.
    static TextureUploadLayoutHooks hooks;
    return hooks;
}

uint64_t GetImageRowSpan(const ImageReference& image)
{
    const uint32_t rows = GetBlockRows(image.height, image.format);
    // Also keeps rows - 1 below from wrapping round when there are no rows.
    if (rows == 0 || image.rowBytes <= 0)
        return 0;
    // The last row counts without padding, as the data may end right after it: 4 rows of 10 bytes,
    // 16 apart, span 3 * 16 + 10 = 58 bytes.
    return static_cast<uint64_t>(rows - 1) * static_cast<uint64_t>(image.rowBytes) + ComputePackedRowBytes(static_cast<uint32_t>(image.width), image.format);
}

void PackImageRows(const ImageReference& image, dynamic_array<uint8_t>& packed)
{
    const uint32_t rows = GetBlockRows(image.height, image.format);
    const size_t rowSize = ComputePackedRowBytes(static_cast<uint32_t>(std::max(image.width, 0)), image.format);
    packed.resize_uninitialized(rows * rowSize);
    // Reads at the image's pitch and writes at the packed one. The source must hold
    // GetImageRowSpan bytes, which PrepareTextureUpload checks before it calls this.
    for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(packed.data() + row * rowSize, image.GetRowPtr(static_cast<int32_t>(row)), rowSize);
}

// Returns false when the input cannot be used; the record may then be partly filled and must not
// be uploaded. A texture that the layout hook refuses is no failure: it yields the placeholder
// pixel and true.
bool PrepareTextureUpload(const TextureDataUploadDesc& desc, TextureUploadData& result)
{
    // Frees what an earlier preparation left, so one record can be used again.
    ReleaseTextureUploadData(result);
    const uint8_t* data = desc.imageData;
    uint64_t dataSize = desc.dataSize;
    TextureFormat format = desc.format;
    uint32_t flags = desc.uploadFlags;
    // A cube's data holds six faces one after another, each with all its levels.
    const uint32_t faces = desc.dimension == 4 ? 6 : 1;
    // A pitch of 0 skips this step, and the rows are taken as already packed.
    if (desc.rowBytes != 0 && data != nullptr && desc.height > 0)
    {
        const ImageReference image(GetTextureUploadGraphicsFormat(format, desc.colorSpace), static_cast<int32_t>(desc.width),
                                   static_cast<int32_t>(desc.height), static_cast<int32_t>(desc.rowBytes), const_cast<uint8_t*>(data));
        const uint32_t packedRow = ComputePackedRowBytes(desc.width, image.format);
        const bool crunched = IsCrunchTextureFormat(format) || (flags & kUploadCrunched) != 0;
        // One pitch describes one level; rows closer than a packed row would overlap.
        if (desc.mipCount != 1 || crunched || image.rowBytes < static_cast<int64_t>(packedRow) ||
            GetImageRowSpan(image) > dataSize)
        {
            LogFormat(kLogError, "Texture image of %ux%u format %d with rows %u bytes apart does not fit its %llu bytes and one level",
                      desc.width, desc.height, desc.format, desc.rowBytes, static_cast<unsigned long long>(dataSize));
            return false;
        }
        // When the pitch equals the packed row, no copy is made and the data stays the caller's.
        // Rows of 100 bytes stored 128 apart are copied into a buffer without gaps.
        if (desc.rowBytes != packedRow)
        {
            PackImageRows(image, result.decoded);
            data = result.decoded.data();
            dataSize = result.decoded.size();
        }
    }
    if (IsCrunchTextureFormat(format) || (flags & kUploadCrunched) != 0)
    {
        if (data == nullptr)
            return false;
        if (!UnpackCrunchTextureData(data, dataSize, format, static_cast<int32_t>(desc.mipCount), static_cast<int32_t>(desc.width),
                                     static_cast<int32_t>(desc.height), static_cast<int32_t>(faces), 0, result.decoded))
        {
            LogFormat(kLogError, "Failed to decompress Crunch texture data (size %dx%d format %d mips %d)", desc.width, desc.height,
                      desc.format, desc.mipCount);
            return false;
        }
        // From here on the bytes are the record's own, and the caller's compressed data is no
        // longer read.
        data = result.decoded.data();
        flags &= ~kUploadFromTexture2D;
    }
    result.data = data;
    // These values describe the whole chain for now; the layout result or the placeholder below
    // replaces them where needed.
    result.format = format;
    result.uploadFlags = flags;
    result.width = desc.width;
    result.height = desc.height;
    result.mipCount = desc.mipCount;
    result.skippedMips = 0;
    result.firstLevelOffset = 0;
    result.dataSize = dataSize;
    result.dimension = desc.dimension;

    // Subtracted in 64 bits: a damaged file's stripped count may be anything in the int32 range.
    const int64_t accounted = static_cast<int32_t>(desc.strippedMips + desc.extraSkippedMips);
    // With a skip of 3 and 1 level already accounted for, 2 more would go, but a chain of 2 levels
    // caps that at 1 so its last level stays. A level count of 0 gives -1 here, which the hook
    // call raises to 0.
    const int32_t mipsToDrop = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(0, static_cast<int32_t>(desc.mipSkip) - accounted), static_cast<int32_t>(desc.mipCount) - 1));
    const TextureUploadLayoutHooks& hooks = GetTextureUploadLayoutHooks();
    int32_t width = static_cast<int32_t>(desc.width), height = static_cast<int32_t>(desc.height), skipped = 0;
    uint64_t offset = 0, keptSize = dataSize;
    // Without a hook the texture counts as fitting, and the variables keep their starting values:
    // full size, nothing skipped, offset 0.
    const bool fits = hooks.computeTextureLevelLayout == nullptr ||
                      hooks.computeTextureLevelLayout(static_cast<int32_t>(desc.dimension), std::max(mipsToDrop, 0), format,
                                                      static_cast<int32_t>(desc.mipCount), width, height, skipped, offset, keptSize,
                                                      (flags & kUploadPreProcessed) != 0, desc.platformBlob);
    // The levels the layout names must lie inside the bytes handed over: a damaged
    // description would otherwise have the device read past them. The layout is one face's.
    const uint64_t chainBytes = dataSize / faces;
    // Compared with one face's share: a cube of 600 bytes has 100 a face, so an offset of 40 with
    // 80 bytes kept is refused, although 120 is less than 600.
    if (fits && data != nullptr && hooks.computeTextureLevelLayout != nullptr && offset + keptSize > chainBytes)
    {
        LogFormat(kLogError, "Texture data of %llu bytes is too small for its %ux%u format %d mip chain",
                  static_cast<unsigned long long>(dataSize), desc.width, desc.height, desc.format);
        return false;
    }
    if (fits)
    {
        result.width = static_cast<uint32_t>(width);
        result.height = static_cast<uint32_t>(height);
        result.skippedMips = static_cast<uint32_t>(skipped);
        result.firstLevelOffset = offset;
        const bool keptLevels =
            hooks.computeTextureLevelLayout != nullptr && (desc.mipCount > 1 || (flags & kUploadPreProcessed) != 0 || skipped > 0);
        // The hook's size counts when there are several levels, preprocessed data or skipped
        // levels. Otherwise a face takes all its bytes after the offset, and the minimum keeps
        // that subtraction from wrapping.
        const uint64_t faceBytes = keptLevels ? keptSize : chainBytes - std::min(offset, chainBytes);
        // The device splits a cube's bytes evenly into its faces: each face's kept
        // levels must follow the previous face's directly.
        if (faces > 1 && data != nullptr && (offset != 0 || faceBytes != chainBytes))
        {
            result.faces.resize_uninitialized(static_cast<size_t>(faceBytes * faces));
            // With 100 bytes a face, an offset of 64 and 36 bytes kept, face 2 is read from byte
            // 264 and written at byte 72 of a 216-byte buffer.
            for (uint32_t face = 0; face < faces; ++face)
                std::memcpy(result.faces.data() + face * faceBytes, data + face * chainBytes + offset, static_cast<size_t>(faceBytes));
            // The copy has already applied the offset, so the pointer starts at the buffer's first
            // byte; only uncopied data is advanced by it.
            result.data = result.faces.data();
        }
        else if (result.data != nullptr)
            result.data += offset;
        result.dataSize = faceBytes * faces;
        result.graphicsFormat = GetTextureUploadGraphicsFormat(result.format, desc.colorSpace);
        return true;
    }
    // This pixel is a static constant, so releasing the record just drops the pointer to it.
    result.data = kPlaceholderPixel;
    // The placeholder brings its pixel: asked for an empty texture with data, the device makes none.
    result.uploadFlags &= ~static_cast<uint32_t>(kUploadNoImageData);
    result.format = 5;
    result.dataSize = sizeof(kPlaceholderPixel);
    result.width = result.height = 1;
    result.mipCount = 1;
    result.skippedMips = 0;
    result.firstLevelOffset = 0;
    result.graphicsFormat = GetTextureUploadGraphicsFormat(result.format, desc.colorSpace);
    return true;
}

// Frees only the record's two buffers; bytes of the caller are merely forgotten. Size, format and
// level fields keep their old values.
void ReleaseTextureUploadData(TextureUploadData& result)
{
    // The data may lie in the buffers freed here: an emptied record hands over none.
    result.data = nullptr;
    result.dataSize = 0;
    result.decoded.clear_dealloc();
    result.faces.clear_dealloc();
}

GraphicsFormat GetTextureUploadGraphicsFormat(TextureFormat format, uint32_t colorSpace)
{
    return GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(format), colorSpace == 1);
}

bool UploadTextureFromUploadDesc(GfxDevice& device, const TextureDataUploadDesc& desc)
{
    TextureUploadData prepared;
    if (!PrepareTextureUpload(desc, prepared))
        return false;
    UploadPrepared(device, desc.textureID, prepared);
    // The bytes are freed right after the upload call, so the device must be done with them when
    // that call returns.
    ReleaseTextureUploadData(prepared);
    return true;
}

// Returns the native texture, or null, and hands the record to the caller through the reference.
// When preparation fails the result is null, yet the record still exists and is the caller's to
// free.
void* CreateTextureFromUploadDesc(const TextureDataUploadDesc& desc, TextureUploadData*& result)
{
    result = VISTREL_NEW(TextureUploadData, MemLabelId::GfxDevice)();
    if (!PrepareTextureUpload(desc, *result))
        return nullptr;
    GfxDevice* device = GetRealGfxDevice();
    void* texture = nullptr;
    if (device != nullptr)
    {
        // Creating a texture from data replaces whatever the id held.
        UploadPrepared(*device, desc.textureID, *result);
        texture = device->GetNativeTexturePointer(desc.textureID);
    }
    // The record ends in one of three ways: kept whole when a texture was made and the caller
    // asked for it, emptied but still allocated with kUploadKeepPrepared, or deleted with the
    // reference set to null.
    if (texture != nullptr && desc.keepWhenCreated)
        return texture;
    ReleaseTextureUploadData(*result);
    if ((desc.uploadFlags & kUploadKeepPrepared) == 0)
    {
        VISTREL_DELETE(result, MemLabelId::GfxDevice);
        result = nullptr;
    }
    return texture;
}

// Returns 1 when the device made an object, and 0 when it did not or there is no record. The
// record must stay filled until FillTextureUploadObject has run, as that call reads it again.
int32_t CreateTextureUploadObject(GfxDevice& device, const TextureUploadData* prepared, void*& object)
{
    object = nullptr;
    if (prepared == nullptr)
        return 0;
    return device.PrepareTextureUpload(DeviceUploadDesc(*prepared), &object) ? 1 : 0;
}

// Builds the descriptor anew from the record, so the record must not change between creating the
// object and filling it.
void FillTextureUploadObject(GfxDevice& device, const TextureUploadData* prepared, void* object)
{
    if (prepared != nullptr)
        device.ExecuteTextureUpload(DeviceUploadDesc(*prepared), object);
}

void ReleaseTextureUploadObject(GfxDevice& device, TextureUploadData*& prepared, void* object)
{
    // The device object goes first, as it was made from a descriptor that points at the record's
    // bytes. Either of the two may be null.
    if (object != nullptr)
        device.ReleaseTextureUploadData(object);
    if (prepared == nullptr)
        return;
    ReleaseTextureUploadData(*prepared);
    // The record must have been allocated under this same memory label, as
    // CreateTextureFromUploadDesc does. Clearing the caller's pointer makes a second call with it
    // harmless for the record.
    VISTREL_DELETE(prepared, MemLabelId::GfxDevice);
    prepared = nullptr;
}
