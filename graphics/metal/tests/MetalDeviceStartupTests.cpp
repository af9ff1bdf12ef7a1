/*
 * Creates and destroys the Metal device through the engine's global entry points and checks what
 * startup, frame steps, plug-in callbacks and debug switches leave behind. The current device, the
 * real device behind a client, the threading mode, the caps and the plug-in registrations are
 * process-wide, so the tests put back what a later one could trip over. A test that picks a
 * threading mode does so before it creates the device. The plug-in tests share one event log,
 * filled by callbacks during creation and destruction and emptied before each pass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/config/CommandLine.h"
#include "core/jobs/JobSystem.h"
#include "core/math/ColorRGBA.h"
#include "core/memory/tests/MemoryTestSupport.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "graphics/metal/MetalPluginInterface.h"
#include "objects/plugins/GraphicsDeviceEvents.h"
#include "objects/plugins/PluginGraphicsInterface.h"
#include "graphics/textures/GPUFenceManager.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
// Client modes put a device client in front of the Metal device; modes 2 to 4
// replay on a render thread, and the client works in each.
TEST(MetalDeviceStartup, ClientModesCreateTheDeviceClient)
{
    // Each row pairs a mode with the log line its client must print. Mode 2, for example, expects
    // threaded=1 and jobified=0, and the test thread must then not be the render thread.
    const struct
    {
        int32_t mode;
        const char* line;
    } cases[] = {
        {1, "GfxDevice: creating device client; threaded=0; jobified=0"},
        {2, "GfxDevice: creating device client; threaded=1; jobified=0"},
        {3, "GfxDevice: creating device client; threaded=1; jobified=1"},
    };
    for (const auto& test : cases)
    {
        SetGfxThreadingMode(test.mode);
        ConsoleCapture console;
        GfxDevice* device = CreateGfxDeviceForType(kGfxRendererMetal, 0);
        ASSERT_NE(device, nullptr) << test.mode;
        // The mode must come through creation unchanged; a fallback to another mode would show
        // here.
        EXPECT_EQ(GetGfxThreadingMode(), test.mode);
        ASSERT_NE(GetRealGfxDevice(), nullptr);
        // The returned device is the client and the real device stands behind it, yet both report
        // the Metal renderer.
        EXPECT_NE(GetRealGfxDevice(), device);
        EXPECT_EQ(GetRealGfxDevice()->GetRenderer(), kGfxRendererMetal);
        EXPECT_EQ(device->GetRenderer(), kGfxRendererMetal);
        EXPECT_NE(ConsoleCapture::Text().find(test.line), std::string::npos) << ConsoleCapture::Text();
        // Only mode 1 replays on the calling thread, so only there does the test thread count as
        // the render thread.
        EXPECT_EQ(IsRenderThread(), test.mode == 1) << test.mode;
        // Sends one real command through the client, so that FinishCommands has work to carry to
        // the Metal device.
        device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        device->FinishCommands();
        // DestroyGfxDevice takes no argument and works on global state, so the device is installed
        // as the current one first.
        SetGfxDevice(device);
        DestroyGfxDevice();
        EXPECT_EQ(GetRealGfxDevice(), nullptr);
    }
    // The mode outlives the test; 0 is the direct mode other tests start from.
    SetGfxThreadingMode(0);
}

TEST(MetalDeviceStartup, DirectJobsModeIsKept)
{
    SetGfxThreadingMode(kGfxThreadingModeDirectGraphicsJobs);
    ConsoleCapture console;
    GfxDevice* device = CreateGfxDeviceForType(kGfxRendererMetal, 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirectGraphicsJobs);
    // Checks that this mode does not log a demand for the recording client, besides being kept.
    EXPECT_EQ(ConsoleCapture::Text().find("needs the recording client"), std::string::npos);
    DestroyGfxDevice();
    SetGfxThreadingMode(0);
}

// A frame's graphics jobs are waited for in the step after the scripts'
// updates (the device's default sync point); before, nothing filled the step,
// so their fences and the job memory they held piled up over the frames.
TEST(MetalDeviceStartup, TheFrameWaitsForItsGraphicsJobsAfterTheScriptsUpdate)
{
    // A job system may already be running in this process. The test creates one only when there is
    // none, and shuts down only what it created.
    const bool ownJobSystem = !IsJobSystemCreated();
    if (ownJobSystem)
        JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    ConsoleCapture console;
    GfxDevice* device = InitializeGfxDevice(kHostRenderingAPIMetal);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetGfxJobsSyncPoint(), kGfxJobsSyncPointAfterScriptUpdate);
    // Read after InitializeGfxDevice, because the step is filled during device startup; a pointer
    // taken earlier could be null.
    const PlayerLoopStepFunction afterUpdate = PlayerLoopStepFunctions[kPlayerLoopStep_PreLateUpdate_EndGraphicsJobsAfterScriptUpdate];
    EXPECT_NE(PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_EndGraphicsJobsAfterScriptLateUpdate], nullptr);
    ASSERT_NE(afterUpdate, nullptr);

    // Static, since a lambda that captures nothing can still reach it, and atomic, since a worker
    // thread may write it. The reset on the next line matters when the test is repeated in one
    // process.
    static std::atomic<bool> jobDone;
    jobDone = false;
    device->ScheduleFrameJob(
        [](void*) {
            // Long enough that a step that does not wait returns first.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            jobDone = true;
        },
        nullptr, JobFence());
    // Calls the player loop step directly. The job sleeps 50 ms before setting the flag, so the
    // flag is true on return only if the step waited for the job.
    afterUpdate();
    EXPECT_TRUE(jobDone);
    DestroyGfxDevice();
    // Comes after the device is destroyed, so that the job system is still there while the device
    // tears down.
    if (ownJobSystem)
        JobSystem::Shutdown();
}

TEST(MetalDeviceStartup, InitializeAndDestroy)
{
    ConsoleCapture console;
    GfxDevice* device = InitializeGfxDevice(kHostRenderingAPIMetal);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(IsGfxDeviceCreated());
    EXPECT_EQ(GetGfxDevice(), device);
    // The selected mode may put a device client and a render thread in front of the Metal device.
    const bool direct = !IsGfxThreaded() && GetGfxThreadingMode() != kGfxThreadingModeClientSingleThreaded;
    ASSERT_NE(GetRealGfxDevice(), nullptr);
    // With no client in front, the current and the real device are the same object; otherwise they
    // must differ.
    EXPECT_EQ(GetRealGfxDevice() == device, direct);
    EXPECT_EQ(GetRealGfxDevice()->GetRenderer(), kGfxRendererMetal);
    EXPECT_EQ(IsRenderThread(), !IsGfxThreaded());
    EXPECT_EQ(device->GetRenderer(), kGfxRendererMetal);
    EXPECT_EQ(device->GetGfxJobsSyncPoint(), kGfxJobsSyncPointAfterScriptUpdate);
    // The native device is asked for through the front device, so a client has to pass the
    // question on to the Metal device.
    EXPECT_EQ(device->GetNativeGfxDevice(), GetMetalDevice());
    EXPECT_FALSE(GetGraphicsCaps().rendererString.empty());
    EXPECT_NE(ConsoleCapture::Text().find("Initializing Metal device caps: "), std::string::npos);
    EXPECT_NE(GPUFenceManager::Get(), nullptr) << "the device brings its fence pool";

    // The player's frame steps run on it.
    EXPECT_TRUE(IsGfxDeviceValid());
    // The steps run in frame order: begin, end, present, end-of-frame marker, then waiting for the
    // work.
    device->BeginFrame();
    EndGfxDeviceFrame();
    PresentGfxDeviceFrame();
    InsertGfxDeviceEndOfFrameMarker();
    FinishGfxDeviceWork();
    core::string reason;
    EXPECT_TRUE(CheckGfxDeviceSupported(reason)) << reason.c_str();

    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDeviceCreated());
    EXPECT_EQ(GetGfxDevice(), nullptr);
    EXPECT_EQ(GetRealGfxDevice(), nullptr);
    EXPECT_EQ(GPUFenceManager::Get(), nullptr);
    // Destruction also resets the caps, so the renderer string filled at startup is empty again.
    EXPECT_TRUE(GetGraphicsCaps().rendererString.empty());
    EXPECT_FALSE(IsGfxDeviceValid());
    DestroyGfxDevice();  // nothing left: does nothing
    SetGfxThreadingMode(0);
}

// Plug-ins registered through the graphics interface hear of each device made
// and destroyed, once a pair whether or not a client sits in front of it, and
// the Metal device answers both while it is still usable.
struct HeardDeviceEvent
{
    int32_t event;
    int32_t renderer;
    // True when the Metal plug-in interface returned the live Metal device from inside the
    // callback.
    bool deviceAnswered;
    bool operator==(const HeardDeviceEvent& other) const
    {
        return event == other.event && renderer == other.renderer && deviceAnswered == other.deviceAnswered;
    }
};
std::vector<HeardDeviceEvent> s_HeardDeviceEvents;

// Lets gtest print readable events when a comparison of the logs fails.
std::ostream& operator<<(std::ostream& out, const HeardDeviceEvent& heard)
{
    return out << "{event " << heard.event << ", renderer " << heard.renderer << ", answered " << heard.deviceAnswered << "}";
}

void HearDeviceEvent(int32_t event)
{
    // Registered here so that the lookup on the next line can find the Metal interface even at the
    // first event.
    RegisterMetalPluginInterface();
    const auto* metal = static_cast<const MetalPluginInterface*>(GetPluginInterfaceRegistry()->GetInterface(kMetalPluginInterfaceV2));
    const auto* graphics = static_cast<const PluginGraphicsInterface*>(GetPluginInterfaceRegistry()->GetInterface(kPluginGraphicsInterfaceGUID));
    const bool answered = metal != nullptr && GetMetalDevice() != nullptr && metal->MetalDevice() == GetMetalDevice();
    // A renderer of -1 records that the graphics interface was not found, which makes the
    // comparison with the expected event fail.
    s_HeardDeviceEvents.push_back({event, graphics != nullptr ? graphics->GetRenderer() : -1, answered});
}

TEST(MetalDeviceStartup, PluginsHearTheDeviceMadeAndDestroyedInEveryMode)
{
    // HearDeviceEvent looks this interface up in the registry. The cast is there because the
    // interface is handed out as const.
    GetPluginInterfaceRegistry()->RegisterInterface(kPluginGraphicsInterfaceGUID, const_cast<PluginGraphicsInterface*>(&GetPluginGraphicsInterface()));
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    graphics.RegisterDeviceEventCallback(&HearDeviceEvent);
    const HeardDeviceEvent made = {kGraphicsDeviceEventInitialize, kGfxRendererMetal, true};
    const HeardDeviceEvent destroyed = {kGraphicsDeviceEventShutdown, kGfxRendererMetal, true};
    // Direct, client, threaded client, and direct again as a host restart does.
    for (const int32_t mode : {0, 1, 2, 0})
    {
        // Another renderer's device came before.
        NotifyGraphicsDeviceEvent(nullptr, 21, kGraphicsDeviceEventInitialize);
        // Cleared after the notification above, which may itself have reached HearDeviceEvent.
        // Renderer 21 stays behind as the old type, so an event sent before the type is updated
        // would be logged with 21.
        s_HeardDeviceEvents.clear();
        SetGfxThreadingMode(mode);
        GfxDevice* device = CreateGfxDeviceForType(kGfxRendererMetal, 0);
        ASSERT_NE(device, nullptr) << mode;
        EXPECT_EQ(graphics.GetRenderer(), kGfxRendererMetal) << mode;
        EXPECT_EQ(s_HeardDeviceEvents, std::vector<HeardDeviceEvent>({made})) << mode;
        device->FinishCommands();
        SetGfxDevice(device);
        DestroyGfxDevice();
        EXPECT_EQ(s_HeardDeviceEvents, std::vector<HeardDeviceEvent>({made, destroyed})) << mode;
        // Destruction keeps the type of the device made last.
        EXPECT_EQ(graphics.GetRenderer(), kGfxRendererMetal) << mode;
    }
    // A callback left registered would go on adding to the log in later tests.
    graphics.UnregisterDeviceEventCallback(&HearDeviceEvent);
    SetGfxThreadingMode(0);
}

// A plug-in whose device-event callback throws neither unmakes the device
// just made nor stops one being torn down: the other plug-ins still hear
// both events, and the throw is reported.
int32_t s_ThrowOnDeviceEvent = -1;

void ThrowOnDeviceEvent(int32_t event)
{
    if (event == s_ThrowOnDeviceEvent)
        throw std::runtime_error("plug-in failed");
}

// Logs a fixed renderer and answer, so a comparison checks only which events arrived and in what
// order.
void RecordDeviceEvent(int32_t event)
{
    s_HeardDeviceEvents.push_back({event, kGfxRendererMetal, true});
}

TEST(MetalDeviceStartup, PluginCallbackThatThrowsLeavesTheDeviceMadeAndTornDown)
{
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    // The throwing callback is registered before the recording one, so that where callbacks run in
    // that order the throw comes before the recorder is reached.
    graphics.RegisterDeviceEventCallback(&ThrowOnDeviceEvent);
    graphics.RegisterDeviceEventCallback(&RecordDeviceEvent);
    const HeardDeviceEvent made = {kGraphicsDeviceEventInitialize, kGfxRendererMetal, true};
    const HeardDeviceEvent destroyed = {kGraphicsDeviceEventShutdown, kGfxRendererMetal, true};
    SetGfxThreadingMode(0);
    for (const int32_t throwOn : {kGraphicsDeviceEventInitialize, kGraphicsDeviceEventShutdown})
    {
        s_ThrowOnDeviceEvent = throwOn;
        s_HeardDeviceEvents.clear();
        ConsoleCapture console;
        // Declared outside the macro so that it stays null if creation throws, and the assertion
        // below then ends the test.
        GfxDevice* device = nullptr;
        EXPECT_NO_THROW(device = CreateGfxDeviceForType(kGfxRendererMetal, 0)) << throwOn;
        ASSERT_NE(device, nullptr) << throwOn;
        EXPECT_EQ(GetGfxDeviceMetal(), GetRealGfxDevice()) << throwOn;
        device->FinishCommands();
        SetGfxDevice(device);
        DestroyGfxDevice();
        EXPECT_EQ(GetGfxDeviceMetal(), nullptr) << throwOn;
        EXPECT_EQ(s_HeardDeviceEvents, std::vector<HeardDeviceEvent>({made, destroyed})) << throwOn;
        EXPECT_NE(ConsoleCapture::Text().find("plug-in failed"), std::string::npos) << ConsoleCapture::Text();
    }
    // Disarms the throwing callback once both events have been tried.
    s_ThrowOnDeviceEvent = -1;
    graphics.UnregisterDeviceEventCallback(&RecordDeviceEvent);
    graphics.UnregisterDeviceEventCallback(&ThrowOnDeviceEvent);
}

TEST(MetalDeviceStartup, NoMetalHostGivesNoDevice)
{
    SetGfxThreadingMode(0);
    // Passes 0 instead of the Metal host API: no device is returned and none becomes current.
    EXPECT_EQ(InitializeGfxDevice(0), nullptr);
    EXPECT_FALSE(IsGfxDeviceCreated());
    SetGfxThreadingMode(0);
}

TEST(MetalDeviceStartup, DebugSwitchesSetTheValidationVariables)
{
    // The first entry is the program name. The two switches are spelled with one and with two
    // dashes, and both must be accepted.
    const char* arguments[] = {"player", "-enable-metal-validation", "--enable-metal-capture"};
    ParseCommandLine(3, arguments);
    // Works from the command line parsed just before, so the order of these two calls matters.
    ApplyMetalDebugOptions();
    const std::pair<const char*, const char*> expected[] = {{"METAL_ERROR_MODE", "5"}, {"METAL_DEBUG_ERROR_MODE", "5"},
                                                           {"METAL_DEVICE_WRAPPER_TYPE", "1"}, {"METAL_CAPTURE_ENABLED", "1"}};
    for (const auto& [name, value] : expected)
    {
        const char* set = std::getenv(name);
        EXPECT_STREQ(set ? set : "(unset)", value) << name;
        // Keeps the variables from leaking into later tests, and lets the last check show that
        // nothing sets them again.
        unsetenv(name);
    }
    const char* none[] = {"player"};
    // Parsing a line without switches must drop the earlier ones, or the next call would set the
    // variables once more.
    ParseCommandLine(1, none);
    ApplyMetalDebugOptions();
    EXPECT_EQ(std::getenv("METAL_DEVICE_WRAPPER_TYPE"), nullptr);
}
}  // namespace
