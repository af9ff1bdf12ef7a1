#pragma once

#include <cstddef>
#include <cstdint>

// The reflected CRC-32 of zlib and PNG (polynomial 0xEDB88320). Updates may be
// chained over pieces: Crc32Finish(Crc32Update(Crc32Begin(), data, n)).
inline uint32_t Crc32Begin() { return 0xFFFFFFFFu; }
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
inline uint32_t Crc32Finish(uint32_t crc) { return ~crc; }
