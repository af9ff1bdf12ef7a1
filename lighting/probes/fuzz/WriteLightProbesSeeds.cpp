// Writes the seed corpus of the LightProbes reader: sound tetrahedralizations and
// one damaged copy per check the load makes, and damage the load lets through (a probe
// that is no number, records that are none, cells linked in a ring), each for both reads.
// Run: lighting_probes_fuzz_seeds <source folder>
#include <cmath>
#include <functional>
#include <string>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/tests/LightProbeTestData.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
bool Save(const std::string& folder, const std::string& name, const LightProbeData& data,
          const std::function<void(LightProbes&)>& damage = nullptr)
{
    LightProbes& probes = LightProbeTestData::NewLightProbes();
    LightProbeTestData::Fill(probes, data, 1, 0.5f);
    probes.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ Hash128(), 0 });
    if (damage)
        damage(probes);
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    probes.TransferStreamedWrite(write);
    const bool ok = write.EndWriting() && WriteReadPassSeeds(folder, name, bytes.data(), bytes.size());
    Object::DestroyAndUnregister(&probes);
    return ok;
}

Tetrahedron& Cell(LightProbes& probes, size_t i)
{
    return probes.GetData().m_Tetrahedralization.m_Tetrahedra[i];
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "lighting/probes/fuzz/corpus/lighting_probes_read_fuzzer");
    if (folder.empty())
        return 2;
    StartObjectModel();
    const LightProbeData simplex = LightProbeTestData::MakeSimplex();
    bool ok = Save(folder, "simplex", simplex);
    ok = Save(folder, "grid", LightProbeTestData::MakeGrid(2)) && ok;
    ok = Save(folder, "empty", LightProbeData()) && ok;
    ok = Save(folder, "damaged-neighbour", simplex, [](LightProbes& p) { Cell(p, 1).neighbors[2] = 40; }) && ok;
    ok = Save(folder, "damaged-vertex", simplex, [](LightProbes& p) { Cell(p, 0).indices[1] = 9; }) && ok;
    ok = Save(folder, "damaged-hull-ray", simplex, [](LightProbes& p) { p.GetData().m_Tetrahedralization.m_HullRays.pop_back(); }) && ok;
    ok = Save(folder, "quadratic-outer", simplex, [](LightProbes& p) { Cell(p, 2).indices[3] = -2; }) && ok;
    // The grid's middle probe, a corner of all the cells around it.
    ok = Save(folder, "nan-probe", LightProbeTestData::MakeGrid(2), [](LightProbes& p) { p.GetData().m_Positions[13].x = std::nanf(""); }) && ok;
    ok = Save(folder, "nan-records", simplex, [](LightProbes& p) {
        dynamic_array<SphericalHarmonicsL2> coefficients(p.GetBakedCoefficients());
        coefficients[1].sh[4] = std::nanf("");
        p.SetBakedCoefficients(coefficients.data(), coefficients.size());
        p.GetBakedLightOcclusion()[2].m_Occlusion[0] = -INFINITY;
    }) && ok;
    ok = Save(folder, "ring", LightProbeTestData::MakeGrid(2), [](LightProbes& p) {
        for (int k = 0; k < 4; ++k)
            Cell(p, 0).neighbors[k] = 1, Cell(p, 1).neighbors[k] = 2, Cell(p, 2).neighbors[k] = 0;
    }) && ok;
    StopObjectModel();
    return ok ? 0 : 1;
}
