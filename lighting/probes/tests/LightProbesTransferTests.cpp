// The stored form of LightProbes: layout, round trips through both reads, the
// four-slot occlusion fields and refused tetrahedralizations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/utilities/tests/LogCapture.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/TetrahedronSearch.h"
#include "lighting/probes/tests/LightProbeTestData.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
// Every object made through New is recorded and destroyed in TearDown, so tests can create as many
// as they like, also inside loops.
class LightProbesTransferTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (LightProbes* probes : made)
            Object::DestroyAndUnregister(probes);
    }
    LightProbes& New()
    {
        made.push_back(&LightProbeTestData::NewLightProbes());
        return *made.back();
    }
    LightProbes& Simplex()
    {
        LightProbes& probes = New();
        LightProbeTestData::Fill(probes, LightProbeTestData::MakeSimplex(), 3, 1.0f);
        return probes;
    }
    std::vector<LightProbes*> made;
};

// Compares bit by bit, so even 0 and -0 count as different. Empty arrays are settled before
// memcmp, which must not be given a null pointer.
template<class T>
bool SameBytes(const dynamic_array<T>& a, const dynamic_array<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void ExpectSameProbes(const LightProbes& a, const LightProbes& b)
{
    EXPECT_TRUE(SameBytes(a.GetData().m_Tetrahedralization.m_Tetrahedra, b.GetData().m_Tetrahedralization.m_Tetrahedra));
    EXPECT_TRUE(SameBytes(a.GetData().m_Tetrahedralization.m_HullRays, b.GetData().m_Tetrahedralization.m_HullRays));
    EXPECT_TRUE(SameBytes(a.GetData().m_ProbeSets, b.GetData().m_ProbeSets));
    EXPECT_TRUE(SameBytes(a.GetData().m_Positions, b.GetData().m_Positions));
    const auto& mapA = a.GetData().m_NonTetrahedralizedProbeSetIndexMap;
    const auto& mapB = b.GetData().m_NonTetrahedralizedProbeSetIndexMap;
    // A failed ASSERT leaves only this helper: the coefficients and occlusion are then not
    // compared, but the calling test goes on.
    ASSERT_EQ(mapA.size(), mapB.size());
    for (size_t i = 0; i < mapA.size(); ++i)
        EXPECT_TRUE(mapA[i].first == mapB[i].first && mapA[i].second == mapB[i].second) << "map pair " << i;
    EXPECT_TRUE(SameBytes(a.GetBakedCoefficients(), b.GetBakedCoefficients()));
    EXPECT_TRUE(SameBytes(a.GetBakedLightOcclusion(), b.GetBakedLightOcclusion()));
}

// Returns the first node with exactly this name in tree order, or -1 when there is none.
int32_t FindNodeNamed(const TypeTree& tree, const char* name)
{
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        if (std::strcmp(tree.FieldName(i), name) == 0)
            return int32_t(i);
    }
    return -1;
}

TEST_F(LightProbesTransferTest, StreamedLayoutAndRoundTrips)
{
    LightProbes& probes = Simplex();
    // Twelve different values make the stored order of the matrix visible.
    for (int i = 0; i < 12; ++i)
        probes.GetData().m_Tetrahedralization.m_Tetrahedra[0].matrix.m_Data[i] = float(i);
    // The map pair and the light index below are there for the round trips: with an empty map and
    // default occlusion, a field that was never transferred could still compare equal.
    Hash128 key;
    key.bytes[3] = 9;
    probes.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ key, 77 });
    probes.GetBakedLightOcclusion()[2].m_ProbeOcclusionLightIndex[1] = 5;
    const dynamic_array<uint8_t> bytes = WriteObject(probes);
    // name 4, cells 4 + 5 x 80, rays 4 + 4 x 12, sets 4 + 24, positions 4 + 4 x 12,
    // map 4 + 20, coefficients 4 + 4 x 108, occlusion 4 + 4 x 48.
    EXPECT_EQ(bytes.size(), 4u + 404 + 52 + 28 + 52 + 24 + 436 + 196);
    // Skips the name and the cell count (8 bytes), then the first cell's four indices and four
    // neighbours (32 bytes), which leaves its twelve floats.
    float stored[12];
    std::memcpy(stored, bytes.data() + 8 + 32, sizeof(stored));
    // Memory holds the matrix column by column, so row r, column k is at r + 3k, while the stored
    // form goes row by row: the second stored float is row 0, column 1, which is memory element 3.
    const float rowOrder[12] = { 0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11 };
    EXPECT_EQ(0, std::memcmp(stored, rowOrder, sizeof(stored))) << "e00 e01 ... are memory 0 3 6 9 1 ...";

    LightProbes& streamed = New();
    EXPECT_TRUE(ReadObject(bytes, streamed));
    ExpectSameProbes(probes, streamed);

    // The type-checked read finds fields through this tree, so it has to describe the very object
    // that the bytes were written from.
    TypeTree tree;
    BuildObjectTree(probes, tree);
    LightProbes& checked = New();
    EXPECT_TRUE(SafeReadObject(bytes, tree, checked));
    ExpectSameProbes(probes, checked);
}

TEST_F(LightProbesTransferTest, AnEmptyMapIsOneCountWithoutPadding)
{
    LightProbes& probes = New();
    // Name, five empty arrays of the data, coefficients, occlusion.
    EXPECT_EQ(WriteObject(probes).size(), 4u * 8);
    probes.SetName("abc");
    // The name now takes its length, three characters and one byte of padding, 8 in all; the other
    // seven counts stay as they were.
    EXPECT_EQ(WriteObject(probes).size(), 8u + 4 * 7);
}

TEST_F(LightProbesTransferTest, TypeTreeCarriesTheStoredNamesAndFlags)
{
    TypeTree tree;
    BuildObjectTree(New(), tree);
    struct Case
    {
        const char* name;
        const char* type;
        bool aligned;
    };
    // Names are matched exactly, including the blank in "sh[ 9]". Array elements such as this one
    // and "neighbors[3]" are separate named nodes, while the variable-length fields appear as
    // containers.
    const Case cases[] = {
        { "m_Data", "LightProbeData", false },
        { "m_Tetrahedralization", "ProbeSetTetrahedralization", false },
        { "m_Tetrahedra", "vector", true },
        { "m_HullRays", "vector", true },
        { "m_ProbeSets", "vector", true },
        { "m_Positions", "vector", true },
        { "m_NonTetrahedralizedProbeSetIndexMap", "map", false },
        { "m_BakedCoefficients", "vector", true },
        { "m_BakedLightOcclusion", "vector", true },
        { "m_ProbeOcclusionLightIndex", "staticvector", false },
        { "m_OcclusionMaskChannel", "staticvector", false },
        { "neighbors[3]", "int", false },
        { "e23", "float", false },
        { "sh[ 9]", "float", false },
        { "sh[26]", "float", false },
        { "m_Hash", "Hash128", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t node = FindNodeNamed(tree, c.name);
        // Stops the test on a missing name, since -1 cast to size_t would index far outside the
        // tree.
        ASSERT_GE(node, 0);
        EXPECT_STREQ(tree.TypeName(size_t(node)), c.type);
        EXPECT_EQ((tree.Node(size_t(node)).m_MetaFlag & kAlignBytesFlag) != 0, c.aligned);
    }
    for (const char* vectors : { "m_HullRays", "m_Positions" })
    {
        const size_t element = size_t(FindNodeNamed(tree, vectors)) + 3; // vector, Array, size, data
        EXPECT_STREQ(tree.TypeName(element), "Vector3f");
        EXPECT_TRUE(tree.Node(element).m_MetaFlag & kTransferAsVector3Mask) << vectors;
    }
}

// Bytes of a hand-written stored object with no probes but one occlusion record.
struct ByteWriter
{
    // Holds the values back to back in the machine's byte order, with no padding added; a test
    // that needs alignment has to put those bytes itself.
    dynamic_array<uint8_t> bytes;
    // Naming T in the call fixes the stored width, as with Put<int8_t>(i) for a one-byte entry.
    template<class T>
    void Put(T value)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes.push_back(p[i]);
    }
};

TEST_F(LightProbesTransferTest, StreamedReadClampsOcclusionSlotsToFour)
{
    ByteWriter w;
    for (int i = 0; i < 7; ++i)
        w.Put<int32_t>(0); // name, five data arrays, coefficients
    // One record follows: two light indices, six occlusion values and four one-byte channels. Two
    // slots are under the limit and six are over it, so both filling up and cutting off are
    // covered.
    w.Put<int32_t>(1);
    w.Put<int32_t>(2), w.Put<int32_t>(5), w.Put<int32_t>(6);
    // The read keeps 0.1 to 0.4 but must still step over 0.5 and 0.6; otherwise it would take the
    // bytes of 0.5 for the channel count that follows.
    w.Put<int32_t>(6);
    for (int i = 1; i <= 6; ++i)
        w.Put<float>(0.1f * float(i));
    w.Put<int32_t>(4);
    for (int8_t i = 0; i < 4; ++i)
        w.Put<int8_t>(i);
    LightProbes& probes = New();
    EXPECT_TRUE(ReadObject(w.bytes, probes)) << "every byte consumed, in step";
    ASSERT_EQ(probes.GetBakedLightOcclusion().size(), 1u);
    const LightProbeOcclusion& o = probes.GetBakedLightOcclusion()[0];
    // Slots beyond the two stored indices hold -1.
    EXPECT_EQ(std::vector<int32_t>(o.m_ProbeOcclusionLightIndex, o.m_ProbeOcclusionLightIndex + 4), (std::vector<int32_t>{ 5, 6, -1, -1 }));
    EXPECT_FLOAT_EQ(o.m_Occlusion[3], 0.4f);
    EXPECT_EQ(o.m_OcclusionMaskChannel[3], 3);

    // Offset 32 is past the seven zero counts and the record count. On a little-endian machine the
    // count 2 becomes 255, which would need 1020 bytes where only 44 remain, so the read has to
    // fail.
    w.bytes[7 * 4 + 4] = 0xFF; // a light-index count far beyond the data
    LightProbes& forged = New();
    EXPECT_FALSE(ReadObject(w.bytes, forged));
}

// Stored occlusion whose slot arrays have any length; the type-checked read
// takes at most four and keeps the defaults of the slots not stored.
struct StoredOcclusion
{
    // Gives the same type name as the real record, so that the tree built from this stand-alone
    // layout describes a LightProbeOcclusion.
    static const char* GetTypeString() { return "LightProbeOcclusion"; }
    template<class T>
    void Transfer(T& t)
    {
        // The arrays are dynamic here but are stored under the type name "staticvector", which the
        // real fields carry too; this allows lengths the real four-slot arrays cannot hold.
        t.TransferWithTypeString(lightIndex, "m_ProbeOcclusionLightIndex", "staticvector");
        t.TransferWithTypeString(occlusion, "m_Occlusion", "staticvector");
    }
    dynamic_array<int32_t> lightIndex;
    dynamic_array<float> occlusion;
};

// Writes the name and, if asked, the occlusion records, and nothing else. Reading it into a
// LightProbes shows what happens to fields that the stored tree does not have.
struct StoredLightProbes
{
    template<class T>
    void Transfer(T& t)
    {
        t.Transfer(name, "m_Name");
        if (withOcclusion)
            t.Transfer(records, "m_BakedLightOcclusion");
    }
    core::string name;
    bool withOcclusion = true;
    dynamic_array<StoredOcclusion> records;
};

TEST_F(LightProbesTransferTest, TypeCheckedReadTakesAtMostFourSlots)
{
    StoredLightProbes stored;
    stored.records.resize(1);
    // Two light indices stay below the four slots and six occlusion values exceed them; the two
    // values of 9 must not turn up anywhere.
    stored.records[0].lightIndex = { 7, 8 };
    stored.records[0].occlusion = { 0.5f, 0.25f, 0.125f, 0.0625f, 9.0f, 9.0f };
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightProbes", tree);
    LightProbes& probes = New();
    EXPECT_TRUE(SafeReadObject(bytes, tree, probes));
    ASSERT_EQ(probes.GetBakedLightOcclusion().size(), 1u);
    const LightProbeOcclusion& o = probes.GetBakedLightOcclusion()[0];
    EXPECT_EQ(std::vector<int32_t>(o.m_ProbeOcclusionLightIndex, o.m_ProbeOcclusionLightIndex + 4), (std::vector<int32_t>{ 7, 8, -1, -1 }));
    EXPECT_EQ(std::vector<float>(o.m_Occlusion, o.m_Occlusion + 4), (std::vector<float>{ 0.5f, 0.25f, 0.125f, 0.0625f }));
    EXPECT_EQ(o.m_OcclusionMaskChannel[0], -1) << "not stored: the default";

    StoredLightProbes without;
    without.withOcclusion = false;
    TypeTree bareTree;
    const dynamic_array<uint8_t> bare = StoreLayout(without, "LightProbes", bareTree);
    // Starts with four probes and four occlusion records, so that a read which cleared absent
    // fields would be noticed.
    LightProbes& kept = Simplex();
    EXPECT_TRUE(SafeReadObject(bare, bareTree, kept));
    EXPECT_EQ(kept.GetBakedLightOcclusion().size(), 4u) << "a field not stored keeps its value";
    EXPECT_EQ(kept.GetData().m_Positions.size(), 4u);
}

// Each case breaks one reference in a sound simplex with cells 0 to 4 and probes 0 to 3, so
// neighbour 5 and vertex 4 are the first values out of range. Both reads have to drop the whole
// tetrahedralization and keep the rest of the object.
TEST_F(LightProbesTransferTest, BadCellsAreRefusedByBothReads)
{
    struct Case
    {
        const char* name;
        std::function<void(LightProbeData&)> damage;
    };
    const auto cell = [](LightProbeData& d, size_t i) -> Tetrahedron& { return d.m_Tetrahedralization.m_Tetrahedra[i]; };
    const Case cases[] = {
        { "a neighbour past the cells", [&](LightProbeData& d) { cell(d, 2).neighbors[1] = 5; } },
        { "a negative neighbour", [&](LightProbeData& d) { cell(d, 0).neighbors[3] = -1; } },
        { "an inner vertex past the probes", [&](LightProbeData& d) { cell(d, 0).indices[3] = 4; } },
        { "a negative hull vertex", [&](LightProbeData& d) { cell(d, 3).indices[0] = -2; } },
        { "an outer vertex without a hull ray", [&](LightProbeData& d) { d.m_Tetrahedralization.m_HullRays.pop_back(); } },
        { "cells without probes", [&](LightProbeData& d) { d.m_Positions.clear(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightProbes& damaged = Simplex();
        c.damage(damaged.GetData());
        // The damage is made before writing, so the bytes and the tree both come from the broken
        // object and the reads are what must detect it.
        const dynamic_array<uint8_t> bytes = WriteObject(damaged);
        TypeTree tree;
        BuildObjectTree(damaged, tree);
        for (bool typeChecked : { false, true })
        {
            LightProbes& read = New();
            // A new capture for each read makes the count below cover that read alone.
            LogCapture log;
            // The read still succeeds, unlike one with a forged count: the bytes are well formed,
            // and only the cells and rays they describe are refused, with a single message.
            EXPECT_TRUE(typeChecked ? SafeReadObject(bytes, tree, read) : ReadObject(bytes, read));
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_TRUE(log.Contains("refers to a probe, neighbour or hull ray that does not exist"));
            EXPECT_TRUE(read.GetData().m_Tetrahedralization.m_Tetrahedra.empty());
            EXPECT_TRUE(read.GetData().m_Tetrahedralization.m_HullRays.empty());
            EXPECT_EQ(read.GetData().m_Positions.size(), damaged.GetData().m_Positions.size());
            // Starts the search from a cell index that no longer exists. With no cells left, the
            // search must overwrite it with -1 and not use it as an index.
            int32_t found = 2;
            TetrahedronWeights weights;
            FindTetrahedron(read.GetData(), Vector3f(0, 0, 0), found, weights);
            EXPECT_EQ(found, -1);
        }
    }
    // The undamaged simplex goes through the same path without a message and keeps its five cells,
    // which shows that the check does not refuse valid data.
    LogCapture log;
    LightProbes& sound = New();
    EXPECT_TRUE(ReadObject(WriteObject(Simplex()), sound));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(sound.GetData().m_Tetrahedralization.m_Tetrahedra.size(), 5u);
}
} // namespace
