#pragma once
// Lights for the light set-up tests: the light slot reads a LightSetupData
// that the test owns, handed around in place of the lighting code's record.

#include <deque>

#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/context/LightCullingTypes.h"

class TestLightSource
{
public:
    TestLightSource() : m_Saved(GetLightSetupHooks().readLight)
    {
        GetLightSetupHooks().readLight = [](const SharedLightData& light, LightSetupData& out) {
            out = reinterpret_cast<const LightSetupData&>(light);
        };
    }
    ~TestLightSource() { GetLightSetupHooks().readLight = m_Saved; }
    TestLightSource(const TestLightSource&) = delete;
    TestLightSource& operator=(const TestLightSource&) = delete;

    // A light at `position` looking along `forward` (unit, +z when not given), its shader record built.
    LightSetupData& Add(int32_t type, const Vector3f& position, float range, const ColorRGBA& color)
    {
        LightSetupData& light = m_Lights.emplace_back();
        light.type = type;
        light.range = range;
        light.finalColor = color;
        light.localToWorld.SetTranslate(position);
        light.worldToLocal.SetTranslate(-position);
        BuildLightShaderRecord(light, light.shaderRecord);
        return light;
    }
    ActiveLight& Activate(LightSetupData& light)
    {
        ActiveLight& active = m_Active.emplace_back();
        active.light = reinterpret_cast<SharedLightData*>(&light);
        active.type = light.type;
        active.range = light.range;
        active.position = light.GetPosition();
        return active;
    }

private:
    void (*m_Saved)(const SharedLightData&, LightSetupData&);
    std::deque<LightSetupData> m_Lights;
    std::deque<ActiveLight> m_Active;
};
