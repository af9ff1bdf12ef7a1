#include "sdk/apple/metal/tests/MetalFixture.h"

namespace {

TEST_F(Metal, BlitCopiesAndMipmaps) {
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
  auto t = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->mipmapLevelCount(), 3u);
  std::vector<uint32_t> level0(16, rgba(200, 100, 50, 255));
  t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, level0.data(), 16, 0);
  auto readback = device->newBufferWithLength(64, MTLResourceStorageModeShared);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->fillBuffer(readback.get(), {0, 64}, 0xAB);
  blit->generateMipmapsForTexture(t.get());
  blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      t.get(), 0, 2, {0, 0, 0}, {1, 1, 1}, readback.get(), 4, 4, 4);
  blit->endEncoding();
  run(cb);
  const uint32_t* out = static_cast<const uint32_t*>(readback->contents());
  EXPECT_EQ(out[0], 0xABABABABu);
  EXPECT_EQ(out[1], rgba(200, 100, 50, 255));  // level 2 averaged from a uniform level 0
  EXPECT_EQ(out[2], 0xABABABABu);
}

TEST_F(Metal, HeapPlacesAndReusesAliasableMemory) {
  MTLHeapDescriptor hd;
  hd.size = 1 << 20;
  hd.storageMode = MTLStorageModeShared;
  auto heap = device->newHeapWithDescriptor(hd);
  ASSERT_TRUE(heap);
  auto a = heap->newBufferWithLength(600 << 10, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->heap(), heap.get());
  EXPECT_FALSE(heap->newBufferWithLength(600 << 10, 0));  // no room
  a->makeAliasable();
  auto b = heap->newBufferWithLength(600 << 10, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->contents(), b->contents());  // the same memory
  b.reset();
  EXPECT_EQ(heap->usedSize(), 0u);
}

}  // namespace
