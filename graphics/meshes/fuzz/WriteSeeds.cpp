// Writes the seed corpus of the mesh reader's fuzz target: sound stored meshes
// (raw, compressed, older layouts, skinned with blend shapes) and one broken
// mesh per field a reader must check, each for the streamed and the
// type-checked pass (first byte 0 or 1).
// Run: graphics_meshes_fuzz_seeds <source folder>
#include <cstdio>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "graphics/meshes/tests/StoredMesh.h"

namespace
{
bool Save(const std::string& folder, const std::string& name, StoredMesh stored)
{
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    return WriteReadPassSeeds(folder, name, bytes.data(), bytes.size());
}

StoredMesh OlderLayout(int32_t version)
{
    StoredMesh stored = MakeStoredQuad();
    stored.version = version;
    stored.m_Skin.resize_initialized(4, BoneWeights4{{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}});
    stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    stored.m_UV = dynamic_array<Vector2f>{{0, 0}, {1, 0}, {1, 1}};
    return stored;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/meshes/fuzz/corpus/graphics_mesh_read_fuzzer");
    if (folder.empty())
        return 2;
    bool ok = Save(folder, "quad", MakeStoredQuad());
    ok = Save(folder, "quad-compressed", MakeStoredCompressedQuad()) && ok;
    ok = Save(folder, "version8-skin", OlderLayout(8)) && ok;
    ok = Save(folder, "version5-arrays", OlderLayout(5)) && ok;
    for (const BrokenMeshCase& broken : BrokenMeshCases())
        ok = Save(folder, std::string("broken-") + broken.name, broken.Make()) && ok;
    return ok ? 0 : 1;
}
