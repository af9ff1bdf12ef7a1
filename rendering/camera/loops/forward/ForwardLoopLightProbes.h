#pragma once
// The light probes the forward loop's light lists read: the frame's ambient
// probe and each node's probe lighting as its fill sampled it.

#include "rendering/camera/LightProbeContext.h"
#include "rendering/camera/lighting/ForwardLightListBuilder.h"

class ForwardLoopLightProbes : public ForwardLightProbes
{
public:
    // From the active render settings' ambient probe and the light-probe store.
    ForwardLoopLightProbes();

    const SphericalHarmonicsL2& GetAmbientProbe() const override { return m_Context.GetAmbientProbe(); }
    bool HasTetrahedra() const override { return (m_Context.GetFlags() & LightProbeContext::kHasTetrahedra) != 0; }
    void AddInterpolatedSH(const RenderNode& node, int32_t ambientMode, SphericalHarmonicsL2& sh) const override;
    float InterpolateLightOcclusion(const RenderNode& node, int32_t probeOcclusionLightIndex) const override;
    bool IsProxyVolumeWithoutSH(int32_t proxyVolumeIndex) const override;

private:
    LightProbeContext m_Context;
};
