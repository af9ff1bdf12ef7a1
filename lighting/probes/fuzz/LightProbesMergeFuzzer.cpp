// Several LightProbes contents read from arbitrary bytes (parts split at
// "|probes|", each read as by the read fuzzer), merged into one store, removed,
// revived and merged again in an order the first byte seeds, as scenes are
// loaded and unloaded additively. After every step the combined data must be
// what the merged contents make of it: one coefficient per combined probe,
// each merged content's probe sets moved by the probes before it, the cells of
// the content the combined probes start with; and the search must stay inside
// the combined arrays.
#include <cstdint>
#include <string>
#include <vector>

#include "files/fuzz/FuzzSample.h"
#include "lighting/gi/SceneRange.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/TetrahedronSearch.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
constexpr size_t kMostContents = 4;
const std::string kSeparator = "|probes|";

uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

bool SameCells(const dynamic_array<Tetrahedron>& a, const dynamic_array<Tetrahedron>& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        for (int k = 0; k < 4; ++k)
        {
            if (a[i].indices[k] != b[i].indices[k] || a[i].neighbors[k] != b[i].neighbors[k])
            {
                return false;
            }
        }
    }
    return true;
}

// The store's combined data against the contents merged into it, in entry order.
void CheckCombined(const LightProbeStore& store, const std::vector<const LightProbes*>& merged)
{
    const LightProbeSharedData& shared = *store.GetSharedData();
    const LightProbeData& combined = shared.data;
    const dynamic_array<LightProbeStore::Entry>& entries = store.GetEntries();
    if (entries.size() != merged.size())
    {
        __builtin_trap();
    }
    size_t positions = 0, sets = 0;
    const LightProbes* first = nullptr;
    for (size_t e = 0; e < entries.size(); ++e)
    {
        const LightProbeStore::Entry& entry = entries[e];
        const LightProbeData& source = merged[e]->GetData();
        if (source.m_ProbeSets.empty())
        {
            continue;
        }
        if (entry.positionOffset != positions || entry.probeSetOffset != sets || entry.positionCount != source.m_Positions.size())
        {
            __builtin_trap();
        }
        for (size_t s = 0; s < source.m_ProbeSets.size(); ++s)
        {
            int32_t moved = source.m_ProbeSets[s].m_Offset;
            MoveStoredIndex(moved, static_cast<int64_t>(positions));
            if (combined.m_ProbeSets[sets + s].m_Offset != moved || combined.m_ProbeSets[sets + s].m_Size != source.m_ProbeSets[s].m_Size)
            {
                __builtin_trap();
            }
        }
        // A content without probes leaves the combined probes starting with the next one.
        if (positions == 0)
        {
            first = merged[e];
        }
        positions += source.m_Positions.size();
        sets += source.m_ProbeSets.size();
    }
    if (combined.m_Positions.size() != positions || combined.m_ProbeSets.size() != sets || shared.coefficients.size() != positions ||
        shared.occlusion.size() > positions)
    {
        __builtin_trap();
    }
    const dynamic_array<Tetrahedron>& cells = combined.m_Tetrahedralization.m_Tetrahedra;
    if (first != nullptr ? !SameCells(cells, first->GetData().m_Tetrahedralization.m_Tetrahedra) : !cells.empty())
    {
        __builtin_trap();
    }
    const int32_t active = store.GetActiveProbeCount();
    if (active < 0 || size_t(active) > positions)
    {
        __builtin_trap();
    }
}

void Search(const LightProbeData& data, uint32_t& state)
{
    int32_t cell = static_cast<int32_t>(Next(state) % 7u) - 2;
    for (int i = 0; i < 8; ++i)
    {
        Vector3f position(0, 0, 0);
        if (!data.m_Positions.empty())
        {
            position = data.m_Positions[Next(state) % data.m_Positions.size()];
        }
        position += Vector3f(float(Next(state) % 17) - 8.0f, float(Next(state) % 17) - 8.0f, float(Next(state) % 17) - 8.0f) * 0.25f;
        TetrahedronWeights weights;
        FindTetrahedron(data, position, cell, weights);
    }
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
    if (size < 1)
    {
        return 0;
    }
    uint32_t state = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<LightProbes*> contents;
    std::vector<Hash128> hashes;
    for (size_t start = 0; start <= input.size() && contents.size() < kMostContents;)
    {
        const size_t end = std::min(input.find(kSeparator, start), input.size());
        auto* probes = static_cast<LightProbes*>(
            Object::CreateOfType(LightProbes::GetTypeInfo(), &LightProbes::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
        ReadObjectFromFuzzInput(*probes, reinterpret_cast<const uint8_t*>(input.data()) + start, end - start);
        contents.push_back(probes);
        hashes.push_back(LightProbeStore::ComputeContentHash(*probes));
        start = end + kSeparator.size();
    }

    LightProbeStore store;
    store.needsRetetrahedralization = nullptr;
    // What the store holds, as its callers see it: adds less removes per content, and per
    // merged entry the content that made it (a content of the same hash only refreshes it).
    std::vector<int32_t> users(contents.size(), 0);
    std::vector<const LightProbes*> merged;
    const auto mergedWith = [&](const Hash128& hash) {
        for (const LightProbes* content : merged)
        {
            if (LightProbeStore::ComputeContentHash(*content) == hash)
            {
                return true;
            }
        }
        return false;
    };
    for (int step = 0; step < 12; ++step)
    {
        const size_t k = step < int(contents.size()) ? size_t(step) : Next(state) % contents.size();
        const uint32_t action = step < int(contents.size()) ? 0 : Next(state) % 8;
        if (action == 7)
        {
            store.Clear();
            merged.clear();
            users.assign(users.size(), 0);
        }
        else if (action >= 4 && users[k] > 0)
        {
            store.RemoveLightProbes(contents[k]);
            --users[k];
        }
        else
        {
            if (!mergedWith(hashes[k]))
            {
                merged.push_back(contents[k]);
            }
            store.AddLightProbes(contents[k]);
            ++users[k];
        }
        CheckCombined(store, merged);
        Search(store.GetSharedData()->data, state);
    }
    for (LightProbes* probes : contents)
    {
        Object::DestroyAndUnregister(probes);
    }
    return 0;
}
