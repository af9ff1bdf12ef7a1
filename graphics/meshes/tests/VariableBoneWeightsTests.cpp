// Packed variable-count skin: packing with its refusals, the four-bone 16-bit
// form, unpacking and the bone lookups, reordering and resizing; and the
// shapes the shared mesh record hands skinning, in place or decoded.

#include <cstring>
#include <limits>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/meshes/VariableBoneWeights.h"
#include "graphics/meshes/tests/MeshTestSupport.h"

namespace
{
// Checks skin weights packed into one array of 32-bit words: vertex count + 1 offsets, then one
// word per kept weight with the weight in the high 16 bits and the bone in the low 16. Offsets
// count words from the start of the array, and the last one equals its size. The first tests pack
// small inputs through the helpers here and compare words, or run the conversion, lookup, reorder
// and resize functions on the result. The later ones go through a mesh, looking at the skin data
// it returns and at the buffers recorded by the stub device.
struct Entry
{
    uint32_t weight, bone;
};

// Walks from the vertex's own offset to the next one, so vertex must be below the vertex count.
// For {2, 5, a, b, c}, vertex 0 owns words 2, 3 and 4.
std::vector<Entry> EntriesOf(const dynamic_array<uint32_t>& packed, uint32_t vertex)
{
    std::vector<Entry> entries;
    for (uint32_t e = packed[vertex]; e < packed[vertex + 1]; ++e)
        entries.push_back({packed[e] >> 16, packed[e] & 0xFFFF});
    return entries;
}

// perVertex holds the number of weights of each vertex, and weights holds them all end to end in
// vertex order, so its length must be the sum of the counts. A refusal fails the test but still
// returns the array, and callers that index into it check its size first where it may vary.
dynamic_array<uint32_t> Pack(const std::vector<uint8_t>& perVertex, const std::vector<BoneWeight1>& weights, uint32_t bits = 16)
{
    dynamic_array<uint32_t> packed;
    EXPECT_TRUE(PackVariableBoneWeights(packed, perVertex.data(), weights.data(), uint32_t(perVertex.size()), bits));
    return packed;
}

// Gives standard vectors, which compare by content and which the test framework can print on a
// mismatch.
std::vector<uint32_t> Copy(const dynamic_array<uint32_t>& packed) { return std::vector<uint32_t>(packed.begin(), packed.end()); }
} // namespace

TEST(VariableBoneWeights, PackingKeepsSignificantWeightsSummingToFullWeight)
{
    struct Case
    {
        const char* name;
        std::vector<BoneWeight1> weights;
        uint32_t bits;
        std::vector<uint32_t> bones;
    };
    // Two weights of 2 become halves of their total. A weight of 0.000001 is about 0.07 of a
    // 16-bit unit and is dropped; with 8 bits a unit is 256 times larger, so even 0.001 goes. When
    // every weight is zero the first bone still gets an entry, so no vertex is left without one.
    const Case cases[] = {
        {"three", {{0.7f, 4}, {0.2f, 9}, {0.1f, 2}}, 16, {4, 9, 2}},
        {"unnormalised", {{2.0f, 1}, {2.0f, 3}}, 16, {1, 3}},
        {"tiny dropped", {{0.9f, 1}, {0.000001f, 2}, {0.0000005f, 3}}, 16, {1}},
        {"coarse", {{0.5f, 1}, {0.3f, 2}, {0.2f, 3}}, 8, {1, 2, 3}},
        {"coarse drops", {{0.995f, 1}, {0.001f, 2}}, 8, {1}},
        {"all zero", {{0.0f, 6}, {0.0f, 7}}, 16, {6}},
    };
    for (const Case& c : cases)
    {
        const dynamic_array<uint32_t> packed = Pack({uint8_t(c.weights.size())}, c.weights, c.bits);
        // One vertex has two offsets, so its entries start at word 2 and the size shows how many
        // weights were kept.
        ASSERT_EQ(packed.size(), 2 + c.bones.size()) << c.name;
        EXPECT_EQ(packed[0], 2u) << c.name;
        EXPECT_EQ(packed[1], packed.size()) << c.name;
        uint32_t sum = 0;
        float total = 0.0f;
        for (const BoneWeight1& w : c.weights)
            total += w.weight;
        const std::vector<Entry> entries = EntriesOf(packed, 0);
        for (size_t k = 0; k < entries.size(); ++k)
        {
            EXPECT_EQ(entries[k].bone, c.bones[k]) << c.name;
            sum += entries[k].weight;
            // Entries after the first must match their normalised share to within one quantisation
            // step, which is 256 in the 8-bit form. The first is held by the exact sum below
            // instead, since it has the full weight when the others are dropped.
            if (k > 0 && total > 0.0f)
            {
                EXPECT_NEAR(entries[k].weight, c.weights[k].weight / total * 65535.0f, c.bits == 8 ? 256.0f : 1.0f) << c.name;
            }
        }
        EXPECT_EQ(sum, 65535u) << c.name;
    }
    // Quantised weights are pinned: rounding, whole coarse steps, and the budget capping the last.
    EXPECT_EQ(Copy(Pack({3}, {{0.5f, 1}, {0.25f, 2}, {0.25f, 3}})),
              (std::vector<uint32_t>{2, 5, (32768u << 16) | 1, (16384u << 16) | 2, (16383u << 16) | 3}));
    // In steps of 256 the weights are 128, 77 and 51, which add up to 65536, one more than full
    // weight. The last is therefore 65535 - 32768 - 19712 = 13055 and not 13056.
    EXPECT_EQ(Copy(Pack({3}, {{0.5f, 1}, {0.3f, 2}, {0.2f, 3}}, 8)),
              (std::vector<uint32_t>{2, 5, (32768u << 16) | 1, (19712u << 16) | 2, (13055u << 16) | 3}));
}

// Weights come from scripts unchecked: ones that are no share of a whole are never cast
// out of range, and leave the vertex's full weight on its first bone.
TEST(VariableBoneWeights, PackingWeightsWithoutAShareGivesTheFirstBoneFullWeight)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<BoneWeight1> weights;
    };
    // NaN compares false with everything, so an order comparison says nothing about it. The
    // negative pair is in descending order, and dividing by its sum of -1.1 would give the
    // plausible shares 0.45 and 0.55. Infinity over an infinite total is NaN again.
    const Case cases[] = {
        {"NaN", {{nan, 5}, {nan, 6}}},
        {"negative", {{-0.5f, 5}, {-0.6f, 6}}},
        {"infinite", {{infinity, 5}, {1.0f, 6}}},
    };
    for (const Case& c : cases)
    {
        for (uint32_t bits : {16u, 8u})
            EXPECT_EQ(Copy(Pack({uint8_t(c.weights.size())}, c.weights, bits)), (std::vector<uint32_t>{2, 3, (65535u << 16) | 5}))
                << c.name << " " << bits;
    }
}

TEST(VariableBoneWeights, PackingRefusalsNameTheVertexAndLeaveTheOutputAlone)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> perVertex;
        std::vector<BoneWeight1> weights;
        const char* message;
    };
    // Order is judged within a vertex: in the first case 0.2 follows the 1.0 of vertex 0, and only
    // the step up to 0.7 is refused. A count of zero is refused even when its neighbours are
    // sound.
    const Case cases[] = {
        {"rising", {1, 2}, {{1.0f, 0}, {0.2f, 1}, {0.7f, 2}}, "Vertex 1 bone weights are not in descending order!"},
        {"zero", {1, 0, 1}, {{1.0f, 0}, {1.0f, 1}}, "Vertex 1 has zero bone weights!"},
        // The dropped tiny weight still bounds the one after it.
        {"after dropped", {3}, {{0.9f, 1}, {0.000001f, 2}, {0.05f, 3}}, "Vertex 0 bone weights are not in descending order!"},
        // Entries keep 16 bits of a bone: bone 65536 would skin to bone 0.
        {"bone past 16 bits", {2}, {{0.6f, 0}, {0.4f, 65536}}, "Vertex 0 bone index 65536 is outside 0 to 65535!"},
        {"negative bone", {1, 1}, {{1.0f, 3}, {1.0f, -1}}, "Vertex 1 bone index -1 is outside 0 to 65535!"},
    };
    for (const Case& c : cases)
    {
        // Starts with values that are no packed skin, so that clearing the output or writing part
        // of it before the refusal would show.
        dynamic_array<uint32_t> packed = {7u, 8u, 9u};
        LogCapture log;
        EXPECT_FALSE(PackVariableBoneWeights(packed, c.perVertex.data(), c.weights.data(), uint32_t(c.perVertex.size()), 16)) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        EXPECT_EQ(Copy(packed), (std::vector<uint32_t>{7, 8, 9})) << c.name;
    }
}

TEST(VariableBoneWeights, FourBoneFormRescalesOnlyVerticesWithMoreThanFour)
{
    // Vertex 0 has six weights and vertex 1 has two, so one call covers both the rescaled and the
    // copied path.
    const dynamic_array<uint32_t> packed =
        Pack({6, 2}, {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {0.75f, 8}, {0.25f, 9}});
    BoneWeights4UInt16 records[2];
    ConvertVariableToFourBone16(packed, records, 2);
    EXPECT_EQ(uint32_t(records[0].weight[0]) + records[0].weight[1] + records[0].weight[2] + records[0].weight[3], 65535u);
    // The four kept weights add up to 0.8, so each is divided by that: 0.2 becomes 0.25, about
    // 16384. Without rescaling, the vertex would lose a fifth of its weight.
    EXPECT_NEAR(records[0].weight[1], 65535.0 * 0.2 / 0.8, 1.0);
    EXPECT_EQ(std::vector<uint16_t>(records[0].boneIndex, records[0].boneIndex + 4), (std::vector<uint16_t>{1, 2, 3, 4}));
    // packed[1] is the word where vertex 1 starts, here 3 offsets + 6 entries = 9. Its two weights
    // must arrive bit for bit, and the free slots must be zero in both weight and bone.
    EXPECT_EQ(records[1].weight[0], packed[packed[1]] >> 16);
    EXPECT_EQ(records[1].weight[1], packed[packed[1] + 1] >> 16);
    EXPECT_EQ(std::vector<uint16_t>(records[1].weight + 2, records[1].weight + 4), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(std::vector<uint16_t>(records[1].boneIndex, records[1].boneIndex + 4), (std::vector<uint16_t>{8, 9, 0, 0}));
}

TEST(VariableBoneWeights, UnpackingAndBoneLookups)
{
    // Vertex 2 names bone 5 twice, which packing allows: both entries are kept.
    const dynamic_array<uint32_t> packed = Pack({2, 1, 2}, {{0.5f, 3}, {0.5f, 0}, {1.0f, 3}, {0.6f, 5}, {0.4f, 5}});
    uint8_t perVertex[3];
    BoneWeight1 weights[5];
    UnpackVariableBoneWeights(packed, perVertex, weights, 3);
    EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + 3), (std::vector<uint8_t>{2, 1, 2}));
    EXPECT_EQ(weights[2].boneIndex, 3);
    EXPECT_FLOAT_EQ(weights[2].weight, 1.0f);
    EXPECT_NEAR(weights[3].weight, 0.6f, 1e-4f);
    // The highest bone sets the length of the lists below: bones 0 to 5 need six, with empty lists
    // for the unused bones in between.
    EXPECT_EQ(GetMaxVariableBoneIndex(packed, 3), 5u);

    dynamic_array<dynamic_array<uint32_t>> lists;
    BuildBoneToVertexLists(packed, lists, 3);
    ASSERT_EQ(lists.size(), 6u);
    // Indexed by bone. Bone 5 lists vertex 2 once although two of its weights use it, and bone 3
    // lists vertices 0 and 1 in rising order.
    const std::vector<std::vector<uint32_t>> expected = {{0}, {}, {}, {0, 1}, {}, {2}};
    for (size_t bone = 0; bone < expected.size(); ++bone)
        EXPECT_EQ(std::vector<uint32_t>(lists[bone].begin(), lists[bone].end()), expected[bone]) << bone;

    // With no vertices there is not even a closing offset to read, and the answer is 0.
    const dynamic_array<uint32_t> empty;
    EXPECT_EQ(GetMaxVariableBoneIndex(empty, 0), 0u);
}

TEST(VariableBoneWeights, ReorderingAndResizingKeepEveryVertexWhole)
{
    // The packed form is {3, 5, 6} followed by the entries for bones 3, 4 and 7. The vertices own
    // different numbers of words, so moving one also moves the offsets.
    const dynamic_array<uint32_t> original = Pack({2, 1}, {{0.6f, 3}, {0.4f, 4}, {1.0f, 7}});

    dynamic_array<uint32_t> swapped = original;
    // Position is the new vertex and value is the old one. Offsets have to be rebuilt as 3, 4, 6,
    // because the vertex with one weight now comes first.
    const uint32_t newToOld[] = {1, 0};
    ReorderVariableBoneWeights(swapped, newToOld, 2);
    EXPECT_EQ(swapped[0], 3u);
    EXPECT_EQ(EntriesOf(swapped, 0).size(), 1u);
    EXPECT_EQ(EntriesOf(swapped, 0)[0].bone, 7u);
    EXPECT_EQ(EntriesOf(swapped, 1)[1].bone, 4u);
    EXPECT_EQ(swapped[2], swapped.size());

    dynamic_array<uint32_t> resized = original;
    ResizeVariableBoneWeights(resized, 2, 4);
    // Five offsets, the three old entries and one entry for each new vertex. The two extra offsets
    // push every entry along by two words, so the old offsets must grow as well.
    ASSERT_EQ(resized.size(), 5u + 3u + 2u);
    EXPECT_EQ(resized[4], resized.size());
    for (uint32_t v : {2u, 3u})
    {
        // An added vertex gets full weight on bone 0, so its weights add up to the whole like
        // those of any other vertex.
        ASSERT_EQ(EntriesOf(resized, v).size(), 1u) << v;
        EXPECT_EQ(EntriesOf(resized, v)[0].weight, 65535u) << v;
        EXPECT_EQ(EntriesOf(resized, v)[0].bone, 0u) << v;
    }
    EXPECT_EQ(EntriesOf(resized, 0)[1].bone, 4u);
    // Shrinking drops the added entries and takes the offsets back, so the result is identical
    // word for word.
    ResizeVariableBoneWeights(resized, 4, 2);
    EXPECT_EQ(Copy(resized), Copy(original));

    ResizeVariableBoneWeights(resized, 2, 1);
    // One vertex needs two offsets, so its entries move from word 3 to word 2. Their contents,
    // words 3 and 4 of the original, stay as they were.
    EXPECT_EQ(Copy(resized), (std::vector<uint32_t>{2, 4, original[3], original[4]}));
    ClearVariableBoneWeights(resized);
    EXPECT_TRUE(resized.empty());
}

TEST(VariableBoneWeights, SkinBuffersUseTheCapsTargetByTheirFlag)
{
    GraphicsCaps caps;
    struct Case
    {
        uint32_t flags;
        int32_t bones;
        bool expected;
    };
    // Bit 32 applies to the fixed counts and bit 64 to 255; neither stands in for the other. With
    // 96 both are set.
    const Case cases[] = {{0, 4, false}, {32, 1, true}, {32, 255, false}, {64, 255, true}, {64, 2, false}, {96, 4, true}};
    for (const Case& c : cases)
    {
        caps.computeSkinningFlags = c.flags;
        EXPECT_EQ(SkinBufferUsesCapsTarget(caps, c.bones), c.expected) << c.flags << " " << c.bones;
    }
}

TEST_F(MeshTest, SkinShapesAreReadInPlaceOnlyFromTheirExactLayout)
{
    struct Case
    {
        const char* name;
        std::vector<VertexAttributeDescriptor> skin;
        bool fourInPlace;
    };
    // Data can be used in place only when a vertex is exactly four floats followed by four 32-bit
    // indices, 32 bytes with nothing between records. Narrower formats need conversion, and
    // sharing a stream with the position puts 12 other bytes into each record.
    const Case cases[] = {
        {"float and uint32", {{kVertexAttributeBlendWeight, kVertexFormatFloat, 4, 1}, {kVertexAttributeBlendIndices, kVertexFormatUInt32, 4, 1}}, true},
        {"unorm16 and uint16", {{kVertexAttributeBlendWeight, kVertexFormatUNorm16, 4, 1}, {kVertexAttributeBlendIndices, kVertexFormatUInt16, 4, 1}}, false},
        {"shares the position stream",
         {{kVertexAttributeBlendWeight, kVertexFormatFloat, 4, 0}, {kVertexAttributeBlendIndices, kVertexFormatUInt32, 4, 0}}, false},
        {"indices only", {{kVertexAttributeBlendIndices, kVertexFormatUInt8, 4, 1}}, false},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        std::vector<VertexAttributeDescriptor> layout = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
        layout.insert(layout.end(), c.skin.begin(), c.skin.end());
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(1, layout.data(), int32_t(layout.size()), &exception);
        // One vertex: weights 0.75 / 0.25 on bones 6 and 2.
        std::vector<uint8_t> record;
        // Takes a pointer to a whole array, so that sizeof *values is the size of the array.
        // Passing the array itself would append just its first element.
        const auto put = [&record](const auto& values) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(values);
            record.insert(record.end(), bytes, bytes + sizeof *values);
        };
        const float position[3] = {};
        const float floats[4] = {0.75f, 0.25f, 0, 0};
        const uint32_t wide[4] = {6, 2, 0, 0};
        // 49151 / 65535 is 0.749996 and 16384 / 65535 is 0.250004, close enough to share the
        // expected values of the float case.
        const uint16_t unorm[4] = {49151, 16384, 0, 0}, narrow[4] = {6, 2, 0, 0};
        const uint8_t bytes[4] = {6, 2, 0, 0};
        const int32_t skinStream = c.skin[0].stream;
        // In a shared stream the position comes first in the record, so its bytes must go in
        // before the skin's. Otherwise the record holds the skin alone.
        if (skinStream == 0)
            put(&position);
        if (c.skin.size() == 1)
            put(&bytes);
        else if (c.skin[0].format == kVertexFormatFloat)
        {
            put(&floats);
            put(&wide);
        }
        else
        {
            put(&unorm);
            put(&narrow);
        }
        mesh.SetVertexData(record.data(), uint32_t(record.size()), 1, 0, uint32_t(skinStream), 0);

        SharedMeshData& data = mesh.GetWritableSharedMeshData();
        uint64_t size = 0;
        const auto* four = static_cast<const BoneWeights4*>(data.GetBoneWeights(kFourBones, size));
        ASSERT_NE(four, nullptr) << c.name;
        EXPECT_EQ(size, 32u) << c.name;
        // The same address as the weight channel means that nothing was copied; any other address
        // means decoded data.
        EXPECT_EQ(four == reinterpret_cast<const BoneWeights4*>(data.m_VertexData.GetChannelPtr(kVertexAttributeBlendWeight)), c.fourInPlace)
            << c.name;
        // Without a weight channel the first bone gets full weight. The remaining bone indices are
        // still passed on, so slot 1 keeps bone 2 with weight 0.
        const bool indicesOnly = c.skin.size() == 1;
        EXPECT_NEAR(four[0].weight[0], indicesOnly ? 1.0f : 0.75f, 1e-4f) << c.name;
        EXPECT_NEAR(four[0].weight[1], indicesOnly ? 0.0f : 0.25f, 1e-4f) << c.name;
        EXPECT_EQ(four[0].boneIndex[0], 6) << c.name;
        EXPECT_EQ(four[0].boneIndex[1], 2) << c.name;

        const auto* two = static_cast<const BoneWeights2*>(data.GetBoneWeights(kTwoBones, size));
        // Two floats and two 32-bit indices. The weights 0.75 and 0.25 already add up to 1, so
        // cutting four bones to two leaves them unchanged.
        EXPECT_EQ(size, 16u) << c.name;
        EXPECT_NEAR(two[0].weight[0], indicesOnly ? 1.0f : 0.75f, 1e-4f) << c.name;
        EXPECT_EQ(two[0].boneIndex[1], 2) << c.name;
        const auto* one = static_cast<const int32_t*>(data.GetBoneWeights(kOneBone, size));
        EXPECT_EQ(one[0], 6) << c.name;
        // Skin held in vertex channels is not turned into the packed form; asking for that shape
        // gives null.
        EXPECT_EQ(data.GetBoneWeights(kVariableBones, size), nullptr) << c.name;
    }
}

TEST_F(MeshTest, RefusedManyBoneWeightsKeepTheStoredOnes)
{
    Mesh& mesh = NewMesh();
    const float positions[3] = {};
    mesh.SetVertices(positions, 1, 0);
    const uint8_t six[] = {6};
    const BoneWeight1 stored[] = {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}};
    ASSERT_TRUE(mesh.SetBoneWeights(six, 1, stored, 6));
    // A copy, since the mesh's own array is what the refused call could change.
    const std::vector<uint32_t> before = Copy(mesh.GetSharedMeshData().m_VariableBoneCountWeights);

    // Same counts and bones as the stored weights, so the order is the only ground for refusal:
    // 0.2 follows 0.1.
    const BoneWeight1 rising[] = {{0.1f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.3f, 6}};
    LogCapture log;
    mesh.SetBoneWeights(six, 1, rising, 6);
    EXPECT_TRUE(log.Contains("Vertex 0 bone weights are not in descending order!"));
    EXPECT_EQ(Copy(mesh.GetSharedMeshData().m_VariableBoneCountWeights), before);
    EXPECT_EQ(mesh.GetMaxBoneIndex(), 6);
}

TEST_F(MeshTest, SkinBuffersTakeTheComputeTargetOnlyWhenTheCapsAllowIt)
{
    Mesh& mesh = NewMesh();
    const float positions[6] = {};
    mesh.SetVertices(positions, 2, 0);
    const uint8_t six[] = {6, 1};
    const BoneWeight1 weights[] = {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 2}};
    ASSERT_TRUE(mesh.SetBoneWeights(six, 2, weights, 7));

    GraphicsCaps& caps = GetGraphicsCaps();
    // The caps are reached by reference and outlive this test, so the values are copied here and
    // put back at the end.
    const GraphicsCaps saved = caps;
    // A bit that differs from the 0x1 a skin buffer has anyway, so the two can be told apart: 0x41
    // has both.
    caps.meshBufferComputeTarget = 0x40;
    struct Case
    {
        uint32_t flags;
        int32_t bones;
        uint32_t stride;
        uint64_t size;
        uint32_t target;
    };
    // Sizes are for two vertices: 2 * 32, 2 * 16 and 2 * 4 for the fixed shapes. The packed shape
    // has 3 offsets and 6 + 1 entries of 4 bytes each, 40 in all.
    const Case cases[] = {
        {0, kFourBones, 32, 64, 0x1},
        {32, kTwoBones, 16, 32, 0x41},
        {32, kVariableBones, 4, 4 * (3 + 7), 0x1},
        {64, kOneBone, 4, 8, 0x1},
        {64, kVariableBones, 4, 4 * (3 + 7), 0x41},
    };
    for (const Case& c : cases)
    {
        // The mesh keeps a skin buffer once it is made, as the repeated call at the end of the
        // loop shows. Without clearing, a shape asked for again would come back with the target
        // chosen under the earlier flags.
        mesh.ClearSkinCaches();
        caps.computeSkinningFlags = c.flags;
        GfxBuffer* buffer = mesh.GetSkinBuffer(c.bones);
        ASSERT_NE(buffer, nullptr) << c.flags << " " << c.bones;
        const StubGfxDevice::BufferRecord& record = *m_Device.Find(buffer);
        EXPECT_EQ(record.desc.stride, c.stride) << c.bones;
        EXPECT_EQ(record.desc.size, c.size) << c.bones;
        EXPECT_EQ(record.desc.target, c.target) << c.flags << " " << c.bones;
        // The buffer has an ID only when the compute target was added.
        EXPECT_EQ(record.desc.bufferID != 0, c.target != 0x1) << c.flags << " " << c.bones;
        EXPECT_EQ(record.contents.size(), c.size);
        EXPECT_EQ(mesh.GetSkinBuffer(c.bones), buffer);
    }
    // Three is not one of the skin shapes, and a mesh without blend shapes has nothing to upload.
    // Both give null rather than an empty buffer.
    EXPECT_EQ(mesh.GetSkinBuffer(3), nullptr);
    EXPECT_EQ(mesh.GetBlendShapeBuffer(), nullptr);

    const Vector3f delta[2] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    ScriptingExceptionPtr exception;
    mesh.AddBlendShapeFrame("lift", 100.0f, delta, 2, nullptr, 0, nullptr, 0, &exception);
    GfxBuffer* shapes = mesh.GetBlendShapeBuffer();
    ASSERT_NE(shapes, nullptr);
    EXPECT_EQ(m_Device.Find(shapes)->desc.stride, 40u);
    EXPECT_EQ(m_Device.Find(shapes)->desc.target, 0x40u);
    // The total must be whole 40-byte records. Both deltas are non-zero, so there is something to
    // store.
    EXPECT_EQ(m_Device.Find(shapes)->desc.size % 40, 0u);
    EXPECT_NE(m_Device.Find(shapes)->desc.size, 0u);
    caps = saved;
}
