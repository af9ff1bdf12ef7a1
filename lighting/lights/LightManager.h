#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/types/LinkedList.h"

class Light;

// The registry of enabled lights: a list in enabling order, the set of lights
// that contribute in real time (not fully baked), listeners told of additions,
// removals and changes, and a transform change system through which the lights
// that moved are gathered once per frame.
class LightManager
{
public:
    class LightListener
    {
    public:
        virtual ~LightListener() = default;
        virtual void OnLightAdded(Light& light) = 0;
        virtual void OnLightRemoved(Light& light) = 0;
        virtual void OnLightChanged(Light& light) = 0;
    };

    // Registers the change system "LightManager::kSystemTRS".
    LightManager();
    ~LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    // Called when a light becomes enabled and active; it must not be registered.
    void AddLight(Light& light);
    // Called when a registered light stops being enabled and active.
    void RemoveLight(Light& light);
    // After a change of a light's settings: realtime membership, then the listeners.
    void NotifyLightChanged(Light& light);
    // Enters or leaves the realtime set as the light's bake mode says; nothing for unregistered lights.
    void UpdateRealtimeMembership(Light& light);

    // False for unregistered lights and for lights whose transform moved since the last gathering.
    bool IsLightTransformUpToDate(Light& light) const;
    // Brings every light whose transform moved up to date.
    void ProcessLightTransformChanges();

    // A listener joins once and hears every registered light added; leaving, it hears them removed.
    void AddListener(LightListener& listener);
    void RemoveListener(LightListener& listener);
    // From a light's clean-up: the listeners told of it hear it removed, then nothing more of it.
    void ForgetLight(Light& light);

    // The registered lights in enabling order (node owners are the lights).
    ListHead& GetLights() { return m_Lights; }
    int32_t CountLights() const;
    // The realtime lights, in no meaningful order.
    OpenHashTable<openhash::PointerKeys>& GetRealtimeLights() { return m_RealtimeLights; }
    bool IsRealtime(const Light& light);

private:
    using ListenerEvent = void (LightListener::*)(Light&);
    // A light a listener was told of as added and not yet as removed.
    struct ToldLight
    {
        LightListener* listener;
        Light* light;
    };
    struct LightWatch;
    static bool ToldBefore(const ToldLight& a, const ToldLight& b);

    // Callbacks may add or remove listeners and enable, disable or destroy lights:
    // each listener hears each light added once and removed once, in that order,
    // and hears no change of a light between its removal and its next addition.
    void TellListeners(ListenerEvent event, Light& light);
    bool IsListening(const LightListener& listener) const;
    bool IsLeaving(const LightListener& listener) const;
    bool WasTold(LightListener& listener, Light& light) const;
    void SetTold(LightListener& listener, Light& light, bool told);
    // The first light the listener was told of and not yet told went, or null.
    Light* FirstToldLight(LightListener& listener) const;

    ListHead m_Lights;
    OpenHashTable<openhash::PointerKeys> m_RealtimeLights;
    dynamic_array<LightListener*> m_Listeners;
    // Sorted by listener, then light.
    dynamic_array<ToldLight> m_Told;
    // Listeners inside their RemoveListener: they hear of no light added meanwhile.
    dynamic_array<const LightListener*> m_Leaving;
    // The lights being told of, innermost first.
    LightWatch* m_Watches = nullptr;
    int32_t m_TransformSystem;
};

// Null before start-up and after shutdown.
LightManager* GetLightManager();
// The player-lifetime manager's start-up and shutdown steps.
void InitializeLightManager();
void CleanupLightManager();

// Fully baked lights (disc lights and lights whose effective bake type is baked)
// contribute nothing at run time.
bool IsLightFullyBaked(const Light& light);
