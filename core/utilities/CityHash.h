#pragma once

#include <cstddef>
#include <cstdint>

// CityHash64 of the 1.1 family: the 64-bit hash of length bytes.
uint64_t CityHash64(const void* data, size_t length);

// The seeded form: the 128-to-64 mix of (CityHash64(data) - k2, seed). Chains
// keys made of several strings, each call seeded by the previous hash.
uint64_t CityHash64WithSeed(const void* data, size_t length, uint64_t seed);
