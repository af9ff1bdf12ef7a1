// One frame of 100 skinned renderers of 10,000 vertices (positions, normals,
// tangents), 4 bones per vertex and 20 active blend shapes, skinned on the
// jobs by the frame's skinning step, against the raw loop of the same blend
// and kernel calls on one thread.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "core/profiler/bench/SecondsRecordingReporter.h"
#include "graphics/meshes/BlendShapeEvaluation.h"
#include "graphics/meshes/Mesh.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"
#include "rendering/renderers/skinned/MeshSkinning.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

namespace
{
// Times two ways of deforming the same 100 renderers and prints how many times faster the job path
// is. Both benchmarks take their mesh from one scene, built on first use and kept for the whole
// run. The job benchmark goes through the renderers and their fences, while the raw one calls the
// blend and the kernel directly on the mesh's own streams. The job queue has to exist before the
// benchmarks run, and the reporter has to outlive them for the final comparison.
constexpr int kRenderers = 100;
constexpr uint32_t kVertices = 10000;
constexpr int kBones = 32;
constexpr int kBlendShapes = 20;

struct Scene
{
    Mesh* mesh = nullptr;
    std::vector<SkinnedMeshRenderer*> renderers;
};

Mesh& MakeMesh()
{
    Mesh& mesh = *NewObject<Mesh>();
    mesh.AwakeFromLoad(0);
    std::vector<float> positions, normals, tangents;
    std::vector<uint32_t> indices;
    std::vector<BoneWeights4> skin(kVertices);
    for (uint32_t v = 0; v < kVertices; ++v)
    {
        positions.insert(positions.end(), { float(v % 100) * 0.1f, float(v / 100) * 0.1f, 0 });
        normals.insert(normals.end(), { 0, 0, 1 });
        tangents.insert(tangents.end(), { 1, 0, 0, 1 });
        // The four weights sum to 1 and the indices wrap at 32, so vertex 31 uses bones 31, 0, 6
        // and 12.
        skin[v] = BoneWeights4 { { 0.4f, 0.3f, 0.2f, 0.1f },
                                 { int32_t(v % kBones), int32_t((v + 1) % kBones), int32_t((v + 7) % kBones), int32_t((v + 13) % kBones) } };
        if (v + 2 < kVertices)
            indices.insert(indices.end(), { v, v + 1, v + 2 });
    }
    mesh.SetVertices(positions.data(), kVertices, 0);
    mesh.SetNormals(normals.data(), kVertices, 0);
    mesh.SetTangents(tangents.data(), kVertices, 0);
    mesh.SetIndicesUInt32(indices.data(), uint32_t(indices.size()), 0, kPrimitiveTriangles, true, 0);
    mesh.SetBoneWeights4(skin.data(), kVertices);
    std::vector<Matrix4x4f> bindPoses(kBones);
    // Undoes the bone's rest offset along x, so each skin matrix is left with little more than the
    // small y offset given in the scene.
    for (int b = 0; b < kBones; ++b)
        bindPoses[b].SetTranslate(Vector3f(-float(b) * 0.3f, 0, 0));
    mesh.SetBindposes(bindPoses.data(), kBones);
    std::vector<Vector3f> deltas(kVertices);
    for (int s = 0; s < kBlendShapes; ++s)
    {
        // The lifts cycle through 0.01 to 0.05 and start one step later for each shape, so
        // neighbouring vertices and shapes differ.
        for (uint32_t v = 0; v < kVertices; ++v)
            deltas[v] = Vector3f(0, 0, 0.01f * float((v + s) % 5 + 1));
        const std::string name = "Shape" + std::to_string(s);
        mesh.AddBlendShapeFrame(name.c_str(), 100.0f, deltas.data(), kVertices, nullptr, 0, nullptr, 0, nullptr);
    }
    return mesh;
}

Scene& GetScene()
{
    // A function-local static is built once, by the first benchmark that asks, before its timing
    // loop starts.
    static Scene scene = [] {
        StartObjectModel();
        Scene made;
        made.mesh = &MakeMesh();
        for (int r = 0; r < kRenderers; ++r)
        {
            GameObject& root = MakeGameObject("Avatar");
            SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
            root.AppendComponent(*renderer);
            std::vector<int32_t> bones;
            for (int b = 0; b < kBones; ++b)
            {
                GameObject& bone = MakeGameObject("Bone", &root);
                bone.GetTransform()->SetLocalPosition(Vector3f(float(b) * 0.3f, 0.01f * float(r), 0));
                bones.push_back(bone.GetTransform()->GetInstanceID());
            }
            renderer->SetMesh(made.mesh);
            renderer->SetBones(bones.data(), bones.size());
            for (uint32_t s = 0; s < kBlendShapes; ++s)
                renderer->SetBlendShapeWeight(s, 10.0f);
            GetSkinnedMeshRendererManager()->AddRenderer(*renderer);
            made.renderers.push_back(renderer);
        }
        return made;
    }();
    return scene;
}

void BM_SkinningFrameOnJobs(benchmark::State& state)
{
    Scene& scene = GetScene();
    for (auto _ : state)
    {
        SkinRenderers(scene.renderers.data(), scene.renderers.size());
        // Completion waits until all renderers are scheduled. Completing each one right after its
        // scheduling would keep the workers from overlapping.
        for (SkinnedMeshRenderer* renderer : scene.renderers)
            renderer->CompleteSkinning();
    }
    // Items are vertices, 100 x 10,000 = 1,000,000 per iteration in both benchmarks, so their
    // rates compare directly.
    state.SetItemsProcessed(state.iterations() * kRenderers * kVertices);
}

// The same blend and kernel work with precomputed poses, renderer after renderer.
void BM_RawKernelLoopOneThread(benchmark::State& state)
{
    Scene& scene = GetScene();
    SharedMeshData& shared = scene.mesh->GetWritableSharedMeshData();
    uint64_t size = 0;
    const void* skin = shared.GetBoneWeights(4, size);
    std::vector<Matrix4x4f> pose(kBones);
    for (int b = 0; b < kBones; ++b)
        pose[b].SetTranslate(Vector3f(0, 0.01f, 0));
    std::vector<float> weights(kBlendShapes, 10.0f);
    // Forty bytes are one vertex: position and normal of three floats each and a tangent of four.
    std::vector<uint8_t> blended(kVertices * 40), out(kVertices * 40);
    BlendShapeDeformation deformation;
    deformation.source = shared.m_VertexData.GetStreamPtr(0);
    deformation.stride = 40;
    deformation.vertexCount = kVertices;
    deformation.hasNormals = deformation.hasTangents = true;
    deformation.channelWeights = weights.data();
    deformation.channelCount = kBlendShapes;
    deformation.shapes = shared.m_Shapes;
    for (auto _ : state)
    {
        for (int r = 0; r < kRenderers; ++r)
        {
            // Blends from the mesh into a scratch buffer and skins from there, so the mesh's
            // source vertices stay the same for the next round.
            ApplyBlendShapes(deformation, blended.data());
            s_SkinVertices4Bones_Tangents_NEON(pose.data(), blended.data(), blended.data() + blended.size(), skin, out.data());
        }
        // Makes the compiler assume the output is read, so the kernel's writes can't be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRenderers * kVertices);
}

BENCHMARK(BM_RawKernelLoopOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinningFrameOnJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintJobsSpeedup(const SecondsRecordingReporter& reporter)
{
    // The reporter returns an empty optional when it has no speedup to give, and then nothing is
    // printed.
    if (const std::optional<double> speedup = reporter.Speedup("BM_RawKernelLoopOneThread", "BM_SkinningFrameOnJobs"))
        std::printf("Skinning frame on %u job workers: %.2fx the raw kernel loop on one thread\n", GetJobWorkerCount(), *speedup);
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The queue comes before any benchmark, because the skinning step schedules its tasks on it.
    JobSystem::CreateJobQueue("Job", "Worker", 8, true);
    SecondsRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintJobsSpeedup(reporter);
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
    benchmark::Shutdown();
    return 0;
}
