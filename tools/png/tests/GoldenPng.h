#pragma once
// Golden frames of the tools' tests, stored as RGB PNG files so that any image
// viewer shows them: packed RGB pixels at most 1 apart per channel. With
// VISTREL_UPDATE_GOLDEN=1 the file is written instead, and the test fails.

#include <cstdint>
#include <filesystem>
#include <vector>

void expectGoldenPng(const std::vector<uint8_t>& rgb, int width, int height, const std::filesystem::path& path);
// An RGBA frame (4 bytes a pixel) against an RGB golden image: every pixel
// must be opaque, and the colours are compared as above.
void expectOpaqueGoldenPng(const uint8_t* rgba, int width, int height, const std::filesystem::path& path);
