/*
 * Checks a hash table that maps keyword states to shader variants and can be read while another
 * thread writes. The caller passes the hash along with the key, which lets the tests force
 * collisions. The first test covers key comparison, the second collisions, growth and clearing on
 * one thread, and the third readers that run alongside a writer. Variants are made-up pointer
 * values derived from a number, so a wrong answer can be told from the right one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/VariantLookupTable.h"

namespace
{
// Never dereferenced: the table only hands pointers back.
ShaderSubProgram* FakeVariant(uint32_t id)
{
    // Adding 1 keeps id 0 from becoming null, which means "not found": id 0 gives 16 and id 7
    // gives 128.
    return reinterpret_cast<ShaderSubProgram*>(static_cast<uintptr_t>(id + 1) * 16);
}

// A state of `bitCount` bits with the bits of `pattern` set from `firstBit` on.
LocalKeywordState Key(uint64_t bitCount, uint32_t pattern, uint16_t firstBit = 0)
{
    // The state is resized before bits are enabled, and firstBit plus the highest set bit of the
    // pattern must stay below bitCount. Key(128, 1, 100) sets bit 100 only.
    LocalKeywordState state(MemLabelId::Shader);
    state.Resize(bitCount);
    for (uint16_t bit = 0; bit < 32; ++bit)
        if ((pattern & (1u << bit)) != 0)
            state.Enable(static_cast<uint16_t>(firstBit + bit));
    return state;
}

TEST(VariantLookupTable, KeysDifferByEveryWordAndTheBitCount)
{
    struct Case
    {
        const char* what;
        LocalKeywordState stored;
        LocalKeywordState asked;
        uint32_t askedHash; // 0: the asked key's own hash
        bool found;
    };
    // In the colliding case, the asked key comes with the stored key's hash, so only comparing the
    // keys themselves can reject it. The case with 9 keywords sets the same bits as the stored key
    // with 8 and must still miss.
    const Case cases[] = {
        {"same bits", Key(8, 0b101), Key(8, 0b101), 0, true},
        {"another bit", Key(8, 0b101), Key(8, 0b100), 0, false},
        {"more keywords, same words", Key(8, 0b101), Key(9, 0b101), 0, false},
        {"second inline word", Key(128, 1, 100), Key(128, 1, 100), 0, true},
        {"second inline word differs", Key(128, 1, 100), Key(128, 1, 101), 0, false},
        {"heap words", Key(300, 0b11, 250), Key(300, 0b11, 250), 0, true},
        {"last heap word differs", Key(300, 0b11, 250), Key(300, 0b01, 250), 0, false},
        {"colliding hash, other key", Key(8, 0b1), Key(8, 0b10), 1, false},
        {"empty state", Key(0, 0), Key(0, 0), 0, true},
    };
    for (const Case& c : cases)
    {
        VariantLookupTable table(MemLabelId::Shader);
        table.Insert(c.stored, HashKeywordState(c.stored), FakeVariant(7));
        // A nonzero askedHash only selects the stored key's hash; its number is not used.
        const uint32_t hash = c.askedHash != 0 ? HashKeywordState(c.stored) : HashKeywordState(c.asked);
        EXPECT_EQ(table.Find(c.asked, hash), c.found ? FakeVariant(7) : nullptr) << c.what;
    }
}

// Keys sharing a hash (0 among them, the value an empty slot carries) still probe
// past each other, across growth and after a clear.
TEST(VariantLookupTable, CollidingKeysSurviveGrowthAndClearForgetsAll)
{
    constexpr uint32_t kKeys = 300;
    VariantLookupTable table(MemLabelId::Shader);
    // Yields only the hashes 0 to 6. Key 10 gets 3, and 128 of the 300 keys get 0: the 100
    // multiples of 3 and 28 further multiples of 7.
    const auto hashOf = [](uint32_t key) { return key % 3 == 0 ? 0u : key % 7; };
    for (uint32_t key = 0; key < kKeys; ++key)
    {
        table.Insert(Key(16, key), hashOf(key), FakeVariant(key));
        // Inserting a key again with another variant must leave the first one in place, which the
        // loop below confirms.
        table.Insert(Key(16, key), hashOf(key), FakeVariant(key + 1000));
    }
    for (uint32_t key = 0; key < kKeys; ++key)
        ASSERT_EQ(table.Find(Key(16, key), hashOf(key)), FakeVariant(key)) << "key " << key << " keeps its first answer";
    // Key 300 was never inserted but has hash 0, so the search has to get past the many keys with
    // that hash and still end without an answer.
    EXPECT_EQ(table.Find(Key(16, kKeys), hashOf(kKeys)), nullptr);

    table.Clear();
    for (uint32_t key = 0; key < kKeys; ++key)
        ASSERT_EQ(table.Find(Key(16, key), hashOf(key)), nullptr);
    // The new variant differs from the one key 5 had before, so an entry that survived the clear
    // would show.
    table.Insert(Key(16, 5), hashOf(5), FakeVariant(55));
    EXPECT_EQ(table.Find(Key(16, 5), hashOf(5)), FakeVariant(55));
}

// Readers on other threads, taking no lock, only ever see no answer or the right
// one, and never lose an answer they saw, while a writer inserts through several
// growths and clears once.
TEST(VariantLookupTable, ReadersSeeConsistentAnswersWhileAWriterInserts)
{
    constexpr uint32_t kKeys = 4000;
    constexpr int kReaders = 3;
    std::vector<LocalKeywordState> keys;
    std::vector<uint32_t> hashes;
    for (uint32_t key = 0; key < kKeys; ++key)
    {
        // Even keys use short states and odd keys long ones. Keys stay below 4096 and need 12 bits
        // at most, so they end at bit 11 of 20 or bit 161 of 200.
        keys.push_back(Key(key % 2 == 0 ? 20 : 200, key, key % 2 == 0 ? 0 : 150));
        hashes.push_back(HashKeywordState(keys.back()));
    }
    VariantLookupTable table(MemLabelId::Shader);
    std::atomic<bool> writing{true};
    std::atomic<bool> cleared{false};
    std::atomic<int> wrongAnswers{0}, lostAnswers{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            std::mt19937 random(r);
            std::vector<bool> seen(kKeys, false);
            while (writing.load())
            {
                // Read before the lookup on purpose. Read afterwards, an answer found just before
                // the clear could be marked as seen, and its rightful absence would then count as
                // lost.
                const bool clearedBefore = cleared.load();
                const uint32_t key = random() % kKeys;
                ShaderSubProgram* answer = table.Find(keys[key], hashes[key]);
                // A key has the same variant before and after the clear, so this check holds in
                // both phases.
                if (answer != nullptr && answer != FakeVariant(key))
                    ++wrongAnswers;
                if (answer == nullptr && seen[key] && clearedBefore)
                    ++lostAnswers;
                // Answers are remembered only once the clear is known to be over, since earlier
                // ones may properly vanish.
                if (clearedBefore)
                    seen[key] = seen[key] || answer != nullptr;
            }
        });
    for (uint32_t key = 0; key < kKeys / 2; ++key)
        table.Insert(keys[key], hashes[key], FakeVariant(key));
    table.Clear();
    // Set after Clear has returned, so a reader that sees it knows no further clear will follow.
    cleared = true;
    for (uint32_t key = 0; key < kKeys; ++key)
        table.Insert(keys[key], hashes[key], FakeVariant(key));
    // The readers loop until this is false, so it has to come before the joins.
    writing = false;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(lostAnswers.load(), 0);
    // Readers pick keys at random and may miss some, so every key is looked up once more after
    // they have finished.
    for (uint32_t key = 0; key < kKeys; ++key)
        ASSERT_EQ(table.Find(keys[key], hashes[key]), FakeVariant(key));
}
} // namespace
