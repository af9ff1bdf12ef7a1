// The device's texture uploads: whole textures through MetalTextureUploads,
// rectangles through scratch memory and the frame's blit encoder.

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/MetalTextureUploads.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
constexpr NSUInteger kBlitOptionRowLinearPVRTC = 4;

// Whether the rectangle lies in the level; compressed levels span whole blocks.
bool RectangleFitsLevel(const MTLTexture& texture, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t blockWidth,
                        uint32_t blockHeight)
{
    if (mip < 0 || NSUInteger(mip) >= texture.mipmapLevelCount() || x < 0 || y < 0)
        return false;
    const auto blocksUp = [](NSUInteger size, uint32_t block) { return (std::max<NSUInteger>(size, 1) + block - 1) / block * block; };
    return uint64_t(x) + uint64_t(width) <= blocksUp(texture.width() >> mip, blockWidth) &&
           uint64_t(y) + uint64_t(height) <= blocksUp(texture.height() >> mip, blockHeight);
}

bool HasSameTexelLayout(GraphicsFormat a, GraphicsFormat b)
{
    return GetGraphicsFormatBlockSize(a) == GetGraphicsFormatBlockSize(b) && GetGraphicsFormatBlockWidth(a) == GetGraphicsFormatBlockWidth(b) &&
           GetGraphicsFormatBlockHeight(a) == GetGraphicsFormatBlockHeight(b);
}

// Levels are measured in a compressed format's blocks, else in pixels: YUV2's
// table entry names 2x2 blocks, but its levels and rows count pixels.
uint32_t LevelBlockWidth(GraphicsFormat format)
{
    return IsCompressedGraphicsFormat(format) ? std::max<uint32_t>(GetGraphicsFormatBlockWidth(format), 1) : 1;
}
uint32_t LevelBlockHeight(GraphicsFormat format)
{
    return IsCompressedGraphicsFormat(format) ? std::max<uint32_t>(GetGraphicsFormatBlockHeight(format), 1) : 1;
}
}  // namespace

void GfxDeviceMetal::UploadTextureCommon(TextureID id, int32_t dimension, GraphicsFormat format, const void* data, size_t size,
                                         size_t sliceSize, int32_t width, int32_t height, int32_t depth, int32_t mipCount, uint32_t flags)
{
    if (m_MetalDevice == nullptr)
        return;
    if ((flags & kUploadCreateEmptyWithoutData) != 0 && (data != nullptr || GetLiveTextureVersion(id, GetVersionCounter()) != nullptr))
        return;
    TextureUploadJob job;
    job.id = id;
    job.data = static_cast<const uint8_t*>(data);
    job.dataSize = size;
    job.sliceSize = sliceSize;
    job.width = width;
    job.height = height;
    job.depth = depth;
    job.mipCount = mipCount;
    job.dimension = dimension;
    job.sourceFormat = format;
    job.flags = flags;
    const MetalUploadTarget target = GetCurrentMetalUploadTarget();
    if (!CreateTextureForUpload(*m_MetalDevice, job, target))
        return;
    // A texture the GPU could not make must not replace the one the id holds.
    if (job.texture == nullptr)
    {
        LogFormat(kLogError, "Metal: no texture in %s could be made; the texture is not uploaded\n", GetGraphicsFormatString(format).c_str());
        return;
    }
    if ((flags & kUploadCreateEmptyWithoutData) == 0)
    {
        if (data == nullptr || !UploadTextureData(job))
            return;
    }
    FinishTextureCreation(m_Context, job, target);
    if (job.created)
        if (TextureMetal* record = GetOrCreateTextureVersion(id, kTextureVersionReplaceObject, GetVersionCounter()))
            SetTextureObject(*record, job.texture);
}

bool GfxDeviceMetal::RefusesTextureUpload(const TextureUploadShape& shape) const
{
    if (m_MetalDevice == nullptr)
        return true;
    TextureUploadJob job;
    // Only its presence is looked at.
    job.data = shape.hasData ? reinterpret_cast<const uint8_t*>(&shape) : nullptr;
    job.dataSize = shape.size;
    job.sliceSize = GetUploadSliceSize(shape.dimension, shape.size, shape.depth);
    job.width = shape.width;
    job.height = shape.height;
    job.depth = shape.depth;
    job.mipCount = shape.mipCount;
    job.dimension = shape.dimension;
    job.sourceFormat = shape.format;
    job.flags = shape.flags;
    return IsUploadRefusedByShape(job, GetCurrentMetalUploadTarget());
}

void GfxDeviceMetal::UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                                     GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    if (width == 0 || height == 0)
        return;
    // A cube's six faces split the data evenly, as in the cube upload: with no
    // slice size every face would be read from the first face's bytes.
    UploadTextureCommon(texture, dimension, format, data, size, GetUploadSliceSize(dimension, size, 1), width, height, 1, mipCount, flags);
}

// In the interface's upload calls `size` is the byte size of all the data and
// `faceSize` the side of a face; the slices split the data evenly.
void GfxDeviceMetal::UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format,
                                       int32_t mipCount, uint32_t flags)
{
    UploadTextureCommon(texture, kTexDimCube, format, data, size, GetUploadSliceSize(kTexDimCube, size, 1), faceSize, faceSize, 1, mipCount,
                        flags);
}

void GfxDeviceMetal::UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                     GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    UploadTextureCommon(texture, kTexDim3D, format, data, size, 0, width, height, depth, mipCount, flags);
}

void GfxDeviceMetal::UploadTexture2DArray(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                          GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    UploadTextureCommon(texture, kTexDim2DArray, format, data, size, GetUploadSliceSize(kTexDim2DArray, size, depth), width, height, depth,
                        mipCount, flags);
}

void GfxDeviceMetal::UploadTextureCubeArray(TextureID texture, const void* data, size_t size, int32_t faceSize, int32_t cubeCount,
                                            GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    UploadTextureCommon(texture, kTexDimCubeArray, format, data, size, GetUploadSliceSize(kTexDimCubeArray, size, cubeCount), faceSize, faceSize,
                        cubeCount, mipCount, flags);
}

void GfxDeviceMetal::UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y,
                                                      int32_t width, int32_t height, GraphicsFormat format)
{
    // The write's version is made only once the copy is sure: one made for an
    // id without a texture would stay behind as an empty record.
    const TextureMetal* live = GetLiveTextureVersion(texture, GetVersionCounter());
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    if (live == nullptr || live->texture == nullptr || memory == nullptr || data == nullptr || width <= 0 || height <= 0)
        return;
    const std::shared_ptr<MTLTexture> destination = live->texture;
    const uint32_t blockBytes = GetGraphicsFormatBlockSize(format);
    const uint32_t blockWidth = std::max<uint32_t>(GetGraphicsFormatBlockWidth(format), 1);
    const uint32_t blockHeight = std::max<uint32_t>(GetGraphicsFormatBlockHeight(format), 1);
    // The blit writes wherever it is told: outside the level that is memory of something else.
    // The level is measured in what the texture holds: blocks decoded on creation are pixels.
    GraphicsFormat levelFormat = MapMetalToGraphicsFormat(destination->pixelFormat());
    if (levelFormat == kGraphicsFormatNone)
        levelFormat = format;
    if (!RectangleFitsLevel(*destination, mip, x, y, width, height, LevelBlockWidth(levelFormat), LevelBlockHeight(levelFormat)))
    {
        LogFormat(kLogError, "Metal: texture update of %dx%d at (%d, %d) does not fit mip level %d; nothing is copied\n", width, height, x, y,
                  mip);
        return;
    }
    // Uncompressed data keeps a row a pixel row: YUV2's table entry names 2x2
    // blocks, but its rows are two bytes a pixel, as creation reads them.
    const bool compressed = IsCompressedGraphicsFormat(format);
    const uint64_t rowBytes =
        compressed ? (uint64_t(width) + blockWidth - 1) / blockWidth * blockBytes : uint64_t(GetUploadRowBytes(width, format));
    const uint64_t length = compressed ? (uint64_t(height) + blockHeight - 1) / blockHeight * rowBytes : uint64_t(height) * rowBytes;
    if (size < length)
    {
        LogFormat(kLogError, "Metal: texture update of %dx%d needs %llu bytes but was given %zu; nothing is copied\n", width, height,
                  static_cast<unsigned long long>(length), size);
        return;
    }
    // A texture made in another format than its data's (RGB data in RGBA, formats
    // the GPU cannot sample) takes the rectangle converted, as its creation did.
    const MTLPixelFormat pixelFormat = destination->pixelFormat();
    GraphicsFormat uploadFormat = format;
    if (MapGraphicsFormatToMetal(format, &uploadFormat) != pixelFormat)
        uploadFormat = MapMetalToGraphicsFormat(pixelFormat);
    if (uploadFormat == kGraphicsFormatNone)
    {
        LogFormat(kLogError, "Metal: texture update in %s cannot be converted for its texture; nothing is copied\n",
                  GetGraphicsFormatString(format).c_str());
        return;
    }
    const bool convert = uploadFormat != format;
    const uint64_t uploadRowBytes = convert ? GetUploadRowBytes(width, uploadFormat) : rowBytes;
    const uint64_t uploadLength = convert ? GetUploadImageBytes(width, height, uploadFormat) : length;
    MetalScratchBufferArea piece;
    memory->scratch.Allocate(uploadLength, &piece, std::max<uint64_t>(GetGraphicsFormatBlockSize(uploadFormat), 64));
    if (piece.buffer == nullptr || piece.Data() == nullptr)
        return;
    if (!convert)
    {
        std::memcpy(piece.Data(), data, size_t(length));
    }
    else if (!ConvertUploadImage(static_cast<const uint8_t*>(data), width, height, format, uploadFormat, length, piece.Data()))
    {
        LogFormat(kLogError, "Metal: texture update in %s cannot be converted for its texture; nothing is copied\n",
                  GetGraphicsFormatString(format).c_str());
        return;
    }

    EndCurrentRenderPass(kMetalCommitNoWait);
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (encoder == nullptr || GetOrCreateTextureVersion(texture, kTextureVersionWriteContents, GetVersionCounter()) == nullptr)
        return;
    encoder->copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
        piece.buffer.get(), piece.offset, uploadRowBytes, uploadLength, MTLSizeMake(NSUInteger(width), NSUInteger(height), 1),
        destination.get(), 0, NSUInteger(mip), MTLOriginMake(NSUInteger(x), NSUInteger(y), 0),
        IsPVRTCGraphicsFormat(uploadFormat) ? kBlitOptionRowLinearPVRTC : 0);
}

int32_t GfxDeviceMetal::UpdateTextureSubData(TextureID texture, const TextureUpdateRegion& region)
{
    const TextureMetal* record = GetTextureVersion(texture, ~uint64_t(0));
    if (m_MetalDevice == nullptr || record == nullptr || record->texture == nullptr || region.width <= 0 || region.height <= 0)
        return 0;
    // The staged bytes are copied as they are, so they take the format the texture holds.
    const GraphicsFormat format = MapMetalToGraphicsFormat(record->texture->pixelFormat());
    // Rows as the upload packs them: YUV2 is two bytes a pixel, not 2x2 blocks.
    const uint32_t rowPitch = GetUploadRowBytes(region.width, format);
    if (rowPitch == 0)
        return 0;
    std::shared_ptr<MTLBuffer> buffer = NewMetalBuffer(*m_MetalDevice, nullptr, uint64_t(rowPitch) * uint64_t(region.height), 0);
    if (buffer == nullptr)
        return 0;
    const int32_t id = AllocateTextureUpdateId();
    m_TextureUpdates[id] = {std::move(buffer), rowPitch, format};
    return id;
}

void GfxDeviceMetal::ForgetTextureUpdate(int32_t updateId) { m_TextureUpdates.erase(updateId); }

TextureUpdateMapping GfxDeviceMetal::BeginTextureUpdate(int32_t updateId)
{
    const auto found = m_TextureUpdates.find(updateId);
    if (found == m_TextureUpdates.end() || found->second.buffer == nullptr)
        return {};
    const TextureUpdate& update = found->second;
    return {update.buffer->contents(), update.rowPitch, uint32_t(update.buffer->length())};
}

void GfxDeviceMetal::EndTextureUpdate(int32_t updateId, const TextureUpdateRegion* regions, int32_t count)
{
    if (regions == nullptr || updateId == 0 || count <= 0)
        return;
    const auto found = m_TextureUpdates.find(updateId);
    if (found == m_TextureUpdates.end() || found->second.buffer == nullptr)
        return;
    const TextureUpdate& update = found->second;
    const uint32_t blockWidth = LevelBlockWidth(update.format), blockHeight = LevelBlockHeight(update.format);
    const uint64_t stagedBytes = update.buffer->length();
    EndCurrentRenderPass(kMetalCommitNoWait);
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (encoder == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        const TextureUpdateRegion& region = regions[i];
        if (region.texture == 0)
            continue;
        // As for rectangles: the write's version only once the region is sure.
        const TextureMetal* record = GetLiveTextureVersion(region.texture, GetVersionCounter());
        if (record == nullptr || record->texture == nullptr)
            continue;
        // The regions come from the caller: a rectangle outside the staged
        // rows or the destination level would read or write foreign memory.
        uint64_t offset = 0;
        if (region.destinationSlice < 0 || uint32_t(region.destinationSlice) >= GetTextureSliceCount(*record->texture) ||
            !LocateStagedRegion(update.format, update.rowPitch, stagedBytes, region.sourceX, region.sourceY, region.width, region.height, offset) ||
            !RectangleFitsLevel(*record->texture, region.destinationMip, region.destinationX, region.destinationY, region.width, region.height,
                                blockWidth, blockHeight))
            continue;
        // The staged bytes are texels of the update's format: Metal reads them in
        // the destination's, rows of it apart, which another layout misreads or overruns.
        const GraphicsFormat destinationFormat = MapMetalToGraphicsFormat(record->texture->pixelFormat());
        if (!HasSameTexelLayout(destinationFormat, update.format))
        {
            LogFormat(kLogError, "Metal: texture update region into a texture in %s cannot take staged texels in %s; nothing is copied\n",
                      GetGraphicsFormatString(destinationFormat).c_str(), GetGraphicsFormatString(update.format).c_str());
            continue;
        }
        const std::shared_ptr<MTLTexture> destination = record->texture;
        if (GetOrCreateTextureVersion(region.texture, kTextureVersionWriteContents, GetVersionCounter()) == nullptr)
            continue;
        encoder->copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
            update.buffer.get(), offset, update.rowPitch, 0, MTLSizeMake(NSUInteger(region.width), NSUInteger(region.height), 1),
            destination.get(), NSUInteger(region.destinationSlice), NSUInteger(region.destinationMip),
            MTLOriginMake(NSUInteger(region.destinationX), NSUInteger(region.destinationY), 0), 0);
    }
    m_Context.EndBlitEncoder();
}
