/*
 * Simulates players and the signed-in local player. Known players sit in a process-wide map under
 * its own mutex, while photos, sign-in steps and friends belong to a player object and are guarded
 * by its monitor. Requests are answered through GKService; photo requests can be held until the
 * host releases them. Photo, friends and sign-in requests take their data when made, but a lookup
 * by identifier reads the map when its answer runs.
 */
#include "sdk/apple/gamekit/GKPlayer.h"

#include <map>
#include <mutex>

#include "sdk/apple/gamekit/GKService.h"
#include "sdk/apple/uikit/UIViewController.h"

namespace {
struct KnownPlayers {
    std::mutex mutex;
    std::map<std::string, GKPlayerPtr> byId;
};

KnownPlayers& known()
{
    static KnownPlayers players;
    return players;
}
}  // namespace

GKPlayer::GKPlayer(std::string alias, std::string playerID, std::string teamPlayerID, std::string gamePlayerID)
    : alias_(std::move(alias)), playerID_(std::move(playerID)), teamPlayerID_(std::move(teamPlayerID)),
      gamePlayerID_(std::move(gamePlayerID))
{
}

std::optional<std::string> GKPlayer::valueForKey(const std::string& key) const
{
    const std::string* value = key == "playerID" ? &playerID_
                               : key == "teamPlayerID" ? &teamPlayerID_
                               : key == "gamePlayerID" ? &gamePlayerID_
                                                       : nullptr;
    // An empty identifier counts as missing, so callers see the same null for it as for an unknown
    // key.
    if (value == nullptr || value->empty())
        return std::nullopt;
    return *value;
}

std::function<void()> GKPlayer::photoAnswer(PhotoHandler handler) const
{
    // Binds the photo and error of this moment, so hostSetPhoto during a hold affects later
    // requests only. Callers hold the monitor while this reads them.
    return [handler = GKService::orIgnore(std::move(handler)), photo = photo_, error = photoError_] { handler(photo, error); };
}

void GKPlayer::loadPhotoForSize(GKPhotoSize, PhotoHandler handler)
{
    NSSynchronized lock(monitor());
    if (photoHeld_)
        heldPhotoAnswers_.push_back(photoAnswer(std::move(handler)));
    else
        GKService::post(photoAnswer(std::move(handler)));
}

void GKPlayer::loadPlayersForIdentifiers(const std::vector<std::string>& identifiers, PlayersHandler handler)
{
    GKService::post([identifiers, handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("loadPlayersForIdentifiers"))
            return handler({}, error);
        std::vector<GKPlayerPtr> players;
        {
            std::lock_guard<std::mutex> lock(known().mutex);
            for (const std::string& id : identifiers) {
                // Unknown ids are skipped, so the answer can be shorter than the request: with
                // only "a" and "b" known, asking for "a", "x", "b" gives two players. An id asked
                // for twice is answered twice.
                const auto found = known().byId.find(id);
                if (found != known().byId.end())
                    players.push_back(found->second);
            }
        }
        handler(players, nullptr);
    });
}

void GKPlayer::hostAddPlayer(const GKPlayerPtr& player)
{
    if (!player)
        return;
    std::lock_guard<std::mutex> lock(known().mutex);
    // A player with the same id replaces the earlier one. The key is taken now, so a later
    // hostSetIdentity does not move the entry.
    known().byId[player->playerID_] = player;
}

void GKPlayer::hostRemoveAllPlayers()
{
    std::lock_guard<std::mutex> lock(known().mutex);
    known().byId.clear();
}

void GKPlayer::hostSetIdentity(std::string alias, std::string playerID, std::string teamPlayerID, std::string gamePlayerID)
{
    alias_ = std::move(alias);
    playerID_ = std::move(playerID);
    teamPlayerID_ = std::move(teamPlayerID);
    gamePlayerID_ = std::move(gamePlayerID);
}

void GKPlayer::hostSetPhoto(std::shared_ptr<GKPlayerPhoto> photo, NSErrorPtr error)
{
    NSSynchronized lock(monitor());
    photo_ = std::move(photo);
    photoError_ = std::move(error);
}

void GKPlayer::hostHoldPhoto()
{
    NSSynchronized lock(monitor());
    photoHeld_ = true;
}

void GKPlayer::hostReleasePhoto()
{
    // Held across the whole release, so a request from another thread is either in the queue and
    // posted here, or waits and is posted after the held ones.
    NSSynchronized lock(monitor());
    photoHeld_ = false;
    for (std::function<void()>& answer : heldPhotoAnswers_)
        GKService::post(std::move(answer));
    heldPhotoAnswers_.clear();
}

std::shared_ptr<GKLocalPlayer> GKLocalPlayer::local()
{
    // One object for the whole process. It starts with an empty alias and no identifiers, so
    // valueForKey answers null until hostSetIdentity is called.
    static const std::shared_ptr<GKLocalPlayer> player = std::make_shared<GKLocalPlayer>("", "");
    return player;
}

void GKLocalPlayer::setAuthenticateHandler(AuthenticateHandler handler)
{
    if (!handler)
        return;
    std::vector<AuthenticationStep> steps;
    {
        NSSynchronized lock(monitor());
        // Works on a copy, so the monitor is not held while posting and a new script does not
        // disturb this sign-in. The handler is not stored: steps scripted later need it to be set
        // again.
        steps = steps_;
    }
    for (const AuthenticationStep& step : steps) {
        GKService::post([this, step, handler] {
            // Stored before the handler runs, so isAuthenticated() already gives this step's
            // result inside it. For a script of a view step and then an authenticated one, the
            // first call gets a view and reads false, the second gets null and reads true.
            authenticated_ = step.authenticated;
            handler(step.showsView ? std::make_shared<UIViewController>() : nullptr, step.error);
        });
    }
}

void GKLocalPlayer::loadFriendPlayersWithCompletionHandler(FriendsHandler handler)
{
    std::optional<std::vector<GKPlayerPtr>> friends;
    {
        NSSynchronized lock(monitor());
        friends = friends_;
    }
    GKService::post([friends, handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("loadFriendPlayers"))
            return handler(std::nullopt, error);
        // An empty list and no list stay distinct here: a null optional reaches the handler
        // without an error.
        handler(friends, nullptr);
    });
}

void GKLocalPlayer::hostSetAuthenticationSteps(std::vector<AuthenticationStep> steps)
{
    NSSynchronized lock(monitor());
    steps_ = std::move(steps);
}

void GKLocalPlayer::hostSetFriends(std::optional<std::vector<GKPlayerPtr>> friends)
{
    // A null entry is no player: whoever gets the answer reads every one.
    if (friends)
        std::erase(*friends, nullptr);
    NSSynchronized lock(monitor());
    friends_ = std::move(friends);
}
