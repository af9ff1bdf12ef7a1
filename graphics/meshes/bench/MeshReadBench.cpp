/*
 * Builds a grid mesh, serializes it once into memory, then times reading those bytes back into a
 * second mesh. The source mesh is destroyed once its bytes are written, so the reads depend on the
 * byte array alone. A plain memcpy of that array gives the reference time.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/meshes/Mesh.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

// Loading a stored mesh. "speed_vs_memcpy" is the time of copying the stored
// bytes divided by the time of reading them into a mesh, in the same run
// (both medians also reported, in nanoseconds).

namespace
{
constexpr uint32_t kVertexCount = 100000;
constexpr uint32_t kColumns = 400;

Mesh* NewMesh()
{
    return static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

// A 100k-vertex grid with normals and texture coordinates, 32-bit indices.
void FillGrid(Mesh& mesh)
{
    std::vector<float> positions, normals, uv;
    for (uint32_t v = 0; v < kVertexCount; ++v)
    {
        const float x = float(v % kColumns), y = float(v / kColumns);
        positions.insert(positions.end(), {x, y, std::sin(x * 0.1f)});
        normals.insert(normals.end(), {0, 0, 1});
        uv.insert(uv.end(), {x / kColumns, y / (kVertexCount / kColumns)});
    }
    std::vector<uint32_t> indices;
    // Stops one row and one column short, since each cell also uses the vertices to its right and
    // in the row above. Vertex 401 (x 1, y 1) gives triangles 401, 402, 802 and 401, 802, 801; the
    // last cell reaches index 99,999, the final vertex.
    for (uint32_t y = 0; y + 1 < kVertexCount / kColumns; ++y)
        for (uint32_t x = 0; x + 1 < kColumns; ++x)
        {
            const uint32_t v = y * kColumns + x;
            indices.insert(indices.end(), {v, v + 1, v + kColumns + 1, v, v + kColumns + 1, v + kColumns});
        }
    // Indices run past 65,535, the most 16 bits can hold.
    mesh.SetIndexFormat(kIndexFormatUInt32);
    mesh.SetVertices(positions.data(), kVertexCount, 0);
    mesh.SetNormals(normals.data(), kVertexCount, 0);
    mesh.SetUv(0, 2, uv.data(), kVertexCount, 0);
    mesh.SetIndicesUInt32(indices.data(), static_cast<uint32_t>(indices.size()), 0, kPrimitiveTriangles, true, 0);
}

// The streamed read of the stored grid, checks included, against memcpy of its bytes.
void MeshRead(benchmark::State& state)
{
    StartObjectModelOnce();
    Mesh* source = NewMesh();
    FillGrid(*source);
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter writer(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(writer);
    source->TransferStreamedWrite(write);
    write.EndWriting();
    Object::DestroyAndUnregister(source);

    Mesh* target = NewMesh();
    // Reader and transfer are rebuilt on each call so that every read starts at offset 0; their
    // setup is part of the measured time. The target mesh is reused, so after the first call each
    // read replaces data already loaded, and creating the mesh is not timed.
    const auto read = [&] {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead transfer;
        transfer.BeginReading(cacher, 0, bytes.size());
        target->TransferStreamedRead(transfer);
        transfer.EndReading();
        benchmark::DoNotOptimize(target->GetVertexData().GetDataPtr());
    };
    // Allocated outside the lambda so the reference times only the copy.
    std::vector<uint8_t> copy(bytes.size());
    const auto reference = [&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    };
    for (auto _ : state)
        read();
    const double ours = MedianNanoseconds(read, 10);
    const double copied = MedianNanoseconds(reference, 10);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = copied;
    state.counters["speed_vs_memcpy"] = copied / ours;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    Object::DestroyAndUnregister(target);
}
BENCHMARK(MeshRead)->Unit(benchmark::kMillisecond);
} // namespace
