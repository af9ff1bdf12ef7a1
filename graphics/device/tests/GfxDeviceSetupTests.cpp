/*
 * Covers how a threading mode is picked from boot options, interactivity and processor count, how
 * the device type then adjusts it, and how devices and the render thread are registered. Selection
 * and adjustment are checked as plain tables of input and result. The mode, the main device, the
 * real device and the calling thread's device are state that outlives a test, so tests that set
 * them put back 0 or null at the end. Tests with a second thread join it, or finish its client's
 * commands, before they read what it wrote.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/config/BootConfig.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
struct ThreadingCase
{
    std::vector<std::pair<const char*, const char*>> options;  // a null value: the key alone
    bool interactive;
    int32_t cpus;
    int32_t expected;
};

// The value of force-gfx-jobs is a word in upper or lower case: Native gives 4, LEGACY 3 and off
// 2, even on one processor for the first two. An unknown or empty word gives 3, or 4 when native
// jobs are enabled too. The key without a value forces nothing, so two processors give their usual
// 2.
TEST(GfxThreadingMode, DecisionTable)
{
    // Without options an interactive run goes by processors: 1 gives mode 0, 2 gives 2, and 3 or 4
    // give 3; a non-interactive one gives 1. A switch is on when its key stands alone or has a
    // value such as yes, 1, true or on. One turned off is passed over, so direct "0" with st "1"
    // gives 1. Disabling mt rendering turns the usual 3 into 5 and 2 into 0, but leaves a
    // non-interactive 1 as it is.
    const ThreadingCase cases[] = {
        {{}, true, 1, 0},
        {{}, true, 2, 2},
        {{}, true, 3, 3},
        {{}, true, 4, 3},
        {{{"gfx-enable-native-gfx-jobs", "yes"}}, true, 4, 4},
        {{{"gfx-enable-native-gfx-jobs", nullptr}}, true, 4, 4},
        {{}, false, 8, 1},
        {{}, false, 1, 1},
        {{{"force-gfx-direct", "1"}}, false, 8, 0},
        {{{"force-gfx-direct", nullptr}}, true, 8, 0},
        {{{"force-gfx-direct", "off"}}, true, 4, 3},
        {{{"force-gfx-st", "true"}}, true, 8, 1},
        {{{"force-gfx-mt", "on"}}, true, 1, 2},
        {{{"force-gfx-direct", "0"}, {"force-gfx-st", "1"}}, true, 8, 1},
        {{{"force-gfx-jobs", "Native"}}, true, 1, 4},
        {{{"force-gfx-jobs", "LEGACY"}}, true, 1, 3},
        {{{"force-gfx-jobs", "off"}}, true, 8, 2},
        {{{"force-gfx-jobs", "maybe"}}, true, 2, 3},
        {{{"force-gfx-jobs", "maybe"}}, false, 1, 3},
        {{{"force-gfx-jobs", "maybe"}, {"gfx-enable-native-gfx-jobs", "1"}}, true, 2, 4},
        {{{"force-gfx-jobs", ""}}, true, 2, 3},
        {{{"force-gfx-jobs", nullptr}}, true, 2, 2},
        {{{"gfx-disable-mt-rendering", "1"}}, true, 3, 5},
        {{{"gfx-disable-mt-rendering", "1"}}, true, 2, 0},
        {{{"gfx-disable-mt-rendering", "1"}}, true, 1, 0},
        {{{"gfx-disable-mt-rendering", "no"}}, true, 2, 2},
        {{{"gfx-disable-mt-rendering", "1"}}, false, 8, 1},
    };
    for (const ThreadingCase& test : cases)
    {
        BootConfigData options;
        for (const auto& [key, value] : test.options)
            options.Append(key, value);
        EXPECT_EQ(SelectGfxThreadingMode(options, test.interactive, test.cpus), test.expected)
            << "first option " << (test.options.empty() ? "none" : test.options[0].first) << ", interactive " << test.interactive
            << ", cpus " << test.cpus;
    }
}

TEST(GfxThreadingMode, DeviceTypeAdjustments)
{
    struct Case
    {
        int32_t previous;
        GfxDeviceType type;
        int32_t expected;
    };
    // Native jobs, mode 4, stay on Metal, Vulkan and PS4 and fall back to 3 on D3D11 and Null.
    // Switch goes the other way, from 3 to 4. The OpenGL types end at 0 from each mode tried: 4, 2
    // and 5.
    const Case cases[] = {
        {4, kGfxRendererMetal, 4}, {4, kGfxRendererVulkan, 4}, {4, kGfxRendererPS4, 4},  {4, kGfxRendererD3D11, 3},
        {4, kGfxRendererNull, 3},  {3, kGfxRendererSwitch, 4}, {3, kGfxRendererMetal, 3}, {2, kGfxRendererMetal, 2},
        {5, kGfxRendererMetal, 5}, {1, kGfxRendererNull, 1},   {4, kGfxRendererOpenGLES20, 0}, {2, kGfxRendererOpenGLCore, 0},
        {5, kGfxRendererOpenGLES3x, 0},
    };
    for (const Case& test : cases)
        EXPECT_EQ(AdjustGfxThreadingModeForDeviceType(test.previous, test.type), test.expected) << test.previous << " on " << test.type;
}

TEST(GfxThreadingMode, LegacyJobsOnSwitchPrintBothLines)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(AdjustGfxThreadingModeForDeviceType(3, kGfxRendererSwitch), 4);
    // Fetching the text also ends the capture, so it has to follow the call, and failures reported
    // below reach the real output.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Your project uses PlayerSettings.graphicsJobMode=GraphicsJobsMode.Legacy(1).\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Legacy Graphics Jobs are not supported on Nintendo Switch (NVN). Reverting to Native Graphics Jobs instead.\n"),
              std::string::npos)
        << printed;
}

TEST(GfxThreadingMode, FailedCreationKeepsThePreviousMode)
{
    // Mode 4 tells the most: the adjustment table turns it into 3 for this device type, so reading
    // 4 back shows that a failed creation leaves no adjusted mode behind.
    for (int32_t mode : {2, 3, 4})
    {
        SetGfxThreadingMode(mode);
        EXPECT_EQ(CreateGfxDeviceForType(kGfxRendererNull, 0), nullptr);
        EXPECT_EQ(GetGfxThreadingMode(), mode);
    }
    SetGfxThreadingMode(0);
}

TEST(GfxDeviceTypeName, TableAndOutOfRange)
{
    // EXPECT_STREQ tells an empty string from a null pointer, so types 0 and 1 must return a real
    // empty name. 27 and 28 lie on either side of the table's end.
    const std::pair<int32_t, const char*> cases[] = {{0, ""}, {1, ""}, {2, "Direct3D 11"}, {4, "Null"}, {16, "Metal"}, {21, "Vulkan"},
                                                    {22, "Nintendo Switch (NVN)"}, {27, "PS5 NGGC"}, {28, "Unknown device type"},
                                                    {1000, "Unknown device type"}};
    for (const auto& [type, name] : cases)
        EXPECT_STREQ(GetGfxDeviceTypeName(type), name) << type;
}

TEST(GfxJobsSyncPoint, OptionParsing)
{
    const std::pair<const char*, int32_t> cases[] = {{nullptr, 1},
                                                    {"end-of-frame", 0},
                                                    {"after-script-update", 1},
                                                    {"After-Script-Late-Update", 2},
                                                    {"WAIT-FOR-PRESENT", 3},
                                                    {"whenever", 1}};
    for (const auto& [value, expected] : cases)
    {
        StubGfxDevice device;
        // Starts away from the default of 1, so the absent and the unknown option pass only if 1
        // is really written.
        device.SetGfxJobsSyncPoint(0);
        BootConfigData options;
        if (value != nullptr)
            options.Append("gfx-jobs-sync", value);
        ApplyGfxJobsSyncPoint(device, options);
        EXPECT_EQ(device.GetGfxJobsSyncPoint(), expected) << (value ? value : "absent");
    }
}

TEST(GfxJobsSyncPoint, FrameSyncWaitsOnlyAtTheDevicesPointOrAny)
{
    StubGfxDevice device;
    SetCurrentThreadGfxDevice(&device);
    device.SetGfxJobsSyncPoint(kGfxJobsSyncPointAfterScriptUpdate);
    // The device waits at point 1, so of these five only 1 itself and 4, the value for any point,
    // cause a wait.
    const std::pair<int32_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {4, true}};
    for (const auto& [syncPoint, waits] : cases)
    {
        device.frameJobWaits = 0;
        GfxDeviceFrameSyncPoint(syncPoint);
        EXPECT_EQ(device.frameJobWaits, waits ? 1 : 0) << syncPoint;
    }
    SetCurrentThreadGfxDevice(nullptr);
    GfxDeviceFrameSyncPoint(kGfxJobsSyncPointAny);  // no device on this thread: nothing happens
}

TEST(GfxDeviceAccessors, EachThreadSeesItsOwnDevice)
{
    StubGfxDevice mainDevice, workerDevice;
    SetGfxDevice(&mainDevice);
    EXPECT_TRUE(IsGfxDeviceCreated());
    EXPECT_EQ(GetGfxDevice(), &mainDevice);
    EXPECT_TRUE(IsMainGfxDeviceThread());

    // The starting values are the opposite of what is expected, so a worker that wrote nothing
    // would fail the checks on seenBefore and workerIsMain.
    GfxDevice* seenBefore = &workerDevice;
    GfxDevice* seenAfter = nullptr;
    GfxDevice* fallback = nullptr;
    bool workerIsMain = true;
    std::thread worker([&] {
        seenBefore = GetGfxDevice();
        // Asked before the worker has a device of its own, which is the case where the main one
        // has to step in.
        fallback = GetThreadOrMainGfxDevice();
        SetCurrentThreadGfxDevice(&workerDevice);
        seenAfter = GetGfxDevice();
        workerIsMain = IsMainGfxDeviceThread();
    });
    // The join orders the worker's writes before the reads below, so plain variables are enough.
    worker.join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(fallback, &mainDevice);
    EXPECT_EQ(seenAfter, &workerDevice);
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(GetGfxDevice(), &mainDevice);

    SetGfxDevice(nullptr);
    EXPECT_FALSE(IsGfxDeviceCreated());
}

TEST(GfxDeviceAccessors, RenderThreadIsPassedToTheRealDevice)
{
    StubGfxDevice device;
    SetRealGfxDevice(&device);
    uint64_t workerId = 0;
    std::thread worker([&] {
        workerId = static_cast<uint64_t>(pthread_self());
        SetGfxRenderThread(workerId);
    });
    worker.join();
    EXPECT_EQ(device.renderThread, workerId);
    // The worker's id is registered, so the main thread is not the render thread until it
    // registers its own id on the next line.
    EXPECT_FALSE(IsRenderThread());
    SetGfxRenderThread(static_cast<uint64_t>(pthread_self()));
    EXPECT_TRUE(IsRenderThread());
    SetRealGfxDevice(nullptr);
}

// A test client's render thread gives its id to the client's device, not to the
// one registered before, which is registered again once the client has ended.
TEST(GfxDeviceAccessors, ATestClientsRenderThreadIsPassedToItsDevice)
{
    StubGfxDevice previous, device;
    SetRealGfxDevice(&previous);
    {
        const std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 2);
        // The client's own thread writes renderThread, so its commands are finished before the id
        // is read here.
        client->FinishCommands();
        EXPECT_EQ(GetRealGfxDevice(), &device);
        EXPECT_NE(device.renderThread, 0u);
        EXPECT_NE(device.renderThread, static_cast<uint64_t>(pthread_self()));
    }
    EXPECT_EQ(previous.renderThread, 0u);
    EXPECT_EQ(GetRealGfxDevice(), &previous);
    SetRealGfxDevice(nullptr);
}

TEST(GfxThreadingMode, Predicates)
{
    struct Case
    {
        int32_t mode;
        bool threaded, jobified, jobs;
    };
    // Mode 5 is the one that separates the last two predicates: graphics jobs are in use although
    // the device is neither threaded nor jobified. Mode 2 is threaded without jobs.
    const Case cases[] = {{0, false, false, false}, {1, false, false, false}, {2, true, false, false},
                          {3, true, true, true},    {4, true, true, true},    {5, false, false, true}};
    for (const Case& test : cases)
    {
        SetGfxThreadingMode(test.mode);
        EXPECT_EQ(IsGfxThreaded(), test.threaded) << test.mode;
        EXPECT_EQ(IsGfxJobified(), test.jobified) << test.mode;
        EXPECT_EQ(GraphicsJobsInUse(), test.jobs) << test.mode;
    }
    SetGfxThreadingMode(0);
}
}  // namespace
