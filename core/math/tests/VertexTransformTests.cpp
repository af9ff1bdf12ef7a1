/*
 * Checks the matrix and vertex transform kernels against plain reference math, and the scalar and
 * vector kernel tables against each other. Most tests build random matrices and a strided vertex
 * buffer, run a kernel into a byte buffer and decode the packed records. Several output buffers
 * carry extra bytes with a known fill, so a store beyond the last record is noticed. The later
 * tests go through TransformVerticesStrided, where the flags decide the record layout, the
 * mirroring and the treatment of normals.
 */
#include "core/math/VertexTransform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/math/VertexTransformKernels.h"
#include "core/math/tests/MathTestUtilities.h"

namespace
{
// Indexed by channel set, so the order must follow the set constants: position is 3 floats, a
// normal adds 3, and a tangent with its w adds 4.
const int kFloatsPerSet[] = { 3, 6, 10 };

Matrix4x4f RandomMatrix(RandomValues& random)
{
    Matrix4x4f m;
    m.SetTRS(random.Vector(-4, 4), random.Rotation(), random.Vector(0.5f, 2));
    return m;
}

std::vector<const VertexTransformKernelTable*> Tables()
{
    std::vector<const VertexTransformKernelTable*> tables { &ScalarVertexTransformKernels() };
    // The vector table is null when the processor cannot run it; the tests that loop over this
    // list then cover the scalar kernels alone.
    if (VectorVertexTransformKernels())
        tables.push_back(VectorVertexTransformKernels());
    return tables;
}

TEST(MatrixKernels, ProductsMatchNaiveMathInPlaceAndApart)
{
    RandomValues random(3);
    const Matrix4x4f base = RandomMatrix(random);
    std::vector<Matrix4x4f> a(5), b(5);
    for (int i = 0; i < 5; ++i)
    {
        a[i] = RandomMatrix(random);
        b[i] = RandomMatrix(random);
    }
    for (const VertexTransformKernelTable* table : Tables())
    {
        Matrix4x4f apart, inPlace = a[0];
        table->multiply(a[0], b[0], apart);
        // The output is also the left operand, so a kernel that stored a result before it had
        // finished reading its input would differ from the separate output. The comparison is
        // bitwise because aliasing must not change even the rounding.
        table->multiply(inPlace, b[0], inPlace);
        ExpectMatrixNear(NaiveMatrixProduct(a[0], b[0]), apart, 1e-4f);
        EXPECT_EQ(0, std::memcmp(&apart, &inPlace, sizeof(apart)));

        std::vector<Matrix4x4f> overA = a, overB = b;
        // Each element is base * a[i] * b[i], written once over the left array and once over the
        // right one. Both runs must give the same bits.
        table->multiplyArrayWithBase(base, overA.data(), b.data(), overA.data(), a.size());
        table->multiplyArrayWithBase(base, a.data(), overB.data(), overB.data(), a.size());
        for (size_t i = 0; i < a.size(); ++i)
        {
            // Two chained products collect more rounding than one, hence the wider tolerance than
            // for the single product.
            ExpectMatrixNear(NaiveMatrixProduct(NaiveMatrixProduct(base, a[i]), b[i]), overA[i], 1e-3f);
            EXPECT_EQ(0, std::memcmp(&overA[i], &overB[i], sizeof(Matrix4x4f)));
        }
    }
    Matrix4x4f viaMember = a[1];
    viaMember.MultiplyInPlace(b[1]);
    ExpectMatrixNear(NaiveMatrixProduct(a[1], b[1]), viaMember, 1e-4f);
}

// A source with an odd stride (unaligned floats) and an extra stream of distinct words.
struct StridedFixture
{
    static const int kVertices = 9;
    // Must be at least 40, since ten floats are copied into each vertex. At exactly 40 the last
    // vertex ends at the end of the buffer.
    size_t stride;
    std::vector<uint8_t> source, extra;

    explicit StridedFixture(size_t sourceStride) : stride(sourceStride), source(kVertices * sourceStride), extra(kVertices * sourceStride)
    {
        RandomValues random(static_cast<unsigned>(sourceStride));
        for (int v = 0; v < kVertices; ++v)
        {
            float floats[10];
            random.Fill(floats, 10, -3, 3);
            // The tenth float serves as the tangent's w. It alternates between -1 on even vertices
            // and 1 on odd ones, so a kernel that wrote a fixed sign would be caught.
            floats[9] = v % 2 ? 1.0f : -1.0f;
            std::memcpy(&source[v * stride], floats, sizeof(floats));
        }
        // The step of 7 is odd, so the bytes run through all 256 values before repeating, and a
        // copy from a nearby wrong offset does not match.
        for (size_t i = 0; i < extra.size(); ++i)
            extra[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Meant for strides that are a multiple of four, which keep the floats aligned. The test that
    // uses stride 47 copies the vertex out with memcpy instead.
    const float* Floats(int v) const { return reinterpret_cast<const float*>(&source[v * stride]); }
};

float ReadFloat(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

TEST(StridedTransformKernels, EveryVariantAgreesWithNaiveMathAndStopsAtItsRecord)
{
    RandomValues random(11);
    const Matrix4x4f m = RandomMatrix(random);
    // 40 packs the ten floats tightly, 47 puts most vertices at unaligned addresses, and 64 leaves
    // 24 unused bytes after each vertex.
    for (size_t stride : { size_t(40), size_t(47), size_t(64) })
    {
        const StridedFixture f(stride);
        for (const VertexTransformKernelTable* table : Tables())
            for (int set = 0; set < kTransformChannelSetCount; ++set)
                for (int words = 0; words <= kTransformMaxExtraWords; ++words)
                {
                    // Records are packed without padding. Six floats with two extra words make 4 *
                    // (6 + 2) = 32 bytes, so nine vertices fill 288 bytes and 16 guard bytes
                    // follow.
                    const size_t record = 4 * (kFloatsPerSet[set] + words);
                    std::vector<uint8_t> out(record * StridedFixture::kVertices + 16, 0xAB);
                    table->strided[set][words](f.source.data(), StridedFixture::kVertices, stride, f.extra.data(), m, out.data());
                    for (int v = 0; v < StridedFixture::kVertices; ++v)
                    {
                        const uint8_t* o = &out[v * record];
                        float src[10];
                        std::memcpy(src, &f.source[v * stride], sizeof(src));
                        const Vector3f p = m.MultiplyPoint3(Vector3f(src[0], src[1], src[2]));
                        ExpectNear(p, Vector3f(ReadFloat(o), ReadFloat(o + 4), ReadFloat(o + 8)), 1e-4f);
                        // The kernels put normals through the same matrix as tangents, even when
                        // its scale is uneven. The inverse transpose is a separate flag of
                        // TransformVerticesStrided.
                        if (set != kTransformXYZ)
                            ExpectNear(m.MultiplyVector3(Vector3f(src[3], src[4], src[5])),
                                       Vector3f(ReadFloat(o + 12), ReadFloat(o + 16), ReadFloat(o + 20)), 1e-4f);
                        if (set == kTransformXYZNT)
                        {
                            ExpectNear(m.MultiplyVector3(Vector3f(src[6], src[7], src[8])),
                                       Vector3f(ReadFloat(o + 24), ReadFloat(o + 28), ReadFloat(o + 32)), 1e-4f);
                            // The w of the tangent is a sign, not a coordinate, so it must arrive
                            // unchanged and is compared exactly.
                            EXPECT_EQ(src[9], ReadFloat(o + 36));
                        }
                        // The extra words follow the floats directly and are copied bit for bit,
                        // here from a stream with the same stride as the source. With zero words
                        // nothing is compared.
                        EXPECT_EQ(0, std::memcmp(o + 4 * kFloatsPerSet[set], &f.extra[v * stride], 4 * words));
                    }
                    // A vector store wider than the rest of the last record would spill into these
                    // guard bytes.
                    for (size_t i = record * StridedFixture::kVertices; i < out.size(); ++i)
                        ASSERT_EQ(out[i], 0xAB) << "wrote past the last record";
                }
    }
}

TEST(VertexKernels, VectorAndScalarPathsAreBitIdentical)
{
    const VertexTransformKernelTable* vector = VectorVertexTransformKernels();
    if (vector == nullptr)
        GTEST_SKIP() << "processor without SSE4.1 and FMA";
    const VertexTransformKernelTable& scalar = ScalarVertexTransformKernels();
    RandomValues random(5);
    const Matrix4x4f m = RandomMatrix(random);
    const StridedFixture f(44);
    for (int set = 0; set < kTransformChannelSetCount; ++set)
    {
        for (int words = 0; words <= kTransformMaxExtraWords; ++words)
        {
            // Both buffers start zeroed and are compared whole, so a stray write by just one of
            // the two kernels also shows up, not only a different result.
            std::vector<uint8_t> a(64 * StridedFixture::kVertices), b(a.size());
            scalar.strided[set][words](f.source.data(), StridedFixture::kVertices, f.stride, f.extra.data(), m, a.data());
            vector->strided[set][words](f.source.data(), StridedFixture::kVertices, f.stride, f.extra.data(), m, b.data());
            EXPECT_EQ(a, b) << set << " " << words;
        }
        // The largest sprite record is position, normal, tangent, colour and uv: 3 + 3 + 4 + 1 + 2
        // = 13 words, or 52 bytes. The eight source vertices take 20 bytes each, 160 in total,
        // which the fixture's 396 bytes cover.
        std::vector<uint8_t> a(52 * 8), b(a.size());
        scalar.sprite[set](f.source.data(), 8, m, a.data(), 0x11223344u);
        vector->sprite[set](f.source.data(), 8, m, b.data(), 0x11223344u);
        EXPECT_EQ(a, b) << "sprite " << set;
    }
    const Matrix4x4f other = RandomMatrix(random), third = RandomMatrix(random);
    Matrix4x4f a, b;
    scalar.multiply(m, other, a);
    vector->multiply(m, other, b);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
    scalar.multiplyArrayWithBase(m, &other, &third, &a, 1);
    vector->multiplyArrayWithBase(m, &other, &third, &b, 1);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

TEST(SpriteKernels, IdentityWritesConstantNormalTangentColourAndUv)
{
    Matrix4x4f identity;
    identity.SetIdentity();
    const float source[2][5] = { { 1, 2, 3, 0.25f, 0.75f }, { -4, 5, -6, 1, 0 } };
    // All members are four bytes wide, so the struct has no padding and matches the 52-byte record
    // that the kernel writes.
    struct Record
    {
        float position[3], normal[3], tangent[4];
        uint32_t color;
        float uv[2];
    };
    Record out[3] = {};
    // The third record is a sentinel: only two vertices are passed, so its bytes must survive.
    std::memset(&out[2], 0xCD, sizeof(Record));
    // The second argument is the end of the source, one past the last vertex, rather than a count.
    s_TransformSpriteVertices_XYZNT_NEON(source, source + 2, &identity, out, 0xFF8040C0u);
    for (int v = 0; v < 2; ++v)
    {
        EXPECT_EQ(0, std::memcmp(out[v].position, source[v], 12));
        EXPECT_EQ(Vector3f(out[v].normal[0], out[v].normal[1], out[v].normal[2]), Vector3f(0, 0, -1));
        const float tangent[4] = { 1, 0, 0, -1 };
        EXPECT_EQ(0, std::memcmp(out[v].tangent, tangent, 16));
        EXPECT_EQ(out[v].color, 0xFF8040C0u);
        EXPECT_EQ(0, std::memcmp(out[v].uv, source[v] + 3, 8));
    }
    EXPECT_EQ(out[2].color, 0xCDCDCDCDu);
}

// TransformVerticesStrided: the dispatch and the scalar loops, through their visible results.
struct LayoutCase
{
    const char* name;
    uint64_t flags;
    int extraBytes;
    // A constant colour counts as one of these and zero padding as two, because both come before
    // the extra words.
    int floatsOut;   // floats before the extra words
    int wordsCopied; // extra words after them
};

TEST(TransformVerticesStrided, RecordLayoutsFollowTheFlags)
{
    // The colour travels in the upper 32 bits of the flags, leaving the lower half for the option
    // bits.
    const uint64_t color = uint64_t(0xA1B2C3D4u) << 32;
    // Extra bytes are copied in whole words, so 6 bytes yield 6 / 4 = 1 word and a record of 4 *
    // (3 + 1) = 16 bytes.
    const LayoutCase cases[] = {
        { "positions, 3 words (vector)", 0, 12, 3, 3 },
        { "positions, 6 bytes copy one word", 0, 6, 3, 1 },
        { "positions, 24 bytes (scalar loops)", 0, 24, 3, 6 },
        { "normals and tangents", kTransformSourceNormals | kTransformSourceTangents, 0, 10, 0 },
        { "colour", kTransformConstantColor | color, 4, 4, 1 },
        { "sprite XYZN", kTransformFlipGenerated | kTransformConstantColor | kTransformGenerateNormal | color, 8, 7, 2 },
        { "generated tangent with padding", kTransformGenerateTangent | kTransformZeroPadding, 0, 3 + 4 + 2, 0 },
    };
    RandomValues random(9);
    const Matrix4x4f m = RandomMatrix(random);
    const StridedFixture f(40);
    for (const LayoutCase& s : cases)
    {
        SCOPED_TRACE(s.name);
        const int record = 4 * (s.floatsOut + s.wordsCopied);
        std::vector<uint8_t> out(record * StridedFixture::kVertices + 8, 0xEE);
        TransformVerticesStrided(out.data(), m, StridedFixture::kVertices, f.source.data(), 40, f.extra.data(), 40, s.extraBytes, s.flags);
        for (int v = 0; v < StridedFixture::kVertices; ++v)
        {
            const uint8_t* o = &out[v * record];
            const float* src = f.Floats(v);
            ExpectNear(m.MultiplyPoint3(Vector3f(src[0], src[1], src[2])), Vector3f(ReadFloat(o), ReadFloat(o + 4), ReadFloat(o + 8)), 1e-4f);
            if (s.flags & kTransformConstantColor)
            {
                uint32_t c;
                // The colour is the last word before the extra data: byte 12 when it follows a
                // bare position, byte 24 when a normal comes between.
                std::memcpy(&c, o + 4 * s.floatsOut - 4, 4);
                EXPECT_EQ(c, 0xA1B2C3D4u);
            }
            EXPECT_EQ(0, std::memcmp(o + 4 * s.floatsOut, &f.extra[v * 40], 4 * s.wordsCopied));
        }
        for (size_t i = record * StridedFixture::kVertices; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE);
    }
}

TEST(TransformVerticesStrided, CountZeroWritesNothingAndMissingExtraIsRefused)
{
    Matrix4x4f identity;
    identity.SetIdentity();
    const float source[10] = {};
    uint8_t out[64];
    std::memset(out, 0x5A, sizeof(out));
    TransformVerticesStrided(out, identity, 0, source, 40, source, 40, 12, 0);
    // Twelve extra bytes are requested without a stream to read them from, so the whole call must
    // be dropped; not even the position may be written.
    TransformVerticesStrided(out, identity, 1, source, 40, nullptr, 0, 12, 0);
    for (uint8_t byte : out)
        EXPECT_EQ(byte, 0x5A);
}

TEST(TransformVerticesStrided, MirroringFlipsTangentHandednessOnOneAxisOnly)
{
    const struct
    {
        uint64_t mirror;
        // Expected tangent w for a tangent read from the source, which starts at 1, and for a
        // generated one, which starts at -1. One mirrored axis reverses handedness and a second
        // restores it, so the last case matches the first although x is negated.
        float sourceW, generatedW;
        float x;
    } cases[] = {
        { 0, 1, -1, 2 },
        { kTransformMirrorX, -1, 1, -2 },
        { kTransformMirrorY, -1, 1, 2 },
        { kTransformMirrorX | kTransformMirrorY, 1, -1, -2 },
    };
    Matrix4x4f identity;
    identity.SetIdentity();
    // Sprite-shaped vertices: position and uv, 20 bytes.
    const float sprite[5] = { 2, 3, 4, 0.5f, 0.5f };
    const float mesh[10] = { 2, 3, 4, 0, 0, 1, 1, 0, 0, 1 };
    for (const auto& c : cases)
    {
        // Large enough for the 13-word sprite record; the mesh record uses only the first ten. In
        // both, index 9 is the tangent's w, after three position, three normal and three tangent
        // floats.
        float out[13];
        const uint64_t spriteFlags = kTransformFlipGenerated | kTransformConstantColor | kTransformGenerateNormal | kTransformGenerateTangent;
        TransformVerticesStrided(out, identity, 1, sprite, 20, sprite + 3, 20, 8, spriteFlags | c.mirror);
        EXPECT_EQ(out[0], c.x);
        EXPECT_EQ(out[9], c.generatedW) << c.mirror;

        // A null extra stream is accepted here because zero extra bytes are requested.
        TransformVerticesStrided(out, identity, 1, mesh, 40, nullptr, 40, 0, kTransformSourceNormals | kTransformSourceTangents | c.mirror);
        EXPECT_EQ(out[9], c.sourceW) << c.mirror;
    }
}

TEST(TransformVerticesStrided, InverseTransposeKeepsNormalsPerpendicular)
{
    Matrix4x4f squash;
    squash.SetScale(Vector3f(4, 1, 1));
    // A surface spanned by (1, 1, 0) and (0, 0, 1) with normal (1, -1, 0).
    const float vertex[6] = { 0, 0, 0, 1, -1, 0 };
    float out[6];
    TransformVerticesStrided(out, squash, 1, vertex, 24, nullptr, 24, 0, kTransformSourceNormals | kTransformInverseTransposeNormals);
    // The edge becomes (4, 1, 0). The inverse transpose turns the normal into a multiple of (0.25,
    // -1, 0), so the dot product is 1 - 1 = 0. The plain matrix would give (4, -1, 0) and a dot
    // product of 15.
    const Vector3f edge = squash.MultiplyVector3(Vector3f(1, 1, 0));
    EXPECT_NEAR(edge.x * out[3] + edge.y * out[4] + edge.z * out[5], 0.0f, 1e-6f);
}
} // namespace
