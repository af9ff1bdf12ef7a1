/*
 * Exercises a cache that maps a keyword set and a variant generation to one program pointer per
 * stage. A single-threaded table fixes when a stored selection is found, a second test stores
 * under an old generation, and the last runs readers against writers. Made-up pointers carry a
 * number, so a reader can tell from a pointer alone which keywords and generation it was stored
 * for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/PassSelectionCache.h"
#include "graphics/shaders/ShaderProgram.h"

namespace
{
// Never dereferenced: the cache only hands pointers back.
ShaderSubProgram* FakeVariant(uint64_t id)
{
    // Adding 1 keeps id 0 from becoming a null pointer, and multiplying by 16 keeps the low bits
    // clear. The reader test undoes both: id 7 becomes 128, and 128 / 16 - 1 is 7.
    return reinterpret_cast<ShaderSubProgram*>(static_cast<uintptr_t>(id + 1) * 16);
}

LocalKeywordState Key(uint64_t bitCount, uint64_t bit)
{
    LocalKeywordState state(MemLabelId::Shader);
    state.Resize(bitCount);
    state.Enable(static_cast<uint16_t>(bit));
    return state;
}

struct Selection
{
    ShaderSubProgram* programs[kPassSelectionStages] = {};
};

Selection Filled(uint64_t id)
{
    Selection selection;
    for (ShaderSubProgram*& program : selection.programs)
        program = FakeVariant(id);
    return selection;
}
} // namespace

TEST(PassSelectionCache, OnlyTheSameKeywordsInTheSameGenerationHit)
{
    struct Case
    {
        const char* name;
        uint64_t storedBits, storedBit, askedBits, askedBit;
        bool advance;
        bool hit;
    };
    // The keyword bits sit in 64-bit words, so bits 70 and 71 of 100 differ in the second word
    // only. 200 bits need four words, more than the cache keeps, so even an equal key misses.
    const Case cases[] = {
        {"same keywords", 100, 70, 100, 70, false, true},
        {"another bit in the second word", 100, 70, 100, 71, false, false},
        {"another bit count", 100, 3, 101, 3, false, false},
        {"variants changed since", 100, 3, 100, 3, true, false},
        {"too many words to keep", 200, 150, 200, 150, false, false},
    };
    for (const Case& c : cases)
    {
        PassSelectionCache cache;
        Selection out;
        EXPECT_FALSE(cache.Find(Key(c.storedBits, c.storedBit), out.programs)) << c.name << ": empty";
        // The filled selection is a temporary that ends with this statement, so a later hit
        // depends on Store having copied the pointers.
        cache.Store(Key(c.storedBits, c.storedBit), GetVariantGeneration(), Filled(7).programs);
        if (c.advance)
            AdvanceVariantGeneration();
        EXPECT_EQ(cache.Find(Key(c.askedBits, c.askedBit), out.programs), c.hit) << c.name;
        if (c.hit)
        {
            EXPECT_EQ(out.programs[kPassSelectionStages - 1], FakeVariant(7)) << c.name;
        }
    }
}

// A selection made before variants changed is stored too late to be handed out.
TEST(PassSelectionCache, StaleGenerationStoredLateIsNotFound)
{
    PassSelectionCache cache;
    const uint64_t before = GetVariantGeneration();
    AdvanceVariantGeneration();
    cache.Store(Key(8, 1), before, Filled(1).programs);
    Selection out;
    EXPECT_FALSE(cache.Find(Key(8, 1), out.programs));
}

// Readers on other threads only ever get a whole selection made for the keywords
// they ask with, never one of an older generation than the one they started in,
// while writers store other keywords and the generation moves on.
TEST(PassSelectionCache, ReadersNeverSeeTornOrStaleSelections)
{
    constexpr int kReaders = 3;
    constexpr int kRounds = 20000;
    PassSelectionCache cache;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, stale{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            const LocalKeywordState keywords = Key(128, static_cast<uint64_t>(r));
            while (writing.load())
            {
                // Read before the lookup: the generation may advance in between, so a newer
                // selection is fine and only an older one counts as stale.
                const uint64_t generation = GetVariantGeneration();
                Selection out;
                if (!cache.Find(keywords, out.programs))
                    continue;
                // Stored as FakeVariant(generation * 4 + keyword bit) in every slot.
                for (ShaderSubProgram* program : out.programs)
                    if (program != out.programs[0])
                        ++torn;
                // For generation 5 and bit 2 the id is 22; 22 % 4 gives back the bit and 22 / 4
                // the generation. This works because the bits stay below 4.
                const uint64_t id = reinterpret_cast<uintptr_t>(out.programs[0]) / 16 - 1;
                if (id % 4 != static_cast<uint64_t>(r))
                    ++torn;
                if (id / 4 < generation)
                    ++stale;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round)
            {
                const uint64_t bit = static_cast<uint64_t>((round + w) % kReaders);
                const uint64_t generation = GetVariantGeneration();
                cache.Store(Key(128, bit), generation, Filled(generation * 4 + bit).programs);
                if (round % 64 == 0)
                    AdvanceVariantGeneration();
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    // Cleared only after the writers are joined, so the readers keep asking until the last store.
    // The counters are read once the readers are joined too.
    writing = false;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(stale.load(), 0);
}
