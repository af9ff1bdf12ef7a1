#pragma once
// Reading the description's outside files (images, GLSL).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// `relative` under `folder` with every link in it followed, or empty when that
// leads out of `folder`: a link beside the description may point anywhere.
std::filesystem::path ResolveInsideFolder(const std::filesystem::path& folder, const std::string& relative);

// The bytes of a regular file of at most `maximumSize` bytes; false for
// anything else, a larger file refused before it is read.
bool ReadSourceFile(const std::filesystem::path& path, std::uintmax_t maximumSize, std::vector<uint8_t>& bytes);
