#pragma once

#include <cstddef>
#include <cstdint>

// A fuzz input read as a script: bytes and 16-bit little-endian words, zeros past its end.
class ByteInput
{
public:
    ByteInput(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    uint32_t Word()
    {
        const uint32_t low = Byte();
        return low | (uint32_t(Byte()) << 8);
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};
