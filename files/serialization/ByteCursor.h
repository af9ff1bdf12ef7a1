#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/strings/DynamicArray.h"

// Reads little-endian values from a byte range with bounds checks: a read past
// the end yields zeros and leaves the cursor failed for good. Used to parse the
// headers and directories of stored files.
class ByteCursor
{
public:
    ByteCursor(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    template<class T>
    T Read()
    {
        T value{};
        ReadBytes(&value, sizeof(T));
        return value;
    }
    bool ReadBytes(void* destination, size_t count)
    {
        if (m_Failed || count > m_Size - m_Position)
        {
            m_Failed = true;
            std::memset(destination, 0, count);
            return false;
        }
        if (count != 0)
            std::memcpy(destination, m_Data + m_Position, count);
        m_Position += count;
        return true;
    }
    // A pointer to `count` bytes in place, or null (and failed).
    const uint8_t* Take(size_t count)
    {
        if (m_Failed || count > m_Size - m_Position)
        {
            m_Failed = true;
            return nullptr;
        }
        const uint8_t* at = m_Data + m_Position;
        m_Position += count;
        return at;
    }
    // True when `count` items of `itemSize` bytes can still be in the range.
    bool CanHold(uint64_t count, size_t itemSize) const { return !m_Failed && count <= (m_Size - m_Position) / itemSize; }

    size_t Position() const { return m_Position; }
    size_t Remaining() const { return m_Size - m_Position; }
    bool Failed() const { return m_Failed; }
    void Fail() { m_Failed = true; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
    bool m_Failed = false;
};

// Appends little-endian values to a byte array.
class ByteAppender
{
public:
    explicit ByteAppender(dynamic_array<uint8_t>& out) : m_Out(out) {}

    template<class T>
    void Write(const T& value) { WriteBytes(&value, sizeof(T)); }
    void WriteBytes(const void* data, size_t count)
    {
        const size_t at = m_Out.size();
        m_Out.resize_uninitialized(at + count);
        if (count != 0)
            std::memcpy(m_Out.data() + at, data, count);
    }
    void PadTo(size_t alignment)
    {
        while (m_Out.size() % alignment != 0)
            Write<uint8_t>(0);
    }
    size_t Size() const { return m_Out.size(); }

private:
    dynamic_array<uint8_t>& m_Out;
};
