// Writes the seed corpus of the mesh reader's fuzz target: sound stored meshes
// (raw, compressed, older layouts, skinned with blend shapes) and one broken
// mesh per field a reader must check, each for the streamed and the
// type-checked pass (first byte 0 or 1); the older layouts also against their
// own trees, into a fresh mesh and over its upload (FuzzInputBits.h).
// Run: graphics_meshes_fuzz_seeds <source folder>
#include <cstdio>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "graphics/meshes/fuzz/FuzzInputBits.h"
#include "graphics/meshes/tests/StoredMesh.h"

namespace
{
bool Save(const std::string& folder, const std::string& name, StoredMesh stored)
{
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    return WriteReadPassSeeds(folder, name, bytes.data(), bytes.size());
}

// A quad of an older version, its positions also as the separate arrays of
// version 5 and older. Skinned, it has skin records, three texture coordinates
// and the quad's blend shape; otherwise positions alone.
StoredMesh OlderLayout(int32_t version, bool skinned)
{
    StoredMesh stored = MakeStoredQuad();
    stored.version = version;
    stored.m_Vertices = dynamic_array<Vector3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    if (skinned)
    {
        stored.m_Skin.resize_initialized(4, BoneWeights4{{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}});
        stored.m_UV = dynamic_array<Vector2f>{{0, 0}, {1, 0}, {1, 1}};
        return stored;
    }
    // Blend shapes, like a skin, keep the processor data an upload would free.
    stored.m_Shapes.vertices.clear();
    stored.m_Shapes.shapes.clear();
    stored.m_Shapes.channels.clear();
    stored.m_Shapes.fullWeights.clear();
    return stored;
}

// Read type-checked against the tree of its own version; the upload of a mesh without skin
// and blend shapes frees its blocks before the reread.
bool SaveOlderTreeSeeds(const std::string& folder, const std::string& name, int32_t which, bool skinned)
{
    StoredMesh stored = OlderLayout(kOlderStoredVersions[which], skinned);
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    bool ok = true;
    for (const bool reread : {false, true})
    {
        std::vector<uint8_t> seed(1, uint8_t(kTypeCheckedBit | kOlderTreeBit | (which == 1 ? kOldestTreeBit : 0) | (reread ? kUploadBeforeRereadBit : 0)));
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        ok = WriteSeedFile(folder, name + (reread ? ".own-tree-reread" : ".own-tree"), seed.data(), seed.size()) && ok;
    }
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/meshes/fuzz/corpus/graphics_mesh_read_fuzzer");
    if (folder.empty())
        return 2;
    bool ok = Save(folder, "quad", MakeStoredQuad());
    ok = Save(folder, "quad-compressed", MakeStoredCompressedQuad()) && ok;
    ok = Save(folder, "version8-skin", OlderLayout(8, true)) && ok;
    ok = Save(folder, "version5-arrays", OlderLayout(5, true)) && ok;
    ok = SaveOlderTreeSeeds(folder, "version8-skin", 0, true) && ok;
    ok = SaveOlderTreeSeeds(folder, "version5-arrays", 1, true) && ok;
    ok = SaveOlderTreeSeeds(folder, "version5-unskinned", 1, false) && ok;
    for (const BrokenMeshCase& broken : BrokenMeshCases())
        ok = Save(folder, std::string("broken-") + broken.name, broken.Make()) && ok;
    return ok ? 0 : 1;
}
