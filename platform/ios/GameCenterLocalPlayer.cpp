// The internal calls of the managed GameCenterPlatform for the local player:
// authentication, its properties, and loading friends and users.
#include <mutex>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "core/threads/Thread.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/GameCenterImages.h"
#include "platform/ios/GameCenterState.h"
#include "platform/ios/GameCenterUsers.h"
#include "platform/ios/PlayerEntry.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/gamekit/GKPlayer.h"

namespace
{
// A sign-in view holds the player out of focus until authentication answers again.
bool s_GameCenterViewShown = false;
// The sign-in photo is stored on GameKit's answering thread while scripts read the image on the main thread.
std::mutex s_LocalUserImageMutex;

// The caller holds s_LocalUserImageMutex.
void StoreLocalUserImage(ScriptingObjectPtr image)
{
    ManagedGCHandle& stored = GetGameCenterState().localUserImage;
    // The old handle is released first; overwriting it would keep the former image alive for good.
    if (stored.HasHandle())
        stored.Release();
    stored.AcquireStrong(image);
}

void ApplyFocus(void* focus)
{
    SetPlayerFocusFromPlatform(focus != nullptr);
}

// GameKit answers on a thread of its own; a focus change messages every game object, so it is made on the main
// thread, through the answers' own queue so that scripts hear it before the sign-in answer queued after it.
void ReportFocus(bool focus)
{
    // The flag travels as the pointer value itself, null for false, so the queued step has no
    // memory to own or free.
    void* const value = focus ? reinterpret_cast<void*>(intptr_t(1)) : nullptr;
    if (IsMainThread())
        ApplyFocus(value);
    else
        QueueGameCenterStep(&ApplyFocus, value);
}

// Null where GameKit is unavailable; callers take that as signed out or unsupported.
std::shared_ptr<GKLocalPlayer> LocalPlayer()
{
    return GetGameCenterState().gameKitAvailable ? GKLocalPlayer::local() : nullptr;
}

// Unqueued answers run the managed callback before Authenticate returns; answers from GameKit's
// handler are queued for the pump. A null message reaches managed code as a null string.
void AnswerAuthentication(bool authenticated, const char* message, bool queued)
{
    ScriptingCallArgs arguments;
    arguments.AddInt(authenticated ? 1 : 0);
    arguments.AddManagedString(message != nullptr ? ScriptingStringNew(message) : nullptr);
    if (queued)
        QueueGameCenterMethod("AuthenticateCallbackWrapper", arguments);
    else
        CallGameCenterMethod("AuthenticateCallbackWrapper", arguments);
}

// GameKit may call this several times. For a call with a view and then one without, the queue gets
// focus off, focus on and the sign-in answer, and if all are waiting, one pump delivers them in
// that order.
void OnAuthenticationAnswer(const std::weak_ptr<GKLocalPlayer>& weakPlayer, const std::shared_ptr<UIViewController>& view,
                            const NSErrorPtr& error)
{
    const std::shared_ptr<GKLocalPlayer> player = weakPlayer.lock();
    if (player == nullptr)
        return;
    if (view != nullptr)
    {
        // This player has no root view controller to present from, so the view stays unseen.
        s_GameCenterViewShown = true;
        ReportFocus(false);
        // No answer is queued here: managed code hears the result only when the handler runs again
        // without a view.
        return;
    }
    if (s_GameCenterViewShown)
    {
        ReportFocus(true);
        s_GameCenterViewShown = false;
    }
    // Needed before the failure message below is made into a managed string.
    AttachGameCenterAnswerThread();
    // The description is a temporary that lives until the whole return statement ends, so its
    // c_str() is still valid when the managed string is built from it.
    if (!player->isAuthenticated())
        return AnswerAuthentication(false, error != nullptr ? error->localizedDescription().c_str() : "", true);
    // Success is reported only once the photo request has answered. Its error is ignored, since a
    // missing photo doesn't undo the sign-in.
    player->loadPhotoForSize(GKPhotoSizeSmall, [](std::shared_ptr<GKPlayerPhoto> photo, NSErrorPtr) {
        AttachGameCenterAnswerThread();
        const ScriptingObjectPtr image = GameCenterPhotoImage(photo);
        {
            // The image is in place before the answer is queued, so a script that reads it from
            // its sign-in callback finds it. The lock ends before the queue's mutex is taken.
            std::lock_guard<std::mutex> lock(s_LocalUserImageMutex);
            StoreLocalUserImage(image);
        }
        AnswerAuthentication(true, nullptr, true);
    });
}

// An unavailable GameKit or a player already signed in is answered on the spot; otherwise the
// handler set below answers later.
void GameCenterPlatform_Authenticate()
{
    const std::shared_ptr<GKLocalPlayer> player = LocalPlayer();
    if (player == nullptr)
        return AnswerAuthentication(false, "GameCenter is not supported", false);
    if (player->isAuthenticated())
        return AnswerAuthentication(true, nullptr, false);
    // The player keeps this handler, so a strong capture would make the two own each other and
    // neither would be freed.
    std::weak_ptr<GKLocalPlayer> weakPlayer = player;
    player->setAuthenticateHandler([weakPlayer](std::shared_ptr<UIViewController> view, NSErrorPtr error) {
        OnAuthenticationAnswer(weakPlayer, view, error);
    });
}

bool GameCenterPlatform_GetAuthenticated()
{
    const std::shared_ptr<GKLocalPlayer> player = LocalPlayer();
    return player != nullptr && player->isAuthenticated();
}

// Reads a property by name. No player or no value gives an empty managed string, not null.
ScriptingStringPtr LocalPlayerValue(const char* key)
{
    const std::shared_ptr<GKLocalPlayer> player = LocalPlayer();
    return ScriptingStringNew(player != nullptr ? player->valueForKey(key).value_or(std::string()).c_str() : "");
}

ScriptingStringPtr GameCenterPlatform_Internal_UserName()
{
    const std::shared_ptr<GKLocalPlayer> player = LocalPlayer();
    return ScriptingStringNew(player != nullptr ? player->alias().c_str() : "");
}

ScriptingStringPtr GameCenterPlatform_Internal_UserID()
{
    // The team-scoped identifier where the system has scoped ids, the older playerID elsewhere.
    return LocalPlayerValue(HasScopedPlayerIDs() ? "teamPlayerID" : "playerID");
}

ScriptingStringPtr GameCenterPlatform_Internal_UserGameID()
{
    return HasScopedPlayerIDs() ? LocalPlayerValue("gamePlayerID") : ScriptingStringNew("");
}

ScriptingStringPtr GameCenterPlatform_Internal_LegacyUserID()
{
    return GetGameCenterState().requiresArcade ? ScriptingStringNew("") : LocalPlayerValue("playerID");
}

bool GameCenterPlatform_GetIsUnderage()
{
    const std::shared_ptr<GKLocalPlayer> player = LocalPlayer();
    return player != nullptr && player->isUnderage();
}

// Without a signed-in player each call makes a new placeholder and drops the image stored before.
// Once signed in, whatever is stored is returned again, be it the photo or a placeholder.
ScriptingObjectPtr GameCenterPlatform_GetUserImage()
{
    std::lock_guard<std::mutex> lock(s_LocalUserImageMutex);
    const ManagedGCHandle& stored = GetGameCenterState().localUserImage;
    if (GameCenterPlatform_GetAuthenticated() && stored.HasHandle())
        return stored.Resolve();
    StoreLocalUserImage(NewGameCenterPlaceholderImage());
    // stored refers to the shared state, so it already sees the handle just put there.
    return stored.Resolve();
}

// Builds the completion for a load. Its copies share one handle on the callback, and each run
// queues the method with that callback, followed by a 1 if withSuccess is set. Only the method
// pointer is captured, so the name must outlive the completion.
GameCenterCompletion QueueTrigger(const char* method, ScriptingObjectPtr callback, bool withSuccess)
{
    auto held = std::make_shared<HeldManagedObject>(callback);
    return [method, held, withSuccess] {
        ScriptingCallArgs arguments;
        arguments.AddObject(held->Get());
        if (withSuccess)
            arguments.AddInt(1);
        QueueGameCenterMethod(method, arguments, held->Get());
    };
}

void GameCenterPlatform_LoadFriends(ScriptingObjectPtr callback)
{
    // Without GameKit nothing is loaded and the callback isn't called.
    if (LocalPlayer() != nullptr)
        LoadGameCenterFriends(QueueTrigger("TriggerFriendsCallbackWrapper", callback, true));
}

void GameCenterPlatform_Internal_LoadUsers(ScriptingArrayPtr userIds, ScriptingObjectPtr callback)
{
    dynamic_array<core::string> ids(MemLabelId::TempAlloc);
    ScriptingStringArrayToCoreStrings(ids, userIds);
    // Copied with their sizes into strings of their own, so the ids keep any NUL inside.
    std::vector<std::string> identifiers;
    for (const core::string& id : ids)
        identifiers.emplace_back(id.c_str(), id.size());
    // Without GameKit only an empty list can complete: it needs no platform call.
    if (!identifiers.empty() && LocalPlayer() == nullptr)
        return;
    LoadGameCenterUsers(identifiers, kGameCenterUsers, QueueTrigger("TriggerUsersCallbackWrapper", callback, false));
}

// The name in each row is also the managed method's name, so renaming a function here breaks its
// binding unless the managed side changes too.
ScriptingInternalCall s_Calls[] = {
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Authenticate),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, GetAuthenticated),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_UserName),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_UserID),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_UserGameID),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_LegacyUserID),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, GetIsUnderage),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, GetUserImage),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, LoadFriends),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_LoadUsers),
};
}
