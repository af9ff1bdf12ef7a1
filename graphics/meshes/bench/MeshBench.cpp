#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/math/HalfFloat.h"
#include "graphics/meshes/BlendShapeEvaluation.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VertexData.h"
#include "graphics/meshes/VertexFormatConversion.h"
#include "objects/types/ObjectModelStartup.h"

// Mesh writes and vertex conversion. "speed_vs_memcpy" and "speed_vs_scalar"
// are the reference's time divided by the measured time, in the same run
// (1.0 = as fast as the reference).

namespace
{
constexpr uint32_t kVertexCount = 100000;
constexpr uint32_t kNormalCount = 1000000;

// A 100k-vertex grid mesh written every frame: positions, triangle indices and
// the upload into the device buffers (rewritten in place, the device copying
// the bytes as a GPU upload does). The reference copies the same bytes the same
// number of times: the caller's arrays into the mesh and the mesh's into the
// device buffers, as plain memcpy. Argument 1 writes as a per-frame writer
// does, with the update flags that skip index validation, bounds and
// notifications; argument 0 with every check and both bounds recalculations.
void MeshWriteAndUpload(benchmark::State& state)
{
    const bool perFrameFlags = state.range(0) != 0;
    const int32_t vertexOptions = perFrameFlags ? kMeshUpdateDontRecalculateBounds | kMeshUpdateDontNotify : 0;
    const int32_t indexOptions = perFrameFlags ? kIndexDontRecalculateBounds | kIndexDontCheckRange : kIndexMarkCollisionDirty;
    StartObjectModelOnce();
    StubGfxDevice device;
    SetGfxDevice(&device);
    SetRealGfxDevice(&device);

    constexpr uint32_t kColumns = 400;
    std::vector<float> positions;
    positions.reserve(kVertexCount * 3);
    for (uint32_t v = 0; v < kVertexCount; ++v)
        positions.insert(positions.end(), {float(v % kColumns), float(v / kColumns), std::sin(float(v))});
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y + 1 < kVertexCount / kColumns; ++y)
        for (uint32_t x = 0; x + 1 < kColumns; ++x)
        {
            const uint32_t v = y * kColumns + x;
            indices.insert(indices.end(), {v, v + 1, v + kColumns + 1, v, v + kColumns + 1, v + kColumns});
        }
    const uint32_t indexCount = static_cast<uint32_t>(indices.size());

    auto* mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    mesh->SetIndexFormat(kIndexFormatUInt32);
    const auto write = [&] {
        mesh->SetVertices(positions.data(), kVertexCount, vertexOptions);
        mesh->SetIndices(indices.data(), indexCount, 0, kPrimitiveTriangles, indexOptions, 0);
        mesh->CreateMeshGpuBuffers();
        benchmark::DoNotOptimize(mesh->GetGpuMeshData().m_VertexBuffers[0]);
    };

    const size_t vertexBytes = positions.size() * sizeof(float);
    const size_t indexBytes = indices.size() * sizeof(uint32_t);
    std::vector<uint8_t> meshCopy(vertexBytes + indexBytes);
    std::vector<uint8_t> deviceCopy(vertexBytes + indexBytes);
    const auto copy = [&] {
        std::memcpy(meshCopy.data(), positions.data(), vertexBytes);
        std::memcpy(meshCopy.data() + vertexBytes, indices.data(), indexBytes);
        std::memcpy(deviceCopy.data(), meshCopy.data(), vertexBytes + indexBytes);
        benchmark::DoNotOptimize(deviceCopy.data());
    };

    write();
    for (auto _ : state)
        write();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vertexBytes + indexBytes));
    const double ours = MedianNanoseconds(write, 10);
    const double copied = MedianNanoseconds(copy, 10);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = copied;
    state.counters["speed_vs_memcpy"] = copied / ours;

    Object::DestroyAndUnregister(mesh);
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
}
BENCHMARK(MeshWriteAndUpload)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 1M normals, Float x3 to Float16 x4, against a plain scalar loop of the table conversion.
void NormalsFloatToHalf(benchmark::State& state)
{
    std::vector<float> normals(size_t(kNormalCount) * 3 + 4);
    for (size_t i = 0; i < normals.size(); ++i)
        normals[i] = std::cos(float(i) * 0.37f);
    std::vector<uint16_t> halves(size_t(kNormalCount) * 4);

    const auto convert = [&] {
        ConvertVertexFormat(kNormalCount, normals.data(), 12, kVertexFormatFloat, 3, halves.data(), 8, kVertexFormatFloat16, 0.0f, 4);
        benchmark::DoNotOptimize(halves.data());
    };
    const auto scalar = [&] {
        for (uint32_t v = 0; v < kNormalCount; ++v)
        {
            for (uint32_t c = 0; c < 3; ++c)
                halves[4 * v + c] = FloatToHalf(normals[3 * v + c]);
            halves[4 * v + 3] = 0;
        }
        benchmark::DoNotOptimize(halves.data());
    };
    for (auto _ : state)
        convert();
    state.SetItemsProcessed(int64_t(state.iterations()) * kNormalCount);
    const double ours = MedianNanoseconds(convert, 5);
    const double reference = MedianNanoseconds(scalar, 5);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = reference;
    state.counters["speed_vs_scalar"] = reference / ours;
}
BENCHMARK(NormalsFloatToHalf)->Unit(benchmark::kMillisecond);
// 50 blend shapes, each moving a different 5% of a 20k-vertex mesh with
// position, normal and tangent deltas, all weighted, applied to vertices of
// position, normal and tangent. The reference is the dense naive form: every
// shape stored as full per-vertex delta arrays and added over all vertices.
void BlendShapesOnTheCpu(benchmark::State& state)
{
    constexpr uint32_t kVertices = 20000;
    constexpr uint32_t kShapes = 50;
    constexpr uint32_t kFloats = 10;  // position, normal, tangent with w
    BlendShapeData shapes(MemLabelIdentifier::Geometry);
    std::vector<std::vector<Vector3f>> dense(kShapes * 3, std::vector<Vector3f>(kVertices));
    std::vector<float> weights(kShapes);
    for (uint32_t s = 0; s < kShapes; ++s)
    {
        std::vector<Vector3f>& positions = dense[3 * s];
        std::vector<Vector3f>& normals = dense[3 * s + 1];
        std::vector<Vector3f>& tangents = dense[3 * s + 2];
        // Every twentieth vertex, from a different start per shape.
        for (uint32_t v = s % 20; v < kVertices; v += 20)
        {
            positions[v] = Vector3f(0.01f * s, 0.02f, -0.01f * v);
            normals[v] = Vector3f(0.001f, 0.002f * s, 0.0f);
            tangents[v] = Vector3f(0.0f, 0.001f, 0.003f);
        }
        MeshBlendShape shape;
        AppendBlendShapeFrameVertices(positions.data(), normals.data(), tangents.data(), shapes.vertices, shape, kVertices);
        shapes.shapes.push_back(shape);
        shapes.fullWeights.push_back(100.0f);
        MeshBlendShapeChannel channel;
        InitBlendShapeChannel(("shape" + std::to_string(s)).c_str(), int32_t(s), 1, channel);
        shapes.channels.push_back(channel);
        weights[s] = 10.0f + float(s);
    }
    std::vector<float> source(size_t(kVertices) * kFloats);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = std::cos(float(i));
    std::vector<float> destination(source.size());

    BlendShapeDeformation input;
    input.source = reinterpret_cast<const uint8_t*>(source.data());
    input.stride = kFloats * 4;
    input.vertexCount = kVertices;
    input.hasNormals = input.hasTangents = true;
    input.channelWeights = weights.data();
    input.channelCount = kShapes;
    input.shapes = &shapes;
    const auto sparse = [&] {
        ApplyBlendShapes(input, reinterpret_cast<uint8_t*>(destination.data()));
        benchmark::DoNotOptimize(destination.data());
    };
    const auto naive = [&] {
        std::memcpy(destination.data(), source.data(), source.size() * sizeof(float));
        for (uint32_t s = 0; s < kShapes; ++s)
        {
            const float weight = weights[s] / 100.0f;
            for (uint32_t v = 0; v < kVertices; ++v)
            {
                float* vertex = destination.data() + size_t(v) * kFloats;
                for (int part = 0; part < 3; ++part)
                {
                    const Vector3f& delta = dense[3 * s + part][v];
                    vertex[3 * part] += delta.x * weight;
                    vertex[3 * part + 1] += delta.y * weight;
                    vertex[3 * part + 2] += delta.z * weight;
                }
            }
        }
        benchmark::DoNotOptimize(destination.data());
    };
    for (auto _ : state)
        sparse();
    state.counters["speed_vs_dense"] = MedianNanoseconds(naive, 5) / MedianNanoseconds(sparse, 5);
}
BENCHMARK(BlendShapesOnTheCpu)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
