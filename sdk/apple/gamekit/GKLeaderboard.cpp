#include "sdk/apple/gamekit/GKLeaderboard.h"

#include <mutex>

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
}  // namespace

GKScore::GKScore(std::string leaderboardIdentifier) : leaderboardIdentifier_(std::move(leaderboardIdentifier)) {}

void GKScore::reportScores(const std::vector<GKScorePtr>& scores, ErrorHandler handler)
{
    std::vector<std::pair<std::string, int64_t>> reports;
    for (const GKScorePtr& score : scores)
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
    loading_ = true;
    auto self = std::static_pointer_cast<GKLeaderboard>(shared_from_this());
    GKService::post([self, handler = std::move(handler)] {
        NSErrorPtr error = GKService::takeFailure("loadScores");
        std::optional<std::vector<GKScorePtr>> scores;
        if (error == nullptr) {
            std::lock_guard<std::mutex> lock(store().mutex);
            const Board& board = store().boards[self->identifier];
            self->title_ = board.title;
            self->localPlayerScore_ = board.localPlayerScore;
            self->maxRange_ = board.scores.size();
            scores = board.scores;
        }
        self->loading_ = false;
        handler(scores, error);
    });
}

void GKLeaderboard::hostSetBoard(const std::string& identifier, Board board)
{
    std::lock_guard<std::mutex> lock(store().mutex);
    store().boards[identifier] = std::move(board);
}
