#include "platform/ios/tests/GameCenterFixture.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/tests/ImageFileWriters.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"
#include "sdk/runtime/Reflect.h"

namespace
{
// constinit has it initialised at compile time, so it is ready before any dynamic initialiser
// runs. Every reflection block below refers to it.
constinit rt::Image gGameCenterImage{"ZerozaEngine.GameCenterModule", "ZerozaEngine.GameCenterModule.dll"};

// Guards s_Calls, which is touched in Record, Calls and SetUp. It is not recursive, so none of
// these may be called while it is held.
std::mutex s_Mutex;
// True only when this suite created the queue itself, so that teardown leaves a queue made
// elsewhere alone.
bool s_MadeBackgroundQueue = false;
std::vector<std::string> s_Calls;

// A null string becomes the word null, so in a recorded line it looks the same as a string whose
// text is "null".
std::string Text(System::String* string)
{
    return string == nullptr ? "null" : string->ToUtf8();
}

// Joins the fields with commas and no escaping, for example "Ann,u1,g1,1,image 4x4". isFriend is
// written as its raw integer, so a value other than 0 or 1 would show.
std::string Describe(const ZerozaEngine::SocialPlatforms::GameCenter::GcUserProfileData& data)
{
    return Text(data.userName) + "," + Text(data.userID) + "," + Text(data.gameID) + "," + std::to_string(data.isFriend) + "," +
           GameCenterTest::DescribeImage(data.image);
}

// Tells only null from non-null. Which callback object came back cannot be read from a recorded
// line.
std::string Callback(System::Object* callback)
{
    return callback == nullptr ? "null" : "callback";
}

// The two halves of the value stay separate, so low 5 and high 0 read "5:0". The date comes last
// here, although the struct holds it before the formatted value.
std::string Describe(const ZerozaEngine::SocialPlatforms::GameCenter::GcScoreData& score)
{
    return Text(score.leaderboardIdentifier) + ":" + std::to_string(score.valueLow) + ":" + std::to_string(score.valueHigh) + ":" +
           Text(score.formattedValue) + ":" + Text(score.playerID) + ":" + std::to_string(score.rank) + ":" + std::to_string(score.date);
}

// %g keeps six significant digits and drops trailing zeros: 50.0 reads "50" and 33.333333 reads
// "33.3333". The hidden field is not written, so a test cannot check it through this text.
std::string Describe(const ZerozaEngine::SocialPlatforms::GameCenter::GcAchievementData& achievement)
{
    char percent[32];
    std::snprintf(percent, sizeof(percent), "%g", achievement.percentCompleted);
    return Text(achievement.identifier) + ":" + percent + ":" + std::to_string(achievement.completed) + ":" +
           std::to_string(achievement.lastReportedDate);
}

// Separates elements with one space inside brackets: two elements read "[a b]" and an empty array
// reads "[]". The overload of Describe is picked by the element type.
template<typename Element>
std::string DescribeAll(rt::Array<Element> elements)
{
    std::string text = "[";
    for (int32_t i = 0; i < elements.Length(); ++i)
        text += (i == 0 ? "" : " ") + Describe(elements[i]);
    return text + "]";
}

// Shared by the wrappers that take a callback and a success value, giving for example
// "ScoreCallbackWrapper(callback,1)".
std::string Flag(const char* method, System::Object* callback, int32_t value)
{
    return std::string(method) + "(" + Callback(callback) + "," + std::to_string(value) + ")";
}
}

namespace ZerozaEngine::SocialPlatforms::GameCenter
{
using Self = GameCenterPlatform;
void Self::AuthenticateCallbackWrapper(int32_t result, System::String* error)
{
    GameCenterTest::Record("AuthenticateCallbackWrapper(" + std::to_string(result) + "," + Text(error) + ")");
}
void Self::ClearFriends(int32_t count) { GameCenterTest::Record("ClearFriends(" + std::to_string(count) + ")"); }
void Self::ClearUsers(int32_t count) { GameCenterTest::Record("ClearUsers(" + std::to_string(count) + ")"); }
void Self::SetFriends(GcUserProfileData data, int32_t index)
{
    GameCenterTest::Record("SetFriends(" + Describe(data) + "," + std::to_string(index) + ")");
}
void Self::SetUser(GcUserProfileData data, int32_t index)
{
    GameCenterTest::Record("SetUser(" + Describe(data) + "," + std::to_string(index) + ")");
}
void Self::SetFriendImage(ZerozaEngine::Object* image, int32_t index)
{
    GameCenterTest::Record("SetFriendImage(" + GameCenterTest::DescribeImage(image) + "," + std::to_string(index) + ")");
}
void Self::SetUserImage(ZerozaEngine::Object* image, int32_t index)
{
    GameCenterTest::Record("SetUserImage(" + GameCenterTest::DescribeImage(image) + "," + std::to_string(index) + ")");
}
void Self::TriggerFriendsCallbackWrapper(System::Object* callback, int32_t result)
{
    GameCenterTest::Record("TriggerFriendsCallbackWrapper(" + Callback(callback) + "," + std::to_string(result) + ")");
}
void Self::TriggerUsersCallbackWrapper(System::Object* callback)
{
    GameCenterTest::Record("TriggerUsersCallbackWrapper(" + Callback(callback) + ")");
}
void Self::ClearAchievementDescriptions(int32_t count)
{
    GameCenterTest::Record("ClearAchievementDescriptions(" + std::to_string(count) + ")");
}
void Self::SetAchievementDescription(GcAchievementDescriptionData data, int32_t index)
{
    GameCenterTest::Record("SetAchievementDescription(" + Text(data.identifier) + "," + Text(data.title) + "," +
                           GameCenterTest::DescribeImage(data.image) + "," + Text(data.achievedDescription) + "," +
                           Text(data.unachievedDescription) + "," + std::to_string(data.hidden) + "," + std::to_string(data.points) +
                           "," + std::to_string(index) + ")");
}
void Self::SetAchievementDescriptionImage(ZerozaEngine::Object* image, int32_t index)
{
    GameCenterTest::Record("SetAchievementDescriptionImage(" + GameCenterTest::DescribeImage(image) + "," + std::to_string(index) + ")");
}
void Self::TriggerAchievementDescriptionCallback(System::Object* callback)
{
    GameCenterTest::Record("TriggerAchievementDescriptionCallback(" + Callback(callback) + ")");
}
void Self::AchievementCallbackWrapper(System::Object* callback, rt::Array<GcAchievementData> achievements)
{
    GameCenterTest::Record("AchievementCallbackWrapper(" + Callback(callback) + "," + DescribeAll(achievements) + ")");
}
void Self::ProgressCallbackWrapper(System::Object* callback, int32_t success)
{
    // Recorded before the handler runs, so this line precedes whatever the handler causes. Record
    // has released the mutex by then, which lets the handler call Calls(). The exchange empties
    // the slot first, so the handler may install a successor without it being overwritten
    // afterwards.
    GameCenterTest::Record(Flag("ProgressCallbackWrapper", callback, success));
    // Once: what the script's handler does next.
    if (const std::function<void()> next = std::exchange(GameCenterTest::s_OnProgressAnswer, nullptr))
        next();
}
void Self::TriggerResetAchievementCallback(int32_t success)
{
    GameCenterTest::Record("TriggerResetAchievementCallback(" + std::to_string(success) + ")");
}
void Self::ScoreCallbackWrapper(System::Object* callback, int32_t success)
{
    GameCenterTest::Record(Flag("ScoreCallbackWrapper", callback, success));
}
void Self::ScoreLoaderCallbackWrapper(System::Object* callback, rt::Array<GcScoreData> scores)
{
    GameCenterTest::Record("ScoreLoaderCallbackWrapper(" + Callback(callback) + "," + DescribeAll(scores) + ")");
}
void Self::LeaderboardCallbackWrapper(System::Object* callback, int32_t success)
{
    GameCenterTest::Record(Flag("LeaderboardCallbackWrapper", callback, success));
}

// The leaderboard instance is not part of the text, so calls on two different leaderboards read
// alike.
void GcLeaderboard::SetScores(rt::Array<GcScoreData> scores) { GameCenterTest::Record("Leaderboard.SetScores(" + DescribeAll(scores) + ")"); }
void GcLeaderboard::SetLocalScore(GcScoreData score) { GameCenterTest::Record("Leaderboard.SetLocalScore(" + Describe(score) + ")"); }
void GcLeaderboard::SetMaxRange(uint32_t maxRange) { GameCenterTest::Record("Leaderboard.SetMaxRange(" + std::to_string(maxRange) + ")"); }
void GcLeaderboard::SetTitle(System::String* title) { GameCenterTest::Record("Leaderboard.SetTitle(" + Text(title) + ")"); }
}

namespace GC = ZerozaEngine::SocialPlatforms::GameCenter;
const char kNamespace[] = "ZerozaEngine.SocialPlatforms.GameCenter";

// Maps the managed field names to the native members. The type is marked sequential, and the
// fields are registered in the order the struct declares them; keep both orders in step when
// adding a field. The same holds for the three data structs below.
RT_REFLECT(GC::GcUserProfileData)
{
    b.Describe(kNamespace, "GcUserProfileData", gGameCenterImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("m_UserName", &GC::GcUserProfileData::userName);
    b.Field("m_UserID", &GC::GcUserProfileData::userID);
    b.Field("m_GameID", &GC::GcUserProfileData::gameID);
    b.Field("m_IsFriend", &GC::GcUserProfileData::isFriend);
    b.Field("m_Image", &GC::GcUserProfileData::image);
}

RT_REFLECT(GC::GcAchievementDescriptionData)
{
    using D = GC::GcAchievementDescriptionData;
    b.Describe(kNamespace, "GcAchievementDescriptionData", gGameCenterImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("m_Identifier", &D::identifier);
    b.Field("m_Title", &D::title);
    b.Field("m_Image", &D::image);
    b.Field("m_AchievedDescription", &D::achievedDescription);
    b.Field("m_UnachievedDescription", &D::unachievedDescription);
    b.Field("m_Hidden", &D::hidden);
    b.Field("m_Points", &D::points);
}

RT_REFLECT(GC::GcAchievementData)
{
    using D = GC::GcAchievementData;
    b.Describe(kNamespace, "GcAchievementData", gGameCenterImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("m_Identifier", &D::identifier);
    b.Field("m_PercentCompleted", &D::percentCompleted);
    b.Field("m_Completed", &D::completed);
    b.Field("m_Hidden", &D::hidden);
    b.Field("m_LastReportedDate", &D::lastReportedDate);
}

RT_REFLECT(GC::GcScoreData)
{
    using D = GC::GcScoreData;
    b.Describe(kNamespace, "GcScoreData", gGameCenterImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    // The managed name differs from the member: m_Category carries the leaderboard identifier.
    b.Field("m_Category", &D::leaderboardIdentifier);
    b.Field("m_ValueLow", &D::valueLow);
    b.Field("m_ValueHigh", &D::valueHigh);
    b.Field("m_Date", &D::date);
    b.Field("m_FormattedValue", &D::formattedValue);
    b.Field("m_PlayerID", &D::playerID);
    b.Field("m_Rank", &D::rank);
}

RT_REFLECT(GC::GcLeaderboard)
{
    using L = GC::GcLeaderboard;
    b.Describe(kNamespace, "GcLeaderboard", gGameCenterImage, rt::kTypePublic);
    b.Method("SetScores", &L::SetScores);
    b.Method("SetLocalScore", &L::SetLocalScore);
    b.Method("SetMaxRange", &L::SetMaxRange);
    b.Method("SetTitle", &L::SetTitle);
}

// Each static method is registered under its own C++ name. A method added to the class needs an
// entry here too before it can be found by name.
RT_REFLECT(GC::GameCenterPlatform)
{
    using P = GC::GameCenterPlatform;
    b.Describe(kNamespace, "GameCenterPlatform", gGameCenterImage, rt::kTypePublic);
    b.Method("AuthenticateCallbackWrapper", &P::AuthenticateCallbackWrapper);
    b.Method("ClearFriends", &P::ClearFriends);
    b.Method("ClearUsers", &P::ClearUsers);
    b.Method("SetFriends", &P::SetFriends);
    b.Method("SetUser", &P::SetUser);
    b.Method("SetFriendImage", &P::SetFriendImage);
    b.Method("SetUserImage", &P::SetUserImage);
    b.Method("TriggerFriendsCallbackWrapper", &P::TriggerFriendsCallbackWrapper);
    b.Method("TriggerUsersCallbackWrapper", &P::TriggerUsersCallbackWrapper);
    b.Method("ClearAchievementDescriptions", &P::ClearAchievementDescriptions);
    b.Method("SetAchievementDescription", &P::SetAchievementDescription);
    b.Method("SetAchievementDescriptionImage", &P::SetAchievementDescriptionImage);
    b.Method("TriggerAchievementDescriptionCallback", &P::TriggerAchievementDescriptionCallback);
    b.Method("AchievementCallbackWrapper", &P::AchievementCallbackWrapper);
    b.Method("ProgressCallbackWrapper", &P::ProgressCallbackWrapper);
    b.Method("TriggerResetAchievementCallback", &P::TriggerResetAchievementCallback);
    b.Method("ScoreCallbackWrapper", &P::ScoreCallbackWrapper);
    b.Method("ScoreLoaderCallbackWrapper", &P::ScoreLoaderCallbackWrapper);
    b.Method("LeaderboardCallbackWrapper", &P::LeaderboardCallbackWrapper);
}

void GameCenterTest::SetUpTestSuite()
{
    ScriptingTest::SetUpTestSuite();
    // The engine's start-up makes it: answering threads hand their images to the main thread through it.
    if (GetBackgroundJobQueue() == nullptr)
    {
        CreateBackgroundJobQueue();
        s_MadeBackgroundQueue = true;
    }
    ReopenAssemblies({{"ZerozaEngine.CoreModule.dll", 0}, {"ZerozaEngine.GameCenterModule.dll", 0}});
}

// Resets the flag as well, so a later suite using this fixture in the same process decides afresh
// whether it must create the queue.
void GameCenterTest::TearDownTestSuite()
{
    if (s_MadeBackgroundQueue)
        DestroyBackgroundJobQueue();
    s_MadeBackgroundQueue = false;
}

void GameCenterTest::SetUp()
{
    ScriptingTest::SetUp();
    std::lock_guard<std::mutex> lock(s_Mutex);
    // Cleared after the base set-up, so anything recorded during that is dropped too.
    s_Calls.clear();
}

void GameCenterTest::TearDown()
{
    // Answers a test left queued would reach the next test of the same process:
    // deliver them now (every delivery records a call).
    for (size_t recorded = Calls().size() + 1; recorded != Calls().size();)
    {
        recorded = Calls().size();
        PumpGameCenterCallbacks();
    }
    // The main thread publishes the images the answers made.
    ProcessMainThreadCallbacks();
    // Comes last because the deliveries above still create calls with managed arguments.
    ScriptingTest::TearDown();
}

std::vector<std::string> GameCenterTest::Calls()
{
    // Waits before locking: a thread that records needs the same mutex, so waiting with it held
    // could block forever. The caller gets a copy, which later calls do not change.
    GKService::hostWaitUntilIdle();
    std::lock_guard<std::mutex> lock(s_Mutex);
    return s_Calls;
}

// Gives "null" for no object, "image ?" for a wrapper without a native object behind it, and
// otherwise the size, such as "image 4x2". The cast is unchecked, so pass only wrappers of a
// Texture2D.
std::string GameCenterTest::DescribeImage(ZerozaEngine::Object* image)
{
    if (image == nullptr)
        return "null";
    const auto* texture = static_cast<const Texture2D*>(GetCachedPtrFromScriptingWrapper(reinterpret_cast<ScriptingObjectPtr>(image)));
    if (texture == nullptr)
        return "image ?";
    return "image " + std::to_string(texture->GetImageWidth()) + "x" + std::to_string(texture->GetImageHeight());
}

// A plain object is enough as a callback, since the recording methods look only at whether it is
// null.
ScriptingObjectPtr GameCenterTest::NewCallback()
{
    return ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
}

std::shared_ptr<GKPlayerPhoto> GameCenterTest::Photo(int32_t width, int32_t height)
{
    PngImage image;
    image.width = width;
    image.height = height;
    // Three bytes per pixel, all the same value, so a 4x2 photo holds 24 bytes. Tests tell photos
    // apart by size, not by content.
    image.rows.assign(size_t(width * height * 3), 0x80);
    return std::make_shared<GKPlayerPhoto>(GKPlayerPhoto{WritePng(image), double(width), double(height)});
}

void GameCenterTest::Install(bool installed)
{
    GKService::hostSetFrameworkInstalled(installed);
}

void GameCenterTest::InFreshProcess(const std::function<void()>& body)
{
    // The threadsafe style starts the test program again and reruns this test up to the statement
    // below, so suite and test set-up also run in the child. What the body changes in memory never
    // reaches the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(stderr);
            // Without exit handlers: GameKit's answering thread still runs.
            std::_Exit(HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Starts out empty, in which case a progress answer is only recorded.
std::function<void()> GameCenterTest::s_OnProgressAnswer;

// May be called from any thread. The order of lines is the order in which callers obtain the lock.
void GameCenterTest::Record(std::string call)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Calls.push_back(std::move(call));
}
