// Writes the seed corpus of the material reader's fuzz target: a material with
// every field, one with repeated names in its maps, and version-7 data without
// keyword lists (type-checked pass only).
// Run: graphics_materials_fuzz_seeds <source folder>
#include <cstdio>
#include <string>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/shaders/tests/StoredMaterial.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
bool SaveMaterial(const std::string& folder, const std::string& name, StoredMaterial& stored)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    stored.Transfer(write);
    return write.EndWriting() && WriteReadPassSeeds(folder, name, bytes.data(), bytes.size(), stored.version >= 8 ? 0 : 1);
}

StoredMaterial FilledMaterial()
{
    StoredMaterial stored;
    stored.validKeywords.push_back("_NORMALMAP");
    stored.invalidKeywords.push_back("UNKNOWN_KEYWORD");
    stored.instancing = true;
    stored.queue = 3000;
    stored.tags.push_back({"RenderType", "Transparent"});
    stored.tags.push_back({"Empty", ""});
    stored.disabledPasses.push_back("SHADOWCASTER");
    stored.saved.m_TexEnvs[FastPropertyName("_MainTex")].m_Texture = 7;
    stored.saved.m_Ints[FastPropertyName("_Count")] = 3;
    stored.saved.m_Floats[FastPropertyName("_Glossiness")] = 0.5f;
    stored.saved.m_Colors[FastPropertyName("_Color")] = ColorRGBA(1, 0.5f, 0.25f, 1);
    BuildTextureStackReference stack;
    stack.groupName = "group";
    stack.itemName = "item";
    stored.stacks.push_back(stack);
    return stored;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/shaders/fuzz/corpus/graphics_material_read_fuzzer");
    if (folder.empty())
        return 2;
    StartObjectModel();
    InitPropertyNameTable();
    StoredMaterial filled = FilledMaterial();
    bool ok = SaveMaterial(folder, "every-field", filled);
    StoredMaterial repeated = FilledMaterial();
    repeated.tags.push_back({"RenderType", "Opaque"});
    repeated.disabledPasses.push_back("SHADOWCASTER");
    ok = SaveMaterial(folder, "repeated-names", repeated) && ok;
    StoredMaterial older = FilledMaterial();
    older.version = 7;
    ok = SaveMaterial(folder, "version7", older) && ok;
    return ok ? 0 : 1;
}
