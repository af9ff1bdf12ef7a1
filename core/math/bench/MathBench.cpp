// Skinning, vertex transforms and skin-matrix products (scalar against four-lane FMA kernels) and
// curve evaluation (uncached search against the cached evaluation), each reported as a ratio to its
// baseline after the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/math/AnimationCurve.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "core/math/SkinningKernels.h"
#include "core/math/VertexTransformKernels.h"
#include "core/profiler/bench/SecondsRecordingReporter.h"

namespace
{
// Shared by the skinning and the strided runs; it sizes their buffers as well as the reported item
// count.
const int kSkinnedVertices = 10000;
const int kBones = 64;
const int kCurveKeys = 16;
// Sprite batches are small: a cache-resident batch shows the arithmetic, not the memory.
const int kSpriteVertices = 1000;
// Evaluations inside one benchmark iteration, which is why the curve benchmarks are registered
// with a single iteration.
const int kCurveEvaluations = 10000000;

// Input and output of the skinning runs. The fixed seed gives the same bones, vertices and
// influences in each process, so timings of separate runs compare like with like.
struct SkinData
{
    std::vector<Matrix4x4f> bones;
    std::vector<SkinnedVertexPNT> source, destination;
    std::vector<BoneWeights4> influences;

    SkinData() : bones(kBones), source(kSkinnedVertices), destination(kSkinnedVertices), influences(kSkinnedVertices)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (Matrix4x4f& bone : bones)
        {
            // SetTRS gets a unit quaternion here; four raw random numbers would not have length 1.
            const Quaternionf q = Normalize(Quaternionf(unit(random), unit(random), unit(random), unit(random)));
            bone.SetTRS(Vector3f(unit(random), unit(random), unit(random)), q, Vector3f(1, 1, 1));
        }
        for (int v = 0; v < kSkinnedVertices; ++v)
        {
            for (float& f : source[v].position)
                f = unit(random);
            for (float& f : source[v].normal)
                f = unit(random);
            for (float& f : source[v].tangent)
                f = unit(random);
            for (int k = 0; k < 4; ++k)
            {
                // Four weights of 0.25 sum to 1, so each vertex is a true average of its bones.
                // The remainder keeps indices in 0 to 63; one vertex may name the same bone twice.
                influences[v].weight[k] = 0.25f;
                influences[v].boneIndex[k] = static_cast<int32_t>(random() % kBones);
            }
        }
    }
};

// Times one kernel of the given table. The scalar and the vector benchmark both come through here
// and share the one static data set, so they differ in the kernel alone.
void Skin(benchmark::State& state, const SkinKernelTable* table)
{
    // A null table has to end the run here, because the kernel lookup below reads through the
    // pointer.
    if (table == nullptr)
    {
        state.SkipWithError("processor without SSE4.1 and FMA");
        return;
    }
    // Built on the first call, before the timed loop starts, so the setup does not count.
    static SkinData data;
    // Looked up once outside the loop, which leaves only the indirect call in the measured time.
    const SkinKernel kernel = table->kernels[kSkinFourBones][kSkinPositionNormalTangent];
    for (auto _ : state)
    {
        kernel(data.bones.data(), data.influences.data(), reinterpret_cast<const uint8_t*>(data.source.data()),
               reinterpret_cast<uint8_t*>(data.destination.data()), 0, kSkinnedVertices);
        // Makes the compiler assume the written vertices are read, so the stores cannot be dropped
        // as dead.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSkinnedVertices);
}

void BM_SkinFourBonesScalar(benchmark::State& state) { Skin(state, &ScalarSkinKernels()); }
void BM_SkinFourBonesVector(benchmark::State& state) { Skin(state, VectorSkinKernels()); }

// 10,000 strided vertices with three extra words (the batching shape) and 64 skin matrices.
struct TransformData
{
    static const int kStride = 32;
    std::vector<uint8_t> source, destination;
    std::vector<Matrix4x4f> a, b, out;
    Matrix4x4f matrix;

    // The source takes 10,000 x 32 = 320,000 bytes. The sprite run uses the same buffers but
    // touches only its first 1,000 vertices.
    TransformData() : source(kSkinnedVertices * kStride), destination(kSkinnedVertices * 52), a(kBones), b(kBones), out(kBones)
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        // Fills the byte buffer one float at a time through memcpy, which avoids writing floats
        // through a cast byte pointer. The size is a multiple of 4, so the last copy ends exactly
        // at the end.
        for (size_t i = 0; i < source.size(); i += 4)
        {
            const float f = unit(random);
            std::memcpy(&source[i], &f, 4);
        }
        matrix.SetTRS(Vector3f(1, 2, 3), Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f)), Vector3f(2, 2, 2));
        for (int i = 0; i < kBones; ++i)
        {
            // Each element of a is the same matrix, also used as the base; the elements of b
            // differ in translation and rotation.
            a[i] = matrix;
            b[i].SetTRS(Vector3f(unit(random), unit(random), unit(random)), Normalize(Quaternionf(unit(random), 0.5f, 0.2f, 0.7f)),
                        Vector3f(1, 1, 1));
        }
    }
};

// Times the strided kernel for positions with three extra words per vertex. The table may be null,
// as in Skin.
void TransformStrided(benchmark::State& state, const VertexTransformKernelTable* table)
{
    if (table == nullptr)
        return state.SkipWithError("processor without SSE4.1 and FMA");
    // Each of the three transform functions has its own static copy, but the fixed seed fills them
    // alike.
    static TransformData data;
    for (auto _ : state)
    {
        // The extra words are read from byte 12, right behind the three position floats, with the
        // same stride.
        table->strided[kTransformXYZ][3](data.source.data(), kSkinnedVertices, TransformData::kStride, data.source.data() + 12, data.matrix,
                                         data.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSkinnedVertices);
}

void TransformSprites(benchmark::State& state, const VertexTransformKernelTable* table)
{
    if (table == nullptr)
        return state.SkipWithError("processor without SSE4.1 and FMA");
    static TransformData data;
    for (auto _ : state)
    {
        // Runs over 1,000 vertices, so the item count below uses kSpriteVertices and not the
        // larger buffer size.
        table->sprite[kTransformXYZNT](data.source.data(), kSpriteVertices, data.matrix, data.destination.data(), 0xFFFFFFFFu);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSpriteVertices);
}

void SkinMatrices(benchmark::State& state, const VertexTransformKernelTable* table)
{
    if (table == nullptr)
        return state.SkipWithError("processor without SSE4.1 and FMA");
    static TransformData data;
    for (auto _ : state)
    {
        // Combines the one base matrix with a[i] and b[i] for 64 pairs and writes to a separate
        // output array, so the inputs stay the same from one iteration to the next.
        table->multiplyArrayWithBase(data.matrix, data.a.data(), data.b.data(), data.out.data(), kBones);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}

void BM_StridedXYZ3Scalar(benchmark::State& state) { TransformStrided(state, &ScalarVertexTransformKernels()); }
void BM_StridedXYZ3Vector(benchmark::State& state) { TransformStrided(state, VectorVertexTransformKernels()); }
void BM_SpriteXYZNTScalar(benchmark::State& state) { TransformSprites(state, &ScalarVertexTransformKernels()); }
void BM_SpriteXYZNTVector(benchmark::State& state) { TransformSprites(state, VectorVertexTransformKernels()); }
void BM_SkinMatricesScalar(benchmark::State& state) { SkinMatrices(state, &ScalarVertexTransformKernels()); }
void BM_SkinMatricesVector(benchmark::State& state) { SkinMatrices(state, VectorVertexTransformKernels()); }

// Keys sit at the whole times 0 to 15 with random values and equal in and out slopes. The fixed
// seed makes both curve benchmarks evaluate the same curve.
AnimationCurve MakeCurve()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<Keyframe> keys;
    for (int i = 0; i < kCurveKeys; ++i)
    {
        Keyframe k(static_cast<float>(i), value(random));
        k.inSlope = k.outSlope = value(random);
        keys.push_back(k);
    }
    AnimationCurve curve;
    curve.Assign(keys.data(), kCurveKeys);
    return curve;
}

// Playback-like times: small steps forward through the curve, wrapping around.
float PlaybackTime(int i)
{
    // One step is 15 / 15000 = 0.001. Index 14999 gives about 14.999 and 15000 starts again at 0,
    // so the time never reaches the last key at 15 and no wrap mode comes into play.
    return static_cast<float>(i % 15000) * (static_cast<float>(kCurveKeys - 1) / 15000.0f);
}

// The baseline: each evaluation searches for its segment and interpolates between the two keys
// directly.
void BM_CurveUncachedScalar(benchmark::State& state)
{
    const AnimationCurve curve = MakeCurve();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < kCurveEvaluations; ++i)
        {
            int lhs, rhs;
            const float t = PlaybackTime(i);
            // With a null cache the search has no earlier segment to start from.
            curve.FindIndex(nullptr, t, lhs, rhs);
            sum += InterpolateCurveSegment(curve.GetKeys()[lhs], curve.GetKeys()[rhs], t);
        }
        // Uses the sum, without which the compiler could remove the whole evaluation loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCurveEvaluations);
}

void BM_CurveCached(benchmark::State& state)
{
    const AnimationCurve curve = MakeCurve();
    // Lives outside the loops so that it carries over between evaluations. With keys 1 apart and
    // steps of 0.001, about 1,000 evaluations in a row fall in the same segment.
    CurveCache<float> cache;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < kCurveEvaluations; ++i)
            sum += curve.Evaluate(PlaybackTime(i), &cache);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCurveEvaluations);
}

// The strings in main repeat these function names to look up results, so a renamed benchmark must
// be renamed there too.
BENCHMARK(BM_SkinFourBonesScalar);
BENCHMARK(BM_SkinFourBonesVector);
BENCHMARK(BM_StridedXYZ3Scalar);
BENCHMARK(BM_StridedXYZ3Vector);
BENCHMARK(BM_SpriteXYZNTScalar);
BENCHMARK(BM_SpriteXYZNTVector);
BENCHMARK(BM_SkinMatricesScalar);
BENCHMARK(BM_SkinMatricesVector);
// One iteration already makes 10 million evaluations, so the library is kept from choosing a
// larger count.
BENCHMARK(BM_CurveUncachedScalar)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveCached)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints how many times faster the measured benchmark ran than its baseline. When the reporter has
// no ratio for the pair, the line says so instead of showing a number.
void PrintRatio(const SecondsRecordingReporter& reporter, const char* label, const std::string& baseline, const std::string& measured)
{
    if (const std::optional<double> speedup = reporter.Speedup(baseline, measured))
        std::printf("%s: %.2fx the scalar baseline\n", label, *speedup);
    else
        std::printf("%s: not measured\n", label);
}
} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv and must come before the run, which obeys them.
    benchmark::Initialize(&argc, argv);
    // Passed to the run and asked for ratios afterwards, so it has to outlive the call and can
    // answer only once the run is over.
    SecondsRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, "Skinning 10,000 vertices, 4 bones (FMA kernel)", "BM_SkinFourBonesScalar", "BM_SkinFourBonesVector");
    PrintRatio(reporter, "Strided transform, 10,000 vertices, 3 extra words (FMA kernel)", "BM_StridedXYZ3Scalar", "BM_StridedXYZ3Vector");
    PrintRatio(reporter, "Sprite vertices with normal and tangent, 1,000 (FMA kernel)", "BM_SpriteXYZNTScalar", "BM_SpriteXYZNTVector");
    PrintRatio(reporter, "64 skin matrices, base x bone x bind pose (FMA kernel)", "BM_SkinMatricesScalar", "BM_SkinMatricesVector");
    PrintRatio(reporter, "16-key curve, 10 million evaluations (cached)", "BM_CurveUncachedScalar", "BM_CurveCached");
    benchmark::Shutdown();
    return 0;
}
