/*
 * Connects light culling to the light manager by filling a table of hooks at start-up and clearing
 * it at shutdown. When culling gathers lights, the manager first applies pending transform
 * changes, then its list is walked and each light is flattened into one appended record. A record
 * pairs the pointer to the light's shared data with copied values, and the retain and release
 * hooks act on that same shared data.
 */
#include "lighting/lights/LightCullingSource.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "lighting/lights/Light.h"
#include "lighting/lights/LightManager.h"
#include "lighting/lights/ShadowCasterCulling.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/context/LightCullingTypes.h"

namespace
{
    // The hooks look the manager up when they are called, so installing them does not need it to
    // exist yet.
    AutoInitializeAndCleanup g_LightCullingSourceRecord([](void*) { InstallLightCullingSource(); },
                                                        [](void*) { RemoveLightCullingSource(); }, -1);

    void FillRecord(Light& light, CullingLightRecord& record)
    {
        // The cookie is refreshed before the shared data is fetched, so hasCookie and
        // cookieParams, copied at the end, reflect the refresh.
        light.RefreshCookie();
        SharedLightData* data = light.AcquireSharedData();
        record.light = data;
        record.instanceID = light.GetInstanceID();
        record.type = data->m_Type;
        record.renderMode = data->m_RenderMode;
        record.shadowType = data->m_Shadows.m_Type;
        record.shadowStrength = data->m_Shadows.m_Strength;
        record.shadowNearPlane = data->m_Shadows.m_NearPlane;
        record.cullingMask = data->m_CullingMask;
        record.intensity = data->m_Intensity;
        record.color = data->m_Color;
        record.range = data->m_Range;
        record.areaRange = data->areaBoundingRange;
        record.spotAngle = data->m_SpotAngle;
        record.spotCotangent = data->spotCotangent;
        record.bakingOutput = data->GetBakingRecord();
        const std::pair<int32_t, int32_t> bakeMode = data->GetEffectiveBakeMode();
        record.bakeType = bakeMode.first;
        record.mixedLightingMode = bakeMode.second;
        GameObject* gameObject = light.GetGameObjectPtr();
        // A light without a GameObject gets all 64 bits set, so it shares a bit with any non-zero
        // scene mask.
        record.sceneCullingMask = gameObject != nullptr ? gameObject->GetSceneCullingMask() : ~0ull;
        record.useBoundingSphereOverride = data->m_UseBoundingSphereOverride;
        record.boundingSphereOverride = data->m_BoundingSphereOverride;
        record.localToWorld = data->localToWorldNoScale;
        record.hasCookie = data->hasCookie;
        record.cookieParams = data->cookieParams;
    }

    void GatherManagerLights(dynamic_array<CullingLightRecord>& lights)
    {
        LightManager* manager = GetLightManager();
        if (manager == nullptr)
            return;
        // Culling reads positions: lights that moved take their new pose first.
        manager->ProcessLightTransformChanges();
        // The list is circular through its head: the walk ends on coming back to it, and an empty
        // list adds no records.
        ListHead& head = manager->GetLights();
        for (ListNode* node = head.next; node != &head; node = node->next)
            FillRecord(Light::FromManagerNode(*node), lights.emplace_back());
    }
}

void InstallLightCullingSource()
{
    LightCullingHooks& hooks = GetLightCullingHooks();
    hooks.gatherLights = GatherManagerLights;
    // Gives 0 without a manager, in step with gatherLights, which then adds nothing.
    hooks.countLights = [] {
        LightManager* manager = GetLightManager();
        return manager != nullptr ? manager->CountLights() : 0;
    };
    hooks.retainLight = [](SharedLightData* light) { light->Retain(); };
    hooks.releaseLight = [](SharedLightData* light) { light->Release(); };
    hooks.scheduleShadowCasterCulling = ScheduleShadowCasterCulling;
}

void RemoveLightCullingSource()
{
    // Clears each hook that InstallLightCullingSource sets. One added there needs its line here
    // too, or it stays callable after shutdown.
    LightCullingHooks& hooks = GetLightCullingHooks();
    hooks.gatherLights = nullptr;
    hooks.countLights = nullptr;
    hooks.retainLight = nullptr;
    hooks.releaseLight = nullptr;
    hooks.scheduleShadowCasterCulling = nullptr;
}
