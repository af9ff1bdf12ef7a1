#pragma once

#include <cstddef>

// Standard-alphabet Base64. NUL, tab, line feed, vertical tab, form feed,
// carriage return and space are skipped anywhere; '=' ends the current group
// of four; any other byte fails the whole decode with 0.

// Bytes written; 0 for empty or invalid text or a buffer too small for the
// result. A null text yields the size estimate length * 3 / 4 + 3, a null or
// empty buffer the exact decoded size.
size_t DecodeBase64(const char* text, size_t length, void* buffer, size_t bufferSize);
size_t GetBase64DecodedSize(const char* text, size_t length);
