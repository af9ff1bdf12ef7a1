/*
 * Checks mesh skinning kernels, which take bone matrices, influences and packed vertices and write
 * transformed vertices. A fixture builds one random pose and mesh with four influence forms and
 * runs the kernel that a table holds for an influence kind and vertex layout. The scalar four-bone
 * kernel is compared with a plainly blended matrix, and the vector table with the scalar one.
 * Other tests use small meshes with known results, check that a kernel stays inside its vertex
 * range, and check which jobs the dispatcher takes or declines.
 */
#include <cstring>
#include <vector>

#include "core/math/Skinning.h"
#include "core/math/SkinningKernels.h"
#include "core/math/tests/MathTestUtilities.h"

namespace
{
// Indexed by layout: position takes 3 floats, a normal adds 3 and a tangent 4. The entries must
// follow the enum values.
const int kFloatsPerLayout[] = { 3, 6, 10 };
const SkinVertexLayout kLayouts[] = { kSkinPosition, kSkinPositionNormal, kSkinPositionNormalTangent };

// A random pose and mesh with every influence form over the same vertices.
struct SkinFixture
{
    static const int kBones = 8;
    // 37 is not a multiple of 4 or 8, so a kernel working in groups of either size also has
    // leftover vertices to handle.
    static const int kVertices = 37;

    std::vector<Matrix4x4f> bones;
    std::vector<float> vertices; // 10 floats per vertex, read as any layout
    std::vector<int32_t> oneBone;
    std::vector<BoneWeights2> twoBones;
    std::vector<BoneWeights4> fourBones;
    std::vector<uint32_t> variable;

    explicit SkinFixture(unsigned seed)
    {
        RandomValues random(seed);
        bones.resize(kBones);
        for (Matrix4x4f& bone : bones)
            bone.SetTRS(random.Vector(-5, 5), random.Rotation(), random.Vector(0.5f, 2));
        vertices.resize(kVertices * 10);
        for (float& v : vertices)
            v = random.Uniform(-3, 3);

        // The header is reserved first: one start per vertex plus an end. Starts are word indices
        // from the beginning of the table, so vertex 0 starts at word 38.
        variable.resize(kVertices + 1);
        for (int v = 0; v < kVertices; ++v)
        {
            oneBone.push_back(v % kBones);
            const float w = random.Uniform(0, 1);
            // The two bones always differ: their indices are 2v + 1 apart before wrapping, an odd
            // number, which cannot be a multiple of 8.
            twoBones.push_back(BoneWeights2 { { w, 1 - w }, { v % kBones, (v * 3 + 1) % kBones } });
            BoneWeights4 four {};
            // Each weight takes a random share of what is left and the fourth takes the rest, so
            // the four add up to 1 apart from rounding.
            float remaining = 1.0f;
            for (int k = 0; k < 4; ++k)
            {
                four.weight[k] = k == 3 ? remaining : random.Uniform(0, remaining);
                remaining -= four.weight[k];
                // Steps of 5 modulo 8 give the offsets 0, 5, 2 and 7, so no bone repeats within a
                // vertex.
                four.boneIndex[k] = (v + k * 5) % kBones;
            }
            fourBones.push_back(four);

            variable[v] = static_cast<uint32_t>(variable.size());
            const int influenceCount = 1 + v % 6;
            // The bone index is in the low 16 bits and the weight in the high 16. These weights
            // are drawn independently and need not sum to 65535, which is enough for comparing two
            // kernels with each other.
            for (int k = 0; k < influenceCount; ++k)
                variable.push_back(static_cast<uint32_t>((v + k) % kBones) | static_cast<uint32_t>(random.Uniform(0, 65535)) << 16);
        }
        // The closing entry lets the last vertex find its influence count like the others, as the
        // next start minus its own.
        variable[kVertices] = static_cast<uint32_t>(variable.size());
    }

    // The kernels take each influence form through an untyped pointer, so the kind passed here
    // must match the one that picks the kernel. The pointer refers to the fixture's own storage
    // and must not outlive it.
    const void* Influences(SkinInfluenceKind kind) const
    {
        switch (kind)
        {
            case kSkinOneBone: return oneBone.data();
            case kSkinTwoBones: return twoBones.data();
            case kSkinFourBones: return fourBones.data();
            default: return variable.data();
        }
    }

    std::vector<float> Run(const SkinKernelTable& table, SkinInfluenceKind kind, SkinVertexLayout layout) const
    {
        // The buffer is sized for the largest layout and filled with -99. Positions alone use 111
        // of its 370 floats, so comparing whole buffers also shows a write past the end of the
        // shorter data.
        std::vector<float> out(vertices.size(), -99.0f);
        table.kernels[kind][layout](bones.data(), Influences(kind), reinterpret_cast<const uint8_t*>(vertices.data()),
                                    reinterpret_cast<uint8_t*>(out.data()), 0, kVertices);
        return out;
    }
};

const float* VertexFloats(const std::vector<float>& data, SkinVertexLayout layout, int v)
{
    // Vertices are packed at the layout's own size, not always 10 floats: with position and
    // normal, vertex 2 starts at float 12.
    return data.data() + kFloatsPerLayout[layout] * v;
}

// Skinning is linear, so transforming by the weighted sum of matrices equals the weighted sum of
// the transformed points. This gives a reference that shares no code with the kernels.
Matrix4x4f Blend(const std::vector<Matrix4x4f>& bones, const BoneWeights4& w)
{
    Matrix4x4f m;
    m.SetZero();
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i)
            m.m_Data[i] += bones[w.boneIndex[k]].m_Data[i] * w.weight[k];
    return m;
}

Vector3f Vec3(const float* p)
{
    return Vector3f(p[0], p[1], p[2]);
}
} // namespace

TEST(Skinning, FourBonesMatchTheBlendedMatrix)
{
    const SkinFixture f(20);
    const std::vector<float> out = f.Run(ScalarSkinKernels(), kSkinFourBones, kSkinPositionNormalTangent);
    for (int v = 0; v < SkinFixture::kVertices; ++v)
    {
        const Matrix4x4f m = Blend(f.bones, f.fourBones[v]);
        const float* in = VertexFloats(f.vertices, kSkinPositionNormalTangent, v);
        const float* result = VertexFloats(out, kSkinPositionNormalTangent, v);
        // Positions take the translation, while normals and tangents use only the 3x3 part and are
        // not normalised again.
        ExpectNear(m.MultiplyPoint3(Vec3(in)), Vec3(result), 1e-4f);
        ExpectNear(m.MultiplyVector3(Vec3(in + 3)), Vec3(result + 3), 1e-4f);
        ExpectNear(m.MultiplyVector3(Vec3(in + 6)), Vec3(result + 6), 1e-4f);
        // The fourth tangent float is copied and not computed, so it has to match exactly.
        EXPECT_EQ(in[9], result[9]);
    }
}

TEST(Skinning, VectorPathMatchesScalarPathOnRandomPoses)
{
    // The pointer is null when the processor lacks the needed instructions, so it has to be tested
    // before use.
    const SkinKernelTable* vector = VectorSkinKernels();
    if (!vector)
        GTEST_SKIP() << "processor without SSE4.1 and FMA";
    for (unsigned seed : { 21u, 22u, 23u })
    {
        const SkinFixture f(seed);
        for (int kind = 0; kind < kSkinInfluenceKindCount; ++kind)
            for (SkinVertexLayout layout : kLayouts)
            {
                const std::vector<float> scalar = f.Run(ScalarSkinKernels(), SkinInfluenceKind(kind), layout);
                const std::vector<float> simd = f.Run(*vector, SkinInfluenceKind(kind), layout);
                // Whole buffers are compared, including the untouched tail of the shorter layouts.
                for (size_t i = 0; i < scalar.size(); ++i)
                    ASSERT_NEAR(scalar[i], simd[i], 1e-4f) << "kind " << kind << " layout " << layout << " float " << i;
            }
    }
}

TEST(Skinning, IdentityAndHalfWeightedTranslations)
{
    SkinnedVertexPNT source[2] = { { { 1, 2, 3 }, { 0, 1, 0 }, { 1, 0, 0, -1 } }, { { -4, 5, 6 }, { 0, 0, 1 }, { 0, 1, 0, 1 } } };
    Matrix4x4f bones[4];
    bones[0].SetIdentity();
    bones[1].SetTranslate(Vector3f(2, 0, 0));
    bones[2].SetTranslate(Vector3f(0, 2, 0));
    bones[3].SetIdentity();

    for (const SkinKernelTable* table : { &ScalarSkinKernels(), VectorSkinKernels() })
    {
        if (!table)
            continue;
        const int32_t identity[2] = { 0, 0 };
        SkinnedVertexPNT out[2];
        table->kernels[kSkinOneBone][kSkinPositionNormalTangent](bones, identity, reinterpret_cast<const uint8_t*>(source),
                                                                 reinterpret_cast<uint8_t*>(out), 0, 2);
        // An identity bone must reproduce the input bit for bit; a byte comparison would even tell
        // -0 from 0.
        EXPECT_EQ(0, std::memcmp(source, out, sizeof source));

        const BoneWeights2 half[2] = { { { 0.5f, 0.5f }, { 1, 2 } }, { { 0.5f, 0.5f }, { 1, 2 } } };
        table->kernels[kSkinTwoBones][kSkinPositionNormalTangent](bones, half, reinterpret_cast<const uint8_t*>(source),
                                                                  reinterpret_cast<uint8_t*>(out), 0, 2);
        // Half of (2, 0, 0) plus half of (0, 2, 0) shifts by (1, 1, 0), so (1, 2, 3) becomes (2,
        // 3, 3). These values are exact in float, and the translation leaves the normal alone.
        EXPECT_EQ(Vector3f(2, 3, 3), Vec3(out[0].position));
        EXPECT_EQ(Vector3f(-3, 6, 6), Vec3(out[1].position));
        EXPECT_EQ(Vector3f(0, 1, 0), Vec3(out[0].normal));
        EXPECT_EQ(-1.0f, out[0].tangent[3]);
    }
}

TEST(Skinning, VariableInfluenceWordsCarryIndexAndSixteenBitWeight)
{
    Matrix4x4f bones[4];
    for (Matrix4x4f& b : bones)
        b.SetIdentity();
    bones[3].SetScale(Vector3f(2, 2, 2));
    // Three header entries (two vertices and the end), then vertex 0: bone 3 at 32768/65535;
    // vertex 1: bone 3 at 16384/65535 and bone 0 at 49151/65535.
    const uint32_t table[] = { 3, 4, 6, 0x80000003u, (16384u << 16) | 3u, (49151u << 16) | 0u };
    SkinnedVertexPNT source[2] = { { { 1, 1, 1 }, { 1, 0, 0 }, { 0, 0, 1, 1 } }, { { 1, 1, 1 }, { 1, 0, 0 }, { 0, 0, 1, 1 } } };
    SkinnedVertexPNT out[2];
    // The returned cursors point one past the last vertex read and written.
    const SkinVertexCursor end = SkinVerticesVariableBones(source, out, 2, 0, bones, table);
    EXPECT_EQ(source + 2, end.source);
    EXPECT_EQ(out + 2, end.destination);
    // Weights are divided by 65535, so the result is about 1.0000153; dividing by 65536 would give
    // exactly 1 and fail. Vertex 0 has only about half the full weight, and the kernel does not
    // scale it up to 1.
    const float w = 32768.0f / 65535.0f * 2.0f;
    EXPECT_FLOAT_EQ(w, out[0].position[0]);
    EXPECT_FLOAT_EQ(w, out[0].normal[0]);
    EXPECT_NEAR(16384.0f / 65535.0f * 2.0f + 49151.0f / 65535.0f, out[1].position[1], 1e-6f);
}

TEST(Skinning, GenericKernelsWriteOnlyTheirRange)
{
    const SkinFixture f(24);
    std::vector<SkinnedVertexPN> source(SkinFixture::kVertices);
    std::memcpy(source.data(), f.vertices.data(), source.size() * sizeof(SkinnedVertexPN));
    std::vector<SkinnedVertexPN> out(SkinFixture::kVertices, SkinnedVertexPN { { 7, 7, 7 }, { 7, 7, 7 } });
    // The count comes before the first vertex: 10 vertices from index 5, so 5 to 14 are written.
    // Vertices 4 and 15 on either side must keep their 7s.
    const SkinVertexCursor end = SkinVertices4BonesGeneric(source.data(), out.data(), 10, 5, f.bones.data(), f.fourBones.data());
    EXPECT_EQ(source.data() + 15, end.source);
    EXPECT_EQ(out.data() + 15, end.destination);
    EXPECT_EQ(7.0f, out[4].normal[2]);
    EXPECT_EQ(7.0f, out[15].position[0]);
    // Influences are looked up by the absolute vertex number, not by the distance from the start
    // of the range.
    ExpectNear(Blend(f.bones, f.fourBones[5]).MultiplyPoint3(Vec3(source[5].position)), Vec3(out[5].position), 1e-4f);
    ExpectNear(Blend(f.bones, f.fourBones[14]).MultiplyVector3(Vec3(source[14].normal)), Vec3(out[14].normal), 1e-4f);
}

TEST(SkinMeshDispatch, PicksTheKernelOfTheJobOrDeclines)
{
    const SkinFixture f(25);
    struct Case { int bones; bool normals; bool tangents; bool handled; SkinInfluenceKind kind; SkinVertexLayout layout; };
    // Tangents without normals match none of the three layouts, and variable influences are
    // declined even with a full layout; both must return false.
    const Case cases[] = {
        { 1, true, true, true, kSkinOneBone, kSkinPositionNormalTangent },
        { 2, false, false, true, kSkinTwoBones, kSkinPosition },
        { 4, true, false, true, kSkinFourBones, kSkinPositionNormal },
        { 4, false, true, false, kSkinFourBones, kSkinPosition },
        { kVariableBonesPerVertex, true, true, false, kSkinVariableBones, kSkinPositionNormalTangent },
    };
    for (const Case& c : cases)
    {
        std::vector<float> out(f.vertices.size(), -99.0f);
        SkinMeshInfo job {};
        // The job holds plain pointers, so the fixture and the output buffer have to stay alive
        // until the call returns.
        job.inVertices = f.vertices.data();
        job.outVertices = out.data();
        job.inStride = SkinVertexSize(c.layout);
        job.vertexCount = SkinFixture::kVertices;
        job.compactSkin = f.Influences(c.kind);
        job.bonesPerVertex = c.bones;
        job.skinNormals = c.normals;
        job.skinTangents = c.tangents;
        job.cachedPose = f.bones.data();
        EXPECT_EQ(c.handled, SkinMeshDispatch(job)) << c.bones;
        // A handled job must give exactly the floats of the active kernel for its kind and layout,
        // untouched tail included. A declined one must leave the output as it was, so that a
        // caller can still process it another way.
        if (c.handled)
            EXPECT_EQ(f.Run(ActiveSkinKernels(), c.kind, c.layout), out) << c.bones;
        else
            EXPECT_EQ(-99.0f, out[0]);
    }
}
