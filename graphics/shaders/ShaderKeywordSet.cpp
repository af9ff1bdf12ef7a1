/*
 * Stores keyword flags as packed 64-bit words and walks the set ones. The bit count and the word
 * array move together: the array holds exactly the words the count needs, which comparison relies
 * on. Iteration goes by whole words, so no bit may stay set at or above the count.
 */
#include "graphics/shaders/ShaderKeywordSet.h"

#include <bit>

#include "graphics/shaders/ShaderKeywordSpace.h"

namespace
{
    uint64_t WordsFor(uint64_t bitCount) { return (bitCount + 63) / 64; }
}

ShaderKeywordSet::ShaderKeywordSet(ShaderKeywordSpace* space, MemLabelId label)
    : m_Words(label), m_Space(space), m_BitCount(0)
{
    if (space != nullptr)
        Resize(space->GetKeywordCount());
}

ShaderKeywordSet::ShaderKeywordSet(const ShaderKeywordSet& other)
    : m_Words(other.m_Words), m_Space(other.m_Space), m_BitCount(other.m_BitCount)
{
}

ShaderKeywordSet& ShaderKeywordSet::operator=(const ShaderKeywordSet& other)
{
    m_Words = other.m_Words;
    m_Space = other.m_Space;
    m_BitCount = other.m_BitCount;
    return *this;
}

void ShaderKeywordSet::Resize(uint64_t bitCount)
{
    if (bitCount == m_BitCount)
        return;
    m_BitCount = bitCount;
    const uint64_t wordCount = WordsFor(bitCount);
    // For 70 bits, WordsFor gives 133 / 64 = 2 words, and the mask below is (1 << 6) - 1 = 63,
    // which keeps bits 64 to 69 of word 1.
    if (wordCount != m_Words.size())
        m_Words.resize(wordCount);
    // Bits past a smaller count would still be compared and iterated.
    if (bitCount % 64 != 0)
        m_Words[wordCount - 1] &= Bit(bitCount) - 1;
}

void ShaderKeywordSet::EnsureBit(uint64_t index)
{
    if (index < m_BitCount)
        return;
    m_BitCount = index + 1;
    if (index / 64 >= m_Words.size())
        m_Words.resize(index / 64 + 1);
}

bool ShaderKeywordSet::NotEqual(const ShaderKeywordSet& a, const ShaderKeywordSet& b)
{
    if (a.m_BitCount != b.m_BitCount)
        return true;
    // Equal bit counts mean equal word counts, so a's size bounds b as well. The spaces are not
    // compared.
    for (uint64_t i = 0; i < a.m_Words.size(); ++i)
    {
        if (a.m_Words[i] != b.m_Words[i])
            return true;
    }
    return false;
}

ShaderKeywordSet::BitIterator::BitIterator(const uint64_t* words, uint64_t wordCount)
    : m_Words(words), m_WordCount(wordCount), m_WordIndex(0), m_Remaining(wordCount != 0 ? words[0] : 0)
{
}

int64_t ShaderKeywordSet::BitIterator::Next()
{
    while (m_Remaining == 0)
    {
        // Pinning the index at the word count makes further calls return -1 again, and covers an
        // array of no words.
        if (++m_WordIndex >= m_WordCount)
        {
            m_WordIndex = m_WordCount;
            return -1;
        }
        m_Remaining = m_Words[m_WordIndex];
    }
    const int bit = std::countr_zero(m_Remaining);
    // Clears the lowest set bit, the one just found. A word 1 of binary 1000 yields 64 + 3 = 67
    // and leaves 0, so the next call moves on.
    m_Remaining &= m_Remaining - 1;
    return static_cast<int64_t>(m_WordIndex * 64 + bit);
}
