#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"

// A resizable set of bits in 32-bit words; bit i lives in word i / 32. The bits
// of the last word above the bit count are always 0.
class DynamicBitset
{
public:
    explicit DynamicBitset(MemLabelId label = MemLabelId::Default) : m_Label(label) {}
    ~DynamicBitset();
    DynamicBitset(const DynamicBitset&) = delete;
    DynamicBitset& operator=(const DynamicBitset&) = delete;

    // New bits take `fill`.
    void Resize(size_t bitCount, bool fill);

    bool Test(size_t bit) const { return (m_Words[bit / 32] & Mask(bit)) != 0; }
    void Set(size_t bit) { m_Words[bit / 32] |= Mask(bit); }
    void Reset(size_t bit) { m_Words[bit / 32] &= ~Mask(bit); }
    void ClearAll();
    bool Any() const;

    size_t size() const { return m_BitCount; }
    size_t wordCount() const { return m_WordCount; }
    const uint32_t* words() const { return m_Words; }

private:
    static uint32_t Mask(size_t bit) { return 1u << (bit % 32); }

    MemLabelId m_Label;
    uint32_t* m_Words = nullptr;
    size_t m_BitCount = 0;
    size_t m_WordCount = 0;
};
