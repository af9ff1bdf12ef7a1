// Writes the seed corpus of the compiled sub-program reader's fuzz target:
// entries of each format version the reader tells apart, with every kind of
// block, structure and resource, plus a few cut short.
// Run: graphics_compiled_subprogram_fuzz_seeds <source folder>
#include <cstdio>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "graphics/shaders/tests/CompiledEntryWriter.h"

namespace
{
CompiledEntry FullEntry(uint32_t version)
{
    CompiledEntry entry;
    entry.version = version;
    entry.programType = 24;
    entry.keywords = {"FOG_ON", "UNKNOWN"};
    entry.keywords2 = {"SKIN"};
    entry.code = {'v', 'o', 'i', 'd', ' ', 'm', 'a', 'i', 'n'};
    entry.sourceMapBits = 0x9;
    entry.bindings = {{0, 13}, {3, 14}, {3, 14}, {7, 0xFFFFFFFFu}};
    entry.blocks = {{"", 0, {{"_Tint", 0, 1, 4, 0, 0, 0}}, {}},
                    {"PerDraw", 1000, {{"_World", 0, 4, 4, 1, 0, 0}}, {{"Light", 64, 2, 32, {{"color", 0, 1, 4, 0, 0, 0}}}}}};
    entry.resources = {{"_MainTex", 0, 1, 0xFFFFFF02u, 5}, {"PerDraw", 1, 0, 0, 0}, {"_Items", 2, 3, 0, 0},
                       {"_Out", 3, 1, 2, 0},              {"", 4, 1, 9, 0},          {"_Odd", 7, 0, 0, 0}};
    return entry;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/shaders/fuzz/corpus/graphics_compiled_subprogram_fuzzer");
    if (folder.empty())
        return 2;
    bool ok = true;
    for (uint32_t version : {201609010u, 201703280u, 201708220u, 201802150u, 201806140u, 202101010u})
    {
        const std::vector<uint8_t> bytes = FullEntry(version).Encode();
        ok = WriteSeedFile(folder, "full-" + std::to_string(version), bytes.data(), bytes.size()) && ok;
        if (version == 201806140u)
            ok = WriteSeedFile(folder, "cut-" + std::to_string(version), bytes.data(), bytes.size() / 2) && ok;
    }
    const std::vector<uint8_t> empty = CompiledEntry().Encode();
    ok = WriteSeedFile(folder, "empty", empty.data(), empty.size()) && ok;
    return ok ? 0 : 1;
}
