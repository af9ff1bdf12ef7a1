/*
 * Resets a light's shadow settings to their defaults.
 */
#include "rendering/camera/lighting/ShadowSettings.h"

void ShadowSettings::SetDefaults()
{
    // The scalar fields have no initialisers, so one left out here would start indeterminate.
    m_Type = 0; // no shadows
    m_Resolution = -1;
    m_CustomResolution = -1;
    m_Strength = 1.0f;
    m_Bias = 0.05f;
    m_NormalBias = 0.4f;
    m_NearPlane = 0.2f;
    m_UseCullingMatrixOverride = false;
    m_CullingMatrixOverride.SetIdentity();
}
