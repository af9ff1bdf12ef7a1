/*
 * Gives renderers the light probe data for a position: blended spherical harmonics, occlusion per
 * mask channel and occlusion for a single baked light. A context is first set up or copied, which
 * takes a reference to the shared probe data and caches pointers into it; the destructor or the
 * next setup gives that reference back. Lookups then go in two steps: FindProbeInterpolation or
 * SetExplicitProbeInterpolation fills an interpolation, and the Interpolate methods turn it into
 * probes and weights through GetBlendedProbes. Missing data leads to neutral results instead of
 * errors.
 */
#include "rendering/camera/LightProbeContext.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/textures/LightProbeSharedData.h"

namespace
{
bool Below(int32_t index, size_t count)
{
    // One comparison covers both ends: -1 becomes 4294967295 as unsigned and so fails against the
    // count.
    return static_cast<uint32_t>(index) < count;
}

// Kind 2 is baked only, 3 is realtime only and 4 is both, so 4 passes this test and the next one.
bool IsBakedKind(int32_t kind)
{
    return kind == 2 || kind == 4;
}

bool IsRealtimeKind(int32_t kind)
{
    return kind == 3 || kind == 4;
}
} // namespace

LightProbeContextHooks& GetLightProbeContextHooks()
{
    static LightProbeContextHooks hooks;
    return hooks;
}

LightProbeContext::LightProbeContext()
{
    // The shader vectors are derived from the ambient probe, so they are computed here as well to
    // match it before any setup.
    SphericalHarmonicsL2::GetShaderConstants(m_AmbientProbe, m_AmbientProbeVectors);
}

LightProbeContext::~LightProbeContext()
{
    ReleaseProbeData();
}

void LightProbeContext::SetupFromSettings(const SphericalHarmonicsL2& ambientProbe, float realtimeProbeScale)
{
    m_AmbientProbe = ambientProbe;
    // Has to follow the assignment above, or the vectors would still describe the previous probe.
    SphericalHarmonicsL2::GetShaderConstants(m_AmbientProbe, m_AmbientProbeVectors);
    m_RealtimeProbeScale = realtimeProbeScale;
    AcquireProbeData();
}

// The ambient values are copied, but the probe data is not: this context acquires its own
// reference, so either one can be destroyed first.
void LightProbeContext::CopySetup(const LightProbeContext& other)
{
    m_AmbientProbe = other.m_AmbientProbe;
    for (int i = 0; i < SphericalHarmonicsL2::kShaderVectorCount; ++i)
        m_AmbientProbeVectors[i] = other.m_AmbientProbeVectors[i];
    m_RealtimeProbeScale = other.m_RealtimeProbeScale;
    m_Flags = other.m_Flags & (kHasProbes | kHasTetrahedra);
    AcquireProbeData();
}

void LightProbeContext::AcquireProbeData()
{
    // Drops the old reference before taking a new one. It also means that each early return below
    // leaves the context without probes rather than with stale pointers.
    ReleaseProbeData();
    const LightProbeContextHooks& hooks = GetLightProbeContextHooks();
    if (hooks.getActiveProbeCount == nullptr || hooks.acquireSharedData == nullptr)
    {
        LogMessageOnce("Objects are lit without light probes: there is no light probe store.", kLogScriptingWarning, 0);
        return;
    }
    if (hooks.getActiveProbeCount() <= 0)
        return;
    m_ProbeData = hooks.acquireSharedData();
    if (m_ProbeData == nullptr)
        return;
    // These point into the shared data and are valid just as long as m_ProbeData is held;
    // ReleaseProbeData clears them together.
    m_Tetrahedra = &m_ProbeData->data.m_Tetrahedralization.m_Tetrahedra;
    m_BakedCoefficients = &m_ProbeData->coefficients;
    m_Occlusion = &m_ProbeData->occlusion;
    // Realtime coefficients come from a separate optional hook, so they may be null while the
    // baked ones are present.
    m_RealtimeCoefficients = hooks.getRealtimeCoefficients != nullptr ? hooks.getRealtimeCoefficients() : nullptr;
    m_Flags |= kHasProbes;
    // Probes can exist without tetrahedra; explicit probe indices still work then, but a search by
    // position does not.
    if (!m_Tetrahedra->empty())
        m_Flags |= kHasTetrahedra;
}

void LightProbeContext::ReleaseProbeData()
{
    // The cached pointers are cleared before the reference is given up, since the release may end
    // the life of what they point to.
    m_Tetrahedra = nullptr;
    m_BakedCoefficients = nullptr;
    m_Occlusion = nullptr;
    m_RealtimeCoefficients = nullptr;
    m_Flags &= ~(kHasProbes | kHasTetrahedra);
    if (m_ProbeData != nullptr)
        m_ProbeData->Release();
    m_ProbeData = nullptr;
}

bool LightProbeContext::GetBlendedProbes(const LightProbeInterpolation& interpolation, int32_t probes[4], float weights[4],
                                         int32_t& count) const
{
    // A single explicit probe gets full weight. Its index is passed on unchecked and may be -1, so
    // callers test it against their own arrays.
    if (!interpolation.isTetrahedral)
    {
        probes[0] = interpolation.index;
        weights[0] = 1.0f;
        count = 1;
        return true;
    }
    if (m_Tetrahedra == nullptr || !Below(interpolation.index, m_Tetrahedra->size()))
        return false;
    const Tetrahedron& cell = (*m_Tetrahedra)[static_cast<size_t>(interpolation.index)];
    // An outer cell is bounded by three probes, so its fourth index and weight are not used.
    count = cell.IsOuterCell() ? 3 : 4;
    for (int32_t i = 0; i < count; ++i)
    {
        probes[i] = cell.indices[i];
        weights[i] = interpolation.weights[i];
    }
    return true;
}

SphericalHarmonicsL2 LightProbeContext::InterpolateSH(const LightProbeInterpolation& interpolation, int32_t kind) const
{
    // Starts at zero, which is also the result when no probes can be found; the ambient probe is
    // not mixed in here.
    SphericalHarmonicsL2 result{};
    int32_t probes[4], count = 0;
    float weights[4];
    if (!GetBlendedProbes(interpolation, probes, weights, count))
        return result;
    const size_t bakedCount = m_BakedCoefficients != nullptr ? m_BakedCoefficients->size() : 0;
    const size_t realtimeCount = m_RealtimeCoefficients != nullptr ? m_RealtimeCoefficients->size() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // A negative index turns into a huge one and then fails the range tests below.
        const size_t probe = static_cast<uint32_t>(probes[i]);
        const float weight = weights[i];
        if (IsBakedKind(kind) && probe < bakedCount)
            result.AddWeighted((*m_BakedCoefficients)[probe], weight);
        // For kind 4 this adds to the baked part. With a weight of 0.25 and a realtime scale of 2,
        // the realtime probe counts with 0.5.
        if (IsRealtimeKind(kind) && probe < realtimeCount)
            result.AddWeighted((*m_RealtimeCoefficients)[probe], weight * m_RealtimeProbeScale);
    }
    return result;
}

void LightProbeContext::InterpolateOcclusion(const LightProbeInterpolation& interpolation, float out[4]) const
{
    float sums[4] = { 0, 0, 0, 0 };
    bool marked[4] = { false, false, false, false };
    int32_t probes[4], count = 0;
    float weights[4];
    if (m_Occlusion != nullptr && !m_Occlusion->empty() && GetBlendedProbes(interpolation, probes, weights, count))
    {
        for (int32_t i = 0; i < count; ++i)
        {
            if (!Below(probes[i], m_Occlusion->size()))
                continue;
            const LightProbeOcclusion& occlusion = (*m_Occlusion)[static_cast<size_t>(probes[i])];
            for (int slot = 0; slot < LightProbeOcclusion::kSlotCount; ++slot)
            {
                // Read as unsigned so that one test rejects unused slots: a channel of -1 becomes
                // 255.
                const uint8_t channel = static_cast<uint8_t>(occlusion.m_OcclusionMaskChannel[slot]);
                if (channel > 3)
                    continue;
                // Probes weighted 0.75 and 0.25 with occlusion 1 and 0.4 in the same channel add
                // up to 0.85.
                sums[channel] += weights[i] * occlusion.m_Occlusion[slot];
                marked[channel] = true;
            }
        }
    }
    // A channel no probe wrote to is reported as 1, meaning unoccluded. The marks are needed
    // because a sum of 0 can also be a real, fully occluded result.
    for (int c = 0; c < 4; ++c)
        out[c] = marked[c] ? sums[c] : 1.0f;
}

float LightProbeContext::InterpolateLightOcclusion(const LightProbeInterpolation& interpolation, int32_t bakedLightIndex) const
{
    int32_t probes[4], count = 0;
    float weights[4];
    if (bakedLightIndex < 0 || m_Occlusion == nullptr || m_Occlusion->empty() || !GetBlendedProbes(interpolation, probes, weights, count))
        return 1.0f;
    // An explicit interpolation without a probe counts as unoccluded.
    if (!interpolation.isTetrahedral && interpolation.index < 0)
        return 1.0f;
    float result = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        // A probe that does not list the light, or lies outside the array, counts as unoccluded.
        // Two probes weighted 0.5 each, one storing 0.2 and one without the light, give 0.1 + 0.5
        // = 0.6.
        float value = 1.0f;
        if (Below(probes[i], m_Occlusion->size()))
        {
            const LightProbeOcclusion& occlusion = (*m_Occlusion)[static_cast<size_t>(probes[i])];
            for (int slot = 0; slot < LightProbeOcclusion::kSlotCount; ++slot)
            {
                if (occlusion.m_ProbeOcclusionLightIndex[slot] == bakedLightIndex)
                {
                    value = occlusion.m_Occlusion[slot];
                    break;
                }
            }
        }
        result += weights[i] * value;
    }
    return result;
}

bool LightProbeContext::FindProbeInterpolation(const Vector3f& position, int32_t tetrahedronHint, LightProbeInterpolation& out) const
{
    const auto search = GetLightProbeContextHooks().findTetrahedron;
    if (m_Tetrahedra == nullptr || m_Tetrahedra->empty() || search == nullptr)
    {
        // Only the index is written on failure; the other fields keep what the caller passed in,
        // so the return value has to be checked.
        out.index = -1;
        return false;
    }
    // The hint goes in as the starting cell, and the value left after the search becomes the
    // index. A cell from an earlier lookup can serve as the next hint.
    int32_t cell = tetrahedronHint;
    search(m_ProbeData->data, position, cell, out.weights);
    out.index = cell;
    out.isTetrahedral = true;
    return true;
}

void SetExplicitProbeInterpolation(int32_t probeIndex, LightProbeInterpolation& out)
{
    // Starting from a fresh value removes the weights and the cell state of an earlier search
    // before the probe index is set.
    out = LightProbeInterpolation();
    out.index = probeIndex;
}
