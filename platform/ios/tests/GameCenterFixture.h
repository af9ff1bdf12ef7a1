#pragma once
// The managed GameCenterPlatform as a fixture class of "ZerozaEngine.GameCenterModule.dll":
// every named callback records one line, such as "ClearFriends(3)", so tests can
// read what reached managed code and in which order. Images read "image WxH".

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "core/scripting/ScriptingTypes.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/Object.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/fixture/CoreModule.h"

struct GKPlayerPhoto;

namespace ZerozaEngine::SocialPlatforms::GameCenter
{
struct GcUserProfileData
{
    RT_STRUCT(GcUserProfileData)
    System::String* userName;
    System::String* userID;
    System::String* gameID;
    int32_t isFriend;
    ZerozaEngine::Object* image;
};

struct GcAchievementDescriptionData
{
    RT_STRUCT(GcAchievementDescriptionData)
    System::String* identifier;
    System::String* title;
    ZerozaEngine::Object* image;
    System::String* achievedDescription;
    System::String* unachievedDescription;
    int32_t hidden;
    int32_t points;
};

struct GcAchievementData
{
    RT_STRUCT(GcAchievementData)
    System::String* identifier;
    double percentCompleted;
    int32_t completed;
    int32_t hidden;
    int32_t lastReportedDate;
};

struct GcScoreData
{
    RT_STRUCT(GcScoreData)
    System::String* leaderboardIdentifier;
    int32_t valueLow;
    int32_t valueHigh;
    int32_t date;
    System::String* formattedValue;
    System::String* playerID;
    int32_t rank;
};

// Records its setters as "Leaderboard.<method>(...)".
class GcLeaderboard : public System::Object
{
    RT_CLASS(GcLeaderboard, System::Object)

public:
    void SetScores(rt::Array<GcScoreData> scores);
    void SetLocalScore(GcScoreData score);
    void SetMaxRange(uint32_t maxRange);
    void SetTitle(System::String* title);
};

class GameCenterPlatform : public System::Object
{
    RT_CLASS(GameCenterPlatform, System::Object)

public:
    static void AuthenticateCallbackWrapper(int32_t result, System::String* error);
    static void ClearFriends(int32_t count);
    static void ClearUsers(int32_t count);
    static void SetFriends(GcUserProfileData data, int32_t index);
    static void SetUser(GcUserProfileData data, int32_t index);
    static void SetFriendImage(ZerozaEngine::Object* image, int32_t index);
    static void SetUserImage(ZerozaEngine::Object* image, int32_t index);
    static void TriggerFriendsCallbackWrapper(System::Object* callback, int32_t result);
    static void TriggerUsersCallbackWrapper(System::Object* callback);
    static void ClearAchievementDescriptions(int32_t count);
    static void SetAchievementDescription(GcAchievementDescriptionData data, int32_t index);
    static void SetAchievementDescriptionImage(ZerozaEngine::Object* image, int32_t index);
    static void TriggerAchievementDescriptionCallback(System::Object* callback);
    static void AchievementCallbackWrapper(System::Object* callback, rt::Array<GcAchievementData> achievements);
    static void ProgressCallbackWrapper(System::Object* callback, int32_t success);
    static void TriggerResetAchievementCallback(int32_t success);
    static void ScoreCallbackWrapper(System::Object* callback, int32_t success);
    static void ScoreLoaderCallbackWrapper(System::Object* callback, rt::Array<GcScoreData> scores);
    static void LeaderboardCallbackWrapper(System::Object* callback, int32_t success);
};
}

// Opens the fixture's assemblies with the Game Center module among them and
// clears the recorded calls before each test.
class GameCenterTest : public ScriptingTest
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

public:
    // The calls recorded so far, after every platform answer has run.
    static std::vector<std::string> Calls();
    // An internal call of GameCenterPlatform (or of `className`) resolved by name, as managed code does.
    template<typename Function>
    static Function Platform(const char* name, const char* className = "GameCenterPlatform")
    {
        return InternalCall<Function>(
            (std::string("ZerozaEngine.SocialPlatforms.GameCenter.") + className + "::" + name).c_str());
    }
    static ScriptingObjectPtr NewCallback();
    // A photo of w x h points whose PNG is w x h pixels.
    static std::shared_ptr<GKPlayerPhoto> Photo(int32_t width, int32_t height);
    // Installs or removes GameKit before its first use in the process.
    static void Install(bool installed);
    // Runs `body` in a child process of its own, for what holds only on the
    // process's first Game Center use; the test fails when an expectation inside does.
    static void InFreshProcess(const std::function<void()>& body);
    // Describes a managed image as "image WxH" ("null" for none).
    static std::string DescribeImage(ZerozaEngine::Object* image);
    static void Record(std::string call);
    // Run once by the next delivered "ProgressCallbackWrapper", as a script's handler would.
    static std::function<void()> s_OnProgressAnswer;
};
