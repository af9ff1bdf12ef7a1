#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "files/serialization/CachedReader.h"

// Elements that take no stored bytes (a class with no serialized fields)
// cannot be held against the bytes left, yet each still costs memory once
// read. One read of an object allows as many of them in all as the object has
// bytes, or kLeastAllowance when that is more, so a forged count, however
// its arrays nest, makes no more of them than the data could hold plus a
// constant per object. The constant stays small: every object of a file, and
// every managed reference object, is read with an allowance of its own.
//
// A source may claim bytes it never delivers, and reading these elements
// reads nothing that would find out: so they are held, too, to the bytes read
// so far plus kBeyondRead. A count is read just before it is taken, so the
// cursor lies within bytes the source has delivered; the furthest such cursor
// counts, as a class may ask for its fields in another order than stored.
class ElementsWithoutBytes
{
public:
    static constexpr uint64_t kLeastAllowance = 1024;
    // More than any real object holds ahead of the bytes read to reach them.
    static constexpr uint64_t kBeyondRead = uint64_t(1) << 20;

    ElementsWithoutBytes() = default;
    // A copy belongs to another reader's cursor: it counts as having read nothing.
    ElementsWithoutBytes(const ElementsWithoutBytes& other) : m_Claimed(other.m_Claimed), m_Taken(other.m_Taken) {}
    ElementsWithoutBytes& operator=(const ElementsWithoutBytes& other)
    {
        m_Reader = nullptr;
        m_Claimed = other.m_Claimed;
        m_Taken = other.m_Taken;
        m_Reached = 0;
        return *this;
    }

    void Reset(const CachedReader& reader)
    {
        m_Reader = &reader;
        m_Claimed = std::max<uint64_t>(reader.GetRangeEnd() - reader.GetRangeStart(), kLeastAllowance);
        m_Taken = 0;
        m_Reached = 0;
    }
    // False when `count` more would pass the allowance.
    bool Take(uint64_t count)
    {
        m_Reached = std::max(m_Reached, ReadSoFar());
        const uint64_t allowance = std::min(m_Claimed, std::max(m_Reached + kBeyondRead, kLeastAllowance));
        if (m_Taken > allowance || count > allowance - m_Taken)
            return false;
        m_Taken += count;
        return true;
    }

private:
    // A reader in error may report its cursor at the end of the range.
    uint64_t ReadSoFar() const
    {
        if (m_Reader == nullptr || m_Reader->HasError())
            return 0;
        return m_Reader->GetPosition() - m_Reader->GetRangeStart();
    }

    const CachedReader* m_Reader = nullptr;
    uint64_t m_Claimed = kLeastAllowance;
    uint64_t m_Taken = 0;
    uint64_t m_Reached = 0;
};
