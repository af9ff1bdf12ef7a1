// Compressed meshes: the variable-length skin code, round trips within each
// level's quantisation, and packed records that cannot describe a mesh.

#include <cmath>
#include <cstring>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/CompressedMesh.h"
#include "graphics/meshes/tests/MeshTestSupport.h"

namespace
{
// Builds small meshes, packs them with Compress, decodes them into fresh meshes and compares the
// packed streams and the decoded channels with hand-written tables. Later tests fill in or alter
// the packed record directly, writing counts, bit sizes and layout words that Decompress must
// refuse or must decode without large allocations. A refused record has to leave its target mesh
// unchanged. The helpers read packed integers and skin records back, and LargestBufferScope lowers
// a process-wide limit for the test that depends on it.
std::vector<uint32_t> Unpacked(const PackedBitVectorInt& vector)
{
    // UnpackInts gets a bare pointer and no count, so the buffer must already hold m_NumItems
    // values.
    std::vector<uint32_t> values(vector.m_NumItems);
    vector.UnpackInts(values.data());
    return values;
}

// Asks for the skin in its four-bone form, so slots 0 to 3 of a vertex can be indexed directly.
// The pointer leads into the mesh's own data and must not be used after the mesh is gone.
const BoneWeights4* FourBoneView(Mesh& mesh)
{
    uint64_t size = 0;
    return static_cast<const BoneWeights4*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, size));
}

// Takes x, y, z triples: 15 floats make 5 vertices. The division drops an incomplete last triple.
void GiveVertices(Mesh& mesh, const std::vector<float>& positions)
{
    mesh.SetVertices(positions.data(), static_cast<uint32_t>(positions.size() / 3), 0);
}

// Largest distance between a stored value and its decoded value at `bits` over `range`.
float Step(float range, int32_t bits) { return range / float((1u << bits) - 1); }

// At four bytes an item, 65,536 items take 262,144 bytes, one item more than the 262,140 bytes
// that the forged-record test sets as the largest buffer.
constexpr uint32_t kItemsPastLimit = 1 << 16;

// Sets the count alone and leaves the bit size and the data as constructed, so the vector claims
// any number of items without a byte behind them. Each such item decodes as zero.
PackedBitVectorInt ZeroBitInts(uint32_t count)
{
    PackedBitVectorInt vector;
    vector.m_NumItems = count;
    return vector;
}

// Replaces the global graphics limit for the lifetime of the object. The destructor puts the saved
// value back even when an ASSERT leaves the test early, so later tests do not inherit the small
// limit.
class LargestBufferScope
{
public:
    explicit LargestBufferScope(uint64_t bytes) : m_Saved(GetGraphicsCaps().maxGraphicsBufferSize) { GetGraphicsCaps().maxGraphicsBufferSize = bytes; }
    ~LargestBufferScope() { GetGraphicsCaps().maxGraphicsBufferSize = m_Saved; }

private:
    uint64_t m_Saved;
};
} // namespace

// Weights are cut down to whole steps of 1/31, for example 0.9 * 31 = 27.9 gives 27. A vertex ends
// when its steps reach 31 or when three weights are stored; after three weights that fall short,
// the fourth is 31 minus their sum.
TEST_F(MeshTest, SkinWeightsAreStoredInThirtyFirstsWithTheLastImplied)
{
    // The stored lists hold just what one vertex adds to the packed streams, so their lengths
    // differ from case to case. The decoded arrays cover all four slots, with zeros in the unused
    // ones.
    struct Case
    {
        BoneWeights4 input;
        std::vector<uint32_t> storedWeights;
        std::vector<uint32_t> storedBones;
        uint32_t decodedSteps[4];
        int32_t decodedBones[4];
    };
    // In the four-weight case 12 + 9 + 6 = 27, so the implied fourth weight decodes as 4 steps
    // although 0.1 * 31 is 3.1. In the saturated case at most 30 steps can precede an unfinished
    // weight, and 30 + (UINT32_MAX - 30) is exactly UINT32_MAX, so the sum cannot wrap. The plain
    // vertex after it shows that the decoder is still in step.
    const std::vector<Case> cases = {
        {{{1, 0, 0, 0}, {7, 0, 0, 0}}, {31}, {7}, {31, 0, 0, 0}, {7, 0, 0, 0}},
        // 15 + 9 + 6 leaves one step, given to the last stored weight.
        {{{0.5f, 0.3f, 0.2f, 0}, {1, 2, 3, 0}}, {15, 9, 7}, {1, 2, 3}, {15, 9, 7, 0}, {1, 2, 3, 0}},
        // Four weights: the fourth bone is stored alone and takes what is left.
        {{{0.4f, 0.3f, 0.2f, 0.1f}, {1, 2, 3, 4}}, {12, 9, 6}, {1, 2, 3, 4}, {12, 9, 6, 4}, {1, 2, 3, 4}},
        // A weight that rounds to no step still keeps its bone and the rest.
        {{{0.97f, 0.03f, 0, 0}, {5, 6, 0, 0}}, {30, 1}, {5, 6}, {30, 1, 0, 0}, {5, 6, 0, 0}},
        // A negative weight (a script's, a file's) takes no step: nothing wraps into billions of steps.
        {{{-0.5f, 0, 0, 0}, {7, 0, 0, 0}}, {31}, {7}, {31, 0, 0, 0}, {7, 0, 0, 0}},
        {{{0.9f, -0.5f, 0.1f, 0}, {1, 2, 3, 0}}, {27, 0, 4}, {1, 2, 3}, {27, 0, 4, 0}, {1, 2, 3, 0}},
        // A huge weight saturates below what the decoder's sum can take, so the next vertices keep their weights.
        {{{0.5f, 1e9f, 0, 0}, {1, 2, 0, 0}}, {15, UINT32_MAX - 30}, {1, 2}, {15, UINT32_MAX - 30, 0, 0}, {1, 2, 0, 0}},
        {{{1, 0, 0, 0}, {9, 0, 0, 0}}, {31}, {9}, {31, 0, 0, 0}, {9, 0, 0, 0}},
    };
    Mesh& mesh = NewMesh();
    // One vertex per case, all at the origin, because the skin records are matched to vertices by
    // index.
    GiveVertices(mesh, std::vector<float>(3 * cases.size(), 0.0f));
    std::vector<BoneWeights4> records;
    std::vector<uint32_t> allWeights, allBones;
    // The streams carry no marks between vertices, so the expected values are simply joined. The
    // cases add up to 16 weights and 17 bones; the extra bone belongs to the vertex with the
    // implied fourth weight.
    for (const Case& c : cases)
    {
        records.push_back(c.input);
        allWeights.insert(allWeights.end(), c.storedWeights.begin(), c.storedWeights.end());
        allBones.insert(allBones.end(), c.storedBones.begin(), c.storedBones.end());
    }
    ASSERT_TRUE(mesh.SetBoneWeights4(records.data(), static_cast<uint32_t>(records.size())));

    CompressedMesh packed;
    packed.Compress(mesh, GetMeshCompressionBits(1));
    // Comparing whole streams matters: one value too many in any vertex would shift the start of
    // the vertices after it.
    EXPECT_EQ(Unpacked(packed.m_Weights), allWeights);
    EXPECT_EQ(Unpacked(packed.m_BoneIndices), allBones);

    Mesh& decoded = NewMesh();
    ASSERT_TRUE(packed.Decompress(decoded));
    const BoneWeights4* skin = FourBoneView(decoded);
    ASSERT_NE(skin, nullptr);
    for (size_t v = 0; v < cases.size(); ++v)
    {
        for (int32_t slot = 0; slot < 4; ++slot)
        {
            // A stored step count s decodes as s / 31, so 15, 9 and 7 steps come back as weights
            // that add up to 1 again.
            EXPECT_FLOAT_EQ(skin[v].weight[slot], cases[v].decodedSteps[slot] / 31.0f) << v << " " << slot;
            EXPECT_EQ(skin[v].boneIndex[slot], cases[v].decodedBones[slot]) << v << " " << slot;
        }
    }

    // Weights past the last vertex are ignored.
    allWeights.push_back(31);
    allBones.push_back(9);
    // Both streams are packed anew with one more complete vertex, 31 steps on bone 9, which has no
    // position to go with it.
    packed.m_Weights.PackInts(allWeights.data(), static_cast<uint32_t>(allWeights.size()));
    packed.m_BoneIndices.PackInts(allBones.data(), static_cast<uint32_t>(allBones.size()));
    Mesh& surplus = NewMesh();
    ASSERT_TRUE(packed.Decompress(surplus));
    EXPECT_EQ(surplus.GetVertexCount(), cases.size());
    // Vertex 3 is the case with bones 5 and 6; finding 6 in its second slot shows that the surplus
    // did not move the earlier vertices.
    EXPECT_EQ(FourBoneView(surplus)[3].boneIndex[1], 6);
}

// Runs the same five vertices through every compression level. The tolerances come from that
// level's bit counts, so changed bit counts move the limits with them.
TEST_F(MeshTest, CompressedMeshesComeBackWithinEachLevelsQuantisation)
{
    // The x, y and z values together run from -2 to 10. That shared span is the 12 used in the
    // position tolerance below.
    const std::vector<float> positions = {0, 0, 0, 10, 0, -2, 10, 4, 0, 0, 4, 3, 5, 2, 1};
    // Unit normals, one lying in the plane (z exactly 0), one facing away.
    const std::vector<float> normals = {0, 0, 1, 1, 0, 0, 0.6f, 0, -0.8f, 0, 0.6f, 0.8f, 0, -1, 0};
    const std::vector<float> tangents = {1, 0, 0, 1, 0, 1, 0, -1, 0, 0, 1, 1, 0.8f, 0.6f, 0, -1, 0, 0, -1, 1};
    const std::vector<float> uv0 = {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f};
    // Three components spanning 5: the texture-coordinate bits grow by 3.
    const std::vector<float> uv3 = {0, 0, 0, 5, 0, 1, 5, 5, 2, 0, 5, 3, 2.5f, 2.5f, 4};
    const std::vector<float> colors = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.25f, 0, 0, 0, 0};
    // Three triangles over five vertices. As 32-bit values they fill 36 bytes, which is what the
    // final comparison expects.
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3, 2, 4, 3};

    for (int32_t level = 1; level <= kMaxMeshCompression; ++level)
    {
        SCOPED_TRACE(level);
        const MeshCompressionBits& bits = GetMeshCompressionBits(level);
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, positions);
        mesh.SetNormals(normals.data(), 5, 0);
        mesh.SetTangents(tangents.data(), 5, 0);
        mesh.SetUv(0, 2, uv0.data(), 5, 0);
        mesh.SetUv(3, 3, uv3.data(), 5, 0);
        mesh.SetColors(colors.data(), 5, 0);
        ASSERT_TRUE(mesh.SetIndicesUInt32(indices, 9, 0, kPrimitiveTriangles, true, 0));

        CompressedMesh packed;
        packed.Compress(mesh, bits);
        // Each texture channel has four bits in this word, the lowest for channel 0. Here 5 is 4 +
        // 1, a present channel of two components, and the 6 in the fourth digit is 4 + 2, channel
        // 3 with three components.
        EXPECT_EQ(packed.m_UVInfo, 0x6005u);
        // Three more bits give eight times as many levels, so a span of 5 is not stored more
        // coarsely than a span of 1 would be. 24 is the most bits a packed float may have.
        EXPECT_EQ(packed.m_UV.m_BitSize, std::min(bits.texCoords + 3, 24));
        // The sign is 1 only for z above zero. The z values 1, 0, -0.8, 0.8, 0 therefore give 1,
        // 0, 0, 1, 0.
        EXPECT_EQ(Unpacked(packed.m_NormalSigns), (std::vector<uint32_t>{1, 0, 0, 1, 0}));

        Mesh& decoded = NewMesh();
        // Decompress writes the indices in the format the target already has, so the format must
        // be chosen first for the 32-bit bytes to match.
        decoded.SetIndexFormat(kIndexFormatUInt32);
        ASSERT_TRUE(packed.Decompress(decoded));
        // Has to stop the test on failure, because the reads below write into buffers sized for
        // exactly five vertices.
        ASSERT_EQ(decoded.GetVertexCount(), 5u);
        std::vector<float> read(15);
        // Rounding to the nearest level is off by at most half a step; the 0.51 in the check
        // leaves a little room for float arithmetic.
        decoded.GetVerticesFloat3(read.data());
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_NEAR(read[i], positions[i], Step(12, bits.positions) * 0.51f) << i;

        std::vector<float> uv(15);
        decoded.GetUvFloat(3, 3, uv.data());
        for (size_t i = 0; i < uv.size(); ++i)
            EXPECT_NEAR(uv[i], uv3[i], Step(5, packed.m_UV.m_BitSize) * 0.51f) << i;
        EXPECT_EQ(decoded.GetVertexAttributeDimension(kVertexAttributeTexCoord3), 3);
        // Channel 1 was not set, so the gap between channels 0 and 3 must survive and channel 3
        // must not slide down.
        EXPECT_FALSE(decoded.HasVertexAttribute(kVertexAttributeTexCoord1));

        const VertexData& vertices = decoded.GetVertexData();
        for (uint32_t v = 0; v < 5; ++v)
        {
            float n[3], t[4];
            // Channels can share a stream, so each vertex is found by the channel's stride rather
            // than by the size of three floats.
            std::memcpy(n, vertices.GetChannelPtr(kVertexAttributeNormal) + v * vertices.GetChannelStride(kVertexAttributeNormal), 12);
            std::memcpy(t, vertices.GetChannelPtr(kVertexAttributeTangent) + v * vertices.GetChannelStride(kVertexAttributeTangent), 16);
            // The z of a normal is rebuilt from x, y and the stored sign, which magnifies errors
            // near the plane: an x of 1 read back as 0.99 gives z = sqrt(1 - 0.9801), about 0.14.
            // Hence the wider limit for z, and more at level 3.
            const float tolerance = 4 * Step(2, bits.normals) + 0.1f * (level == 3);
            for (int32_t c = 0; c < 2; ++c)
                EXPECT_NEAR(n[c], normals[3 * v + c], Step(2, bits.normals)) << v;
            EXPECT_NEAR(n[2], normals[3 * v + 2], tolerance) << v;
            // Checks the side alone: a positive source z must not come back negative, and a zero
            // or negative one must not come back positive.
            EXPECT_LE(n[2] * (normals[3 * v + 2] > 0 ? -1 : 1), 0.0f) << v;
            // The fourth tangent component is 1 or -1 and must return exactly, whatever the bit
            // count.
            EXPECT_EQ(t[3], tangents[4 * v + 3]) << v;
        }

        std::vector<float> color(20);
        decoded.GetColorsFloat(color.data());
        // Colours within 0 to 1 return as bytes, so a second rounding of up to half of 1/255 is
        // added to the quantisation error in the tolerance.
        EXPECT_EQ(decoded.GetVertexAttributeFormat(kVertexAttributeColor), kVertexFormatUNorm8);
        for (size_t i = 0; i < color.size(); ++i)
            EXPECT_NEAR(color[i], colors[i], Step(1, bits.colors) * 0.51f + 0.5f / 255) << i;

        // Sub-meshes are stored beside the record; the index bytes are rebuilt whole.
        const dynamic_array<uint8_t>& indexBytes = decoded.GetSharedMeshData().m_IndexBuffer;
        ASSERT_EQ(indexBytes.size(), sizeof(indices));
        EXPECT_EQ(std::memcmp(indexBytes.data(), indices, sizeof(indices)), 0);
    }
}

TEST_F(MeshTest, ColoursOutsideTheUnitRangeComeBackAsFloats)
{
    Mesh& mesh = NewMesh();
    GiveVertices(mesh, {0, 0, 0, 1, 0, 0});
    // The single 2 stretches the range to 0 to 2, which bytes cannot hold, so the whole channel
    // must become floats.
    const float colors[] = {2, 0, 0, 1, 0, 0.5f, 0, 1};
    mesh.SetColors(colors, 2, 0);
    CompressedMesh packed;
    packed.Compress(mesh, GetMeshCompressionBits(1));
    Mesh& decoded = NewMesh();
    ASSERT_TRUE(packed.Decompress(decoded));
    EXPECT_EQ(decoded.GetVertexAttributeFormat(kVertexAttributeColor), kVertexFormatFloat);
    std::vector<float> read(8);
    decoded.GetColorsFloat(read.data());
    // 2 is the top of the packed range and comes back almost exactly, while 0.5 lies between two
    // levels and may be off by a step.
    EXPECT_NEAR(read[0], 2.0f, 1e-5f);
    EXPECT_NEAR(read[5], 0.5f, Step(2, 8));
}

TEST_F(MeshTest, RecordsWithoutLayoutWordSplitTheirCoordinatesIntoTwoChannels)
{
    // Two vertices need two pairs per channel. The first four floats belong to channel 0 and the
    // last four to channel 1: whole channels follow one another, not pairs alternating by vertex.
    const float pairs[] = {0, 0, 1, 0, 0.5f, 1, 0.25f, 0.75f};
    CompressedMesh packed;
    const float positions[] = {0, 0, 0, 1, 1, 1};
    packed.m_Vertices.PackFloats(positions, 3, 12, 2, 16, false);
    // Packed as one run of eight floats with m_UVInfo left as constructed, which makes the decoder
    // fall back to two-component channels.
    packed.m_UV.PackFloats(pairs, 8, 32, 1, 16, false);
    Mesh& decoded = NewMesh();
    ASSERT_TRUE(packed.Decompress(decoded));
    ASSERT_TRUE(decoded.HasVertexAttribute(kVertexAttributeTexCoord1));
    std::vector<float> first(4), second(4);
    decoded.GetUvFloat(0, 2, first.data());
    decoded.GetUvFloat(1, 2, second.data());
    // 0 and 1 are the ends of the packed range, so they can be compared exactly; 0.25 needs a
    // tolerance.
    EXPECT_EQ(first, (std::vector<float>{0, 0, 1, 0}));
    EXPECT_NEAR(second[2], 0.25f, 1e-4f);
}

TEST_F(MeshTest, PackedRecordsThatCannotDescribeAMeshLeaveItAsItWas)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing and change just
        // the record they are given.
        void (*forge)(CompressedMesh&);
    };
    // Each entry breaks one rule of a record for three vertices. Such a record needs 9 position
    // values and 6 normal values, so counts of 5 and 4 do not fit. The layout word 0x7 asks for
    // four components, 12 values where 6 are stored.
    const Case cases[] = {
        {"positions not in threes", [](CompressedMesh& c) { c.m_Vertices.m_NumItems = 5; }},
        {"float bit size above 24", [](CompressedMesh& c) { c.m_Vertices.m_BitSize = 25; }},
        {"integer bit size above 32", [](CompressedMesh& c) { c.m_NormalSigns.m_BitSize = 40; }},
        {"data shorter than its items", [](CompressedMesh& c) { c.m_Vertices.m_Data.resize_uninitialized(1); }},
        {"normals for other vertices", [](CompressedMesh& c) { c.m_Normals.m_NumItems = 4; }},
        {"normal signs missing", [](CompressedMesh& c) { c.m_NormalSigns = PackedBitVectorInt(); }},
        {"texture channels longer than the values", [](CompressedMesh& c) { c.m_UVInfo = 0x7; }},
        {"weights naming unstored bones", [](CompressedMesh& c) { c.m_BoneIndices = PackedBitVectorInt(); }},
        // Zero-bit items store no bytes: only the buffer limit stops their counts.
        {"zero-bit indices past the largest buffer", [](CompressedMesh& c) { c.m_Triangles = ZeroBitInts(kItemsPastLimit); }},
        {"zero-bit skin past the largest buffer",
         [](CompressedMesh& c) {
             c.m_Weights = ZeroBitInts(kItemsPastLimit);
             // Four bones for every weight are more than decoding can use, so a shortage of bones
             // cannot be what stops this case.
             c.m_BoneIndices = ZeroBitInts(4 * kItemsPastLimit);
         }},
    };
    LargestBufferScope limit(4 * kItemsPastLimit - 4);
    Mesh& source = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 0, 1};
    const BoneWeights4 skin[3] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}, {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}}};
    source.SetVertices(positions, 3, 0);
    source.SetNormals(normals, 3, 0);
    source.SetUv(0, 2, uv, 3, 0);
    ASSERT_TRUE(source.SetBoneWeights4(skin, 3));
    CompressedMesh sound;
    sound.Compress(source, GetMeshCompressionBits(2));

    for (const Case& c : cases)
    {
        // A fresh copy for each case keeps one forgery from carrying over into the next.
        CompressedMesh packed = sound;
        c.forge(packed);
        Mesh& target = NewMesh();
        // The quad has 4 vertices and 6 indices while the record has 3 vertices and no indices, so
        // a partly applied record would show in the counts.
        MakeQuad(target);
        LogCapture log;
        EXPECT_FALSE(packed.Decompress(target)) << c.name;
        EXPECT_TRUE(log.Contains("Corrupt compressed mesh")) << c.name;
        EXPECT_EQ(target.GetVertexCount(), 4u) << c.name;
        EXPECT_EQ(target.GetTotalIndexCount(), 6u) << c.name;
    }
    Mesh& target = NewMesh();
    // The unaltered record decodes under the same small limit, which shows that the refusals above
    // come from the changes and not from the limit or the source mesh.
    EXPECT_TRUE(sound.Decompress(target));
}

TEST_F(MeshTest, UnknownIndexFormatsSkipOnlyTheIndices)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    // Written straight into the shared data, so the unknown value reaches Compress without passing
    // through SetIndexFormat.
    mesh.GetWritableSharedMeshData().m_IndexFormat = 7;
    CompressedMesh packed;
    {
        // The capture ends with this block. Decompress logs the same text later, and a shared
        // capture could not tell the two messages apart.
        LogCapture log;
        packed.Compress(mesh, GetMeshCompressionBits(1));
        EXPECT_TRUE(log.Contains("Unknown mesh index format 7"));
    }
    EXPECT_EQ(packed.m_Triangles.m_NumItems, 0u);
    // 4 vertices * 3 components: the positions are packed although the indices are skipped.
    EXPECT_EQ(packed.m_Vertices.m_NumItems, 12u);

    Mesh& decoded = NewMesh();
    // The target's own format is what Decompress looks at, so it has to be unknown as well to
    // reach the message on the decoding side.
    decoded.GetWritableSharedMeshData().m_IndexFormat = 7;
    LogCapture log;
    EXPECT_TRUE(packed.Decompress(decoded));
    EXPECT_TRUE(log.Contains("Unknown mesh index format 7"));
    EXPECT_EQ(decoded.GetVertexCount(), 4u);
}

// A damaged record can ask for a vertex block no allocator grants while staying
// under the largest buffer: zero-bit positions take no stored bytes. The read
// fails instead of writing through the missing block.
TEST_F(MeshDeathTest, VertexBlocksTheSystemRefusesFailTheDecoding)
{
    // The body returns its verdict as one bool instead of using EXPECT, because a failed check
    // inside a child process does not count in the parent.
    ExpectInChildRefusingLargeBlocks([this] {
        CompressedMesh packed;
        // 1,572,864 values describe 524,288 vertices, whose positions alone need 6,291,456 bytes
        // once decoded.
        packed.m_Vertices.m_NumItems = 3 * (1u << 19);
        Mesh& target = NewMesh();
        LogCapture log;
        return !packed.Decompress(target) && log.Contains("Corrupt compressed mesh");
    });
}

// Zero-bit counts store no bytes, so a tiny damaged record can name millions of
// indices or skin items. Decoding needs no scratch memory for them: the record
// decodes (values past what the vertices use are ignored) or, when the vertex
// block itself is refused, fails; the process never runs out of memory.
TEST_F(MeshDeathTest, ZeroBitCountsNeedNoScratchMemory)
{
    // 1,572,864 items. A scratch copy at four bytes each would need 6,291,456 bytes, as much as
    // the refused vertex positions, while the finished 16-bit indices take half of that.
    constexpr uint32_t kMany = 3u << 19;
    struct Case
    {
        const char* name;
        uint32_t vertices;
        uint32_t weights;
        uint32_t bones;
        uint32_t indices;
        bool decodes;
    };
    const Case cases[] = {
        {"skin items past the vertices", 3, kMany, kMany, 3, true},
        {"indices as 16 bits", 3, 0, 0, kMany, true},
        {"skin of a refused vertex block", 1u << 19, 1, 1, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectInChildRefusingLargeBlocks([this, &c] {
            CompressedMesh packed;
            const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            // Three vertices get real 8-bit positions; the large count gets zero-bit ones, which
            // keeps the record tiny whatever block it asks for.
            if (c.vertices == 3)
                packed.m_Vertices.PackFloats(positions, 3, 12, 3, 8, false);
            else
                packed.m_Vertices.m_NumItems = 3 * c.vertices;
            packed.m_Weights = ZeroBitInts(c.weights);
            packed.m_BoneIndices = ZeroBitInts(c.bones);
            packed.m_Triangles = ZeroBitInts(c.indices);
            Mesh& target = NewMesh();
            LogCapture log;
            if (packed.Decompress(target) != c.decodes)
                return false;
            if (!c.decodes)
                return log.Contains("Corrupt compressed mesh");
            const BoneWeights4* skin = c.weights != 0 ? FourBoneView(target) : nullptr;
            // Three zero weights leave all 31 steps to the implied fourth, so a vertex ends up
            // with weight 1 in slot 3, on bone 0.
            return target.GetVertexCount() == c.vertices && target.GetTotalIndexCount() == c.indices &&
                   (skin == nullptr || (skin[2].weight[3] == 1.0f && skin[2].boneIndex[3] == 0));
        });
    }
}
