#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "graphics/device/ScalableBufferManager.h"
#include "graphics/metal/FrameTimingManagerMetal.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

namespace
{
// 100-nanosecond ticks: 10,000 to a millisecond.
constexpr uint64_t kMs = 10000;

TEST(FrameTimingManagerMetal, CpuTimeRunsFromThePreviousRecordedEnd)
{
    FrameTimingManagerMetal manager;
    manager.SetResolutionScales(2, 0.5f, 0.75f);
    manager.RecordFrame(100 * kMs, 104 * kMs);
    manager.RecordFrame(110 * kMs, 117 * kMs);
    manager.CaptureTimings();
    ASSERT_EQ(manager.GetLatestCount(), 2u);
    const FrameTiming& newest = manager.GetLatestTimings()[0];
    const FrameTiming& first = manager.GetLatestTimings()[1];
    EXPECT_DOUBLE_EQ(first.cpuFrameTimeMs, 4.0) << "the first record measures its own start to end";
    EXPECT_DOUBLE_EQ(newest.cpuFrameTimeMs, 13.0) << "then from the previous end to this end";
    EXPECT_EQ(newest.frameStartTicks, 110 * kMs);
    EXPECT_EQ(newest.frameEndTicks, 117 * kMs);
    EXPECT_FLOAT_EQ(newest.widthScale, 0.5f);
    EXPECT_FLOAT_EQ(newest.heightScale, 0.75f);
    EXPECT_EQ(newest.scaleValue, 2u);
    EXPECT_DOUBLE_EQ(newest.gpuFrameTimeMs, 0.0) << "no command buffer has reported yet";

    manager.SetMainCommandBufferGpuTime(0.0025);
    manager.RecordFrame(120 * kMs, 121 * kMs);
    manager.CaptureTimings();
    EXPECT_DOUBLE_EQ(manager.GetLatestTimings()[0].gpuFrameTimeMs, 2.5);

    manager.SetAsyncComputeGpuTime(0.001);
    manager.RecordFrame(130 * kMs, 131 * kMs);
    manager.CaptureTimings();
    EXPECT_DOUBLE_EQ(manager.GetLatestTimings()[0].gpuFrameTimeMs, 3.5) << "the asynchronous compute work is the frame's too";
}

// Each frame's GPU time is its own command buffers': a frame that ran no
// asynchronous compute work (no tessellated draw) takes none of an earlier
// frame's. The asynchronous buffer is committed ahead of the main one, so its
// report comes first.
TEST(FrameTimingManagerMetal, AFrameWithoutAsyncComputeWorkTakesOnlyItsMainTime)
{
    struct Frame
    {
        double asyncSeconds;  // negative: the frame had no asynchronous compute buffer
        double mainSeconds;
        double expectedMs;
    };
    const Frame frames[] = {
        {0.001, 0.002, 3.0},
        {-1.0, 0.002, 2.0},
        {-1.0, 0.004, 4.0},
        {0.0005, 0.001, 1.5},
        {-1.0, 0.001, 1.0},
    };
    FrameTimingManagerMetal manager;
    uint64_t ticks = 100 * kMs;
    for (size_t i = 0; i < std::size(frames); ++i)
    {
        if (frames[i].asyncSeconds >= 0.0)
            manager.SetAsyncComputeGpuTime(frames[i].asyncSeconds);
        manager.SetMainCommandBufferGpuTime(frames[i].mainSeconds);
        manager.RecordFrame(ticks, ticks + kMs);
        ticks += 10 * kMs;
        manager.CaptureTimings();
        ASSERT_GE(manager.GetLatestCount(), 1u);
        EXPECT_DOUBLE_EQ(manager.GetLatestTimings()[0].gpuFrameTimeMs, frames[i].expectedMs) << "frame " << i;
    }
}

int32_t s_RefreshRate = 0;
int32_t RefreshRate(int32_t display) { return display == 0 ? s_RefreshRate : 0; }

TEST(FrameTimingManagerMetal, RefreshRateOfDisplayZeroOr60)
{
    FrameTimingManagerMetal manager;
    MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    const MetalDisplayHooks saved = hooks;
    hooks.displayRefreshRate = nullptr;
    EXPECT_FLOAT_EQ(manager.GetDisplayRefreshRate(), 60.0f);
    hooks.displayRefreshRate = RefreshRate;
    s_RefreshRate = 0;
    EXPECT_FLOAT_EQ(manager.GetDisplayRefreshRate(), 60.0f) << "no display 0";
    s_RefreshRate = 120;
    EXPECT_FLOAT_EQ(manager.GetDisplayRefreshRate(), 120.0f);
    hooks = saved;
}

using FrameTimingDeviceTest = MetalDeviceTest;

// With the player setting on, each present records a frame whose GPU time is
// the main command buffer's; with it off nothing is recorded.
TEST_F(FrameTimingDeviceTest, PresentsRecordFramesOnlyWithTheSettingOn)
{
    FrameTimingManager* manager = device->GetFrameTimingManager();
    ASSERT_NE(manager, nullptr);
    device->BeginFrame();
    device->EndFrame();
    device->PresentFrame();
    manager->CaptureTimings();
    EXPECT_EQ(manager->GetLatestCount(), 0u) << "the setting is off without player settings";

    PlayerSettings settings(MemLabelId::Default);
    settings.enableFrameTimingStats = true;
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    DynamicResolutionParams scales;
    scales.widthScale = 0.5f;
    scales.heightScale = 0.25f;
    device->UpdateDynamicResolutionScale(scales);
    std::vector<double> gpuSeconds(3, -1.0);
    for (int frame = 0; frame < 3; ++frame)
    {
        device->BeginFrame();
        GetDisplayCommandBuffer()->addCompletedHandler(
            [&gpuSeconds, frame](MTLCommandBuffer* buffer) { gpuSeconds[size_t(frame)] = buffer->GPUEndTime() - buffer->GPUStartTime(); });
        device->EndFrame();
        device->PresentFrame();
        // Frames 1 and 2 complete before the next present; frame 3 may complete before its own record is filled.
        if (frame < 2)
            device->FinishCommands();
    }
    device->FinishCommands();
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);

    manager->CaptureTimings();
    ASSERT_EQ(manager->GetLatestCount(), 3u);
    const FrameTiming& newest = manager->GetLatestTimings()[0];
    EXPECT_GE(gpuSeconds[1], 0.0);
    // The record takes the GPU time of the newest main command buffer completed when it is filled.
    EXPECT_TRUE(newest.gpuFrameTimeMs == gpuSeconds[1] * 1000.0 || newest.gpuFrameTimeMs == gpuSeconds[2] * 1000.0)
        << newest.gpuFrameTimeMs << " ms; frames 2 and 3 took " << gpuSeconds[1] * 1000.0 << " and " << gpuSeconds[2] * 1000.0;
    EXPECT_FLOAT_EQ(newest.widthScale, 0.5f);
    EXPECT_FLOAT_EQ(newest.heightScale, 0.25f);
    EXPECT_GE(newest.frameEndTicks, newest.frameStartTicks);
    EXPECT_GE(newest.frameStartTicks, manager->GetLatestTimings()[1].frameEndTicks);
}
// The asynchronous compute command buffer (the tessellation kernels) reports
// its GPU time on completion, and the frame's GPU time includes it.
TEST_F(FrameTimingDeviceTest, TheAsyncComputeCommandBufferAddsItsGpuTime)
{
    auto* manager = static_cast<FrameTimingManagerMetal*>(device->GetFrameTimingManager());
    ASSERT_NE(manager, nullptr);
    PlayerSettings settings(MemLabelId::Default);
    settings.enableFrameTimingStats = true;
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    MetalContext& context = device->GetContext();
    ASSERT_NE(context.GetAsyncComputeEncoder(), nullptr);
    ASSERT_TRUE(context.IsComputeEncoderAsync());
    double asyncSeconds = -1.0;
    context.GetEncodingCommandBuffer()->addCompletedHandler(
        [&asyncSeconds](MTLCommandBuffer* buffer) { asyncSeconds = buffer->GPUEndTime() - buffer->GPUStartTime(); });
    device->FinishCommands();
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);

    ASSERT_GE(asyncSeconds, 0.0) << "the asynchronous compute command buffer completed";
    manager->SetMainCommandBufferGpuTime(0.0);
    manager->RecordFrame(100 * kMs, 101 * kMs);
    manager->CaptureTimings();
    ASSERT_GE(manager->GetLatestCount(), 1u);
    EXPECT_DOUBLE_EQ(manager->GetLatestTimings()[0].gpuFrameTimeMs, asyncSeconds * 1000.0);
}
}  // namespace
