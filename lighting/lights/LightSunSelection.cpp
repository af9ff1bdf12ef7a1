// Render settings choose their sun among the registered lights.
#include <cmath>

#include "core/utilities/InitializeAndCleanup.h"
#include "lighting/lights/Light.h"
#include "lighting/lights/LightManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/settings/RenderSettingsHooks.h"
#include "rendering/camera/sky/SkyboxRenderer.h"

namespace
{
    Object* ResolveLight(int32_t instanceID)
    {
        return instanceID != 0 ? dynamic_instanceID_cast<Light>(instanceID) : nullptr;
    }

    float SunScore(const SharedLightData& data)
    {
        const ColorRGBA& c = data.m_Color;
        const float luminance = data.m_Intensity * (0.3f * c.r + 0.59f * c.g + 0.11f * c.b);
        return data.m_Shadows.m_Type != kShadowsNone ? luminance * 16.0f : luminance;
    }

    Object* FindBrightestDirectionalLight(uint64_t sceneCullingMask)
    {
        LightManager* manager = GetLightManager();
        if (manager == nullptr)
            return nullptr;
        Light* best = nullptr;
        float bestScore = 0.0f;
        ListHead& head = manager->GetLights();
        for (ListNode* node = head.next; node != &head; node = node->next)
        {
            Light& light = Light::FromManagerNode(*node);
            const SharedLightData& data = light.GetSharedData();
            GameObject* gameObject = light.GetGameObjectPtr();
            if (data.m_Type != kLightDirectional || data.m_RenderMode == 2 || gameObject == nullptr
                || (gameObject->GetSceneCullingMask() & sceneCullingMask) == 0)
                continue;
            const float score = SunScore(data);
            // A NaN colour or intensity compares false both ways: as the first candidate it would
            // never be displaced, and its colour would reach the sky and the ambient.
            if (std::isnan(score))
                continue;
            if (best == nullptr || score > bestScore)
            {
                best = &light;
                bestScore = score;
            }
        }
        return best;
    }

    // The sky reads the direction toward the sun: its rotation applied to (0, 0, -1).
    // From the transform itself: the record follows it only while the light is registered, and
    // only once its moves are gathered, but the named sun may be disabled or inactive.
    bool ReadSkySun(Object& sun, Vector4f& direction, ColorRGBA& color)
    {
        if (!sun.Is<Light>())
            return false;
        Light& light = static_cast<Light&>(sun);
        const SharedLightData& data = light.GetSharedData();
        GameObject* gameObject = light.GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->GetTransform() : nullptr;
        const Vector3f towardSun =
            transform != nullptr ? transform->TransformDirection(Vector3f(0, 0, -1)) : -data.localToWorldNoScale.GetAxis(2);
        direction = Vector4f(towardSun.x, towardSun.y, towardSun.z, 0.0f);
        color = data.finalColor;
        return true;
    }

    AutoInitializeAndCleanup g_SunSelectionRecord(
        [](void*) {
            RenderSettingsHooks& hooks = GetRenderSettingsHooks();
            hooks.resolveLight = &ResolveLight;
            hooks.findBrightestDirectionalLight = &FindBrightestDirectionalLight;
            GetSkyboxHooks().readSun = &ReadSkySun;
        },
        [](void*) {
            RenderSettingsHooks& hooks = GetRenderSettingsHooks();
            hooks.resolveLight = nullptr;
            hooks.findBrightestDirectionalLight = nullptr;
            GetSkyboxHooks().readSun = nullptr;
        },
        -1);
}
