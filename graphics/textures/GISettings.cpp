/*
 * Gives every GISettings field its starting value; the struct has no initialisers, so call this
 * before reading a new one.
 */
#include "graphics/textures/GISettings.h"

void ResetGISettings(GISettings& settings)
{
    settings.m_UpdateTimeBudget = 8;
    settings.m_SolverScale = 1.0f;
    settings.m_BounceScale = 1.0f;
    settings.m_AlbedoBoost = 1.0f;
    settings.m_IndirectOutputScale = 1.0f;
    settings.m_EnvironmentLightingMode = 0;
    settings.m_EnableBakedLightmaps = true;
    settings.m_EnableRealtimeLightmaps = false;
}
