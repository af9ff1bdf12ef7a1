#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/TextureFormat.h"

class GfxDevice;
struct ImageReference;

// Filled by the renderer helpers (rendering/renderers/util), which decide the mip
// levels an upload keeps and the format compressed data is decoded into. Until then
// uploads keep every level and decode into RGBA bytes.
struct TextureUploadLayoutHooks
{
    bool (*computeTextureLevelLayout)(int32_t dimension, int32_t mipsToDrop, TextureFormat format, int32_t mipCount, int32_t& width,
                                      int32_t& height, int32_t& mipsSkipped, uint64_t& firstLevelOffset, uint64_t& dataSize,
                                      bool preProcessed, const void* platformBlob) = nullptr;
    int32_t (*computeCrunchMipsToDrop)(int32_t mipsToDrop, int32_t mipCount, int32_t width, int32_t height) = nullptr;
    GraphicsFormat (*getDecompressionTargetFormat)(TextureFormat format) = nullptr;
};
TextureUploadLayoutHooks& GetTextureUploadLayoutHooks();

enum TextureUploadFlags : uint32_t
{
    kUploadFromTexture2D = 0x01, // cleared once Crunch data is decoded
    kUploadReadable = 0x02,
    kUploadCrunched = 0x04,
    kUploadCreationFlag = 0x08,
    kUploadPreProcessed = 0x10,
    kUploadNoImageData = 0x20,
    kUploadKeepPrepared = 0x40,
    kUploadAlphaOptional = 0x80,
};

// What a texture hands over for one upload of its image data.
struct TextureDataUploadDesc
{
    TextureID textureID = 0;
    const uint8_t* imageData = nullptr; // every level (and face), top level first
    const void* platformBlob = nullptr;
    uint64_t dataSize = 0;
    uint32_t dimension = 2;
    uint32_t width = 0, height = 0;
    uint32_t mipCount = 1;
    uint32_t strippedMips = 0;     // already removed from the data
    uint32_t extraSkippedMips = 0; // already accounted for by the caller
    TextureFormat format = 0;
    uint32_t forcedFallbackFormat = 0;
    uint32_t uploadFlags = 0;
    uint32_t deviceParameter = 0; // the texture's usage mode
    uint32_t colorSpace = 0;      // 1: sRGB data
    uint32_t mipSkip = 0;         // levels the master texture limit drops
    // Bytes from one row of the image to the next when they exceed the packed row (a
    // camera image pads its rows); 0: packed. Only a single level, not Crunch data.
    uint32_t rowBytes = 0;
    bool downscaleFallback = false;
    bool keepWhenCreated = false;
};

// The data as the device takes it: the kept levels (of all six faces of a cube, one
// face after another), or a one-pixel placeholder.
struct TextureUploadData
{
    const uint8_t* data = nullptr;
    uint32_t dimension = 0;
    uint32_t width = 0, height = 0;
    uint32_t mipCount = 0;
    uint32_t skippedMips = 0;
    uint64_t firstLevelOffset = 0;
    uint64_t dataSize = 0;
    dynamic_array<uint8_t> decoded{MemLabelId::TempAlloc}; // Crunch data unpacked for this upload
    dynamic_array<uint8_t> faces{MemLabelId::TempAlloc};   // a cube's kept levels gathered face after face
    TextureFormat format = 0;
    GraphicsFormat graphicsFormat = kGraphicsFormatNone; // what the device is given
    uint32_t uploadFlags = 0;
};

// Bytes from an image's first row to the end of its last (block rows for compressed formats).
uint64_t GetImageRowSpan(const ImageReference& image);
// The image's rows copied one after another, as the device takes them.
void PackImageRows(const ImageReference& image, dynamic_array<uint8_t>& packed);

// Packs padded rows, decodes Crunch data, drops top levels for the master texture limit and the device's
// size limit, and falls back to a placeholder pixel when nothing fits.
bool PrepareTextureUpload(const TextureDataUploadDesc& desc, TextureUploadData& result);
void ReleaseTextureUploadData(TextureUploadData& result);
// The format the device receives: the sRGB twin for sRGB data where there is one.
GraphicsFormat GetTextureUploadGraphicsFormat(TextureFormat format, uint32_t colorSpace);
// Prepares and uploads at once; false when preparation failed.
bool UploadTextureFromUploadDesc(GfxDevice& device, const TextureDataUploadDesc& desc);
// Prepares into a new record (memory label GfxDevice, stored in `result`) and has the
// real device create the texture from it; the device's texture, or null. The record
// stays with the caller when preparation failed, when the texture was created and the
// description keeps the data, or with kUploadKeepPrepared (then emptied); otherwise it
// is freed and `result` cleared. Release a kept record with ReleaseTextureUploadObject.
void* CreateTextureFromUploadDesc(const TextureDataUploadDesc& desc, TextureUploadData*& result);

// The asynchronous uploader's three steps over a prepared record: the device creates an
// upload object (null and 0 for a null record), fills it, and releases it together with
// the record, clearing the caller's pointer.
int32_t CreateTextureUploadObject(GfxDevice& device, const TextureUploadData* prepared, void*& object);
void FillTextureUploadObject(GfxDevice& device, const TextureUploadData* prepared, void* object);
void ReleaseTextureUploadObject(GfxDevice& device, TextureUploadData*& prepared, void* object);
