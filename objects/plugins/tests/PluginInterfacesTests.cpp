#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/plugins/NativePluginQueries.h"
#include "objects/plugins/PluginGraphicsInterface.h"
#include "objects/plugins/ProfilerCallbacksInterface.h"
#include "objects/plugins/GraphicsDeviceEvents.h"

namespace
{
    // A forked child leaves what the parent's other threads hold to the
    // parent: a leak check at its exit would count it against the child.
    bool g_ForkedChild = false;
}

extern "C" int __lsan_is_turned_off() { return g_ForkedChild ? 1 : 0; }

namespace
{
    struct MarkerEvent
    {
        std::string marker;
        uint16_t type;
        void* userData;
    };
    std::vector<MarkerEvent> g_MarkerEvents;

    void RecordMarkerEvent(const ProfilerMarker* marker, uint16_t type, uint16_t, const ProfilerMetadataItem*, void* userData)
    {
        g_MarkerEvents.push_back({ marker->name, type, userData });
    }

    // The test program's start-up created the profiler; listeners left by a test are released.
    class ProfilerCallbacksInterfaceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_MarkerEvents.clear();
            ASSERT_NE(GetProfilerMarkerRegistry(), nullptr);
        }
        void TearDown() override { ReleaseProfilerPluginListeners(); }
        const ProfilerCallbacksInterface& profiler = GetProfilerCallbacksInterface();
    };
}

TEST(PluginInterfaces, StartUpRegistersTheProfilerAndGraphicsTables)
{
    // The test program ran the start-up records before the tests.
    PluginInterfaces& registry = *GetPluginInterfaceRegistry();
    EXPECT_EQ(registry.GetInterface(kProfilerCallbacksInterfaceGUID), &GetProfilerCallbacksInterface());
    EXPECT_NE(registry.GetInterfaceSplit(0x572FDB38CE3C4B1FULL, 0xA6071A9A7C4F52D8ULL), nullptr);
    EXPECT_EQ(registry.GetInterface(kPluginGraphicsInterfaceGUID), &GetPluginGraphicsInterface());
    EXPECT_EXIT(
        {
            ExecuteCleanupCallbacks();
            std::exit(registry.GetInterface(kProfilerCallbacksInterfaceGUID) == nullptr &&
                              registry.GetInterface(kPluginGraphicsInterfaceGUID) == nullptr
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfilerCallbacksInterfaceTest, EveryEntryFailsWhileTheProfilerIsNotRunning)
{
    // This player records no threads.
    EXPECT_EQ(profiler.RegisterCreateThreadCallback([](const void*, void*) {}, nullptr), -1);
    EXPECT_EQ(profiler.UnregisterCreateThreadCallback([](const void*, void*) {}, nullptr), -1);
    EXPECT_EXIT(
        {
            DestroyProfilerMarkerRegistry();
            const ProfilerCallbacksInterface& table = GetProfilerCallbacksInterface();
            const bool allFail =
                table.RegisterMarkerEventCallback(&GetMainThreadProfilerMarker(), &RecordMarkerEvent, nullptr) == -1 &&
                table.UnregisterMarkerEventCallback(nullptr, &RecordMarkerEvent, nullptr) == -1 &&
                table.RegisterFrameCallback([](void*) {}, nullptr) == -1 &&
                table.RegisterCreateCategoryCallback([](const ProfilerCategoryInfo&, void*) {}, nullptr) == -1 &&
                table.RegisterCreateMarkerCallback([](const ProfilerMarker&, void*) {}, nullptr) == -1;
            std::exit(allFail ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfilerCallbacksInterfaceTest, MarkerListenersHearTheirMarkersUntilUnregistered)
{
    CreateProfilerMarkerRegistry();
    ProfilerMarker* load = CreateMarkerByName("Plugin.Load", 1, 0);
    ProfilerMarker* save = CreateMarkerByName("Plugin.Save", 1, 0);
    int first = 0;
    int second = 0;
    ASSERT_EQ(profiler.RegisterMarkerEventCallback(load, &RecordMarkerEvent, &first), 0);
    ASSERT_EQ(profiler.RegisterMarkerEventCallback(save, &RecordMarkerEvent, &second), 0);

    load->Begin();
    save->End();
    ASSERT_EQ(g_MarkerEvents.size(), 2u);
    EXPECT_EQ(g_MarkerEvents[0].marker, "Plugin.Load");
    EXPECT_EQ(g_MarkerEvents[0].type, kProfilerMarkerEventBegin);
    EXPECT_EQ(g_MarkerEvents[0].userData, &first);
    EXPECT_EQ(g_MarkerEvents[1].type, kProfilerMarkerEventEnd);
    EXPECT_EQ(g_MarkerEvents[1].userData, &second);

    // One marker with its user data, then every marker with any user data.
    ASSERT_EQ(profiler.UnregisterMarkerEventCallback(load, &RecordMarkerEvent, &first), 0);
    load->Begin();
    save->Begin();
    EXPECT_EQ(g_MarkerEvents.size(), 3u);
    ASSERT_EQ(profiler.UnregisterMarkerEventCallback(nullptr, &RecordMarkerEvent, nullptr), 0);
    save->End();
    EXPECT_EQ(g_MarkerEvents.size(), 3u);
    ProfilerFrameBoundary(); // frees the detached listeners
}

TEST_F(ProfilerCallbacksInterfaceTest, ListenersAreFreedOnlyAfterEventsWalkingThemLeft)
{
    CreateProfilerMarkerRegistry();
    ProfilerMarker* marker = CreateMarkerByName("Plugin.Walked", 1, 0);
    static std::atomic<int> heard;
    heard = 0;
    // A slow handler keeps the emitter on the node while the frame boundary runs.
    const ProfilerMarkerEventCallback slow = [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
        ++heard;
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
    };
    std::atomic<bool> stop{ false };
    std::thread emitter([&] {
        while (!stop.load())
            marker->Begin();
    });
    for (int round = 0; round < 300; ++round)
    {
        ASSERT_EQ(profiler.RegisterMarkerEventCallback(marker, slow, nullptr), 0);
        const int before = heard.load();
        for (int spin = 0; spin < 100000 && heard.load() == before; ++spin)
            std::this_thread::yield();
        ASSERT_EQ(profiler.UnregisterMarkerEventCallback(marker, slow, nullptr), 0);
        ProfilerFrameBoundary();
    }
    stop = true;
    emitter.join();
    EXPECT_GT(heard.load(), 0);
}

TEST_F(ProfilerCallbacksInterfaceTest, AHandlerMayChangeFrameListenersWhileTheFrameBoundaryFreesItsMarkersListeners)
{
    // The frame boundary runs in a child with a watchdog: a deadlock there fails the test instead of hanging it.
    EXPECT_EXIT(
        {
            std::thread watchdog([] {
                std::this_thread::sleep_for(std::chrono::seconds(5));
                std::_Exit(2);
            });
            watchdog.detach();
            static std::atomic<bool> inHandler;
            static std::atomic<bool> boundaryRunning;
            const ProfilerFrameCallback onFrame = [](void*) { boundaryRunning = true; };
            static const ProfilerFrameCallback other = [](void*) {};
            // The handler holds a walk of its marker until the boundary runs, then changes the frame listeners.
            static ProfilerMarkerEventCallback handler;
            handler = [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
                inHandler = true;
                while (!boundaryRunning.load())
                    std::this_thread::yield();
                const ProfilerCallbacksInterface& table = GetProfilerCallbacksInterface();
                table.RegisterFrameCallback(other, nullptr);
                table.UnregisterFrameCallback(other, nullptr);
            };
            const ProfilerMarkerEventCallback retired = [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {};
            const ProfilerCallbacksInterface& table = GetProfilerCallbacksInterface();
            ProfilerMarker* marker = CreateMarkerByName("Plugin.FrameInHandler", 1, 0);
            table.RegisterFrameCallback(onFrame, nullptr); // before the listeners' own frame callback
            table.RegisterMarkerEventCallback(marker, retired, nullptr);
            table.RegisterMarkerEventCallback(marker, handler, nullptr);
            std::thread emitter([marker] { marker->Begin(); });
            while (!inHandler.load())
                std::this_thread::yield();
            table.UnregisterMarkerEventCallback(marker, retired, nullptr);
            ProfilerFrameBoundary();
            emitter.join();
            table.UnregisterMarkerEventCallback(marker, handler, nullptr);
            ReleaseProfilerPluginListeners();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfilerCallbacksInterfaceTest, TheListenerReclaimerIsAnEngineThread)
{
    // The managed runtime registers engine threads with its collector through these hooks.
    static std::atomic<int> started;
    static std::atomic<int> exited;
    static char name[64];
    started = 0;
    exited = 0;
    name[0] = 0;
    SetThreadLifecycleHooks(
        [](Thread& thread) {
            thread.GetName().view().copy(name, sizeof(name) - 1);
            ++started;
        },
        [](Thread&) { ++exited; });
    CreateProfilerMarkerRegistry();
    ProfilerMarker* marker = CreateMarkerByName("Plugin.Reclaimed", 1, 0);
    const ProfilerMarkerEventCallback retired = [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {};
    ASSERT_EQ(profiler.RegisterMarkerEventCallback(marker, retired, nullptr), 0);
    ASSERT_EQ(profiler.UnregisterMarkerEventCallback(marker, retired, nullptr), 0);
    ProfilerFrameBoundary(); // starts the reclaimer
    ReleaseProfilerPluginListeners(); // and stops it
    SetThreadLifecycleHooks(nullptr, nullptr);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(exited.load(), 1);
    EXPECT_NE(name[0], 0) << "an engine thread has a name";
}

TEST_F(ProfilerCallbacksInterfaceTest, AChildForkedWhileTheReclaimerRunsReclaimsAndShutsDownOnItsOwn)
{
    if (kThreadSanitizerBuild)
        GTEST_SKIP() << "ThreadSanitizer stops a child of a threaded process that starts threads, as this child does";
    CreateProfilerMarkerRegistry();
    ProfilerMarker* marker = CreateMarkerByName("Plugin.Forked", 1, 0);
    static const ProfilerMarkerEventCallback retired = [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {};
    ASSERT_EQ(profiler.RegisterMarkerEventCallback(marker, retired, nullptr), 0);
    ASSERT_EQ(profiler.UnregisterMarkerEventCallback(marker, retired, nullptr), 0);
    ProfilerFrameBoundary(); // the reclaimer now runs in this process, and in no child
    static std::atomic<int> started;
    static std::atomic<int> exited;
    // The child shuts down at once, or after a frame boundary that needs a reclaimer of its own.
    for (const bool reclaimInTheChild : { false, true })
    {
        EXPECT_EXIT(
            {
                std::thread watchdog([] {
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    std::_Exit(2);
                });
                watchdog.detach();
                g_ForkedChild = true;
                SetThreadLifecycleHooks([](Thread&) { ++started; }, [](Thread&) { ++exited; });
                LogCapture log;
                if (reclaimInTheChild)
                {
                    const ProfilerCallbacksInterface& table = GetProfilerCallbacksInterface();
                    table.RegisterMarkerEventCallback(marker, retired, nullptr);
                    table.UnregisterMarkerEventCallback(marker, retired, nullptr);
                    ProfilerFrameBoundary();
                }
                ReleaseProfilerPluginListeners();
                const int threads = reclaimInTheChild ? 1 : 0;
                // A normal exit: the listeners are destroyed too.
                std::exit(!log.entries().empty() ? 3 : started != threads || exited != threads ? 4 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << (reclaimInTheChild ? "after a frame boundary in the child" : "at once");
    }
}

TEST_F(ProfilerCallbacksInterfaceTest, ListenersNeverTouchMarkersOfADestroyedRegistry)
{
    // A harness or a late plug-in destroys the registry directly, with listeners left on its markers.
    struct Case
    {
        const char* what;
        bool onStaticMarker;
        bool detachedFirst;
        void (*afterDestruction)(ProfilerMarker* marker);
    };
    static const Case cases[] = {
        { "still attached, then released", false, false, [](ProfilerMarker*) { ReleaseProfilerPluginListeners(); } },
        { "detached before any frame boundary, then released", false, true, [](ProfilerMarker*) { ReleaseProfilerPluginListeners(); } },
        { "on a static marker that emits after the release", true, false,
          [](ProfilerMarker* marker) {
              ReleaseProfilerPluginListeners();
              ProfilerFrameBoundary();
              marker->Begin();
          } },
        { "unregistered by the plug-in once the registry is made again", false, false,
          [](ProfilerMarker* marker) {
              CreateProfilerMarkerRegistry();
              GetProfilerCallbacksInterface().UnregisterMarkerEventCallback(marker, &RecordMarkerEvent, nullptr);
              ReleaseProfilerPluginListeners();
          } },
    };
    for (const Case& each : cases)
    {
        EXPECT_EXIT(
            {
                ProfilerMarker* marker = each.onStaticMarker ? &GetMainThreadProfilerMarker() : CreateMarkerByName("Plugin.Outlived", 1, 0);
                profiler.RegisterMarkerEventCallback(marker, &RecordMarkerEvent, nullptr);
                if (each.detachedFirst)
                    profiler.UnregisterMarkerEventCallback(marker, &RecordMarkerEvent, nullptr);
                DestroyProfilerMarkerRegistry();
                g_MarkerEvents.clear();
                each.afterDestruction(marker);
                std::_Exit(g_MarkerEvents.empty() ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << each.what;
    }
}

TEST_F(ProfilerCallbacksInterfaceTest, ARegistryMadeAgainFreesDetachedListenersAtItsFrameBoundaries)
{
    EXPECT_EXIT(
        {
            static std::atomic<int> started;
            started = 0;
            SetThreadLifecycleHooks([](Thread&) { ++started; }, [](Thread&) {});
            const ProfilerMarkerEventCallback retired = [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {};
            const ProfilerCallbacksInterface& table = GetProfilerCallbacksInterface();
            // A marker that outlives the registry, so that only the frame callback is stale.
            table.RegisterMarkerEventCallback(&GetMainThreadProfilerMarker(), retired, nullptr);
            DestroyProfilerMarkerRegistry();
            CreateProfilerMarkerRegistry();
            ProfilerMarker* marker = CreateMarkerByName("Plugin.Again", 1, 0);
            table.RegisterMarkerEventCallback(marker, retired, nullptr);
            table.UnregisterMarkerEventCallback(marker, retired, nullptr);
            ProfilerFrameBoundary(); // hands the detached listener to the reclaimer
            ReleaseProfilerPluginListeners();
            std::_Exit(started == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A plug-in passing no callback gets a failure, and nothing is left to call later.
TEST_F(ProfilerCallbacksInterfaceTest, ANullListenerIsRefused)
{
    CreateProfilerMarkerRegistry();
    struct Case
    {
        const char* what;
        int32_t (*registers)(const ProfilerCallbacksInterface& table);
    };
    static const Case cases[] = {
        { "category", [](const ProfilerCallbacksInterface& table) { return table.RegisterCreateCategoryCallback(nullptr, nullptr); } },
        { "marker", [](const ProfilerCallbacksInterface& table) { return table.RegisterCreateMarkerCallback(nullptr, nullptr); } },
        { "frame", [](const ProfilerCallbacksInterface& table) { return table.RegisterFrameCallback(nullptr, nullptr); } },
        { "marker event",
          [](const ProfilerCallbacksInterface& table) { return table.RegisterMarkerEventCallback(&GetMainThreadProfilerMarker(), nullptr, nullptr); } },
    };
    for (const Case& each : cases)
    {
        EXPECT_EXIT(
            {
                const int32_t result = each.registers(profiler);
                CreateMarkerByName("Plugin.AfterNull", 1, 0);
                ProfilerFrameBoundary();
                std::_Exit(result == -1 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << each.what;
    }
}

namespace
{
    ProfilerMarker* g_UnregisterAtExit = nullptr;

    // What a plug-in's static destructor does: take its listener off.
    void UnregisterListenerAtExit()
    {
        if (g_UnregisterAtExit == nullptr)
            return;
        const int32_t result = GetProfilerCallbacksInterface().UnregisterMarkerEventCallback(g_UnregisterAtExit, &RecordMarkerEvent, nullptr);
        g_MarkerEvents.clear();
        g_UnregisterAtExit->Begin();
        std::_Exit(result == 0 && g_MarkerEvents.empty() ? 0 : 3);
    }

    // Registered at load, before the listeners are first used, so that it runs
    // after the statics made by that use are destroyed.
    const int g_UnregisterAtExitRegistered = std::atexit(&UnregisterListenerAtExit);
}

TEST_F(ProfilerCallbacksInterfaceTest, APluginUnregistersFromAStaticDestructor)
{
    ASSERT_EQ(g_UnregisterAtExitRegistered, 0);
    EXPECT_EXIT(
        {
            ProfilerMarker* marker = CreateMarkerByName("Plugin.AtExit", 1, 0);
            profiler.RegisterMarkerEventCallback(marker, &RecordMarkerEvent, nullptr);
            g_UnregisterAtExit = marker;
            std::exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfilerCallbacksInterfaceTest, CreationAndFrameListenersPassThrough)
{
    CreateProfilerMarkerRegistry();
    static int markersSeen;
    static int frames;
    markersSeen = 0;
    frames = 0;
    const ProfilerCreateMarkerCallback onMarker = [](const ProfilerMarker&, void*) { ++markersSeen; };
    const ProfilerFrameCallback onFrame = [](void*) { ++frames; };
    ASSERT_EQ(profiler.RegisterCreateMarkerCallback(onMarker, nullptr), 0);
    const int replayed = markersSeen; // every existing marker is announced at once
    EXPECT_GT(replayed, 0);
    // Markers live for the process: a name of its own on every run is new.
    static int s_Run = 0;
    CreateMarkerByName(("Plugin.New." + std::to_string(s_Run++)).c_str(), 1, 0);
    EXPECT_EQ(markersSeen, replayed + 1);
    ASSERT_EQ(profiler.UnregisterCreateMarkerCallback(onMarker, nullptr), 0);

    ASSERT_EQ(profiler.RegisterFrameCallback(onFrame, nullptr), 0);
    ProfilerFrameBoundary();
    ASSERT_EQ(profiler.UnregisterFrameCallback(onFrame, nullptr), 0);
    ProfilerFrameBoundary();
    EXPECT_EQ(frames, 1);
}

TEST(PluginGraphicsInterface, PluginsHearDeviceEventsAndTheRendererType)
{
    static std::vector<int32_t> events;
    events.clear();
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    const PluginGraphicsDeviceEventCallback onEvent = [](int32_t event) { events.push_back(event); };
    graphics.RegisterDeviceEventCallback(onEvent);
    graphics.RegisterDeviceEventCallback(onEvent);

    NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventInitialize);
    EXPECT_EQ(graphics.GetRenderer(), 16);
    NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown);
    graphics.UnregisterDeviceEventCallback(onEvent);
    NotifyGraphicsDeviceEvent(nullptr, 21, kGraphicsDeviceEventInitialize);
    EXPECT_EQ(graphics.GetRenderer(), 21);
    EXPECT_EQ(events, (std::vector<int32_t>{ 0, 1 }));
}

namespace
{
    std::atomic<bool> g_InDeviceEvent{ false };
    std::atomic<bool> g_LeftDeviceEvent{ false };
    void SlowDeviceEvent(int32_t)
    {
        g_InDeviceEvent = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_LeftDeviceEvent = true;
    }

    std::atomic<int> g_DeviceEventCalls{ 0 };
    void CountDeviceEvent(int32_t) { ++g_DeviceEventCalls; }
}

// A plug-in unregisters before its library goes: no call of it may still run on the render thread.
TEST(PluginGraphicsInterface, UnregisteringWaitsForACallOnAnotherThread)
{
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    g_InDeviceEvent = false;
    g_LeftDeviceEvent = false;
    graphics.RegisterDeviceEventCallback(&SlowDeviceEvent);
    std::thread render([] { NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown); });
    while (!g_InDeviceEvent.load())
        std::this_thread::yield();
    graphics.UnregisterDeviceEventCallback(&SlowDeviceEvent);
    EXPECT_TRUE(g_LeftDeviceEvent.load());
    render.join();
}

// Plug-ins register from their own threads while the render thread creates and destroys the device.
TEST(PluginGraphicsInterface, PluginsRegisteringAtOnceAreEachCalledOnce)
{
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    constexpr int kPlugins = 4;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round)
    {
        std::atomic<int> ready{ 0 };
        std::vector<std::thread> plugins;
        for (int p = 0; p < kPlugins; ++p)
        {
            plugins.emplace_back([&] {
                ++ready;
                while (ready.load() < kPlugins + 1)
                    std::this_thread::yield();
                graphics.RegisterDeviceEventCallback(&CountDeviceEvent);
            });
        }
        std::thread render([&] {
            ++ready;
            while (ready.load() < kPlugins + 1)
                std::this_thread::yield();
            NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown);
        });
        for (std::thread& plugin : plugins)
            plugin.join();
        render.join();
        g_DeviceEventCalls = 0;
        NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown);
        graphics.UnregisterDeviceEventCallback(&CountDeviceEvent);
        ASSERT_EQ(g_DeviceEventCalls.load(), 1) << "round " << round;
    }
}

namespace
{
    std::vector<char> g_DeviceEventOrder;
    void (*g_FirstDoes)(const PluginGraphicsInterface&) = nullptr;
    void SecondDeviceEvent(int32_t) { g_DeviceEventOrder.push_back('b'); }
    void ThirdDeviceEvent(int32_t) { g_DeviceEventOrder.push_back('c'); }
    void FirstDeviceEvent(int32_t)
    {
        g_DeviceEventOrder.push_back('a');
        g_FirstDoes(GetPluginGraphicsInterface());
    }
}

// A plug-in's callback changes the list while the device event calls it.
TEST(PluginGraphicsInterface, ACallbackChangesTheListWhileCalled)
{
    struct Case
    {
        const char* what;
        void (*firstDoes)(const PluginGraphicsInterface&);
        const char* firstEvent;
        const char* secondEvent;
    };
    static const Case cases[] = {
        { "unregisters itself", [](const PluginGraphicsInterface& g) { g.UnregisterDeviceEventCallback(&FirstDeviceEvent); }, "ab", "b" },
        { "registers itself again", [](const PluginGraphicsInterface& g) { g.RegisterDeviceEventCallback(&FirstDeviceEvent); }, "ab", "ab" },
        { "unregisters the next", [](const PluginGraphicsInterface& g) { g.UnregisterDeviceEventCallback(&SecondDeviceEvent); }, "a", "a" },
        { "registers another", [](const PluginGraphicsInterface& g) { g.RegisterDeviceEventCallback(&ThirdDeviceEvent); }, "abc", "abc" },
        { "takes itself out and back",
          [](const PluginGraphicsInterface& g) {
              g.UnregisterDeviceEventCallback(&FirstDeviceEvent);
              g.RegisterDeviceEventCallback(&FirstDeviceEvent);
          },
          "ab", "ba" },
    };
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    for (const Case& each : cases)
    {
        g_FirstDoes = each.firstDoes;
        graphics.RegisterDeviceEventCallback(&FirstDeviceEvent);
        graphics.RegisterDeviceEventCallback(&SecondDeviceEvent);
        g_DeviceEventOrder.clear();
        NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown);
        EXPECT_EQ(std::string(g_DeviceEventOrder.begin(), g_DeviceEventOrder.end()), each.firstEvent) << each.what;
        g_FirstDoes = [](const PluginGraphicsInterface&) {};
        g_DeviceEventOrder.clear();
        NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown);
        EXPECT_EQ(std::string(g_DeviceEventOrder.begin(), g_DeviceEventOrder.end()), each.secondEvent) << each.what;
        for (const PluginGraphicsDeviceEventCallback callback : { &FirstDeviceEvent, &SecondDeviceEvent, &ThirdDeviceEvent })
            graphics.UnregisterDeviceEventCallback(callback);
    }
}

// A plug-in asks for the renderer on its own thread while the device is created on another.
TEST(PluginGraphicsInterface, PluginsReadTheRendererWhileTheDeviceIsCreated)
{
    const PluginGraphicsInterface& graphics = GetPluginGraphicsInterface();
    NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventInitialize);
    std::atomic<bool> stop{ false };
    std::atomic<int> unexpected{ 0 };
    std::thread plugin([&] {
        while (!stop.load())
        {
            const int32_t renderer = graphics.GetRenderer();
            if (renderer != 16 && renderer != 21)
                ++unexpected;
        }
    });
    for (int i = 0; i < 1000; ++i)
        NotifyGraphicsDeviceEvent(nullptr, i % 2 == 0 ? 21 : 16, kGraphicsDeviceEventInitialize);
    stop = true;
    plugin.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(graphics.GetRenderer(), 16);
}

TEST(NativePluginQueries, ThePlayerHasNoPluginLibraries)
{
    EXPECT_FALSE(QueryNativePluginEvent(8, 1));
    EXPECT_FALSE(QueryNativePluginCallbacks(8, 1));
    EXPECT_FALSE(IsNativePluginLoaded("ARKit"));
    EXPECT_EQ(GetStaticPluginCount(), 0);
    void** definitions = nullptr;
    EXPECT_EQ(GetStaticPluginAudioEffectDefinitions(0, &definitions), 0);
    EXPECT_TRUE(GetNativePluginReservedKeywords().empty());
}
