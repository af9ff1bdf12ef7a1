#pragma once
// Loading friends and other users with their photos, each user handed to
// managed code as a record, then a completion once every photo has answered.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/scripting/ScriptingTypes.h"

class GKPlayer;

struct GcUserProfileData
{
    ScriptingStringPtr userName;
    ScriptingStringPtr userID;
    ScriptingStringPtr gameID;
    int32_t isFriend;
    ScriptingObjectPtr image;
};

enum GameCenterUserCondition : int32_t
{
    kGameCenterUsers = 0,
    kGameCenterFriends = 1,
};

using GameCenterCompletion = std::function<void()>;

// The team-scoped (or, on older systems, the only) id of the player; empty when missing.
std::string GameCenterUserID(const GKPlayer& player);
// The game-scoped id, or the only id on older systems.
std::string GameCenterGameID(const GKPlayer& player);
// The photo as a new texture; the placeholder when none came.
ScriptingObjectPtr GameCenterPhotoImage(const std::shared_ptr<struct GKPlayerPhoto>& photo);

void LoadGameCenterFriends(GameCenterCompletion done);
void LoadGameCenterUsers(const std::vector<std::string>& identifiers, GameCenterUserCondition condition, GameCenterCompletion done);
void ProcessGameCenterUsers(const std::vector<std::shared_ptr<GKPlayer>>& players, GameCenterUserCondition condition,
                            GameCenterCompletion done, std::function<bool(const GKPlayer&)> isFriend);
