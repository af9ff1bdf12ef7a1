#include "scripting/playerloop/GUIEventManager.h"
#include "scripting/playerloop/JoystickNames.h"
#include "scripting/playerloop/PlayerLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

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

    InputEvent Pointer(int32_t type, float x, float dx = 0)
    {
        InputEvent event = Event(type);
        event.mousePosition = Vector2f(x, 0);
        event.delta = Vector2f(dx, 0);
        return event;
    }

    InputEvent Key(int32_t type, int32_t code)
    {
        InputEvent event = Event(type);
        event.keyCode = code;
        return event;
    }

    // Releases whose press is not before them in the queue.
    int32_t UnpairedReleases(const GUIEventManager& queue)
    {
        std::map<std::pair<int32_t, int32_t>, int32_t> held;
        int32_t unpaired = 0;
        for (int32_t i = 0; i < queue.GetCount(); ++i)
        {
            const InputEvent& event = queue.GetEvent(i);
            const bool key = event.type == 4 || event.type == 5;
            const std::pair<int32_t, int32_t> code{ key ? 1 : 0, key ? event.keyCode : event.button };
            if (event.type == 0 || event.type == 4)
                ++held[code];
            else if ((event.type == 1 || event.type == 5) && held[code]-- <= 0)
                ++unpaired;
        }
        return unpaired;
    }

    // A queue of its own: no key is held down from another test.
    class GUIEventQueue : public ::testing::Test
    {
    protected:
        GUIEventManager queue;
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

// Nothing empties the queue while the player is paused, but the host goes on sending input.
TEST_F(GUIEventQueue, AFingerDraggingWhileNothingReadsJoinsItsMovesOnceFull)
{
    const int32_t sent = 3 * GUIEventManager::kMaxEvents;
    queue.QueueEvent(Pointer(0, 0));
    for (int32_t i = 1; i <= sent; ++i)
        queue.QueueEvent(Pointer(3, float(i), 1));
    queue.QueueEvent(Pointer(1, float(sent)));
    ASSERT_EQ(queue.GetCount(), GUIEventManager::kMaxEvents);
    EXPECT_EQ(queue.GetEvent(0).type, 0) << "the press is kept before its release";
    EXPECT_EQ(UnpairedReleases(queue), 0);
    const InputEvent& lastMove = queue.GetEvent(queue.GetCount() - 2);
    EXPECT_EQ(lastMove.type, 3);
    EXPECT_EQ(lastMove.mousePosition.x, float(sent));
    float moved = 0;
    for (int32_t i = 0; i < queue.GetCount(); ++i)
        moved += queue.GetEvent(i).delta.x;
    EXPECT_EQ(moved, float(sent)) << "joined drags keep the whole movement";
}

TEST_F(GUIEventQueue, TapsWhileNothingReadsDropTheOldestWithTheirReleases)
{
    const int32_t taps = GUIEventManager::kMaxEvents;
    for (int32_t i = 0; i < taps; ++i)
    {
        queue.QueueEvent(Pointer(0, float(i)));
        queue.QueueEvent(Key(4, 1 + i % 7));
        queue.QueueEvent(Pointer(3, float(i)));
        queue.QueueEvent(Key(5, 1 + i % 7));
        queue.QueueEvent(Pointer(1, float(i)));
    }
    EXPECT_LE(queue.GetCount(), GUIEventManager::kMaxEvents);
    EXPECT_EQ(UnpairedReleases(queue), 0);
    ASSERT_GT(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetEvent(queue.GetCount() - 1).mousePosition.x, float(taps - 1)) << "the newest input is kept";
}

TEST_F(GUIEventQueue, AReleaseWhosePressWasDroppedIsDroppedToo)
{
    for (int32_t code = 1; code <= GUIEventManager::kMaxEvents + 1; ++code)
        queue.QueueEvent(Key(4, code));
    ASSERT_EQ(queue.GetCount(), GUIEventManager::kMaxEvents);
    EXPECT_EQ(queue.GetEvent(0).keyCode, 2) << "the oldest press made room";
    queue.QueueEvent(Key(5, 1));
    EXPECT_EQ(UnpairedReleases(queue), 0);
    queue.Clear();

    // The key's next press and release are a pair of their own.
    queue.QueueEvent(Key(4, 1));
    queue.QueueEvent(Key(5, 1));
    EXPECT_EQ(queue.GetCount(), 2);
}

// A press dropped from the full queue leaves its release to be dropped. Every
// finger's touch is button 0, so a second finger's press is a pair of its own
// and must not take that drop away; a key's repeated press is the same key
// held, which has one release.
TEST_F(GUIEventQueue, ALaterPressOfTheSameCodeKeepsOrEndsADroppedPressAsTouchesAndKeysNeed)
{
    const struct
    {
        const char* what;
        InputEvent press, release;
    } cases[] = {
        {"a second finger", Pointer(0, 1), Pointer(1, 1)},
        {"a held key repeating", Key(4, 9), Key(5, 9)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        queue.Clear();
        // The first press is the oldest, and the press after the queue is full drops it.
        queue.QueueEvent(c.press);
        for (int32_t code = 1000; code < 1000 + GUIEventManager::kMaxEvents; ++code)
            queue.QueueEvent(Key(4, code));
        queue.QueueEvent(c.press);
        queue.QueueEvent(c.release);
        // A finger's own release, or nothing more for the key.
        if (c.press.type == 0)
            queue.QueueEvent(c.release);
        EXPECT_EQ(UnpairedReleases(queue), 0);
        int32_t releases = 0;
        for (int32_t i = 0; i < queue.GetCount(); ++i)
            releases += queue.GetEvent(i).type == c.release.type;
        EXPECT_EQ(releases, 1) << "the press that is queued keeps its release";
    }
    queue.Clear();
}

// A press held while the full queue fills up is the oldest one: its release,
// arriving then, makes room by dropping that very press and must go with it,
// leaving nothing to take the release of a later touch or key press.
TEST_F(GUIEventQueue, AReleaseWhosePressItselfMakesRoomIsDroppedWithIt)
{
    const struct
    {
        const char* what;
        InputEvent press, release;
    } cases[] = {
        {"a finger", Pointer(0, 1), Pointer(1, 1)},
        {"a key", Key(4, 9), Key(5, 9)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        queue.Clear();
        queue.QueueEvent(c.press);
        for (int32_t code = 1000; code < 999 + GUIEventManager::kMaxEvents; ++code)
            queue.QueueEvent(Key(4, code));
        ASSERT_EQ(queue.GetCount(), GUIEventManager::kMaxEvents);
        queue.QueueEvent(c.release);
        EXPECT_EQ(UnpairedReleases(queue), 0);
        EXPECT_EQ(queue.GetEvent(0).keyCode, 1000) << "the held press made room";

        queue.Clear();
        queue.QueueEvent(c.press);
        queue.QueueEvent(c.release);
        EXPECT_EQ(queue.GetCount(), 2) << "the next press keeps its release";
    }
    queue.Clear();
}

// A held key repeats its press and has one release: dropping its oldest press
// to make room leaves the repeat, which keeps that release, whether the release
// is queued already or still to come.
TEST_F(GUIEventQueue, ARepeatedKeyKeepsItsReleaseWhenItsOldestPressMakesRoom)
{
    const struct
    {
        const char* what;
        std::vector<InputEvent> before, after;
    } cases[] = {
        {"released before the queue is full", {Key(4, 9), Key(4, 9), Key(5, 9)}, {Key(4, 5000)}},
        {"repeating as the queue is full", {Key(4, 9)}, {Key(4, 9), Key(5, 9)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        queue.Clear();
        for (const InputEvent& event : c.before)
            queue.QueueEvent(event);
        for (int32_t code = 1000; queue.GetCount() < GUIEventManager::kMaxEvents; ++code)
            queue.QueueEvent(Key(4, code));
        for (const InputEvent& event : c.after)
            queue.QueueEvent(event);
        std::string key;
        for (int32_t i = 0; i < queue.GetCount(); ++i)
        {
            if (queue.GetEvent(i).keyCode == 9)
                key += queue.GetEvent(i).type == 4 ? "down " : "up ";
        }
        EXPECT_EQ(key, "down up ");
    }
    queue.Clear();
}

// A key whose first press has left the queue (read, or gone with its frame) is
// down for the GUI: dropping a repeat of it to make room keeps the release,
// queued already or still to come, or the key would stay down for good.
TEST_F(GUIEventQueue, AKeyHeldSinceAnEarlierFrameKeepsItsReleaseWhenItsRepeatMakesRoom)
{
    const struct
    {
        const char* what;
        bool popped;  // else cleared with its frame
        std::vector<InputEvent> before, after;
    } cases[] = {
        {"read, released before the queue is full", true, {Key(4, 9), Key(5, 9)}, {Key(4, 5000)}},
        {"gone with its frame, released before the queue is full", false, {Key(4, 9), Key(5, 9)}, {Key(4, 5000)}},
        {"read, released as the queue is full", true, {Key(4, 9)}, {Key(5, 9)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GUIEventManager held;
        held.QueueEvent(Key(4, 9));
        InputEvent read;
        if (c.popped)
            ASSERT_TRUE(held.PopEvent(read));
        else
            held.Clear();
        for (const InputEvent& event : c.before)
            held.QueueEvent(event);
        for (int32_t code = 1000; held.GetCount() < GUIEventManager::kMaxEvents; ++code)
            held.QueueEvent(Key(4, code));
        for (const InputEvent& event : c.after)
            held.QueueEvent(event);
        std::string key;
        for (int32_t i = 0; i < held.GetCount(); ++i)
        {
            if (held.GetEvent(i).keyCode == 9)
                key += held.GetEvent(i).type == 4 ? "down " : "up ";
        }
        EXPECT_EQ(key, "up ");
    }
}

// A key read as down and then released in the queue is up again for the GUI
// by the time it reaches a later press of that key: dropping that press to
// make room takes its release with it, queued already or still to come, or
// the GUI would hear the key go up twice.
TEST_F(GUIEventQueue, AKeyReleasedInTheQueueLosesItsNextPressWithItsRelease)
{
    const struct
    {
        const char* what;
        std::vector<InputEvent> before, after;
    } cases[] = {
        {"pressed and released again before the queue is full", {Key(5, 9), Key(4, 9), Key(5, 9)}, {Key(4, 5000)}},
        {"pressed again before, released as the queue is full", {Key(5, 9), Key(4, 9)}, {Key(5, 9)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GUIEventManager released;
        released.QueueEvent(Key(4, 9));
        InputEvent read;
        ASSERT_TRUE(released.PopEvent(read));
        for (const InputEvent& event : c.before)
            released.QueueEvent(event);
        for (int32_t code = 1000; released.GetCount() < GUIEventManager::kMaxEvents; ++code)
            released.QueueEvent(Key(4, code));
        for (const InputEvent& event : c.after)
            released.QueueEvent(event);
        std::string key;
        for (int32_t i = 0; i < released.GetCount(); ++i)
        {
            if (released.GetEvent(i).keyCode == 9)
                key += released.GetEvent(i).type == 4 ? "down " : "up ";
        }
        EXPECT_EQ(key, "up ");
    }
}

// A player that stops and starts again has a GUI that saw nothing of the last
// one: neither what was still queued, nor a press dropped or read then, may
// shape the input of the next player.
TEST(GUIEventQueueOfThePlayer, NothingOfAStoppedPlayerReachesTheNextOne)
{
    const struct
    {
        const char* what;
        void (*before)(GUIEventManager& queue);
        std::vector<InputEvent> press, release;
    } cases[] = {
        {"an event still queued",
         [](GUIEventManager& queue) { queue.QueueEvent(Key(4, 7)); }, {}, {}},
        {"a touch whose press was dropped before its release",
         [](GUIEventManager& queue) {
             queue.QueueEvent(Pointer(0, 1));
             for (int32_t code = 1000; code < 1000 + GUIEventManager::kMaxEvents; ++code)
                 queue.QueueEvent(Key(4, code));
         },
         {Pointer(0, 1)}, {Pointer(1, 1)}},
        {"a key the last GUI had down",
         [](GUIEventManager& queue) {
             queue.QueueEvent(Key(4, 9));
             InputEvent read;
             queue.PopEvent(read);
         },
         {Key(4, 9)}, {Key(5, 9)}},
    };
    GUIEventManager& queue = GetGUIEventManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CleanupPlayerLoop();
        c.before(queue);
        CleanupPlayerLoop();
        EXPECT_EQ(queue.GetCount(), 0) << "nothing queued is left for the next player";

        for (const InputEvent& event : c.press)
            queue.QueueEvent(event);
        // The key's press makes room once full; its release comes after.
        if (c.press.size() != 0 && c.press[0].type == 4)
        {
            for (int32_t code = 1000; queue.GetCount() < GUIEventManager::kMaxEvents; ++code)
                queue.QueueEvent(Key(4, code));
            queue.QueueEvent(Key(4, 5000));
        }
        for (const InputEvent& event : c.release)
            queue.QueueEvent(event);
        int32_t releases = 0;
        for (int32_t i = 0; i < queue.GetCount(); ++i)
            releases += queue.GetEvent(i).type == 1 || queue.GetEvent(i).type == 5;
        const bool pressKept = c.press.size() != 0 && c.press[0].type == 0;
        EXPECT_EQ(releases, pressKept ? 1 : 0) << "a release goes with its press";
        EXPECT_EQ(UnpairedReleases(queue), 0);
    }
    CleanupPlayerLoop();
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
