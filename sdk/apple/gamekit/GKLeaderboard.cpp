/*
 * Simulates the score service with scripted boards and a log of reported scores, both under one
 * mutex. Reports only extend the log; they do not change a board, which the host sets whole. A
 * load runs as a posted answer that copies the board's details into the leaderboard object, picks
 * scores by player or by rank, and calls the handler once the lock is released.
 */
#include "sdk/apple/gamekit/GKLeaderboard.h"

#include <algorithm>
#include <mutex>

#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"

namespace {
struct ScoreStore {
    std::mutex mutex;
    std::map<std::string, GKLeaderboard::Board> boards;
    std::vector<std::pair<std::string, int64_t>> reported;
};

ScoreStore& store()
{
    static ScoreStore scores;
    return scores;
}

// A player the service answers anew is the same player when its id is.
bool samePlayer(const std::shared_ptr<GKPlayer>& a, const std::shared_ptr<GKPlayer>& b)
{
    // A score without a player matches nobody, not even a null entry in the wanted list.
    if (!a || !b)
        return false;
    const std::optional<std::string> id = a->valueForKey("playerID");
    // Players without a "playerID" match only as the same object, so two unidentified players are
    // not taken for one.
    return a == b || (id && id == b->valueForKey("playerID"));
}
}  // namespace

GKScore::GKScore(std::string leaderboardIdentifier) : leaderboardIdentifier_(std::move(leaderboardIdentifier)) {}

void GKScore::reportScores(const std::vector<GKScorePtr>& scores, ErrorHandler handler)
{
    // Copies the values at the time of the call, so later changes to a score do not reach the
    // posted report.
    std::vector<std::pair<std::string, int64_t>> reports;
    // A null entry is no score to report.
    for (const GKScorePtr& score : scores)
        if (score)
            reports.emplace_back(score->leaderboardIdentifier_, score->value);
    GKService::post([reports, handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("reportScores"))
            return handler(error);
        {
            std::lock_guard<std::mutex> lock(store().mutex);
            store().reported.insert(store().reported.end(), reports.begin(), reports.end());
        }
        handler(nullptr);
    });
}

std::vector<std::pair<std::string, int64_t>> GKScore::hostReported()
{
    std::lock_guard<std::mutex> lock(store().mutex);
    return store().reported;
}

void GKLeaderboard::loadScoresWithCompletionHandler(ScoresHandler handler)
{
    // Raised before posting, so a quick answer cannot clear the flag before it is set.
    loading_ = true;
    // Keeps the leaderboard alive until the answer has run. It must already be owned by a
    // shared_ptr, or shared_from_this throws.
    auto self = std::static_pointer_cast<GKLeaderboard>(shared_from_this());
    GKService::post([self, handler = GKService::orIgnore(std::move(handler))] {
        NSErrorPtr error = GKService::takeFailure("loadScores");
        std::optional<std::vector<GKScorePtr>> scores;
        // On an error the handler gets no list, and the title, range and local score of an earlier
        // load stay.
        if (error == nullptr) {
            std::lock_guard<std::mutex> lock(store().mutex);
            // An identifier without a board gets an empty one here, so the answer is an empty list
            // rather than an error.
            const Board& board = store().boards[self->identifier];
            self->title_ = board.title;
            self->localPlayerScore_ = board.localPlayerScore;
            // Counts the whole board, not just the scores selected.
            self->maxRange_ = board.scores.size();
            scores = self->selectScores(board.scores);
        }
        // Cleared before the handler, which can therefore start another load and see the flag
        // raised again.
        self->loading_ = false;
        handler(scores, error);
    });
}

std::vector<GKScorePtr> GKLeaderboard::selectScores(const std::vector<GKScorePtr>& board) const
{
    if (limitedToPlayers_) {
        const auto listed = [this](const std::shared_ptr<GKPlayer>& player) {
            return std::any_of(players_.begin(), players_.end(),
                               [&](const std::shared_ptr<GKPlayer>& wanted) { return samePlayer(wanted, player); });
        };
        std::vector<GKScorePtr> chosen;
        std::copy_if(board.begin(), board.end(), std::back_inserter(chosen),
                     [&](const GKScorePtr& score) { return listed(score->player); });
        return chosen;
    }
    // Ranks count from 1; a location of 0 starts at the best.
    const uint64_t first = std::min<uint64_t>(std::max<uint64_t>(range.location, 1) - 1, board.size());
    // Since first is capped at the board's size, the subtraction cannot wrap. With 10 scores,
    // location 9 and length 25, first is 8 and count is 2, giving ranks 9 and 10; location 50
    // gives an empty list.
    const uint64_t count = std::min<uint64_t>(range.length, board.size() - first);
    return std::vector<GKScorePtr>(board.begin() + std::ptrdiff_t(first), board.begin() + std::ptrdiff_t(first + count));
}

void GKLeaderboard::hostSetBoard(const std::string& identifier, Board board)
{
    // A null entry is no score: whoever gets the answer reads every one.
    std::erase(board.scores, nullptr);
    std::lock_guard<std::mutex> lock(store().mutex);
    store().boards[identifier] = std::move(board);
}
