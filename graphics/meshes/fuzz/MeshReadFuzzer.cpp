// Serialized Mesh data read into a fresh mesh, by the streamed read (bit 0 of
// the first byte clear) or the type-checked read (set), against the mesh's own
// tree or that of an older stored version (FuzzInputBits.h); the mesh's
// vertices, triangles and skin are then read back and the mesh written again.
// With bit 1 set the mesh is then uploaded as no longer readable, which frees
// its blocks, and the same bytes are read over it again. Last, the same bytes
// are read over that mesh by the other reader, as a reload reads over a mesh
// in use, and read back again. Damaged data must leave an empty mesh, never
// one whose records point outside its arrays.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/fuzz/FuzzInputBits.h"
#include "graphics/meshes/tests/StoredMesh.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
Mesh* NewMesh()
{
    return static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

TypeTree StoredTree(int32_t version)
{
    StoredMesh stored = MakeStoredQuad();
    stored.version = version;
    TypeTree tree;
    WriteStoredMesh(stored, tree);
    return tree;
}

// A type-checked read against an older version's tree reaches the upgrades of stored data.
void ReadMesh(Mesh& mesh, const uint8_t* data, size_t size)
{
    const int32_t older = OlderTreeIndex(data[0]);
    if (older < 0)
        return ReadObjectFromFuzzInput(mesh, data, size);
    static const TypeTree trees[] = {StoredTree(kOlderStoredVersions[0]), StoredTree(kOlderStoredVersions[1])};
    const TypeTree& tree = trees[older];
    MemoryCacheReader cacher(data + 1, size - 1);
    SafeBinaryRead read;
    read.BeginReading(cacher, 0, size - 1, tree);
    mesh.TransferSafeBinaryRead(read);
    read.EndReading();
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
    // The device limit too: it bounds the triangle-list copies of strip and quad sub-meshes.
    GetGraphicsCaps().maxBufferLength = 64 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    Mesh* mesh = NewMesh();
    ReadMesh(*mesh, data, size);
    ReadBack(*mesh);
    if (data[0] & kUploadBeforeRereadBit)
    {
        mesh->UploadMeshData(true);
        ReadMesh(*mesh, data, size);
        ReadBack(*mesh);
    }
    dynamic_array<uint8_t> again(MemLabelIdentifier::TempAlloc);
    again.assign(data, data + size);
    again[0] ^= 1;
    ReadMesh(*mesh, again.data(), again.size());
    ReadBack(*mesh);
    Object::DestroyAndUnregister(mesh);
    return 0;
}
