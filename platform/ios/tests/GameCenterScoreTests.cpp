// GameKit loads once per process: every test installs it before its first use.
#include <gtest/gtest.h>

#include <future>

#include "bindings/frame/ScriptingArrays.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/tests/GameCenterFixture.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/gamekit/GKLeaderboard.h"
#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"

namespace
{
using Strings = std::vector<std::string>;
namespace GC = ZerozaEngine::SocialPlatforms::GameCenter;

// The value is 4294967301: 1 in the high 32 bits and 5 in the low ones. Cut to 32 bits anywhere on
// its way it would read 5, which still looks like a valid score.
constexpr int64_t kLargeScore = (int64_t(1) << 32) + 5;

using LoadScores = void* (*)(ScriptingObjectPtr, ScriptingStringPtr, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t, ScriptingObjectPtr);

class GameCenterScoreTest : public GameCenterTest
{
protected:
    // Every test starts with GameKit installed and one board whose single score is both its list
    // of scores and the local player's own score. A load of "board" therefore yields the same
    // record in both places.
    void SetUp() override
    {
        GameCenterTest::SetUp();
        Install(true);
        auto player = std::make_shared<GKPlayer>("Ann", "G:ann", "T:ann", "A:ann");
        GKPlayer::hostAddPlayer(player);
        auto best = std::make_shared<GKScore>("board");
        best->value = kLargeScore;
        best->formattedValue = "4.3 G";
        best->date = NSDate::dateWithTimeIntervalSince1970(1600000000);
        best->player = player;
        best->rank = 1;
        GKLeaderboard::hostSetBoard("board", {"Best of all", {best}, best});
    }
    void TearDown() override
    {
        GameCenterTest::TearDown();
        GKPlayer::hostRemoveAllPlayers();
    }
    static ScriptingArrayPtr Ids(std::initializer_list<const char*> ids)
    {
        dynamic_array<core::string> native(MemLabelId::TempAlloc);
        for (const char* id : ids)
            native.push_back(core::string(id));
        return NativeStringArrayToScriptingArray(native);
    }
    static bool Loading(void* handle) { return Platform<bool (*)(void*)>("GcLeaderboard_Loading", "GcLeaderboard")(handle); }
    static void Dispose(void* handle) { Platform<void (*)(void*)>("GcLeaderboard_Dispose", "GcLeaderboard")(handle); }
};

// The value comes as two halves, low first, so 4294967301 reads "5:1". Then follow the formatted
// text, the player's id, the rank and the date in seconds. The id is the "T:" one, not the "G:" id
// used to look the player up.
const char kLargeScoreRecord[] = "board:5:1:4.3 G:T:ann:1:1600000000";

TEST_F(GameCenterScoreTest, ReportedScoreKeepsAll64BitsAndQueuesItsOutcome)
{
    // The list of reported scores grows over the life of the process, so the test notes its length
    // and compares only what was added after it.
    const auto before = GKScore::hostReported();
    auto report = Platform<void (*)(int64_t, ScriptingStringPtr, ScriptingObjectPtr)>("InternalReportScore");
    report(kLargeScore, ScriptingStringNew("board"), NewCallback());
    // The first report must be finished before the failure is armed, or the failure could hit it
    // in place of the second.
    GKService::hostWaitUntilIdle();
    GKService::hostFailNext("reportScores", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    report(7, ScriptingStringNew("board"), NewCallback());
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), (Strings{"ScoreCallbackWrapper(callback,1)", "ScoreCallbackWrapper(callback,0)"}));
    const auto reported = GKScore::hostReported();
    // Only the first score is added: the 7 failed, and its outcome is the 0 in the second
    // callback.
    EXPECT_EQ(decltype(before)(reported.begin() + std::ptrdiff_t(before.size()), reported.end()),
              (std::vector<std::pair<std::string, int64_t>>{{"board", kLargeScore}}));
}

TEST_F(GameCenterScoreTest, PlainLoadSplitsTheValueAndAnswersEmptyOnError)
{
    auto load = Platform<void (*)(ScriptingStringPtr, ScriptingObjectPtr)>("InternalLoadScores");
    load(ScriptingStringNew("board"), NewCallback());
    // No pump is needed here: the scores of a plain load go straight to the callback and not
    // through the queue.
    EXPECT_EQ(Calls(), Strings{std::string("ScoreLoaderCallbackWrapper(callback,[") + kLargeScoreRecord + "])"});

    GKService::hostFailNext("loadScores", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    load(ScriptingStringNew("board"), NewCallback());
    // A failed load still calls back, with an empty list, so the script is not left waiting.
    EXPECT_EQ(Calls().back(), "ScoreLoaderCallbackWrapper(callback,[])");
}

// An identifier holding a NUL is whole to Game Center: cut there, it would
// name the leaderboard of its first part and report or load that one's scores.
TEST_F(GameCenterScoreTest, AnIdentifierHoldingANulNamesNoOtherLeaderboard)
{
    // The length 7 is given because a string made from the literal alone would end at the NUL and
    // be just "board".
    const std::string held("board\0x", 7);
    const auto before = GKScore::hostReported();
    Platform<void (*)(int64_t, ScriptingStringPtr, ScriptingObjectPtr)>("InternalReportScore")(7, GameCenterString(held), NewCallback());
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    const auto reported = GKScore::hostReported();
    EXPECT_EQ(decltype(before)(reported.begin() + std::ptrdiff_t(before.size()), reported.end()),
              (std::vector<std::pair<std::string, int64_t>>{{held, 7}}));

    Platform<void (*)(ScriptingStringPtr, ScriptingObjectPtr)>("InternalLoadScores")(GameCenterString(held), NewCallback());
    // No board has the full identifier, so the list is empty. Cut at the NUL, it would name
    // "board" and bring back that board's one score.
    EXPECT_EQ(Calls().back(), "ScoreLoaderCallbackWrapper(callback,[])");
}

TEST_F(GameCenterScoreTest, AScoreDatedPast2038HoldsTheLatestManagedDate)
{
    auto future = std::make_shared<GKScore>("future");
    future->value = 3;
    future->formattedValue = "3";
    future->date = NSDate::dateWithTimeIntervalSince1970(4102444800);
    GKLeaderboard::hostSetBoard("future", {"Later", {future}, nullptr});
    Platform<void (*)(ScriptingStringPtr, ScriptingObjectPtr)>("InternalLoadScores")(ScriptingStringNew("future"), NewCallback());
    // The date 4102444800 lies above 2147483647, the largest signed 32-bit value, and is held
    // there. A score without a player leaves the id empty, hence the two colons in a row.
    EXPECT_EQ(Calls(), Strings{"ScoreLoaderCallbackWrapper(callback,[future:3:0:3::0:2147483647])"});
}

// Game Center ranks are 64-bit: one past the managed int holds at its end, and
// never wraps to a negative rank or to first place.
TEST_F(GameCenterScoreTest, ARankPastTheIntRangeHoldsAtItsEnd)
{
    struct Case
    {
        int64_t rank;
        const char* shown;
    };
    // Cut to 32 bits, 2147483648 would become -2147483648, and both 4294967297 and -4294967295
    // would become 1, first place. Each is held at the nearer end of the range, while 2147483647
    // still fits and passes unchanged.
    const Case cases[] = {
        {2, "2"},
        {2147483647, "2147483647"},
        {2147483648, "2147483647"},
        {(int64_t(1) << 32) + 1, "2147483647"},
        {-(int64_t(1) << 32) + 1, "-2147483648"},
    };
    for (const Case& c : cases)
    {
        auto score = std::make_shared<GKScore>("ranked");
        score->value = 3;
        score->formattedValue = "3";
        score->rank = c.rank;
        GKLeaderboard::hostSetBoard("ranked", {"Ranked", {score}, nullptr});
        Platform<void (*)(ScriptingStringPtr, ScriptingObjectPtr)>("InternalLoadScores")(ScriptingStringNew("ranked"), NewCallback());
        EXPECT_EQ(Calls().back(), std::string("ScoreLoaderCallbackWrapper(callback,[ranked:3:0:3::") + c.shown + ":0])") << c.rank;
    }
}

TEST_F(GameCenterScoreTest, LeaderboardLoadFillsTheManagedLeaderboardThenQueuesSuccess)
{
    ScriptingObjectPtr leaderboard = ScriptingObjectNew(GC::GcLeaderboard::StaticClass());
    // The service is held busy so the player lookup cannot have made the platform leaderboard yet.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The posted task keeps its own copy of the shared future and blocks the service until the
    // promise is set. Nothing that waits for the service may come before set_value, or the test
    // would never end.
    GKService::post([released] { released.wait(); });
    void* handle = Platform<LoadScores>("GcLeaderboard_LoadScores", "GcLeaderboard")(leaderboard, ScriptingStringNew("board"), 2, 0,
                                                                                     Ids({"G:ann"}), 1, 10, NewCallback());
    // The handle is returned at once, but with no platform leaderboard behind it yet there is
    // nothing to be loading.
    EXPECT_FALSE(Loading(handle));
    release.set_value();
    // The managed leaderboard is filled before the success is queued, so a script told of success
    // finds the scores, its own score, the range and the title in place.
    EXPECT_EQ(Calls(), (Strings{std::string("Leaderboard.SetScores([") + kLargeScoreRecord + "])",
                                std::string("Leaderboard.SetLocalScore(") + kLargeScoreRecord + ")", "Leaderboard.SetMaxRange(1)",
                                "Leaderboard.SetTitle(Best of all)"}));
    EXPECT_FALSE(Loading(handle));
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls().back(), "LeaderboardCallbackWrapper(callback,1)");
    Dispose(handle);
    // Disposing again, or disposing null, must do nothing, and a disposed handle must still answer
    // that it is not loading.
    Dispose(handle);
    Dispose(nullptr);
    EXPECT_FALSE(Loading(handle));
}

TEST_F(GameCenterScoreTest, FailedLeaderboardLoadQueuesFailureOnly)
{
    ScriptingObjectPtr leaderboard = ScriptingObjectNew(GC::GcLeaderboard::StaticClass());
    GKService::hostFailNext("loadScores", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    void* handle = Platform<LoadScores>("GcLeaderboard_LoadScores", "GcLeaderboard")(leaderboard, ScriptingStringNew("board"), 2, 0,
                                                                                     Ids({}), 1, 10, NewCallback());
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    // None of the Leaderboard setters is called, so the managed object keeps what it held before
    // the load.
    EXPECT_EQ(Calls(), Strings{"LeaderboardCallbackWrapper(callback,0)"});
    Dispose(handle);
}

TEST_F(GameCenterScoreTest, ALeaderboardDisposedMidLoadStillAnswersSafely)
{
    ScriptingObjectPtr leaderboard = ScriptingObjectNew(GC::GcLeaderboard::StaticClass());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    GKService::post([released] { released.wait(); });
    void* handle = Platform<LoadScores>("GcLeaderboard_LoadScores", "GcLeaderboard")(leaderboard, ScriptingStringNew("board"), 2, 0,
                                                                                     Ids({}), 1, 10, NewCallback());
    // The service is still blocked, so the player lookup and the load both run after the handle is
    // disposed. The callback must come all the same.
    Dispose(handle);
    release.set_value();
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls().back(), "LeaderboardCallbackWrapper(callback,1)");
}
}
