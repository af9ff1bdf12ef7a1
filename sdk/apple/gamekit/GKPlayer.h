#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSError.h"

class GKPlayer;
class UIViewController;
using GKPlayerPtr = std::shared_ptr<GKPlayer>;

enum GKPhotoSize : int32_t { GKPhotoSizeSmall = 0, GKPhotoSizeNormal = 1 };

// A player's photo: its PNG representation and its size in points.
struct GKPlayerPhoto {
    std::vector<uint8_t> png;
    double width = 0, height = 0;
};

class GKPlayer : public NSObject {
public:
    // Empty identifiers are missing, as on systems without them.
    GKPlayer(std::string alias, std::string playerID, std::string teamPlayerID = {}, std::string gamePlayerID = {});

    const std::string& alias() const { return alias_; }
    // "playerID", "teamPlayerID" or "gamePlayerID"; null when missing or unknown.
    std::optional<std::string> valueForKey(const std::string& key) const;

    using PhotoHandler = std::function<void(std::shared_ptr<GKPlayerPhoto>, NSErrorPtr)>;
    void loadPhotoForSize(GKPhotoSize size, PhotoHandler handler);
    using PlayersHandler = std::function<void(std::vector<GKPlayerPtr>, NSErrorPtr)>;
    // Answers the known players among the ids, in the ids' order.
    static void loadPlayersForIdentifiers(const std::vector<std::string>& identifiers, PlayersHandler handler);

    // Makes the player known to the service by its "playerID".
    static void hostAddPlayer(const GKPlayerPtr& player);
    static void hostRemoveAllPlayers();
    void hostSetIdentity(std::string alias, std::string playerID, std::string teamPlayerID, std::string gamePlayerID);
    void hostSetPhoto(std::shared_ptr<GKPlayerPhoto> photo, NSErrorPtr error = nullptr);
    // While held, photo answers wait for hostReleasePhoto.
    void hostHoldPhoto();
    void hostReleasePhoto();

private:
    std::function<void()> photoAnswer(PhotoHandler handler) const;

    std::string alias_, playerID_, teamPlayerID_, gamePlayerID_;
    std::shared_ptr<GKPlayerPhoto> photo_;
    NSErrorPtr photoError_;
    bool photoHeld_ = false;
    std::vector<std::function<void()>> heldPhotoAnswers_;
};

class GKLocalPlayer : public GKPlayer {
public:
    using GKPlayer::GKPlayer;
    static std::shared_ptr<GKLocalPlayer> local();

    bool isAuthenticated() const { return authenticated_.load(); }
    bool isUnderage() const { return underage_; }

    using AuthenticateHandler = std::function<void(std::shared_ptr<UIViewController>, NSErrorPtr)>;
    // Setting a handler starts authentication: the service calls it once per scripted step.
    // Clearing it (null) starts nothing.
    void setAuthenticateHandler(AuthenticateHandler handler);
    using FriendsHandler = std::function<void(std::optional<std::vector<GKPlayerPtr>>, NSErrorPtr)>;
    void loadFriendPlayersWithCompletionHandler(FriendsHandler handler);

    // One call of the authenticate handler: a sign-in view to show, or the outcome.
    struct AuthenticationStep {
        bool showsView = false;
        bool authenticated = false;
        NSErrorPtr error;
    };
    void hostSetAuthenticationSteps(std::vector<AuthenticationStep> steps);
    void hostSetAuthenticated(bool authenticated) { authenticated_.store(authenticated); }
    void hostSetUnderage(bool underage) { underage_ = underage; }
    // Null answers no list at all.
    void hostSetFriends(std::optional<std::vector<GKPlayerPtr>> friends);

private:
    std::vector<AuthenticationStep> steps_;
    std::optional<std::vector<GKPlayerPtr>> friends_;
    // Set by the service thread's answers, read by the game's thread.
    std::atomic<bool> authenticated_{false};
    bool underage_ = false;
};
