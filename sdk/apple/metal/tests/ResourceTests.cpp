/*
 * Writes known values into buffers, textures, heaps and views along one path and reads them back
 * along another, so a wrong offset, pitch, slice or alias shows up as a wrong byte. The tests run
 * on the Metal fixture, whose header brings the device, the queue and the helpers they call. GPU
 * work keeps one order: encode the blits, end the encoder, run the command buffer, and only then
 * read shared memory or the texture. Requests that cannot be met are expected to give null or a
 * size of zero, and where it matters the validation error count must not move either. Tests hand
 * no state to each other; what is carried along inside a test, such as a picture of expected
 * texels, is local to it.
 */
#include "sdk/apple/metal/tests/MetalFixture.h"
#include "sdk/apple/quartzcore/CAMetalLayer.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Shared storage is checked through contents(). Private storage gives a null contents(), so its
// bytes can only be proved by a blit into a shared buffer.
TEST_F(Metal, BuffersHoldBytesAndPrivateOnesHideThem) {
  const char text[] = "contents";
  // sizeof text counts the terminating zero, so 9 bytes are stored, compared and reported as the
  // length.
  auto shared = device->newBufferWithBytes(text, sizeof text, MTLResourceStorageModeShared);
  ASSERT_TRUE(shared);
  EXPECT_EQ(std::memcmp(shared->contents(), text, sizeof text), 0);
  EXPECT_EQ(shared->length(), sizeof text);
  EXPECT_EQ(shared->storageMode(), MTLStorageModeShared);
  auto hidden = device->newBufferWithLength(64, MTLResourceStorageModePrivate);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->contents(), nullptr);
  // A length of zero gives null, not an empty buffer, so callers have to test the result before
  // using it.
  EXPECT_FALSE(device->newBufferWithLength(0, 0));

  // A private buffer made from bytes holds them for the GPU.
  auto filled = device->newBufferWithBytes(text, sizeof text, MTLResourceStorageModePrivate);
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->contents(), nullptr);
  auto readBack = device->newBufferWithLength(sizeof text, MTLResourceStorageModeShared);
  // No handle to the queue is kept here, so the command buffer has to work without its caller
  // holding on to the queue.
  auto commands = device->newCommandQueue()->commandBuffer();
  auto blit = commands->blitCommandEncoder();
  blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(filled.get(), 0, readBack.get(), 0, sizeof text);
  blit->endEncoding();
  commands->commit();
  // commit() only submits the work. readBack is sure to hold the text once this wait returns, so
  // the comparison must stay below it.
  commands->waitUntilCompleted();
  EXPECT_EQ(std::memcmp(readBack->contents(), text, sizeof text), 0);

  hidden->setLabel("hidden");
  EXPECT_EQ(hidden->label(), "hidden");
  // setPurgeableState returns the state from before the call. KeepCurrent changes nothing, so the
  // second call serves as a query and reports the Volatile that the first one set.
  EXPECT_EQ(hidden->setPurgeableState(MTLPurgeableStateVolatile), MTLPurgeableStateNonVolatile);
  EXPECT_EQ(hidden->setPurgeableState(MTLPurgeableStateKeepCurrent), MTLPurgeableStateVolatile);
}

// Lengths the device reports it cannot hold give no buffer, in a heap as well
// as on their own, instead of a buffer the device may never back.
TEST_F(Metal, BuffersPastTheDeviceLimitAreRefused) {
  MTLHeapDescriptor heapDescriptor;
  heapDescriptor.size = 1 << 16;
  heapDescriptor.storageMode = MTLStorageModeShared;
  auto heap = device->newHeapWithDescriptor(heapDescriptor);
  ASSERT_TRUE(heap);
  const NSUInteger limit = device->maxBufferLength();
  // The first length is one past the limit and the last is the largest value there is. Rounding
  // that one up to an alignment would wrap, since ~0 + 1 is 0, and a check made after the rounding
  // would see a small length.
  for (const NSUInteger length : {limit + 1, NSUInteger(1) << 40, ~NSUInteger(0)}) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    EXPECT_FALSE(device->newBufferWithLength(length, MTLResourceStorageModeShared));
    // The source is null, so the length has to be refused before any byte is read from it.
    EXPECT_FALSE(device->newBufferWithBytes(nullptr, length, MTLResourceStorageModeShared));
    EXPECT_FALSE(heap->newBufferWithLength(length, 0));
    // The size query has no null to return; a size of 0 is its way of saying that the buffer
    // cannot be made.
    EXPECT_EQ(device->heapBufferSizeAndAlignWithLength(length, 0).size, 0u);
  }
}

// The pixels pass through a chain of from, middle, a, b and to, so the final buffer is right only
// if each kind of copy was right and they ran in the order encoded.
TEST_F(Metal, BlitCopiesBetweenBuffersAndTextures) {
  std::vector<uint32_t> source(16);
  // Each texel gets its own value, with no carry between bytes: index 10 gives 0x01020304 * 11 =
  // 0x0B16212C. A copy from the wrong texel therefore cannot look right.
  for (uint32_t i = 0; i < 16; ++i) source[i] = 0x01020304u * (i + 1);
  auto from = device->newBufferWithBytes(source.data(), 64, MTLResourceStorageModeShared);
  auto middle = device->newBufferWithLength(64, MTLResourceStorageModePrivate);
  auto to = device->newBufferWithLength(96, MTLResourceStorageModeShared);
  auto a = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
  auto b = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  // The fill must come before the copy into the same buffer. What still reads 0xAB at the end was
  // not touched by that copy.
  blit->fillBuffer(to.get(), {0, 96}, 0xAB);
  blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(from.get(), 0, middle.get(), 0, 64);
  // A row is 4 texels of 4 bytes, so 16 bytes, and the 4 rows make an image of 64 bytes, the whole
  // of middle.
  blit->copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
      middle.get(), 0, 16, 64, {4, 4, 1}, a.get(), 0, 0, {0, 0, 0}, 0);
  // The lower-right 2x2 of a goes to the upper-left of b.
  blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
      a.get(), 0, 0, {2, 2, 0}, {2, 2, 1}, b.get(), 0, 0, {0, 0, 0});
  // Two rows of 8 bytes go to offset 16 without a gap, so they cover bytes 16 to 31, which are
  // words 4 to 7 of the result.
  blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      b.get(), 0, 0, {0, 0, 0}, {2, 2, 1}, to.get(), 16, 8, 16);
  blit->endEncoding();
  run(cb);
  const uint32_t* out = static_cast<const uint32_t*>(to->contents());
  EXPECT_EQ(out[0], 0xABABABABu);
  // The copied corner starts at texel (2, 2) of a 4-wide picture, index 2 * 4 + 2 = 10. Its right
  // neighbour is 11, and the row below holds 14 and 15.
  EXPECT_EQ(out[4], source[10]);
  EXPECT_EQ(out[5], source[11]);
  EXPECT_EQ(out[6], source[14]);
  EXPECT_EQ(out[7], source[15]);
  // Word 8 is the first one after the copied rows; it keeps the fill, so the copy did not run past
  // its end.
  EXPECT_EQ(out[8], 0xABABABABu);
}

// Level 0 of each slice: left half 0, right half 200 (slice 1: 40 and 240).
// Averaging gives 0 | 200 at level 1 and 100 at level 2; copying a texel would not.
TEST_F(Metal, MipmapsAverageEverySlice) {
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
  d.textureType = MTLTextureType2DArray;
  d.arrayLength = 2;
  auto t = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(t);
  // A 4x4 texture halves to 2x2 and then to 1x1, which makes three levels.
  ASSERT_EQ(t->mipmapLevelCount(), 3u);
  for (NSUInteger slice = 0; slice < 2; ++slice) {
    const uint8_t low = slice ? 40 : 0, high = slice ? 240 : 200;
    std::vector<uint32_t> level0(16);
    // Columns 0 and 1 are low, 2 and 3 are high. Each 2x2 block that makes a level 1 texel is then
    // of one colour, and the two halves first mix at level 2.
    for (int i = 0; i < 16; ++i) level0[i] = i % 4 < 2 ? rgba(low, low, low, 255) : rgba(high, high, high, 255);
    t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, slice, level0.data(), 16, 0);
  }
  auto readback = device->newBufferWithLength(32, MTLResourceStorageModeShared);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  // The levels are generated ahead of the copies in the same encoder, so the copies below read the
  // new levels and not what was there before.
  blit->generateMipmapsForTexture(t.get());
  for (NSUInteger slice = 0; slice < 2; ++slice) {
    // Each slice has 16 bytes of the readback: two texels from the top row of level 1 at bytes 0
    // to 7, then the level 2 texel at 8 to 11. For slice 1 that last texel starts at 1 * 16 + 8 =
    // 24.
    blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
        t.get(), slice, 1, {0, 0, 0}, {2, 1, 1}, readback.get(), slice * 16, 8, 8);
    blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
        t.get(), slice, 2, {0, 0, 0}, {1, 1, 1}, readback.get(), slice * 16 + 8, 4, 4);
  }
  blit->endEncoding();
  run(cb);
  const uint8_t* out = static_cast<const uint8_t*>(readback->contents());
  // Per slice these are the left and right texels of level 1 and the single texel of level 2, for
  // example (40 + 240) / 2 = 140. Only the first byte of each texel is compared, as the colour
  // channels are equal, and a difference of 1 is left for rounding.
  const uint8_t expected[2][3] = {{0, 200, 100}, {40, 240, 140}};
  for (int slice = 0; slice < 2; ++slice)
    for (int texel = 0; texel < 3; ++texel)
      EXPECT_NEAR(out[slice * 16 + texel * 4], expected[slice][texel], 1) << "slice " << slice << ", texel " << texel;
}

// Compressed textures cannot be drawn into, so their levels cannot be made
// from each other: generating them is refused and the levels keep their bytes.
TEST_F(Metal, MipmapsOfCompressedTexturesAreRefused) {
  struct Case {
    MTLPixelFormat format;
    NSUInteger blockBytes;
  } cases[] = {{MTLPixelFormatBC1_RGBA, 8}, {MTLPixelFormatBC7_RGBAUnorm, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    auto t = device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(c.format, 8, 8, true));
    if (!t) continue;  // not every device samples every compressed format
    std::vector<uint8_t> block(c.blockBytes);
    // The multiplier is odd, so the up to 16 bytes all differ even though the value wraps: index 8
    // gives 239 and index 9 gives 268 - 256 = 12.
    for (NSUInteger i = 0; i < c.blockBytes; ++i) block[i] = uint8_t(i * 29 + 7);
    // Level 1 of an 8x8 texture is 4x4, exactly one block, so one block is also the row pitch. It
    // is the first level that generating would overwrite.
    t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 1, 0, block.data(), c.blockBytes, 0);
    // Taken after the upload, so that only the mipmap request and its command buffer can change
    // the count. The refusal must not show up as a new validation error.
    const uint32_t errorsBefore = validationErrors(*device);
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    blit->generateMipmapsForTexture(t.get());
    blit->endEncoding();
    run(cb);
    std::vector<uint8_t> level1(c.blockBytes);
    t->getBytes(level1.data(), c.blockBytes, MTLRegionMake2D(0, 0, 4, 4), 1);
    // Equal bytes show that level 1 was neither rebuilt from level 0, which is never filled here,
    // nor cleared.
    EXPECT_EQ(level1, block);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// Bytes go up and come back unchanged for every format the device says it can
// sample; formats it cannot make are refused rather than made wrong.
TEST_F(Metal, EveryColorFormatRoundTrips) {
  struct Format {
    MTLPixelFormat format;
    NSUInteger bytes;  // per pixel, or per 4x4 block when compressed
    bool compressed;
  };
  const Format formats[] = {
      {MTLPixelFormatA8Unorm, 1, false},       {MTLPixelFormatR8Unorm, 1, false},
      {MTLPixelFormatR8Unorm_sRGB, 1, false},  {MTLPixelFormatR8Snorm, 1, false},
      {MTLPixelFormatR8Uint, 1, false},        {MTLPixelFormatR8Sint, 1, false},
      {MTLPixelFormatR16Unorm, 2, false},      {MTLPixelFormatR16Snorm, 2, false},
      {MTLPixelFormatR16Uint, 2, false},       {MTLPixelFormatR16Sint, 2, false},
      {MTLPixelFormatR16Float, 2, false},      {MTLPixelFormatRG8Unorm, 2, false},
      {MTLPixelFormatRG8Unorm_sRGB, 2, false}, {MTLPixelFormatRG8Snorm, 2, false},
      {MTLPixelFormatRG8Uint, 2, false},       {MTLPixelFormatRG8Sint, 2, false},
      {MTLPixelFormatB5G6R5Unorm, 2, false},   {MTLPixelFormatA1BGR5Unorm, 2, false},
      {MTLPixelFormatABGR4Unorm, 2, false},    {MTLPixelFormatBGR5A1Unorm, 2, false},
      {MTLPixelFormatR32Uint, 4, false},       {MTLPixelFormatR32Sint, 4, false},
      {MTLPixelFormatR32Float, 4, false},      {MTLPixelFormatRG16Unorm, 4, false},
      {MTLPixelFormatRG16Snorm, 4, false},     {MTLPixelFormatRG16Uint, 4, false},
      {MTLPixelFormatRG16Sint, 4, false},      {MTLPixelFormatRG16Float, 4, false},
      {MTLPixelFormatRGBA8Unorm, 4, false},    {MTLPixelFormatRGBA8Unorm_sRGB, 4, false},
      {MTLPixelFormatRGBA8Snorm, 4, false},    {MTLPixelFormatRGBA8Uint, 4, false},
      {MTLPixelFormatRGBA8Sint, 4, false},     {MTLPixelFormatBGRA8Unorm, 4, false},
      {MTLPixelFormatBGRA8Unorm_sRGB, 4, false}, {MTLPixelFormatRGB10A2Unorm, 4, false},
      {MTLPixelFormatRGB10A2Uint, 4, false},   {MTLPixelFormatRG11B10Float, 4, false},
      {MTLPixelFormatRGB9E5Float, 4, false},   {MTLPixelFormatBGR10A2Unorm, 4, false},
      {MTLPixelFormatRG32Uint, 8, false},      {MTLPixelFormatRG32Sint, 8, false},
      {MTLPixelFormatRG32Float, 8, false},     {MTLPixelFormatRGBA16Unorm, 8, false},
      {MTLPixelFormatRGBA16Snorm, 8, false},   {MTLPixelFormatRGBA16Uint, 8, false},
      {MTLPixelFormatRGBA16Sint, 8, false},    {MTLPixelFormatRGBA16Float, 8, false},
      {MTLPixelFormatRGBA32Uint, 16, false},   {MTLPixelFormatRGBA32Sint, 16, false},
      {MTLPixelFormatRGBA32Float, 16, false},  {MTLPixelFormatBC1_RGBA, 8, true},
      {MTLPixelFormatBC1_RGBA_sRGB, 8, true},  {MTLPixelFormatBC3_RGBA, 16, true},
      {MTLPixelFormatBC3_RGBA_sRGB, 16, true}, {MTLPixelFormatBC4_RUnorm, 8, true},
      {MTLPixelFormatBC5_RGUnorm, 16, true},   {MTLPixelFormatBC6H_RGBUfloat, 16, true},
      {MTLPixelFormatBC7_RGBAUnorm, 16, true}, {MTLPixelFormatBC7_RGBAUnorm_sRGB, 16, true},
      {MTLPixelFormatETC2_RGB8, 8, true},      {MTLPixelFormatASTC_4x4_LDR, 16, true},
      {MTLPixelFormatBGR10_XR, 4, false}};
  // The fixed seed gives the same bytes on each run, so a failing format fails again with the same
  // data.
  std::mt19937 random(7);
  int supported = 0;
  for (const Format& f : formats) {
    SCOPED_TRACE(testing::Message() << "pixel format " << f.format);
    // Odd sizes for plain formats, two blocks each way for compressed ones.
    const NSUInteger width = f.compressed ? 8 : 5, height = f.compressed ? 8 : 3;
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(f.format, width, height, false);
    // A usage of Unknown is the device's answer for a format it cannot make. Creation has to agree
    // with it and give null; such formats do not count towards the total checked at the end.
    if (device->supportedUsageOfPixelFormat(f.format) == MTLTextureUsageUnknown) {
      EXPECT_FALSE(device->newTextureWithDescriptor(d));
      continue;
    }
    ++supported;
    auto t = device->newTextureWithDescriptor(d);
    ASSERT_TRUE(t);
    // Rows are rows of blocks when compressed. BC1 at 8x8 has 8 / 4 * 8 = 16 bytes a row, 2 rows
    // and a pitch of 24; a one-byte format at 5x3 has 5 bytes a row, 3 rows and a pitch of 6.
    const NSUInteger rowBytes = (f.compressed ? width / 4 : width) * f.bytes;
    const NSUInteger rows = f.compressed ? height / 4 : height;
    const NSUInteger pitch = rowBytes + f.bytes;  // padded rows exercise the pitch
    std::vector<uint8_t> up(pitch * rows), down(pitch * rows, 0);
    // The bytes are arbitrary and need not be sensible values of the format. The transfer has to
    // copy them as they are, without converting them.
    for (uint8_t& byte : up) byte = uint8_t(random());
    const MTLRegion all = MTLRegionMake2D(0, 0, width, height);
    t->replaceRegion(all, 0, 0, up.data(), pitch, 0);
    t->getBytes(down.data(), pitch, all, 0);
    // Rows are compared without their padding. The padding is random in up and still zero in down,
    // so comparing whole pitches would fail on bytes that were never texels.
    for (NSUInteger row = 0; row < rows; ++row)
      ASSERT_EQ(std::memcmp(&up[row * pitch], &down[row * pitch], rowBytes), 0) << "row " << row;
  }
  // Without this floor a device that reported no formats at all would pass by skipping each of
  // them.
  EXPECT_GE(supported, 50);
}

TEST_F(Metal, HeapPlacesAndReusesAliasableMemory) {
  MTLHeapDescriptor hd;
  hd.size = 1 << 20;
  hd.storageMode = MTLStorageModeShared;
  auto heap = device->newHeapWithDescriptor(hd);
  ASSERT_TRUE(heap);
  // 600 KiB is more than half of the 1 MiB heap, so a second buffer of that size, 1200 KiB
  // together, fits only if it takes over the memory of the first.
  auto a = heap->newBufferWithLength(600 << 10, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->heap(), heap.get());
  EXPECT_FALSE(heap->newBufferWithLength(600 << 10, 0));  // no room
  // The buffer stays alive and keeps its address; the heap may now hand out the same range again.
  // From here on, writing through one buffer changes the other.
  a->makeAliasable();
  auto b = heap->newBufferWithLength(600 << 10, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->contents(), b->contents());  // the same memory
  // a is still held, but its range stopped counting when it became aliasable. Once b is gone the
  // used size must therefore be 0.
  b.reset();
  EXPECT_EQ(heap->usedSize(), 0u);
}

}  // namespace

namespace {

// Levels come before slices and slices before samples, and all of them are NSUInteger, so swapped
// arguments still compile. Pixel format, usage and storage mode keep the descriptor's defaults,
// and callers that need others set them on the result.
MTLTextureDescriptor describe(MTLTextureType type, NSUInteger width, NSUInteger height, NSUInteger depth,
                              NSUInteger levels, NSUInteger slices, NSUInteger samples = 1) {
  MTLTextureDescriptor d;
  d.textureType = type;
  d.width = width;
  d.height = height;
  d.depth = depth;
  d.mipmapLevelCount = levels;
  d.arrayLength = slices;
  d.sampleCount = samples;
  return d;
}

TEST_F(Metal, TextureDescriptorsTheDeviceCannotMakeGiveNull) {
  // Cut to 32 bits, 2^32 + 4 is 4, a perfectly good width. Such a descriptor is refused only if
  // the check looks at the full value before it is narrowed.
  constexpr NSUInteger kPast32Bits = NSUInteger(1) << 32;
  // For the cube array the slice count itself fits in 32 bits and only the face count does not: 6
  // * (2^31 + 1) is 3 * 2^32 + 6, whose low 32 bits are 6, the faces of a single cube.
  const MTLTextureDescriptor invalid[] = {
      describe(MTLTextureType2D, 0, 4, 1, 1, 1),        // no width
      describe(MTLTextureType2D, 4, 4, 1, 4, 1),        // more levels than a 4x4 has
      describe(MTLTextureType2DMultisample, 4, 4, 1, 1, 1, 3),  // not a power of two
      describe(MTLTextureType2D, 1 << 20, 4, 1, 1, 1),  // above the size limit
      describe(MTLTextureType2DArray, 4, 4, 1, 1, 0),   // no slices
      describe(MTLTextureType2DMultisample, 4, 4, 1, 2, 1, 4),  // levels of a multisample texture
      describe(MTLTextureType2D, 4, 4, 2, 1, 1),        // depth of a 2D texture
      describe(MTLTextureType1D, 4, 2, 1, 1, 1),        // height of a 1D texture
      describe(MTLTextureTypeCube, 4, 2, 1, 1, 1),      // cube faces that are not square
      // Counts past 32 bits, which the device would take cut to their low bits.
      describe(MTLTextureType2D, kPast32Bits + 4, 4, 1, 1, 1),
      describe(MTLTextureType2D, 4, kPast32Bits + 4, 1, 1, 1),
      describe(MTLTextureType3D, 4, 4, kPast32Bits + 4, 1, 1),
      describe(MTLTextureType2D, 4, 4, 1, kPast32Bits + 1, 1),
      describe(MTLTextureType2DArray, 4, 4, 1, 1, kPast32Bits + 2),
      describe(MTLTextureTypeCubeArray, 4, 4, 1, 1, kPast32Bits / 2 + 1),  // 6 faces a slice pass 32 bits
      describe(MTLTextureType2DMultisample, 4, 4, 1, 1, 1, kPast32Bits + 1),
  };
  for (const MTLTextureDescriptor& d : invalid) {
    EXPECT_FALSE(device->newTextureWithDescriptor(d)) << d.width << "x" << d.height << ", " << d.mipmapLevelCount
                                                      << " levels, " << d.sampleCount << " samples";
    // The size query must refuse the same descriptors as creation does, or a caller would size a
    // heap for a texture that can never be placed in it.
    EXPECT_EQ(device->heapTextureSizeAndAlignWithDescriptor(d).size, 0u);
  }
}

// Each slice (cube face, array element, depth plane) keeps its own pixels, and
// views see the part of the texture they were made over.
TEST_F(Metal, SlicesOfEveryTextureTypeAndTheirViews) {
  // One of the two counts is 1 in each case: arrays and cubes are addressed by slice with a single
  // plane, a 3D texture by plane with a single slice.
  struct Case {
    MTLTextureDescriptor descriptor;
    NSUInteger slices;  // addressed through replaceRegion's slice
    NSUInteger planes;  // depth planes of a 3D texture
  } cases[] = {{describe(MTLTextureType2DArray, 4, 2, 1, 1, 3), 3, 1},
               {describe(MTLTextureTypeCube, 4, 4, 1, 1, 1), 6, 1},
               {describe(MTLTextureTypeCubeArray, 4, 4, 1, 1, 2), 12, 1},
               {describe(MTLTextureType3D, 4, 2, 3, 1, 1), 1, 3}};
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "texture type " << c.descriptor.textureType);
    // The view below reads the texture in another format, its sRGB counterpart, so the texture
    // asks for this usage.
    c.descriptor.usage = MTLTextureUsagePixelFormatView;
    auto t = device->newTextureWithDescriptor(c.descriptor);
    ASSERT_TRUE(t);
    const NSUInteger w = c.descriptor.width, h = c.descriptor.height, texels = w * h;
    // The highest index is 11, from the last face of the second cube, which gives 220 and 244.
    // Neither channel wraps, so no two slices or planes share a colour.
    auto colour = [](NSUInteger index) { return rgba(uint8_t(index * 20), uint8_t(255 - index), 7, 255); };
    for (NSUInteger slice = 0; slice < c.slices; ++slice) {
      std::vector<uint32_t> pixels(texels * c.planes);
      // i / texels is the plane. With one plane it is 0 and the slice alone picks the colour; in
      // the 4x2x3 texture the slice is 0 and texel 17 falls in plane 17 / 8 = 2.
      for (NSUInteger i = 0; i < pixels.size(); ++i) pixels[i] = colour(slice + i / texels);
      t->replaceRegion(MTLRegionMake3D(0, 0, 0, w, h, c.planes), 0, slice, pixels.data(), w * 4, texels * 4);
    }
    // The last slice through a view of it alone, read as sRGB (same bytes).
    const NSUInteger last = c.slices - 1;
    // A 3D texture has a single slice, so its view stays 3D and covers all the planes. The other
    // types are narrowed to a 2D view of their last slice, 11 for the cube array.
    const MTLTextureType viewType = c.planes > 1 ? MTLTextureType3D : MTLTextureType2D;
    auto view = t->newTextureViewWithPixelFormatTextureTypeLevelsSlices(MTLPixelFormatRGBA8Unorm_sRGB, viewType, {0, 1},
                                                                        {last, 1});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentTexture(), t.get());
    std::vector<uint32_t> back(texels * c.planes);
    // getBytes returns stored bytes and applies no sRGB curve, so the colours compare equal
    // although the view has another format.
    view->getBytes(back.data(), w * 4, MTLRegionMake3D(0, 0, 0, w, h, c.planes), 0);
    for (NSUInteger i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], colour(last + i / texels)) << "texel " << i;
  }
  // A view that does not fit its texture is refused.
  auto t = device->newTextureWithDescriptor(describe(MTLTextureType2DArray, 4, 4, 1, 1, 2));
  // Slices are a start and a count. The array has slices 0 and 1, so this range begins just past
  // the last one.
  EXPECT_FALSE(t->newTextureViewWithPixelFormatTextureTypeLevelsSlices(MTLPixelFormatRGBA8Unorm, MTLTextureType2D,
                                                                       {0, 1}, {2, 1}));
  EXPECT_FALSE(t->newTextureViewWithPixelFormat(MTLPixelFormatRGBA16Float));  // other pixel size
}

// The planes of a 3D upload lie bytesPerImage apart, even where that is not a
// whole number of rows; from memory the device can read in place, or one byte
// off so that it goes through staging memory.
TEST_F(Metal, PlanesLieBytesPerImageApart) {
  // The stride is 2 * 16 + 4 = 36 bytes, so planes start at 0, 36 and 72. The 4 extra bytes are
  // less than a row, so the stride cannot be expressed as a number of rows.
  constexpr NSUInteger w = 4, h = 2, planes = 3, pitch = w * 4, stride = h * pitch + 4;
  auto t = device->newTextureWithDescriptor(describe(MTLTextureType3D, w, h, planes, 1, 1));
  ASSERT_TRUE(t);
  for (const NSUInteger offset : {NSUInteger(0), NSUInteger(1)}) {
    SCOPED_TRACE(offset ? "through staging memory" : "in place");
    // The filler sits in the gaps between planes. Were plane 1 read at 32 instead of 36, its first
    // texel would come back as 0xEEEEEEEE.
    std::vector<uint8_t> in(offset + stride * planes, 0xEE);
    std::vector<uint32_t> expected;
    for (NSUInteger z = 0; z < planes; ++z)
      for (NSUInteger i = 0; i < w * h; ++i) {
        // The offset goes into the colour so that the second round cannot pass on texels left in
        // the texture by the first.
        const uint32_t texel = rgba(uint8_t(z), uint8_t(i), uint8_t(offset), 255);
        // At offset 1 the texels are not aligned for a uint32_t, so they are copied in as bytes
        // and not stored through a pointer.
        std::memcpy(&in[offset + z * stride + i * 4], &texel, 4);
        expected.push_back(texel);
      }
    t->replaceRegion(MTLRegionMake3D(0, 0, 0, w, h, planes), 0, 0, in.data() + offset, pitch, stride);
    std::vector<uint32_t> back(w * h * planes);
    // This call takes no bytesPerImage, and the planes come back packed, as expected holds them:
    // plane z starts at texel 8 * z.
    t->getBytes(back.data(), pitch, MTLRegionMake3D(0, 0, 0, w, h, planes), 0);
    EXPECT_EQ(back, expected);
  }
  // A blit between a buffer and the texture, both ways, lays planes out alike.
  std::vector<uint8_t> in(stride * planes, 0xEE);
  for (NSUInteger z = 0; z < planes; ++z)
    for (NSUInteger i = 0; i < w * h; ++i) {
      // The 9 differs from the 0 and 1 used by the uploads above, so the result can only match if
      // the blit replaced those texels.
      const uint32_t texel = rgba(uint8_t(z), uint8_t(i), 9, 255);
      std::memcpy(&in[z * stride + i * 4], &texel, 4);
    }
  auto from = device->newBufferWithBytes(in.data(), in.size(), MTLResourceStorageModeShared);
  auto to = device->newBufferWithLength(in.size(), MTLResourceStorageModeShared);
  ASSERT_TRUE(from && to);
  // The destination starts with the same filler as the source, so comparing the whole buffers at
  // the end also shows that the gap after each plane was not written.
  std::memset(to->contents(), 0xEE, in.size());
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
      from.get(), 0, pitch, stride, {w, h, planes}, t.get(), 0, 0, {0, 0, 0}, 0);
  blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      t.get(), 0, 0, {0, 0, 0}, {w, h, planes}, to.get(), 0, pitch, stride);
  blit->endEncoding();
  run(cb);
  const uint8_t* out = static_cast<const uint8_t*>(to->contents());
  EXPECT_EQ(std::vector<uint8_t>(out, out + in.size()), in);
}

// A view takes a type its texture's image can be seen as, the number of slices
// that type has, a format of the same kind, and levels and slices the texture
// has; other views are refused rather than made invalid. Views the image can
// take still work.
TEST_F(Metal, ViewsTheTextureCannotTakeAreRefused) {
  // One view request and whether it should succeed. levels comes last and has a default, so just
  // the entry that tests the level range has to give it.
  struct ViewCase {
    const char* name;
    MTLTextureDescriptor texture;
    MTLPixelFormat format;
    MTLTextureType type;
    NSRange slices;
    bool made;
    NSRange levels = {0, 1};
  };
  // Six slices are as many as a cube has faces, so the cube view of this array is refused for how
  // the array was made and not for a wrong count.
  const MTLTextureDescriptor array = describe(MTLTextureType2DArray, 4, 4, 1, 1, 6);
  const MTLTextureDescriptor cube = describe(MTLTextureTypeCube, 4, 4, 1, 1, 1);
  const MTLTextureDescriptor volume = describe(MTLTextureType3D, 4, 4, 4, 1, 1);
  const MTLTextureDescriptor line = describe(MTLTextureType1D, 4, 1, 1, 1, 1);
  MTLTextureDescriptor wide = describe(MTLTextureType2D, 4, 4, 1, 1, 1);
  wide.pixelFormat = MTLPixelFormatRGBA16Uint;  // 8 bytes, as a BC1 block
  // In the wrapping entries ~0 + 2 comes to 1, which is within the 6 slices and the 1 level there
  // are. A check that adds start and count without minding the overflow would accept them.
  const ViewCase cases[] = {
      {"2D view of several slices", array, MTLPixelFormatRGBA8Unorm, MTLTextureType2D, {0, 2}, false},
      {"cube view of four slices", cube, MTLPixelFormatRGBA8Unorm, MTLTextureTypeCube, {0, 4}, false},
      {"cube view of an array made without cube faces", array, MTLPixelFormatRGBA8Unorm, MTLTextureTypeCube, {0, 6}, false},
      {"3D view of a 2D array", array, MTLPixelFormatRGBA8Unorm, MTLTextureType3D, {0, 1}, false},
      {"2D view of a 3D texture", volume, MTLPixelFormatRGBA8Unorm, MTLTextureType2D, {0, 1}, false},
      {"2D view of a 1D texture", line, MTLPixelFormatRGBA8Unorm, MTLTextureType2D, {0, 1}, false},
      {"depth view of a colour texture", array, MTLPixelFormatDepth32Float, MTLTextureType2DArray, {0, 6}, false},
      {"compressed view of a colour texture of its block size", wide, MTLPixelFormatBC1_RGBA, MTLTextureType2D, {0, 1},
       false},
      {"2D view of one slice", array, MTLPixelFormatRGBA8Unorm_sRGB, MTLTextureType2D, {5, 1}, true},
      {"2D array view of some slices", array, MTLPixelFormatRGBA8Unorm, MTLTextureType2DArray, {1, 3}, true},
      {"2D view of one cube face", cube, MTLPixelFormatRGBA8Unorm, MTLTextureType2D, {3, 1}, true},
      {"2D array view of the cube faces", cube, MTLPixelFormatRGBA8Unorm, MTLTextureType2DArray, {0, 6}, true},
      {"1D array view of a 1D texture", line, MTLPixelFormatRGBA8Unorm, MTLTextureType1DArray, {0, 1}, true},
      {"3D view of a 3D texture", volume, MTLPixelFormatRGBA8Unorm_sRGB, MTLTextureType3D, {0, 1}, true},
      {"slices wrapping past the end", array, MTLPixelFormatRGBA8Unorm, MTLTextureType2DArray, {~NSUInteger(0), 2}, false},
      {"levels wrapping past the end", array, MTLPixelFormatRGBA8Unorm, MTLTextureType2DArray, {0, 6}, false,
       {~NSUInteger(0), 2}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    MTLTextureDescriptor d = c.texture;
    // Format views are allowed on each texture, so a refusal cannot be put down to a missing
    // usage.
    d.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsagePixelFormatView);
    auto t = device->newTextureWithDescriptor(d);
    ASSERT_TRUE(t);
    // The count is taken once the texture exists, so only the making of the view can change it. An
    // unsuitable view has to be turned down before it causes a validation error.
    const uint32_t errorsBefore = validationErrors(*device);
    auto view = t->newTextureViewWithPixelFormatTextureTypeLevelsSlices(c.format, c.type, c.levels, c.slices);
    EXPECT_EQ(bool(view), c.made);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

TEST_F(Metal, HeapTexturesFitTheSizeTheDeviceReports) {
  const MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 64, 64, true);
  const MTLSizeAndAlign need = device->heapTextureSizeAndAlignWithDescriptor(d);
  // Level 0 alone takes 64 * 64 * 4 = 16384 bytes. The smaller levels and any alignment come on
  // top, so this is a lower bound and not the exact size.
  ASSERT_GE(need.size, 64u * 64 * 4);
  MTLHeapDescriptor hd;
  // The heap gets exactly the reported size, so the texture fits only if that size covers
  // everything its placement takes.
  hd.size = need.size;
  auto heap = device->newHeapWithDescriptor(hd);
  ASSERT_TRUE(heap);
  auto t = heap->newTextureWithDescriptor(d);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->storageMode(), MTLStorageModePrivate);  // from the heap
  // Even at an alignment of 1 nothing is left over, so the placed texture uses up the whole
  // reported size and a second one has no room.
  EXPECT_EQ(heap->maxAvailableSizeWithAlignment(1), 0u);
  EXPECT_FALSE(heap->newTextureWithDescriptor(d));
  // Dropping the texture must return its range in one piece, so that the full size is available
  // again at the texture's own alignment.
  t.reset();
  EXPECT_EQ(heap->maxAvailableSizeWithAlignment(need.align), need.size);
}

}  // namespace

namespace {

// A linear texture over a buffer shares its bytes both ways.
TEST_F(Metal, TextureOverABufferSharesItsMemory) {
  // 16 texels of 4 bytes fill a row of 64 bytes, so there is no padding and texel i of the picture
  // is word i of the buffer.
  const NSUInteger width = 16, height = 4, bytesPerRow = 64;
  // The texture needs 256 bytes and the buffer has 512. The spare part leaves room for the wider
  // pitch tried below, 68 * 4 = 272 bytes, so that request fails on its row layout and not on the
  // length.
  auto buffer = device->newBufferWithLength(bytesPerRow * height + 256, MTLResourceStorageModeShared);
  ASSERT_TRUE(buffer);
  auto* bytes = static_cast<uint32_t*>(buffer->contents());
  for (NSUInteger i = 0; i < width * height; ++i) bytes[i] = 0x01000000u + uint32_t(i);
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, width, height, false);
  auto t = buffer->newTextureWithDescriptor(d, 0, bytesPerRow);
  if (!t) GTEST_SKIP() << "the device lays out linear rows differently";
  // This is the first direction: the CPU wrote the words before the texture existed, and they are
  // read back through the texture.
  std::vector<uint32_t> pixels = read(*t);
  for (NSUInteger i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0x01000000u + i);

  const uint32_t marker = rgba(1, 2, 3, 4);
  t->replaceRegion(MTLRegionMake2D(3, 2, 1, 1), 0, 0, &marker, 4, 0);
  // The other direction: the upload to texel (3, 2) must appear at word 2 * 16 + 3 = 35 with no
  // copy back to the buffer.
  EXPECT_EQ(bytes[2 * width + 3], marker);
  EXPECT_FALSE(buffer->newTextureWithDescriptor(d, 0, bytesPerRow + 4));  // not the device's row layout
  // An offset equal to the length leaves no bytes for even one row.
  EXPECT_FALSE(buffer->newTextureWithDescriptor(d, buffer->length(), bytesPerRow));
}

}  // namespace

namespace {

// replaceRegion reads the caller's bytes wherever they lie: at a page start,
// across page boundaries, and at addresses that are not whole texels.
TEST_F(Metal, ReplaceRegionReadsBytesAtAnyAddress) {
  // The pitch is 37 * 4 + 12 = 160, so 29 rows span 4640 bytes. That is more than a page, so even
  // the uploads that begin at a page start run across a boundary.
  const NSUInteger side = 64, x = 3, y = 2, width = 37, height = 29, pitch = width * 4 + 12;
  // At page - 4 the first texel ends exactly at the page boundary and the second lies on the next
  // page. Offsets 1 and 8198 are not multiples of 4, so no texel there is aligned.
  const size_t page = 4096, offsets[] = {0, page - 4, 1, 2 * page + 6, 3 * page};
  // aligned_alloc wants a size that is a multiple of the alignment, which 5 pages are, and its
  // memory must go back through free, hence the custom deleter. The highest offset needs 12288 +
  // 4640 = 16928 of the 20480 bytes.
  std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::aligned_alloc(page, 5 * page)), &std::free);
  ASSERT_TRUE(block);
  for (size_t offset : offsets) {
    SCOPED_TRACE(offset);
    uint8_t* bytes = block.get() + offset;
    ASSERT_LE(offset + pitch * height, 5 * page);
    for (NSUInteger row = 0; row < height; ++row)
      for (NSUInteger column = 0; column < width; ++column) {
        const uint32_t value = rgba(uint8_t(column), uint8_t(row), uint8_t(offset), 255);
        std::memcpy(bytes + row * pitch + column * 4, &value, 4);
      }
    auto t = texture(MTLPixelFormatRGBA8Unorm, side, side, MTLTextureUsageShaderRead);
    // The background has an alpha of 9 and the uploaded texels have 255, so a texel written
    // outside the region, or missed inside it, cannot pass for the right one.
    const std::vector<uint32_t> background(side * side, rgba(9, 9, 9, 9));
    t->replaceRegion(MTLRegionMake2D(0, 0, side, side), 0, 0, background.data(), side * 4, 0);
    t->replaceRegion(MTLRegionMake2D(x, y, width, height), 0, 0, bytes, pitch, 0);
    const std::vector<uint32_t> pixels = read(*t);
    for (NSUInteger row = 0; row < side; ++row)
      for (NSUInteger column = 0; column < side; ++column) {
        // The region covers columns 3 to 39 and rows 2 to 30. The ends are exclusive, so column 40
        // and row 31 must still show the background.
        const bool inside = column >= x && column < x + width && row >= y && row < y + height;
        const uint32_t expected = inside ? rgba(uint8_t(column - x), uint8_t(row - y), uint8_t(offset), 255) : rgba(9, 9, 9, 9);
        ASSERT_EQ(pixels[row * side + column], expected) << column << "," << row;
      }
  }
}

// replaceRegion and getBytes move the region's texels and nothing else: the
// bytes between rows and after the last row's texels belong to the caller (a
// region of a larger picture, or memory that ends where the last row's texels
// do). Uploads start one byte into a block so they go through staging memory.
TEST_F(Metal, CPUCopiesTouchOnlyTheRegionsTexels) {
  struct CopyCase {
    const char* name;
    MTLRegion region;
    NSUInteger bytesPerRow;
  };
  const CopyCase cases[] = {
      {"corner of a larger picture", MTLRegionMake2D(1, 1, 2, 2), 16},
      {"one row with a wide pitch", MTLRegionMake2D(0, 3, 3, 1), 64},
      {"whole texture, padded rows", MTLRegionMake2D(0, 0, 4, 4), 20},
  };
  auto t = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
  // The picture the texture should hold. It is updated with each upload and lives across the
  // cases, so damage outside a region is still there to be found by the last comparison.
  std::vector<uint32_t> texels(16);
  for (uint32_t i = 0; i < 16; ++i) texels[i] = rgba(uint8_t(i), 1, 2, 3);
  t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, texels.data(), 16, 0);
  constexpr uint8_t kCallers = 0x5A;
  uint8_t round = 0;
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MTLRegion& r = c.region;
    // The bytes from the first texel to the end of the last row's texels, without padding after
    // them: 16 + 8 = 24 for the corner, 12 for the single row, 20 * 3 + 16 = 76 for the padded
    // one. It relies on the region having at least one row.
    const NSUInteger span = c.bytesPerRow * (r.size.height - 1) + r.size.width * 4;
    // Turns a byte offset in the caller's memory into a texel of the picture. For the corner,
    // offset 20 is row 1, column 20 % 16 / 4 = 1 of the region, so texel (2, 2), index 10. It is
    // meaningful only for offsets that inRow accepts.
    const auto texelAt = [&](NSUInteger at) -> uint32_t& {
      return texels[(r.origin.y + at / c.bytesPerRow) * 4 + r.origin.x + at % c.bytesPerRow / 4];
    };
    const auto inRow = [&](NSUInteger at) { return at % c.bytesPerRow < r.size.width * 4; };

    // The vector ends with the last texel, so a copy that read a full pitch for the last row would
    // run off its end. The one byte in front is what makes the address odd.
    std::vector<uint8_t> in(1 + span, kCallers);
    // The round number goes into the colour, so a case cannot pass on texels that an earlier case
    // uploaded.
    ++round;
    // Steps of one texel stay in line with the rows because the pitches used, 16, 64 and 20, are
    // multiples of 4.
    for (NSUInteger at = 0; at < span; at += 4)
      if (inRow(at)) {
        texelAt(at) = rgba(uint8_t(at), round, 7, 255);
        std::memcpy(&in[1 + at], &texelAt(at), 4);
      }
    t->replaceRegion(r, 0, 0, in.data() + 1, c.bytesPerRow, 0);

    // Sized without trailing padding as well, and filled with the marker so that a write between
    // the rows can be seen.
    std::vector<uint8_t> out(span, kCallers);
    t->getBytes(out.data(), c.bytesPerRow, r, 0);
    for (NSUInteger at = 0; at < span; ++at) {
      if (!inRow(at)) {
        ASSERT_EQ(out[at], kCallers) << "byte " << at;
        continue;
      }
      uint32_t texel;
      // Each byte is checked through the whole texel it belongs to: byte 22 loads the texel that
      // starts at 22 - 2 = 20.
      std::memcpy(&texel, &out[at - at % 4], 4);
      ASSERT_EQ(texel, texelAt(at - at % 4)) << "byte " << at;
    }
  }
  EXPECT_EQ(read(*t), texels);
}

// Only a texture made for render passes alone is write-only, as the drawables
// of a layer whose framebufferOnly is set are; any other usage can be read.
TEST_F(Metal, OnlyRenderTargetTexturesAreFramebufferOnly) {
  // The flag is expected only when the usage is the render target bit and nothing else. Unknown
  // does not qualify, although it names no reading use either.
  const struct {
    NSUInteger usage;
    bool framebufferOnly;
  } usages[] = {
      {MTLTextureUsageRenderTarget, true},
      {MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead, false},
      {MTLTextureUsageRenderTarget | MTLTextureUsageShaderWrite, false},
      {MTLTextureUsageRenderTarget | MTLTextureUsagePixelFormatView, false},
      {MTLTextureUsageShaderRead, false},
      {MTLTextureUsageUnknown, false},
  };
  for (const auto& c : usages) {
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false);
    d.usage = MTLTextureUsage(c.usage);
    auto t = device->newTextureWithDescriptor(d);
    ASSERT_TRUE(t) << "usage " << c.usage;
    EXPECT_EQ(t->isFramebufferOnly(), c.framebufferOnly) << "usage " << c.usage;
  }
  for (const bool framebufferOnly : {true, false}) {
    // A new layer for each setting, with the device, the flag and the size given before the first
    // drawable is asked for. No drawable made under the other setting can turn up.
    auto layer = std::make_shared<CAMetalLayer>();
    layer->setDevice(device.get());
    layer->setFramebufferOnly(framebufferOnly);
    layer->setDrawableSize({4, 4});
    auto drawable = layer->nextDrawable();
    ASSERT_TRUE(drawable);
    EXPECT_EQ(drawable->texture()->isFramebufferOnly(), framebufferOnly);
  }
}

}  // namespace
