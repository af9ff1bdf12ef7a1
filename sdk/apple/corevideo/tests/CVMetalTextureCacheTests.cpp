/*
 * Tests the texture cache on a real device, with the Vulkan validation layer watching. The fixture
 * supplies a 64 by 32 BGRA buffer and a cache, and each test must end with the validation error
 * count it started with. The rendering tests clear a texture made over a pixel buffer, commit,
 * then lock the buffer and read the bytes on the CPU, which covers both the shared memory and the
 * wait inside the lock. The remaining test covers refused arguments.
 */
#include "sdk/apple/corevideo/CVMetalTextureCache.h"

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/tests/MetalFixture.h"

#include <gtest/gtest.h>

namespace {

class CVMetalTextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = MTLCreateSystemDefaultDevice();
        if (!device)
            GTEST_SKIP() << "no Vulkan device";
        // Without the layer the error comparison in TearDown would pass while checking nothing, so
        // its absence fails the test instead of skipping it.
        ASSERT_TRUE(validationEnabled(*device)) << "the Vulkan validation layer is missing";
        // Read before the buffer and cache are made, so that errors raised while making them count
        // as well. Comparing with this value keeps errors from earlier tests out.
        validationErrorsBefore = validationErrors(*device);
        ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 64, 32, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
        ASSERT_EQ(CVMetalTextureCacheCreate(kCFAllocatorDefault, nullptr, device, nullptr, &cache), 0);
    }
    void TearDown() override
    {
        CFRelease(cache);
        CVPixelBufferRelease(buffer);
        if (device)
        {
            EXPECT_EQ(validationErrors(*device), validationErrorsBefore) << "the validation layers reported errors";
        }
    }

    MTLDevice* device = nullptr;
    CVPixelBufferRef buffer = nullptr;
    CVMetalTextureCacheRef cache = nullptr;
    uint32_t validationErrorsBefore = 0;
};

// Rendering into the cache's texture lands in the pixel buffer's memory, and a
// lock taken right after the commit waits for the GPU to finish.
TEST_F(CVMetalTextureCacheTest, TextureSharesThePixelBufferMemory)
{
    CVMetalTextureRef texture = nullptr;
    ASSERT_EQ(CVMetalTextureCacheCreateTextureFromImage(kCFAllocatorDefault, cache, buffer, nullptr,
                                                        MTLPixelFormatBGRA8Unorm, 64, 32, 0, &texture),
              kCVReturnSuccess);
    EXPECT_EQ(CFGetTypeID(texture), CVMetalTextureGetTypeID());
    auto metalTexture = CVMetalTextureGetTexture(texture);
    ASSERT_NE(metalTexture, nullptr);
    // Compares surface pointers: the texture must sit on the buffer's own surface, not on one with
    // equal contents.
    EXPECT_EQ(metalTexture->iosurface(), CVPixelBufferGetIOSurface(buffer).get());

    auto queue = device->newCommandQueueWithMaxCommandBufferCount(3);
    // The second round clears red to 0, so pixels left over from the first, at 255, would fail the
    // check. Each frame has to arrive by itself.
    for (double red : {1.0, 0.0}) {
        MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = metalTexture;
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
        // Green at 0.5 is 127.5 of 255 and may be stored as 127 or 128, hence the tolerance of 1
        // below.
        pass.colorAttachments[0].clearColor = MTLClearColorMake(red, 0.5, 0, 1);
        auto commands = queue->commandBuffer();
        // Nothing needs to be drawn: the clear load action alone fills the whole attachment.
        commands->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        commands->commit();

        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
        for (std::size_t y = 0; y < 32; ++y) {
            // Row padding can make the step longer than 64 * 4 = 256 bytes.
            const auto* row = base + y * CVPixelBufferGetBytesPerRow(buffer);
            for (std::size_t x = 0; x < 64; ++x) {
                ASSERT_EQ(row[4 * x + 2], red > 0 ? 255 : 0) << x << "," << y;  // B G R A
                ASSERT_NEAR(row[4 * x + 1], 128, 1);
            }
        }
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    }

    // The texture keeps the pixel buffer alive.
    EXPECT_EQ(CFGetRetainCount(buffer), 2);
    // The two references were the fixture's and the wrapper's. metalTexture is still held here,
    // yet the count drops to 1, so it is the wrapper and not the Metal texture that retains the
    // pixel buffer.
    CFRelease(texture);
    EXPECT_EQ(CFGetRetainCount(buffer), 1);
}

TEST_F(CVMetalTextureCacheTest, RefusesWhatDoesNotFit)
{
    struct Case {
        MTLPixelFormat format;
        std::size_t width, height, plane;
    };
    // Each case departs in one respect from the accepted call: BGRA, 64 by 32, plane 0. The zero
    // width is refused by the argument check, while the others get as far as the device.
    const Case cases[] = {
        {MTLPixelFormatBGRA8Unorm, 65, 32, 0},  // wider than the buffer
        {MTLPixelFormatBGRA8Unorm, 64, 32, 1},  // no such plane
        {MTLPixelFormatR8Unorm, 64, 32, 0},     // one byte a pixel, the buffer has four
        {MTLPixelFormatBGRA8Unorm, 0, 32, 0},
    };
    for (const Case& c : cases) {
        // A non-null value that is never dereferenced: finding null afterwards proves that the
        // failed call cleared the output.
        CVMetalTextureRef texture = reinterpret_cast<CVMetalTextureRef>(1);
        EXPECT_NE(CVMetalTextureCacheCreateTextureFromImage(kCFAllocatorDefault, cache, buffer, nullptr, c.format,
                                                            c.width, c.height, c.plane, &texture),
                  kCVReturnSuccess);
        EXPECT_EQ(texture, nullptr);
    }
    CVMetalTextureCacheRef none = nullptr;
    EXPECT_EQ(CVMetalTextureCacheCreate(kCFAllocatorDefault, nullptr, nullptr, nullptr, &none),
              kCVReturnInvalidArgument);
}

// Common video sizes whose heights are no multiple of the device's image
// alignment still get a texture over the buffer, and rendering reaches every row.
TEST_F(CVMetalTextureCacheTest, VideoSizesGetTexturesOverTheirBuffers)
{
    // The last entry is odd in both directions, so its rows of 33 * 4 = 132 bytes of pixels also
    // put row alignment to the test.
    const std::size_t sizes[][2] = {{480, 270}, {320, 180}, {1280, 720}, {33, 7}};
    // One command buffer at a time is enough, since each round waits in the lock before the next
    // one starts.
    auto queue = device->newCommandQueueWithMaxCommandBufferCount(1);
    for (const auto& size : sizes) {
        const std::size_t width = size[0], height = size[1];
        CVPixelBufferRef video = nullptr;
        ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, width, height, kCVPixelFormatType_32BGRA, nullptr, &video), 0);
        CVMetalTextureRef texture = nullptr;
        ASSERT_EQ(CVMetalTextureCacheCreateTextureFromImage(kCFAllocatorDefault, cache, video, nullptr,
                                                            MTLPixelFormatBGRA8Unorm, width, height, 0, &texture),
                  kCVReturnSuccess)
            << width << "x" << height;
        MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = CVMetalTextureGetTexture(texture);
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
        pass.colorAttachments[0].clearColor = MTLClearColorMake(1, 0, 0, 1);
        auto commands = queue->commandBuffer();
        commands->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        commands->commit();
        ASSERT_EQ(CVPixelBufferLockBaseAddress(video, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(video));
        // Checks the very last pixel, the first to be missed if the image were shorter than the
        // buffer or used another row length. For 480 by 270 it lies 269 rows down, with red at
        // byte 4 * 479 + 2 = 1918.
        const auto* lastRow = base + (height - 1) * CVPixelBufferGetBytesPerRow(video);
        EXPECT_EQ(lastRow[4 * (width - 1) + 2], 255) << width << "x" << height;
        CVPixelBufferUnlockBaseAddress(video, kCVPixelBufferLock_ReadOnly);
        // Drops the wrapper's reference to the buffer; the release after it gives up the test's
        // own.
        CFRelease(texture);
        CVPixelBufferRelease(video);
    }
}

} // namespace
