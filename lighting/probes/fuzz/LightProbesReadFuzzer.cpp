// Arbitrary bytes read as LightProbes by either read (first byte even: streamed,
// odd: type-checked), then the data searched from random positions and hints
// and merged into a store. Whatever the bytes, the search must stay inside the
// data's arrays, visit no more cells than there are and give weights that are numbers,
// and the store's combined records must be numbers.
#include <cmath>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/TetrahedronSearch.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
// A position near some probe (or anywhere) from a running 32-bit state.
Vector3f NextPosition(const LightProbeData& data, uint32_t& state)
{
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const auto unit = [&] { return float(next() & 0xFFFF) / 65535.0f * 2.0f - 1.0f; };
    Vector3f base(0, 0, 0);
    if (!data.m_Positions.empty())
        base = data.m_Positions[next() % data.m_Positions.size()];
    return base + Vector3f(unit(), unit(), unit()) * float(1 + next() % 8);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* probes = static_cast<LightProbes*>(
        Object::CreateOfType(LightProbes::GetTypeInfo(), &LightProbes::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*probes, data, size);

    uint32_t state = static_cast<uint32_t>(size);
    for (size_t i = 0; i < size && i < 16; ++i)
        state = state * 31u + data[i];
    LightProbeStore store;
    store.needsRetetrahedralization = nullptr;
    store.AddLightProbes(probes);
    // Whatever the stored records hold, the shader gets numbers.
    for (const SphericalHarmonicsL2& record : store.GetSharedData()->coefficients)
    {
        for (float v : record.sh)
        {
            if (!std::isfinite(v))
                __builtin_trap();
        }
        Vector4f constants[SphericalHarmonicsL2::kShaderVectorCount];
        SphericalHarmonicsL2::GetShaderConstants(record, constants);
        for (const Vector4f& c : constants)
        {
            if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(c.w))
                __builtin_trap();
        }
    }
    for (const LightProbeOcclusion& record : store.GetSharedData()->occlusion)
    {
        for (float v : record.m_Occlusion)
        {
            if (!std::isfinite(v))
                __builtin_trap();
        }
    }
    for (const LightProbeData* searched : { &probes->GetData(), &store.GetSharedData()->data })
    {
        int32_t cell = static_cast<int32_t>(state % 7u) - 2;
        for (int i = 0; i < 24; ++i)
        {
            TetrahedronWeights weights;
            const int32_t visits = FindTetrahedron(*searched, NextPosition(*searched, state), cell, weights);
            if (size_t(visits) > searched->m_Tetrahedralization.m_Tetrahedra.size())
                __builtin_trap();
            for (float w : weights.w)
            {
                if (cell >= 0 && !std::isfinite(w))
                    __builtin_trap();
            }
        }
    }
    store.RemoveLightProbes(probes);
    Object::DestroyAndUnregister(probes);
    return 0;
}
