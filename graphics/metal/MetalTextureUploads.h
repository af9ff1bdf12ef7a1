#pragma once
// Whole-texture uploads: every upload makes a new Metal texture for the id,
// filled through the CPU (replaceRegion) one slice, level and layer at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/GraphicsFormat.h"

class MTLDevice;
class MTLTexture;
class MetalContext;

// Upload flags.
enum : uint32_t
{
    kUploadKeepShared = 0x2,
    kUploadCreateEmptyWithoutData = 0x20,
    kUploadFirstCompatibleFormat = 0x80,
};

// What decides how an upload is created: the GPU kind and the OS version.
struct MetalUploadTarget
{
    bool appleGPU = false;
    int32_t gpuFamily = 0;
    // major x 10000 + minor x 100 + patch.
    int32_t osVersion = 0;
};
MetalUploadTarget GetCurrentMetalUploadTarget();

// One texture creation with its data. Slices (cube faces, array slices,
// cubes x 6) follow each other `sliceSize` bytes apart; inside a slice the
// levels follow largest first, each tightly packed in the source format.
struct TextureUploadJob
{
    TextureID id = 0;
    const uint8_t* data = nullptr;
    // Bytes at `data`: the copy stops at a layer that would read past them.
    size_t dataSize = 0;
    size_t sliceSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    // 3D depth, 2D-array slices, cube-array cubes; else 1.
    int32_t depth = 1;
    int32_t mipCount = 1;
    int32_t dimension = kTexDim2D;
    GraphicsFormat sourceFormat = kGraphicsFormatNone;
    GraphicsFormat uploadFormat = kGraphicsFormatNone;
    std::shared_ptr<MTLTexture> texture;
    bool created = false;
    uint32_t flags = 0;
};

// The smallest level side an upload format keeps: 1 uncompressed, the larger
// block side compressed, doubled for PVRTC (16 for PVRTC 2-bit cube maps).
int32_t GetUploadMinimumSize(GraphicsFormat uploadFormat, int32_t dimension);
// Levels the texture is made with: levels below the minimum size are dropped.
int32_t GetUploadMipCount(int32_t width, int32_t height, int32_t depth, int32_t requested, GraphicsFormat uploadFormat, int32_t dimension);
// 3D ASTC textures that older Apple GPUs cannot sample are decoded first.
bool ShouldDecompress3D(int32_t dimension, GraphicsFormat format, const MetalUploadTarget& target);
// Bytes of one row of blocks and of one image of a level in a format.
uint32_t GetUploadRowBytes(int32_t width, GraphicsFormat format);
uint64_t GetUploadImageBytes(int32_t width, int32_t height, GraphicsFormat format);

// Where a staged update's region starts in its staging buffer (rows
// `rowPitch` apart, `stagedBytes` in all); false when the region's rows reach
// past a staged row or past the staged bytes.
bool LocateStagedRegion(GraphicsFormat format, uint32_t rowPitch, uint64_t stagedBytes, int32_t sourceX, int32_t sourceY, int32_t width,
                        int32_t height, uint64_t& offset);

// Bytes between the slices of an upload (cube faces, array slices, cubes x 6)
// that splits its data evenly; 0 for one slice.
size_t GetUploadSliceSize(int32_t dimension, size_t size, int32_t depth);
// Whether images of `from` convert into `to` at all, whatever their pixels.
bool CanConvertUploadImage(GraphicsFormat from, GraphicsFormat to, int32_t width, int32_t height);
// Whether the upload would be refused, or leave the id without a texture,
// whatever the device already holds: from the job's fields alone, without
// making anything or logging (the upload itself logs why).
bool IsUploadRefusedByShape(const TextureUploadJob& job, const MetalUploadTarget& target);

// Converts a packed image of `from` into `out`, packed in `to` and sized by the
// caller; false when compressed data cannot be decoded or the formats cannot
// be converted.
bool ConvertUploadImage(const uint8_t* source, int32_t width, int32_t height, GraphicsFormat from, GraphicsFormat to, uint64_t sourceBytes,
                        uint8_t* out);

// Chooses the formats and mip count and makes the texture (the job's fields
// in, `texture` and `created` out). False for an empty size, or for data that
// holds not even the first image of the first slice: nothing is made then.
bool CreateTextureForUpload(MTLDevice& device, TextureUploadJob& job, const MetalUploadTarget& target);
// Copies the job's data into its texture, converting when the formats differ.
// False when the data cannot be converted: the texture must then be dropped.
bool UploadTextureData(const TextureUploadJob& job);
// Asks Metal to lay the new texture out for the GPU (not for PVRTC and ASTC).
void FinishTextureCreation(MetalContext& context, const TextureUploadJob& job, const MetalUploadTarget& target);
// On the upload encoder; the 50th command of a batch commits the batch.
void OptimizeTextureForGPUAccess(MetalContext& context, MTLTexture& texture, const MetalUploadTarget& target);
