#pragma once
// Reading the description's outside files (images, GLSL).

#include <cstdint>
#include <filesystem>
#include <vector>

// The bytes of a regular file of at most `maximumSize` bytes; false for
// anything else, a larger file refused before it is read.
bool ReadSourceFile(const std::filesystem::path& path, std::uintmax_t maximumSize, std::vector<uint8_t>& bytes);
