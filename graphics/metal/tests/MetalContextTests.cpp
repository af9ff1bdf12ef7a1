/*
 * Checks how the context behind a Metal device opens and ends encoders, when it commits command
 * buffers, and which clear values it holds. A fixture hooks a real default device and queue to a
 * device subclass whose commit override records every buffer, so the tests judge the context by
 * the number, order and identity of commits. Since that override finishes each buffer before
 * returning, results can be read straight after a submit. Most tests share one small render pass,
 * and teardown shuts the context down.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
// A job-style device whose commits are recorded, then really committed.
class CommitRecordingDevice : public GfxDeviceMetalBase
{
public:
    CommitRecordingDevice() : GfxDeviceMetalBase(MemLabelId::GfxDevice) {}
    void CommitCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode) override
    {
        // Holding a shared reference keeps the buffer alive after the context lets go of it, so
        // tests can compare raw pointers later without a freed address being reused by a new
        // buffer.
        commits.push_back(commandBuffer);
        waitModes.push_back(waitMode);
        commandBuffer->commit();
        // Waits whatever the wait mode says: the mode is only recorded, so even a commit with
        // kMetalCommitNoWait has completed on return.
        commandBuffer->waitUntilCompleted();
    }
    std::vector<std::shared_ptr<MTLCommandBuffer>> commits;
    std::vector<MetalCommitWaitMode> waitModes;
};

class MetalContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        metal = MTLCopySystemDefaultDevice();
        // A fatal failure here skips the test body, but gtest still runs TearDown.
        ASSERT_NE(metal, nullptr);
        queue = metal->newCommandQueue();
        context().SetDisplayQueue(queue);
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
        descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        pass.colorAttachments[0].texture = metal->newTextureWithDescriptor(descriptor);
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    }
    void TearDown() override { context().Shutdown(); }

    MetalContext& context() { return device.GetContext(); }

    // Members are destroyed in reverse order, so the device and its context go before the queue
    // and the Metal device they work with.
    std::shared_ptr<MTLDevice> metal;
    std::shared_ptr<MTLCommandQueue> queue;
    CommitRecordingDevice device;
    MTLRenderPassDescriptor pass;
};

TEST_F(MetalContextTest, AtMostOneEncoderIsOpen)
{
    MTLRenderCommandEncoder* render = context().BeginRenderEncoder(pass);
    ASSERT_NE(render, nullptr);
    MTLBlitCommandEncoder* blit = context().GetBlitEncoder();
    ASSERT_NE(blit, nullptr);
    EXPECT_EQ(context().GetRenderEncoder(), nullptr) << "a blit encoder ends the render encoder";
    EXPECT_EQ(context().GetBlitEncoder(), blit) << "an open encoder of the kind is reused";

    MTLComputeCommandEncoder* compute = context().GetComputeEncoder();
    ASSERT_NE(compute, nullptr);
    // Asks through the GetOpen form because GetBlitEncoder would open a blit encoder, ending the
    // compute encoder that the next line expects to find again.
    EXPECT_EQ(context().GetOpenBlitEncoder(), nullptr);
    EXPECT_EQ(context().GetComputeEncoder(), compute);

    ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
    EXPECT_EQ(context().GetOpenComputeEncoder(), nullptr);
    EXPECT_EQ(context().GetCommandBuffer(false), context().GetCommandBufferRef().get()) << "all on the frame's one command buffer";
    context().Submit(kMetalCommitWaitCompleted);
    ASSERT_EQ(device.commits.size(), 1u);
    EXPECT_EQ(device.waitModes[0], kMetalCommitWaitCompleted);
    EXPECT_EQ(device.commits[0]->status(), MTLCommandBufferStatusCompleted);
    // Passing false only looks up the current buffer, so null shows that the submit left none
    // open.
    EXPECT_EQ(context().GetCommandBuffer(false), nullptr);
}

TEST_F(MetalContextTest, SubmitRequestedInsideARenderPassWaitsForItsEnd)
{
    context().BeginRenderEncoder(pass);
    context().RequestSubmit();
    // The second request must merge with the first: the count goes from 0 to 1 when the encoder
    // ends, not to 2.
    context().RequestSubmit();
    EXPECT_TRUE(device.commits.empty());
    EXPECT_TRUE(context().IsSubmitPending());
    context().EndRenderEncoder();
    EXPECT_EQ(device.commits.size(), 1u);
    EXPECT_FALSE(context().IsSubmitPending());

    context().GetBlitEncoder();
    context().RequestSubmit();
    EXPECT_EQ(device.commits.size(), 2u) << "outside a render pass the submit happens at once";
}

TEST_F(MetalContextTest, CommandBufferSplittingFollowsTheCaps)
{
    // The caps are global, so they are put back at the end. The checks in between are EXPECTs,
    // which carry on after a failure and so cannot skip the restore.
    GraphicsCaps saved = GetGraphicsCaps();
    for (bool splitting : {false, true})
    {
        GetGraphicsCaps().hasCommandBufferSplitting = splitting;
        device.commits.clear();
        context().BeginRenderEncoder(pass);
        device.SplitCommandBuffer();
        EXPECT_TRUE(device.commits.empty());
        device.EndCurrentRenderPass(kMetalCommitNoWait);
        EXPECT_EQ(device.commits.size(), splitting ? 1u : 0u) << splitting;
        // Without splitting, the work is still uncommitted here. Submitting it keeps it out of the
        // next round's count.
        context().Submit(kMetalCommitNoWait);
    }
    GetGraphicsCaps() = saved;
}

TEST_F(MetalContextTest, QueueChangeSubmitsTheOpenWork)
{
    context().GetBlitEncoder();
    MTLCommandBuffer* first = context().GetCommandBuffer(false);
    context().SetDisplayQueue(metal->newCommandQueue());
    // Asking for a buffer is the point where the new queue must have taken effect: the old buffer
    // is committed and a different one is handed out.
    EXPECT_NE(context().GetCommandBuffer(true), first);
    ASSERT_EQ(device.commits.size(), 1u);
    EXPECT_EQ(device.commits[0].get(), first);

    context().BeginRenderEncoder(pass);
    context().SetDisplayQueue(queue);
    context().GetCommandBuffer(false);
    EXPECT_EQ(device.commits.size(), 1u) << "with a render encoder open the submit is deferred";
    EXPECT_TRUE(context().IsSubmitPending());
    context().EndRenderEncoder();
    EXPECT_EQ(device.commits.size(), 2u);
    EXPECT_EQ(context().GetCommandQueue(), queue.get());
}

TEST_F(MetalContextTest, EncodersCarryTheInnermostLabel)
{
    EXPECT_EQ(context().BeginRenderEncoder(pass)->label(), "") << "without labels Metal's default stays";
    context().EndRenderEncoder();
    context().PushDebugGroup("Camera.Render");
    context().PushDebugGroup("Drawing");
    EXPECT_EQ(context().BeginRenderEncoder(pass)->label(), "[R] Drawing");
    EXPECT_EQ(context().GetComputeEncoder()->label(), "[C] Drawing");
    context().PopDebugGroup();
    // The label is taken when an encoder opens, so after the pop this one gets the outer group's
    // name.
    EXPECT_EQ(context().GetBlitEncoder()->label(), "[B] Camera.Render");
    // Upload encoders keep a fixed label even while a debug group is open.
    EXPECT_EQ(context().GetUploadEncoder()->label(), "[B] UploadEncoder");
    context().PopDebugGroup();
    context().Submit(kMetalCommitNoWait);
}

// A queue that cannot make a command buffer leaves every kind of encoder
// unopened, with debug groups open too, and the next request makes one.
TEST_F(MetalContextTest, NoEncoderOpensWithoutACommandBuffer)
{
    const struct
    {
        const char* what;
        std::function<MTLCommandEncoder*()> open;
    } cases[] = {
        {"render", [&] { return context().BeginRenderEncoder(pass); }},
        {"compute", [&] { return context().GetComputeEncoder(); }},
        {"blit", [&] { return context().GetBlitEncoder(); }},
        {"upload", [&] { return context().GetUploadEncoder(); }},
        {"async compute", [&] { return context().GetAsyncComputeEncoder(); }},
    };
    context().PushDebugGroup("Camera.Render");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Arms exactly one failure, so the first open returns null and the second, on the same
        // context, succeeds.
        static_cast<mtlvk::Device&>(*metal).context().failNextCommandBuffers(1);
        EXPECT_EQ(c.open(), nullptr);
        EXPECT_EQ(context().GetCommandBuffer(false), nullptr);
        EXPECT_NE(c.open(), nullptr);
        // Closes the buffer so that the next case has to create its own; with one still open, the
        // armed failure might never be met.
        context().Submit(kMetalCommitNoWait);
    }
    context().PopDebugGroup();
}

TEST_F(MetalContextTest, UploadsAreCommittedBeforeTheFrame)
{
    context().GetBlitEncoder();
    MTLBlitCommandEncoder* upload = context().GetUploadEncoder();
    ASSERT_NE(upload, nullptr);
    EXPECT_NE(context().GetOpenBlitEncoder(), nullptr) << "the upload encoder ends no other encoder";
    MTLCommandBuffer* frame = context().GetCommandBuffer(false);
    context().Submit(kMetalCommitNoWait);
    ASSERT_EQ(device.commits.size(), 2u);
    // Uploads go on a separate buffer that is committed first, so the frame's work can rely on
    // them.
    EXPECT_NE(device.commits[0].get(), frame);
    EXPECT_EQ(device.commits[1].get(), frame);
}

TEST_F(MetalContextTest, ClearValueMasks)
{
    const float colors[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    // One colour with a full target mask spreads to all eight targets, and the mask is cut from 32
    // bits to 0xFF.
    context().SetClearValues(1, colors, 1, ~0u, 0, 1.0f);
    EXPECT_EQ(context().GetClearColorMask(), 0xFFu);
    for (int32_t target = 0; target < 8; ++target)
        EXPECT_EQ(context().GetClearColor(target)[0], 1.0f) << target;

    // Mask 0b101 picks targets 0 and 2. Target 2 must read blue 1.0, which only colors[1] has, so
    // the target number is not used directly as an index into the two colours.
    context().SetClearValues(1 | 2 | 4, colors, 2, 0b101, 3, 0.25f);
    EXPECT_EQ(context().GetClearColorMask(), 0b101u);
    EXPECT_EQ(context().GetClearColor(0)[0], 1.0f);
    EXPECT_EQ(context().GetClearColor(2)[2], 1.0f);
    EXPECT_EQ(context().GetClearDepth(), 0.25f);
    EXPECT_EQ(context().GetClearStencil(), 3);
    EXPECT_TRUE(context().HasPendingClears());

    context().SetClearValues(2, colors, 2, ~0u, 0, 0.5f);
    EXPECT_EQ(context().GetClearColorMask(), 0u) << "no colour flag: no colour is cleared";
}

TEST_F(MetalContextTest, EndingTheRenderPassResetsTheClearValues)
{
    const float colors[1][4] = {{1, 1, 1, 1}};
    // Depth 0.0 differs from the 1.0 expected after the pass, so the check proves a reset and not
    // an untouched value.
    context().SetClearValues(1 | 2, colors, 1, ~0u, 0, 0.0f);
    context().BeginRenderEncoder(pass);
    context().EndRenderPass();
    EXPECT_EQ(context().GetPassDescriptor(), nullptr);
    EXPECT_EQ(context().GetClearColorMask(), 0u);
    EXPECT_EQ(context().GetClearDepth(), 1.0f);
    EXPECT_FALSE(context().HasPendingClears());
    context().Submit(kMetalCommitNoWait);
}
}  // namespace
