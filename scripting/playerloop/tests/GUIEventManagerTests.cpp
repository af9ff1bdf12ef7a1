#include "scripting/playerloop/GUIEventManager.h"
#include "scripting/playerloop/JoystickNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    InputEvent Event(int32_t type, int32_t display = 0, const char* command = "")
    {
        InputEvent event;
        EventObjectInit(event, display);
        event.type = type;
        event.commandName = command;
        return event;
    }

    class GUIEventQueue : public ::testing::Test
    {
    protected:
        GUIEventQueue() { queue.Clear(); }
        ~GUIEventQueue() override { queue.Clear(); }
        GUIEventManager& queue = GetGUIEventManager();
    };
}

TEST_F(GUIEventQueue, SomeTypesAreNeverQueued)
{
    for (int32_t type = 0; type <= 23; ++type)
        queue.QueueEvent(Event(type));
    std::string types;
    for (int32_t i = 0; i < queue.GetCount(); ++i)
        types += std::to_string(queue.GetEvent(i).type) + " ";
    EXPECT_EQ(types, "0 1 2 3 4 5 6 7 8 12 13 14 17 18 19 22 23 ");
}

TEST_F(GUIEventQueue, PopsInArrivalOrderWithTheirText)
{
    InputEvent out = Event(5, 0, "untouched");
    EXPECT_FALSE(queue.PopEvent(out));
    EXPECT_EQ(out.commandName, "untouched");

    queue.QueueEvent(Event(0, 0, "first"));
    queue.QueueEvent(Event(1, 0, "second"));
    queue.QueueEvent(Event(2, 0, "third"));
    queue.RemoveEvent(1);
    queue.RemoveEvent(7);
    ASSERT_TRUE(queue.PopEvent(out));
    EXPECT_EQ(out.commandName, "first");
    ASSERT_TRUE(queue.PopEvent(out));
    EXPECT_EQ(out.commandName, "third");
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST_F(GUIEventQueue, FindsTheLatestEventOfADisplay)
{
    EXPECT_EQ(queue.FindLastEventForDisplay(1), nullptr);
    queue.QueueEvent(Event(0, 1, "a"));
    queue.QueueEvent(Event(1, 1, "b"));
    queue.QueueEvent(Event(2, 0, "c"));
    ASSERT_NE(queue.FindLastEventForDisplay(1), nullptr);
    EXPECT_EQ(queue.FindLastEventForDisplay(1)->commandName, "b");
    EXPECT_EQ(queue.FindLastEventForDisplay(2), nullptr);
    queue.Clear();
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(JoystickNames, RegisteredJoysticksFollowThePlatformControllers)
{
    SetPlatformJoystickNamesSource([](dynamic_array<core::string>& names) {
        names.push_back(core::string("Pad A", MemLabelId::String));
        names.push_back(core::string("Pad B", MemLabelId::String));
    });
    dynamic_array<core::string> names;
    GetJoystickNames(names);
    const int32_t before = static_cast<int32_t>(names.size());
    // Registrations last for the process: each run registers names of its own.
    static int s_Run = 0;
    const std::string run = std::to_string(s_Run++);
    const std::string pad = "pad" + run;
    const std::string Pad = "Pad" + run;

    EXPECT_EQ(GetJoystickIndex(nullptr), -1);
    EXPECT_EQ(GetJoystickIndex(pad.c_str()), 2 + before);
    EXPECT_EQ(GetJoystickIndex(Pad.c_str()), 3 + before);
    EXPECT_EQ(GetJoystickIndex(pad.c_str()), 2 + before);

    SetJoystickConnected(pad.c_str(), false);
    SetJoystickConnected("never registered", false);
    GetJoystickNames(names);
    ASSERT_EQ(names.size(), static_cast<size_t>(before + 2));
    EXPECT_EQ(names[before], "");
    EXPECT_EQ(names[before + 1], Pad.c_str());
    SetJoystickConnected(pad.c_str(), true);
    GetJoystickNames(names);
    EXPECT_EQ(names[before], pad.c_str());
    SetPlatformJoystickNamesSource(nullptr);
}
