/*
 * Turns Metal's copies, fills and mipmap generation into Vulkan transfer commands on the command
 * buffer being recorded. A copy first passes the checks on its arguments, then takes a barrier
 * through between(), has its resources retained through keep() and is recorded, so one refused by
 * those checks logs an error and leaves the recording as it was. Rectangles of texels go through
 * the helpers at the top, which test the buffer's layout and convert Metal's byte pitches into
 * Vulkan's regions. Images are used in the general layout throughout, so no layout transitions are
 * recorded. Commands that write a texture end by reporting it to the command buffer, which tracks
 * the surface behind it.
 */
#include "sdk/apple/metal/vulkan/BlitEncoder.h"

#include <algorithm>
#include <vector>

#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/CommandQueue.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

namespace {

// One region between a buffer and a level of the texture. The pitches are divided without a
// remainder check, so bufferHolds has to pass first, and bufferImageCopies deals with image
// pitches that are not whole rows.
VkBufferImageCopy bufferImageCopy(const Texture& texture, NSUInteger offset, NSUInteger bytesPerRow,
                                  NSUInteger bytesPerImage, MTLSize size, NSUInteger slice, NSUInteger level,
                                  MTLOrigin origin) {
  const PixelFormatInfo& info = texture.formatInfo();
  const bool is3D = texture.textureType() == MTLTextureType3D;
  VkBufferImageCopy copy{};
  copy.bufferOffset = offset;
  // Vulkan wants the row pitch in texels, Metal gives it in bytes. With 8-byte blocks of 4x4
  // texels, 256 bytes are 32 blocks, so 128 texels.
  copy.bufferRowLength = uint32_t(bytesPerRow / info.bytesPerBlock * info.blockSize);
  // The distance between images, in rows of texels: 4096 bytes an image at 256 bytes a row are 16
  // rows of blocks, 64 texels with 4x4 blocks. Zero makes Vulkan take the images as tightly
  // packed, and the test also keeps a zero pitch out of the division.
  copy.bufferImageHeight = bytesPerImage && bytesPerRow ? uint32_t(bytesPerImage / bytesPerRow * info.blockSize) : 0;
  // A 3D texture has planes but a single array layer, so its layer is 0 and the origin's z selects
  // the plane. For other types the slice selects the layer and z stays 0.
  copy.imageSubresource = texture.layers(level, is3D ? 0 : slice);
  copy.imageOffset = {int32_t(origin.x), int32_t(origin.y), int32_t(is3D ? origin.z : 0)};
  copy.imageExtent = texture.texelExtent(origin, size, level);
  return copy;
}

// The device counts an image in whole rows: planes that lie some other number
// of bytes apart are copied one region each.
std::vector<VkBufferImageCopy> bufferImageCopies(const Texture& texture, NSUInteger offset, NSUInteger bytesPerRow,
                                                 NSUInteger bytesPerImage, MTLSize size, NSUInteger slice,
                                                 NSUInteger level, MTLOrigin origin) {
  const VkBufferImageCopy copy =
      bufferImageCopy(texture, offset, bytesPerRow, bytesPerImage, size, slice, level, origin);
  // The depth is tested first, so the remainder is taken only for copies of several planes. With
  // 256 bytes a row, 1024 bytes an image are 4 whole rows and one region does; 1000 bytes leave a
  // remainder of 232, so the planes are split into regions at offsets 0, 1000, 2000 and so on.
  if (size.depth <= 1 || bytesPerImage % bytesPerRow == 0) return {copy};
  std::vector<VkBufferImageCopy> planes(size.depth, copy);
  for (NSUInteger z = 0; z < size.depth; ++z) {
    planes[z].bufferOffset = offset + z * bytesPerImage;
    // A region of one plane never steps to a next image, so the image height that could not be
    // expressed is dropped.
    planes[z].bufferImageHeight = 0;
    // Added to the z already there, so a copy that starts at plane 5 goes on with planes 6 and 7.
    planes[z].imageOffset.z += int32_t(z);
    planes[z].imageExtent.depth = 1;
  }
  return planes;
}

// Ranges are half open, so neighbours do not overlap: 0 to 4 and 4 to 8 give 4 < 4, which is
// false. The sums are not checked for overflow, so callers test the bounds of both ranges first.
bool overlap(NSUInteger a, NSUInteger aLength, NSUInteger b, NSUInteger bLength) { return a < b + bLength && b < a + aLength; }

// Whether the rows and images of a copy's texels lie in the buffer, apart from
// each other. The last row needs only its own texels, not a whole row pitch.
bool bufferHolds(const Texture& texture, const MTLBuffer& buffer, NSUInteger offset, NSUInteger bytesPerRow,
                 NSUInteger bytesPerImage, MTLSize size) {
  const PixelFormatInfo& info = texture.formatInfo();
  // Counts rows of blocks, rounding a partial one up: a height of 5 with blocks of 4 gives (5 + 3)
  // / 4 = 2.
  const NSUInteger rows = (size.height + info.blockSize - 1) / info.blockSize;
  const NSUInteger depth = std::max<NSUInteger>(size.depth, 1);
  const NSUInteger row = texture.rowBytes(size.width);
  // Offset and pitches must be whole blocks, or the conversion to texels would drop bytes. The
  // image pitch matters only when there is a second image. It is divided by the rows instead of
  // multiplying the row pitch, which cannot overflow, and rows == 0 is refused earlier in the same
  // condition, so the division is never by zero.
  if (offset % info.bytesPerBlock != 0 || bytesPerRow < row || bytesPerRow % info.bytesPerBlock != 0 || rows == 0 ||
      (depth > 1 && (bytesPerImage / rows < bytesPerRow || bytesPerImage % info.bytesPerBlock != 0)))
    return false;
  NSUInteger images = 0, lastRows = 0, span = 0;
  // The span is the full images before the last, the full rows before the last, and one bare row.
  // Three rows of 40 bytes at a pitch of 64 need 2 * 64 + 40 = 168 bytes, not 192. An overflow in
  // any step refuses the copy instead of wrapping to a small span that would seem to fit.
  return !__builtin_mul_overflow(bytesPerImage, depth - 1, &images) &&
         !__builtin_mul_overflow(bytesPerRow, rows - 1, &lastRows) && !__builtin_add_overflow(images, lastRows, &span) &&
         !__builtin_add_overflow(span, row, &span) && fitsWithin(offset, span, buffer.length());
}

}  // namespace

// A template so that retain() picks its buffer or texture overload from the static type of each
// argument. Those overloads hold the object only if the command buffer was made to retain
// references.
template <class Source, class Destination>
void BlitEncoder::keep(Source* source, Destination* destination) {
  commandBuffer_->retain(source);
  commandBuffer_->retain(destination);
}

// Call once before recording a command. The first command needs no barrier here, because
// beginEncoder() recorded a full one when the encoder was opened.
void BlitEncoder::between() {
  if (copied_) fullBarrier(cmd_);
  copied_ = true;
}

// Offsets that are not in 4-byte units are logged but still copied, unlike the other findings
// here, which refuse the copy.
void BlitEncoder::copyFromBufferSourceOffsetToBufferDestinationOffsetSize(MTLBuffer* source, NSUInteger sourceOffset,
                                                                        MTLBuffer* destination,
                                                                        NSUInteger destinationOffset, NSUInteger size) {
  if (refusedAfterEnd(__func__)) return;
  // A size of 0 is refused as well, since Vulkan does not allow an empty copy region.
  if (!source || !destination || size == 0 || !fitsWithin(sourceOffset, size, source->length()) ||
      !fitsWithin(destinationOffset, size, destination->length()))
    return logError("buffer copy of %lu bytes is outside its buffers", size);
  // Vulkan does not allow the source and destination regions of a buffer copy to share bytes. Both
  // ranges have passed the bounds check by now, so the sums inside overlap() stay within the
  // buffer's length.
  if (source == destination && overlap(sourceOffset, size, destinationOffset, size))
    return logError("buffer copy of %lu bytes overlaps itself", size);
  // Metal copies between buffers in 4-byte units; Vulkan takes any bytes, so the copy still runs.
  if ((sourceOffset | destinationOffset | size) % 4 != 0)
    logError("buffer copy of %lu bytes from offset %lu to offset %lu is not in 4-byte units", size, sourceOffset,
             destinationOffset);
  between();
  keep(source, destination);
  VkBufferCopy region{sourceOffset, destinationOffset, size};
  vkCmdCopyBuffer(cmd_, static_cast<Buffer*>(source)->handle(), static_cast<Buffer*>(destination)->handle(), 1, &region);
}

// The trailing options argument is not read.
void BlitEncoder::copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
    MTLBuffer* source, NSUInteger sourceOffset, NSUInteger sourceBytesPerRow, NSUInteger sourceBytesPerImage,
    MTLSize sourceSize, MTLTexture* destination, NSUInteger destinationSlice, NSUInteger destinationLevel,
    MTLOrigin destinationOrigin, NSUInteger) {
  if (refusedAfterEnd(__func__)) return;
  if (!source || !destination) return logError("buffer-to-texture copy without a buffer or texture");
  auto* texture = static_cast<Texture*>(destination);
  // A buffer holds one value a texel: samples are copied between textures only.
  if (texture->sampleCount() != 1)
    return logError("buffer-to-texture copy into a texture of %lu samples a texel is not possible",
                    texture->sampleCount());
  // Both sides are tested with the same size: the texture for its level, slice and origin, the
  // buffer for the pitches. The order matters to bufferImageCopies below, which divides by a row
  // pitch that bufferHolds has found large enough for a row.
  if (!texture->holds(destinationOrigin, sourceSize, destinationLevel, destinationSlice) ||
      !bufferHolds(*texture, *source, sourceOffset, sourceBytesPerRow, sourceBytesPerImage, sourceSize))
    return logError("buffer-to-texture copy of %lux%lu texels at level %lu, slice %lu with %lu bytes per row from "
                    "offset %lu does not fit its buffer or texture",
                    sourceSize.width, sourceSize.height, destinationLevel, destinationSlice, sourceBytesPerRow,
                    sourceOffset);
  between();
  keep(source, destination);
  // Usually one region; one a plane if the image pitch is not a whole number of rows. All go into
  // a single command, so they need no barriers among themselves.
  const std::vector<VkBufferImageCopy> copies =
      bufferImageCopies(*texture, sourceOffset, sourceBytesPerRow, sourceBytesPerImage, sourceSize, destinationSlice,
                        destinationLevel, destinationOrigin);
  vkCmdCopyBufferToImage(cmd_, static_cast<Buffer*>(source)->handle(), texture->image(), VK_IMAGE_LAYOUT_GENERAL,
                         uint32_t(copies.size()), copies.data());
  // Adds the texture's surface, if it has one, to those that commit() marks as being written by
  // the GPU.
  commandBuffer_->writes(texture);
}

// Checks run from the cheapest rule to the most specific: bounds, sample counts, formats, then
// overlap. Nothing is recorded until the last of them has passed.
void BlitEncoder::copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
    MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
    MTLTexture* destination, NSUInteger destinationSlice, NSUInteger destinationLevel, MTLOrigin destinationOrigin) {
  if (refusedAfterEnd(__func__)) return;
  if (!source || !destination) return logError("texture copy without a source or destination");
  auto* from = static_cast<Texture*>(source);
  auto* to = static_cast<Texture*>(destination);
  // The one size given is applied at both origins, so the rectangle has to lie in both levels.
  if (!from->holds(sourceOrigin, sourceSize, sourceLevel, sourceSlice) ||
      !to->holds(destinationOrigin, sourceSize, destinationLevel, destinationSlice))
    return logError("texture copy of %lux%lu texels from level %lu, slice %lu to level %lu, slice %lu does not fit "
                    "its textures",
                    sourceSize.width, sourceSize.height, sourceLevel, sourceSlice, destinationLevel, destinationSlice);
  // Samples are copied one for one: no copy takes texels between textures of other sample counts.
  if (from->sampleCount() != to->sampleCount())
    return logError("texture copy from %lu samples a texel into %lu is not possible", from->sampleCount(),
                    to->sampleCount());
  // Texels are copied as they are stored: other sizes, blocks or aspects would read and
  // write past the regions the bounds checks passed.
  const PixelFormatInfo &fromFormat = from->formatInfo(), &toFormat = to->formatInfo();
  // Formats need not be equal, only alike in storage: two formats of 4 bytes a texel and the same
  // aspect pass, and the bits are copied without conversion.
  if (fromFormat.bytesPerBlock != toFormat.bytesPerBlock || fromFormat.blockSize != toFormat.blockSize ||
      fromFormat.aspect != toFormat.aspect)
    return logError("texture copy from pixel format %lu into pixel format %lu is not possible", from->pixelFormat(),
                    to->pixelFormat());
  // Each side decides for itself between slice and z, so a slice of an array can be copied into a
  // plane of a 3D texture and back.
  const bool from3D = from->textureType() == MTLTextureType3D, to3D = to->textureType() == MTLTextureType3D;
  VkImageCopy copy{};
  copy.srcSubresource = from->layers(sourceLevel, from3D ? 0 : sourceSlice);
  copy.srcOffset = {int32_t(sourceOrigin.x), int32_t(sourceOrigin.y), int32_t(from3D ? sourceOrigin.z : 0)};
  copy.dstSubresource = to->layers(destinationLevel, to3D ? 0 : destinationSlice);
  copy.dstOffset = {int32_t(destinationOrigin.x), int32_t(destinationOrigin.y), int32_t(to3D ? destinationOrigin.z : 0)};
  // The same size can give different extents on the two sides when a compressed level ends inside
  // a block. The smaller one is put into the region; the test further down compares the two again
  // to choose the path.
  const VkExtent3D fromExtent = from->texelExtent(sourceOrigin, sourceSize, sourceLevel);
  const VkExtent3D toExtent = to->texelExtent(destinationOrigin, sourceSize, destinationLevel);
  copy.extent = {std::min(fromExtent.width, toExtent.width), std::min(fromExtent.height, toExtent.height),
                 fromExtent.depth};
  // Views share their parent's image, so the same level and layer of one image is the same texels.
  if (from->image() == to->image() && copy.srcSubresource.mipLevel == copy.dstSubresource.mipLevel &&
      copy.srcSubresource.baseArrayLayer == copy.dstSubresource.baseArrayLayer &&
      overlap(sourceOrigin.x, sourceSize.width, destinationOrigin.x, sourceSize.width) &&
      overlap(sourceOrigin.y, sourceSize.height, destinationOrigin.y, sourceSize.height) &&
      overlap(copy.srcOffset.z, copy.extent.depth, copy.dstOffset.z, copy.extent.depth))
    return logError("texture copy of %lux%lu texels overlaps itself", sourceSize.width, sourceSize.height);
  // This barrier also serves the path through the staging buffer, which does not call between()
  // itself.
  between();
  keep(source, destination);
  // The device copies a region of one size on both sides; whole blocks between
  // a level smaller than a block and a larger one pass through a buffer.
  if (fromFormat.blockSize > 1 && (fromExtent.width != toExtent.width || fromExtent.height != toExtent.height))
    copyBlocksThroughBuffer(*from, sourceSlice, sourceLevel, sourceOrigin, sourceSize, *to, destinationSlice,
                            destinationLevel, destinationOrigin);
  else
    vkCmdCopyImage(cmd_, from->image(), VK_IMAGE_LAYOUT_GENERAL, to->image(), VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
  // Only the destination is reported, as the source's surface is merely read.
  commandBuffer_->writes(to);
}

// Copies compressed blocks from one level to a buffer and on to the other level. A buffer copy
// carries the extent of one image only, so each side can have its own, which a direct image copy
// cannot express. The caller has checked bounds and formats and recorded the barrier before the
// first step.
void BlitEncoder::copyBlocksThroughBuffer(const Texture& from, NSUInteger sourceSlice, NSUInteger sourceLevel,
                                          MTLOrigin sourceOrigin, MTLSize size, const Texture& to,
                                          NSUInteger destinationSlice, NSUInteger destinationLevel,
                                          MTLOrigin destinationOrigin) {
  const NSUInteger block = from.formatInfo().blockSize;
  // A tight layout in whole blocks: 8x8 texels in 4x4 blocks of 16 bytes take 32 bytes a row and 2
  // rows, so 64 bytes an image.
  const NSUInteger row = from.rowBytes(size.width), image = row * ((size.height + block - 1) / block);
  // The CPU never touches these bytes, so private storage does. The depth counts as at least 1,
  // since a buffer of length 0 would be refused.
  auto staging = Buffer::create(commandBuffer_->queue()->sharedContext(), device(),
                                image * std::max<NSUInteger>(size.depth, 1), MTLResourceStorageModePrivate);
  if (!staging) return logError("no staging buffer for a compressed copy between levels of other sizes");
  // Retained whatever the reference mode: this function holds the only other reference and drops
  // it on return, long before the GPU runs the copies.
  commandBuffer_->retain(staging, true);
  // Both regions share offset, row pitch and image pitch, so a block is read back from where it
  // was written although the extents differ.
  const VkBufferImageCopy out = bufferImageCopy(from, 0, row, image, size, sourceSlice, sourceLevel, sourceOrigin);
  const VkBufferImageCopy in = bufferImageCopy(to, 0, row, image, size, destinationSlice, destinationLevel,
                                               destinationOrigin);
  vkCmdCopyImageToBuffer(cmd_, from.image(), VK_IMAGE_LAYOUT_GENERAL, staging->handle(), 1, &out);
  // The second copy reads what the first wrote. Without a barrier the two could run at the same
  // time.
  fullBarrier(cmd_);
  vkCmdCopyBufferToImage(cmd_, staging->handle(), to.image(), VK_IMAGE_LAYOUT_GENERAL, 1, &in);
}

// The mirror of the copy from a buffer, with the same checks and regions. The texture is only
// read, so its surface is not reported as written.
void BlitEncoder::copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
    MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
    MTLBuffer* destination, NSUInteger destinationOffset, NSUInteger destinationBytesPerRow,
    NSUInteger destinationBytesPerImage) {
  if (refusedAfterEnd(__func__)) return;
  if (!source || !destination) return logError("texture-to-buffer copy without a texture or buffer");
  auto* texture = static_cast<Texture*>(source);
  // A resolved or single-sampled texture is needed here, as the buffer layout has no room for
  // several samples a texel.
  if (texture->sampleCount() != 1)
    return logError("texture-to-buffer copy out of a texture of %lu samples a texel is not possible",
                    texture->sampleCount());
  if (!texture->holds(sourceOrigin, sourceSize, sourceLevel, sourceSlice) ||
      !bufferHolds(*texture, *destination, destinationOffset, destinationBytesPerRow, destinationBytesPerImage,
                   sourceSize))
    return logError("texture-to-buffer copy of %lux%lu texels at level %lu, slice %lu with %lu bytes per row to "
                    "offset %lu does not fit its texture or buffer",
                    sourceSize.width, sourceSize.height, sourceLevel, sourceSlice, destinationBytesPerRow,
                    destinationOffset);
  between();
  keep(source, destination);
  // The regions describe the buffer side and the image side without a direction, so the same
  // helper serves copies both ways.
  const std::vector<VkBufferImageCopy> copies =
      bufferImageCopies(*texture, destinationOffset, destinationBytesPerRow, destinationBytesPerImage, sourceSize,
                        sourceSlice, sourceLevel, sourceOrigin);
  vkCmdCopyImageToBuffer(cmd_, texture->image(), VK_IMAGE_LAYOUT_GENERAL, static_cast<Buffer*>(destination)->handle(),
                         uint32_t(copies.size()), copies.data());
}

// Splits the range into an unaligned head, whole words and an unaligned tail, any of which may be
// empty.
void BlitEncoder::fillBuffer(MTLBuffer* buffer, NSRange range, uint8_t value) {
  if (refusedAfterEnd(__func__)) return;
  if (!buffer || range.length == 0 || !fitsWithin(range.location, range.length, buffer->length()))
    return logError("fill of %lu bytes is outside its buffer", range.length);
  // The device fills whole 4-byte words only: the bytes before the first word
  // and after the last are copied from scratch memory holding the value.
  const NSUInteger begin = range.location, end = range.location + range.length;
  // A fill of 10 bytes at 5 ends at 15: words run from 8 to 12, with 3 bytes before and 3 after. A
  // fill of 2 bytes at 5 lies inside one word: wordsBegin is cut to 7 and wordsEnd raised to 7, so
  // the head takes both bytes and there are no words or tail.
  const NSUInteger wordsBegin = std::min((begin + 3) / 4 * 4, end), wordsEnd = std::max(end / 4 * 4, wordsBegin);
  const uint8_t values[4] = {value, value, value, value};
  // Neither edge is longer than 3 bytes, so the 4 values above are enough to copy from. The source
  // offsets of 0 are replaced by where scratch() places the bytes.
  VkBufferCopy edges[2] = {{0, begin, wordsBegin - begin}, {0, wordsEnd, end - wordsEnd}};
  VkBuffer scratch[2] = {};
  // Scratch memory is taken for both edges before anything is recorded, so running out refuses the
  // whole fill instead of leaving part of it done.
  for (int i = 0; i < 2; ++i)
    if (edges[i].size && !commandBuffer_->scratch(values, edges[i].size, &scratch[i], &edges[i].srcOffset))
      return logError("no scratch memory for the %lu bytes of a fill outside whole words", edges[i].size);
  // One barrier for up to three commands: head, words and tail do not share a byte, so their order
  // does not matter.
  between();
  commandBuffer_->retain(buffer);
  const VkBuffer target = static_cast<Buffer*>(buffer)->handle();
  // Repeats the byte in all four places of a word: 0xAB becomes 0xABABABAB. The fill takes offsets
  // and sizes in multiples of 4, and a size of 0 is not allowed, hence the test.
  if (wordsEnd > wordsBegin) vkCmdFillBuffer(cmd_, target, wordsBegin, wordsEnd - wordsBegin, value * 0x01010101u);
  for (int i = 0; i < 2; ++i)
    if (edges[i].size) vkCmdCopyBuffer(cmd_, scratch[i], target, 1, &edges[i]);
}

// Fills the levels from 1 up, halving the one before with a blit. Level 0 is the input and has to
// be written beforehand.
void BlitEncoder::generateMipmapsForTexture(MTLTexture* texture) {
  if (refusedAfterEnd(__func__)) return;
  if (!texture) return;
  auto* t = static_cast<Texture*>(texture);
  // Levels are drawn from each other, and compressed textures cannot be drawn into.
  if (t->formatInfo().blockSize > 1)
    return logError("cannot generate the mipmaps of a texture of compressed pixel format %lu", t->pixelFormat());
  commandBuffer_->retain(texture);
  VkFormatProperties properties;
  vkGetPhysicalDeviceFormatProperties(commandBuffer_->context().physicalDevice(), t->format(), &properties);
  // Not every format can be filtered, integer formats for example, and a linear blit is valid only
  // where the device reports support. The others take the nearest texel.
  const bool linear = properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  const bool is3D = t->textureType() == MTLTextureType3D;
  // Array layers and cube faces are blitted together in one region. A 3D texture has one layer,
  // and its planes are halved through the z offsets instead.
  const uint32_t layers = is3D ? 1 : t->layerCount();
  for (NSUInteger level = 1; level < t->mipmapLevelCount(); ++level) {
    // Called for each level, because a level is read right after the blit that wrote it.
    between();
    // Sizes halve, round down and stop at 1: a 5x3 texture is 2x1 at level 1 and 1x1 at level 2,
    // where the shift of 3 alone would give 0.
    auto extent = [&](NSUInteger l) {
      return VkOffset3D{int32_t(std::max<NSUInteger>(1, t->width() >> l)), int32_t(std::max<NSUInteger>(1, t->height() >> l)),
                        int32_t(is3D ? std::max<NSUInteger>(1, t->depth() >> l) : 1)};
    };
    // The first corner of both boxes stays at zero, so the blit covers the whole of each level.
    VkImageBlit blit{};
    blit.srcSubresource = t->layers(level - 1, 0, layers);
    blit.srcOffsets[1] = extent(level - 1);
    blit.dstSubresource = t->layers(level, 0, layers);
    blit.dstOffsets[1] = extent(level);
    vkCmdBlitImage(cmd_, t->image(), VK_IMAGE_LAYOUT_GENERAL, t->image(), VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  }
  commandBuffer_->writes(t);
}

}  // namespace mtlvk
