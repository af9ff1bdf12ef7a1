// Writes the seed corpus of the shader reader's fuzz target: sound shaders (two
// platforms, older one-chunk data, no platforms, textures and dependencies) and
// one damaged shader per check the reader makes, each for the streamed and the
// type-checked pass (first byte 0 or 1); older data only for the checked pass.
// Run: graphics_shaders_fuzz_seeds <source folder>
#include <cstdio>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/shaders/tests/StoredShader.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
bool SaveShader(const std::string& folder, std::string name, StoredShader& stored)
{
    for (char& c : name)
        c = c == ' ' || c == '\'' ? '-' : c;
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    stored.Transfer(write);
    // The streamed read knows only the current layout.
    return write.EndWriting() && WriteReadPassSeeds(folder, name, bytes.data(), bytes.size(), stored.version >= 2 ? 0 : 1);
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/shaders/fuzz/corpus/graphics_shader_read_fuzzer");
    if (folder.empty())
        return 2;
    StartObjectModel();
    StoredShader twoPlatforms = MakeStoredShader();
    bool ok = SaveShader(folder, "two-platforms", twoPlatforms);
    StoredShader older = MakeStoredShader(1);
    ok = SaveShader(folder, "version1", older) && ok;
    StoredShader bare;
    ok = SaveShader(folder, "no-platforms", bare) && ok;
    StoredShader kept = MakeStoredShader();
    kept.parsedForm.m_PropInfo.m_Props.resize(2);
    kept.parsedForm.m_PropInfo.m_Props[0].m_Attributes.push_back("HDR");
    kept.parsedForm.m_KeywordNames.push_back("_FOG");
    kept.parsedForm.m_KeywordFlags.push_back(1);
    kept.parsedForm.m_Dependencies.push_back({"Base", "Other"});
    kept.dependencies.push_back({3});
    kept.textures.push_back({"_Ramp", 4});
    kept.baked = true;
    ok = SaveShader(folder, "fields", kept) && ok;
    for (const DamagedShaderCase& damaged : DamagedShaderCases())
    {
        StoredShader stored = MakeStoredShader(damaged.version);
        damaged.damage(stored);
        ok = SaveShader(folder, std::string("damaged-") + damaged.name, stored) && ok;
    }
    return ok ? 0 : 1;
}
