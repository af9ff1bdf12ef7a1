/*
 * Sorts the lights handed to a cull into directional and local lists, and turns directional lights
 * into active lights with the main one first. Each incoming record carries one light reference.
 * GatherLights passes that reference on to the gathered list or releases it, while an active light
 * takes a second one of its own, which the destructor of the results gives back. Retaining and
 * releasing both go through the one shared hook table, so its slots must be filled before lights
 * pass through here.
 */
#include "rendering/context/LightGathering.h"

#include <cmath>
#include <limits>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/camera/lighting/LightSetupData.h"

// Built on the first call, and the same object every time. Slots are filled by writing through the
// returned reference.
LightCullingHooks& GetLightCullingHooks()
{
    static LightCullingHooks hooks;
    return hooks;
}

// Accepts a null light and an empty slot, so callers need no test of their own.
void ReleaseLight(SharedLightData* light)
{
    if (light != nullptr && GetLightCullingHooks().releaseLight != nullptr)
        GetLightCullingHooks().releaseLight(light);
}

LightCullingResults::~LightCullingResults()
{
    // Caster culling jobs write into the records until their fences are done.
    for (ShadowedLightCullingRecord& record : shadowedLights)
        WaitForFence(record.fence);
    // Balances the retain taken when CopyLightIntoActiveLight filled the entry.
    for (ActiveLight& light : activeLights)
        ReleaseLight(light.light);
}

namespace
{
    void RetainLight(SharedLightData* light)
    {
        const LightCullingHooks& hooks = GetLightCullingHooks();
        if (hooks.retainLight == nullptr)
            LogMessageOnce("Light culling has no hook to retain lights; active lights hold no reference", kLogMessage, 0);
        else if (light != nullptr)
            hooks.retainLight(light);
    }

    // An override's centre is in the light's own space and is moved to world space. Its radius, w,
    // is used as it is because localToWorld has no scale.
    BoundingSphere LocalLightSphere(const CullingLightRecord& light)
    {
        if (light.useBoundingSphereOverride)
        {
            const Vector4f& o = light.boundingSphereOverride;
            return { light.localToWorld.MultiplyPoint3(Vector3f(o.x, o.y, o.z)), o.w };
        }
        float radius = light.range;
        // The range runs along the cone's axis, so the rim lies farther from the tip: range 10
        // with a 60 degree cone gives 10 / cos 30 = about 11.55. The angle must stay below 180
        // degrees for a finite, positive radius.
        if (light.type == kCulledLightSpot)
            radius /= std::cos(light.spotAngle * 0.5f * 3.14159265358979f / 180.0f);
        return { light.localToWorld.GetPosition(), radius };
    }

    void LogUnsupportedLightType(int32_t instanceID)
    {
        LogEntry entry;
        entry.message = "Unsupported light type";
        entry.mode = kLogError;
        entry.instanceID = instanceID;
        LogMessage(entry);
    }
}

int32_t LightBakeCategory(const CullingLightRecord& light)
{
    // Category 2 makes IsLightActiveForMask reject the light, so a disc light is dropped whatever
    // its bake type.
    if (light.type == kCulledLightDisc || light.bakeType == 2)
        return 2;
    return light.bakeType == 1 && light.mixedLightingMode == 1 ? 1 : 0;
}

float LightLuminance(const CullingLightRecord& light)
{
    return light.intensity * (0.3f * light.color.r + 0.59f * light.color.g + 0.11f * light.color.b);
}

bool IsLightActiveForMask(const CullingLightRecord& light, uint32_t cullingMask)
{
    // Written as "reaches the threshold" so that NaN values fail them.
    if (LightBakeCategory(light) == 2 || (cullingMask & light.cullingMask) == 0 || !(light.intensity >= 0.001f))
        return false;
    if (light.type == kCulledLightPoint)
        return light.range >= 1e-8f;
    if (light.type == kCulledLightSpot)
        return light.range >= 0.001f && light.spotAngle >= 0.001f;
    // Directional and rectangle lights have no range test. Unknown types pass too, which lets
    // GatherLights log them.
    return true;
}

void GatherLights(dynamic_array<CullingLightRecord>& lights, const LightCullingView& view, GatheredLights& gathered)
{
    for (CullingLightRecord& light : lights)
    {
        const bool kept = IsLightActiveForMask(light, view.cullingMask) && (light.sceneCullingMask & view.sceneCullingMask) != 0;
        if (kept && light.type == kCulledLightDirectional)
        {
            // A maximum of 0 or less caps only the other lights.
            if (view.maximumVisibleLights <= 0 || static_cast<int32_t>(gathered.directional.size()) < view.maximumVisibleLights)
            {
                // The reference moves with the record, and `continue` skips the release below.
                // With a maximum of 2, a third kept directional light misses this branch and is
                // released without a log.
                gathered.directional.push_back(light);
                continue;
            }
        }
        else if (kept && (light.type == kCulledLightSpot || light.type == kCulledLightPoint || light.type == kCulledLightRectangle))
        {
            const bool rectangle = light.type == kCulledLightRectangle;
            // Spheres, strong-shadow bytes and local records are pushed together, so one index
            // fits all three arrays.
            gathered.spheres.push_back(rectangle ? BoundingSphere{ light.localToWorld.GetPosition(), light.areaRange } : LocalLightSphere(light));
            gathered.strongShadows.push_back(!rectangle && light.shadowType != 0 && light.shadowStrength >= 1 ? 1 : 0);
            gathered.local.push_back(light);
            continue;
        }
        else if (kept)
            LogUnsupportedLightType(light.instanceID);
        ReleaseLight(light.light);
    }
    // By now each reference has been handed on or released, so the old records must not be used
    // again.
    lights.clear();
}

// Expects a fresh record: a light pointer already in it would be overwritten without a release.
// Bounds, screen rectangles and visibility are left to the caller.
void CopyLightIntoActiveLight(const CullingLightRecord& light, ActiveLight& record)
{
    RetainLight(light.light);
    record.light = light.light;
    record.bakingOutput = light.bakingOutput;
    record.bakeCategory = LightBakeCategory(light);
    record.cullingMask = static_cast<int32_t>(light.cullingMask);
    record.renderMode = light.renderMode;
    record.type = light.type;
    record.hasCookie = light.hasCookie;
    record.cookieParams = light.cookieParams;
    record.position = light.localToWorld.GetPosition();
    record.range = light.type == kCulledLightRectangle || light.type == kCulledLightDisc ? light.areaRange : light.range;
    record.luminance = LightLuminance(light);
    record.instanceID = light.instanceID;
    record.shadowType = light.shadowType;
    record.shadowNearPlane = light.shadowNearPlane;
    record.spotAngle = light.spotAngle;
    record.spotCotangent = light.spotCotangent;
    // An infinite intensity times a channel of 0 is NaN: that channel has no light to scale.
    record.finalColor = LightColorWithoutNaN(
        ColorRGBA{ light.color.r * light.intensity, light.color.g * light.intensity, light.color.b * light.intensity, light.color.a });
    record.localToWorld = light.localToWorld;
}

void FillDirectionalActiveLight(const CullingLightRecord& light, ActiveLight& record)
{
    CopyLightIntoActiveLight(light, record);
    const float infinity = std::numeric_limits<float>::infinity();
    record.shadowsVisible = 1;
    record.visibleOnScreen = 1;
    record.shadowedLightIndex = -1;
    // A directional light reaches everywhere, so its bounds are infinite and its rectangles cover
    // the full screen for both eyes.
    record.worldBounds = AABB(Vector3f(0, 0, 0), Vector3f(infinity, infinity, infinity));
    record.screenRects[0] = record.screenRects[1] = Rectf{ 0, 0, 1, 1 };
    record.fade = 1;
    record.offScreen = 0;
}

int32_t ChooseMainDirectionalLight(const CullingLightRecord* lights, int32_t count)
{
    int32_t main = -1;
    float best = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        if (lights[i].renderMode == 2)
            continue;
        float weight = LightLuminance(lights[i]) * (lights[i].shadowType != 0 ? 16.0f : 1.0f);
        // NaN (an infinite intensity on a black colour) lights nothing: it ranks as 0, not above every light after it.
        if (std::isnan(weight))
            weight = 0;
        // The first candidate is taken even at weight 0, so a black light can be the main one.
        // Strict `>` keeps the earlier of equals. A shadow caster of luminance 1 weighs 16 and
        // beats an unshadowed 10, but one of 0.5 weighs 8 and loses.
        if (main < 0 || weight > best)
        {
            main = i;
            best = weight;
        }
    }
    return main;
}

// Needs an empty activeLights list: the main light must land at index 0, and the count below is
// the whole list's size. Local lights can therefore be added only afterwards.
void AddDirectionalLights(const CullingLightRecord* lights, int32_t count, LightCullingResults& results)
{
    const int32_t main = ChooseMainDirectionalLight(lights, count);
    if (main >= 0)
        FillDirectionalActiveLight(lights[main], results.activeLights.emplace_back());
    // With no main light, `main` is -1 and matches no index, so all lights are added in their
    // given order.
    for (int32_t i = 0; i < count; ++i)
        if (i != main)
            FillDirectionalActiveLight(lights[i], results.activeLights.emplace_back());
    for (int32_t i = 0; i < count; ++i)
    {
        results.anyDirectionalLightHasShadows |= lights[i].shadowType != 0 ? 1 : 0;
        results.shadowMaskMixedDirectionalLight |= lights[i].bakeType == 1 && lights[i].mixedLightingMode == 2 ? 1 : 0;
    }
    results.hasMainLight = main >= 0 ? 1 : 0;
    results.counts[kOnScreenDirectional] = static_cast<int64_t>(results.activeLights.size());
}
