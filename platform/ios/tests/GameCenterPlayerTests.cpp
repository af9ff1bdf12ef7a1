// GameKit loads once per process: the test without it runs in a child process
// of its own; the others share GameKit and leave the local player signed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include "bindings/frame/ScriptingArrays.h"
#include "core/jobs/BackgroundJobQueue.h"
#include "core/threads/Thread.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/tests/GameCenterFixture.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"
#include "startup/PlayerServiceHooks.h"

namespace
{
using Strings = std::vector<std::string>;

// The copy goes through c_str(), so it ends at the first NUL. That suits the names and ids
// compared in these tests, none of which holds one.
std::string ManagedText(ScriptingStringPtr string)
{
    return ScriptingStringToCoreString(string).c_str();
}

// The ids keep the order given, and an id's place in the list is the index that comes back with
// that user's record and image.
ScriptingArrayPtr Ids(const Strings& ids)
{
    dynamic_array<core::string> native(MemLabelId::TempAlloc);
    for (const std::string& id : ids)
        native.push_back(core::string(id.c_str()));
    return NativeStringArrayToScriptingArray(native);
}

// "Ann" becomes a player with the ids "G:Ann", "T:Ann" and "A:Ann", so an expected call shows
// which of the three was passed. Registering the player lets Internal_LoadUsers find it by its
// "G:" id, until TearDown removes all players. A photoSide other than 76 keeps the photo apart
// from the 76x76 placeholder.
GKPlayerPtr NewPlayer(const std::string& name, int32_t photoSide)
{
    auto player = std::make_shared<GKPlayer>(name, "G:" + name, "T:" + name, "A:" + name);
    player->hostSetPhoto(GameCenterTest::Photo(photoSide, photoSide));
    GKPlayer::hostAddPlayer(player);
    return player;
}

// The version is one setting for the whole process, so a test that changes it relies on TearDown
// to put back 16.0.
void SetSystemVersion(NSInteger major, NSInteger minor)
{
    NSProcessInfo::processInfo().setOperatingSystemVersion({major, minor, 0});
}

class GameCenterPlayerTest : public GameCenterTest
{
protected:
    // The local player, the registered players and the system version outlive a test, so what one
    // test sets would be seen by the next. A test that changes further state of this kind needs a
    // matching line here.
    void TearDown() override
    {
        GameCenterTest::TearDown();
        GKPlayer::hostRemoveAllPlayers();
        SetSystemVersion(16, 0);
        Local()->hostSetAuthenticated(false);
        Local()->hostSetAuthenticationSteps({});
        Local()->hostSetFriends(std::nullopt);
        Local()->hostSetIdentity("", "", "", "");
        Local()->hostSetPhoto(nullptr);
    }
    static std::shared_ptr<GKLocalPlayer> Local() { return GKLocalPlayer::local(); }
    // What managed code hears in a process whose first Game Center use found no GameKit.
    static void AnswerWithoutGameKit();
};

TEST_F(GameCenterPlayerTest, WithoutGameKitOnlyAuthenticationAndEmptyUserListsAnswer)
{
    // AnswerWithoutGameKit is static, so it can be passed as a plain function without a test
    // object and still use the fixture's helpers.
    InFreshProcess(AnswerWithoutGameKit);
}

void GameCenterPlayerTest::AnswerWithoutGameKit()
{
    Install(false);
    Platform<void (*)()>("Authenticate")();
    // The refusal is heard before any pump: without GameKit it is given during the Authenticate
    // call and never enters the queue.
    EXPECT_EQ(Calls(), Strings{"AuthenticateCallbackWrapper(0,GameCenter is not supported)"});

    EXPECT_FALSE(Platform<bool (*)()>("GetAuthenticated")());
    EXPECT_FALSE(Platform<bool (*)()>("GetIsUnderage")());
    for (const char* name : {"Internal_UserName", "Internal_UserID", "Internal_UserGameID", "Internal_LegacyUserID"})
        EXPECT_EQ(ManagedText(Platform<ScriptingStringPtr (*)()>(name)()), "") << name;
    auto* image = reinterpret_cast<ZerozaEngine::Object*>(Platform<ScriptingObjectPtr (*)()>("GetUserImage")());
    // No photo can be loaded here, yet the script still gets the 76x76 placeholder and not a null
    // image.
    EXPECT_EQ(DescribeImage(image), "image 76x76");

    Platform<void (*)(ScriptingObjectPtr)>("LoadFriends")(NewCallback());
    Platform<void (*)(ScriptingArrayPtr, ScriptingObjectPtr)>("Internal_LoadUsers")(Ids({"G:x"}), NewCallback());
    Platform<void (*)(ScriptingArrayPtr, ScriptingObjectPtr)>("Internal_LoadUsers")(Ids({}), NewCallback());
    // Each pump delivers one entry. Only the empty id list queues an answer, so the second pump is
    // there to bring out a further one, had the friends load or the load of "G:x" queued it.
    PumpGameCenterCallbacks();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), (Strings{"AuthenticateCallbackWrapper(0,GameCenter is not supported)", "TriggerUsersCallbackWrapper(callback)"}));
}

TEST_F(GameCenterPlayerTest, SignInViewThenSuccessStoresThePhotoAndQueuesOneAnswer)
{
    Install(true);
    Local()->hostSetIdentity("Me", "G:me", "T:me", "A:me");
    Local()->hostSetPhoto(Photo(3, 2));
    // A step holds whether a sign-in view is shown, whether the player is then authenticated, and
    // an error. The first step here only shows the view and must give no answer; the second signs
    // in.
    Local()->hostSetAuthenticationSteps({{true, false, nullptr}, {false, true, nullptr}});
    Platform<void (*)()>("Authenticate")();
    // The success is known to GameKit by now or soon, but scripts hear it only when a pump takes
    // it from the queue.
    EXPECT_EQ(Calls(), Strings{});
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), Strings{"AuthenticateCallbackWrapper(1,null)"});
    EXPECT_TRUE(Platform<bool (*)()>("GetAuthenticated")());
    auto* image = reinterpret_cast<ZerozaEngine::Object*>(Platform<ScriptingObjectPtr (*)()>("GetUserImage")());
    // The photo's sides differ, so an image with width and height swapped would not pass.
    EXPECT_EQ(DescribeImage(image), "image 3x2");

    // Already signed in: answered at once, on this thread.
    Platform<void (*)()>("Authenticate")();
    EXPECT_EQ(Calls().back(), "AuthenticateCallbackWrapper(1,null)");
    EXPECT_EQ(Calls().size(), 2u);
}

// GameKit answers authentication on a thread of its own; the player's focus, whose
// change messages every game object, changes on the main thread only, and scripts
// hear both focus changes before the sign-in answer, whatever step of the frame
// GameKit answered in (the answer's queue is delivered late in the frame).
TEST_F(GameCenterPlayerTest, ASignInViewChangesThePlayersFocusOnTheMainThreadBeforeTheAnswer)
{
    using Report = std::tuple<bool, bool, size_t>; // (focus, on the main thread, calls heard before)
    // The hook below is a lambda without captures, so what it writes to must have static storage.
    // The mutex is needed because the hook runs on whichever thread changes the focus, which is
    // one of the things reported.
    static std::mutex s_ReportsMutex;
    static std::vector<Report> s_Reports;
    const struct
    {
        bool authenticated;
        const char* answer;
    } cases[] = {
        {true, "AuthenticateCallbackWrapper(1,null)"},
        {false, "AuthenticateCallbackWrapper(0,)"},
    };
    // The hooks belong to the whole process and are put back at the end of the test. Only EXPECT
    // checks stand in between: an ASSERT would return early and leave this hook in place for later
    // tests.
    const PlayerServiceHooks saved = GetPlayerServiceHooks();
    GetPlayerServiceHooks().focusScreen = [](bool focus) {
        std::lock_guard<std::mutex> lock(s_ReportsMutex);
        s_Reports.emplace_back(focus, IsMainThread(), Calls().size());
    };
    Install(true);
    Local()->hostSetPhoto(Photo(3, 2));
    Strings answers;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answer);
        s_Reports.clear();
        // The first case leaves the player signed in, and a signed-in player is answered at once
        // without going through the steps, so the second case has to start signed out.
        Local()->hostSetAuthenticated(false);
        Local()->hostSetAuthenticationSteps({{true, false, nullptr}, {false, c.authenticated, nullptr}});
        Platform<void (*)()>("Authenticate")();
        // GameKit answers after this frame's main-thread callbacks ran, before its Game Center step.
        GKService::hostWaitUntilIdle();
        // The pump comes before ProcessMainThreadCallbacks, so focus changes left to the latter
        // would follow the answer. In the first case both reports must count 0 calls heard, in the
        // second 1; a focus change made after the answer would count one more.
        PumpGameCenterCallbacks();
        ProcessMainThreadCallbacks();
        const std::vector<Report> expected = {{false, true, answers.size()}, {true, true, answers.size()}};
        EXPECT_EQ(s_Reports, expected);
        answers.push_back(c.answer);
        EXPECT_EQ(Calls(), answers);
    }
    GetPlayerServiceHooks() = saved;
}

// The sign-in photo is stored by GameKit's answering thread while scripts on the
// main thread ask for the image (a race the thread sanitizer build reports; two
// threads releasing the one handle free it twice).
TEST_F(GameCenterPlayerTest, ThePhotoStoredOnTheAnsweringThreadIsReadOnTheMainThreadMeanwhile)
{
    Install(true);
    Local()->hostSetPhoto(Photo(3, 2));
    Local()->hostSetAuthenticationSteps({{false, true, nullptr}});
    // With the photo held, authentication can finish while the image is still missing, so the read
    // below meets the placeholder stage and the store happens later, when the test lets it.
    Local()->hostHoldPhoto();
    Platform<void (*)()>("Authenticate")();
    GKService::hostWaitUntilIdle();
    ASSERT_NE(Platform<ScriptingObjectPtr (*)()>("GetUserImage")(), nullptr);
    Local()->hostReleasePhoto();
    // The reads are not timed against the store. Repeating them makes it likely that some fall
    // before, during and after it, and each one handles the same image handle.
    for (int i = 0; i < 200; ++i)
        Platform<ScriptingObjectPtr (*)()>("GetUserImage")();
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), Strings{"AuthenticateCallbackWrapper(1,null)"});
    auto* image = reinterpret_cast<ZerozaEngine::Object*>(Platform<ScriptingObjectPtr (*)()>("GetUserImage")());
    EXPECT_EQ(DescribeImage(image), "image 3x2");
}

// A photo's size in points comes with it from the platform: one that no integer
// holds still makes a texture, which the decoded image then sizes.
TEST_F(GameCenterPlayerTest, AFriendsPhotoOfAnySizeInPointsBecomesItsImage)
{
    Install(true);
    // The first side is an ordinary one. The values of 1e12 and -1e12 do not fit in 32 bits, and
    // NaN and infinity fit no integer; C++ leaves the conversion of a double to an integer type
    // that cannot hold it undefined.
    const double sides[] = {2, std::nan(""), 1e12, -1e12, std::numeric_limits<double>::infinity()};
    std::vector<GKPlayerPtr> friends;
    Strings images;
    for (size_t i = 0; i < std::size(sides); ++i)
    {
        friends.push_back(NewPlayer("P" + std::to_string(i), 2));
        std::shared_ptr<GKPlayerPhoto> photo = Photo(2, 2);
        // Only the size in points changes. The picture itself stays 2x2, which is why every
        // expected image below is 2x2.
        photo->width = photo->height = sides[i];
        friends.back()->hostSetPhoto(photo);
        images.push_back("SetFriendImage(image 2x2," + std::to_string(i) + ")");
    }
    Local()->hostSetFriends(friends);
    Platform<void (*)(ScriptingObjectPtr)>("LoadFriends")(NewCallback());
    GKService::hostWaitUntilIdle();
    const Strings calls = Calls();
    // The calls are one ClearFriends, a record for each friend, then an image for each. With five
    // friends the images are entries 6 to 10, and this check keeps the iterators below within the
    // list.
    ASSERT_GE(calls.size(), 1 + 2 * friends.size());
    Strings loaded(calls.begin() + 1 + std::ptrdiff_t(friends.size()), calls.begin() + 1 + 2 * std::ptrdiff_t(friends.size()));
    // Photos may answer in any order, so the calls are compared sorted. The expected list is in
    // text order already because the indices have one digit; with ten or more friends, "10" would
    // sort before "2" and it would need sorting too.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, images);
}

TEST_F(GameCenterPlayerTest, FailedSignInQueuesTheErrorText)
{
    Install(true);
    // Only the description reaches the script. The domain and the code 2 do not appear in the
    // expected answer.
    Local()->hostSetAuthenticationSteps({{false, false, NSError::errorWithDomain("GKErrorDomain", 2, "The user cancelled")}});
    Platform<void (*)()>("Authenticate")();
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), Strings{"AuthenticateCallbackWrapper(0,The user cancelled)"});
    EXPECT_FALSE(Platform<bool (*)()>("GetAuthenticated")());
}

TEST_F(GameCenterPlayerTest, LocalPlayerIdsFollowTheSystemVersion)
{
    Install(true);
    Local()->hostSetIdentity("Me", "G:me", "T:me", "A:me");
    struct Case
    {
        NSInteger major, minor;
        const char* userID;
        const char* gameID;
    };
    // 12.4 and 12.3 are the two sides of the change: from 12.4 the user id is the "T:" id and the
    // game id is filled, before it they are the "G:" id and an empty text. 16.0 has a minor number
    // below 4, so it fails if the minor number is compared without regard to the major one.
    for (const Case& c : {Case{12, 4, "T:me", "A:me"}, Case{12, 3, "G:me", ""}, Case{16, 0, "T:me", "A:me"}})
    {
        SetSystemVersion(c.major, c.minor);
        EXPECT_EQ(ManagedText(Platform<ScriptingStringPtr (*)()>("Internal_UserID")()), c.userID) << c.major << "." << c.minor;
        EXPECT_EQ(ManagedText(Platform<ScriptingStringPtr (*)()>("Internal_UserGameID")()), c.gameID) << c.major << "." << c.minor;
        EXPECT_EQ(ManagedText(Platform<ScriptingStringPtr (*)()>("Internal_LegacyUserID")()), "G:me");
    }
    EXPECT_EQ(ManagedText(Platform<ScriptingStringPtr (*)()>("Internal_UserName")()), "Me");
}

TEST_F(GameCenterPlayerTest, ThreeFriendsArriveInPhotoOrderThenOneQueuedTrigger)
{
    Install(true);
    std::vector<GKPlayerPtr> friends{NewPlayer("Ann", 2), NewPlayer("Bo", 3), NewPlayer("Cy", 4)};
    // Holding the photos makes all three records arrive with the placeholder, and leaves the order
    // of the images to the releases below.
    for (const GKPlayerPtr& player : friends)
        player->hostHoldPhoto();
    Local()->hostSetFriends(friends);
    Platform<void (*)(ScriptingObjectPtr)>("LoadFriends")(NewCallback());
    EXPECT_EQ(Calls(), (Strings{"ClearFriends(3)", "SetFriends(Ann,T:Ann,A:Ann,1,image 76x76,0)",
                                "SetFriends(Bo,T:Bo,A:Bo,1,image 76x76,1)", "SetFriends(Cy,T:Cy,A:Cy,1,image 76x76,2)"}));
    // Waiting after each release lets one photo arrive before the next is freed, which fixes the
    // order as 2, 0, 1. The sides 4, 2 and 3 then show that each image went to its own friend.
    for (int index : {2, 0, 1})
    {
        friends[size_t(index)]->hostReleasePhoto();
        GKService::hostWaitUntilIdle();
    }
    const Strings loaded = Calls();
    EXPECT_EQ(Strings(loaded.begin() + 4, loaded.end()),
              (Strings{"SetFriendImage(image 4x4,2)", "SetFriendImage(image 2x2,0)", "SetFriendImage(image 3x3,1)"}));
    PumpGameCenterCallbacks();
    PumpGameCenterCallbacks();
    // One clear, three records, three images and one trigger make 8. The second pump must add
    // nothing.
    EXPECT_EQ(Calls().size(), 8u);
    EXPECT_EQ(Calls().back(), "TriggerFriendsCallbackWrapper(callback,1)");
}

// Photos of two loads in flight answer in any order: each load counts its own,
// or neither would see all of its photos and its script would never hear back.
TEST_F(GameCenterPlayerTest, OverlappingLoadsEachTriggerTheirCallbackOnce)
{
    Install(true);
    const GKPlayerPtr ann = NewPlayer("Ann", 2);
    const GKPlayerPtr bo = NewPlayer("Bo", 3);
    NewPlayer("Cy", 4);
    // Ann's held photo keeps the friends load at one photo of two while the whole users load for
    // Cy starts and ends. Releasing it later completes the friends load after the other one.
    ann->hostHoldPhoto();
    Local()->hostSetFriends(std::vector<GKPlayerPtr>{ann, bo});
    Platform<void (*)(ScriptingObjectPtr)>("LoadFriends")(NewCallback());
    GKService::hostWaitUntilIdle();
    Platform<void (*)(ScriptingArrayPtr, ScriptingObjectPtr)>("Internal_LoadUsers")(Ids({"G:Cy"}), NewCallback());
    GKService::hostWaitUntilIdle();
    ann->hostReleasePhoto();
    GKService::hostWaitUntilIdle();
    // Two triggers are expected and each pump delivers one entry, so the two extra pumps would
    // reveal a trigger sent twice. The order of the two is left open.
    for (int pump = 0; pump < 4; ++pump)
        PumpGameCenterCallbacks();
    const Strings calls = Calls();
    for (const char* trigger : {"TriggerFriendsCallbackWrapper(callback,1)", "TriggerUsersCallbackWrapper(callback)"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), trigger), 1) << trigger;
}

TEST_F(GameCenterPlayerTest, UsersAreMarkedFriendsByPlayerIdAndUseThePlayerIdBefore12_4)
{
    Install(true);
    SetSystemVersion(12, 3);
    const GKPlayerPtr ann = NewPlayer("Ann", 2);
    NewPlayer("Bo", 2);
    Local()->hostSetFriends(std::vector<GKPlayerPtr>{ann});
    Platform<void (*)(ScriptingArrayPtr, ScriptingObjectPtr)>("Internal_LoadUsers")(Ids({"G:Bo", "G:Ann"}), NewCallback());
    GKService::hostWaitUntilIdle();
    PumpGameCenterCallbacks();
    // The records follow the order of the requested ids, not of the friends list, and Ann's flag
    // is 1 because her "G:" id is among the friends. Before 12.4 both id fields carry the "G:" id,
    // whereas Internal_UserGameID answers with an empty text there.
    EXPECT_EQ(Calls(), (Strings{"ClearUsers(2)", "SetUser(Bo,G:Bo,G:Bo,0,image 76x76,0)", "SetUser(Ann,G:Ann,G:Ann,1,image 76x76,1)",
                                "SetUserImage(image 2x2,0)", "SetUserImage(image 2x2,1)", "TriggerUsersCallbackWrapper(callback)"}));
}

TEST_F(GameCenterPlayerTest, EachPumpDeliversOneQueuedEntry)
{
    Install(true);
    auto loadNoUsers = Platform<void (*)(ScriptingArrayPtr, ScriptingObjectPtr)>("Internal_LoadUsers");
    loadNoUsers(Ids({}), NewCallback());
    // A null callback is still queued and delivered, in its turn after the first load's trigger.
    loadNoUsers(Ids({}), nullptr);
    EXPECT_EQ(Calls(), Strings{});
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), Strings{"TriggerUsersCallbackWrapper(callback)"});
    PumpGameCenterCallbacks();
    EXPECT_EQ(Calls(), (Strings{"TriggerUsersCallbackWrapper(callback)", "TriggerUsersCallbackWrapper(null)"}));
}

TEST_F(GameCenterPlayerTest, ThePumpIsTheEngineGameCenterStep)
{
    // The other tests call the pump themselves; this ties that same function to the step the
    // player loop runs.
    EXPECT_EQ(PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ExecuteGameCenterCallbacks], &PumpGameCenterCallbacks);
}

// Searches all Texture2D objects in the process, not just those of one test, so the count means
// something only when earlier textures have been published. The pointers are good until a texture
// is destroyed.
std::vector<Texture2D*> UnpublishedTextures()
{
    dynamic_array<Object*> all(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Texture2D::GetTypeInfo(), all, false);
    std::vector<Texture2D*> unpublished;
    for (Object* object : all)
    {
        if (static_cast<Texture2D*>(object)->GetStreamingIndex() == -1)
            unpublished.push_back(static_cast<Texture2D*>(object));
    }
    return unpublished;
}

// Images reach managed code at once on GameKit's answering threads, but the streaming
// manager's lists are the main thread's: the main thread publishes them later, as it
// does decoded downloads, and one a script destroyed by then is skipped.
TEST_F(GameCenterPlayerTest, ImagesMadeOnAnsweringThreadsJoinTheStreamingManagerOnTheMainThread)
{
    Install(true);
    // Remembered before the manager is created, so that the test destroys at its end only a
    // manager that was not there before.
    const bool madeManager = GetTextureStreamingManager() == nullptr;
    CreateTextureStreamingManager();
    TextureStreamingManager& manager = *GetTextureStreamingManager();
    // Publishes textures still waiting from earlier tests. Otherwise they would be counted among
    // the four found below and would raise the manager's count later.
    ProcessMainThreadCallbacks();
    const int32_t before = manager.GetNonStreamingTextureCount();

    Local()->hostSetFriends(std::vector<GKPlayerPtr>{NewPlayer("A", 2), NewPlayer("B", 3)});
    Platform<void (*)(ScriptingObjectPtr)>("LoadFriends")(NewCallback());
    ASSERT_EQ(Calls().size(), 5u); // cleared, two records with placeholders, two photos
    EXPECT_EQ(manager.GetNonStreamingTextureCount(), before) << "joined from an answering thread";
    std::vector<Texture2D*> made = UnpublishedTextures();
    // Two placeholders and two photos, all waiting to be published. They already have instance
    // ids, since managed code was handed them in the calls above.
    ASSERT_EQ(made.size(), 4u);
    for (Texture2D* texture : made)
        EXPECT_NE(texture->GetInstanceID(), 0);
    // Stands for a script that destroys an image before the main thread gets to publish it. The
    // entry waiting for it must then be passed over.
    Object::DestroyAndUnregister(made.back());
    made.pop_back();

    ProcessMainThreadCallbacks();
    // Four were made and one destroyed, so three join.
    EXPECT_EQ(manager.GetNonStreamingTextureCount(), before + 3);
    EXPECT_TRUE(UnpublishedTextures().empty());

    // Made on the main thread, the local player's placeholder joins at once.
    Platform<ScriptingObjectPtr (*)()>("GetUserImage")();
    EXPECT_EQ(manager.GetNonStreamingTextureCount(), before + 4);
    if (madeManager)
        DestroyTextureStreamingManager();
}
}

