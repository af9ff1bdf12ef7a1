#include "sdk/apple/quartzcore/CAMetalLayer.h"

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/tests/MetalFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace {

class CAMetalLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = MTLCreateSystemDefaultDevice();
        if (!device)
            GTEST_SKIP() << "no Vulkan device";
        ASSERT_TRUE(validationEnabled(*device)) << "the Vulkan validation layer is missing";
        validationErrorsBefore = validationErrors(*device);
        layer = std::dynamic_pointer_cast<CAMetalLayer>(NSClassFromString("CAMetalLayer")->create());
        ASSERT_NE(layer, nullptr);
    }

    void TearDown() override
    {
        if (device)
        {
            EXPECT_EQ(validationErrors(*device), validationErrorsBefore) << "the validation layers reported errors";
        }
    }

    MTLDevice* device = nullptr;
    std::shared_ptr<CAMetalLayer> layer;
    uint32_t validationErrorsBefore = 0;
};

TEST_F(CAMetalLayerTest, MetalIsFoundByItsNames)
{
    EXPECT_NE(NSClassFromString("MTLTextureDescriptor"), nullptr);
    EXPECT_NE(NSBundle::bundleWithPath("/System/Library/Frameworks/Metal.framework"), nullptr);
}

TEST_F(CAMetalLayerTest, NoDrawableWithoutDeviceOrSize)
{
    layer->setDrawableSize({16, 8});
    EXPECT_EQ(layer->nextDrawable(), nullptr);
    layer->setDevice(device);
    layer->setDrawableSize({0, 8});
    EXPECT_EQ(layer->nextDrawable(), nullptr);
}

// The size comes from the host's view and window sizes; one no texture can have
// gives no drawable rather than a wrapped width.
TEST_F(CAMetalLayerTest, NoDrawableForASizeNoTextureCanHave)
{
    layer->setDevice(device);
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const CGFloat infinity = std::numeric_limits<CGFloat>::infinity();
    for (const CGSize size : {CGSize{-16, 8}, CGSize{16, -8}, CGSize{nan, 8}, CGSize{16, nan}, CGSize{infinity, 8},
                              CGSize{16, 1e30}}) {
        layer->setDrawableSize(size);
        EXPECT_EQ(layer->nextDrawable(), nullptr) << size.width << " x " << size.height;
    }
    layer->setDrawableSize({16, 8});
    EXPECT_NE(layer->nextDrawable(), nullptr);
}

TEST_F(CAMetalLayerTest, PoolOfThreeTexturesOfTheDrawableSize)
{
    layer->setDevice(device);
    layer->setDrawableSize({16, 8});
    std::vector<std::shared_ptr<CAMetalDrawable>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(layer->nextDrawable());
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(held.back()->texture()->width(), 16u);
        EXPECT_EQ(held.back()->texture()->pixelFormat(), MTLPixelFormatBGRA8Unorm);
    }
    EXPECT_NE(held[0]->texture(), held[1]->texture());
    // All three are out: the fourth request gives up after its wait.
    EXPECT_EQ(layer->nextDrawable(), nullptr);
    const auto firstTexture = held[0]->texture();
    held.erase(held.begin());
    const auto again = layer->nextDrawable();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->texture(), firstTexture);

    held.clear();
    layer->setDrawableSize({32, 4});
    EXPECT_EQ(layer->nextDrawable()->texture()->width(), 32u);
}

TEST_F(CAMetalLayerTest, PresentedDrawableStaysReadable)
{
    layer->setDevice(device);
    layer->setFramebufferOnly(false);
    layer->setDrawableSize({8, 4});
    auto queue = device->newCommandQueueWithMaxCommandBufferCount(3);

    auto drawable = layer->nextDrawable();
    ASSERT_NE(drawable, nullptr);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable->texture();
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
    auto commands = queue->commandBuffer();
    commands->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    commands->presentDrawable(drawable);
    commands->commit();
    commands->waitUntilCompleted();

    const auto shown = layer->presentedTexture();
    ASSERT_EQ(shown, drawable->texture());
    drawable.reset();
    std::vector<std::uint32_t> pixels(8 * 4);
    shown->getBytes(pixels.data(), 8 * 4, MTLRegionMake2D(0, 0, 8, 4), 0);
    for (std::uint32_t pixel : pixels)
        ASSERT_EQ(pixel, 0xFF00FF00u);  // B G R A bytes: 0, 255, 0, 255

    // The texture on screen is not lent out again until another one replaces it.
    for (int i = 0; i < 2; ++i) {
        auto next = layer->nextDrawable();
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next->texture(), shown);
    }
}

// A drawable of the old size presented after the first frame of the new one,
// as a resize with a frame still in flight does: the new size's texture is no
// longer on screen, so all three of its textures can be had.
TEST_F(CAMetalLayerTest, APresentOfAnOldSizeLeavesTheNewSizesTexturesFree)
{
    layer->setDevice(device);
    layer->setDrawableSize({8, 4});
    auto late = layer->nextDrawable();
    ASSERT_NE(late, nullptr);
    layer->setDrawableSize({16, 8});
    auto first = layer->nextDrawable();
    ASSERT_NE(first, nullptr);
    first->present();
    first.reset();
    late->present();
    EXPECT_EQ(layer->presentedTexture(), late->texture());
    late.reset();

    std::vector<std::shared_ptr<CAMetalDrawable>> held;
    for (std::size_t i = 0; i < CAMetalLayer::kMaximumDrawableCount; ++i) {
        held.push_back(layer->nextDrawable());
        ASSERT_NE(held.back(), nullptr) << "drawable " << i;
        EXPECT_EQ(held.back()->texture()->width(), 16u);
    }
}

// A request waiting while all three textures were out kept waiting on the old
// size's pool after a resize: it got the first old texture given back, and the
// frame was rendered at the size the layer no longer had.
TEST_F(CAMetalLayerTest, ARequestWaitingThroughAResizeGetsTheNewSize)
{
    layer->setDevice(device);
    layer->setDrawableSize({8, 4});
    std::vector<std::shared_ptr<CAMetalDrawable>> held;
    for (std::size_t i = 0; i < CAMetalLayer::kMaximumDrawableCount; ++i) {
        held.push_back(layer->nextDrawable());
        ASSERT_NE(held.back(), nullptr) << "drawable " << i;
    }
    auto waiting = std::async(std::launch::async, [&] { return layer->nextDrawable(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    layer->setDrawableSize({16, 8});
    held.pop_back();
    const auto drawable = waiting.get();
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(drawable->texture()->width(), 16u);
    EXPECT_EQ(drawable->texture()->height(), 8u);
}

// A drawable presented a second time, after a newer one, put its old picture
// back on screen and held the newer texture off it.
TEST_F(CAMetalLayerTest, ADrawableIsPresentedOnlyOnce)
{
    layer->setDevice(device);
    layer->setDrawableSize({8, 4});
    auto older = layer->nextDrawable();
    auto newer = layer->nextDrawable();
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    older->present();
    newer->present();
    older->present();
    EXPECT_EQ(layer->presentedTexture(), newer->texture());
}

// Handlers run on the one thread that marks each buffer of the device completed,
// in commit order: the drawables that buffers committed later present must come
// back without that thread, or a handler asking for one never gets it.
TEST_F(CAMetalLayerTest, HandlersGetDrawablesThatLaterCommandBuffersPresented)
{
    layer->setDevice(device);
    layer->setDrawableSize({8, 4});
    auto queue = device->newCommandQueue();
    std::promise<void> laterCommitted;
    std::promise<bool> got;
    auto first = queue->commandBuffer();
    first->addCompletedHandler([&](MTLCommandBuffer*) {
        laterCommitted.get_future().wait();
        got.set_value(layer->nextDrawable() != nullptr);
    });
    first->commit();
    std::vector<std::shared_ptr<MTLCommandBuffer>> later;
    for (std::size_t i = 0; i < CAMetalLayer::kMaximumDrawableCount; ++i) {
        auto drawable = layer->nextDrawable();
        ASSERT_NE(drawable, nullptr) << "drawable " << i;
        later.push_back(queue->commandBuffer());
        later.back()->presentDrawable(drawable);
        later.back()->commit();
    }
    laterCommitted.set_value();
    auto answer = got.get_future();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the handler never got an answer";
        std::abort();
    }
    EXPECT_TRUE(answer.get());
    for (const auto& commandBuffer : later)
        commandBuffer->waitUntilCompleted();
}

} // namespace
