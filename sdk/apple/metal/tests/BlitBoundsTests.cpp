#include "sdk/apple/metal/tests/MetalFixture.h"

#include <cstring>
#include <functional>

namespace {

constexpr NSUInteger kBytes = 64;  // each buffer; a 4x4 texture of 4-byte texels
constexpr uint8_t kUntouched = 0xEE;

// Two buffers and two 4x4 textures: the sources hold a pattern, the
// destinations kUntouched.
class BlitBounds : public Metal {
 protected:
  void SetUp() override {
    Metal::SetUp();
    if (!device) return;
    source = device->newBufferWithLength(kBytes, MTLResourceStorageModeShared);
    destination = device->newBufferWithLength(kBytes, MTLResourceStorageModeShared);
    sourceTexture = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
    destinationTexture = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
    ASSERT_TRUE(source && destination && sourceTexture && destinationTexture);
  }

  // Gives every resource its starting bytes again.
  void fill() {
    uint8_t pattern[kBytes];
    for (NSUInteger i = 0; i < kBytes; ++i) pattern[i] = uint8_t(i);
    uint8_t blank[kBytes];
    std::memset(blank, kUntouched, kBytes);
    std::memcpy(source->contents(), pattern, kBytes);
    std::memcpy(destination->contents(), blank, kBytes);
    sourceTexture->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, pattern, 16, 0);
    destinationTexture->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, blank, 16, 0);
  }

  void encode(const std::function<void(MTLBlitCommandEncoder&)>& copy) {
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    copy(*blit);
    blit->endEncoding();
    run(cb);
  }

  std::vector<uint8_t> bytesOf(MTLTexture& t) {
    std::vector<uint8_t> bytes(kBytes);
    t.getBytes(bytes.data(), 16, MTLRegionMake2D(0, 0, 4, 4), 0);
    return bytes;
  }
  std::vector<uint8_t> bytesOf(MTLBuffer& b) {
    const auto* at = static_cast<const uint8_t*>(b.contents());
    return {at, at + kBytes};
  }

  std::shared_ptr<MTLBuffer> source, destination;
  std::shared_ptr<MTLTexture> sourceTexture, destinationTexture;
};

using Copy = std::function<void(MTLBlitCommandEncoder&, MTLBuffer*, MTLBuffer*, MTLTexture*, MTLTexture*)>;
struct BlitCase {
  const char* name;
  Copy copy;
};

void bufferToBuffer(MTLBlitCommandEncoder& e, MTLBuffer* from, NSUInteger fromOffset, MTLBuffer* to,
                    NSUInteger toOffset, NSUInteger size) {
  e.copyFromBufferSourceOffsetToBufferDestinationOffsetSize(from, fromOffset, to, toOffset, size);
}
void bufferToTexture(MTLBlitCommandEncoder& e, MTLBuffer* from, NSUInteger offset, NSUInteger bytesPerRow,
                     MTLSize size, MTLTexture* to, NSUInteger slice, NSUInteger level, MTLOrigin origin) {
  e.copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
      from, offset, bytesPerRow, bytesPerRow * size.height, size, to, slice, level, origin, 0);
}
void textureToTexture(MTLBlitCommandEncoder& e, MTLTexture* from, NSUInteger level, MTLOrigin fromOrigin, MTLSize size,
                      MTLTexture* to, NSUInteger slice, MTLOrigin toOrigin) {
  e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
      from, 0, level, fromOrigin, size, to, slice, 0, toOrigin);
}
void textureToBuffer(MTLBlitCommandEncoder& e, MTLTexture* from, NSUInteger slice, MTLOrigin origin, MTLSize size,
                     MTLBuffer* to, NSUInteger offset, NSUInteger bytesPerRow) {
  e.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      from, slice, 0, origin, size, to, offset, bytesPerRow, bytesPerRow * size.height);
}

// Copies that reach past a resource, overlap themselves or lay rows over each
// other are refused whole: nothing changes and the device sees no invalid copy.
TEST_F(BlitBounds, CopiesOutsideTheirResourcesAreRefused) {
  const NSUInteger huge = ~NSUInteger(0) - 3;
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
      {"overlapping regions of one texture", [](auto& e, auto*, auto*, auto* st, auto*) { textureToTexture(e, st, 0, {0, 0, 0}, {3, 3, 1}, st, 0, {1, 1, 0}); }},
      {"readback region past the texture", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 0, {2, 0, 0}, {4, 1, 1}, d, 0, 16); }},
      {"readback from a slice the texture lacks", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 1, {0, 0, 0}, {1, 1, 1}, d, 0, 4); }},
      {"readback rows shorter than a row", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 0, {0, 0, 0}, {4, 2, 1}, d, 0, 8); }},
      {"readback writing past the buffer", [](auto& e, auto*, auto* d, auto* st, auto*) { textureToBuffer(e, st, 0, {0, 0, 0}, {4, 4, 1}, d, 16, 16); }},
  };
  fill();
  const auto sourceBytes = bytesOf(*source), sourceTexels = bytesOf(*sourceTexture);
  const std::vector<uint8_t> blank(kBytes, kUntouched);
  for (const BlitCase& c : cases) {
    SCOPED_TRACE(c.name);
    fill();
    const uint32_t errorsBefore = validationErrors(*device);
    encode([&](MTLBlitCommandEncoder& e) {
      c.copy(e, source.get(), destination.get(), sourceTexture.get(), destinationTexture.get());
    });
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    EXPECT_EQ(bytesOf(*source), sourceBytes);
    EXPECT_EQ(bytesOf(*sourceTexture), sourceTexels);
    EXPECT_EQ(bytesOf(*destination), blank);
    EXPECT_EQ(bytesOf(*destinationTexture), blank);
  }
}

// Copies that end exactly at the edges still land: the last row needs only its
// own texels, not a whole row pitch.
TEST_F(BlitBounds, CopiesReachingTheEdgesLand) {
  struct EdgeCase {
    const char* name;
    Copy copy;
    bool intoBuffer;     // else into the destination texture
    NSUInteger at, size;  // bytes expected to change
  };
  const EdgeCase cases[] = {
      {"buffer copy to the last byte", [](auto& e, auto* s, auto* d, auto*, auto*) { bufferToBuffer(e, s, 60, d, 60, 4); }, true, 60, 4},
      {"copy between ranges of one buffer that touch", [](auto& e, auto*, auto* d, auto*, auto*) {
         e.fillBuffer(d, {0, 8}, 7);
         bufferToBuffer(e, d, 0, d, 8, 8);
       }, true, 0, 16},
      {"upload whose last row ends the buffer", [](auto& e, auto* s, auto*, auto*, auto* dt) {
         bufferToTexture(e, s, 36, 24, {1, 2, 1}, dt, 0, 0, {3, 2, 0});
       }, false, 60, 4},
      {"texture copy into the last corner", [](auto& e, auto*, auto*, auto* st, auto* dt) {
         textureToTexture(e, st, 0, {2, 2, 0}, {2, 2, 1}, dt, 0, {2, 2, 0});
       }, false, 40, 8},
      {"readback whose last row ends the buffer", [](auto& e, auto*, auto* d, auto* st, auto*) {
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

}  // namespace
