#include "rendering/camera/lighting/ForwardLightListBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/SHConstantsFromProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/LightAttenuation.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    constexpr int32_t kRenderModeImportant = 1;
    constexpr int32_t kRenderModeNotImportant = 2;
    constexpr int32_t kMaxForwardBaseVertexLights = 4;
    constexpr int32_t kMaxVertexLitLights = 8;
    constexpr int32_t kAmbientModeSuppliedValues = 5;
    constexpr int32_t kLightProbeUsageProxyVolume = 2;
    constexpr int32_t kBuiltinVectorProbesOcclusion = 47;
    constexpr float kImportanceGapLimit = 1000.0f;
    // Far past any real light, yet low enough that the harmonics' weights, their
    // sums over many lights and the shader constants stay finite.
    constexpr float kLargestFoldedColor = 1e30f;

    // fmin, not std::min: a factor of no number (a script's value) reads as 1, full light, not NaN.
    float Clamp01(float x) { return x < 0 ? 0.0f : std::fmin(x, 1.0f); }

    // An infinite channel (an infinite intensity keeps them) times a weight of 0,
    // or added to one of the other sign, is no number: the harmonics take the
    // brightest colour they can still sum. A channel or weight of no number (a
    // script's colour or range) adds nothing.
    ColorRGBA FoldedColor(const ColorRGBA& c, float s)
    {
        auto cap = [s](float v) {
            const float folded = std::clamp(v, -kLargestFoldedColor, kLargestFoldedColor) * s;
            return std::isnan(folded) ? 0.0f : folded;
        };
        return ColorRGBA(cap(c.r), cap(c.g), cap(c.b), cap(c.a));
    }

    // The light's share of the object's spherical harmonics.
    void AddLightToSH(const ActiveLight& active, const RenderNode& node, float colorScale, SphericalHarmonicsL2& sh)
    {
        LightSetupData light;
        ReadLightSetupData(*active.light, light);
        if (light.type == kLightSetupDirectional)
        {
            sh.AddDirectionalLight(-light.GetForward(), FoldedColor(light.finalColor, colorScale));
            return;
        }
        const AABB& bounds = node.renderData.worldAABB;
        const Vector3f toLight = light.GetPosition() - bounds.m_Center;
        const float squaredDistance = toLight.x * toLight.x + toLight.y * toLight.y + toLight.z * toLight.z;
        const Vector3f direction = squaredDistance > 1e-30f ? toLight / std::sqrt(squaredDistance) : Vector3f(0, 0, 0);
        const float range = light.GetAttenuationRange();
        const float squaredRange = range * range;
        const Vector3f& extent = bounds.m_Extent;
        const float squaredExtent = extent.x * extent.x + extent.y * extent.y + extent.z * extent.z;
        float attenuation = LightAttenuationAtDistance(std::max(squaredDistance, squaredExtent), squaredRange);
        if (squaredExtent > squaredRange)
            attenuation *= squaredRange / squaredExtent;
        sh.AddDirectionalLight(direction, FoldedColor(light.finalColor, attenuation * colorScale));
    }

    // How far entry `index` stands out between its neighbours; false when the gap is too wide to fade.
    bool GapFade(const ObjectLightEntry* entries, int32_t index, float& fade)
    {
        const float gap = entries[index - 1].importance - entries[index + 1].importance;
        // Written so that a gap of no number (a neighbour's NaN importance) fades nothing either.
        if (!(gap < kImportanceGapLimit))
            return false;
        fade = Clamp01((entries[index].importance - entries[index + 1].importance) / (gap + 0.001f));
        return true;
    }

    // The property block's "zeroza_ProbesOcclusion", when it holds one.
    bool FindProbesOcclusion(const ShaderPropertySheet* properties, Vector4f& out)
    {
        if (properties == nullptr)
            return false;
        FastPropertyName name;
        name.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | kBuiltinVectorProbesOcclusion);
        const int32_t offset = properties->GetPropertyOffset(name, kShaderPropertyVector);
        if (offset < 0)
            return false;
        std::memcpy(&out, properties->GetValueData() + offset, sizeof out);
        return true;
    }

    void WriteOcclusion(ForwardLightList& list, const RenderNode& node, const ShaderPropertySheet* properties, float fade,
                        const ForwardLightListSettings& settings)
    {
        const int32_t count = list.GetLightCount();
        const ActiveLight* const* lights = list.GetLights();
        float* factors = list.GetOcclusionFactors();
        Vector4f occlusion;
        const int32_t ambientMode = list.ambientMode;
        if (ambientMode == kAmbientModeSuppliedValues && FindProbesOcclusion(properties, occlusion))
        {
            auto factor = [&](const ActiveLight* light) {
                const int32_t channel = light != nullptr ? light->bakingOutput.occlusionMaskChannel : -1;
                return Clamp01((channel >= 0 && channel < 4 ? occlusion[channel] : 1.0f) + fade);
            };
            // Without a main light the fade stays as the channel -1 case: full.
            list.mainLightFade = factor(list.mainLight);
            for (int32_t i = 0; i < count; ++i)
                factors[i] = factor(lights[i]);
            return;
        }
        if (ambientMode >= 2 && settings.probes != nullptr && settings.probes->HasTetrahedra())
        {
            auto factor = [&](const ActiveLight* light) {
                const int32_t index = light != nullptr ? light->bakingOutput.probeOcclusionLightIndex : -1;
                return Clamp01(settings.probes->InterpolateLightOcclusion(node, index) + fade);
            };
            list.mainLightFade = factor(list.mainLight);
            for (int32_t i = 0; i < count; ++i)
                factors[i] = factor(lights[i]);
            return;
        }
        for (int32_t i = 0; i < count; ++i)
            factors[i] = 1.0f;
    }
}

void BuildObjectForwardLightList(dynamic_array<uint8_t>& buffer, bool lightsUsed, const ObjectLightEntry* entries, int32_t entryCount,
                                 bool offScreenEntries, const ActiveLightSet& activeLights, const RenderNode& node,
                                 const ShaderPropertySheet* properties, float shadowmaskFade, const ForwardLightListSettings& settings)
{
    const uint8_t flags = settings.flags;
    const bool vertexLit = (flags & kForwardLightsVertexLit) != 0;
    const size_t start = buffer.size();
    const int32_t capacity = lightsUsed ? entryCount + 1 : 0;
    buffer.resize_uninitialized(start + ForwardLightList::SizeFor(capacity));
    ForwardLightList* list = reinterpret_cast<ForwardLightList*>(buffer.data() + start);
    list->ambientMode = (flags >> kForwardLightsAmbientModeShift) & 7;
    list->mainLight = nullptr;
    list->mainLightFade = 1.0f;
    list->pixelLightCount = list->vertexLightCount = 0;
    list->lastPixelLightFade = list->lastVertexLightFade = 1.0f;
    if (!lightsUsed)
    {
        // Defaults rather than stale bytes for a subshader that takes no lights.
        GetSHConstantsFromProperties(nullptr, list->shVectors);
        buffer.resize_uninitialized(start + ForwardLightList::SizeFor(0));
        return;
    }

    // Off-screen lights only matter to vertex-lit objects.
    dynamic_array<ObjectLightEntry> onScreen(MemLabelId::TempAlloc);
    if (!vertexLit && offScreenEntries)
    {
        for (int32_t i = 0; i < entryCount; ++i)
            if (!activeLights.lights[entries[i].activeLightIndex].offScreen)
                onScreen.push_back(entries[i]);
        entries = onScreen.data();
        entryCount = static_cast<int32_t>(onScreen.size());
    }
    const int32_t n = entryCount;

    SphericalHarmonicsL2 sh;
    sh.Clear();
    const ActiveLight** pointers = list->GetLights();
    const ForwardLightProbes* probes = settings.probes;
    if (vertexLit)
    {
        list->vertexLightCount = std::min(n, kMaxVertexLitLights);
        for (int32_t i = 0; i < list->vertexLightCount; ++i)
            pointers[i] = &activeLights.lights[entries[i].activeLightIndex];
    }
    else
    {
        if (activeLights.hasMainLight && activeLights.count > 0)
        {
            const ActiveLight& first = activeLights.lights[0];
            if ((static_cast<uint32_t>(first.cullingMask) & (1u << node.layer)) != 0 && !first.hasCookie)
                list->mainLight = &first;
        }
        if ((list->ambientMode == 0 || list->ambientMode == 1) && probes != nullptr)
            sh = probes->GetAmbientProbe();

        if ((flags & kForwardLightsMainDirectionalOnly) == 0)
        {
            // Per-vertex lights wait apart, so that every pixel light precedes them;
            // their entries too, as lights taken out of the walk shift the slots.
            const ActiveLight* vertexLights[kMaxForwardBaseVertexLights + 1];
            int32_t vertexEntries[kMaxForwardBaseVertexLights + 1];
            int32_t pixelCount = 0, vertexCount = 0, lastIndex = -1, lastSlot = -1;
            const int32_t limit = settings.pixelLightLimit;
            for (int32_t i = 0; i < n; ++i)
            {
                const ActiveLight& light = activeLights.lights[entries[i].activeLightIndex];
                // The main light is listed already; the cull's one, when refused (a cookie),
                // is lit here like any other light, even after the walk chose another.
                if (&light == list->mainLight)
                    continue;
                if (list->mainLight == nullptr && light.type == kLightSetupDirectional && light.renderMode != kRenderModeNotImportant &&
                    !light.hasCookie)
                {
                    list->mainLight = &light;
                    continue;
                }
                const bool pixel = (flags & kForwardLightsNoForwardAdd) == 0 &&
                                   (light.renderMode == kRenderModeImportant || (light.renderMode != kRenderModeNotImportant && pixelCount < limit));
                if (pixel)
                {
                    pointers[pixelCount++] = &light;
                    if (pixelCount == limit && light.renderMode != kRenderModeImportant)
                    {
                        lastIndex = i;
                        lastSlot = pixelCount - 1;
                    }
                }
                else if ((flags & kForwardLightsLightmapped) != 0)
                    continue;
                else if (light.type == kLightSetupDirectional || vertexCount >= kMaxForwardBaseVertexLights)
                    AddLightToSH(light, node, 1.0f, sh);
                else
                {
                    vertexEntries[vertexCount] = i;
                    vertexLights[vertexCount++] = &light;
                }
            }

            const bool lastPixelFaded = lastIndex >= 1 && lastIndex < n - 1 && GapFade(entries, lastIndex, list->lastPixelLightFade);
            // Readers fade the last pixel light: that must be the light the fade was
            // measured on, not an important light sorted after it.
            if (lastPixelFaded)
                std::rotate(pointers + lastSlot, pointers + lastSlot + 1, pointers + pixelCount);
            if (lastPixelFaded && (flags & kForwardLightsLightmapped) == 0)
            {
                // The faded light keeps the rest of its light through the next class down.
                const ActiveLight& faded = *pointers[pixelCount - 1];
                if (faded.type == kLightSetupDirectional)
                    AddLightToSH(faded, node, 1.0f - list->lastPixelLightFade, sh);
                else
                {
                    const int32_t kept = std::min(vertexCount, kMaxForwardBaseVertexLights - 1);
                    // A light pushed out of the full vertex budget joins the harmonics, as later ones did.
                    if (kept < vertexCount)
                        AddLightToSH(*vertexLights[kept], node, 1.0f, sh);
                    std::memmove(vertexLights + 1, vertexLights, sizeof(vertexLights[0]) * kept);
                    std::memmove(vertexEntries + 1, vertexEntries, sizeof(vertexEntries[0]) * kept);
                    vertexLights[0] = &faded;
                    vertexEntries[0] = lastIndex;
                    vertexCount = kept + 1;
                }
            }
            const int32_t lastVertex = vertexCount >= 1 ? vertexEntries[vertexCount - 1] : -1;
            if (lastVertex >= 1 && lastVertex < n - 1)
                GapFade(entries, lastVertex, list->lastVertexLightFade);
            for (int32_t j = 0; j < vertexCount; ++j)
                pointers[pixelCount + j] = vertexLights[j];
            list->pixelLightCount = pixelCount;
            list->vertexLightCount = vertexCount;
        }

        const int32_t mode = list->ambientMode;
        if (mode >= 2 && mode <= 4 && probes != nullptr)
        {
            const bool proxyVolume = RendererFlags::kLightProbeUsage.Get(node.renderData.flags) == kLightProbeUsageProxyVolume;
            const int32_t volume = node.lightProbeProxyVolumeIndex == 0xFFFF ? -1 : static_cast<int32_t>(node.lightProbeProxyVolumeIndex);
            if (!proxyVolume || !probes->IsProxyVolumeWithoutSH(volume))
                probes->AddInterpolatedSH(node, mode, sh);
        }
    }

    if (list->ambientMode == kAmbientModeSuppliedValues)
        GetSHConstantsFromProperties(properties, list->shVectors);
    else
        SphericalHarmonicsL2::GetShaderConstants(sh, list->shVectors);
    WriteOcclusion(*list, node, properties, shadowmaskFade, settings);
    buffer.resize_uninitialized(start + list->GetSize());
}
