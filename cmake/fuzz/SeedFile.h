#pragma once

// How the seed-writing programs store a seed: folders made as needed, the bytes
// written whole, or a line naming the file that could not be written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The corpus folder `relative` under the source folder that is the program's one
// argument; empty, with the usage printed, for any other arguments.
inline std::string CorpusFolderFromArguments(int argc, char** argv, const char* relative)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return {};
    }
    return std::string(argv[1]) + "/" + relative;
}

inline bool WriteSeedFile(const std::filesystem::path& folder, const std::string& name, const void* data, size_t size)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path path = folder / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)))
        return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

// The seeds of a reader fuzz target: the stored bytes behind a first byte that
// picks the read, 0 the streamed one (".streamed"), 1 the type-checked one
// (".checked"), from `firstPass` on.
inline bool WriteReadPassSeeds(const std::filesystem::path& folder, const std::string& name, const uint8_t* bytes, size_t size,
                               uint8_t firstPass = 0)
{
    bool ok = true;
    for (uint8_t pass = firstPass; pass <= 1; ++pass)
    {
        std::vector<uint8_t> seed(1, pass);
        seed.insert(seed.end(), bytes, bytes + size);
        ok = WriteSeedFile(folder, name + (pass == 0 ? ".streamed" : ".checked"), seed.data(), seed.size()) && ok;
    }
    return ok;
}
