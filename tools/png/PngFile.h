#pragma once
// 8-bit RGB PNG files, as the tools write frames and read them back.

#include <cstdint>
#include <string>
#include <vector>

// `rgb` holds `height` rows of `width` * 3 bytes. False with `error` set when
// the file cannot be written.
bool WritePackedRgbPng(const std::string& path, const uint8_t* rgb, int width, int height, std::string& error);

// BGRA pixels, rows `stride` bytes apart, written as RGB: alpha is dropped.
bool WriteRgbPng(const std::string& path, const uint8_t* bgra, int width, int height, int stride, std::string& error);

struct DecodedPng
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // empty when the file does not decode
    std::string error;         // why it did not
};

// The most pixels ReadRgbPng decodes: a header asking for more is refused
// before anything is allocated for it.
constexpr uint64_t kMaxReadPngPixels = uint64_t(1) << 26;

// Any PNG of at most kMaxReadPngPixels pixels, converted to packed 8-bit RGB;
// levels of a file that names no colour space are taken as sRGB at any depth.
// Its text chunks are not read.
DecodedPng ReadRgbPng(const std::string& path);
