#include "startup/PlayerPause.h"

#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/settings/BuildSettings.h"
#include "objects/gameobjects/LiveObjects.h"
#include "startup/PlayerServiceHooks.h"
#include "objects/types/MessageIdentifier.h"
#include "objects/types/MessageParameterTypes.h"
#include "scripting/playerloop/TimeManager.h"

MessageIdentifier kOnApplicationPause("OnApplicationPause", MessageIdentifier::kSendToScripts, &MessageParameterType::Bool);
MessageIdentifier kOnApplicationFocus("OnApplicationFocus", MessageIdentifier::kSendToScripts, &MessageParameterType::Bool);

namespace
{
    PlayerPauseState s_PauseState = kPlayerRunning;
    bool s_Focus = true;

    MessageData BoolMessage(bool value)
    {
        return MessageData{ &MessageParameterType::Bool, value ? 1 : 0, 0 };
    }

    void Run(PlayerServiceHooks::PauseHook hook, bool paused)
    {
        if (hook != nullptr)
            hook(paused);
    }
}

void SetPlayerPause(PlayerPauseState state, bool allowCallbacks)
{
    if (state == s_PauseState || (state == kPlayerPausing && s_PauseState == kPlayerPaused))
        return;
    const bool paused = state != kPlayerRunning;
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    Run(hooks.pauseXRDevice, paused);
    Run(hooks.pauseAudio, paused);
    Run(hooks.pauseScreen, paused);
    if (TimeManager* time = GetTimeManagerPtr())
        time->SetFirstFrame();
    if (allowCallbacks)
    {
        // Scripts hear the pause as it starts, the callbacks once it is full:
        // the step from pausing to paused (or back to running) is news to only one of them.
        if ((state == kPlayerPaused) != (s_PauseState == kPlayerPaused))
            GetGlobalCallbacks().playerPauseChanged.Invoke(paused);
        if (paused != (s_PauseState != kPlayerRunning))
            SendMessageToAllGameObjects(kOnApplicationPause, BoolMessage(paused));
    }
    s_PauseState = state;
}

PlayerPauseState GetPlayerPause()
{
    return s_PauseState;
}

void SetPlayerFocus(bool focus, bool force)
{
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    if (hooks.focusScreen != nullptr)
        hooks.focusScreen(focus);
    if (GetBuildSettingsPtr() == nullptr || (focus == s_Focus && !force))
        return;
    s_Focus = focus;
    SendMessageToAllGameObjects(kOnApplicationFocus, BoolMessage(focus));
    if (hooks.invokeFocusChanged != nullptr)
        hooks.invokeFocusChanged(focus);
}

bool GetPlayerFocus()
{
    return s_Focus;
}

void SendMessageToAllGameObjects(const MessageIdentifier& message, const MessageData& data)
{
    // Handlers may destroy or unload game objects, so the receivers are gathered
    // by id first, and one gone meanwhile is skipped.
    dynamic_array<Object*> found(MemLabelIdentifier::TempAlloc);
    Object::FindObjectsOfType(GameObject::GetTypeInfo(), found, false);
    dynamic_array<int32_t> ids(MemLabelIdentifier::TempAlloc);
    ids.reserve(found.size());
    for (Object* object : found)
        ids.push_back(object->GetInstanceID());
    for (int32_t id : ids)
    {
        GameObject* gameObject = FindLiveGameObject(id);
        if (gameObject != nullptr && gameObject->IsActiveInHierarchy())
            gameObject->SendMessage(message, data);
    }
}
