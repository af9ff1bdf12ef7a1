#pragma once
// Writes BGRA pixels as an 8-bit RGB PNG.

#include <cstdint>
#include <string>

// `stride` is the distance between rows in bytes. False with `error` set when
// the file cannot be written.
bool WriteRgbPng(const std::string& path, const uint8_t* bgra, int width, int height, int stride, std::string& error);
