/*
 * Fetches players from GameKit and reports them to managed code in a fixed sequence: a clear call
 * with the count, one record per player, then one image per player as its photo arrives. Both load
 * functions end up in ProcessGameCenterUsers, which starts the photo requests. The requests of one
 * load share an atomic counter, and the last one to answer runs the completion. Loads that yield
 * no players run the completion directly, so callers hear back in that case too.
 */
#include "platform/ios/GameCenterUsers.h"

#include <atomic>
#include <memory>
#include <set>

#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/GameCenterImages.h"
#include "platform/ios/GameCenterState.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/gamekit/GKPlayer.h"

namespace
{
ScriptingStringPtr ManagedString(const std::string& value)
{
    return ScriptingStringNew(value.c_str());
}

std::string ValueOrEmpty(const GKPlayer& player, const char* key)
{
    // A value the player lacks becomes an empty string, so the record's id fields always have text
    // to convert.
    return player.valueForKey(key).value_or(std::string());
}

// `answered` counts this load's photos: those of loads in flight together answer in any order.
void LoadUserPhoto(const GKPlayerPtr& player, GameCenterUserCondition condition, size_t index, size_t total,
                   const std::shared_ptr<std::atomic<size_t>>& answered, GameCenterCompletion done)
{
    player->loadPhotoForSize(GKPhotoSizeSmall, [condition, index, total, answered, done](std::shared_ptr<GKPlayerPhoto> photo, NSErrorPtr) {
        // GameKit may answer on a thread the scripting runtime has not seen, so the thread is
        // attached before any managed object is created.
        AttachGameCenterAnswerThread();
        ScriptingCallArgs arguments;
        arguments.AddObject(GameCenterPhotoImage(photo));
        arguments.AddInt(static_cast<int32_t>(index));
        CallGameCenterMethod(condition == kGameCenterFriends ? "SetFriendImage" : "SetUserImage", arguments);
        // Counting comes after the image call, so the completion runs once all images are
        // delivered. The increment returns the new value, so exactly one handler sees the total:
        // with three photos the results are 1, 2 and 3, and the third calls done. A failed photo
        // counts as well, otherwise the completion would never run.
        if (++*answered == total)
            done();
    });
}

void ProcessNonFriendUsers(const std::vector<GKPlayerPtr>& players, GameCenterCompletion done, const std::vector<GKPlayerPtr>& friends)
{
    // Shared ownership lets copies of the predicate below refer to one set instead of duplicating
    // it.
    auto friendIDs = std::make_shared<std::set<std::string>>();
    for (const GKPlayerPtr& player : friends)
    {
        // Both sides of the comparison use playerID, even where scoped ids exist. A player without
        // one is never marked as a friend.
        if (auto id = player->valueForKey("playerID"))
            friendIDs->insert(*id);
    }
    ProcessGameCenterUsers(players, kGameCenterUsers, std::move(done), [friendIDs](const GKPlayer& player) {
        auto id = player.valueForKey("playerID");
        return id && friendIDs->count(*id) != 0;
    });
}

bool AlwaysFriend(const GKPlayer&)
{
    return true;
}
}

std::string GameCenterUserID(const GKPlayer& player)
{
    return ValueOrEmpty(player, HasScopedPlayerIDs() ? "teamPlayerID" : "playerID");
}

std::string GameCenterGameID(const GKPlayer& player)
{
    return ValueOrEmpty(player, HasScopedPlayerIDs() ? "gamePlayerID" : "playerID");
}

ScriptingObjectPtr GameCenterPhotoImage(const std::shared_ptr<GKPlayerPhoto>& photo)
{
    if (photo == nullptr)
        return NewGameCenterPlaceholderImage();
    return NewGameCenterPhotoImage(photo->png.data(), photo->png.size(), photo->width, photo->height);
}

void ProcessGameCenterUsers(const std::vector<GKPlayerPtr>& players, GameCenterUserCondition condition, GameCenterCompletion done,
                            std::function<bool(const GKPlayer&)> isFriend)
{
    AttachGameCenterAnswerThread();
    const bool friends = condition == kGameCenterFriends;
    ScriptingCallArgs count;
    count.AddInt(static_cast<int32_t>(players.size()));
    CallGameCenterMethod(friends ? "ClearFriends" : "ClearUsers", count);
    const auto answered = std::make_shared<std::atomic<size_t>>(0);
    for (size_t i = 0; i < players.size(); ++i)
    {
        const GKPlayer& player = *players[i];
        // The record starts with a placeholder image; LoadUserPhoto sends the real one later under
        // the same index.
        GcUserProfileData record{ManagedString(player.alias()), ManagedString(GameCenterUserID(player)),
                                 ManagedString(GameCenterGameID(player)), isFriend(player) ? 1 : 0, NewGameCenterPlaceholderImage()};
        ScriptingCallArgs arguments;
        // The record lives on this stack frame, so managed code has to copy what it needs before
        // the call returns.
        arguments.AddRawPointer(&record);
        arguments.AddInt(static_cast<int32_t>(i));
        CallGameCenterMethod(friends ? "SetFriends" : "SetUser", arguments);
        LoadUserPhoto(players[i], condition, i, players.size(), answered, done);
    }
    // Without players no photo handler exists to run the completion.
    if (players.empty())
        done();
}

void LoadGameCenterFriends(GameCenterCompletion done)
{
    GKLocalPlayer::local()->loadFriendPlayersWithCompletionHandler(
        [done](std::optional<std::vector<GKPlayerPtr>> friends, NSErrorPtr) {
            // A missing friend list is treated as empty, so managed code still gets ClearFriends
            // with a count of 0.
            ProcessGameCenterUsers(friends.value_or(std::vector<GKPlayerPtr>()), kGameCenterFriends, done, &AlwaysFriend);
        });
}

void LoadGameCenterUsers(const std::vector<std::string>& identifiers, GameCenterUserCondition condition, GameCenterCompletion done)
{
    if (identifiers.empty())
        return done();
    GKPlayer::loadPlayersForIdentifiers(identifiers, [condition, done](std::vector<GKPlayerPtr> players, NSErrorPtr error) {
        // On an error or an empty answer the completion runs without a clear call, so the users
        // managed code already holds are left alone.
        if (players.empty() || error != nullptr)
            return done();
        if (condition == kGameCenterFriends)
            return ProcessGameCenterUsers(players, kGameCenterFriends, done, &AlwaysFriend);
        // Other users need a second request, because the isFriend field is worked out from the
        // local player's friend list. If that list is missing, all of them are reported with
        // isFriend 0.
        GKLocalPlayer::local()->loadFriendPlayersWithCompletionHandler(
            [players, done](std::optional<std::vector<GKPlayerPtr>> friends, NSErrorPtr) {
                ProcessNonFriendUsers(players, done, friends.value_or(std::vector<GKPlayerPtr>()));
            });
    });
}
