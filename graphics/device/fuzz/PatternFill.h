#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// bytes[i] = i * step + seed. The pattern repeats every 256 bytes, so the rest
// is copied from the first 256: the fuzz build traces each compare of a byte
// loop, and filling megabytes that way took most of a slow target's run.
inline void FillPattern(uint8_t* bytes, size_t size, uint32_t step, uint8_t seed)
{
    const size_t head = std::min<size_t>(size, 256);
    for (size_t i = 0; i < head; ++i)
        bytes[i] = static_cast<uint8_t>(i * step + seed);
    for (size_t done = head; done < size;)
    {
        const size_t count = std::min(done, size - done);
        std::memcpy(bytes + done, bytes, count);
        done += count;
    }
}
