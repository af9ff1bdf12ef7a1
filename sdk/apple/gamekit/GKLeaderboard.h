#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSError.h"

class GKPlayer;
class GKScore;
using GKScorePtr = std::shared_ptr<GKScore>;

class GKScore : public NSObject {
public:
    explicit GKScore(std::string leaderboardIdentifier);

    const std::string& leaderboardIdentifier() const { return leaderboardIdentifier_; }
    int64_t value = 0;
    std::string formattedValue;
    NSDate date = NSDate::dateWithTimeIntervalSince1970(0);
    std::shared_ptr<GKPlayer> player;
    int64_t rank = 0;

    using ErrorHandler = std::function<void(NSErrorPtr)>;
    static void reportScores(const std::vector<GKScorePtr>& scores, ErrorHandler handler);
    // Every report so far: leaderboard and value.
    static std::vector<std::pair<std::string, int64_t>> hostReported();

private:
    std::string leaderboardIdentifier_;
};

struct NSRange {
    uint64_t location = 1, length = 25;
};

class GKLeaderboard : public NSObject {
public:
    GKLeaderboard() = default;
    // Limited to these players: a load answers their scores and ignores the range.
    explicit GKLeaderboard(std::vector<std::shared_ptr<GKPlayer>> players)
        : players_(std::move(players)), limitedToPlayers_(true)
    {
    }

    std::string identifier;
    int32_t timeScope = 2;
    int32_t playerScope = 0;
    // The ranks a load answers: `length` of them from rank `location` (1 is the best).
    NSRange range;
    bool isLoading() const { return loading_; }
    // Known after a load.
    const std::string& title() const { return title_; }
    uint64_t maxRange() const { return maxRange_; }
    GKScorePtr localPlayerScore() const { return localPlayerScore_; }
    const std::vector<std::shared_ptr<GKPlayer>>& players() const { return players_; }

    using ScoresHandler = std::function<void(std::optional<std::vector<GKScorePtr>>, NSErrorPtr)>;
    void loadScoresWithCompletionHandler(ScoresHandler handler);

    // What a load of the leaderboard `identifier` answers; scores best first.
    struct Board {
        std::string title;
        std::vector<GKScorePtr> scores;
        GKScorePtr localPlayerScore;
    };
    static void hostSetBoard(const std::string& identifier, Board board);

private:
    std::vector<GKScorePtr> selectScores(const std::vector<GKScorePtr>& board) const;

    std::vector<std::shared_ptr<GKPlayer>> players_;
    bool limitedToPlayers_ = false;
    std::atomic<bool> loading_{false};
    std::string title_;
    uint64_t maxRange_ = 0;
    GKScorePtr localPlayerScore_;
};
