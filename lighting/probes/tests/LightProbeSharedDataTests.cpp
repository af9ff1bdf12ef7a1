/*
 * Checks the record that carries combined probe data: the labels of an empty one, the ownership of
 * a copy, what the two kinds of clear drop, and the order of the probe set lookup. The copy and
 * clear cases start from the simplex of LightProbeTestData, four probes with five cells, so their
 * expected sizes and last indices follow from that shape.
 */
#include <gtest/gtest.h>

#include "graphics/textures/LightProbeSharedData.h"
#include "lighting/probes/tests/LightProbeTestData.h"

namespace
{
// The constructor's label reaches the coefficient and occlusion arrays only. The arrays inside
// `data` have fixed labels of their own, whatever label is passed.
TEST(LightProbeSharedData, AnEmptyRecordHoldsNothingUnderItsLabels)
{
    const LightProbeSharedData record(MemLabelId::Renderer);
    EXPECT_EQ(record.coefficients.get_memory_label(), MemLabelId::Renderer);
    EXPECT_EQ(record.occlusion.get_memory_label(), MemLabelId::Renderer);
    EXPECT_EQ(record.data.m_Tetrahedralization.m_Tetrahedra.get_memory_label(), MemLabelId::DynamicArray);
    EXPECT_EQ(record.data.m_Tetrahedralization.m_HullRays.get_memory_label(), MemLabelId::DynamicArray);
    EXPECT_EQ(record.data.m_ProbeSets.get_memory_label(), MemLabelId::GI);
    EXPECT_EQ(record.data.m_Positions.get_memory_label(), MemLabelId::GI);
    EXPECT_EQ(record.data.m_NonTetrahedralizedProbeSetIndexMap.get_memory_label(), MemLabelId::GI);
    EXPECT_EQ(record.coefficients.capacity(), 0u);
    EXPECT_EQ(record.data.m_Positions.capacity(), 0u);

    const LightProbeSharedData copy(record);
    EXPECT_EQ(copy.coefficients.get_memory_label(), MemLabelId::Renderer);
    EXPECT_EQ(copy.coefficients.data(), nullptr) << "copying nothing allocates nothing";
    EXPECT_EQ(copy.data.m_Positions.data(), nullptr);
}

TEST(LightProbeSharedData, ACopyOwnsItsStorage)
{
    LightProbeSharedData source(MemLabelId::GI);
    LightProbeData simplex = LightProbeTestData::MakeSimplex();
    // Wrapped arrays that do not own their elements.
    source.data.m_Positions.AssignExternal(simplex.m_Positions.begin(), simplex.m_Positions.end());
    source.data.m_Tetrahedralization.m_Tetrahedra.AssignExternal(simplex.m_Tetrahedralization.m_Tetrahedra.begin(),
                                                                 simplex.m_Tetrahedralization.m_Tetrahedra.end());
    source.coefficients.resize(4);
    // One value in the last of the 27 floats of a record shows that whole records are copied.
    source.coefficients[2].sh[26] = 3.0f;
    source.occlusion.resize(4);
    source.data.m_NonTetrahedralizedProbeSetIndexMap.push_back({ Hash128(), 4 });

    // The new block starts with one reference, which belongs to the caller and is given back by
    // the Release at the end.
    LightProbeSharedData* copy = LightProbeSharedData::CreateCopy(source);
    EXPECT_EQ(copy->refCount.load(), 1);
    EXPECT_TRUE(copy->data.m_Positions.owns_data());
    EXPECT_TRUE(copy->data.m_Tetrahedralization.m_Tetrahedra.owns_data());
    // A different address shows that the elements were copied, not wrapped a second time.
    EXPECT_NE(copy->data.m_Positions.data(), simplex.m_Positions.data());
    ASSERT_EQ(copy->data.m_Positions.size(), 4u);
    EXPECT_EQ(copy->data.m_Positions[3], Vector3f(0, 0, 2));
    EXPECT_EQ(copy->data.m_Tetrahedralization.m_Tetrahedra[4].neighbors[3], 0);
    EXPECT_EQ(copy->coefficients[2].sh[26], 3.0f);
    EXPECT_EQ(copy->occlusion[1].m_ProbeOcclusionLightIndex[0], -1);
    EXPECT_EQ(copy->data.m_NonTetrahedralizedProbeSetIndexMap.size(), 1u);
    copy->Release();
}

// Clearing the tetrahedralization frees cells and hull rays only. Clearing the whole data also
// drops positions and probe sets, but a caller who wants the map empty must clear it separately.
TEST(LightProbeSharedData, ClearingDropsCellsAndKeepsTheRest)
{
    LightProbeData data = LightProbeTestData::MakeSimplex();
    data.m_ProbeSets.resize(2);
    data.m_NonTetrahedralizedProbeSetIndexMap.push_back({ Hash128(), 1 });
    data.m_Tetrahedralization.Clear();
    EXPECT_EQ(data.m_Tetrahedralization.m_Tetrahedra.size(), 0u);
    EXPECT_EQ(data.m_Tetrahedralization.m_HullRays.capacity(), 0u);
    EXPECT_EQ(data.m_Positions.size(), 4u);
    EXPECT_EQ(data.m_ProbeSets.size(), 2u);
    data.Clear();
    EXPECT_EQ(data.m_Positions.size(), 0u);
    EXPECT_EQ(data.m_ProbeSets.capacity(), 0u);
    EXPECT_EQ(data.m_NonTetrahedralizedProbeSetIndexMap.size(), 1u) << "the map stays";
}

TEST(LightProbeSharedData, ProbeSetLookupIsSortedWithTheFirstOfEachHash)
{
    LightProbeData data;
    // The first word decides the order, then the second: (1,2), (1,9), (5,0), (~0,0). The repeated
    // (5,0) keeps offset 0 and loses offset 2. The words compare unsigned, or ~0 would sort first
    // as -1.
    const uint64_t keys[][2] = { { 5, 0 }, { 1, 9 }, { 5, 0 }, { 1, 2 }, { ~0ull, 0 } };
    int32_t offset = 0;
    for (const auto& key : keys)
    {
        ProbeSetIndex set;
        set.m_Hash.u64[0] = key[0], set.m_Hash.u64[1] = key[1];
        // The offset doubles as the insertion number, so the result tells which of two equal
        // hashes survived.
        set.m_Offset = offset++;
        data.m_ProbeSets.push_back(set);
    }
    dynamic_array<std::pair<Hash128, ProbeSetIndex>> lookup;
    data.BuildProbeSetLookup(lookup);
    ASSERT_EQ(lookup.size(), 4u);
    const int32_t expectedOffsets[] = { 3, 1, 0, 4 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lookup[i].second.m_Offset, expectedOffsets[i]) << i;
}
} // namespace
