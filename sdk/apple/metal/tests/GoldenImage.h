#pragma once
// Golden-image checks of rendering tests: RGBA8 pixels against a file of raw
// pixels, at most 1 apart per channel. With VISTREL_UPDATE_GOLDEN=1 the file
// is written instead, and the test fails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

void expectGolden(const std::vector<uint32_t>& pixels, const std::filesystem::path& path);

// The golden file `name` in the "golden" folder beside `sourceFile` (a test's
// __FILE__), whatever the working directory the test runs in.
std::filesystem::path goldenBeside(const char* sourceFile, const std::string& name);

// True when VISTREL_UPDATE_GOLDEN=1 asks the tests to rewrite their golden files.
bool isUpdatingGolden();

// The pixels of `channels` bytes each where two images differ by more than 1 in some channel.
size_t countPixelsApart(const uint8_t* a, const uint8_t* b, size_t pixelCount, int channels);
