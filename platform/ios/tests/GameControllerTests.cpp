/*
 * Checks how game controllers become input devices and how a change of a control becomes a queued
 * event. Tests connect controllers through the host side of GCController, start the input context
 * with InitNewInput and run an action inside StatesAfter, which returns the events it queued as
 * raw bytes to be read at fixed offsets. The framework switch and the connected controllers are
 * shared by the whole process, so TearDown resets them. Tests that want devices install the
 * framework before InitNewInput.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ios/GameControllers.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/tests/QueuedInputEvents.h"
#include "scripting/input/NativeInputBackend.h"
#include "sdk/apple/gamecontroller/GCController.h"
#include "serialization/InputDeviceDescription.h"

namespace
{
using Controller = std::shared_ptr<GCController>;

class GameControllersTest : public ::testing::Test
{
protected:
    // Also runs after tests that never called InitNewInput, so ShutdownNewInput has to accept
    // that. Input goes first, so the disconnections below find no context to report to.
    void TearDown() override
    {
        ShutdownNewInput();
        for (const Controller& controller : GCController::controllers())
            GCController::hostDisconnect(controller);
        GCController::hostSetFrameworkInstalled(false);
    }

    static Controller Connect(GCController::Profile profile)
    {
        auto controller = std::make_shared<GCController>(std::string("Pad"), profile);
        GCController::hostConnect(controller);
        return controller;
    }

    // Finds the entry holding this very controller object; equal names do not matter. It needs a
    // running input context, and -1 means no device. An id of 0 means the back end refused one, so
    // a check for above 0 rules out both.
    static int32_t DeviceOf(const Controller& controller)
    {
        for (const auto& [id, entry] : GetNewInputContext()->gameControllers.entries)
        {
            if (entry.controller == controller)
                return id;
        }
        return -1;
    }

    // The controller states queued by `change`, as raw records.
    template<class Change>
    static std::vector<std::vector<uint8_t>> StatesAfter(Change change)
    {
        // The count marks where the new events begin, so events already in the buffer are left
        // out.
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        change();
        return QueuedInputEventsFrom(before);
    }

    // The state holds the button bits at byte 24, sixteen button values from 28 to 91 and four
    // stick values from 92 to 107, 108 bytes in all. A button has the same number in the bits and
    // in the values.
    static uint32_t Bits(const std::vector<uint8_t>& record) { return Read<uint32_t>(record, 24); }
    static float ButtonValue(const std::vector<uint8_t>& record, int i) { return Read<float>(record, 28 + 4 * i); }
    static float Stick(const std::vector<uint8_t>& record, int i) { return Read<float>(record, 92 + 4 * i); }

    // Copies the bytes because the offset need not be aligned for T. The length is not checked, so
    // tests look at the record's size or know its kind first.
    template<class T>
    static T Read(const std::vector<uint8_t>& record, size_t offset)
    {
        T value{};
        std::memcpy(&value, record.data() + offset, sizeof(T));
        return value;
    }
};

// One controller is connected before the start and one after it, since those two reach the input
// code by different ways.
TEST_F(GameControllersTest, WithoutTheFrameworkNoControllerBecomesADevice)
{
    Connect(GCController::Profile::extendedGamepad);
    InitNewInput();
    EXPECT_TRUE(GetNewInputContext()->gameControllers.entries.empty());
    Connect(GCController::Profile::gamepad);
    EXPECT_TRUE(GetNewInputContext()->gameControllers.entries.empty());
}

TEST_F(GameControllersTest, DescriptionsNameTheVendorAndTheKind)
{
    // A missing vendor name becomes "Unknown". Only the extended profile gives type 1; a
    // controller with no profile at all counts as 0, like the plain gamepad.
    const struct
    {
        std::optional<std::string> vendor;
        GCController::Profile profile;
        const char* product;
        const char* capabilities;
    } cases[] = {
        {"Pad", GCController::Profile::extendedGamepad, "Pad", "{\"controllerType\":1}"},
        {std::nullopt, GCController::Profile::gamepad, "Unknown", "{\"controllerType\":0}"},
        {std::nullopt, GCController::Profile::none, "Unknown", "{\"controllerType\":0}"},
    };
    for (const auto& c : cases)
    {
        const InputDeviceDescription description = DescribeGameController(GCController(c.vendor, c.profile));
        EXPECT_STREQ(description.type.c_str(), "iOSGameController");
        EXPECT_STREQ(description.product.c_str(), c.product);
        EXPECT_STREQ(description.capabilities.c_str(), c.capabilities);
    }
}

TEST_F(GameControllersTest, EveryChangeQueuesTheWholeStateInItsLayout)
{
    GCController::hostSetFrameworkInstalled(true);
    const Controller controller = Connect(GCController::Profile::extendedGamepad);
    InitNewInput();
    const int32_t id = DeviceOf(controller);
    ASSERT_GT(id, 0);
    GCExtendedGamepad& pad = *controller->extendedGamepad();

    // Six changes give six states, each carrying what earlier changes left. A is button 12 and X
    // is button 10, so the bits go from 4096 in the first state to 1024 in the third, once A is
    // released.
    auto states = StatesAfter([&] {
        pad.buttonA.hostSetValue(0.9f);
        pad.buttonX.hostSetValue(1);
        pad.buttonA.hostSetValue(0);
        pad.leftThumbstick.hostSetValues(0.25f, -0.5f);
        pad.dpad.hostSetValues(1, 0);
        pad.buttonMenu->hostSetValue(1);
    });
    ASSERT_EQ(states.size(), 6u);
    for (const std::vector<uint8_t>& state : states)
    {
        ASSERT_EQ(state.size(), 108u);
        EXPECT_EQ(AsInputEvent<InputEventHeader>(state).type, kInputEventState);
        EXPECT_EQ(AsInputEvent<InputEventHeader>(state).deviceId, id);
        EXPECT_EQ(InputEventFormat(state), InputEventType("IGC "));
    }
    EXPECT_EQ(Bits(states[0]), 1u << 12);
    EXPECT_FLOAT_EQ(ButtonValue(states[0], 12), 0.9f);
    EXPECT_EQ(Bits(states[2]), 1u << 10) << "releasing A keeps X";
    EXPECT_FLOAT_EQ(ButtonValue(states[2], 10), 1);
    EXPECT_EQ(Stick(states[3], 0), 0.25f);
    EXPECT_EQ(Stick(states[3], 1), -0.5f) << "no sign change";
    EXPECT_EQ(Stick(states[3], 2), 0);
    EXPECT_EQ(Bits(states[4]), (1u << 10) | (1u << 3));
    // X, the pad's direction and the menu button together: 1024 + 8 + 16384 = 17416.
    EXPECT_EQ(Bits(states[5]), (1u << 10) | (1u << 3) | (1u << 14));
}

TEST_F(GameControllersTest, DisconnectingOneControllerKeepsTheOtherDevice)
{
    GCController::hostSetFrameworkInstalled(true);
    InitNewInput();
    const auto connected = StatesAfter([&] {
        Connect(GCController::Profile::gamepad);
        Connect(GCController::Profile::extendedGamepad);
    });
    EXPECT_TRUE(connected.empty()) << "connecting sends nothing";
    // These are copies of the shared pointers, so the first controller stays alive after it is
    // disconnected and can still be pressed.
    const Controller first = GCController::controllers()[0], second = GCController::controllers()[1];
    const int32_t firstId = DeviceOf(first), secondId = DeviceOf(second);

    const auto removed = StatesAfter([&] { GCController::hostDisconnect(first); });
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(AsInputEvent<InputEventHeader>(removed[0]).type, kInputEventDeviceRemoved);
    EXPECT_EQ(AsInputEvent<InputEventHeader>(removed[0]).deviceId, firstId);
    EXPECT_EQ(DeviceOf(second), secondId);
    EXPECT_TRUE(StatesAfter([&] { first->gamepad()->leftShoulder.hostSetValue(1); }).empty());

    GCController::hostConnect(first);
    // Ids are not handed out again, so an event still queued for the old device cannot be taken
    // for one of the new device.
    EXPECT_GT(DeviceOf(first), secondId) << "a reconnected controller is a new device";
    const auto shoulder = StatesAfter([&] { first->gamepad()->leftShoulder.hostSetValue(1); });
    ASSERT_EQ(shoulder.size(), 1u);
    EXPECT_EQ(Bits(shoulder[0]), 1u << 6);
}
// Once the back end has handed out every device id, each new controller is
// refused with id 0. A refused controller that loses the table's one id-0 entry
// to the next must stop reporting into the input context, which it may outlive.
TEST_F(GameControllersTest, AControllerRefusedAnIdDoesNotReportIntoAFreedContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process because it uses up every device id, which would leave none for later
    // tests. Both controllers then get id 0, and the second takes the first one's entry in the
    // table. After the shutdown both are pressed: a report into the freed context may crash, and
    // then the exit code would not be 0.
    EXPECT_EXIT(
        {
            InputDeviceRegistration filler;
            filler.description = "{}";
            while (GetNativeInputBackend().RegisterInputDevice(filler) != 0)
            {
            }
            GCController::hostSetFrameworkInstalled(true);
            const Controller first = Connect(GCController::Profile::gamepad);
            const Controller second = Connect(GCController::Profile::gamepad);
            InitNewInput();
            ShutdownNewInput();
            first->gamepad()->leftShoulder.hostSetValue(1);
            second->gamepad()->leftShoulder.hostSetValue(1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace
