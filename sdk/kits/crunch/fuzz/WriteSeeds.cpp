// Writes the seed corpus of the Crunch unpack fuzz target with the kit's own writer.
// Run: crunch_fuzz_seeds <source folder>
#include <cstdint>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "sdk/kits/crunch/CrunchWriter.h"

namespace
{
// Blocks numbered so that a level or face read from the wrong place shows.
std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "sdk/kits/crunch/fuzz/corpus/crunch_unpack_fuzz");
    if (folder.empty())
        return 2;
    struct Seed
    {
        const char* name;
        uint32_t format, width, height, levels, faces;
        size_t blockBytes;
        uint8_t marker;
    };
    const Seed seeds[] = {
        {"dxt1_5x3_two_levels", 0, 5, 3, 2, 1, 3 * 8, 1},
        {"etc1_cube_8x4_two_levels", 10, 8, 4, 2, 6, 3 * 6 * 8, 1},
        {"dxt5_16x16_five_levels", 2, 16, 16, 5, 1, (16 + 4 + 1 + 1 + 1) * 16, 1},
        {"etc2a_260x4_one_level", 12, 260, 4, 1, 1, 65 * 16, 1},
        {"dxn_older_container", 9, 4, 4, 1, 1, 8, 0},
        {"dxt1_last_block_cut", 0, 8, 8, 1, 1, 4 * 8 - 1, 1},
    };
    bool ok = true;
    for (const Seed& seed : seeds)
    {
        const std::vector<uint8_t> container =
            WriteCrunchContainer(seed.format, seed.width, seed.height, seed.levels, seed.faces, Counting(seed.blockBytes), seed.marker);
        ok = WriteSeedFile(folder, seed.name, container.data(), container.size()) && ok;
    }
    return ok ? 0 : 1;
}
