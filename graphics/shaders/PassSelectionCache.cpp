/*
 * Holds one remembered answer: a keyword state, the variant generation and one variant per stage
 * slot, all in atomics guarded by a sequence counter. SelectPassPrograms asks Find first and calls
 * Store after a selection that needed no restart. The counter is odd while a fill runs and even
 * when the fields belong together.
 */
#include "graphics/shaders/PassSelectionCache.h"

#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/ShaderProgram.h"

static_assert(kPassSelectionStages == kShaderStageCount, "a cached selection holds every stage slot");

bool PassSelectionCache::Find(const LocalKeywordState& keywords, ShaderSubProgram** programs) const
{
    const uint64_t generation = GetVariantGeneration();
    // Acquire pairs with the release store that ends Store, so an even value read here makes that
    // fill's fields visible.
    const uint32_t before = m_Sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || m_Generation.load(std::memory_order_relaxed) != generation)
        return false;
    const uint64_t bitCount = keywords.GetBitCount();
    // This test also bounds the loop below: Store records no state over kMaxWords words, and the
    // loop relies on equal bit counts meaning equal word counts.
    if (m_BitCount.load(std::memory_order_relaxed) != bitCount)
        return false;
    const uint64_t* words = keywords.GetWords();
    for (uint64_t i = 0, count = keywords.GetWordCount(); i < count; ++i)
        if (m_Words[i].load(std::memory_order_relaxed) != words[i])
            return false;
    // Straight into the caller's slots: a copy through the stack costs a stalled reload.
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
        programs[stage] = m_Programs[stage].load(std::memory_order_relaxed);
    // Everything above was read before the counter is read again.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A fill that began during the reads has moved the counter, so the copied slots may mix two
    // selections.
    return m_Sequence.load(std::memory_order_relaxed) == before;
}

void PassSelectionCache::Store(const LocalKeywordState& keywords, uint64_t generation, ShaderSubProgram* const* programs)
{
    const uint64_t count = keywords.GetWordCount();
    if (count > kMaxWords)
        return;
    uint32_t sequence = m_Sequence.load(std::memory_order_relaxed);
    // Losing the exchange means another thread is filling; dropping this answer only costs a later
    // lookup.
    if ((sequence & 1) != 0 || !m_Sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed))
        return;
    // Readers that see any field below also see the odd counter.
    std::atomic_thread_fence(std::memory_order_release);
    m_Generation.store(generation, std::memory_order_relaxed);
    m_BitCount.store(keywords.GetBitCount(), std::memory_order_relaxed);
    const uint64_t* words = keywords.GetWords();
    for (uint64_t i = 0; i < count; ++i)
        m_Words[i].store(words[i], std::memory_order_relaxed);
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
        m_Programs[stage].store(programs[stage], std::memory_order_relaxed);
    // An idle counter of 4 is 5 during the fill and 6 here.
    m_Sequence.store(sequence + 2, std::memory_order_release);
}
