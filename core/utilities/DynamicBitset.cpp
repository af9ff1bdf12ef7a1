#include "core/utilities/DynamicBitset.h"

#include <cstring>

#include "core/memory/MemoryManager.h"

DynamicBitset::~DynamicBitset()
{
    if (m_Words != nullptr)
        MemFree(m_Words, m_Label, __FILE__, __LINE__);
}

void DynamicBitset::Resize(size_t bitCount, bool fill)
{
    if (bitCount == m_BitCount)
        return;
    if (bitCount == 0)
    {
        MemFree(m_Words, m_Label, __FILE__, __LINE__);
        m_Words = nullptr;
        m_BitCount = 0;
        m_WordCount = 0;
        return;
    }

    // Rounded up without adding first: counts near the largest would wrap to no words.
    const size_t wordCount = bitCount / 32 + (bitCount % 32 != 0 ? 1 : 0);
    uint32_t* words = static_cast<uint32_t*>(MemAllocateLabeled(wordCount * sizeof(uint32_t), m_Label, 4, __FILE__, __LINE__));
    // Refused (the manager has reported it): the set stays as it was.
    if (words == nullptr)
        return;
    if (bitCount < m_BitCount)
    {
        std::memcpy(words, m_Words, wordCount * sizeof(uint32_t));
    }
    else
    {
        if (m_WordCount != 0)
            std::memcpy(words, m_Words, m_WordCount * sizeof(uint32_t));
        std::memset(words + m_WordCount, fill ? 0xFF : 0, (wordCount - m_WordCount) * sizeof(uint32_t));
        // The unused top of the old last word takes the fill too.
        if (m_BitCount % 32 != 0)
        {
            const uint32_t above = ~0u << (m_BitCount % 32);
            uint32_t& last = words[m_WordCount - 1];
            last = fill ? (last | above) : (last & ~above);
        }
    }
    if (m_Words != nullptr)
        MemFree(m_Words, m_Label, __FILE__, __LINE__);
    m_Words = words;
    m_BitCount = bitCount;
    m_WordCount = wordCount;
    if (bitCount % 32 != 0)
        m_Words[wordCount - 1] &= ~(~0u << (bitCount % 32));
}

void DynamicBitset::ClearAll()
{
    if (m_WordCount != 0)
        std::memset(m_Words, 0, m_WordCount * sizeof(uint32_t));
}

bool DynamicBitset::Any() const
{
    for (size_t i = 0; i < m_WordCount; ++i)
    {
        if (m_Words[i] != 0)
            return true;
    }
    return false;
}
