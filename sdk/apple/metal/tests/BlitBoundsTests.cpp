/*
 * Drives Metal blit encoders and CPU texture copies with ranges at, across and beyond the limits
 * of small resources, and compares bytes to tell a copy that landed from one that was refused. The
 * BlitBounds tests share four 64-byte resources: each refills them before a copy, encodes through
 * a command buffer of its own, hands that to run and then reads the contents back. The two refusal
 * tables also compare the device's validation error count before and after, so a copy that reaches
 * the device and fails there is told from one stopped earlier. The block-compressed tests use the
 * plain Metal fixture with 8x8 BC1 textures and set their own starting bytes.
 */
#include "sdk/apple/metal/tests/MetalFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Buffers and textures have the same size on purpose: one vector length and one set of byte
// offsets then serves both in every comparison below.
constexpr NSUInteger kBytes = 64;  // each buffer; a 4x4 texture of 4-byte texels
// The source pattern holds only 0 to 63, so 0xEE (238) can't come from a copied source byte. A
// byte that differs from it has been written.
constexpr uint8_t kUntouched = 0xEE;

// Two buffers and two 4x4 textures: the sources hold a pattern, the
// destinations kUntouched.
class BlitBounds : public Metal {
 protected:
  // The base fixture has to run first, since it provides the device that everything here is
  // created from.
  void SetUp() override {
    Metal::SetUp();
    // Leaves the four members null when there is no device; going on would dereference a null
    // pointer.
    if (!device) return;
    // Shared storage gives the CPU a pointer through contents(), which fill and bytesOf use
    // directly.
    source = device->newBufferWithLength(kBytes, MTLResourceStorageModeShared);
    destination = device->newBufferWithLength(kBytes, MTLResourceStorageModeShared);
    sourceTexture = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
    destinationTexture = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // these members without checking them again.
    ASSERT_TRUE(source && destination && sourceTexture && destinationTexture);
  }

  // Gives every resource its starting bytes again.
  void fill() {
    uint8_t pattern[kBytes];
    // Every byte equals its own offset, so a byte that lands in the wrong place shows where it
    // came from.
    for (NSUInteger i = 0; i < kBytes; ++i) pattern[i] = uint8_t(i);
    uint8_t blank[kBytes];
    std::memset(blank, kUntouched, kBytes);
    std::memcpy(source->contents(), pattern, kBytes);
    std::memcpy(destination->contents(), blank, kBytes);
    // The row pitch of 16 is 4 texels of 4 bytes, with no padding. Texel (x, y) therefore starts
    // at byte 16 * y + 4 * x, for example (2, 2) at 40, and the tests name texels by that offset.
    sourceTexture->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, pattern, 16, 0);
    destinationTexture->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, blank, 16, 0);
  }

  // Runs one callback against a fresh blit encoder. Encoding must end before the command buffer
  // goes to run, as Metal doesn't accept a commit while an encoder is open. Callers read the
  // resources as soon as this returns, so they depend on run having waited for the GPU.
  void encode(const std::function<void(MTLBlitCommandEncoder&)>& copy) {
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    copy(*blit);
    blit->endEncoding();
    run(cb);
  }

  // Reads level 0 tightly packed, in the same layout fill uploads, so the result compares byte for
  // byte with a buffer's contents.
  std::vector<uint8_t> bytesOf(MTLTexture& t) {
    std::vector<uint8_t> bytes(kBytes);
    t.getBytes(bytes.data(), 16, MTLRegionMake2D(0, 0, 4, 4), 0);
    return bytes;
  }
  std::vector<uint8_t> bytesOf(MTLBuffer& b) {
    const auto* at = static_cast<const uint8_t*>(b.contents());
    // Copies the bytes out, so the vector stays as a snapshot when a later fill or blit changes
    // the buffer. The buffer must hold at least kBytes.
    return {at, at + kBytes};
  }

  std::shared_ptr<MTLBuffer> source, destination;
  std::shared_ptr<MTLTexture> sourceTexture, destinationTexture;
};

using Copy = std::function<void(MTLBlitCommandEncoder&, MTLBuffer*, MTLBuffer*, MTLTexture*, MTLTexture*)>;
// One row of a test table. The callable gets the source buffer, destination buffer, source texture
// and destination texture in that order, and gets them only when the case runs; most rows leave
// out the names of those they don't use.
struct BlitCase {
  const char* name;
  Copy copy;
};

void bufferToBuffer(MTLBlitCommandEncoder& e, MTLBuffer* from, NSUInteger fromOffset, MTLBuffer* to,
                    NSUInteger toOffset, NSUInteger size) {
  e.copyFromBufferSourceOffsetToBufferDestinationOffsetSize(from, fromOffset, to, toOffset, size);
}
// Derives the bytes per image from the row pitch and the height, so a case can only get the pitch,
// the offset or the region wrong. The last row ends at offset + bytesPerRow * (height - 1) + the
// bytes of one row: offset 32, pitch 16 and 4 rows of 16 bytes give 32 + 48 + 16 = 96, past the
// 64-byte buffer.
void bufferToTexture(MTLBlitCommandEncoder& e, MTLBuffer* from, NSUInteger offset, NSUInteger bytesPerRow,
                     MTLSize size, MTLTexture* to, NSUInteger slice, NSUInteger level, MTLOrigin origin) {
  e.copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
      from, offset, bytesPerRow, bytesPerRow * size.height, size, to, slice, level, origin, 0);
}
// The source slice and the destination level are fixed at 0, so the cases vary the source's level
// and the destination's slice.
void textureToTexture(MTLBlitCommandEncoder& e, MTLTexture* from, NSUInteger level, MTLOrigin fromOrigin, MTLSize size,
                      MTLTexture* to, NSUInteger slice, MTLOrigin toOrigin) {
  e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
      from, 0, level, fromOrigin, size, to, slice, 0, toOrigin);
}
// Reads from level 0 only. The bytes per image follow from pitch and height as for uploads: a 4x4
// readback to offset 16 with pitch 16 ends at 16 + 64 = 80 and doesn't fit in 64 bytes.
void textureToBuffer(MTLBlitCommandEncoder& e, MTLTexture* from, NSUInteger slice, MTLOrigin origin, MTLSize size,
                     MTLBuffer* to, NSUInteger offset, NSUInteger bytesPerRow) {
  e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      from, slice, 0, origin, size, to, offset, bytesPerRow, bytesPerRow * size.height);
}

// Copies that reach past a resource, overlap themselves or lay rows over each
// other are refused whole: nothing changes and the device sees no invalid copy.
TEST_F(BlitBounds, CopiesOutsideTheirResourcesAreRefused) {
  // This is 2^64 - 4. Adding a size of 8 wraps to 4, which looks well inside a 64-byte buffer, so
  // a bounds check that adds offset and size without care for overflow would let the copy through.
  // The fill case uses huge - 4 = 2^64 - 8 as its length, and 8 plus that wraps to exactly 0.
  const NSUInteger huge = ~NSUInteger(0) - 3;
  MTLTextureDescriptor multisampled = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
  // Same format and size as the plain textures, so the sample count is the only thing that sets
  // this one apart in the copies below.
  multisampled.textureType = MTLTextureType2DMultisample;
  multisampled.sampleCount = 4;
  multisampled.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
  multisampled.setStorageMode(MTLStorageModePrivate);
  const std::shared_ptr<MTLTexture> samples = device->newTextureWithDescriptor(multisampled);
  ASSERT_NE(samples, nullptr);
  // Twice the bytes a texel: no copy takes texels between it and the 4-byte textures.
  const std::shared_ptr<MTLTexture> wide = texture(MTLPixelFormatRGBA16Float, 4, 4, MTLTextureUsageShaderRead);
  ASSERT_NE(wide, nullptr);
  // Texels of one size, but colour on one side and depth on the other.
  const std::shared_ptr<MTLTexture> red = texture(MTLPixelFormatR32Float, 4, 4, MTLTextureUsageShaderRead);
  MTLTextureDescriptor depthDescriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float, 4, 4, false);
  depthDescriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
  depthDescriptor.setStorageMode(MTLStorageModePrivate);
  const std::shared_ptr<MTLTexture> depth = device->newTextureWithDescriptor(depthDescriptor);
  ASSERT_TRUE(red && depth);
  // Each row breaks one rule and keeps the others, so a failure points at the missing check.
  // Examples: bytes 0 to 16 copied to 8 to 24 of the same buffer overlap in 8 to 16; a 3x3 region
  // at (0, 0) copied to (1, 1) shares the 2x2 texels from (1, 1); a width of 2 from x = 3 ends at
  // 5 in a texture 4 wide; a row of 4 texels needs 16 bytes, so a pitch of 8 would lay rows over
  // each other. New rows should keep to one broken rule as well.
  const BlitCase cases[] = {
      {"buffer offset that wraps around", [&](auto& e, auto* s, auto* d, auto*, auto*) { bufferToBuffer(e, s, huge, d, 0, 8); }},
      {"buffer destination offset that wraps around", [&](auto& e, auto* s, auto* d, auto*, auto*) { bufferToBuffer(e, s, 0, d, huge, 8); }},
      {"overlapping ranges of one buffer", [](auto& e, auto* s, auto*, auto*, auto*) { bufferToBuffer(e, s, 0, s, 8, 16); }},
      {"buffer fill of no bytes", [](auto& e, auto*, auto* d, auto*, auto*) { e.fillBuffer(d, {0, 0}, 1); }},
      {"buffer fill that wraps around", [&](auto& e, auto*, auto* d, auto*, auto*) { e.fillBuffer(d, {8, huge - 4}, 1); }},
      {"upload region past the texture", [](auto& e, auto* s, auto*, auto*, auto* dt) { bufferToTexture(e, s, 0, 8, {2, 2, 1}, dt, 0, 0, {3, 0, 0}); }},
      {"upload to a level the texture lacks", [](auto& e, auto* s, auto*, auto*, auto* dt) { bufferToTexture(e, s, 0, 4, {1, 1, 1}, dt, 0, 1, {0, 0, 0}); }},
      {"upload to a slice the texture lacks", [](auto& e, auto* s, auto*, auto*, auto* dt) { bufferToTexture(e, s, 0, 4, {1, 1, 1}, dt, 1, 0, {0, 0, 0}); }},
      {"upload rows shorter than a row", [](auto& e, auto* s, auto*, auto*, auto* dt) { bufferToTexture(e, s, 0, 8, {4, 2, 1}, dt, 0, 0, {0, 0, 0}); }},
      {"upload reading past the buffer", [](auto& e, auto* s, auto*, auto*, auto* dt) { bufferToTexture(e, s, 32, 16, {4, 4, 1}, dt, 0, 0, {0, 0, 0}); }},
      {"texture copy from past the source", [](auto& e, auto*, auto*, auto* st, auto* dt) { textureToTexture(e, st, 0, {2, 2, 0}, {4, 4, 1}, dt, 0, {0, 0, 0}); }},
      {"texture copy to past the destination", [](auto& e, auto*, auto*, auto* st, auto* dt) { textureToTexture(e, st, 0, {0, 0, 0}, {2, 2, 1}, dt, 0, {3, 3, 0}); }},
      {"texture copy from a level the source lacks", [](auto& e, auto*, auto*, auto* st, auto* dt) { textureToTexture(e, st, 1, {0, 0, 0}, {1, 1, 1}, dt, 0, {0, 0, 0}); }},
      {"texture copy to a slice the destination lacks", [](auto& e, auto*, auto*, auto* st, auto* dt) { textureToTexture(e, st, 0, {0, 0, 0}, {1, 1, 1}, dt, 1, {0, 0, 0}); }},
      {"texture copy into a texture of other samples", [&](auto& e, auto*, auto*, auto* st, auto*) { textureToTexture(e, st, 0, {0, 0, 0}, {4, 4, 1}, samples.get(), 0, {0, 0, 0}); }},
      {"texture copy out of a texture of other samples", [&](auto& e, auto*, auto*, auto*, auto* dt) { textureToTexture(e, samples.get(), 0, {0, 0, 0}, {4, 4, 1}, dt, 0, {0, 0, 0}); }},
      {"texture copy into a texture of wider texels", [&](auto& e, auto*, auto*, auto* st, auto*) { textureToTexture(e, st, 0, {0, 0, 0}, {4, 4, 1}, wide.get(), 0, {0, 0, 0}); }},
      {"texture copy out of a texture of wider texels", [&](auto& e, auto*, auto*, auto*, auto* dt) { textureToTexture(e, wide.get(), 0, {0, 0, 0}, {4, 4, 1}, dt, 0, {0, 0, 0}); }},
      {"texture copy of colour into depth", [&](auto& e, auto*, auto*, auto*, auto*) { textureToTexture(e, red.get(), 0, {0, 0, 0}, {4, 4, 1}, depth.get(), 0, {0, 0, 0}); }},
      {"overlapping regions of one texture", [](auto& e, auto*, auto*, auto* st, auto*) { textureToTexture(e, st, 0, {0, 0, 0}, {3, 3, 1}, st, 0, {1, 1, 0}); }},
      {"readback region past the texture", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 0, {2, 0, 0}, {4, 1, 1}, d, 0, 16); }},
      {"readback from a slice the texture lacks", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 1, {0, 0, 0}, {1, 1, 1}, d, 0, 4); }},
      {"readback rows shorter than a row", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 0, {0, 0, 0}, {4, 2, 1}, d, 0, 8); }},
      {"readback writing past the buffer", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 0, {0, 0, 0}, {4, 4, 1}, d, 16, 16); }},
      {"readback of a multisampled texture", [&](auto& e, auto*, auto* d, auto*, auto*) { textureToBuffer(e, samples.get(), 0, {0, 0, 0}, {4, 4, 1}, d, 0, 16); }},
      {"upload into a multisampled texture", [&](auto& e, auto* s, auto*, auto*, auto*) { bufferToTexture(e, s, 0, 16, {4, 4, 1}, samples.get(), 0, 0, {0, 0, 0}); }},
  };
  fill();
  // The expected source bytes are read back once after a fill, before any case runs, so they hold
  // what an untouched resource returns.
  const auto sourceBytes = bytesOf(*source), sourceTexels = bytesOf(*sourceTexture);
  const std::vector<uint8_t> blank(kBytes, kUntouched);
  for (const BlitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case afresh, so bytes changed by one failing case don't make the following ones
    // fail too.
    fill();
    // The count is taken anew for each case and only the difference matters; errors raised earlier
    // don't count against this one.
    const uint32_t errorsBefore = validationErrors(*device);
    encode([&](MTLBlitCommandEncoder& e) {
      c.copy(e, source.get(), destination.get(), sourceTexture.get(), destinationTexture.get());
    });
    // An unchanged count means the copy was stopped before the device saw it. This check also
    // covers the copies into samples, wide and depth, whose texels aren't read back here.
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    // The sources are compared too, since the overlapping cases use a source as their destination.
    EXPECT_EQ(bytesOf(*source), sourceBytes);
    EXPECT_EQ(bytesOf(*sourceTexture), sourceTexels);
    EXPECT_EQ(bytesOf(*destination), blank);
    EXPECT_EQ(bytesOf(*destinationTexture), blank);
  }
}

// The CPU's copies with a row pitch so large that the bytes their rows span
// wrap around are refused: the texture and the caller's bytes stay as they were.
TEST_F(BlitBounds, CpuCopiesWhoseRowsWrapAroundAreRefused) {
  // With a region of 3 rows the last one starts at 2 * 2^63 = 2^64, which wraps to 0. The computed
  // span is then just the 16 bytes of one row and seems to fit, though the second row alone would
  // start 2^63 bytes away.
  const NSUInteger wrapping = NSUInteger(1) << 63;  // two rows apart is 2^64 bytes
  fill();
  const auto texels = bytesOf(*sourceTexture);
  std::vector<uint8_t> bytes(kBytes, kUntouched);
  // The texture holds the pattern and the vector kUntouched, so even one row written by this call
  // would show in the comparison.
  sourceTexture->getBytes(bytes.data(), wrapping, MTLRegionMake2D(0, 0, 4, 3), 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>(kBytes, kUntouched));
  // The vector still holds kUntouched here, which differs from every texel byte, so an upload that
  // went ahead would change the texture.
  sourceTexture->replaceRegion(MTLRegionMake2D(0, 0, 4, 3), 0, 0, bytes.data(), wrapping, 0);
  EXPECT_EQ(bytesOf(*sourceTexture), texels);
}

// The CPU's copies of a multisampled texture the CPU may reach are refused: a
// row of the caller's bytes holds one value a texel.
TEST_F(BlitBounds, CpuCopiesOfMultisampledTexturesAreRefused) {
  MTLTextureDescriptor multisampled = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
  multisampled.textureType = MTLTextureType2DMultisample;
  multisampled.sampleCount = 4;
  multisampled.usage = MTLTextureUsageRenderTarget;
  multisampled.setStorageMode(MTLStorageModeShared);
  const std::shared_ptr<MTLTexture> samples = device->newTextureWithDescriptor(multisampled);
  // Not every device can make a multisampled texture in shared storage. Without one there is
  // nothing for the CPU to reach, so the test is skipped and doesn't fail.
  if (!samples) GTEST_SKIP() << "no CPU-visible multisampled texture on this device";
  std::vector<uint8_t> bytes(kBytes, kUntouched);
  samples->getBytes(bytes.data(), 16, MTLRegionMake2D(0, 0, 4, 4), 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>(kBytes, kUntouched));
  samples->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, bytes.data(), 16, 0);
}

// Copies that end exactly at the edges still land: the last row needs only its
// own texels, not a whole row pitch.
TEST_F(BlitBounds, CopiesReachingTheEdgesLand) {
  // The expected change is a byte range in whichever resource the case writes, with texture bytes
  // counted as in fill. The range needs to be contiguous: for a region of several rows it names
  // the bytes of one row only.
  struct EdgeCase {
    const char* name;
    Copy copy;
    bool intoBuffer;     // else into the destination texture
    NSUInteger at, size;  // bytes expected to change
  };
  const EdgeCase cases[] = {
      {"buffer copy to the last byte", [](auto& e, auto* s, auto* d, auto*, auto*) { bufferToBuffer(e, s, 60, d, 60, 4); }, true, 60, 4},
      {"copy between ranges of one buffer that touch", [](auto& e, auto*, auto* d, auto*, auto*) {
         // Bytes 0 to 8 get the value 7 and are then copied to 8 to 16. The ranges share an end
         // but no byte, so this isn't an overlap, and bytes 0 to 16 all end up changed. The fill
         // must be encoded first, or the copy would move kUntouched bytes.
         e.fillBuffer(d, {0, 8}, 7);
         bufferToBuffer(e, d, 0, d, 8, 8);
       }, true, 0, 16},
      {"upload whose last row ends the buffer", [](auto& e, auto* s, auto*, auto*, auto* dt) {
         // The two rows start at 36 and 36 + 24 = 60, and the second ends at 64, the end of the
         // buffer. Counting two whole pitches would give 36 + 48 = 84 and refuse a valid copy. The
         // second row lands in texel (3, 3), at byte 16 * 3 + 4 * 3 = 60.
         bufferToTexture(e, s, 36, 24, {1, 2, 1}, dt, 0, 0, {3, 2, 0});
       }, false, 60, 4},
      {"texture copy into the last corner", [](auto& e, auto*, auto*, auto* st, auto* dt) {
         // Texels (2, 2) and (3, 2) fill bytes 40 to 48, the range checked here; the row below
         // fills 56 to 64.
         textureToTexture(e, st, 0, {2, 2, 0}, {2, 2, 1}, dt, 0, {2, 2, 0});
       }, false, 40, 8},
      {"readback whose last row ends the buffer", [](auto& e, auto*, auto* d, auto* st, auto*) {
         // Row 3 of the texture is 16 bytes and goes to offset 48, ending exactly at 64.
         textureToBuffer(e, st, 0, {0, 3, 0}, {4, 1, 1}, d, 48, 16);
       }, true, 48, 16},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fill();
    encode([&](MTLBlitCommandEncoder& e) {
      c.copy(e, source.get(), destination.get(), sourceTexture.get(), destinationTexture.get());
    });
    const auto bytes = c.intoBuffer ? bytesOf(*destination) : bytesOf(*destinationTexture);
    // Tests the first and last byte of the range and the neighbours on both sides, which catches a
    // copy that is shifted, cut short or too long. The neighbour checks are skipped where the
    // range touches an end of the resource, as there is no byte to read there.
    EXPECT_NE(bytes[c.at], kUntouched);
    EXPECT_NE(bytes[c.at + c.size - 1], kUntouched);
    if (c.at > 0) {
      EXPECT_EQ(bytes[c.at - 1], kUntouched);
    }
    if (c.at + c.size < kBytes) {
      EXPECT_EQ(bytes[c.at + c.size], kUntouched);
    }
  }
}

// A fill takes any bytes, not only whole 4-byte words: every byte of its range
// gets the value and the bytes around it keep theirs.
TEST_F(BlitBounds, FillsOfAnyBoundsLand) {
  // The ranges cover the ways a fill can meet 4-byte words: {0, 8} is whole words, {1, 6} touches
  // two words without filling either, {5, 2} and {3, 1} stay inside one, {2, 11} has loose bytes
  // at both ends around two whole words, {57, 7} starts loose and ends with the buffer, and the
  // last is the whole buffer.
  const NSRange ranges[] = {{0, 8}, {1, 6}, {5, 2}, {3, 1}, {2, 11}, {57, 7}, {0, kBytes}};
  for (const NSRange& range : ranges) {
    SCOPED_TRACE(testing::Message() << range.length << " bytes from " << range.location);
    fill();
    encode([&](MTLBlitCommandEncoder& e) { e.fillBuffer(destination.get(), range, 0x5A); });
    std::vector<uint8_t> expected(kBytes, kUntouched);
    std::fill_n(expected.begin() + range.location, range.length, uint8_t(0x5A));
    EXPECT_EQ(bytesOf(*destination), expected);
  }
}

// Levels of a compressed texture smaller than a block are copied as one whole
// block, the size the device rounds them up to, by every copy path; a region
// past that block is still refused.
TEST_F(Metal, CompressedLevelsSmallerThanABlockCopyAsAWholeBlock) {
  constexpr NSUInteger kBlock = 8;  // bytes of one 4x4 BC1 block
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBC1_RGBA, 8, 8, true);
  d.usage = MTLTextureUsageShaderRead;
  auto source = device->newTextureWithDescriptor(d), destination = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(source && destination);
  ASSERT_EQ(source->mipmapLevelCount(), 4u);  // 8x8, 4x4, 2x2, 1x1
  // Two blocks: the first feeds the upload, the second receives the readback, so neither can be
  // mistaken for the other.
  auto staging = device->newBufferWithLength(2 * kBlock, MTLResourceStorageModeShared);
  const MTLSize block = {4, 4, 1};
  const uint8_t bytes[kBlock] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  auto blit = [&](const std::function<void(MTLBlitCommandEncoder&)>& encode) {
    auto cb = queue->commandBuffer();
    auto encoder = cb->blitCommandEncoder();
    encode(*encoder);
    encoder->endEncoding();
    run(cb);
  };
  auto readBack = [&](MTLTexture& t, NSUInteger level) {
    std::vector<uint8_t> out(kBlock, 0);
    // Asks for a 4x4 region though levels 2 and 3 are only 2x2 and 1x1. The row pitch is that of
    // one block, as rows of a compressed texture are counted in blocks.
    t.getBytes(out.data(), kBlock, MTLRegionMake2D(0, 0, 4, 4), level);
    return out;
  };
  const std::vector<uint8_t> expected(bytes, bytes + kBlock), blank(kBlock, 0);
  for (NSUInteger level : {2, 3}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::vector<uint8_t> zeros(kBlock, 0);
    // Both levels start as zeros, and the assertion below confirms it, so finding the block's
    // bytes later proves that a copy put them there.
    source->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), level, 0, zeros.data(), kBlock, 0);
    destination->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), level, 0, zeros.data(), kBlock, 0);
    ASSERT_EQ(readBack(*source, level), blank);

    source->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), level, 0, bytes, kBlock, 0);
    EXPECT_EQ(readBack(*source, level), expected) << "replaceRegion and getBytes";

    std::memset(staging->contents(), 0, 2 * kBlock);
    // Two copies in one encoder, where order matters: the second reads the destination level the
    // first has just written, so the staging buffer gets the right bytes only if both went
    // through.
    blit([&](MTLBlitCommandEncoder& e) {
      e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
          source.get(), 0, level, {0, 0, 0}, block, destination.get(), 0, level, {0, 0, 0});
      e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
          destination.get(), 0, level, {0, 0, 0}, block, staging.get(), kBlock, kBlock, kBlock);
    });
    EXPECT_EQ(readBack(*destination, level), expected) << "texture to texture";
    const auto* read = static_cast<const uint8_t*>(staging->contents());
    EXPECT_EQ(std::vector<uint8_t>(read + kBlock, read + 2 * kBlock), expected) << "texture to buffer";

    std::memcpy(staging->contents(), bytes, kBlock);
    // The destination already holds the expected bytes from the texture copy. Without clearing it
    // the upload check would pass even if the upload did nothing.
    destination->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), level, 0, zeros.data(), kBlock, 0);
    blit([&](MTLBlitCommandEncoder& e) {
      e.copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
          staging.get(), 0, kBlock, kBlock, block, destination.get(), 0, level, {0, 0, 0}, 0);
    });
    EXPECT_EQ(readBack(*destination, level), expected) << "buffer to texture";

    // Past the one block: refused, the level keeps its bytes.
    std::vector<uint8_t> wide(2 * kBlock, 0xff);
    // The first region covers the valid block and one beside it, the second starts just after the
    // block. The 0xff bytes differ from the block's, so a part written from either would show.
    destination->replaceRegion(MTLRegionMake2D(0, 0, 8, 4), level, 0, wide.data(), 2 * kBlock, 0);
    destination->replaceRegion(MTLRegionMake2D(4, 0, 4, 4), level, 0, wide.data(), kBlock, 0);
    EXPECT_EQ(readBack(*destination, level), expected) << "a region past the block";
  }
}

// Compressed texels move in whole blocks: a region that starts inside a block,
// or ends inside one short of the level's edge, is refused by every copy path
// without the device seeing it.
TEST_F(Metal, CompressedCopiesMoveWholeBlocks) {
  constexpr NSUInteger kBlock = 8;  // bytes of one 4x4 BC1 block
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBC1_RGBA, 8, 8, true);
  d.usage = MTLTextureUsageShaderRead;
  auto source = device->newTextureWithDescriptor(d), destination = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(source && destination);
  auto staging = device->newBufferWithLength(4 * kBlock, MTLResourceStorageModeShared);
  std::vector<uint8_t> pattern(4 * kBlock);
  // The values run from 1 to 32 and none is 0, so every copied byte differs from the zeros of the
  // blank resources.
  for (NSUInteger i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i + 1);
  const std::vector<uint8_t> blank(4 * kBlock, 0);
  auto levelBytes = [&](MTLTexture& t) {
    std::vector<uint8_t> out(4 * kBlock);
    // An 8x8 level is 2x2 blocks: two rows of 16 bytes, 32 in all.
    t.getBytes(out.data(), 2 * kBlock, MTLRegionMake2D(0, 0, 8, 8), 0);
    return out;
  };
  auto reset = [&] {
    source->replaceRegion(MTLRegionMake2D(0, 0, 8, 8), 0, 0, pattern.data(), 2 * kBlock, 0);
    destination->replaceRegion(MTLRegionMake2D(0, 0, 8, 8), 0, 0, blank.data(), 2 * kBlock, 0);
    std::memcpy(staging->contents(), pattern.data(), pattern.size());
  };
  using Encode = std::function<void(MTLBlitCommandEncoder&)>;
  const auto toTexture = [&](MTLOrigin from, MTLSize size, MTLOrigin to) -> Encode {
    // Origins and size are captured by value, because these parameters are gone by the time the
    // returned callable runs. The textures are captured by reference and outlive the table.
    return [=, &source, &destination](MTLBlitCommandEncoder& e) {
      e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
          source.get(), 0, 0, from, size, destination.get(), 0, 0, to);
    };
  };
  const auto upload = [&](MTLSize size, MTLOrigin to) -> Encode {
    return [=, &staging, &destination](MTLBlitCommandEncoder& e) {
      e.copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
          staging.get(), 0, 2 * kBlock, 4 * kBlock, size, destination.get(), 0, 0, to, 0);
    };
  };
  const auto readback = [&](MTLOrigin from, MTLSize size) -> Encode {
    return [=, &source, &staging](MTLBlitCommandEncoder& e) {
      // Clears the buffer when the case is encoded, after reset has put the pattern there. The
      // source texture holds that same pattern, so a readback that wrongly went through couldn't
      // be seen otherwise.
      std::memset(staging->contents(), 0, 4 * kBlock);
      e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
          source.get(), 0, 0, from, size, staging.get(), 0, 2 * kBlock, 4 * kBlock);
    };
  };
  struct Case {
    const char* name;
    Encode encode;  // null: replaceRegion into the destination
    MTLRegion region;
  };
  // Blocks start at multiples of 4, so an origin of 1 or 2 lies inside one. A size that isn't a
  // multiple of 4 is valid only where it reaches the level's edge: 4x3 at (0, 0) ends at y = 3 of
  // 8 and has to be refused.
  const Case cases[] = {
      {"texture copy from inside a block", toTexture({2, 0, 0}, {4, 4, 1}, {0, 0, 0}), {}},
      {"texture copy to inside a block", toTexture({0, 0, 0}, {4, 4, 1}, {0, 1, 0}), {}},
      {"texture copy ending inside a block", toTexture({0, 0, 0}, {2, 4, 1}, {0, 0, 0}), {}},
      {"upload to inside a block", upload({4, 4, 1}, {2, 2, 0}), {}},
      {"upload ending inside a block", upload({4, 3, 1}, {0, 0, 0}), {}},
      {"readback from inside a block", readback({0, 1, 0}, {4, 4, 1}), {}},
      {"replaceRegion inside a block", nullptr, MTLRegionMake2D(1, 0, 4, 4)},
      {"replaceRegion ending inside a block", nullptr, MTLRegionMake2D(4, 0, 4, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const uint32_t errorsBefore = validationErrors(*device);
    if (c.encode) {
      auto cb = queue->commandBuffer();
      auto encoder = cb->blitCommandEncoder();
      c.encode(*encoder);
      encoder->endEncoding();
      run(cb);
    } else {
      destination->replaceRegion(c.region, 0, 0, pattern.data(), 2 * kBlock, 0);
    }
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    EXPECT_EQ(levelBytes(*destination), blank);
    // A refused readback leaves the zeros its callable wrote, and the other cases leave the
    // pattern from reset. Readback cases are recognised by a name starting with 'r' together with
    // a callable; the replaceRegion rows share the letter but have none. Renaming a case can
    // therefore change what is expected here.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(staging->contents()),
                                   static_cast<uint8_t*>(staging->contents()) + 4 * kBlock),
              c.encode && c.name[0] == 'r' ? blank : pattern)
        << "the readback buffer";
  }
}

// A block copies whole between levels of other sizes, one of them smaller
// than a block, as a valid copy on the device.
TEST_F(Metal, CompressedBlocksCopyBetweenLevelsOfOtherSizes) {
  constexpr NSUInteger kBlock = 8;  // bytes of one 4x4 BC1 block
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBC1_RGBA, 8, 8, true);
  d.usage = MTLTextureUsageShaderRead;
  auto source = device->newTextureWithDescriptor(d), destination = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(source && destination);
  struct Case {
    const char* name;
    NSUInteger fromLevel;
    MTLOrigin from;
    NSUInteger toLevel;
    MTLOrigin to;
  };
  const Case cases[] = {
      {"2x2 level into the top-right block of the 8x8 level", 2, {0, 0, 0}, 0, {4, 0, 0}},
      {"1x1 level into the 4x4 level", 3, {0, 0, 0}, 1, {0, 0, 0}},
      {"bottom-right block of the 8x8 level into the 2x2 level", 0, {4, 4, 0}, 2, {0, 0, 0}},
  };
  const uint8_t block[kBlock] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  const uint8_t zeros[4 * kBlock] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (NSUInteger level = 0; level < 4; ++level) {
      // Level 0 is 8x8, or 2x2 blocks; levels 1 to 3 are 4x4, 2x2 and 1x1 and take one block each.
      const NSUInteger blocks = level == 0 ? 2 : 1;
      source->replaceRegion(MTLRegionMake2D(0, 0, 4 * blocks, 4 * blocks), level, 0, zeros, blocks * kBlock, 0);
      destination->replaceRegion(MTLRegionMake2D(0, 0, 4 * blocks, 4 * blocks), level, 0, zeros, blocks * kBlock, 0);
    }
    // Only this block of the source is other than zero, so a copy from a wrong level or origin
    // would bring zeros.
    source->replaceRegion(MTLRegionMake2D(c.from.x, c.from.y, 4, 4), c.fromLevel, 0, block, kBlock, 0);
    const uint32_t errorsBefore = validationErrors(*device);
    auto cb = queue->commandBuffer();
    auto encoder = cb->blitCommandEncoder();
    encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
        source.get(), 0, c.fromLevel, c.from, {4, 4, 1}, destination.get(), 0, c.toLevel, c.to);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    uint8_t landed[kBlock] = {};
    destination->getBytes(landed, kBlock, MTLRegionMake2D(c.to.x, c.to.y, 4, 4), c.toLevel);
    EXPECT_EQ(std::vector<uint8_t>(landed, landed + kBlock), std::vector<uint8_t>(block, block + kBlock));
    // Level 0 is the only one with more than one block. The case that writes there targets (4, 0),
    // so the block at (0, 0) must still be zero.
    if (c.toLevel == 0) {
      // Starts with a 1, so that a read which returned nothing wouldn't pass as a block of zeros.
      uint8_t other[kBlock] = {1};
      destination->getBytes(other, kBlock, MTLRegionMake2D(0, 0, 4, 4), 0);
      EXPECT_EQ(std::vector<uint8_t>(other, other + kBlock), std::vector<uint8_t>(kBlock, 0)) << "the block beside it";
    }
  }
}

}  // namespace
