// Writes the seed corpus of the stored lighting settings reader: lightmap
// settings with a full mapping, copies whose cross references point past their
// arrays, and lighting settings; each for both reads.
// Run: lighting_gi_settings_fuzz_seeds <source folder>
#include <functional>
#include <string>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/LightmapSettings.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
// The cast holds because the type created is T's own. The reference carries no ownership: Save
// destroys the object it is given, so each new object goes to Save once and is not touched
// afterwards.
template<class T>
T& NewObject()
{
    return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
}

Hash128 HashOf(uint32_t value)
{
    Hash128 hash;
    hash.u64[0] = value;
    return hash;
}

// Two systems in one atlas, three renderers, a terrain of 1 x 2 chunks.
void FillMapping(EnlightenSceneMapping& mapping)
{
    for (int32_t i = 0; i < 3; ++i)
        mapping.m_Renderers.push_back({ 100 + i, Vector4f(1, 1, 0, 0), i % 2, HashOf(uint32_t(10 + i)) });
    // The two runs, entries 0 and 1 and then entry 2, use up the three renderers exactly.
    mapping.m_Systems.push_back({ 0, 2, 0, 0, 0, HashOf(1), HashOf(2) });
    mapping.m_Systems.push_back({ 2, 1, 0, 32, 0, HashOf(3), HashOf(4) });
    mapping.m_SystemAtlases.push_back({ 64, HashOf(5), 0 });
    // One column and two rows from system 0 need systems 0 and 1, which are the two that exist.
    mapping.m_TerrainChunks.push_back({ 0, 1, 2 });
    mapping.m_Probesets.push_back(HashOf(6));
    mapping.RebuildRendererLookup();
}

// The object's streamed bytes behind first bytes `firstPass` and `firstPass` + 1.
bool Save(const std::string& folder, const std::string& name, Object& object, uint8_t firstPass)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    object.TransferStreamedWrite(write);
    bool ok = write.EndWriting();
    for (uint8_t pass = firstPass; pass <= firstPass + 1; ++pass)
    {
        // Both seeds carry the same body and differ in this byte alone. Its parity also picks the
        // file ending, so callers pass an even `firstPass`.
        std::vector<uint8_t> seed(1, pass);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        // The write stands left of `&& ok` so that it still runs after an earlier failure.
        ok = WriteSeedFile(folder, name + (pass % 2 == 0 ? ".streamed" : ".checked"), seed.data(), seed.size()) && ok;
    }
    Object::DestroyAndUnregister(&object);
    return ok;
}

bool SaveLightmapSettings(const std::string& folder, const std::string& name,
                          const std::function<void(EnlightenSceneMapping&)>& damage = nullptr)
{
    LightmapSettings& settings = NewObject<LightmapSettings>();
    dynamic_array<LightmapData> lightmaps;
    for (int32_t i = 0; i < 3; ++i)
        lightmaps.push_back({ 1000 + i, i == 1 ? 0 : 2000 + i, i == 2 ? 3000 : 0 });
    settings.SetLightmaps(lightmaps);
    FillMapping(settings.GetEnlightenSceneMapping());
    // Damage comes last, on a mapping that is otherwise whole, so such a seed differs from
    // "mapping" only in what the callback changes.
    if (damage)
        damage(settings.GetEnlightenSceneMapping());
    return Save(folder, name, settings, 0);
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "lighting/gi/fuzz/corpus/lighting_gi_settings_read_fuzzer");
    if (folder.empty())
        return 2;
    StartObjectModel();
    bool ok = SaveLightmapSettings(folder, "mapping");
    ok = Save(folder, "empty", NewObject<LightmapSettings>(), 0) && ok;
    // System 1 starts at renderer 2, so its run would end at 42 in a table of three. The next
    // seeds do the same with atlas 7 of one, nine chunks on two systems, and system 5 of two.
    ok = SaveLightmapSettings(folder, "system-renderers-past-end", [](EnlightenSceneMapping& m) { m.m_Systems[1].rendererSize = 40; }) && ok;
    ok = SaveLightmapSettings(folder, "atlas-past-end", [](EnlightenSceneMapping& m) { m.m_Systems[0].atlasIndex = 7; }) && ok;
    ok = SaveLightmapSettings(folder, "terrain-past-end", [](EnlightenSceneMapping& m) { m.m_TerrainChunks[0].numChunksInY = 9; }) && ok;
    ok = SaveLightmapSettings(folder, "renderer-system-past-end", [](EnlightenSceneMapping& m) { m.m_Renderers[2].systemId = 5; }) && ok;
    // First bytes 2 and 3 keep these seeds apart from the lightmap settings, which use 0 and 1.
    ok = Save(folder, "lighting", NewObject<LightingSettings>(), 2) && ok;
    StopObjectModel();
    return ok ? 0 : 1;
}
