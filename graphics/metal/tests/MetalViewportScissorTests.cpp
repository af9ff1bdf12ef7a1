/*
 * Checks the viewport and scissor calls that reach a Metal render encoder when a device is given
 * rectangles measured from the bottom left. The fixture gives the device a 100 by 50 target and a
 * recording encoder, so a test sets a rectangle on the device and reads the result back from the
 * encoder's bindings. Top-left y comes out as target height minus the rectangle's far y edge,
 * which is the sum the integer limit cases push out of range.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/tests/RecordingRenderEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
class MetalViewportScissorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
        device->GetContext().SetRenderTargetSize(100, 50);
        device->GetContext().SetRenderEncoder(encoder);
    }
    void TearDown() override
    {
        // The context belongs to the device, so the encoder has to be detached while the device
        // still exists.
        device->GetContext().SetRenderEncoder(nullptr);
        device.reset();
        SetGfxDevice(nullptr);
    }
    size_t Count(const char* kind) const
    {
        size_t count = 0;
        // kind is a std::string, so this compares text rather than pointers, and each match adds
        // one.
        for (const RecordingRenderEncoder::Binding& call : encoder->bindings)
            count += call.kind == kind;
        return count;
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    std::unique_ptr<GfxDeviceMetal> device;
    // Made without an inner encoder, so calls are only recorded. GoogleTest builds a new fixture
    // for each test, so every test starts with empty lists.
    std::shared_ptr<RecordingRenderEncoder> encoder = std::make_shared<RecordingRenderEncoder>();
};
}  // namespace

TEST_F(MetalViewportScissorTest, ViewportReachesTheOpenEncoderTopLeftOriented)
{
    device->SetViewport({10, 5, 40, 20});
    ASSERT_EQ(encoder->bindings.size(), 1u);
    const MTLViewport& viewport = encoder->bindings[0].viewport;
    EXPECT_EQ(viewport.originX, 10.0);
    // The rectangle covers y 5 to 25 from the bottom, so its top edge lies 50 - 25 = 25 below the
    // top of the target.
    EXPECT_EQ(viewport.originY, 25.0);
    EXPECT_EQ(viewport.width, 40.0);
    EXPECT_EQ(viewport.height, 20.0);
    EXPECT_EQ(viewport.znear, 0.0);
    EXPECT_EQ(viewport.zfar, 1.0);
}

TEST_F(MetalViewportScissorTest, DisablingTheScissorSetsAFullTargetRectangleOnce)
{
    device->SetScissorRect({10, 10, 20, 20});
    device->DisableScissor();
    ASSERT_EQ(Count("scissor"), 2u);
    // This refers into the bindings vector and another recorded call may move its elements, so it
    // is read before the device is used again.
    const MTLScissorRect& full = encoder->bindings.back().scissor;
    EXPECT_EQ(full.x, 0u);
    EXPECT_EQ(full.y, 0u);
    EXPECT_EQ(full.width, 100u);
    EXPECT_EQ(full.height, 50u);
    // While disabled, nothing reaches the encoder until a rectangle is set again.
    device->DisableScissor();
    EXPECT_EQ(Count("scissor"), 2u);
}

// A negative size is an empty rectangle, as for the scissor: the encoder never
// gets one (the stand-in refuses a negative width and mirrors a negative height).
TEST_F(MetalViewportScissorTest, ANegativeViewportSizeReachesTheEncoderAsZero)
{
    struct Case
    {
        RectInt rect;
        double width, height;
    } cases[] = {
        {{60, 5, -40, 20}, 0.0, 20.0},
        {{10, 25, 40, -20}, 40.0, 0.0},
        {{60, 25, -40, -20}, 0.0, 0.0},
    };
    for (const Case& test : cases)
    {
        encoder->bindings.clear();
        device->SetViewport(test.rect);
        ASSERT_EQ(encoder->bindings.size(), 1u);
        const MTLViewport& viewport = encoder->bindings[0].viewport;
        // The origin stays at the given x: 60 with width -40 is not moved to 20.
        EXPECT_EQ(viewport.originX, double(test.rect.x)) << test.rect.width << "x" << test.rect.height;
        EXPECT_EQ(viewport.width, test.width) << test.rect.width << "x" << test.rect.height;
        EXPECT_EQ(viewport.height, test.height) << test.rect.width << "x" << test.rect.height;
    }
}

// Rectangles reaching past the integer range are clamped to the target like
// any other, not wrapped round when their far edge is worked out.
TEST_F(MetalViewportScissorTest, ScissorRectanglesAtTheIntegerLimitsAreClamped)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // Both edges are clamped to the target before y is turned. In the first case y runs from 1 to
    // 50, giving top 50 - 50 = 0 and height 49. In the last, kMin + kMax is -1, so both x edges
    // clamp to 0 and the width is 0, while y 10 to 30 gives top 20.
    struct Case
    {
        RectInt rect;
        MTLScissorRect expected;
    } cases[] = {
        {{1, 1, kMax, kMax}, {1, 0, 99, 49}},
        {{kMax, kMax, kMax, kMax}, {100, 0, 0, 0}},
        {{kMin, kMin, -1, -1}, {0, 50, 0, 0}},
        {{kMin, 10, kMax, 20}, {0, 20, 0, 20}},
    };
    for (const Case& test : cases)
    {
        encoder->bindings.clear();
        device->SetScissorRect(test.rect);
        ASSERT_EQ(Count("scissor"), 1u);
        const MTLScissorRect& scissor = encoder->bindings.back().scissor;
        const std::string at = std::to_string(test.rect.x) + "," + std::to_string(test.rect.y);
        EXPECT_EQ(scissor.x, test.expected.x) << at;
        EXPECT_EQ(scissor.y, test.expected.y) << at;
        EXPECT_EQ(scissor.width, test.expected.width) << at;
        EXPECT_EQ(scissor.height, test.expected.height) << at;
    }
}

// Turning a rectangle at the integer limits top-left oriented saturates
// instead of wrapping round.
TEST_F(MetalViewportScissorTest, ViewportsAtTheIntegerLimitsAreFlippedWithoutWrapping)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // With height 50, the first case is 50 - (kMin + 10), which is above kMax, and the second is
    // 50 - 2 * kMax, which is below kMin. The third is an ordinary flip, 50 - 25 = 25.
    struct Case
    {
        RectInt rect;
        double originY;
    } cases[] = {
        {{0, kMin, 10, 10}, double(kMax)},
        {{0, kMax, 10, kMax}, double(kMin)},
        {{0, 5, 10, 20}, 25.0},
    };
    for (const Case& test : cases)
    {
        encoder->bindings.clear();
        device->SetViewport(test.rect);
        ASSERT_EQ(encoder->bindings.size(), 1u);
        EXPECT_EQ(encoder->bindings[0].viewport.originY, test.originY) << test.rect.y << " + " << test.rect.height;
    }
}
