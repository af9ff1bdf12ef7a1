#pragma once

#include <cstdint>

// The global-illumination switches and scales at the end of the lightmap
// settings' shared render data block.
struct GISettings
{
    // Milliseconds the realtime GI runtime may spend on queued updates per call.
    int32_t m_UpdateTimeBudget;
    // Sent to the realtime solver with the bounce and indirect scales.
    float m_SolverScale;
    float m_BounceScale;
    float m_AlbedoBoost;
    float m_IndirectOutputScale;
    uint32_t m_EnvironmentLightingMode;
    bool m_EnableBakedLightmaps;
    bool m_EnableRealtimeLightmaps;
};

void ResetGISettings(GISettings& settings);
