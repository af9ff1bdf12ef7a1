#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Elements that take no stored bytes (a class with no serialized fields)
// cannot be held against the bytes left, yet each still costs memory once
// read. One read of an object allows as many of them in all as the object has
// bytes, or kLeastAllowance when that is more, so a forged count, however
// its arrays nest, makes no more of them than the data could hold plus a
// constant per object. The constant stays small: every object of a file, and
// every managed reference object, is read with an allowance of its own.
class ElementsWithoutBytes
{
public:
    static constexpr uint64_t kLeastAllowance = 1024;

    void Reset(size_t objectSize) { m_Left = std::max<uint64_t>(objectSize, kLeastAllowance); }
    // False when `count` more would pass the allowance.
    bool Take(uint64_t count)
    {
        if (count > m_Left)
            return false;
        m_Left -= count;
        return true;
    }

private:
    uint64_t m_Left = kLeastAllowance;
};
