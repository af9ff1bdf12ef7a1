#include "startup/PlayerPause.h"

#include <algorithm>
#include <iterator>

#include "core/log/Log.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/LogMessageOnce.h"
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

    // The XR, audio and screen modules pause through slots they fill when they land.
    void RunPause(PlayerServiceHooks::PauseHook hook, LogMessageOnceSite& site, const char* slot, bool paused)
    {
        if (ReportEmptySlotOnce(site, hook != nullptr, "Player pause", slot, "step"))
            hook(paused);
    }
}

namespace
{
constexpr size_t kPauseDevices = 3;
// What each device was last told, and how many changes were applied: a
// device's hook may change the pause under the change telling it (a quit
// whose clean-up pauses the devices).
bool s_DevicePaused[kPauseDevices] = {};
int32_t s_PauseChangesApplied = 0;
int32_t s_DevicesBeingTold = 0;

// False when a change made under this one (by a device's hook) stored
// another pause: that one told the devices its own.
bool TellDevices(PlayerPauseState state, PlayerPauseState previous)
{
    const bool paused = state != kPlayerRunning;
    const bool wasPaused = previous != kPlayerRunning;
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    static LogMessageOnceSite s_XRSite, s_AudioSite, s_ScreenSite;
    const struct
    {
        PlayerServiceHooks::PauseHook hook;
        LogMessageOnceSite& site;
        const char* slot;
    } devices[kPauseDevices] = {
        { hooks.pauseXRDevice, s_XRSite, "the XR device's pause" },
        { hooks.pauseAudio, s_AudioSite, "the audio's pause" },
        { hooks.pauseScreen, s_ScreenSite, "the screen manager's pause" },
    };
    const auto tell = [&devices](size_t device, bool value) {
        s_DevicePaused[device] = value;
        RunPause(devices[device].hook, devices[device].site, devices[device].slot, value);
    };
    const bool nested = s_DevicesBeingTold > 0;
    ++s_DevicesBeingTold;
    struct Told
    {
        ~Told() { --s_DevicesBeingTold; }
    } endTelling;
    bool told[kPauseDevices] = {};
    size_t failing = kPauseDevices;
    bool failingWas = false;
    int32_t applied = 0;
    try
    {
        for (size_t device = 0; device < kPauseDevices;)
        {
            // Each device hears a change once; one made under another's telling
            // skips the devices that one told already.
            if (s_DevicePaused[device] == paused && (nested || told[device]))
            {
                ++device;
                continue;
            }
            told[device] = true;
            applied = s_PauseChangesApplied;
            failing = device;
            failingWas = s_DevicePaused[device];
            tell(device, paused);
            failing = kPauseDevices;
            // A change made by the hook told every device its own pause: only
            // the devices it left otherwise still need this one, if it stands.
            if (s_PauseChangesApplied != applied)
            {
                if (s_PauseState != state)
                    return false;
                std::fill(std::begin(told), std::end(told), true);
                device = 0;
            }
            else
                ++device;
        }
    }
    catch (...)
    {
        // The pause stays as it was, so the devices told before the one that
        // failed go back: left changed, the next change would never reach them.
        // The one whose hook threw keeps what it had, unless a change that hook
        // made (a quit's clean-up) told it since: then it goes back as well.
        if (failing < kPauseDevices && s_PauseChangesApplied == applied)
            s_DevicePaused[failing] = failingWas;
        else
            failing = kPauseDevices;
        if (s_PauseState == state)
        {
            s_PauseState = previous;
            // One that fails to go back keeps neither the others from going
            // back nor the first failure from the caller.
            for (size_t device = 0; device < kPauseDevices; ++device)
            {
                if (device == failing || s_DevicePaused[device] == wasPaused)
                    continue;
                try
                {
                    tell(device, wasPaused);
                }
                catch (...)
                {
                }
            }
        }
        throw;
    }
    return true;
}

void ApplyPlayerPause(PlayerPauseState state, bool allowCallbacks)
{
    if (state == s_PauseState || (state == kPlayerPausing && s_PauseState == kPlayerPaused))
    {
        // Asked by a device's hook (the clean-up of a quit, keeping the pause
        // under way): the devices that change has not reached yet hear it now.
        if (s_DevicesBeingTold > 0)
        {
            ++s_PauseChangesApplied;
            TellDevices(s_PauseState, s_PauseState);
        }
        return;
    }
    const bool paused = state != kPlayerRunning;
    // Stored before anybody is told: a device or a listener that reads the
    // pause (a quit whose clean-up keeps the pause it finds) must see the one
    // it hears of.
    const PlayerPauseState previous = s_PauseState;
    s_PauseState = state;
    ++s_PauseChangesApplied;
    if (!TellDevices(state, previous))
        return;
    if (TimeManager* time = GetTimeManagerPtr())
        time->SetFirstFrame();
    if (allowCallbacks)
    {
        // Scripts hear the pause as it starts, the callbacks once it is full:
        // the step from pausing to paused (or back to running) is news to only one of them.
        const bool tellScripts = paused != (previous != kPlayerRunning);
        const auto tellTheScripts = [tellScripts, paused] {
            if (tellScripts)
                SendMessageToAllGameObjects(kOnApplicationPause, BoolMessage(paused));
        };
        if ((state == kPlayerPaused) != (previous == kPlayerPaused))
        {
            try
            {
                GetGlobalCallbacks().playerPauseChanged.Invoke(paused);
            }
            catch (...)
            {
                // Told a pause and never its end, the scripts would hold the player paused while it runs.
                // A handler's throw then gives way to the callback's, the first.
                try
                {
                    tellTheScripts();
                }
                catch (...)
                {
                }
                throw;
            }
        }
        tellTheScripts();
    }
}

// A change asked by a listener while one is told waits until every listener
// heard that one: applied at once, the outer change would store its state over
// it, and the others would hear the two interleaved.
class ListenedChange
{
public:
    using Apply = void (*)(int32_t value, bool flag);

    void Ask(int32_t value, bool flag, Apply apply, void (*giveUp)())
    {
        if (s_Dropping)
            return;
        if (m_Changing)
        {
            // The last value wins, but a request that wanted everybody told
            // (callbacks, a forced focus) is not undone by a plain one after it.
            m_PendingFlag = (m_HasPending && m_PendingFlag) || flag;
            m_HasPending = true;
            m_PendingValue = value;
            return;
        }
        Hold([&] { apply(value, flag); }, apply, giveUp);
    }

    // Runs the body as a change under way: what is asked in it waits for its end.
    template <typename Body>
    void Hold(Body body, Apply apply, void (*giveUp)())
    {
        if (m_Changing)
        {
            body();
            return;
        }
        m_Changing = true;
        ++s_UnderWay;
        // A listener that throws ends this change; without the reset every
        // later change would only be queued, and the queue never run.
        struct EndChange
        {
            ListenedChange& change;
            ~EndChange()
            {
                change.m_Changing = false;
                change.m_HasPending = false;
                if (--s_UnderWay == 0)
                    s_Dropping = false;
            }
        } endChange{ *this };
        try
        {
            body();
        }
        catch (...)
        {
            // What was asked before the throw still follows: a clean-up that
            // threw leaves the engine running on, as one refused does. A throw
            // of what follows gives way to this one, the first.
            try
            {
                ApplyFollowUps(apply, giveUp);
            }
            catch (...)
            {
            }
            throw;
        }
        ApplyFollowUps(apply, giveUp);
    }

    // A change that tells no listener and must not wait for those of the one
    // under way: applied at once. A request queued before it still follows:
    // a clean-up that pauses and then resumes, refused, must not lose it.
    void AskAtOnce(int32_t value, bool flag, Apply apply, void (*giveUp)())
    {
        if (m_Changing)
            apply(value, flag);
        else
            Ask(value, flag, apply, giveUp);
    }

    // Also what the listeners still to hear a change under way ask after it,
    // of either kind: a pause listener may ask the focus, and the other way round.
    void DropPending()
    {
        m_HasPending = false;
        s_Dropping = s_UnderWay > 0;
    }

private:
    void ApplyFollowUps(Apply apply, void (*giveUp)())
    {
        // A follow-up that throws leaves what its listeners asked before the
        // throw to follow, as the change under way does; the first throw goes on.
        FirstThrow thrown;
        // Listeners that answer every change with another would never let go.
        for (int32_t followUps = 0; m_HasPending; ++followUps)
        {
            m_HasPending = false;
            if (followUps == kMaxFollowUps)
            {
                giveUp();
                break;
            }
            thrown.Run([&] { apply(m_PendingValue, m_PendingFlag); });
        }
        thrown.Rethrow();
    }

    static constexpr int32_t kMaxFollowUps = 8;
    // Shared by the pause and the focus: a change of one kind runs inside one of the other.
    static inline int32_t s_UnderWay = 0;
    static inline bool s_Dropping = false;
    bool m_Changing = false;
    bool m_HasPending = false;
    int32_t m_PendingValue = 0;
    bool m_PendingFlag = false;
};

ListenedChange s_PauseChange;
ListenedChange s_FocusChange;
} // namespace

namespace
{
void ApplyPause(int32_t value, bool allowCallbacks)
{
    ApplyPlayerPause(PlayerPauseState(value), allowCallbacks);
}

void GiveUpPause()
{
    LogFormat(kLogError, "Pause listeners kept changing the pause; the player stays %s", s_PauseState == kPlayerRunning ? "running" : "paused");
}

void ApplyFocus(int32_t value, bool force)
{
    const bool focus = value != 0;
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    static LogMessageOnceSite s_ScreenFocusSite, s_ScriptsFocusSite;
    if (ReportEmptySlotOnce(s_ScreenFocusSite, hooks.focusScreen != nullptr, "Player focus", "the screen manager's focus", "step"))
        hooks.focusScreen(focus);
    if (GetBuildSettingsPtr() == nullptr || (focus == s_Focus && !force))
        return;
    s_Focus = focus;
    // A game object's handler that throws must not keep the scripts' receivers
    // from the change: they would hold the focus it had before.
    FirstThrow thrown;
    thrown.Run([focus] { SendMessageToAllGameObjects(kOnApplicationFocus, BoolMessage(focus)); });
    if (ReportEmptySlotOnce(s_ScriptsFocusSite, hooks.invokeFocusChanged != nullptr, "Player focus", "the managed focus event", "step"))
        thrown.Run([&hooks, focus] { hooks.invokeFocusChanged(focus); });
    thrown.Rethrow();
}

void GiveUpFocus()
{
    LogFormat(kLogError, "Focus receivers kept changing the focus; the player keeps it %s", s_Focus ? "gained" : "lost");
}
} // namespace

void SetPlayerPause(PlayerPauseState state, bool allowCallbacks)
{
    s_PauseChange.Ask(state, allowCallbacks, &ApplyPause, &GiveUpPause);
}

void SetPlayerPauseAtOnce(PlayerPauseState state)
{
    s_PauseChange.AskAtOnce(state, false, &ApplyPause, &GiveUpPause);
}

bool HoldPlayerChangesDuring(bool (*step)())
{
    bool result = false;
    s_PauseChange.Hold([&] { s_FocusChange.Hold([&] { result = step(); }, &ApplyFocus, &GiveUpFocus); }, &ApplyPause, &GiveUpPause);
    return result;
}

void DropQueuedPlayerChanges()
{
    s_PauseChange.DropPending();
    s_FocusChange.DropPending();
}

PlayerPauseState GetPlayerPause()
{
    return s_PauseState;
}

void SetPlayerFocus(bool focus, bool force)
{
    s_FocusChange.Ask(focus, force, &ApplyFocus, &GiveUpFocus);
}

bool GetPlayerFocus()
{
    return s_Focus;
}

void SendMessageToAllGameObjects(const MessageIdentifier& message, const MessageData& data)
{
    // Handlers may destroy or unload game objects, so the receivers are gathered
    // by id first, and one gone meanwhile is skipped. Each hears the change of the
    // whole application: one whose handler throws keeps none after it from hearing
    // it, and the caller gets the first throw once all did.
    dynamic_array<Object*> found(MemLabelIdentifier::TempAlloc);
    Object::FindObjectsOfType(GameObject::GetTypeInfo(), found, false);
    dynamic_array<int32_t> ids(MemLabelIdentifier::TempAlloc);
    ids.reserve(found.size());
    for (Object* object : found)
        ids.push_back(object->GetInstanceID());
    FirstThrow thrown;
    for (int32_t id : ids)
    {
        GameObject* gameObject = FindLiveGameObject(id);
        if (gameObject != nullptr && gameObject->IsActiveInHierarchy())
            thrown.Run([&] { gameObject->SendMessage(message, data); });
    }
    thrown.Rethrow();
}
