// GameKit loads once per process and the achievement cache lives as long:
// tests of a first use run in a child process of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/tests/GameCenterFixture.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/gamekit/GKAchievement.h"
#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"

namespace
{
using Strings = std::vector<std::string>;
using Reports = std::vector<std::pair<std::string, double>>;

// Each test starts from two seeded achievements, "half" at 60 percent with a date and "done" at
// 100 without one. Answers from the service pass through a callback queue, so a test waits for the
// service, pumps, and then compares the recorded calls.
class GameCenterAchievementTest : public GameCenterTest
{
protected:
    void SetUp() override
    {
        GameCenterTest::SetUp();
        Install(true);
        // The fraction in the date is deliberate: 1700000000.7 has to arrive in the record as the
        // whole second 1700000000, and the missing date of "done" as 0.
        GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("half", 60, NSDate::dateWithTimeIntervalSince1970(1700000000.7)),
                                            std::make_shared<GKAchievement>("done", 100)});
    }
    // Starts the load without waiting for it; the caller has to pump before the answer shows in
    // Calls().
    static void Load() { Platform<void (*)(ScriptingObjectPtr)>("InternalLoadAchievements")(NewCallback()); }
    // Sends one progress and sees it through to its answer. A pump runs one queued answer, so the
    // queue has to be empty beforehand, or Calls().back() would show an older answer in place of
    // this one. A null identifier goes through as a null script string.
    static void Report(const char* identifier, double progress)
    {
        Platform<void (*)(ScriptingStringPtr, double, ScriptingObjectPtr)>("InternalReportProgress")(
            identifier != nullptr ? ScriptingStringNew(identifier) : nullptr, progress, NewCallback());
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
    }
};

TEST_F(GameCenterAchievementTest, LoadedAchievementsAreQueuedAsRecords)
{
    Load();
    // Nothing is recorded before the pump: the load queues its answer and does not call the script
    // from within.
    EXPECT_EQ(Calls(), Strings{});
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), Strings{"AchievementCallbackWrapper(callback,[half:60:0:1700000000 done:100:1:0])"});

    // A failed load still answers its callback, with an empty list, so a waiting script is not
    // left hanging.
    GKService::hostFailNext("loadAchievements", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    Load();
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls().back(), "AchievementCallbackWrapper(callback,[])");
}

TEST_F(GameCenterAchievementTest, ReportedDatesOutsideTheManagedRangeHoldItsNearestEnd)
{
    // The managed date is a signed 32-bit count of seconds. Values beyond either end take that
    // end, so 4102444800.5 gives 2147483647 and -4e9 gives the minimum. Fractions are cut toward
    // zero, so -1.5 gives -1, and a date that is no number gives 0. The minimum is written as
    // -2147483647 - 1 because 2147483648 does not fit an int before the sign is applied.
    const struct
    {
        double seconds;
        int32_t expected;
    } cases[] = {{4102444800.5, 2147483647}, {2147483647.9, 2147483647}, {1e300, 2147483647},   {-4e9, -2147483647 - 1},
                 {-1.5, -1},                 {NAN, 0},                   {2147483646.0, 2147483646}};
    for (const auto& c : cases)
    {
        GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("dated", 10, NSDate::dateWithTimeIntervalSince1970(c.seconds))});
        Load();
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
        EXPECT_EQ(Calls().back(), "AchievementCallbackWrapper(callback,[dated:10:0:" + std::to_string(c.expected) + "])") << c.seconds;
    }
}

TEST_F(GameCenterAchievementTest, ProgressIsReportedOnlyAboveTheCachedPercent)
{
    Load();
    GKService::hostWaitUntilIdle();
    // Takes the load's own answer off the queue, so that the pump inside each Report reaches the
    // answer of that report.
    PumpGameCenterCallbacks();
    struct Case
    {
        const char* identifier;
        double progress;
        int32_t answer;
    };
    // The order matters, as the cases share one cache. "half" at 50 and 60 is no gain over 60; 70
    // is, and raises the cached percent, so the following 65 is answered 0 although it is above
    // the loaded 60. "done" stays refused even at 150. An identifier not yet cached passes with
    // 10.
    const Case cases[] = {{"half", 50, 0}, {"half", 60, 0}, {"done", 150, 0}, {"half", 70, 1}, {"half", 65, 0}, {"new", 10, 1}, {nullptr, 5, 1}};
    for (const Case& c : cases)
    {
        Report(c.identifier, c.progress);
        EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback," + std::to_string(c.answer) + ")")
            << (c.identifier ? c.identifier : "null") << " " << c.progress;
    }
    // The progresses answered 0 above never reached the service, and the null identifier arrived
    // as an empty string.
    EXPECT_EQ(GKAchievement::hostReported(), (Reports{{"half", 70}, {"new", 10}, {"", 5}}));

    // 90 is above the cached 70, so this report does go to the service, and the 0 comes from the
    // service's refusal and not from the cache.
    GKService::hostFailNext("reportAchievements", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    Report("half", 90);
    EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback,0)");
}

// A report Game Center refused never reached it: the same progress sent again
// must be reported, not measured against the refused one.
TEST_F(GameCenterAchievementTest, AProgressGameCenterRefusedIsReportedWhenSentAgain)
{
    const struct
    {
        const char* identifier;
        double progress;
    } cases[] = {{"half", 90}, {"half", 100}, {"fresh", 20}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.identifier) + " " + std::to_string(c.progress));
        // Seeding and loading again for each case renews the cache, so a progress accepted in one
        // case does not decide the next.
        GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("half", 60), std::make_shared<GKAchievement>("done", 100)});
        Load();
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
        // The reported list keeps growing over the cases; what this case added starts at this
        // index.
        const size_t before = GKAchievement::hostReported().size();
        GKService::hostFailNext("reportAchievements", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
        Report(c.identifier, c.progress);
        EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback,0)");
        // With "half" at 60, the refused 90 must leave 60 in the cache. Had 90 stayed there, the
        // second 90 would be no gain and would be answered 0.
        Report(c.identifier, c.progress);
        EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback,1)");
        const Reports reported = GKAchievement::hostReported();
        EXPECT_EQ(Reports(reported.begin() + std::ptrdiff_t(before), reported.end()), (Reports{{c.identifier, c.progress}}));
    }
}

// Two reports in flight that Game Center both refuses: the cache must not keep
// the first, which never reached it either.
TEST_F(GameCenterAchievementTest, TwoRefusedProgressesInFlightLeaveNeitherInTheCache)
{
    const struct
    {
        const char* identifier;
        double first;
        double second;
    } cases[] = {{"half", 70, 80}, {"fresh", 20, 30}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.identifier);
        GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("half", 60)});
        Load();
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
        // Both reports wait behind the held service, each refused in turn.
        std::promise<void> release;
        // Blocks the service until the promise is fulfilled, so both reports are sent before
        // either is answered. The future is shared because a lambda that owns a plain one can be
        // moved but not copied.
        GKService::post([held = release.get_future().share()] { held.wait(); });
        const auto offline = [] { GKService::hostFailNext("reportAchievements", NSError::errorWithDomain("GKErrorDomain", 3, "offline")); };
        const auto send = [&](double progress) {
            Platform<void (*)(ScriptingStringPtr, double, ScriptingObjectPtr)>("InternalReportProgress")(ScriptingStringNew(c.identifier),
                                                                                                       progress, NewCallback());
        };
        // The failure for the first report is set now, the one for the second by a task posted
        // between the two. Each setting covers a single call, so the second has to wait until the
        // first has been used up.
        offline();
        send(c.first);
        GKService::post(offline);
        send(c.second);
        release.set_value();
        GKService::hostWaitUntilIdle();
        // A pump runs one queued answer.
        for (int answer = 0; answer < 2; ++answer)
        {
            PumpGameCenterCallbacks();
            EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback,0)");
        }
        const size_t before = GKAchievement::hostReported().size();
        // For "half" the cache has to be back at 60. If the refusal of 80 merely put back the
        // value before it, the cache would hold the refused 70, and sending 70 again would be
        // answered 0.
        Report(c.identifier, c.first);
        EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback,1)");
        const Reports reported = GKAchievement::hostReported();
        EXPECT_EQ(Reports(reported.begin() + std::ptrdiff_t(before), reported.end()), (Reports{{c.identifier, c.first}}));
    }
}

// A progress that is no number compares as neither above nor below the cached one:
// taken, it would reach Game Center and let any later progress past the cache.
TEST_F(GameCenterAchievementTest, AProgressThatIsNoNumberIsRefusedAndLeavesTheCacheAsItWas)
{
    // What follows the NaN shows the state of the cache: 50 is still refused against 60, 70 still
    // passes, and "fresh" passes with 10 because the NaN left no entry for it.
    const struct
    {
        const char* identifier;
        double after;
        int32_t answer;
        Reports reported;
    } cases[] = {{"half", 50, 0, {}}, {"half", 70, 1, {{"half", 70}}}, {"fresh", 10, 1, {{"fresh", 10}}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.identifier) + " then " + std::to_string(c.after));
        GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("half", 60)});
        Load();
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
        const size_t before = GKAchievement::hostReported().size();
        Report(c.identifier, NAN);
        EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback,0)");
        Report(c.identifier, c.after);
        EXPECT_EQ(Calls().back(), "ProgressCallbackWrapper(callback," + std::to_string(c.answer) + ")");
        const Reports reported = GKAchievement::hostReported();
        EXPECT_EQ(Reports(reported.begin() + std::ptrdiff_t(before), reported.end()), c.reported);
    }
}

// Cut at its NUL, the identifier would progress the achievement of its first part.
TEST_F(GameCenterAchievementTest, AnIdentifierHoldingANulProgressesNoOtherAchievement)
{
    Load();
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    // The explicit length of 6 counts the four letters, the NUL and the x; without it the string
    // would end at the NUL and hold just "half".
    const std::string held("half\0x", 6);
    Platform<void (*)(ScriptingStringPtr, double, ScriptingObjectPtr)>("InternalReportProgress")(GameCenterString(held), 70, NewCallback());
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    // std::string compares by length, so an identifier cut to "half" would not match here.
    EXPECT_EQ(GKAchievement::hostReported(), (Reports{{held, 70}}));
}

TEST_F(GameCenterAchievementTest, FirstProgressWithoutALoadLoadsThenReports)
{
    // The cache outlives a test, so a first use without a load can only be seen in a process where
    // no earlier test has loaded it. The first report brings in the seeded 60, against which 50 is
    // refused; "fresh" has no entry and passes.
    InFreshProcess([] {
        Report("half", 50);
        Report("fresh", 20);
        EXPECT_EQ(Calls(), (Strings{"ProgressCallbackWrapper(callback,0)", "ProgressCallbackWrapper(callback,1)"}));
        EXPECT_EQ(GKAchievement::hostReported(), (Reports{{"fresh", 20}}));
    });
}

// A script that reports again from its progress handler holds the callback queue
// while it takes the achievement cache, so the answering thread must not hold the
// cache while it queues an answer: the two threads would wait for each other (the
// lock-order inversion the thread sanitizer build reports).
TEST_F(GameCenterAchievementTest, AProgressHandlerThatReportsAgainCannotDeadlockWithTheAnsweringThread)
{
    InFreshProcess([] {
        // Runs from within the progress answer, so this second report is made while the queue is
        // being pumped. Its 70 is a gain over 60 and is answered 1.
        s_OnProgressAnswer = [] {
            Platform<void (*)(ScriptingStringPtr, double, ScriptingObjectPtr)>("InternalReportProgress")(ScriptingStringNew("half"), 70,
                                                                                                        NewCallback());
        };
        // Answered on the answering thread as it loads the cache: 50 is no gain over 60.
        Report("half", 50);
        // The pump inside Report ran the first answer, whose handler sent the nested report. That
        // one needs its own wait and pump before its answer is recorded.
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
        EXPECT_EQ(Calls(), (Strings{"ProgressCallbackWrapper(callback,0)", "ProgressCallbackWrapper(callback,1)"}));
        EXPECT_EQ(GKAchievement::hostReported(), (Reports{{"half", 70}}));
    });
}

TEST_F(GameCenterAchievementTest, DescriptionsArriveDirectlyThenOneQueuedTriggerAfterEveryImage)
{
    auto pictured = std::make_shared<GKAchievementDescription>("a", "Alpha", "got it", "not yet", false, 10);
    pictured->hostSetImage(Photo(5, 4));
    GKAchievementDescription::hostSetDescriptions({pictured, std::make_shared<GKAchievementDescription>("b", "Beta", "", "?", true, 20)});
    Platform<void (*)(ScriptingObjectPtr)>("InternalLoadAchievementDescriptions")(NewCallback());
    // These calls are there before any pump, unlike the trigger. The last number of a description
    // is its place in the list, and the image call names the same place, 0 for "a". "b" has no
    // image and gets no image call, yet does not hold back the trigger.
    EXPECT_EQ(Calls(), (Strings{"ClearAchievementDescriptions(2)", "SetAchievementDescription(a,Alpha,null,got it,not yet,0,10,0)",
                                "SetAchievementDescription(b,Beta,null,,?,1,20,1)", "SetAchievementDescriptionImage(image 5x4,0)"}));
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls().back(), "TriggerAchievementDescriptionCallback(callback)");

    GKService::hostFailNext("loadAchievementDescriptions", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    Platform<void (*)(ScriptingObjectPtr)>("InternalLoadAchievementDescriptions")(NewCallback());
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    PumpGameCenterCallbacks();
    const Strings calls = Calls();
    // A failed load empties the list and still triggers the callback.
    EXPECT_EQ(Strings(calls.end() - 2, calls.end()),
              (Strings{"ClearAchievementDescriptions(0)", "TriggerAchievementDescriptionCallback(callback)"}));
}

// Images of two description loads in flight answer in any order: each load
// counts its own, or one load's answers would trigger the other's callback
// before all of that one's images came, and its own would never come.
TEST_F(GameCenterAchievementTest, OverlappingDescriptionLoadsEachTriggerOnceAfterTheirOwnImages)
{
    auto held = std::make_shared<GKAchievementDescription>("a", "Alpha", "", "", false, 10);
    held->hostSetImage(Photo(5, 4));
    // Keeps the image of "a" back until it is released below. Both loads use this same
    // description, so neither can be complete before then.
    held->hostHoldImage();
    GKAchievementDescription::hostSetDescriptions({held, std::make_shared<GKAchievementDescription>("b", "Beta", "", "", false, 20)});
    const auto triggers = [] {
        const Strings calls = Calls();
        return std::count(calls.begin(), calls.end(), "TriggerAchievementDescriptionCallback(callback)");
    };
    for (int load = 0; load < 2; ++load)
    {
        Platform<void (*)(ScriptingObjectPtr)>("InternalLoadAchievementDescriptions")(NewCallback());
        GKService::hostWaitUntilIdle();
    }
    PumpGameCenterCallbacks();
    // Each load covers two descriptions. In a count shared by both loads, the answers for "b" from
    // the two of them would add up to 2 and look like one finished load.
    EXPECT_EQ(triggers(), 0) << "a trigger before its load's held image came";
    held->hostReleaseImage();
    GKService::hostWaitUntilIdle();
    // One pump for each of the two loads' triggers.
    PumpGameCenterCallbacks();
    PumpGameCenterCallbacks();
    EXPECT_EQ(triggers(), 2);
}

TEST_F(GameCenterAchievementTest, ResetAnswersItsOutcome)
{
    Platform<void (*)()>("ResetAllAchievements")();
    // The first reset has to be finished before the failure is set, or it could be the one to
    // fail.
    GKService::hostWaitUntilIdle();
    GKService::hostFailNext("resetAchievements", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    Platform<void (*)()>("ResetAllAchievements")();
    GKService::hostWaitUntilIdle();
    // Both answers are still queued here, and each pump runs one, in the order of the resets.
    PumpGameCenterCallbacks();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), (Strings{"TriggerResetAchievementCallback(1)", "TriggerResetAchievementCallback(0)"}));
}

// A reset takes every achievement back to nothing: progress below what was
// cached before it is new progress, while a failed reset changed nothing.
TEST_F(GameCenterAchievementTest, ProgressAfterAResetIsMeasuredAgainstTheResetAchievements)
{
    // Both progresses lie below the loaded values, 30 under 60 and 40 under 100. They can pass
    // only if the reset cleared the cache, and have to be refused if it failed.
    const struct
    {
        bool resetFails;
        Strings answers;
        Reports reported;
    } cases[] = {
        {false, {"ProgressCallbackWrapper(callback,1)", "ProgressCallbackWrapper(callback,1)"}, {{"half", 30}, {"done", 40}}},
        {true, {"ProgressCallbackWrapper(callback,0)", "ProgressCallbackWrapper(callback,0)"}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.resetFails ? "failed reset" : "reset");
        GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("half", 60), std::make_shared<GKAchievement>("done", 100)});
        Load();
        GKService::hostWaitUntilIdle();
        PumpGameCenterCallbacks();
        if (c.resetFails)
            GKService::hostFailNext("resetAchievements", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
        Platform<void (*)()>("ResetAllAchievements")();
        GKService::hostWaitUntilIdle();
        // Runs the reset's answer, so that each Report below pumps its own.
        PumpGameCenterCallbacks();
        const size_t before = GKAchievement::hostReported().size();
        Report("half", 30);
        Report("done", 40);
        const Strings calls = Calls();
        // The load and the reset have recorded their calls by now, so the last two belong to the
        // two reports.
        EXPECT_EQ(Strings(calls.end() - 2, calls.end()), c.answers);
        const Reports reported = GKAchievement::hostReported();
        EXPECT_EQ(Reports(reported.begin() + std::ptrdiff_t(before), reported.end()), c.reported);
    }
}
}
