/*
 * Exercises the Metal graphics device on a real Metal device: frame pacing, recorded render state,
 * scissor clipping, GPU fences and the buffer version counter. Each test gets a new device on its
 * own command queue, and constructing it also installs it as the global device. The pacing tests
 * play the display's part by calling FramePacingTick, which gives back a slot that
 * WaitForNextFrame took. Frame tests follow the order wait, begin, end, present, and call
 * FinishCommands before checking anything that depends on completed GPU work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFramePacing.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
class GfxDeviceMetalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        metal = MTLCopySystemDefaultDevice();
        // Without a Metal device this fatal failure skips the test body. TearDown still runs, and
        // resetting the empty pointer is harmless.
        ASSERT_NE(metal, nullptr);
        device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    }
    void TearDown() override
    {
        device.reset();
        // Construction set the global pointer, so it is cleared here to keep the next test from
        // seeing a destroyed device.
        SetGfxDevice(nullptr);
    }

    std::shared_ptr<MTLDevice> metal;
    std::unique_ptr<GfxDeviceMetal> device;
};

TEST_F(GfxDeviceMetalTest, ConstructionMakesTheMainDeviceWithItsDefaults)
{
    EXPECT_EQ(GetGfxDevice(), device.get());
    EXPECT_EQ(GetGfxDeviceMetal(), device.get());
    EXPECT_EQ(device->GetRenderer(), kGfxRendererMetal);
    // The pacing tests below depend on this default of three.
    EXPECT_EQ(device->GetMaxQueuedFrames(), 3);
    EXPECT_EQ(device->GetMinGraphicsJobItemCount(), 100);
    EXPECT_TRUE(device->IsReadyToBeginFrame());
    EXPECT_NE(device->GetDefaultVertexBuffer(0), nullptr);
    EXPECT_NE(device->GetDefaultVertexBuffer(1), nullptr);
    EXPECT_EQ(device->GetContext().GetCommandBuffer(false), nullptr) << "nothing is opened until work needs it";
}

TEST_F(GfxDeviceMetalTest, FramesRunWithAtMostThreeInFlight)
{
    // Atomic because completion handlers can run on a thread other than the test's.
    std::atomic<int> presented{0};
    double previous = 0.0;
    uint64_t mostInFlight = 0;
    // The frame number is global rather than read from the device, so the test measures its
    // advance from here instead of assuming a start at zero.
    const uint64_t firstFrame = GetMetalFrameNumber();
    for (int frame = 0; frame < 24; ++frame)
    {
        const double time = device->WaitForNextFrame();
        EXPECT_GE(time, previous) << frame;
        previous = time;
        device->BeginFrame();
        EXPECT_TRUE(device->IsInsideFrame());
        // The display layer presents on the frame's command buffer and releases a slot then.
        GetDisplayCommandBuffer()->addCompletedHandler([&presented, frame](MTLCommandBuffer*) {
            // Count before ticking. The tick can wake the waiting test thread at once, and with
            // the opposite order that thread could submit another frame while this one still
            // looked unpresented, reading four in flight instead of three.
            presented.fetch_add(1);
            FramePacingTick(1.0 + frame * 0.016);
        });
        device->EndFrame();
        EXPECT_FALSE(device->IsInsideFrame());
        device->PresentFrame();
        // Submitted frames whose slot the display has not released yet.
        mostInFlight = std::max(mostInFlight, uint64_t(frame + 1 - presented.load()));
    }
    EXPECT_LE(mostInFlight, 3u);
    EXPECT_EQ(GetMetalFrameNumber(), firstFrame + 24);
    // Waits for the outstanding handlers, which hold a reference to the local counter and must all
    // have run before the exact count is checked.
    device->FinishCommands();
    EXPECT_EQ(presented.load(), 24);
    // The current number belongs to the frame not yet presented, so the last completed one is one
    // less.
    EXPECT_EQ(GetMetalLastCompletedFrame(), GetMetalFrameNumber() - 1);
}

TEST_F(GfxDeviceMetalTest, TheFourthFrameWaitsForAPresentation)
{
    // Three waits with no tick between them use up the three slots without blocking.
    for (int frame = 0; frame < 3; ++frame)
        device->WaitForNextFrame();
    EXPECT_EQ(GetMetalFramePacingCount(), 0);
    std::atomic<bool> ticked{false};
    std::thread display([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the tick, so a wait released by that tick is bound to see true.
        ticked = true;
        FramePacingTick(2.0);
    });
    device->WaitForNextFrame();
    EXPECT_TRUE(ticked.load()) << "the wait returned before the display presented";
    display.join();
    // The fourth wait consumed the display thread's tick, leaving zero slots. Ten more ticks then
    // raise the count to three and no further.
    for (int tick = 0; tick < 10; ++tick)
        FramePacingTick(3.0);
    EXPECT_EQ(GetMetalFramePacingCount(), 3) << "slots never exceed the maximum";
}

TEST_F(GfxDeviceMetalTest, WaitForNextFrameNeverGoesBack)
{
    const double presentations[] = {1.0, 1.0005, 1.0008, 1.002, 1.002, 1.0025};
    double previous = 0.0;
    for (double presentation : presentations)
    {
        // Ticking before each wait guarantees a free slot, so this single-threaded loop cannot
        // block.
        FramePacingTick(presentation);
        const double time = device->WaitForNextFrame();
        EXPECT_GE(time, previous) << presentation;
        previous = time;
    }
    // Exact equality: the last wait returns the last presentation time itself. Earlier results
    // only have to be non-decreasing, which also allows the repeated 1.002.
    EXPECT_EQ(previous, 1.0025);
}

TEST_F(GfxDeviceMetalTest, StateSettersOnlyRecordAndMarkDirty)
{
    GfxRasterState wire;
    wire.cullMode = 0;
    GfxDepthState noWrite;
    noWrite.depthWrite = false;
    GfxStencilState stencil;
    stencil.stencilEnable = true;
    const DeviceRasterState* raster = device->CreateRasterState(wire);
    const DeviceDepthState* depth = device->CreateDepthState(noWrite);
    const DeviceStencilState* stencilState = device->CreateStencilState(stencil);
    const DeviceBlendState* blend = device->CreateBlendState(GfxBlendState{});
    // Compares pointers, which is what lets a setter given an equal description recognise it as
    // unchanged.
    EXPECT_EQ(device->CreateRasterState(wire), raster) << "equal descriptions share one state object";
    EXPECT_NE(device->CreateRasterState(GfxRasterState{}), raster);

    struct Step
    {
        const char* what;
        std::function<void()> set;
        // The exact flags expected after the step; false means the setter must leave that flag
        // clear.
        bool pipeline, depthStencil;
    };
    // Order matters, since every step runs on the state left by those before it. A "same" row
    // repeats the previous call and must dirty nothing, while changing only the stencil reference
    // from 2 to 3 dirties depth-stencil again. Blend, sRGB write, viewport and scissor changes
    // raise neither flag.
    const Step steps[] = {
        {"raster", [&] { device->SetRasterState(raster); }, true, false},
        {"same raster", [&] { device->SetRasterState(raster); }, false, false},
        {"depth", [&] { device->SetDepthState(depth); }, false, true},
        {"same depth", [&] { device->SetDepthState(depth); }, false, false},
        {"stencil", [&] { device->SetStencilState(stencilState, 2); }, false, true},
        {"same stencil", [&] { device->SetStencilState(stencilState, 2); }, false, false},
        {"stencil reference", [&] { device->SetStencilState(stencilState, 3); }, false, true},
        {"blend", [&] { device->SetBlendState(blend); }, false, false},
        {"wireframe", [&] { device->SetWireframe(true); }, true, false},
        {"same wireframe", [&] { device->SetWireframe(true); }, false, false},
        {"invert culling", [&] { device->SetInvertCulling(true); }, true, true},
        {"same invert culling", [&] { device->SetInvertCulling(true); }, false, false},
        {"forced cull", [&] { device->SetForcedCullMode(1); }, true, false},
        {"same forced cull", [&] { device->SetForcedCullMode(1); }, false, false},
        {"front face", [&] { device->SetFrontFaceFlip(true); }, true, true},
        {"same front face", [&] { device->SetFrontFaceFlip(true); }, false, false},
        {"depth bias", [&] { device->SetGlobalDepthBias(1.0f, 2.0f); }, true, false},
        {"sRGB write", [&] { device->SetSRGBWrite(true); }, false, false},
        {"viewport", [&] { device->SetViewport({0, 0, 64, 64}); }, false, false},
        {"scissor", [&] { device->SetScissorRect({0, 0, 8, 8}); }, false, false},
    };
    for (const Step& step : steps)
    {
        // Clears what the previous step raised, so the flags checked belong to this step alone.
        device->ClearDirtyFlags();
        step.set();
        EXPECT_EQ(device->IsPipelineDirty(), step.pipeline) << step.what;
        EXPECT_EQ(device->IsDepthStencilDirty(), step.depthStencil) << step.what;
    }
    EXPECT_TRUE(device->GetWireframe());
    EXPECT_TRUE(device->GetSRGBWrite());
    EXPECT_EQ(device->GetRasterState(), raster);
    EXPECT_EQ(device->GetBlendState(), blend);
    EXPECT_EQ(device->GetContext().GetCommandBuffer(false), nullptr) << "setting state touches no Metal object";
    EXPECT_EQ(device->GetContext().GetRenderEncoder(), nullptr);

    device->InvalidateState();
    // The reference was 3 after the steps; invalidation replaces it with -1, a value none of them
    // set.
    EXPECT_EQ(device->GetStencilRef(), -1);
    EXPECT_TRUE(device->IsPipelineDirty());
    EXPECT_TRUE(device->IsDepthStencilDirty());
}

TEST_F(GfxDeviceMetalTest, ScissorIsClippedToTheTarget)
{
    // Clipping uses this size, so it has to be set before any rectangle is.
    device->GetContext().SetRenderTargetSize(100, 50);
    struct Case
    {
        RectInt requested, clipped;
    };
    // Edges are clamped, not just the origin: x -10 with width 50 ends at 40, giving x 0 and width
    // 40. A rectangle wholly outside collapses to zero size on the target's border, so x 200
    // becomes 100 with width 0.
    const Case cases[] = {
        {{10, 10, 20, 20}, {10, 10, 20, 20}},
        {{-10, -5, 50, 30}, {0, 0, 40, 25}},
        {{90, 40, 20, 20}, {90, 40, 10, 10}},
        {{200, 10, 10, 10}, {100, 10, 0, 10}},
        {{10, -40, 10, 20}, {10, 0, 10, 0}},
    };
    for (const Case& test : cases)
    {
        device->SetScissorRect(test.requested);
        EXPECT_TRUE(device->IsScissorEnabled());
        EXPECT_EQ(device->GetScissorRect(), test.clipped) << test.requested.x << "," << test.requested.y;
    }
    device->DisableScissor();
    EXPECT_FALSE(device->IsScissorEnabled());
    // With the scissor off, the reported rectangle is the whole target.
    EXPECT_EQ(device->GetScissorRect(), (RectInt{0, 0, 100, 50}));
}

TEST_F(GfxDeviceMetalTest, GPUFencesPassWhenTheirFrameCompletes)
{
    GfxGpuFence fence = 0;
    device->InsertGPUFence(fence);
    // The fence is a frame number, the current frame's or a later one, so it cannot have passed
    // before that frame is submitted.
    EXPECT_GE(fence, GetMetalFrameNumber());
    EXPECT_FALSE(device->HasGPUFencePassed(fence));
    device->BeginFrame();
    device->EndFrame();
    device->PresentFrame();
    // Completion is asynchronous, so the fence is certain to have passed only after this wait.
    device->FinishCommands();
    EXPECT_TRUE(device->HasGPUFencePassed(fence));
}

TEST_F(GfxDeviceMetalTest, SubmitsAdvanceTheBufferVersion)
{
    const uint64_t before = device->GetVersionCounter();
    device->SubmitCommands();
    device->FinishCommands();
    // The two calls together advance the counter by exactly two, for example from 7 to 9, even
    // though no frame was begun.
    EXPECT_EQ(device->GetVersionCounter(), before + 2);
}
}  // namespace
