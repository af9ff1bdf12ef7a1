#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/gamekit/GKAchievement.h"
#include "sdk/apple/gamekit/GKLeaderboard.h"
#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"
#include "sdk/tests/ForkedChild.h"

namespace {
const char* const kGameKitPath = "/System/Library/Frameworks/GameKit.framework";

// The null bundle at the start holds only while no earlier code in the process has installed the
// framework, so the test also ends with it missing.
TEST(GameKitStandIn, FrameworkIsMissingUntilTheHostInstallsIt)
{
    EXPECT_EQ(NSBundle::bundleWithPath(kGameKitPath), nullptr);
    GKService::hostSetFrameworkInstalled(true);
    EXPECT_NE(NSBundle::bundleWithPath(kGameKitPath), nullptr);
    GKService::hostSetFrameworkInstalled(false);
    EXPECT_EQ(NSBundle::bundleWithPath(kGameKitPath), nullptr);
}

TEST(GameKitStandIn, AnswersRunOffTheCallerThreadInPostedOrder)
{
    // Neither local needs a lock: one thread runs the answers, and the wait takes the service's
    // mutex after the last of them, so their writes are visible to the checks.
    std::vector<int> order;
    std::thread::id answeredOn;
    // i is captured by copy, as the loop may have moved on or ended by the time an answer reads
    // it.
    for (int i = 0; i < 3; ++i)
        GKService::post([&, i] {
            order.push_back(i);
            answeredOn = std::this_thread::get_id();
        });
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(answeredOn, std::this_thread::get_id());
}

// An answer that waits for the service to settle cannot wait for itself: it
// returns once the answers queued behind it have run, in their order.
TEST(GameKitStandIn, AnAnswerWaitingUntilIdleRunsThoseQueuedBehindIt)
{
    std::vector<int> order;
    // The answer holds its own share of the promise, so the promise lasts until set_value has
    // returned even if the test thread already has the value.
    auto waited = std::make_shared<std::promise<std::vector<int>>>();
    GKService::post([&, waited] {
        // Traced: 0 is pushed, then the answers for 1 and 2 are queued. The wait below runs 1,
        // then 2, which queues 3 behind them, and the wait runs that too before it returns. The
        // promise therefore gets 0 to 3, and 4 follows once the waiting answer resumes.
        order.push_back(0);
        GKService::post([&] { order.push_back(1); });
        GKService::post([&] {
            order.push_back(2);
            GKService::post([&] { order.push_back(3); });
        });
        GKService::hostWaitUntilIdle();
        waited->set_value(order);
        order.push_back(4);
    });
    auto answer = waited->get_future();
    // The time limit turns a deadlock into a failure. A bare get() would hang the whole test run
    // instead.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the answer waits for itself";
    EXPECT_EQ(answer.get(), (std::vector<int>{0, 1, 2, 3}));
    // The promise is fulfilled before 4 is pushed, so order may still be changing here. Only this
    // second wait makes it fit to read.
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// What an answer holds is released once it has run; releasing it may post
// again (a handler's last reference to an object that reports on its way out),
// which must not find the service locked.
struct PostsWhenReleased {
    std::shared_ptr<std::promise<void>> posted;
    ~PostsWhenReleased()
    {
        // The lambda takes its own copy of the pointer, because the member is gone by the time the
        // answer runs.
        GKService::post([posted = posted] { posted->set_value(); });
    }
};

// The service lets go of an answer in two places: the loop of its thread, and the loop inside
// hostWaitUntilIdle when an answer calls it. Both must do so with the mutex unlocked, since post
// locks the same non-recursive mutex on the same thread.
TEST(GameKitStandIn, ReleasingAnAnswerMayPostAnother)
{
    struct Case {
        const char* name;
        // False has the thread's own loop release the answer. True posts it from inside an answer
        // that then waits, so the waiting loop releases it.
        bool runBehindAWaitingAnswer;
    };
    for (const Case& c : {Case{"run by the service's thread", false}, Case{"run by a waiting answer", true}}) {
        SCOPED_TRACE(c.name);
        auto posted = std::make_shared<std::promise<void>>();
        auto holder = std::make_shared<PostsWhenReleased>(posted);
        // The holder is moved at each step and never copied, so the service ends up with the last
        // reference. A copy left in this scope would put the destructor on the test thread and the
        // case would prove nothing.
        auto released = [holder = std::move(holder)] {};
        if (c.runBehindAWaitingAnswer) {
            // mutable lets the inner std::move really move. In a const lambda it would copy, the
            // outer answer would keep a reference, and the release would happen in the thread's
            // loop instead of the waiting one.
            GKService::post([released = std::move(released)]() mutable {
                GKService::post(std::move(released));
                GKService::hostWaitUntilIdle();
            });
        } else {
            GKService::post(std::move(released));
        }
        auto done = posted->get_future();
        // The promise is fulfilled by the answer that the destructor posts, so becoming ready
        // shows both that the release ran and that its post was accepted.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the release waits for the service";
        GKService::hostWaitUntilIdle();
    }
}

TEST(GameKitStandIn, ScriptedFailureAnswersOnceThenDataReturns)
{
    GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("a", 40)});
    // The error is stored under the operation's name and erased when taken, so of the two loads
    // below the first gets "offline" and the second gets the list, whose size is 1.
    GKService::hostFailNext("loadAchievements", NSError::errorWithDomain("GKErrorDomain", 1, "offline"));
    std::vector<std::string> answers;
    for (int i = 0; i < 2; ++i)
        GKAchievement::loadAchievementsWithCompletionHandler([&](std::vector<GKAchievementPtr> list, NSErrorPtr error) {
            answers.push_back(error ? error->localizedDescription() : std::to_string(list.size()));
        });
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::string>{"offline", "1"}));
}

TEST(GameKitStandIn, ReportsAndResetsTakeANullCompletionHandler)
{
    GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("a", 40)});
    // The reported lists grow over the whole process, so the checks compare with the sizes found
    // here and not with fixed numbers.
    const std::size_t achievementsBefore = GKAchievement::hostReported().size();
    const std::size_t scoresBefore = GKScore::hostReported().size();
    auto score = std::make_shared<GKScore>("board");
    score->value = 7;
    GKAchievement::reportAchievements({std::make_shared<GKAchievement>("b", 100)}, nullptr);
    GKScore::reportScores({score}, nullptr);
    // This fails the second of the two score reports. A failed report is not recorded, which is
    // why the two calls add only one entry to hostReported.
    GKService::hostFailNext("reportScores", NSError::errorWithDomain("GKErrorDomain", 3, "offline"));
    GKScore::reportScores({score}, nullptr);
    GKAchievement::resetAchievementsWithCompletionHandler(nullptr);
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(GKAchievement::hostReported().size(), achievementsBefore + 1);
    EXPECT_EQ(GKScore::hostReported().size(), scoresBefore + 1);
    // 99 is no possible result here, so a handler that never ran cannot pass for an empty list.
    std::size_t left = 99;
    GKAchievement::loadAchievementsWithCompletionHandler([&](std::vector<GKAchievementPtr> list, NSErrorPtr) {
        left = list.size();
    });
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(left, 0u) << "the reset ran";
}

// A load given a null completion handler called the empty function on the answer
// thread: std::bad_function_call, which ends the process. A leaderboard still loads.
TEST(GameKitStandIn, LoadsTakeANullCompletionHandler)
{
    GKLeaderboard::hostSetBoard("quiet", {"Quiet", {}, nullptr});
    auto leaderboard = std::make_shared<GKLeaderboard>();
    leaderboard->identifier = "quiet";
    auto player = std::make_shared<GKPlayer>("Alias", "G:quiet");
    auto description = std::make_shared<GKAchievementDescription>("d", "Title", "done", "not yet", false, 10);
    // Each entry passes a null handler to a different load. They are run together, and the wait
    // after them lets the answers finish on the service's thread before anything is checked.
    const std::function<void()> loads[] = {
        [] { GKAchievement::loadAchievementsWithCompletionHandler(nullptr); },
        [] { GKAchievementDescription::loadAchievementDescriptionsWithCompletionHandler(nullptr); },
        [&] { description->loadImageWithCompletionHandler(nullptr); },
        [&] { leaderboard->loadScoresWithCompletionHandler(nullptr); },
        [&] { player->loadPhotoForSize(GKPhotoSizeSmall, nullptr); },
        [] { GKPlayer::loadPlayersForIdentifiers({"G:quiet"}, nullptr); },
        [] { GKLocalPlayer::local()->loadFriendPlayersWithCompletionHandler(nullptr); },
    };
    for (const auto& load : loads)
        load();
    GKService::hostWaitUntilIdle();
    // With no handler to tell of the result, the leaderboard's own state has to show that the load
    // completed: the title is filled in and the loading flag is down again.
    EXPECT_EQ(leaderboard->title(), "Quiet");
    EXPECT_FALSE(leaderboard->isLoading());
}

// Reported progress is what later loads answer: the service keeps each
// achievement's highest percent and the time of its last report.
TEST(GameKitStandIn, ReportedProgressIsWhatLaterLoadsAnswer)
{
    GKAchievement::hostSetAchievements({std::make_shared<GKAchievement>("a", 40)});
    // The steps build on each other, since the service's state carries over from one to the next.
    // Reporting 70 raises a from 40, 50 then leaves it at 70, and c is added at 10 and raised to
    // 100 without touching a.
    const struct {
        const char* identifier;
        double percent;
        std::vector<std::pair<std::string, double>> loaded;
    } steps[] = {
        {"a", 70, {{"a", 70}}},
        {"a", 50, {{"a", 70}}},
        {"c", 10, {{"a", 70}, {"c", 10}}},
        {"c", 100, {{"a", 70}, {"c", 100}}},
    };
    for (const auto& step : steps) {
        // Taken before the report, so the stored time may not be earlier. This holds for the
        // second step too: a report of 50 leaves the percent at 70 but still has to renew the
        // date.
        const double before = NSDate::date().timeIntervalSince1970();
        GKAchievement::reportAchievements({std::make_shared<GKAchievement>(step.identifier, step.percent)}, nullptr);
        std::vector<std::pair<std::string, double>> loaded;
        // Stays 0 if the achievement is missing from the answer, which then fails the comparison
        // with before.
        double reportedAt = 0;
        GKAchievement::loadAchievementsWithCompletionHandler([&](std::vector<GKAchievementPtr> list, NSErrorPtr) {
            for (const GKAchievementPtr& achievement : list) {
                loaded.emplace_back(achievement->identifier(), achievement->percentComplete());
                if (achievement->identifier() == step.identifier)
                    reportedAt = achievement->lastReportedDate().timeIntervalSince1970();
            }
        });
        GKService::hostWaitUntilIdle();
        EXPECT_EQ(loaded, step.loaded) << step.identifier << " " << step.percent;
        EXPECT_GE(reportedAt, before) << step.identifier << " " << step.percent;
    }
}

TEST(GameKitStandIn, ClearingTheAuthenticateHandlerStartsNothing)
{
    const auto player = GKLocalPlayer::local();
    player->hostSetAuthenticated(false);
    // The step is there to be left alone: the next test signs in with the same one as its last, so
    // if a null handler started the sequence, the player would end up authenticated.
    player->hostSetAuthenticationSteps({{false, true, nullptr}});
    player->setAuthenticateHandler(nullptr);
    GKService::hostWaitUntilIdle();
    EXPECT_FALSE(player->isAuthenticated());
    // The local player is shared by the tests, so a leftover step would be played for whichever
    // one sets a handler next.
    player->hostSetAuthenticationSteps({});
}

// Scripts poll the sign-in state on the main thread while the service thread signs in.
TEST(GameKitStandIn, TheSignInStateCanBePolledWhileTheServiceSignsIn)
{
    const auto player = GKLocalPlayer::local();
    player->hostSetAuthenticated(false);
    player->hostSetAuthenticationSteps({{true, false, nullptr}, {false, true, nullptr}});
    // Atomic because the handler counts on the service's thread while this thread is busy polling.
    std::atomic<int> answers{0};
    player->setAuthenticateHandler([&](std::shared_ptr<UIViewController>, NSErrorPtr) { ++answers; });
    // The deadline bounds the polling, so a sign-in that never completes fails the check below and
    // does not spin for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!player->isAuthenticated() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The flag may be seen before the last handler call has returned, so the count is read only
    // after the service is idle. Two scripted steps give two answers.
    GKService::hostWaitUntilIdle();
    EXPECT_TRUE(player->isAuthenticated());
    EXPECT_EQ(answers.load(), 2);
    player->hostSetAuthenticationSteps({});
    player->hostSetAuthenticated(false);
}

TEST(GameKitStandIn, PlayersAnswerInIdOrderAndHeldPhotosWaitForRelease)
{
    auto first = std::make_shared<GKPlayer>("One", "G:1"), second = std::make_shared<GKPlayer>("Two", "G:2", "T:2", "A:2");
    GKPlayer::hostAddPlayer(first);
    GKPlayer::hostAddPlayer(second);
    std::vector<std::string> aliases;
    // The answer follows the order of the ids asked for, not the order in which players were
    // added, and skips an unknown id without an error: G:2, unknown, G:1 gives Two, One.
    GKPlayer::loadPlayersForIdentifiers({"G:2", "unknown", "G:1"}, [&](std::vector<GKPlayerPtr> players, NSErrorPtr) {
        for (const GKPlayerPtr& player : players)
            aliases.push_back(player->alias());
    });
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(aliases, (std::vector<std::string>{"Two", "One"}));
    // The first player was made without the extra ids, so the key has no value at all, which is
    // different from an empty string.
    EXPECT_EQ(first->valueForKey("teamPlayerID"), std::nullopt);
    EXPECT_EQ(second->valueForKey("gamePlayerID"), "A:2");

    second->hostSetPhoto(std::make_shared<GKPlayerPhoto>(GKPlayerPhoto{{1, 2}, 3, 4}));
    // A held photo keeps its answer out of the service's queue. The wait below can therefore
    // return with answered still 0, where an answer blocking the thread would make it hang.
    second->hostHoldPhoto();
    int answered = 0;
    second->loadPhotoForSize(GKPhotoSizeSmall, [&](std::shared_ptr<GKPlayerPhoto> photo, NSErrorPtr) { answered = int(photo->width); });
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(answered, 0);
    // Releasing lets the load that is already waiting answer, with no second call. It brings the
    // photo's width, 3.
    second->hostReleasePhoto();
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(answered, 3);
    GKPlayer::hostRemoveAllPlayers();
}

TEST(GameKitStandIn, LeaderboardLoadsItsBoardAndIsLoadingMeanwhile)
{
    auto score = std::make_shared<GKScore>("board");
    score->value = 7;
    GKLeaderboard::hostSetBoard("board", {"Best", {score}, score});
    auto leaderboard = std::make_shared<GKLeaderboard>();
    leaderboard->identifier = "board";
    // The answer thread waits behind a gate, or it may answer before the check.
    std::promise<void> gate;
    // The future is shared because std::function needs a copyable lambda, and a plain std::future
    // can only be moved.
    GKService::post([opened = gate.get_future().share()] { opened.wait(); });
    leaderboard->loadScoresWithCompletionHandler([](std::optional<std::vector<GKScorePtr>>, NSErrorPtr) {});
    // The answer thread is still blocked, so the flag can only have been raised by the load call
    // itself, on this thread.
    EXPECT_TRUE(leaderboard->isLoading());
    // Must come before the wait, which would otherwise never see the gate's answer finish.
    gate.set_value();
    GKService::hostWaitUntilIdle();
    EXPECT_FALSE(leaderboard->isLoading());
    EXPECT_EQ(leaderboard->title(), "Best");
    EXPECT_EQ(leaderboard->maxRange(), 1u);
}

// A load answers the ranks its range names, or, for a leaderboard made for
// some players, those players' scores whatever the range; maxRange counts them all.
TEST(GameKitStandIn, LeaderboardLoadAnswersItsRangeOrItsPlayers)
{
    std::vector<GKPlayerPtr> players;
    std::vector<GKScorePtr> ranked;
    for (int i = 0; i < 5; ++i) {
        players.push_back(std::make_shared<GKPlayer>("P" + std::to_string(i), "G:" + std::to_string(i)));
        ranked.push_back(std::make_shared<GKScore>("ranked"));
        // Values fall from 50 to 46, so rank r holds 51 - r and the expected lists can be read as
        // ranks.
        ranked.back()->value = 50 - i;
        ranked.back()->player = players.back();
    }
    GKLeaderboard::hostSetBoard("ranked", {"Ranked", ranked, nullptr});
    // The same player made anew (as loadPlayersForIdentifiers may answer) is the same player.
    const auto third = std::make_shared<GKPlayer>("P2", "G:2");
    // Ranges count ranks from 1: {2, 2} means ranks 2 and 3, so 49 and 48. {4, 10} is cut at the
    // last rank and gives 47 and 46, and {6, 3} starts past it and gives nothing. The players case
    // lists P4 before P2 yet expects 48 before 46, as scores come in rank order. An empty player
    // list answers no scores, unlike a leaderboard made without a list.
    const struct {
        const char* name;
        std::shared_ptr<GKLeaderboard> leaderboard;
        NSRange range;
        std::vector<int64_t> values;
    } cases[] = {
        {"the top one", std::make_shared<GKLeaderboard>(), {1, 1}, {50}},
        {"the default first 25", std::make_shared<GKLeaderboard>(), {}, {50, 49, 48, 47, 46}},
        {"from the middle", std::make_shared<GKLeaderboard>(), {2, 2}, {49, 48}},
        {"past the end", std::make_shared<GKLeaderboard>(), {4, 10}, {47, 46}},
        {"beyond the last rank", std::make_shared<GKLeaderboard>(), {6, 3}, {}},
        {"players, range ignored",
         std::make_shared<GKLeaderboard>(std::vector<GKPlayerPtr>{players[4], third}), {1, 1}, {48, 46}},
        {"no known players", std::make_shared<GKLeaderboard>(std::vector<GKPlayerPtr>{}), {1, 25}, {}},
    };
    for (const auto& c : cases) {
        c.leaderboard->identifier = "ranked";
        c.leaderboard->range = c.range;
        std::vector<int64_t> values;
        c.leaderboard->loadScoresWithCompletionHandler([&](std::optional<std::vector<GKScorePtr>> scores, NSErrorPtr) {
            // An absent list is read as an empty one, so the cases that expect no values accept
            // either.
            for (const GKScorePtr& score : scores.value_or(std::vector<GKScorePtr>{}))
                values.push_back(score->value);
        });
        GKService::hostWaitUntilIdle();
        EXPECT_EQ(values, c.values) << c.name;
        // Five in every case, including those that answer nothing: maxRange depends on the board
        // and not on the range or the players.
        EXPECT_EQ(c.leaderboard->maxRange(), 5u) << c.name;
    }
}
// Every answer is read entry by entry, by the stand-in and by the player: a
// null the host put in a list is left out of what the service answers.
TEST(GameKitStandIn, NullEntriesOfTheHostsListsAreLeftOut)
{
    GKAchievement::hostSetAchievements({nullptr, std::make_shared<GKAchievement>("a", 40)});
    GKAchievementDescription::hostSetDescriptions(
        {nullptr, std::make_shared<GKAchievementDescription>("a", "A", "done", "not yet", false, 10)});
    auto score = std::make_shared<GKScore>("nulls");
    score->value = 9;
    GKLeaderboard::hostSetBoard("nulls", {"Nulls", {nullptr, score}, nullptr});
    const auto pal = std::make_shared<GKPlayer>("Pal", "G:pal");
    GKLocalPlayer::local()->hostSetFriends(std::vector<GKPlayerPtr>{nullptr, pal});
    // Nothing is checked for this call beyond its return: adding a null player has to be harmless
    // to the caller.
    GKPlayer::hostAddPlayer(nullptr);

    // All four handlers append to one list. They run one at a time in the order of the loads, so
    // the expected order is fixed.
    std::vector<std::string> answered;
    GKAchievement::loadAchievementsWithCompletionHandler([&](std::vector<GKAchievementPtr> list, NSErrorPtr) {
        for (const GKAchievementPtr& achievement : list)
            answered.push_back("achievement " + achievement->identifier());
    });
    GKAchievementDescription::loadAchievementDescriptionsWithCompletionHandler(
        [&](std::vector<GKAchievementDescriptionPtr> list, NSErrorPtr) {
            // A null that got through would be recorded as text, giving a readable mismatch in
            // place of a crash on the service's thread.
            for (const GKAchievementDescriptionPtr& description : list)
                answered.push_back(description ? "description " + description->title() : "null description");
        });
    auto leaderboard = std::make_shared<GKLeaderboard>();
    leaderboard->identifier = "nulls";
    leaderboard->range = {1, 25};
    leaderboard->loadScoresWithCompletionHandler([&](std::optional<std::vector<GKScorePtr>> scores, NSErrorPtr) {
        for (const GKScorePtr& entry : scores.value_or(std::vector<GKScorePtr>{}))
            answered.push_back(entry ? "score " + std::to_string(entry->value) : "null score");
    });
    GKLocalPlayer::local()->loadFriendPlayersWithCompletionHandler([&](std::optional<std::vector<GKPlayerPtr>> friends, NSErrorPtr) {
        for (const GKPlayerPtr& player : friends.value_or(std::vector<GKPlayerPtr>{}))
            answered.push_back(player ? "friend " + player->alias() : "null friend");
    });
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(answered, (std::vector<std::string>{"achievement a", "description A", "score 9", "friend Pal"}));
    // The null entry is not counted either: the board was set with two entries and has one score.
    EXPECT_EQ(leaderboard->maxRange(), 1u);

    GKAchievement::hostSetAchievements({});
    GKAchievementDescription::hostSetDescriptions({});
    GKLocalPlayer::local()->hostSetFriends(std::nullopt);
    GKPlayer::hostRemoveAllPlayers();
}

// A report read every entry it was given: a null one crashed the caller.
// Null entries are no report; the others are reported and the report answers.
TEST(GameKitStandIn, ReportsLeaveOutNullEntries)
{
    const std::size_t achievementsBefore = GKAchievement::hostReported().size();
    const std::size_t scoresBefore = GKScore::hostReported().size();
    auto score = std::make_shared<GKScore>("nulls");
    score->value = 3;
    int answers = 0;
    // Counts only the answers that carry no error, so an error or a missing answer leaves the
    // total short of three.
    const auto answer = [&answers](NSErrorPtr error) { answers += error == nullptr; };
    GKAchievement::reportAchievements({nullptr, std::make_shared<GKAchievement>("n", 50), nullptr}, answer);
    GKScore::reportScores({nullptr, score}, answer);
    // A list of nothing but nulls must still be answered, or a caller waiting for its completion
    // would never hear back. It adds no score, so the two score reports add one entry between
    // them.
    GKScore::reportScores({nullptr}, answer);
    GKService::hostWaitUntilIdle();
    EXPECT_EQ(answers, 3);
    const auto achievements = GKAchievement::hostReported();
    ASSERT_EQ(achievements.size(), achievementsBefore + 1);
    EXPECT_EQ(achievements.back(), (std::pair<std::string, double>{"n", 50}));
    const auto scores = GKScore::hostReported();
    ASSERT_EQ(scores.size(), scoresBefore + 1);
    EXPECT_EQ(scores.back(), (std::pair<std::string, int64_t>{"nulls", 3}));
    GKAchievement::hostSetAchievements({});
}

// Set when a static made after the service's first answer is destroyed at exit;
// a plain global, so it outlives every function-local static.
std::atomic<bool> g_exitWitnessGone{false};

struct ExitWitness {
    ~ExitWitness() { g_exitWitnessGone = true; }
};

// The static is made on the first call, and statics are destroyed in reverse order of their
// making. Were it first called before any post, the service would be stopped first, and the held
// answer would sit out its full loop with the witness still alive.
ExitWitness& exitWitness()
{
    static ExitWitness witness;
    return witness;
}

// Holds the answer thread until the exit has destroyed the witness, then leaves
// the exit time to stop the thread, so answers posted next are still queued then.
void holdTheAnswerThreadIntoTheExit()
{
    GKService::post([] {
        // At most 1000 sleeps of 10 ms, about 10 seconds, so the child still ends if the witness
        // is never destroyed.
        for (int i = 0; i < 1000 && !g_exitWitnessGone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    exitWitness();  // made after the answer thread, so destroyed before it
}

// Answers still queued at exit ran while the answer thread was joined, after
// the statics made since the service started (a caller's, the service's own
// stores) were destroyed. The exit runs in a process of its own.
TEST(GameKitStandInDeathTest, AnswersStillQueuedAtExitAreNotRun)
{
    // In this style the child runs the test binary afresh and so makes its own service and thread.
    // A plain fork would copy the parent's service without the thread behind it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            holdTheAnswerThreadIntoTheExit();
            GKService::post([] {
                // Running before the witness is gone is no failure; only an answer that starts
                // after it counts.
                if (g_exitWitnessGone) {
                    std::fputs("an answer ran after the statics were destroyed\n", stderr);
                    // Leaves at once with a code the expectation rejects. std::exit is already
                    // running on the main thread, so the normal exit path must not be entered
                    // again from here.
                    std::_Exit(3);
                }
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// An answer dropped at exit whose captures post again as they are released posted
// into the queue being destroyed and started a thread the exit then never joined.
TEST(GameKitStandInDeathTest, AnAnswerDroppedAtExitMayPostAsItIsReleased)
{
    // The queued answer holds the only reference, so dropping the queue at exit runs the
    // destructor, which calls post while the service is stopping. The post has to be refused: a
    // thread started then would still be joinable when its std::thread is destroyed, which
    // terminates the process and spoils the exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            holdTheAnswerThreadIntoTheExit();
            auto holder = std::make_shared<PostsWhenReleased>(std::make_shared<std::promise<void>>());
            GKService::post([holder = std::move(holder)] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GameKitStandIn, AForkedChildExitsWhileTheParentsAnswerThreadWaits)
{
    // Posting once creates the answer thread, and the wait leaves it blocked on its condition, so
    // the fork copies a service that has a thread in the parent and none in the child.
    GKService::post([] {});
    GKService::hostWaitUntilIdle();
    const pid_t child = fork();
    if (child == 0) {
        LeaveLeakChecksToTheParent();
        // If the exit hangs, the alarm's signal kills the child. waitpid then returns with
        // WIFEXITED false, and the test fails instead of blocking.
        alarm(10);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's exit did not end cleanly: " << status;
}

}  // namespace
