// Writes the seed corpus of the LightProbes reader: sound tetrahedralizations and
// one damaged copy per check the load makes, each for both reads.
// Run: lighting_probes_fuzz_seeds <source folder>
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
    StopObjectModel();
    return ok ? 0 : 1;
}
