/*
 * Builds a table from one keyword space's indices to another's by name, then carries enabled bits
 * across with it. The table is a snapshot: it must be built again to see keywords added later.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordSpace.h"

namespace
{
    // Indices follow the order of the list, and the expected numbers below depend on that.
    void AddAll(LocalKeywordSpace& space, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            space.FindOrAddKeyword(name, false);
    }
}

TEST(KeywordRemapTable, MovesSharedKeywordsToTheTargetIndicesAndDropsTheRest)
{
    LocalKeywordSpace source(MemLabelId::Shader);
    LocalKeywordSpace target(MemLabelId::Shader);
    AddAll(source, { "A", "B", "C", "D" });
    AddAll(target, { "X", "C", "A", "Y", "Z" });

    KeywordRemapTable table(MemLabelId::Shader);
    table.Build(source, target);
    const std::vector<uint16_t> entries(table.GetEntries().begin(), table.GetEntries().end());
    // A sits at index 2 in the target and C at 1, while B and D have no counterpart.
    EXPECT_EQ(entries, (std::vector<uint16_t>{ 2, kInvalidLocalKeyword, 1, kInvalidLocalKeyword }));
    EXPECT_EQ(table.GetTargetKeywordCount(), 5u);

    LocalKeywordState from(source, MemLabelId::Shader);
    for (uint16_t i : { 0, 1, 2, 3 })
        from.Enable(i);
    LocalKeywordState to(MemLabelId::Shader);
    // Starts smaller than the target space, so Apply() has to grow it to 5 bits.
    to.Resize(1);
    to.Enable(0);
    table.Apply(from, to);
    EXPECT_EQ(to.GetBitCount(), 5u);
    EXPECT_TRUE(to.IsEnabled(0)); // already set, stays set
    EXPECT_TRUE(to.IsEnabled(1));
    EXPECT_TRUE(to.IsEnabled(2));
    // Bit 0 from before, plus C at 1 and A at 2.
    EXPECT_EQ(to.PopCount(), 3u);

    // Source keywords added after the table was built are ignored; a rebuild replaces the entries.
    AddAll(source, { "Y" });
    LocalKeywordState grown(source, MemLabelId::Shader);
    grown.Enable(4);
    LocalKeywordState fresh(MemLabelId::Shader);
    table.Apply(grown, fresh);
    EXPECT_EQ(fresh.PopCount(), 0u);
    table.Build(source, target);
    EXPECT_EQ(table.GetEntries().size(), 5u);
    table.Apply(grown, fresh);
    // Source index 4 is Y, which the target holds at 3.
    EXPECT_TRUE(fresh.IsEnabled(3));
}
