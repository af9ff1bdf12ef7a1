#pragma once

// How the seed-writing programs store a seed: folders made as needed, the bytes
// written whole, or a line naming the file that could not be written.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
