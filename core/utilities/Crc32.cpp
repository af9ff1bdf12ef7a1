/*
 * Computes CRC-32 a byte at a time from a 256-entry table built at compile time.
 */
#include "core/utilities/Crc32.h"

#include <array>

namespace
{
    constexpr std::array<uint32_t, 256> MakeTable()
    {
        std::array<uint32_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t value = i;
            // Entry 128 shifts down to 1 in seven rounds, and the eighth makes it 0xEDB88320.
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            table[i] = value;
        }
        return table;
    }

    constexpr std::array<uint32_t, 256> kTable = MakeTable();
}

// Takes and returns the unfinished value; a length of 0 returns crc unchanged.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
