// Serialized Mesh data read into a fresh mesh, by the streamed read (first
// byte even) or the type-checked read against the mesh's own tree (odd); the
// mesh's vertices, triangles and skin are then read back and the mesh written
// again. The same bytes are then read over that mesh by the other reader, as a
// reload reads over a mesh in use, and read back again. Damaged data must
// leave an empty mesh, never one whose records point outside its arrays.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/Mesh.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
Mesh* NewMesh()
{
    return static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

void ReadBack(Mesh& mesh)
{
    dynamic_array<uint32_t> triangles(MemLabelIdentifier::TempAlloc);
    mesh.GetAllTriangles(triangles);
    dynamic_array<float> positions(MemLabelIdentifier::TempAlloc);
    if (mesh.HasVertexAttribute(kVertexAttributePosition))
    {
        positions.resize_uninitialized(size_t(mesh.GetVertexCount()) * 3);
        mesh.GetVerticesFloat3(positions.data());
    }
    uint64_t size = 0;
    mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, size);

    dynamic_array<uint8_t> bytes(MemLabelIdentifier::TempAlloc);
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    mesh.TransferStreamedWrite(write);
    write.EndWriting();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    // A few bytes of zero-bit packed items may describe a mesh as large as the
    // largest buffer: a small limit keeps such meshes within the fuzzer's memory.
    GetGraphicsCaps().maxGraphicsBufferSize = 64 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Mesh* mesh = NewMesh();
    ReadObjectFromFuzzInput(*mesh, data, size);
    ReadBack(*mesh);
    dynamic_array<uint8_t> again(MemLabelIdentifier::TempAlloc);
    again.assign(data, data + size);
    again[0] ^= 1;
    ReadObjectFromFuzzInput(*mesh, again.data(), again.size());
    ReadBack(*mesh);
    Object::DestroyAndUnregister(mesh);
    return 0;
}
