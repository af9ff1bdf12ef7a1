#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

class ShaderKeywordSpace;

// A bit set over the indices of a global keyword space: keyword i is bit i % 64
// of word i / 64. Unguarded: its owner serialises access, or goes through the
// space's guarded operations.
class ShaderKeywordSet
{
public:
    // Sized to the space's current keyword count (0 bits without a space).
    ShaderKeywordSet(ShaderKeywordSpace* space, MemLabelId label);
    // Takes the source's label.
    ShaderKeywordSet(const ShaderKeywordSet& other);
    // Keeps this set's label.
    ShaderKeywordSet& operator=(const ShaderKeywordSet& other);

    // New words are clear, and so are bits above a smaller count in the last kept word.
    void Resize(uint64_t bitCount);
    // Grows (never shrinks) so that `index` is covered.
    void EnsureBit(uint64_t index);

    // Unchecked: the index must be below the bit count.
    void Enable(uint64_t index) { m_Words[index / 64] |= Bit(index); }
    void Disable(uint64_t index) { m_Words[index / 64] &= ~Bit(index); }
    void Set(uint64_t index, bool on) { on ? Enable(index) : Disable(index); }
    bool IsEnabled(uint64_t index) const { return (m_Words[index / 64] & Bit(index)) != 0; }
    void ClearMask(uint64_t wordIndex, uint64_t mask) { m_Words[wordIndex] &= ~mask; }

    // True when the bit counts or any word differ.
    static bool NotEqual(const ShaderKeywordSet& a, const ShaderKeywordSet& b);
    friend bool operator==(const ShaderKeywordSet& a, const ShaderKeywordSet& b) { return !NotEqual(a, b); }

    ShaderKeywordSpace* GetSpace() const { return m_Space; }
    uint64_t GetBitCount() const { return m_BitCount; }
    uint64_t GetWordCount() const { return m_Words.size(); }
    const uint64_t* GetWords() const { return m_Words.data(); }
    MemLabelId GetMemoryLabel() const { return m_Words.get_memory_label(); }

    // The set bits of a word array in ascending order.
    class BitIterator
    {
    public:
        BitIterator(const uint64_t* words, uint64_t wordCount);
        explicit BitIterator(const ShaderKeywordSet& set) : BitIterator(set.GetWords(), set.GetWordCount()) {}
        // The next set index, -1 after the last.
        int64_t Next();

    private:
        const uint64_t* m_Words;
        uint64_t m_WordCount;
        uint64_t m_WordIndex;
        uint64_t m_Remaining;
    };

private:
    static uint64_t Bit(uint64_t index) { return uint64_t{1} << (index % 64); }

    dynamic_array<uint64_t> m_Words;
    ShaderKeywordSpace* m_Space;
    uint64_t m_BitCount;
};
