#pragma once
// Golden-image checks of rendering tests: RGBA8 pixels against a file of raw
// pixels, at most 1 apart per channel. With VISTREL_UPDATE_GOLDEN=1 the file
// is written instead, and the test fails.

#include <cstdint>
#include <filesystem>
#include <vector>

void expectGolden(const std::vector<uint32_t>& pixels, const std::filesystem::path& path);
