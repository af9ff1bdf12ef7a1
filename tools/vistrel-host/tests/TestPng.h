#pragma once
// Reads a PNG back for the tests, as 8-bit RGB.

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPng
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // empty when the file does not decode
};

DecodedPng ReadRgbPng(const std::string& path);
