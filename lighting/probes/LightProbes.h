#pragma once

#include "graphics/textures/LightProbeSharedData.h"
#include "objects/types/EditorExtension.h"

// One scene's baked light probes: positions in probe sets, their tetrahedralization
// and one coefficient and occlusion record per probe.
class LightProbes : public NamedObject
{
    VISTREL_CLASS(LightProbes, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit LightProbes(MemLabelId label);

    LightProbeData& GetData() { return m_Data; }
    const LightProbeData& GetData() const { return m_Data; }
    const dynamic_array<SphericalHarmonicsL2>& GetBakedCoefficients() const { return m_BakedCoefficients; }
    const dynamic_array<LightProbeOcclusion>& GetBakedLightOcclusion() const { return m_BakedLightOcclusion; }
    dynamic_array<LightProbeOcclusion>& GetBakedLightOcclusion() { return m_BakedLightOcclusion; }

    // Takes the records whatever their count and tells the listeners.
    void SetBakedCoefficients(const SphericalHarmonicsL2* coefficients, size_t count);

private:
    LightProbeData m_Data;
    dynamic_array<SphericalHarmonicsL2> m_BakedCoefficients{ MemLabelId::DynamicArray };
    dynamic_array<LightProbeOcclusion> m_BakedLightOcclusion{ MemLabelId::DynamicArray };
};
