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

    // The registered lights in enabling order (node owners are the lights).
    ListHead& GetLights() { return m_Lights; }
    int32_t CountLights() const;
    // The realtime lights, in no meaningful order.
    OpenHashTable<openhash::PointerKeys>& GetRealtimeLights() { return m_RealtimeLights; }
    bool IsRealtime(const Light& light);

private:
    using ListenerEvent = void (LightListener::*)(Light&);
    struct ListenerReplay;

    // Callbacks may add or remove listeners and enable, disable or destroy lights:
    // each listener hears each light added once and removed once, in that order.
    void TellListeners(ListenerEvent event, Light& light);
    void ReplayLights(LightListener& listener, ListenerEvent event);
    ListenerReplay* FindReplay(const LightListener& listener) const;
    bool IsListening(const LightListener& listener) const;

    ListHead m_Lights;
    OpenHashTable<openhash::PointerKeys> m_RealtimeLights;
    dynamic_array<LightListener*> m_Listeners;
    // The replays in progress, innermost first.
    ListenerReplay* m_Replays = nullptr;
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
