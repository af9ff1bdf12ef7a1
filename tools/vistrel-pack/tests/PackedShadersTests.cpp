// Packed shaders and materials: their stored bytes, their program blobs as
// the engine's reader takes them, and the faults that stop packing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/device/BlobStore.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "graphics/shaders/CompiledSubProgramReader.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SavedMaterialProperties.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;

    // The tests look here for the shaders and materials that a description brings. The Hidden
    // shaders are read from the default resources file instead.
    constexpr const char* kAssetsFile = "globalgamemanagers.assets";
    constexpr const char* kDefaultResourcesFile = "zeroza default resources";

    // A shader read from its stored bytes by its own read and not awoken: it
    // keeps its parsed form and its program blob.
    Shader* ReadStoredShader(const fs::path& file, int64_t localID, dynamic_array<uint8_t>& stored)
    {
        // The engine has to be started before the bytes are fetched and the object is made, and
        // the short circuit keeps that order. The error text is dropped: a caller sees just a null
        // pointer. The raw bytes stay in stored, so that a test can compare them with a later
        // write.
        std::string error;
        if (!StartPackingEngine(error) || !StoredObjectBytes(file, localID, stored))
            return nullptr;
        // ReadObject fills an object that exists already, so a bare Shader is made first. The cast
        // down holds because the type asked for is Shader's own. The caller has to hand the result
        // to DestroyAndUnregister when it is done.
        Object* object = Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault);
        return ReadObject(stored, *object) ? static_cast<Shader*>(object) : nullptr;
    }

    // Puts a space before each value, so the result can follow a name directly: "PerDraw" and {
    // 176 } give "PerDraw 176". The 64-bit type lets unsigned 32-bit values keep their sign, so
    // 4294967295 does not print as -1.
    std::string Words(std::initializer_list<int64_t> values)
    {
        std::string text;
        for (int64_t value : values)
            text += " " + std::to_string(value);
        return text;
    }

    // What the engine's reader makes of a compiled entry.
    std::string DescribeEntry(const SerializedSubProgram& entry, const LocalKeywordSpace& space)
    {
        // The keyword state is read against a keyword space, so the space passed in must be that
        // of the shader the entry came from.
        core::string keywords;
        space.GetKeywordString(entry.m_KeywordState, true, keywords);
        std::string out = "type " + std::to_string(entry.m_GpuProgramType) + " [" + keywords.c_str() + "] inputs";
        for (const ShaderBindChannel& channel : entry.m_Channels.m_Channels)
            out += Words({ channel.source, channel.target });
        const SerializedProgramParameters& parameters = entry.m_Parameters;
        // Each buffer is written as its name and size, then its members as name@offset, with m and
        // the row count for a matrix or v and the dimension for a vector. Matrices come before
        // vectors here whatever their offsets are.
        for (const ConstantBuffer& buffer : parameters.m_ConstantBuffers)
        {
            out += " | " + std::string(buffer.m_Name.c_str()) + Words({ buffer.m_Size }) + ":";
            for (const MatrixParameter& matrix : buffer.m_MatrixParams)
                out += " " + std::string(matrix.m_Name.c_str()) + "@" + std::to_string(matrix.m_Index) + "m" + std::to_string(matrix.m_RowCount);
            for (const VectorParameter& vector : buffer.m_VectorParams)
                out += " " + std::string(vector.m_Name.c_str()) + "@" + std::to_string(vector.m_Index) + "v" + std::to_string(vector.m_Dim);
        }
        for (const BufferBinding& binding : parameters.m_ConstantBufferBindings)
            out += " | buffer " + std::string(binding.m_Name.c_str()) + Words({ binding.m_Index });
        for (const TextureParameter& texture : parameters.m_TextureParams)
            out += " | texture " + std::string(texture.m_Name.c_str()) + Words({ texture.m_Index, texture.m_SamplerIndex, texture.m_Dim });
        // When the code cannot be parsed, the keywords, channels and parameters gathered so far
        // are still returned with a marker in place of the code, so the failure shows how far the
        // entry was good.
        MetalProgramBlob program;
        if (ParseMetalProgramBlob(entry.m_Code.data(), entry.m_Code.size(), program) != MetalProgramBlobStatus::kOk)
            return out + " | code unreadable";
        const std::string_view source = program.source;
        // The first line of the source is enough to tell whether a define was put in front.
        // Without a line break find returns npos, and substr then takes the whole source.
        out += " | code " + std::string(program.entryName) + Words({ program.header.flags, program.header.outputMask }) + " \"" +
               std::string(source.substr(0, source.find('\n'))) + "\"";
        return out;
    }
}

// Written again by the engine, a packed shader gives its stored bytes back,
// but for the program blob, which a shader's own write leaves empty.
TEST(VistrelPackShaders, ShadersWriteBackToTheSameBytesButForTheirProgramBlobs)
{
    const fs::path folder = Scratch("shader-bytes");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        // Local ids 7 to 10 of the default resources are the four Hidden shaders, in the order of
        // the report below. The two Sample shaders come from the description's own assets.
        const struct
        {
            const char* file;
            int64_t localID;
        } shaders[] = { { kDefaultResourcesFile, 7 }, { kDefaultResourcesFile, 8 }, { kDefaultResourcesFile, 9 }, { kDefaultResourcesFile, 10 }, { kAssetsFile, kSampleTexturedShaderID },
                        { kAssetsFile, kSampleLitShaderID } };
        // Five empty blob lists, then no dependencies, no textures and the baked flag.
        constexpr size_t kEmptyBlobBytes = 20, kTailBytes = 12;
        std::string out;
        for (const auto& packed : shaders)
        {
            dynamic_array<uint8_t> stored;
            Shader* shader = ReadStoredShader(folder / packed.file, packed.localID, stored);
            if (shader == nullptr)
                return out + "cannot read " + std::to_string(packed.localID);
            const dynamic_array<uint8_t> written = WriteObject(*shader);
            // The written form is a head, 20 bytes of empty blob lists and a 12-byte tail. A write
            // of 1000 bytes would have a head of 968, which must match the start of the stored
            // bytes.
            const size_t head = written.size() - kEmptyBlobBytes - kTailBytes;
            const std::vector<uint8_t> storedBytes(stored.begin(), stored.end()), writtenBytes(written.begin(), written.end());
            // The size test comes first because the later comparisons read as far into the stored
            // bytes as the written ones reach. It also demands that the stored form holds
            // something more, namely the blob. The tails are lined up from their ends, since the
            // blob in between makes the stored form longer by an amount that varies with the
            // shader.
            const bool same = writtenBytes.size() < storedBytes.size() &&
                              std::equal(writtenBytes.begin(), writtenBytes.begin() + head, storedBytes.begin()) &&
                              std::all_of(writtenBytes.begin() + head, writtenBytes.end() - kTailBytes, [](uint8_t byte) { return byte == 0; }) &&
                              std::equal(writtenBytes.end() - kTailBytes, writtenBytes.end(), storedBytes.end() - kTailBytes);
            // The blob is the one read from the file, not the one written again. The comparison
            // above skips its contents, so the chunk count is what shows that it was there and was
            // read; a missing blob counts as 0.
            const BlobStore* blob = shader->GetPlatformBlobs();
            out += std::string(shader->GetName()) + (same ? " same" : " differs") + ", chunks " +
                   std::to_string(blob != nullptr ? blob->GetChunkCount() : 0) + "\n";
            // Destroyed after the name and the chunk count have been copied into the report, since
            // both are reached through the shader.
            Object::DestroyAndUnregister(shader);
        }
        return out;
    });
    EXPECT_EQ(report, "Hidden/InternalErrorShader same, chunks 1\n"
                      "Hidden/Internal-Loading same, chunks 1\n"
                      "Hidden/Internal-Clear same, chunks 1\n"
                      "Hidden/Internal-DepthNormalsTexture same, chunks 1\n"
                      "Sample/Textured same, chunks 1\n"
                      "Sample/Lit same, chunks 1\n");
}

// Each variant of each stage has an entry the engine reads: its keywords, the
// vertex channels its inputs read, the uniform block's layout, the texture and
// its sampler, and the code in the Metal form with the keyword's define first.
TEST(VistrelPackShaders, EachKeywordVariantHasAnEntryTheEnginesReaderTakes)
{
    const fs::path folder = Scratch("shader-entries");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        dynamic_array<uint8_t> stored;
        Shader* shader = ReadStoredShader(folder / kAssetsFile, kSampleTexturedShaderID, stored);
        if (shader == nullptr || shader->GetPlatformBlobs() == nullptr || shader->GetParsedForm() == nullptr)
            return "no shader with a blob";
        const SerializedPass& pass = shader->GetParsedForm()->m_SubShaders[0].m_Passes[0];
        std::string out;
        // Slot 1 holds the vertex programs and slot 2 the fragment programs. Going stage by stage
        // gives the blob indices as 0, 2, 1, 3, because the two stages of one variant have
        // neighbouring indices: 0 and 1 without keywords, 2 and 3 with TINT.
        for (int slot : { 1, 2 })
        {
            for (const SerializedSubProgram& record : pass.m_Programs[slot].m_SubPrograms)
            {
                const uint8_t* data = nullptr;
                uint32_t size = 0;
                uint32_t codeOffset = 0;
                // FindEntry hands back where the entry starts and how long it is, and the reader
                // wants its start and end. A missing entry and one the reader refuses both end as
                // null and give the same message, with the blob index to tell them apart from
                // other entries.
                SerializedSubProgram* entry = shader->GetPlatformBlobs()->FindEntry(record.m_BlobIndex, data, size)
                                                  ? ReadCompiledSubProgram(data, data + size, codeOffset, shader->GetKeywordSpace(), MemLabelId::TempAlloc)
                                                  : nullptr;
                if (entry == nullptr)
                    return out + "entry " + std::to_string(record.m_BlobIndex) + " unreadable";
                out += std::to_string(record.m_BlobIndex) + ": " + DescribeEntry(*entry, shader->GetKeywordSpace()) + "\n";
                // The entry is described before it is destroyed, and it is destroyed under the
                // memory label it was read with.
                DestroyCompiledSubProgram(entry, MemLabelId::TempAlloc);
            }
        }
        Object::DestroyAndUnregister(shader);
        return out;
    });
    // The offsets add up to the size: two matrices of 64 bytes at 0 and 64, then three vectors of
    // 16 bytes at 128, 144 and 160, which end at 176. Both stages report the same block, so the
    // text is shared.
    const std::string block = " | PerDraw 176: zeroza_ObjectToWorld@0m4 zeroza_MatrixVP@64m4 zeroza_AmbientSky@128v4 _Color@144v4 _MainTex_ST@160v4"
                              " | buffer PerDraw 0";
    // In the variant without keywords the source starts with its own comment line, and with TINT
    // the define stands ahead of it. The last number before the source is the output mask: 15 has
    // four bits set, while the vertex programs have all 32 set, which prints as 4294967295.
    EXPECT_EQ(report, "0: type 23 [] inputs 0 13 4 14" + block + " | code texturedVertex 4 4294967295 \"// A textured object lit by the ambient colour; TINT multiplies in the material's colour.\"\n"
                      "2: type 23 [TINT] inputs 0 13 4 14" + block + " | code texturedVertex 4 4294967295 \"#define TINT 1\"\n"
                      "1: type 24 [] inputs" + block + " | texture _MainTex 0 0 2 | code texturedFragment 4 15 \"// A textured object lit by the ambient colour; TINT multiplies in the material's colour.\"\n"
                      "3: type 24 [TINT] inputs" + block + " | texture _MainTex 0 0 2 | code texturedFragment 4 15 \"#define TINT 1\"\n");
}

// Shaders and materials are outside input: each fault names its place and leaves nothing behind.
TEST(VistrelPackShaders, FaultsOfShadersAndMaterialsNameTheirPlaceAndWriteNothing)
{
    const fs::path sources = Scratch("bad-shaders");
    fs::create_directories(sources);
    const std::string sample = ReadFile(SampleFolder() / "textured.glsl");
    // Replaces each occurrence and goes on after the inserted text, so a replacement that contains
    // the searched text, as "colour = vec4((" does, is not found again. Text that does not occur
    // leaves the sample as it was; such a file would pack without the fault and its case would be
    // reported.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = sample;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // Each file is the working sample with one thing wrong. The change in only-tinted.glsl touches
    // code that just the TINT variant compiles, so its error has to name that variant. For
    // binary.glsl the length is given as 13, the 12 characters of "#version 450" and a zero byte,
    // because a plain literal would stop before the zero.
    const struct
    {
        const char* file;
        std::string text;
    } files[] = {
        { "syntax.glsl", replaced("colour = vec4(", "colour = vec4((") },
        { "only-tinted.glsl", replaced("texel *= _Color;", "texel *= _Colour;") },
        { "input.glsl", replaced("uv0", "uv") },
        { "set.glsl", replaced("set = 1, binding = 0) uniform texture2D", "set = 0, binding = 3) uniform texture2D") },
        { "block-slot.glsl", replaced("set = 0, binding = 0) uniform PerDraw", "set = 0, binding = 1) uniform PerDraw") },
        { "binary.glsl", std::string("#version 450\0", 13) },
    };
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a pack reads it. Binary mode keeps the bytes as they are on each platform.
    for (const auto& file : files)
        std::ofstream(sources / file.file, std::ios::binary) << file.text;
    // Sparse: a byte past the most a source may hold takes no disk.
    std::ofstream(sources / "big.glsl", std::ios::binary) << sample;
    // 4u << 20 is 4194304, so the file has 4194305 bytes, the smallest size over the limit.
    fs::resize_file(sources / "big.glsl", (4u << 20) + 1);
    fs::create_directories(sources / "folder.glsl");
    // The linked file is a valid shader, so its place outside the description's folder is the one
    // reason to refuse it. It is reached both by a link to the file and by a link to its folder.
    const fs::path outside = Scratch("bad-shaders-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "good.glsl", std::ios::binary) << sample;
    fs::create_symlink(outside / "good.glsl", sources / "link.glsl");
    fs::create_symlink(outside, sources / "shared");
    // The two links point at each other, so following either one never arrives at a file. Their
    // targets are relative and are looked up from the folder that holds the links.
    fs::create_symlink("loop-b.glsl", sources / "loop-a.glsl");
    fs::create_symlink("loop-a.glsl", sources / "loop-b.glsl");

    // Source and fragment entry point are the parts that vary. The keywords, the properties and
    // the vertex entry point stay valid, so that a case fails for the one thing it changes.
    const auto shader = [&](const std::string& source, const std::string& fragment = "texturedFragment") {
        return R"({"name":"T","source":")" + source +
               R"(","keywords":[["_","TINT"]],"properties":[{"name":"_Color","type":"color"},{"name":"_MainTex","type":"texture"}],)"
               R"("passes":[{"vertex":"texturedVertex","fragment":")" + fragment + "\"}]}";
    };
    // Splices the shader and the materials in as raw JSON. With no materials given the list is
    // empty but still present.
    const auto withShader = [](const std::string& json, const std::string& materials = "") {
        return R"({"textures":[{"name":"Checker","image":"checker.png"}],"shaders":[)" + json + "],\"materials\":[" + materials +
               R"(],"scenes":[{"name":"Main"}]})";
    };
    // The material cases need a shader and a texture that pack without error, otherwise the packer
    // might stop at the shader before it came to the material.
    fs::copy_file(SampleFolder() / "textured.glsl", sources / "good.glsl");
    fs::copy_file(SampleFolder() / "checker.png", sources / "checker.png");
    const std::string good = shader("good.glsl");
    const struct
    {
        std::string json;
        // This is the start the packer's message must have, not the whole of it. The loop case,
        // for one, leaves out the system's wording after the file name. For
        // missing/../shared/good.glsl the start shows that the path is walked and not shortened as
        // text: shortened, it would give the same error as shared/good.glsl.
        std::string error;
    } cases[] = {
        { withShader(shader("missing.glsl")), "shaders[0].source: cannot read 'missing.glsl': No such file or directory" },
        { withShader(shader("big.glsl")), "shaders[0].source: cannot read 'big.glsl': larger than 4 MiB" },
        { withShader(shader("folder.glsl")), "shaders[0].source: cannot read 'folder.glsl': Is a directory" },
        { withShader(shader("binary.glsl")), "shaders[0].source: 'binary.glsl' is not GLSL text" },
        { withShader(shader("link.glsl")), "shaders[0].source: 'link.glsl' leads out of the description's folder" },
        { withShader(shader("shared/good.glsl")), "shaders[0].source: 'shared/good.glsl' leads out of the description's folder" },
        { withShader(shader("missing/../shared/good.glsl")), "shaders[0].source: cannot read 'missing/../shared/good.glsl': No such file or directory" },
        { withShader(shader("loop-a.glsl")), "shaders[0].source: cannot read 'loop-a.glsl'" },
        { withShader(shader("syntax.glsl")), "shaders[0].passes[0]: variant without keywords: texturedFragment:" },
        { withShader(shader("only-tinted.glsl")), "shaders[0].passes[0]: variant TINT: texturedFragment:" },
        { withShader(shader("input.glsl")),
          "shaders[0].passes[0]: variant without keywords: texturedVertex: vertex input 'uv' names no vertex channel (see the README)" },
        { withShader(shader("set.glsl")), "shaders[0].passes[0]: variant without keywords: texturedFragment: textures belong in set 1" },
        { withShader(shader("block-slot.glsl")), "shaders[0].passes[0]: variant without keywords: texturedVertex: uniform block PerDraw is at binding 1; "
                                                 "a stage's blocks take bindings 0, 1, ... in order" },
        { withShader(shader("good.glsl", "shadeFragment")), "shaders[0].passes[0]: variant without keywords: no fragment entry point 'shadeFragment'" },
        { withShader(shader("good.glsl", "texturedVertex")), "shaders[0].passes[0]: variant without keywords: no fragment entry point 'texturedVertex'" },
        { withShader(R"({"name":"Hidden/Internal-Clear","source":"good.glsl","passes":[{"vertex":"texturedVertex","fragment":"texturedFragment"}]})"),
          "shaders[0].name: a default shader has this name" },
        { withShader(good, R"({"name":"M","shader":"Missing"})"), "materials[0].shader: no shader of the description is named 'Missing'" },
        { withShader(good, R"({"name":"M","shader":"Hidden/InternalErrorShader"})"),
          "materials[0].shader: no shader of the description is named 'Hidden/InternalErrorShader'" },
        { withShader(good, R"({"name":"M","shader":"T","keywords":["BLUE"]})"), "materials[0].keywords[0]: the shader 'T' has no keyword 'BLUE'" },
        { withShader(good, R"({"name":"M","shader":"T","properties":{"_Glow":1}})"),
          "materials[0].properties._Glow: the shader 'T' has no such property" },
        { withShader(good, R"({"name":"M","shader":"T","properties":{"_Color":1}})"),
          "materials[0].properties._Color: the shader's property takes 4 numbers" },
        { withShader(good, R"({"name":"M","shader":"T","properties":{"_MainTex":[1,1,1,1]}})"),
          "materials[0].properties._MainTex: the shader's property takes { \"texture\", \"scale\", \"offset\" }" },
        { withShader(good, R"({"name":"M","shader":"T","properties":{"_MainTex":{"texture":"Brick"}}})"),
          "materials[0].properties._MainTex.texture: no texture is named 'Brick'" },
    };
    const fs::path folder = Scratch("bad-shaders-pack");
    const std::string report = InChildProcess([&]() -> std::string {
        std::string mismatches;
        for (const auto& test : cases)
        {
            // A message shorter than the wanted start does not compare equal. The empty string of
            // a pack that succeeded therefore counts as a mismatch too.
            const std::string error = PackFrom(test.json, sources, folder);
            // The compiler's own message follows the expected start.
            if (error.compare(0, test.error.size(), test.error) != 0)
                mismatches += "expected \"" + test.error + "\", got \"" + error + "\"; ";
            // All cases pack to the same folder, so this runs after each one: leftovers are put
            // down to the case that made them. The neighbouring name ending in .partial is looked
            // at as well, so half-written output does not go unnoticed.
            if (fs::exists(folder) || fs::exists(folder.string() + ".partial"))
                mismatches += test.error + ": files left; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// Pass k of the clear shader clears what the bits of k name (1 colour, 2 depth,
// 4 stencil): it covers the whole target and writes only those.
TEST(VistrelPackShaders, EachPassOfTheClearShaderWritesWhatItsIndexClears)
{
    const fs::path folder = Scratch("clear-shader");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        dynamic_array<uint8_t> stored;
        // Local id 9 is Hidden/Internal-Clear, as the table of the write-back test shows.
        Shader* shader = ReadStoredShader(folder / kDefaultResourcesFile, 9, stored);
        if (shader == nullptr || shader->GetParsedForm() == nullptr)
            return "no clear shader";
        std::string out;
        // The lines carry no pass number: a line's position in the report is its k, so a change in
        // the order of the passes fails the comparison too.
        for (const SerializedPass& pass : shader->GetParsedForm()->m_SubShaders[0].m_Passes)
        {
            const SerializedShaderState& state = pass.m_State;
            char line[160];
            std::snprintf(line, sizeof(line), "mask %g zwrite %g ztest %g cull %g stencil ref %g comp %g pass %g\n", state.rtBlend[0].colMask.val,
                          state.zWrite.val, state.zTest.val, state.culling.val, state.stencilRef.val, state.stencilOp.comp.val, state.stencilOp.pass.val);
            out += line;
        }
        Object::DestroyAndUnregister(shader);
        return out;
    });
    // The mask column follows bit 1 of k, zwrite follows bit 2 and the stencil pass column follows
    // bit 4; the other columns stay the same. The sixth line is k = 5, that is 1 + 4: mask 15,
    // zwrite 0 and pass 2. The first line is k = 0 and writes nothing.
    EXPECT_EQ(report, "mask 0 zwrite 0 ztest 8 cull 0 stencil ref 0 comp 8 pass 0\n"
                      "mask 15 zwrite 0 ztest 8 cull 0 stencil ref 0 comp 8 pass 0\n"
                      "mask 0 zwrite 1 ztest 8 cull 0 stencil ref 0 comp 8 pass 0\n"
                      "mask 15 zwrite 1 ztest 8 cull 0 stencil ref 0 comp 8 pass 0\n"
                      "mask 0 zwrite 0 ztest 8 cull 0 stencil ref 0 comp 8 pass 2\n"
                      "mask 15 zwrite 0 ztest 8 cull 0 stencil ref 0 comp 8 pass 2\n"
                      "mask 0 zwrite 1 ztest 8 cull 0 stencil ref 0 comp 8 pass 2\n"
                      "mask 15 zwrite 1 ztest 8 cull 0 stencil ref 0 comp 8 pass 2\n");
}

// The sample's lit shader: the forward base pass draws over, the add pass adds
// what one more light gives, the shadow caster writes depth only.
TEST(VistrelPackShaders, TheSamplesLitPassesKeepTheirNamesAndBlending)
{
    const fs::path folder = Scratch("lit-shader");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        dynamic_array<uint8_t> stored;
        Shader* shader = ReadStoredShader(folder / kAssetsFile, kSampleLitShaderID, stored);
        if (shader == nullptr || shader->GetParsedForm() == nullptr)
            return "no lit shader";
        std::string out = std::string(shader->GetName()) + "\n";
        for (const SerializedPass& pass : shader->GetParsedForm()->m_SubShaders[0].m_Passes)
        {
            const SerializedShaderState& state = pass.m_State;
            // Entry 7 of the blend states is read here, while the clear shader's test reads entry
            // 0. The blending of a pass has to reach this far into the array to pass.
            const SerializedShaderRTBlendState& blend = state.rtBlend[7];
            char line[160];
            // A line longer than the buffer would be cut short by snprintf, and the report would
            // then differ.
            std::snprintf(line, sizeof(line), "%s: blend %g %g alpha %g %g mask %g zwrite %g\n", state.m_Name.c_str(), blend.srcBlend.val,
                          blend.destBlend.val, blend.srcBlendAlpha.val, blend.destBlendAlpha.val, blend.colMask.val, state.zWrite.val);
            out += line;
        }
        Object::DestroyAndUnregister(shader);
        return out;
    });
    // Blend 1 0 replaces what is in the target and 1 1 adds to it. The add pass also leaves depth
    // alone, which the base pass has already written, and the shadow caster has mask 0, so no
    // colour goes out.
    EXPECT_EQ(report, "Sample/Lit\n"
                      "FORWARDBASE: blend 1 0 alpha 1 0 mask 15 zwrite 1\n"
                      "FORWARDADD: blend 1 1 alpha 1 1 mask 15 zwrite 0\n"
                      "SHADOWCASTER: blend 1 0 alpha 1 0 mask 0 zwrite 1\n");
}

// Each kind of value goes through its setter into the saved values the
// material stores; properties the description leaves out keep the shader's defaults.
TEST(VistrelPackShaders, MaterialValuesAreSavedByTheKindTheShaderDeclares)
{
    // Declares one property of each kind and a second texture. The material leaves out _F and _U,
    // which therefore must show the defaults, and sets the others to values unlike their defaults
    // where the shader gives one.
    const std::string json = R"({"textures":[{"name":"Checker","image":"checker.png"}],
        "shaders":[{"name":"T","source":"textured.glsl","keywords":[["_","TINT"]],
          "properties":[{"name":"_F","type":"float","default":0.25},{"name":"_R","type":"range","default":1,"range":[0,4]},
                        {"name":"_I","type":"int","default":7},{"name":"_V","type":"vector","default":[1,2,3,4]},
                        {"name":"_C","type":"color"},{"name":"_T","type":"texture"},{"name":"_U","type":"texture"}],
          "passes":[{"vertex":"texturedVertex","fragment":"texturedFragment"}]}],
        "materials":[{"name":"M","shader":"T","keywords":["TINT"],
          "properties":{"_R":3.5,"_I":-2,"_V":[5,6,7,8],"_C":[0.5,0.25,0,1],"_T":{"texture":"Checker","scale":[3,4],"offset":[0.5,0.75]}}}],
        "scenes":[{"name":"Main"}]})";
    const fs::path folder = Scratch("material-values");
    ASSERT_EQ(PackInChild(json, folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        // After the preload data, the texture and the shader.
        Material* material = LoadedObject<Material>(folder, kAssetsFile, 4);
        if (material == nullptr)
            return "no material";
        const ZerozaPropertySheet& saved = material->GetSavedProperties();
        std::string out = std::string(material->GetName()) + " [" + material->GetShaderKeywordsString().c_str() + "]\n";
        char line[160];
        // Floats and ranges share this map. std::to_string writes six decimals and four characters
        // of them are kept, so 3.5 becomes "3.500000" and then "3.50". That is enough for the two
        // values here.
        for (const auto& [name, value] : saved.m_Floats)
            out += std::string(name.GetName()) + " " + std::to_string(value).substr(0, 4) + "\n";
        for (const auto& [name, value] : saved.m_Ints)
            out += std::string(name.GetName()) + " " + std::to_string(value) + "\n";
        // Colours and vectors share this map, so the four numbers of _V come out through r, g, b
        // and a.
        for (const auto& [name, value] : saved.m_Colors)
        {
            std::snprintf(line, sizeof(line), "%s %g %g %g %g\n", name.GetName(), value.r, value.g, value.b, value.a);
            out += line;
        }
        for (const auto& [name, value] : saved.m_TexEnvs)
        {
            // The saved value holds an id and not a pointer, so the texture is looked up. A
            // property without a texture gives null and prints as "none", as _U does.
            const Object* texture = Object::IDToPointer(value.m_Texture);
            std::snprintf(line, sizeof(line), "%s %s %g %g %g %g\n", name.GetName(), texture != nullptr ? texture->GetName() : "none", value.m_Scale.x,
                          value.m_Scale.y, value.m_Offset.x, value.m_Offset.y);
            out += line;
        }
        return out;
    });
    // _F has 0.25 from the shader, and _R has 3.5 from the material in place of its default 1. _U,
    // left out by the material, keeps scale 1 1 and offset 0 0.
    EXPECT_EQ(report, "M [TINT]\n"
                      "_F 0.25\n_R 3.50\n"
                      "_I -2\n"
                      "_C 0.5 0.25 0 1\n_V 5 6 7 8\n"
                      "_T Checker 3 4 0.5 0.75\n_U none 1 1 0 0\n");
}

// An int is stored as its 32 bits, the shader's default and the material's
// value alike: both once went through a float on the way, which rounded a
// whole number past 2^24 to another one, refused the largest ints and took a
// fraction that rounded to a whole number.
TEST(VistrelPackShaders, IntPropertiesKeepEveryBitOfTheirWholeNumber)
{
    // Numbers are passed as text and spliced into the JSON, so the packer's parser sees the digits
    // as typed and no conversion in the test can round them first.
    const auto description = [](const std::string& defaults, const std::string& values) {
        return R"({"shaders":[{"name":"T","source":"textured.glsl","properties":[)"
               R"({"name":"_A","type":"int","default":)" + defaults + R"(},{"name":"_B","type":"int"},{"name":"_C","type":"int"}],)"
               R"("passes":[{"vertex":"texturedVertex","fragment":"texturedFragment"}]}],)"
               R"("materials":[{"name":"M","shader":"T","properties":)" + values + R"(}],"scenes":[{"name":"Main"}]})";
    };
    const fs::path folder = Scratch("int-properties");
    // 16777217 is 2^24 + 1, which a float would turn into 16777216. 123456789 would become
    // 123456792, and the other two values are the lowest and highest that 32 bits hold.
    ASSERT_EQ(PackInChild(description("16777217", R"({"_A":-2147483648,"_B":2147483647,"_C":123456789})"), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        // After the preload data, the shader, then the material.
        dynamic_array<uint8_t> stored(MemLabelId::TempAlloc);
        // This description has no texture, so the ids are one lower than in the test before: the
        // shader is 2 and the material 3. The shader is read from its stored bytes so that the
        // default can be taken from its parsed form.
        Shader* shader = ReadStoredShader(folder / kAssetsFile, 2, stored);
        const Material* material = LoadedObject<Material>(folder, kAssetsFile, 3);
        if (shader == nullptr || material == nullptr)
            return "not packed";
        int32_t declared = 0;
        // memcpy takes the four bytes of the slot as they lie, without a conversion by value that
        // could change the number. The copy has to be made before the shader is destroyed on the
        // next line.
        std::memcpy(&declared, &shader->GetParsedForm()->m_PropInfo.m_Props[0].m_DefValue[0], sizeof(declared));
        Object::DestroyAndUnregister(shader);
        std::string out = "default _A " + std::to_string(declared) + "\n";
        for (const auto& [name, value] : material->GetSavedProperties().m_Ints)
            out += std::string(name.GetName()) + " " + std::to_string(value) + "\n";
        return out;
    });
    EXPECT_EQ(report, "default _A 16777217\n_A -2147483648\n_B 2147483647\n_C 123456789\n");

    // 2147483648 and -2147483649 lie one past either end of the range. 16777217.5 would round to
    // the whole number 16777218 as a float, so the packer has to look for the fraction before any
    // such rounding. The default and the material's value are both tried, since each has its own
    // place in the message.
    const struct
    {
        std::string defaults, values, error;
    } refused[] = {
        { "2147483648", "{}", "shaders[0].properties[0].default: expected a whole number that fits 32 bits" },
        { "0", R"({"_B":16777217.5})", "materials[0].properties._B: expected a whole number that fits 32 bits" },
        { "0", R"({"_B":2147483648})", "materials[0].properties._B: expected a whole number that fits 32 bits" },
        { "0", R"({"_B":-2147483649})", "materials[0].properties._B: expected a whole number that fits 32 bits" },
    };
    const std::string errors = InChildProcess([&]() -> std::string {
        std::string mismatches;
        for (const auto& test : refused)
        {
            const std::string error = Pack(description(test.defaults, test.values), Scratch("int-refused"));
            // The wanted text may stand anywhere in the message. A pack that wrongly succeeds
            // gives an empty error, in which nothing is found, so it is reported as well.
            if (error.find(test.error) == std::string::npos)
                mismatches += "expected \"" + test.error + "\", got \"" + error + "\"; ";
        }
        return mismatches;
    });
    EXPECT_EQ(errors, "");
}

// A packed shader falls back on another packed shader whether that one is
// described before or after it: the player takes the fallback's subshaders
// after its own and finds nothing missing.
TEST(VistrelPackShaders, AShaderFallsBackOnAnotherPackedShaderInEitherOrder)
{
    // An empty fallback leaves the key out altogether, so "Early" is described as a shader without
    // one.
    const auto shader = [](const std::string& name, const std::string& fallback) {
        const std::string fallbackKey = fallback.empty() ? "" : R"(,"fallback":")" + fallback + "\"";
        return R"({"name":")" + name + R"(","source":"textured.glsl")" + fallbackKey +
               R"(,"passes":[{"vertex":"texturedVertex","fragment":"texturedFragment"}]})";
    };
    // "Middle" names "Late", which is described after it, and "Late" names "Early", which is
    // described before it. One description thus covers both orders and a chain of two steps.
    const std::string json = R"({"shaders":[)" + shader("Early", "") + "," + shader("Middle", "Late") + "," + shader("Late", "Early") +
                             R"(],"scenes":[{"name":"Main"}]})";
    const std::string report = PlayDescription("fallbacks", json, SampleFolder(), [](RuntimeSceneManager&) -> std::string {
        std::string out;
        for (const char* name : { "Early", "Middle", "Late" })
        {
            // FindShader takes the name with its length. A shader that is not found, or has no
            // runtime form, counts as 0 subshaders, so the report shows which name failed and no
            // null is followed.
            Shader* shader = GetShaderNameRegistry()->FindShader(name, std::strlen(name));
            const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
            out += std::string(name) + " subshaders " + std::to_string(runtime != nullptr ? runtime->subShaders.size() : 0) + "\n";
        }
        return out;
    }, true, nullptr);
    // Each shader brings one subshader of its own. "Late" adds the one of "Early" and has 2, and
    // "Middle" adds the 2 of "Late" and has 3. Had "Middle" been resolved before "Late" took its
    // fallback, it would show 2.
    EXPECT_EQ(report, "Early subshaders 1\nMiddle subshaders 3\nLate subshaders 2\n");
}
