#pragma once

#include <cstdint>
#include <cstring>

// Reverses the bytes of a 2, 4 or 8-byte value in place; other sizes are left alone.
template<class T>
inline void SwapEndianBytes(T& value)
{
    if constexpr (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
        {
            const unsigned char t = bytes[i];
            bytes[i] = bytes[sizeof(T) - 1 - i];
            bytes[sizeof(T) - 1 - i] = t;
        }
        std::memcpy(&value, bytes, sizeof(T));
    }
}
