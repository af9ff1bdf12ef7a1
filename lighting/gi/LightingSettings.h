#pragma once

#include <cstdint>

#include "objects/types/EditorExtension.h"

class GarbageCollector;

// The switches and scales of a scene's global illumination, referred to by
// the scene's lightmap settings; scenes without one use a built-in default.
class LightingSettings : public NamedObject
{
    VISTREL_CLASS(LightingSettings, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit LightingSettings(MemLabelId label);

    void Reset() override;

    bool GetEnableRealtimeLightmaps() const { return m_EnableRealtimeLightmaps; }
    bool GetRealtimeEnvironmentLighting() const { return m_RealtimeEnvironmentLighting; }

    int32_t m_GIWorkflowMode;
    bool m_EnableBakedLightmaps;
    bool m_EnableRealtimeLightmaps;
    bool m_RealtimeEnvironmentLighting;
    float m_BounceScale;
    float m_AlbedoBoost;
    float m_IndirectOutputScale;
    bool m_UsingShadowmask;
};

// The built-in instance; null before graphics initialise and after clean-up.
LightingSettings* GetDefaultLightingSettings();
void CreateDefaultLightingSettings();
void DestroyDefaultLightingSettings();
// Keeps the current scene's lighting settings alive through an unused-asset unload.
void MarkLightingSettingsInUse(GarbageCollector* collector);
