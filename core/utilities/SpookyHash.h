#pragma once

#include <cstddef>
#include <cstdint>

// SpookyHash V2, 128-bit form. seed1 and seed2 are the seeds on entry and
// receive the two halves of the hash, so repeated calls chain their inputs.
void SpookyHash128(const void* data, size_t length, uint64_t& seed1, uint64_t& seed2);

// The path for messages shorter than 192 bytes; SpookyHash128 picks it itself.
void SpookyHashShort(const void* data, size_t length, uint64_t& seed1, uint64_t& seed2);
