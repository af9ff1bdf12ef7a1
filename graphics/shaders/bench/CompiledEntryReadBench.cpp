// Reading a compiled variant entry that declares many structures, each with one
// member: the read must stay linear in their count ("BigO" near oN, with a small
// RMS), as a crafted entry, grown from a few compressed bytes, may hold any number.

#include <benchmark/benchmark.h>

#include <string>

#include "graphics/shaders/CompiledSubProgramReader.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/tests/CompiledEntryWriter.h"

namespace
{
// Block 0 holds no constant buffer, so its structures' members join the loose
// parameters; block 1's join the structures of its buffer.
std::vector<uint8_t> EntryOfStructures(int structures, int block)
{
    CompiledEntry entry;
    entry.blocks.resize(2);
    entry.blocks[1].name = "CB";
    for (int i = 0; i < structures; ++i)
        entry.blocks[block].structs.push_back({ "S" + std::to_string(i), 0, 1, 16, { { "x", 0, 1, 4, 0, 0, 0 } } });
    return entry.Encode();
}

void ReadEntryOfStructures(benchmark::State& state, int block)
{
    const int structures = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bytes = EntryOfStructures(structures, block);
    LocalKeywordSpace space(MemLabelId::Shader);
    for (auto _ : state)
    {
        uint32_t codeOffset = 0;
        SerializedSubProgram* record = ReadCompiledSubProgram(bytes.data(), bytes.data() + bytes.size(), codeOffset, space, MemLabelId::TempAlloc);
        if (record == nullptr)
            return state.SkipWithError("entry refused");
        DestroyCompiledSubProgram(record, MemLabelId::TempAlloc);
    }
    state.SetComplexityN(structures);
}

void BM_ReadLooseStructureMembers(benchmark::State& state) { ReadEntryOfStructures(state, 0); }
void BM_ReadBufferStructureMembers(benchmark::State& state) { ReadEntryOfStructures(state, 1); }
} // namespace

BENCHMARK(BM_ReadLooseStructureMembers)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadBufferStructureMembers)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
