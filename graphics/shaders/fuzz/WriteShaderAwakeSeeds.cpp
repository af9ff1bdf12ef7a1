// Writes the seed corpus of the shader awake's fuzz target: shaders whose
// parsed forms the awake builds into drawable ones (tagged passes with vertex
// and fragment programs of several keyword variants, their compiled entries in
// the Metal platform's blob, properties, keywords, a use-pass, a grab pass, a
// fallback, LODs and use-passes naming their own shader), each for the
// streamed and the type-checked read; the layered shader also after the lit one
// it takes a pass from and falls back to, once more with the layered shader
// read a second time, on the main thread and on a loading thread, and with the
// lit one built on demand; a shader built on demand falling back to the one
// resolving its use-passes.
// Run: graphics_shader_awake_fuzz_seeds <source folder>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/ShaderCompilerPlatform.h"
#include "graphics/shaders/tests/CompiledEntryWriter.h"
#include "graphics/shaders/tests/ParsedShaderForms.h"
#include "graphics/shaders/tests/StoredShader.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
constexpr int32_t kVertexSlot = 1;
constexpr int32_t kFragmentSlot = 2;

// Compiled entries of the running platform, the table in chunk 0 and every entry in chunk 1.
struct EntryList
{
    std::vector<std::vector<uint8_t>> entries;

    uint32_t Add(uint32_t programType, std::vector<std::string> keywords, bool runnable)
    {
        CompiledEntry entry;
        entry.programType = programType;
        entry.keywords = std::move(keywords);
        // What the target's device programs read: byte 0 runnable, byte 1 the kind.
        entry.code = {uint8_t(runnable ? 1 : 0), uint8_t(entries.size()), 0, 0};
        entry.sourceMapBits = programType == kGpuProgramMetalVertex ? 0x9u : 0u;
        if (programType == kGpuProgramMetalVertex)
            entry.bindings = {{0, 13}, {3, 14}};
        entry.blocks.push_back({"PerDraw", 64, {{"_Color", 0, 1, 4, 0, 0, 0}, {"_Matrix", 0, 4, 4, 1, 0, 16}}, {}});
        entry.resources.push_back({"_MainTex", 0, 0, 0, 2});
        entries.push_back(entry.Encode());
        return uint32_t(entries.size() - 1);
    }

    void StoreInto(StoredShader& stored) const
    {
        std::vector<BlobEntry> table;
        std::vector<uint8_t> chunk;
        for (const std::vector<uint8_t>& entry : entries)
        {
            table.push_back({uint32_t(chunk.size()), uint32_t(entry.size()), 1});
            chunk.insert(chunk.end(), entry.begin(), entry.end());
        }
        stored.AddPlatform(GetShaderCompilerPlatform(kGfxRendererMetal), {EntryTable(table, false), chunk});
    }
};

// One variant per keyword list; indices are into the shader's keyword names.
SerializedProgram Program(EntryList& entries, uint32_t programType, const std::vector<std::vector<uint16_t>>& variants,
                          const AlignedVector<core::string>& names, bool lastRunnable = true)
{
    SerializedProgram program;
    for (size_t v = 0; v < variants.size(); ++v)
    {
        std::vector<std::string> keywords;
        for (uint16_t index : variants[v])
            keywords.emplace_back(names[index].c_str());
        SerializedSubProgram& record = program.m_SubPrograms.emplace_back();
        record.m_BlobIndex = entries.Add(programType, keywords, lastRunnable || v + 1 < variants.size());
        record.m_GpuProgramType = int32_t(programType);
        for (uint16_t index : variants[v])
            record.m_KeywordIndices.push_back(index);
    }
    return program;
}

SerializedPass ProgramPass(const char* name, TagList tags, EntryList& entries, const SerializedShader& parsed,
                           const std::vector<std::vector<uint16_t>>& variants, bool lastRunnable = true)
{
    SerializedPass pass = NormalPass(name, std::move(tags));
    pass.m_ProgramMask = (1u << kVertexSlot) | (1u << kFragmentSlot);
    pass.m_Programs[kVertexSlot] = Program(entries, kGpuProgramMetalVertex, variants, parsed.m_KeywordNames);
    pass.m_Programs[kFragmentSlot] = Program(entries, kGpuProgramMetalFragment, variants, parsed.m_KeywordNames, lastRunnable);
    return pass;
}

SerializedPass UsePass(const char* name)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassUse;
    pass.m_UseName = name;
    return pass;
}

SerializedProperty Declared(const char* name, int32_t type, std::vector<float> value, uint32_t flags = 0)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    property.m_Flags = flags;
    for (size_t i = 0; i < value.size() && i < 4; ++i)
        property.m_DefValue[i] = value[i];
    return property;
}

// Lit: properties and keywords, a transparent subshader with forward and
// shadow caster passes of three variants each; the last fragment variant of the
// shadow caster cannot run, so selecting it resets the shader.
StoredShader Lit()
{
    StoredShader stored;
    stored.name = "Seeds/Lit";
    SerializedShader& parsed = stored.parsedForm;
    parsed.m_Name = stored.name;
    parsed.m_KeywordNames = {"_EMISSION", "_NORMALMAP", "SHADOWS_DEPTH"};
    parsed.m_KeywordFlags = {1, 0, 0};
    for (const SerializedProperty& property : {Declared("_Color", 0, {1, 1, 1, 1}), Declared("_Offsets", 1, {1, 2, 3, 4}),
                                               Declared("_Glossiness", 3, {0.5f, 0, 1}), Declared("_MainTex", 4, {})})
        parsed.m_PropInfo.m_Props.push_back(property);
    EntryList entries;
    SerializedSubShader subShader = SubShaderOf(
        {ProgramPass("ForwardBase", {{"LIGHTMODE", "FORWARDBASE"}}, entries, parsed, {{}, {1}, {0, 1}}),
         ProgramPass("ShadowCaster", {{"LIGHTMODE", "SHADOWCASTER"}}, entries, parsed, {{}, {2}, {1, 2}}, false)},
        {{"QUEUE", "Transparent"}, {"RenderType", "Opaque"}});
    parsed.m_SubShaders.push_back(std::move(subShader));
    entries.StoreInto(stored);
    return stored;
}

// Layered: a high-LOD subshader with a grab pass and a pass taken from Lit by
// name, a low-LOD one with a single pass, a fallback to Lit and a dependency.
StoredShader Layered()
{
    StoredShader stored;
    stored.name = "Seeds/Layered";
    SerializedShader& parsed = stored.parsedForm;
    parsed.m_Name = stored.name;
    parsed.m_FallbackName = "Seeds/Lit";
    parsed.m_KeywordNames = {"_DETAIL"};
    parsed.m_Dependencies.push_back({"BaseShader", "Seeds/Lit"});
    EntryList entries;
    SerializedPass grab;
    grab.m_Type = kSerializedPassGrab;
    grab.m_TextureName = "_GrabTexture";
    parsed.m_SubShaders.push_back(SubShaderOf({grab, ProgramPass("Detail", {}, entries, parsed, {{}, {0}}), UsePass("Seeds/Lit/FORWARDBASE")},
                                              {{"QUEUE", "Geometry+10"}}, 400));
    parsed.m_SubShaders.push_back(SubShaderOf({ProgramPass("Simple", {{"LIGHTMODE", "ALWAYS"}}, entries, parsed, {{}})}, {}, 100));
    entries.StoreInto(stored);
    return stored;
}

// Self: use-passes naming the shader itself, after a first subshader whose
// use-pass finds nothing, and in a subshader of its own passes.
StoredShader Self()
{
    StoredShader stored;
    stored.name = "Seeds/Self";
    SerializedShader& parsed = stored.parsedForm;
    parsed.m_Name = stored.name;
    EntryList entries;
    parsed.m_SubShaders.push_back(SubShaderOf({UsePass("Seeds/Missing/P")}, {}, 300));
    parsed.m_SubShaders.push_back(SubShaderOf({ProgramPass("P", {}, entries, parsed, {{}}), UsePass("Seeds/Self/P")}, {}, 200));
    parsed.m_SubShaders.push_back(SubShaderOf({UsePass("Seeds/Self/P")}, {}, 100));
    entries.StoreInto(stored);
    return stored;
}

// Late: built on demand by Resolving's use-pass, falling back to Resolving
// while that one still resolves its use-passes.
StoredShader Late()
{
    StoredShader stored;
    stored.name = "Seeds/Late";
    SerializedShader& parsed = stored.parsedForm;
    parsed.m_Name = stored.name;
    parsed.m_FallbackName = "Seeds/Resolving";
    EntryList entries;
    parsed.m_SubShaders.push_back(SubShaderOf({ProgramPass("P", {}, entries, parsed, {{}})}));
    entries.StoreInto(stored);
    return stored;
}

// Resolving: a first subshader whose use-pass finds nothing, then one taking Late's pass.
StoredShader Resolving()
{
    StoredShader stored;
    stored.name = "Seeds/Resolving";
    stored.parsedForm.m_Name = stored.name;
    stored.parsedForm.m_SubShaders.push_back(SubShaderOf({UsePass("Seeds/Missing/P")}));
    stored.parsedForm.m_SubShaders.push_back(SubShaderOf({UsePass("Seeds/Late/P")}));
    return stored;
}

std::vector<uint8_t> Written(StoredShader& stored)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    stored.Transfer(write);
    write.EndWriting();
    return {bytes.begin(), bytes.end()};
}

bool Save(const std::string& folder, const std::string& name, StoredShader& stored)
{
    const std::vector<uint8_t> bytes = Written(stored);
    return WriteReadPassSeeds(folder, name, bytes.data(), bytes.size());
}

// How the target loads a pair (bits of the first byte).
constexpr uint8_t kReload = 4;         // the main shader read a second time
constexpr uint8_t kAside = 8;          // the main shader read on a loading thread
constexpr uint8_t kCompanionLate = 16; // the companion woken after the main shader

// `main` loaded after `companion`, which it names; both read the same way.
bool SavePair(const std::string& folder, const std::string& name, StoredShader& companion, StoredShader& main, uint8_t how = 0)
{
    const std::vector<uint8_t> first = Written(companion), second = Written(main);
    bool ok = true;
    for (uint8_t pass = 0; pass <= 1; ++pass)
    {
        std::vector<uint8_t> seed{uint8_t(2 | how | pass)};
        AppendWord(seed, uint32_t(first.size() + 1));
        seed.push_back(pass);
        seed.insert(seed.end(), first.begin(), first.end());
        seed.push_back(pass);
        seed.insert(seed.end(), second.begin(), second.end());
        ok = WriteSeedFile(folder, name + (pass == 0 ? ".streamed" : ".checked"), seed.data(), seed.size()) && ok;
    }
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/shaders/fuzz/corpus/graphics_shader_awake_fuzzer");
    if (folder.empty())
        return 2;
    StartObjectModel();
    StoredShader lit = Lit();
    bool ok = Save(folder, "lit", lit);
    StoredShader layered = Layered();
    ok = Save(folder, "layered", layered) && ok;
    ok = SavePair(folder, "layered-over-lit", lit, layered) && ok;
    ok = SavePair(folder, "layered-over-lit-reloaded", lit, layered, kReload) && ok;
    ok = SavePair(folder, "layered-over-lit-reloaded-aside", lit, layered, kReload | kAside) && ok;
    ok = SavePair(folder, "layered-over-lit-built-on-demand", lit, layered, kCompanionLate) && ok;
    StoredShader late = Late();
    StoredShader resolving = Resolving();
    ok = SavePair(folder, "fallback-to-a-shader-resolving-use-passes", late, resolving, kCompanionLate) && ok;
    StoredShader self = Self();
    ok = Save(folder, "self-use-pass", self) && ok;
    StoredShader bare = MakeStoredShader();
    bare.parsedForm.m_SubShaders.push_back(SubShaderOf({NormalPass("Empty")}));
    ok = Save(folder, "programless-pass", bare) && ok;
    return ok ? 0 : 1;
}
