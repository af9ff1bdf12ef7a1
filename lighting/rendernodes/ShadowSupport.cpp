#include "lighting/rendernodes/ShadowSupport.h"

#include "graphics/device/GraphicsCaps.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/QualitySettings.h"

bool IsShadowRenderingEnabled(bool requireDistance)
{
    const BuildSettings* build = GetBuildSettingsPtr();
    const QualitySettings* quality = GetQualitySettingsPtr();
    if (build == nullptr || quality == nullptr)
        return false;
    if (!build->hasShadows || !SupportsShadows() || quality->GetCurrent().shadows == 0)
        return false;
    return !requireDistance || quality->GetCurrentShadowDistance() > 0.0f;
}

bool SupportsShadows() { return GetGraphicsCaps().supportsShadows; }

bool AreSoftShadowsEnabled(bool hasShadows, bool hasSoftShadows, int qualityShadows, float shadowDistance)
{
    return hasShadows && hasSoftShadows && !GetGraphicsCaps().disableSoftShadows && qualityShadows > 1 && shadowDistance > 0.0f;
}
