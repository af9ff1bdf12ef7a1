/*
 * Exercises the one-time offers to attach a debugger, then the notices of graphics device events.
 * The fixture gives DebuggerWaits two fake functions: messages are collected in s_Messages and the
 * attached state is read from a flag, so no case needs a real debugger. Requests come from boot
 * options or an environment variable, both switched off after each case. The device event test
 * stands apart, with a recorder of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config/BootConfig.h"
#include "core/utilities/GlobalCallbacks.h"
#include "startup/DebuggerWaits.h"
#include "objects/plugins/GraphicsDeviceEvents.h"

namespace
{
    std::vector<std::string> s_Messages;
    bool s_DebuggerAttached = false;

    void RecordMessage(const char* text) { s_Messages.push_back(text); }
    bool FakeDebuggerAttached() { return s_DebuggerAttached; }

    class DebuggerWaitsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            s_Messages.clear();
            s_DebuggerAttached = false;
            ::unsetenv(kEnvironment);
        }
        // SetUp leaves the two options alone, so a case that turned one on relies on this to keep
        // it from the next case.
        void TearDown() override
        {
            SetOption("wait-for-native-debugger", "false");
            SetOption("wait-for-managed-debugger", "false");
            ::unsetenv(kEnvironment);
        }
        static void SetOption(const char* key, const char* value)
        {
            GetBootConfigData().Set(key, std::strlen(key), value, std::strlen(value));
        }

        static constexpr const char* kEnvironment = "ZEROZA_GIVE_CHANCE_TO_ATTACH_DEBUGGER";
        // The test framework builds a new fixture object for each test, so no wait is used up when
        // a case starts.
        DebuggerWaits waits{ RecordMessage, FakeDebuggerAttached };
    };
}

TEST_F(DebuggerWaitsTest, NativeWaitRereadsTheOptionUntilItWaitedOnce)
{
    SetOption("wait-for-native-debugger", "false");
    waits.WaitForNativeDebuggerIfRequested();
    EXPECT_TRUE(s_Messages.empty());

    // The call made while the option was false must not use up the wait: now two calls show one
    // message.
    SetOption("wait-for-native-debugger", "true");
    waits.WaitForNativeDebuggerIfRequested();
    waits.WaitForNativeDebuggerIfRequested();
    ASSERT_EQ(s_Messages.size(), 1u);
    EXPECT_EQ(s_Messages[0], "You can attach a native debugger now if you want");
}

TEST_F(DebuggerWaitsTest, NativeWaitWithADebuggerAttachedShowsNothingAndIsNotRepeated)
{
    SetOption("wait-for-native-debugger", "true");
    s_DebuggerAttached = true;
    waits.WaitForNativeDebuggerIfRequested();
    // The option is still true and no debugger is attached any more, yet nothing is shown: the
    // first call counted as the wait.
    s_DebuggerAttached = false;
    waits.WaitForNativeDebuggerIfRequested();
    EXPECT_TRUE(s_Messages.empty());
}

TEST_F(DebuggerWaitsTest, ManagedWaitFollowsTheOptionOrTheEnvironment)
{
    waits.WaitForManagedDebuggerIfRequested();
    EXPECT_TRUE(s_Messages.empty());
    EXPECT_FALSE(ShouldWaitForManagedDebugger());

    ::setenv(kEnvironment, "", 1); // present but empty still asks
    EXPECT_TRUE(ShouldWaitForManagedDebugger());
    s_DebuggerAttached = true; // a managed wait offers the pause regardless
    waits.WaitForManagedDebuggerIfRequested();
    waits.WaitForManagedDebuggerIfRequested();
    ASSERT_EQ(s_Messages.size(), 1u);
    EXPECT_EQ(s_Messages[0], "You can attach a managed debugger now if you want");

    ::unsetenv(kEnvironment);
    // The variable is gone by now, so the option alone decides.
    SetOption("wait-for-managed-debugger", "1");
    EXPECT_TRUE(ShouldWaitForManagedDebugger());
}

namespace
{
    std::vector<int32_t> s_DeviceEvents;
    void RecordDeviceEvent(int32_t event) { s_DeviceEvents.push_back(event); }
}

TEST(GraphicsDeviceEvents, CreationSetsTheRendererTypeAndEveryEventReachesTheCallbacks)
{
    s_DeviceEvents.clear();
    GetGlobalCallbacks().graphicsDeviceEvent.Register(RecordDeviceEvent);
    NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventInitialize);
    EXPECT_EQ(GetCurrentRendererType(), 16);
    NotifyGraphicsDeviceEvent(nullptr, 16, kGraphicsDeviceEventShutdown);
    EXPECT_EQ(GetCurrentRendererType(), 16); // kept after destruction
    // A second type shows that creation overwrites the value; 16 alone would also pass if it were
    // set just once.
    NotifyGraphicsDeviceEvent(nullptr, 21, kGraphicsDeviceEventInitialize);
    EXPECT_EQ(GetCurrentRendererType(), 21);
    GetGlobalCallbacks().graphicsDeviceEvent.Unregister(RecordDeviceEvent);
    EXPECT_EQ(s_DeviceEvents, (std::vector<int32_t>{ 0, 1, 0 }));
}
