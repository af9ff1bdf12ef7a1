#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>

#include "graphics/shaders/PassStateHashes.h"
#include "graphics/shaders/tests/PassApplicationFixture.h"

namespace
{
constexpr uint32_t kSeed = 0x8F37154B;

uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
} // namespace

class PassStateHashesTest : public PassApplicationTest
{
protected:
    ShaderPropertySheet m_Sheet{MemLabelId::Shader};
};

// The hash is XXH32 under the sheets' seed over the values' bit patterns in list
// order: draw sheet first, then the global sheet, integers as floats, missing as 0.
TEST_F(PassStateHashesTest, StatePropertyValuesHashAsTheirFloatBits)
{
    dynamic_array<FastPropertyName> names(MemLabelId::Shader);
    EXPECT_EQ(HashStatePropertyValues(names, m_Sheet, *m_Global), 0u);
    EXPECT_EQ(XXH32("abc", 3, 0), 0x32D153FFu) << "the library's published vector";

    for (const char* name : {"_Cull", "_ZTest", "_Ref", "_Missing"})
        names.push_back(FastPropertyName(name));
    m_Sheet.SetFloat(FastPropertyName("_Cull"), 0, 1.0f);
    m_Global->SetFloat(FastPropertyName("_Cull"), 0, 2.0f);
    m_Global->SetFloat(FastPropertyName("_ZTest"), 0, 8.0f);
    m_Sheet.SetInt(FastPropertyName("_Ref"), 3, 0);
    const uint32_t words[] = {Bits(1.0f), Bits(8.0f), Bits(3.0f), Bits(0.0f)};
    EXPECT_EQ(HashStatePropertyValues(names, m_Sheet, *m_Global), XXH32(words, sizeof(words), kSeed));

    std::swap(names[0], names[1]);
    EXPECT_NE(HashStatePropertyValues(names, m_Sheet, *m_Global), XXH32(words, sizeof(words), kSeed)) << "order matters";
}

// A shader's name list hashes as XXH32 under its own seed over the names'
// indices in list order, so shaders listing a shared pass's names otherwise
// key its state sets apart.
TEST_F(PassStateHashesTest, StatePropertyNamesHashAsTheirIndicesInOrder)
{
    dynamic_array<FastPropertyName> names(MemLabelId::Shader);
    EXPECT_EQ(HashStatePropertyNames(names), 0u);
    names.push_back(FastPropertyName("_Cull"));
    names.push_back(FastPropertyName("_ZTest"));
    const int32_t indices[] = {names[0].index, names[1].index};
    EXPECT_EQ(HashStatePropertyNames(names), XXH32(indices, sizeof(indices), 0x5A17C3E1));
    std::swap(names[0], names[1]);
    EXPECT_NE(HashStatePropertyNames(names), XXH32(indices, sizeof(indices), 0x5A17C3E1)) << "order matters";
}

TEST_F(PassStateHashesTest, PassVariantHashFollowsPassKeywordsAndReadValues)
{
    SetUpRunnablePass();
    m_Pass->state.stateProperties.push_back(FastPropertyName("_Cull").index);
    const LocalKeywordState none = Keywords({}), fog = Keywords({0});
    uint32_t second = 1;
    const uint32_t base = HashPassVariant(*m_Pass, none, m_Sheet, nullptr, 0, 0, second);
    EXPECT_EQ(second, 0u) << "no per-material values";

    // Identity and keyword words, nothing read from an empty sheet.
    dynamic_array<uint8_t> expected(MemLabelId::Shader);
    const ShaderPass* identity = m_Pass;
    expected.resize_uninitialized(sizeof(identity) + none.GetWordCount() * sizeof(uint64_t));
    std::memcpy(expected.data(), &identity, sizeof(identity));
    std::memcpy(expected.data() + sizeof(identity), none.GetWords(), none.GetWordCount() * sizeof(uint64_t));
    EXPECT_EQ(base, XXH32(expected.data(), expected.size(), kSeed));

    EXPECT_NE(HashPassVariant(*m_Pass, fog, m_Sheet, nullptr, 0, 0, second), base);
    m_Sheet.SetFloat(FastPropertyName("_Other"), 0, 5.0f);
    EXPECT_EQ(HashPassVariant(*m_Pass, none, m_Sheet, nullptr, 0, 0, second), base) << "a value nothing reads";
    m_Sheet.SetFloat(FastPropertyName("_Cull"), 0, 1.0f);
    EXPECT_NE(HashPassVariant(*m_Pass, none, m_Sheet, nullptr, 0, 0, second), base) << "a state property's value";
}
