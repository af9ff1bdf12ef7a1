/*
 * Stores the bits in whole 64-bit words and moves them between two inline words and a heap block
 * as the bit count crosses 128. The bit count alone tells which member of the union is live, so
 * storage is read or freed while the old count still stands, and the count changes only with the
 * storage that fits it. Copying, moving, resizing and rebinding all rest on that order. The
 * word-wise operations in turn rely on the unused high bits of the last word being 0, which
 * ClearTail restores wherever an operation could set them.
 */
#include "graphics/shaders/LocalKeywordState.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/LocalKeywordSpace.h"

namespace
{
    constexpr size_t kHeapAlignment = 16;
}

LocalKeywordState::LocalKeywordState(MemLabelId label) : m_Label(label), m_Inline{0, 0}, m_Space(nullptr), m_BitCount(0)
{
}

LocalKeywordState::LocalKeywordState(const LocalKeywordSpace& space, MemLabelId label) : LocalKeywordState(space, 0, label)
{
}

LocalKeywordState::LocalKeywordState(const LocalKeywordSpace& space, uint64_t extra, MemLabelId label) : LocalKeywordState(label)
{
    m_Space = &space;
    // The delegated constructor left 0 bits and zeroed inline words, so this growth yields only
    // clear bits.
    Resize(space.GetKeywordCount() + extra);
}

LocalKeywordState::LocalKeywordState(const LocalKeywordState& other, MemLabelId label) : LocalKeywordState(label)
{
    CopyFrom(other);
}

LocalKeywordState::LocalKeywordState(LocalKeywordState&& other) noexcept : LocalKeywordState(other.m_Label)
{
    TakeFrom(other);
}

LocalKeywordState& LocalKeywordState::operator=(const LocalKeywordState& other)
{
    if (&other == this)
        return *this;
    // The old block must go back under the label it was allocated with, so it is freed before the
    // label is replaced.
    FreeHeapWords();
    m_Label = other.m_Label;
    CopyFrom(other);
    return *this;
}

LocalKeywordState& LocalKeywordState::operator=(LocalKeywordState&& other) noexcept
{
    if (&other == this)
        return *this;
    FreeHeapWords();
    m_Label = other.m_Label;
    TakeFrom(other);
    return *this;
}

// Overwrites the storage without freeing it: the caller must hold no heap block at this point.
void LocalKeywordState::CopyFrom(const LocalKeywordState& other)
{
    m_Space = other.m_Space;
    m_BitCount = other.m_BitCount;
    const uint64_t wordCount = GetWordCount();
    if (IsHeap(wordCount))
        m_Heap = static_cast<uint64_t*>(VISTREL_MALLOC_ALIGNED(m_Label, wordCount * sizeof(uint64_t), kHeapAlignment));
    else
        m_Inline[0] = m_Inline[1] = 0;
    std::memcpy(Words(), other.Words(), wordCount * sizeof(uint64_t));
}

void LocalKeywordState::TakeFrom(LocalKeywordState& other)
{
    m_Space = other.m_Space;
    m_BitCount = other.m_BitCount;
    m_Inline[0] = other.m_Inline[0];
    m_Inline[1] = other.m_Inline[1];
    if (IsHeap(GetWordCount()))
        m_Heap = other.m_Heap;
    // With a count of 0 the source no longer counts as heap-backed, so its destructor leaves the
    // block to the new owner.
    other.m_Space = nullptr;
    other.m_BitCount = 0;
    other.m_Inline[0] = other.m_Inline[1] = 0;
}

// Leaves the count and the pointer as they were; callers must replace both before the words are
// used again.
void LocalKeywordState::FreeHeapWords()
{
    if (IsHeap(GetWordCount()))
        VISTREL_FREE(m_Label, m_Heap);
}

void LocalKeywordState::Reset()
{
    FreeHeapWords();
    m_BitCount = 0;
    m_Inline[0] = m_Inline[1] = 0;
}

void LocalKeywordState::Resize(uint64_t bitCount)
{
    const uint64_t oldBitCount = m_BitCount;
    if (bitCount == oldBitCount)
        return;
    const uint64_t oldWords = WordsFor(oldBitCount);
    const uint64_t newWords = WordsFor(bitCount);
    // Going from 100 to 130 bits needs 3 words instead of 2 and allocates; going from 130 to 180
    // stays at 3 words and only the count changes.
    if (IsHeap(newWords) && newWords != oldWords)
    {
        uint64_t* block = static_cast<uint64_t*>(VISTREL_MALLOC_ALIGNED(m_Label, newWords * sizeof(uint64_t), kHeapAlignment));
        const uint64_t kept = std::min(oldWords, newWords);
        std::memcpy(block, Words(), kept * sizeof(uint64_t));
        std::memset(block + kept, 0, (newWords - kept) * sizeof(uint64_t));
        // Frees by the old count, and only after the copy; the new pointer is stored last because
        // it overlays the first inline word.
        FreeHeapWords();
        m_Heap = block;
    }
    else if (!IsHeap(newWords) && newWords < oldWords)
    {
        // Words beyond the count stay 0 in place, so that growing in place needs no clearing.
        uint64_t kept[kInlineWords] = {0, 0};
        // The words pass through a local array because writing the inline words directly would
        // overwrite the heap pointer they share storage with.
        std::memcpy(kept, Words(), newWords * sizeof(uint64_t));
        FreeHeapWords();
        m_Inline[0] = kept[0];
        m_Inline[1] = kept[1];
    }
    m_BitCount = bitCount;
    if (bitCount < oldBitCount)
        ClearTail();
}

void LocalKeywordState::ClearTail()
{
    // At 70 bits the last word keeps its low 6 bits (mask 0x3F). A multiple of 64 has no partial
    // word, and indexing by it would reach past the last one.
    if (m_BitCount % 64 != 0)
        Words()[m_BitCount / 64] &= (uint64_t{1} << (m_BitCount % 64)) - 1;
}

void LocalKeywordState::Rebind(const LocalKeywordSpace* space)
{
    m_Space = space;
    // Resize keeps existing bits and returns at once on an equal count, so the old space's bits
    // have to be dropped first.
    Reset();
    Resize(space != nullptr ? space->GetKeywordCount() : 0);
}

void LocalKeywordState::ResizeToSpace(const LocalKeywordSpace& space)
{
    Resize(space.GetKeywordCount());
}

void LocalKeywordState::Set(uint16_t index, bool on)
{
    if (on)
        Words()[index / 64] |= Bit(index);
    else
        Words()[index / 64] &= ~Bit(index);
}

void LocalKeywordState::SetAll()
{
    std::fill_n(Words(), GetWordCount(), ~uint64_t{0});
    ClearTail();
}

void LocalKeywordState::ClearAll()
{
    std::fill_n(Words(), GetWordCount(), uint64_t{0});
}

// A shorter other counts as clear beyond its words; a longer one's bits beyond
// this state's count are dropped.
void LocalKeywordState::And(const LocalKeywordState& other)
{
    uint64_t* words = Words();
    const uint64_t* otherWords = other.Words();
    const uint64_t shared = std::min(GetWordCount(), other.GetWordCount());
    for (uint64_t i = 0; i < shared; ++i)
        words[i] &= otherWords[i];
    std::fill(words + shared, words + GetWordCount(), uint64_t{0});
}

void LocalKeywordState::Or(const LocalKeywordState& other)
{
    uint64_t* words = Words();
    const uint64_t* otherWords = other.Words();
    const uint64_t shared = std::min(GetWordCount(), other.GetWordCount());
    for (uint64_t i = 0; i < shared; ++i)
        words[i] |= otherWords[i];
    // The other state may have more bits in the last shared word: with 70 bits here and 100 there,
    // its bit 80 would otherwise stay set beyond this count. And needs no such step, as it only
    // clears bits.
    ClearTail();
}

uint32_t LocalKeywordState::PopCount() const
{
    uint32_t count = 0;
    const uint64_t* words = Words();
    for (uint64_t i = 0; i < GetWordCount(); ++i)
        count += static_cast<uint32_t>(std::popcount(words[i]));
    return count;
}

bool LocalKeywordState::Equals(const LocalKeywordState& other) const
{
    // Comparing whole words works because bits past the count are 0. The space and the label take
    // no part, so states of different spaces can be equal.
    return m_BitCount == other.m_BitCount && std::memcmp(Words(), other.Words(), GetWordCount() * sizeof(uint64_t)) == 0;
}

int32_t LocalKeywordState::MatchScore(const LocalKeywordState& candidate) const
{
    const uint64_t* wanted = Words();
    const uint64_t* offered = candidate.Words();
    const uint64_t wordCount = std::min(GetWordCount(), candidate.GetWordCount());
    int32_t matches = 0;
    int32_t extras = 0;
    for (uint64_t i = 0; i < wordCount; ++i)
    {
        matches += std::popcount(wanted[i] & offered[i]);
        extras += std::popcount(offered[i] & ~wanted[i]);
    }
    // Wanted {1, 2, 3} against offered {1, 2, 5} gives 2 - 16 = -14, while offering only {1} gives
    // 1: a missing keyword merely earns nothing.
    return matches - 16 * extras;
}

LocalKeywordState::BitIterator::BitIterator(const LocalKeywordState& state) : m_Bits(state.GetWords(), state.GetWordCount())
{
}

uint16_t LocalKeywordState::BitIterator::Next()
{
    const int64_t index = m_Bits.Next();
    // A negative index marks the end of the set bits and becomes the reserved 16-bit value.
    return index < 0 ? kInvalidLocalKeyword : static_cast<uint16_t>(index);
}
