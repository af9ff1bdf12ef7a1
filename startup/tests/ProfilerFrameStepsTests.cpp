// One profiler frame ends per player frame, where the device's way of
// presenting puts it, whether the device is called directly or through its
// render thread; the frame statistics are timed from the loop's start to its
// statistics step and cleared after each frame.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/playerloop/TimeSinceStartup.h"
#include "startup/ProfilerFrameSteps.h"

namespace
{
    // Written on the main thread only: the render thread emits none of the traced events.
    std::string g_Trace;

    void TraceMarkerEvent(const ProfilerMarker* marker, uint16_t eventType, uint16_t, const ProfilerMetadataItem*, void*)
    {
        g_Trace += std::string(marker->name) + (eventType == kProfilerMarkerEventBegin ? "+ " : "- ");
    }
    void TraceFrameCallback(void*) { g_Trace += "frame "; }

    class PresentingDevice final : public StubGfxDevice
    {
    public:
        explicit PresentingDevice(bool presentsAfterDraw) : m_PresentsAfterDraw(presentsAfterDraw) {}
        bool IsPresentAfterDraw() override { return m_PresentsAfterDraw; }
        void FinishFrameStats() override
        {
            ++finishes;
            GfxDevice::FinishFrameStats();
        }

        std::atomic<int32_t> finishes{0};

    private:
        bool m_PresentsAfterDraw;
    };

    constexpr PlayerLoopStep kProfilerSteps[] = {
        kPlayerLoopStep_Initialization_ProfilerStartFrame,
        kPlayerLoopStep_PostLateUpdate_ProfilerSynchronizeStats,
        kPlayerLoopStep_PostLateUpdate_ProfilerEndFrame,
    };

    // The frame ends with the loop, after the statistics step, or at the start
    // of the next loop, around which the loop's marker closes and reopens.
    constexpr const char* kEndsWithTheLoop = "PlayerLoop- PlayerLoop+ update frame Main Thread- Main Thread+ ";
    constexpr const char* kEndsAtTheNextStart = "PlayerLoop- frame Main Thread- Main Thread+ PlayerLoop+ update ";

    struct FrameCase
    {
        // -1 no device; 0 the device itself; 1 a client forwarding to it; 2 a client with a render thread.
        int32_t mode;
        bool presentsAfterDraw;
        const char* frameTrace;
    };

    std::string FrameCaseName(const ::testing::TestParamInfo<FrameCase>& info)
    {
        static const char* const kModes[] = {"NoDevice", "Direct", "Forwarded", "RenderThread"};
        return std::string(kModes[info.param.mode + 1]) + (info.param.presentsAfterDraw ? "PresentingAfterDraw" : "PresentingLater");
    }

    // The cells, the process's statistics record and the main device are
    // process-wide: each test puts them back.
    class ProfilerFrameStepsTest : public ::testing::TestWithParam<FrameCase>
    {
    protected:
        void SetUp() override
        {
            g_Trace.clear();
            for (size_t i = 0; i < std::size(kProfilerSteps); ++i)
            {
                savedCells[i] = PlayerLoopStepFunctions[kProfilerSteps[i]];
                PlayerLoopStepFunctions[kProfilerSteps[i]] = nullptr;
            }
            RegisterProfilerFrameSteps();
            // Each case starts with the loop running: its marker begun by an earlier frame.
            GfxDevice* current = GetGfxDevice();
            SetGfxDevice(nullptr);
            PlayerLoopStepFunctions[kPlayerLoopStep_Initialization_ProfilerStartFrame]();
            SetGfxDevice(current);

            hadFrameStats = GetFrameStats() != nullptr;
            DestroyFrameStats();
            CreateFrameStats();

            registry = GetProfilerMarkerRegistry();
            ASSERT_NE(registry, nullptr);
            playerLoopMarker = FindMarker(*registry, kProfilerCategoryPlayerLoop, "PlayerLoop");
            ASSERT_NE(playerLoopMarker, nullptr);
            AddMarkerEventCallback(*registry, &mainThreadNode, GetMainThreadProfilerMarker().callbacks);
            AddMarkerEventCallback(*registry, &playerLoopNode, playerLoopMarker->callbacks);
            RegisterFrameCallback(*registry, &TraceFrameCallback, nullptr);

            savedDevice = GetGfxDevice();
            client = MakeClientForMode(device, GetParam().mode);
            SetGfxDevice(GetParam().mode < 0 ? nullptr : &DeviceForMode(device, client));
        }
        void TearDown() override
        {
            SetGfxDevice(savedDevice);
            client.reset();
            if (registry != nullptr && playerLoopMarker != nullptr)
            {
                UnregisterFrameCallback(*registry, &TraceFrameCallback, nullptr);
                RemoveMarkerEventCallback(*registry, &playerLoopNode, playerLoopMarker->callbacks);
                RemoveMarkerEventCallback(*registry, &mainThreadNode, GetMainThreadProfilerMarker().callbacks);
            }
            DestroyFrameStats();
            if (hadFrameStats)
                CreateFrameStats();
            for (size_t i = 0; i < std::size(kProfilerSteps); ++i)
                PlayerLoopStepFunctions[kProfilerSteps[i]] = savedCells[i];
        }

        // The profiler's cells in loop order around one draw call; the frame
        // ends once the render thread has caught up, as a present would wait.
        void RunFrame()
        {
            PlayerLoopStepFunctions[kPlayerLoopStep_Initialization_ProfilerStartFrame]();
            g_Trace += "update ";
            GetFrameStats()->Add(FrameStats::kDrawCalls, 1);
            PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProfilerSynchronizeStats]();
            PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProfilerEndFrame]();
            if (client)
                client->FinishCommands();
        }

        PlayerLoopStepFunction savedCells[std::size(kProfilerSteps)] = {};
        bool hadFrameStats = false;
        ProfilerMarkerRegistry* registry = nullptr;
        ProfilerMarker* playerLoopMarker = nullptr;
        ProfilerMarkerEventCallbackNode mainThreadNode{&TraceMarkerEvent, nullptr};
        ProfilerMarkerEventCallbackNode playerLoopNode{&TraceMarkerEvent, nullptr};
        GfxDevice* savedDevice = nullptr;
        PresentingDevice device{GetParam().presentsAfterDraw};
        std::unique_ptr<GfxDeviceClient> client;
    };
}

TEST_P(ProfilerFrameStepsTest, EachPlayerFrameEndsOneProfilerFrameAndOneStatisticsFrame)
{
    for (int32_t frame = 1; frame <= 3; ++frame)
    {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        g_Trace.clear();
        const double start = GetTimeSinceStartup();
        RunFrame();
        const double elapsed = GetTimeSinceStartup() - start;
        EXPECT_EQ(g_Trace, GetParam().frameTrace);
        if (GetParam().mode < 0)
            continue;

        const FrameStats& stats = *GetFrameStats();
        EXPECT_EQ(device.finishes.load(), frame);
        EXPECT_FALSE(stats.IsTimingActive());
        EXPECT_EQ(stats.GetSnapshot().drawCalls, 1u) << "each frame counts from 0";
        EXPECT_EQ(stats.Get(FrameStats::kDrawCalls), 0u);
        EXPECT_EQ(stats.GetDeviceTime(), 0.0);
        // Timed from the loop's start to the statistics step, inside this frame.
        EXPECT_GE(stats.GetSnapshot().deviceTime, 0.0f);
        EXPECT_LE(stats.GetSnapshot().deviceTime, static_cast<float>(elapsed) + 1e-4f);
        if (frame == 1)
        {
            EXPECT_EQ(stats.GetSnapshot().frameTime, 0.0f) << "no frame before the first";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DevicesAndModes, ProfilerFrameStepsTest,
                         ::testing::Values(FrameCase{-1, false, kEndsAtTheNextStart}, FrameCase{0, false, kEndsAtTheNextStart},
                                           FrameCase{0, true, kEndsWithTheLoop}, FrameCase{1, false, kEndsAtTheNextStart},
                                           FrameCase{1, true, kEndsWithTheLoop},
                                           // The render thread presents as it draws, whatever the device does.
                                           FrameCase{2, false, kEndsWithTheLoop}, FrameCase{2, true, kEndsWithTheLoop}),
                         FrameCaseName);

namespace
{
    ProfilerMarkerEventCallbackNode g_FirstFrameNode{&TraceMarkerEvent, nullptr};
}

// The loop's marker is first begun by the first frame's start: a listener that
// pairs the marker's events must not see an end with no begin before it. The
// marker lives for the process, so the case runs in a fresh one.
TEST(ProfilerFrameStepsFirstFrameTest, TheFirstFrameOnlyBeginsTheLoopMarker)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
            ProfilerMarker* marker = registry != nullptr ? FindMarker(*registry, kProfilerCategoryPlayerLoop, "PlayerLoop") : nullptr;
            if (marker == nullptr)
                std::exit(2);
            AddMarkerEventCallback(*registry, &g_FirstFrameNode, marker->callbacks);
            SetGfxDevice(nullptr);
            RegisterProfilerFrameSteps();
            for (int32_t frame = 0; frame < 2; ++frame)
                PlayerLoopStepFunctions[kPlayerLoopStep_Initialization_ProfilerStartFrame]();
            ExitComparing(g_Trace, "PlayerLoop+ PlayerLoop- PlayerLoop+ ");
        },
        ::testing::ExitedWithCode(0), "");
}
