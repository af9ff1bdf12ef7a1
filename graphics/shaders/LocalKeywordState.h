#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "graphics/shaders/ShaderKeywordSet.h"

class LocalKeywordSpace;

// Local keyword indices are 16-bit; this one means "no keyword".
constexpr uint16_t kInvalidLocalKeyword = 0xFFFF;

// A bit set over the indices of one local keyword space: local index i is bit
// i % 64 of word i / 64. Up to 128 bits live in place; more on a 16-byte aligned
// block under the state's label. Bits at or above the bit count are always 0.
// Unguarded: the owner serialises access.
class LocalKeywordState
{
public:
    // Empty, without a space.
    LocalKeywordState() : LocalKeywordState(MemLabelId::Shader) {}
    explicit LocalKeywordState(MemLabelId label);
    // Sized to the space's keyword count (plus `extra`), all clear.
    LocalKeywordState(const LocalKeywordSpace& space, MemLabelId label);
    LocalKeywordState(const LocalKeywordSpace& space, uint64_t extra, MemLabelId label);
    LocalKeywordState(const LocalKeywordState& other) : LocalKeywordState(other, other.m_Label) {}
    LocalKeywordState(const LocalKeywordState& other, MemLabelId label);
    // The source is left empty, without a space.
    LocalKeywordState(LocalKeywordState&& other) noexcept;
    // Takes the source's label as well.
    LocalKeywordState& operator=(const LocalKeywordState& other);
    LocalKeywordState& operator=(LocalKeywordState&& other) noexcept;
    ~LocalKeywordState() { FreeHeapWords(); }

    // Frees the storage; 0 bits.
    void Reset();
    // Growing keeps every bit and clears the new ones; shrinking drops the bits at and above `bitCount`.
    void Resize(uint64_t bitCount);
    // Belongs to `space` from now on, sized to its keyword count, all clear.
    void Rebind(const LocalKeywordSpace* space);
    // Sized to the space's keyword count; the state keeps its own space pointer.
    void ResizeToSpace(const LocalKeywordSpace& space);

    // Unchecked: the index must be below the bit count.
    void Enable(uint16_t index) { Words()[index / 64] |= Bit(index); }
    void Set(uint16_t index, bool on);
    bool IsEnabled(uint16_t index) const { return (Words()[index / 64] & Bit(index)) != 0; }
    void SetAll();
    void ClearAll();

    // Word-wise over this state's words.
    void And(const LocalKeywordState& other);
    void Or(const LocalKeywordState& other);
    uint32_t PopCount() const;
    // Equal bit counts and equal bits.
    bool Equals(const LocalKeywordState& other) const;
    bool NotEquals(const LocalKeywordState& other) const { return !Equals(other); }
    friend bool operator==(const LocalKeywordState& a, const LocalKeywordState& b) { return a.Equals(b); }

    // How well a compiled variant's keywords suit the wanted ones (this state):
    // one point per shared keyword, minus 16 per keyword only the candidate has.
    int32_t MatchScore(const LocalKeywordState& candidate) const;

    const LocalKeywordSpace* GetSpace() const { return m_Space; }
    uint64_t GetBitCount() const { return m_BitCount; }
    uint64_t GetWordCount() const { return WordsFor(m_BitCount); }
    const uint64_t* GetWords() const { return Words(); }
    MemLabelId GetMemoryLabel() const { return m_Label; }

    // Ascending local indices of the set bits.
    class BitIterator
    {
    public:
        explicit BitIterator(const LocalKeywordState& state);
        // The next set index, kInvalidLocalKeyword after the last.
        uint16_t Next();

    private:
        ShaderKeywordSet::BitIterator m_Bits;
    };

private:
    static constexpr uint64_t kInlineWords = 2;
    static uint64_t WordsFor(uint64_t bitCount) { return (bitCount + 63) / 64; }
    static uint64_t Bit(uint16_t index) { return uint64_t{1} << (index % 64); }
    static bool IsHeap(uint64_t wordCount) { return wordCount > kInlineWords; }

    uint64_t* Words() { return IsHeap(GetWordCount()) ? m_Heap : m_Inline; }
    const uint64_t* Words() const { return IsHeap(GetWordCount()) ? m_Heap : m_Inline; }
    void FreeHeapWords();
    void CopyFrom(const LocalKeywordState& other);
    void TakeFrom(LocalKeywordState& other);
    // Clears the bits at and above the bit count in the last word.
    void ClearTail();

    MemLabelId m_Label;
    union
    {
        uint64_t m_Inline[kInlineWords];
        uint64_t* m_Heap;
    };
    const LocalKeywordSpace* m_Space;
    uint64_t m_BitCount;
};
