/*
 * Registers the LightProbes class and replaces an asset's own baked coefficients, invoking the
 * global change callback once the new values are in place.
 */
#include "lighting/probes/LightProbes.h"

#include "core/utilities/GlobalCallbacks.h"
#include "objects/types/ClassRegistration.h"

VISTREL_IMPLEMENT_CLASS(LightProbes, 258, {});

LightProbes::LightProbes(MemLabelId label) : Super(label) {}

void LightProbes::SetBakedCoefficients(const SphericalHarmonicsL2* coefficients, size_t count)
{
    m_BakedCoefficients.assign(coefficients, coefficients + count);
    GetGlobalCallbacks().lightProbesOrRealtimeGIChanged.Invoke();
}
