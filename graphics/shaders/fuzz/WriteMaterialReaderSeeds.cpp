// Writes the seed corpus of the material reader's fuzz target: a material with
// every field, one with repeated names in its maps, and version-7 data without
// keyword lists (type-checked pass only); then the material after the shader
// awake's lit seed, once with some properties saved under kinds the shader does
// not declare them as, for the material's awake against that shader.
// Run: graphics_materials_fuzz_seeds <source folder>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

std::vector<uint8_t> Written(StoredMaterial& stored)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    stored.Transfer(write);
    write.EndWriting();
    return {bytes.begin(), bytes.end()};
}

// The lit shader of the shader awake's seeds (after its read byte): properties of
// several kinds and passes the device runs, so the material builds against it.
std::vector<uint8_t> LitShaderBytes(const std::string& source)
{
    std::ifstream file(source + "/graphics/shaders/fuzz/corpus/graphics_shader_awake_fuzzer/lit.streamed", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!bytes.empty())
        bytes.erase(bytes.begin());
    return bytes;
}

// The shader's bytes behind their length, then the material's; one read picks both.
bool SaveWithShader(const std::string& folder, const std::string& name, const std::vector<uint8_t>& first, StoredMaterial& material)
{
    const std::vector<uint8_t> second = Written(material);
    bool ok = true;
    for (uint8_t pass = 0; pass <= 1; ++pass)
    {
        std::vector<uint8_t> seed{uint8_t(2 | pass)};
        const uint32_t length = uint32_t(first.size() + 1);
        for (int i = 0; i < 4; ++i)
            seed.push_back(uint8_t(length >> (8 * i)));
        seed.push_back(pass);
        seed.insert(seed.end(), first.begin(), first.end());
        seed.insert(seed.end(), second.begin(), second.end());
        ok = WriteSeedFile(folder, name + (pass == 0 ? ".streamed" : ".checked"), seed.data(), seed.size()) && ok;
    }
    return ok;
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
    const std::vector<uint8_t> lit = LitShaderBytes(argv[1]);
    if (lit.empty())
    {
        std::fprintf(stderr, "cannot read the lit shader seed under %s\n", argv[1]);
        return 1;
    }
    StoredMaterial matching = FilledMaterial();
    ok = SaveWithShader(folder, "against-a-shader", lit, matching) && ok;
    // Saved under kinds the shader does not declare them as.
    StoredMaterial crossed = FilledMaterial();
    crossed.saved.m_Floats[FastPropertyName("_Color")] = 2.0f;
    crossed.saved.m_Colors[FastPropertyName("_Glossiness")] = ColorRGBA(0, 1, 0, 1);
    crossed.saved.m_Ints[FastPropertyName("_MainTex")] = 9;
    crossed.saved.m_TexEnvs[FastPropertyName("_Offsets")].m_Texture = 11;
    ok = SaveWithShader(folder, "against-a-shader-crossed-kinds", lit, crossed) && ok;
    return ok ? 0 : 1;
}
