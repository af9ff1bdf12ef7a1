/*
 * Turns a TextureUploadJob into a new Metal texture and fills it from the CPU.
 * CreateTextureForUpload picks the upload format and the mip count and writes both, with the
 * texture, back into the job. UploadTextureData reads those fields, so it has to run second;
 * FinishTextureCreation comes last and queues the GPU layout step on the upload encoder.
 * IsUploadRefusedByShape repeats the size, data and format checks ahead of time without making a
 * texture. It shares ChooseUploadPixelFormat and HoldsLessThanFirstImage with the real upload, and
 * a change to one path that bypasses them would make the two disagree.
 */
#include "graphics/metal/MetalTextureUploads.h"

#include <algorithm>
#include <vector>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "files/platform/SystemInfo.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/textures/TextureFormat.h"
#include "graphics/textures/image/ImageDecompression.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// Encoded like MetalUploadTarget::osVersion: 120000 is 12.0.0, and 12.3.1 would be 120301.
constexpr int32_t kOS12 = 120000;
constexpr int32_t kOS13 = 130000;

bool IsCubeDimension(int32_t dimension) { return dimension == kTexDimCube || dimension == kTexDimCubeArray; }

// The format the texture is sampled in: the caps' compatible format, searched
// once more from its alpha twin when the first answer lost the alpha the
// request had, unless the caller takes the first answer. Only alpha counts:
// a decoded or converted format never keeps block compression or packing, and
// searching on from the first answer's fallback would drop its sRGB too.
GraphicsFormat FindSamplingFormat(GraphicsFormat format, uint32_t flags)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsFormat first = caps.GetCompatibleFormat(format, 1u);
    if ((flags & kUploadFirstCompatibleFormat) != 0 || first == kGraphicsFormatNone)
        return first;
    if (!HasAlphaChannel(format) || HasAlphaChannel(first))
        return first;
    // The alpha twin goes through the caps again, because being named in the format table does not
    // make it supported. When there is no twin, or none that is compatible, the first answer
    // stands: the texture loses its alpha but can still be made.
    const GraphicsFormat alternative = GetGraphicsFormatDesc(first).alphaFormat;
    const GraphicsFormat second = alternative != kGraphicsFormatNone ? caps.GetCompatibleFormat(alternative, 1u) : kGraphicsFormatNone;
    return second != kGraphicsFormatNone ? second : first;
}

// The Metal format the texture is made in, and the format its data goes up in.
MTLPixelFormat ChooseUploadPixelFormat(const TextureUploadJob& job, const MetalUploadTarget& target, GraphicsFormat& uploadFormat)
{
    // The caps lookup takes no dimension, so it cannot tell that an ASTC format works in 2D but
    // not in 3D. For that case the search starts from the format's fallback instead of from the
    // source format.
    const bool decompress3D = ShouldDecompress3D(job.dimension, job.sourceFormat, target);
    const GraphicsFormat searched = decompress3D ? GetGraphicsFormatDesc(job.sourceFormat).fallbackFormat : job.sourceFormat;
    const GraphicsFormat sampling = FindSamplingFormat(searched, job.flags);
    // Set before the call, which receives its address and can put another format there; if it
    // leaves the value alone, the data goes up in the sampling format.
    uploadFormat = sampling;
    return MapGraphicsFormatToMetal(sampling, &uploadFormat);
}

// Data that holds less than the first image of the first slice.
bool HoldsLessThanFirstImage(const TextureUploadJob& job, uint64_t& firstImage)
{
    // Missing data is not counted as too little: the result is false and firstImage keeps its old
    // value. A caller that cannot do without data has to test for null itself.
    if (job.data == nullptr)
        return false;
    // With slices, just the first slice's share counts, capped by what is really there. For a
    // sliceSize of 4096 and a dataSize of 1000 this gives 1000, which is too little for a first
    // image of 1024 bytes.
    const uint64_t firstSlice = job.sliceSize != 0 ? std::min<uint64_t>(job.sliceSize, job.dataSize) : job.dataSize;
    firstImage = ComputeImageSize(job.width, job.height, job.sourceFormat);
    return firstSlice < firstImage;
}
}  // namespace

// The divisions round down, so leftover bytes at the end belong to no slice: 6000 bytes of a cube
// give 1000 a face, and 12000 bytes of a cube array of 2 cubes give 12000 / 12 = 1000. A depth of
// zero or less returns 0 instead of dividing by it.
size_t GetUploadSliceSize(int32_t dimension, size_t size, int32_t depth)
{
    switch (dimension)
    {
        case kTexDimCube: return size / 6;
        case kTexDim2DArray: return depth > 0 ? size / size_t(depth) : 0;
        case kTexDimCubeArray: return depth > 0 ? size / (size_t(depth) * 6) : 0;
        default: return 0;
    }
}

// Mirrors the choices of ConvertUploadImage: compressed sources go to the decoder alone, others to
// the blit or else to the substitute kernel. Keep both in step, or an upload accepted here would
// fail halfway through its copy.
bool CanConvertUploadImage(GraphicsFormat from, GraphicsFormat to, int32_t width, int32_t height)
{
    if (IsCompressedGraphicsFormat(from))
        return CanDecompressCompressedImage(from, to, width, height);
    // Without pixels the conversion only looks for its kernel.
    return CanImageBlitCopy(from, to) || ImageConvertSubstitute(ImageReference(from, width, height, 0, nullptr),
                                                                ImageReference(to, width, height, 0, nullptr));
}

bool IsUploadRefusedByShape(const TextureUploadJob& job, const MetalUploadTarget& target)
{
    if (job.width <= 0 || job.height <= 0 || job.depth <= 0)
        return true;
    const bool createEmpty = (job.flags & kUploadCreateEmptyWithoutData) != 0;
    // Asked to make an empty texture, the device keeps one it already has: that depends on what it holds.
    if (createEmpty)
        return false;
    uint64_t firstImage = 0;
    if (job.data == nullptr || HoldsLessThanFirstImage(job, firstImage))
        return true;
    // The job is const here, so the chosen format lives in a local and is dropped afterwards;
    // CreateTextureForUpload makes the same choice again and stores it.
    GraphicsFormat uploadFormat = kGraphicsFormatNone;
    if (ChooseUploadPixelFormat(job, target, uploadFormat) == MTLPixelFormatInvalid)
        return true;
    return uploadFormat != job.sourceFormat && !CanConvertUploadImage(job.sourceFormat, uploadFormat, job.width, job.height);
}

// The caller must have made `out` at least GetUploadImageBytes(width, height, to) long.
// sourceBytes reaches the decoder alone; the uncompressed path reads by row size and height, so
// the caller must also have checked that the whole source image is present, as UploadTextureData
// does.
bool ConvertUploadImage(const uint8_t* source, int32_t width, int32_t height, GraphicsFormat from, GraphicsFormat to, uint64_t sourceBytes,
                        uint8_t* out)
{
    if (IsCompressedGraphicsFormat(from))
        return DecompressCompressedImage(from, to, width, height, source, size_t(sourceBytes), width, height, out);
    // ImageReference takes a mutable pointer, hence the cast; this image is used as a source
    // below.
    const ImageReference sourceImage(from, width, height, int32_t(GetUploadRowBytes(width, from)), const_cast<uint8_t*>(source));
    const ImageReference destination(to, width, height, int32_t(GetUploadRowBytes(width, to)), out);
    if (!CanImageBlitCopy(sourceImage.format, destination.format))
        return ImageConvertSubstitute(sourceImage, destination);
    // The blit takes its destination first, while ImageConvertSubstitute takes its source first.
    // No result is read from it, so reporting success rests on the CanImageBlitCopy test above.
    ImageBlitIfValid(destination, sourceImage, 0);
    return true;
}

MetalUploadTarget GetCurrentMetalUploadTarget()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Filled by position: the order must follow the fields of MetalUploadTarget.
    return {caps.isAppleGPU, caps.gpuFamily, GetOSVersionNumber()};
}

int32_t GetUploadMinimumSize(GraphicsFormat uploadFormat, int32_t dimension)
{
    if (!IsCompressedGraphicsFormat(uploadFormat))
        return 1;
    // The larger side counts for blocks that are not square: 4x4 blocks give 4, 8x5 blocks give 8.
    const int32_t block = int32_t(std::max(GetGraphicsFormatBlockWidth(uploadFormat), GetGraphicsFormatBlockHeight(uploadFormat)));
    if (!IsPVRTCGraphicsFormat(uploadFormat))
        return block;
    const bool twoBitPVRTC = uploadFormat == 112 || uploadFormat == 113 || uploadFormat == 116 || uploadFormat == 117;
    return IsCubeDimension(dimension) && twoBitPVRTC ? 16 : block * 2;
}

int32_t GetUploadMipCount(int32_t width, int32_t height, int32_t depth, int32_t requested, GraphicsFormat uploadFormat, int32_t dimension)
{
    const int32_t minimum = GetUploadMinimumSize(uploadFormat, dimension);
    // Counts the levels smaller than the minimum side. For a minimum of 4 the chain 4, 2, 1 has 3
    // levels, so 2 lie below it; a 256x256 texture asking for 9 levels then gets 7, from 256 down
    // to 4. For a minimum of 1 nothing is taken off. A request that does not exceed the number
    // taken off, zero included, still gives one level.
    const int32_t belowMinimum = CalculateMipMapCount3D(minimum, minimum, 1) - 1;
    const int32_t wanted = requested > belowMinimum ? requested - belowMinimum : 1;
    return std::min(CalculateMipMapCount3D(width, height, depth), wanted);
}

bool ShouldDecompress3D(int32_t dimension, GraphicsFormat format, const MetalUploadTarget& target)
{
    // Both conditions are needed to keep ASTC: family 3 on 12.4 still decodes, and so does family
    // 1 on 13.0. Other GPUs return false here and leave the matter to the caps lookup in
    // FindSamplingFormat.
    return dimension == kTexDim3D && IsASTCGraphicsFormat(format) && target.appleGPU &&
           !(target.gpuFamily >= 2 && target.osVersion >= kOS13);
}

uint32_t GetUploadRowBytes(int32_t width, GraphicsFormat format)
{
    return ComputePackedRowBytes(uint32_t(width), format);
}

bool LocateStagedRegion(GraphicsFormat format, uint32_t rowPitch, uint64_t stagedBytes, int32_t sourceX, int32_t sourceY, int32_t width,
                        int32_t height, uint64_t& offset)
{
    if (sourceX < 0 || sourceY < 0 || width <= 0 || height <= 0)
        return false;
    // Rows as uploads count them: whole blocks compressed, else a row a pixel
    // row (YUV2's 2x2 table blocks included).
    const bool compressed = IsCompressedGraphicsFormat(format);
    const uint32_t blockWidth = compressed ? std::max<uint32_t>(GetGraphicsFormatBlockWidth(format), 1) : 1;
    const uint32_t blockHeight = compressed ? std::max<uint32_t>(GetGraphicsFormatBlockHeight(format), 1) : 1;
    // sourceX is rounded down to the edge of its block before it becomes bytes: with blocks 4
    // wide, 10 becomes 8, so the row starts two blocks in.
    const uint64_t rowStart = uint64_t(GetUploadRowBytes(int32_t(uint32_t(sourceX) / blockWidth * blockWidth), format));
    const uint64_t rowBytes = GetUploadRowBytes(width, format);
    // A partly covered block row still counts as one: 6 pixel rows in blocks 4 high are (6 + 3) /
    // 4 = 2 rows.
    const uint64_t rows = (uint64_t(height) + blockHeight - 1) / blockHeight;
    offset = rowStart + uint64_t(rowPitch) * (uint64_t(sourceY) / blockHeight);
    // The last row needs its own bytes, not a full pitch, so a buffer ending right after the
    // region passes. With a pitch of 256, a row start of 32, 64 bytes a row and 3 rows from the
    // top, the region needs 32 + 512 + 64 = 608 bytes. `offset` is already written when this test
    // fails, so it has no meaning without a true result.
    return rowStart + rowBytes <= rowPitch && offset + (rows - 1) * rowPitch + rowBytes <= stagedBytes;
}

uint64_t GetUploadImageBytes(int32_t width, int32_t height, GraphicsFormat format)
{
    // Uncompressed formats (YUV names 2x2 blocks) keep a row a pixel row.
    const uint32_t blockHeight = IsCompressedGraphicsFormat(format) ? std::max<uint32_t>(GetGraphicsFormatBlockHeight(format), 1) : 1;
    // Widened before the multiplication, since the product can outgrow 32 bits: rows of 262144
    // bytes times 16384 rows are exactly 2^32.
    return uint64_t(GetUploadRowBytes(width, format)) * ((uint32_t(height) + blockHeight - 1) / blockHeight);
}

bool CreateTextureForUpload(MTLDevice& device, TextureUploadJob& job, const MetalUploadTarget& target)
{
    const bool decompress3D = ShouldDecompress3D(job.dimension, job.sourceFormat, target);
    const bool compressed = IsCompressedGraphicsFormat(job.sourceFormat);
    // This is just a warning and decides nothing; ChooseUploadPixelFormat picks the replacement on
    // its own. 3D ASTC is tested apart, because the support query is not told the dimension.
    if (decompress3D || (compressed && !GetGraphicsCaps().IsFormatSupported(job.sourceFormat, GraphicsFormatUsage(0), 0)))
        PrintToConsole("WARNING: %s format is not supported, decompressing texture\n", GetGraphicsFormatString(job.sourceFormat).c_str());
    if (job.width <= 0 || job.height <= 0 || job.depth <= 0)
        return false;
    // Such data would copy nothing into a texture of the full size it claims,
    // which would then replace the id's own.
    uint64_t firstImage = 0;
    if (HoldsLessThanFirstImage(job, firstImage))
    {
        LogFormat(kLogError, "Metal: texture upload data of %zu bytes holds not even its first image of %llu bytes; nothing is created\n",
                  job.dataSize, static_cast<unsigned long long>(firstImage));
        return false;
    }

    GraphicsFormat uploadFormat = kGraphicsFormatNone;
    const MTLPixelFormat pixelFormat = ChooseUploadPixelFormat(job, target, uploadFormat);
    job.uploadFormat = uploadFormat;
    // The requested count is replaced in place, so running this twice on one job would cut it
    // twice: 9 levels become 7, then 5, for a 256x256 texture of 4x4 blocks. Depth is passed on
    // for 3D alone, as array slices do not shrink from level to level.
    job.mipCount = GetUploadMipCount(job.width, job.height, job.dimension == kTexDim3D ? job.depth : 1, job.mipCount, uploadFormat,
                                     job.dimension);

    TextureDescriptorParams params;
    params.width = job.width;
    params.height = job.height;
    params.depthOrSlices = job.depth;
    params.mipCount = job.mipCount;
    params.dimension = job.dimension;
    params.pixelFormat = pixelFormat;
    params.usage = MTLTextureUsageShaderRead;
    // The data is written by the CPU, so the texture must be CPU-visible on
    // every GPU: private storage would refuse replaceRegion and lose it.
    params.resourceOptions = MTLResourceOptions(MTLStorageModeShared) << MTLResourceStorageModeShift;
    MTLTextureDescriptor descriptor;
    FillTextureDescriptor(device, descriptor, params);
    job.texture = NewTextureFromDescriptor(device, descriptor, false);
    // Set even when the device returned no texture. UploadTextureData and FinishTextureCreation
    // both test the pointer and do nothing for null.
    job.created = true;
    return true;
}

bool UploadTextureData(const TextureUploadJob& job)
{
    // Nothing to copy counts as success: a texture made without data is kept as it is.
    if (job.texture == nullptr || job.data == nullptr)
        return true;
    MTLTexture& texture = *job.texture;
    const bool convert = job.sourceFormat != job.uploadFormat;
    const bool pvrtc = IsPVRTCGraphicsFormat(job.uploadFormat);
    std::vector<uint8_t> converted;
    // Sized once for level 0, the largest image; smaller levels reuse the front of the buffer.
    if (convert)
        converted.resize(size_t(GetUploadImageBytes(job.width, job.height, job.uploadFormat)));
    // Slices and levels are counted on the texture, not taken from the job, so the loops stay
    // within what was really made.
    const uint32_t slices = GetTextureSliceCount(texture);
    const int32_t levels = int32_t(texture.mipmapLevelCount());
    for (uint32_t slice = 0; slice < slices; ++slice)
    {
        // Restarted from the slice number and not carried over from the slice before: the texture
        // may have fewer levels than the data, and the small levels left out would otherwise shift
        // every later slice.
        uint64_t offset = uint64_t(job.sliceSize) * slice;
        // A slice's levels lie within its own bytes.
        const uint64_t end = job.sliceSize != 0 ? std::min<uint64_t>(offset + job.sliceSize, job.dataSize) : job.dataSize;
        for (int32_t level = 0; level < levels; ++level)
        {
            const int32_t w = std::max(job.width >> level, 1);
            const int32_t h = std::max(job.height >> level, 1);
            // Just 3D textures have layers here, halved per level: a depth of 8 has 2 at level 2.
            // Array slices and cube faces are handled by the outer loop.
            const int32_t layers = std::max((job.dimension == kTexDim3D ? job.depth : 1) >> level, 1);
            // As the engine stores levels: PVRTC keeps at least two blocks a side.
            const uint64_t sourceImageBytes = ComputeImageSize(w, h, job.sourceFormat);
            // PVRTC blocks are not stored in rows, and Metal expects zero for both strides.
            const uint32_t rowBytes = pvrtc ? 0 : GetUploadRowBytes(w, job.uploadFormat);
            const uint64_t imageBytes = pvrtc ? 0 : GetUploadImageBytes(w, h, job.uploadFormat);
            for (int32_t layer = 0; layer < layers; ++layer)
            {
                // Running out of data ends the whole upload, later slices included, but still
                // returns true so that the caller keeps what was copied.
                if (offset + sourceImageBytes > end)
                {
                    LogFormat(kLogError, "Metal: texture upload data of %zu bytes ends before level %d of slice %u; the rest is not copied\n",
                              job.dataSize, level, slice);
                    return true;
                }
                const uint8_t* source = job.data + offset;
                const void* bytes = source;
                if (convert)
                {
                    if (!ConvertUploadImage(source, w, h, job.sourceFormat, job.uploadFormat, sourceImageBytes, converted.data()))
                    {
                        LogFormat(kLogError, "Metal: texture data in %s cannot be converted to %s; the texture is not uploaded\n",
                                  GetGraphicsFormatString(job.sourceFormat).c_str(), GetGraphicsFormatString(job.uploadFormat).c_str());
                        return false;
                    }
                    bytes = converted.data();
                }
                // A 3D layer is addressed by the region's z origin, an array slice or cube face by
                // the slice argument.
                texture.replaceRegion(MTLRegionMake3D(0, 0, NSUInteger(layer), NSUInteger(w), NSUInteger(h), 1), NSUInteger(level), slice,
                                      bytes, rowBytes, NSUInteger(imageBytes));
                // Advances by the source image's size, since the data stays in its source format
                // even when a converted copy was uploaded.
                offset += sourceImageBytes;
            }
        }
    }
    return true;
}

void OptimizeTextureForGPUAccess(MetalContext& context, MTLTexture& texture, const MetalUploadTarget& target)
{
    if (target.osVersion < kOS12)
        return;
    MTLBlitCommandEncoder* encoder = context.GetUploadEncoder();
    // Without an encoder the texture stays usable; it just keeps the layout the CPU copy left.
    if (encoder == nullptr)
        return;
    encoder->optimizeContentsForGPUAccess(&texture);
    // Counting comes after encoding because it can commit the batch; the encoder must not be used
    // past this call.
    context.CountUploadCopy();
}

void FinishTextureCreation(MetalContext& context, const TextureUploadJob& job, const MetalUploadTarget& target)
{
    // Tests the upload format, not the source's: an ASTC source that was decoded to an
    // uncompressed format is still optimized.
    if (job.texture == nullptr || IsPVRTCGraphicsFormat(job.uploadFormat) || IsASTCGraphicsFormat(job.uploadFormat))
        return;
    OptimizeTextureForGPUAccess(context, *job.texture, target);
}
