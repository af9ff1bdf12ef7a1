/*
 * Turns a shader description into a loaded Shader and a separately encoded program blob.
 * BuildShader fetches the source, has ShaderPacking fill the parsed form while it compiles each
 * pass in each keyword variant, encodes the collected programs, and finally passes the parsed form
 * through memory into the Shader. The parsed form and the blob are tied together by position: a
 * program record holds the index of its entry in m_Entries, so that list must reach the encoder in
 * the order it was filled. The first failing step ends the build with its message in the error
 * string.
 */
#include "tools/vistrel-pack/ShaderBuilder.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/StreamedBinaryRead.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/ShaderProgramBlob.h"
#include "tools/vistrel-pack/ShaderVariantCompiler.h"
#include "tools/vistrel-pack/SourceFiles.h"

namespace
{
    // 4 shifted left by 20 is 4194304 bytes, or 4 MiB.
    constexpr std::uintmax_t kMaximumSourceFileSize = 4u << 20;
    // The slot numbers serve both as indices into a pass's m_Programs and as bit positions in its
    // m_ProgramMask, so the two uses must change together.
    constexpr int32_t kVertexSlot = 1;
    constexpr int32_t kFragmentSlot = 2;
    constexpr float kStencilMaskAll = 255.0f;
    constexpr int32_t kTexture2DDimension = 2;
    // In a keyword set this choice stands for defining nothing.
    constexpr const char* kNoKeyword = "_";

    // One keyword list per combination of the sets' choices, the first set varying slowest.
    std::vector<std::vector<std::string>> KeywordVariants(const std::vector<std::vector<std::string>>& sets)
    {
        // Starts with one empty variant, so a shader without keyword sets still gets compiled
        // once.
        std::vector<std::vector<std::string>> variants(1);
        for (const std::vector<std::string>& choices : sets)
        {
            std::vector<std::vector<std::string>> next;
            for (const std::vector<std::string>& variant : variants)
            {
                for (const std::string& choice : choices)
                {
                    // The sets {_, A} and {B, C} first turn the empty variant into [] and [A],
                    // then into [B], [C], [A B], [A C]. A set without choices would leave no
                    // variants at all; the description reader refuses such sets.
                    next.push_back(variant);
                    if (choice != kNoKeyword)
                        next.back().push_back(choice);
                }
            }
            variants.swap(next);
        }
        return variants;
    }

    dynamic_array<core::string> Names(const std::vector<std::string>& keywords)
    {
        dynamic_array<core::string> names(MemLabelId::TempAlloc);
        for (const std::string& keyword : keywords)
            names.push_back(core::string(keyword.c_str()));
        return names;
    }

    void SetTags(SerializedTagMap& map, const std::vector<std::pair<std::string, std::string>>& tags)
    {
        for (const auto& [name, value] : tags)
            map.Set(ShaderTagNameToID(name.c_str()), ShaderTagNameToID(value.c_str()));
    }

    void SetRenderState(SerializedShaderState& state, const ShaderPassDescription& described)
    {
        state.m_Name = core::string(described.name.c_str());
        SetTags(state.m_Tags, described.tags);
        // All render targets get the same state, and alpha is blended with the same factors as
        // color, since a pass describes just one pair.
        for (SerializedShaderRTBlendState& target : state.rtBlend)
        {
            target.colMask.val = static_cast<float>(described.colorMask);
            target.srcBlend.val = target.srcBlendAlpha.val = static_cast<float>(described.srcBlend);
            target.destBlend.val = target.destBlendAlpha.val = static_cast<float>(described.dstBlend);
        }
        // Depth clipping stays on; a described pass has no key for it.
        state.zClip.val = 1.0f;
        state.zTest.val = static_cast<float>(described.zTest);
        state.zWrite.val = described.zWrite ? 1.0f : 0.0f;
        state.culling.val = static_cast<float>(described.cull);
        state.stencilReadMask.val = kStencilMaskAll;
        state.stencilWriteMask.val = kStencilMaskAll;
        state.stencilRef.val = static_cast<float>(described.stencilRef);
        // The combined, front and back operations are set alike, so the stencil test does not
        // depend on which way a triangle faces.
        for (SerializedStencilOp* op : { &state.stencilOp, &state.stencilOpFront, &state.stencilOpBack })
        {
            // Without a stencil block the comparison is 8, "always" in the reader's table, and the
            // pass operation is 0, "keep". The test then lets everything through and leaves the
            // buffer as it is, whatever the reference value.
            op->comp.val = static_cast<float>(described.stencil ? described.stencilComp : 8);
            op->pass.val = static_cast<float>(described.stencil ? described.stencilPass : 0);
        }
    }

    void AddProperties(SerializedShader& parsed, const ShaderDescription& described)
    {
        for (const ShaderPropertyDescription& property : described.properties)
        {
            SerializedProperty& stored = parsed.m_PropInfo.m_Props.emplace_back();
            stored.m_Name = core::string(property.name.c_str());
            // A property without a description shows its own name instead.
            stored.m_Description = core::string((property.description.empty() ? property.name : property.description).c_str());
            stored.m_Type = property.type;
            // For a range the first value is the default and the next two are its bounds: a range
            // of 0 to 1 with default 0.5 begins 0.5, 0, 1.
            for (int i = 0; i < 4; ++i)
                stored.m_DefValue[i] = property.value[i];
            // An int keeps its bits in the first value.
            if (property.type == ShaderPropertyDescription::kInt)
                std::memcpy(&stored.m_DefValue[0], &property.whole, sizeof(property.whole));
            stored.m_DefTexture.m_DefaultName = core::string(property.texture.c_str());
            stored.m_DefTexture.m_TexDim = kTexture2DDimension;
        }
    }

    // A shader's data as its own read takes it, the blob fields empty.
    struct UnblobbedShaderData
    {
        core::string name;
        // Not owned; points at the caller's parsed form, which has to live until Transfer is done.
        SerializedShader* parsed = nullptr;
        // Left as constructed. The real blob fields are encoded separately and take the place of
        // these when the shader is written.
        ShaderBlobFields blob;
        AlignedVector<ShaderReference> dependencies;
        dynamic_array<ShaderNamedTexture> textures;
        bool baked = true;

        // The order of these calls is the order of the bytes, and Shader's own read has to find
        // the same sequence. A field moved, added or dropped here shifts all that follow it.
        void Transfer(StreamedBinaryWrite& transfer)
        {
            transfer.Transfer(name, "m_Name");
            transfer.Transfer(*parsed, "m_ParsedForm");
            blob.Transfer(transfer);
            transfer.Transfer(dependencies, "m_Dependencies");
            transfer.Transfer(textures, "m_NonModifiableTextures");
            transfer.Transfer(baked, "m_ShaderIsBaked", kAlignBytesFlag);
        }
    };

    // Fills the shader by a round trip: the data is written to a memory buffer and read back by
    // the shader itself, so the shader is set up by the same code that loads it from a stream.
    bool ReadIntoShader(Shader& shader, SerializedShader& parsed, const std::vector<int32_t>& dependencies)
    {
        UnblobbedShaderData data;
        data.name = parsed.m_Name;
        data.parsed = &parsed;
        for (int32_t instanceID : dependencies)
            data.dependencies.push_back(ShaderReference{ instanceID });
        dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
        MemoryCacheWriter sink(bytes);
        StreamedBinaryWrite write;
        write.BeginWriting(sink);
        data.Transfer(write);
        // The write has to be ended before the buffer is read, and ending it also reports whether
        // it worked.
        if (!write.EndWriting())
            return false;
        MemoryCacheReader source(bytes.data(), bytes.size());
        StreamedBinaryRead read;
        read.BeginReading(source, 0, bytes.size());
        shader.TransferStreamedRead(read);
        // Reading without an error is not enough: the read must also end exactly at the last byte.
        // A different count means that the written layout and the shader's read disagree.
        return !read.HasError() && read.EndReading() == bytes.size();
    }

    // Holds what the passes of one shader share: the keyword space and the list of encoded
    // programs. It keeps references to the description and the error string, so both must outlive
    // it. Use one object per Build, since a second call would add to the entries of the first.
    class ShaderPacking
    {
    public:
        ShaderPacking(const ShaderDescription& described, std::string& error)
            : m_Described(described), m_Error(error), m_Space(MemLabelId::Shader)
        {
        }

        bool Build(const std::string& source, SerializedShader& parsed)
        {
            const std::vector<std::vector<std::string>> variants = KeywordVariants(m_Described.keywordSets);
            // Registers the keywords of all sets before the first pass, because the keyword states
            // of passes and programs are made from this space and need it complete.
            for (const std::vector<std::string>& set : m_Described.keywordSets)
            {
                for (const std::string& keyword : set)
                {
                    if (keyword != kNoKeyword)
                        m_Space.FindOrAddKeyword(core::string(keyword.c_str()), false);
                }
            }
            parsed.m_Name = core::string(m_Described.name.c_str());
            parsed.m_FallbackName = core::string(m_Described.fallback.c_str());
            AddProperties(parsed, m_Described);
            SerializedSubShader& subShader = parsed.m_SubShaders.emplace_back();
            SetTags(subShader.m_Tags, m_Described.tags);
            for (const ShaderPassDescription& pass : m_Described.passes)
            {
                // The pass is filled in place. After a failure the parsed form is half built, and
                // BuildShader drops it.
                if (!AddPass(source, pass, variants, subShader.m_Passes.emplace_back()))
                    return false;
            }
            // Comes last, when all passes and keywords are in place.
            parsed.PrepareForWrite(m_Space);
            return true;
        }

        // The position of an entry is the m_BlobIndex of its record, so the list must not be
        // sorted or thinned out. The reference is good for as long as this object lives.
        const std::vector<std::vector<uint8_t>>& Entries() const { return m_Entries; }

    private:
        bool AddPass(const std::string& source, const ShaderPassDescription& described, const std::vector<std::vector<std::string>>& variants,
                     SerializedPass& pass)
        {
            pass.m_Type = kSerializedPassNormal;
            SetRenderState(pass.m_State, described);
            // Bits 1 and 2 are set, which gives 6: the pass has a vertex and a fragment program.
            pass.m_ProgramMask = 1u << kVertexSlot | 1u << kFragmentSlot;
            pass.m_KeywordState = LocalKeywordState(m_Space, MemLabelId::Shader);
            // The pass's state covers all keywords of the shader, as the keyword sets belong to
            // the shader and each pass is compiled for every variant. The state of a single
            // program, set in AddVariant, holds just its own.
            m_Space.StateFromNames(m_Space.GetKeywordNames(), pass.m_KeywordState);
            // Each variant adds two entries per pass, so a shader with 2 passes and 4 variants
            // ends up with 16.
            for (const std::vector<std::string>& keywords : variants)
            {
                StageLayout vertex, fragment;
                std::string problem;
                if (!CompileShaderVariant(source, keywords, described.vertex, described.fragment, vertex, fragment, problem))
                {
                    // With the keywords A and B the message reads "<place>: variant A B:
                    // <problem>", which tells which combination failed to compile.
                    m_Error = described.place + ": " + VariantName(keywords) + ": " + problem;
                    return false;
                }
                // The stored text needs the variant's own #defines in front, because the source is
                // the same for all variants. Both stages store the same text and differ in type
                // and layout.
                const std::string code = KeywordDefines(keywords) + source;
                AddVariant(pass.m_Programs[kVertexSlot], kGpuProgramMetalVertex, keywords, code, vertex);
                AddVariant(pass.m_Programs[kFragmentSlot], kGpuProgramMetalFragment, keywords, code, fragment);
            }
            return true;
        }

        void AddVariant(SerializedProgram& program, uint32_t type, const std::vector<std::string>& keywords, const std::string& code,
                        const StageLayout& layout)
        {
            SerializedSubProgram& record = program.m_SubPrograms.emplace_back();
            // The size before the push_back below is the index the new entry will get. The first
            // variant's programs get 0 and 1, the second's 2 and 3, and a second pass counts on
            // from there. Nothing may be added to m_Entries between these two lines.
            record.m_BlobIndex = static_cast<uint32_t>(m_Entries.size());
            record.m_GpuProgramType = static_cast<int32_t>(type);
            record.m_KeywordState = LocalKeywordState(m_Space, MemLabelId::Shader);
            m_Space.StateFromNames(Names(keywords), record.m_KeywordState);
            m_Entries.push_back(EncodeCompiledEntry(type, keywords, EncodeMetalProgram(layout.entry, code, layout.outputMask), layout));
        }

        static std::string VariantName(const std::vector<std::string>& keywords)
        {
            std::string name = "variant";
            for (const std::string& keyword : keywords)
                name += " " + keyword;
            return keywords.empty() ? "variant without keywords" : name;
        }

        const ShaderDescription& m_Described;
        std::string& m_Error;
        LocalKeywordSpace m_Space;
        std::vector<std::vector<uint8_t>> m_Entries;
    };

    bool ReadSource(const ShaderDescription& described, const std::string& folder, std::string& source, std::string& error)
    {
        // Source given inline wins, and no file is looked for.
        if (!described.glsl.empty())
        {
            source = described.glsl;
            return true;
        }
        // An empty path can mean two things: the file could not be resolved, or it lies outside
        // the description's folder. This flag tells the two messages apart.
        bool unresolvable = false;
        const std::filesystem::path path = ResolveInsideFolder(folder, described.source, &unresolvable);
        if (path.empty())
        {
            error = described.place + ".source: " +
                    (unresolvable ? "cannot read '" + described.source + "'" : "'" + described.source + "' leads out of the description's folder");
            return false;
        }
        std::vector<uint8_t> bytes;
        std::string why;
        if (!ReadSourceFile(path, kMaximumSourceFileSize, bytes, why))
        {
            error = described.place + ".source: cannot read '" + described.source + "': " + why;
            return false;
        }
        source.assign(bytes.begin(), bytes.end());
        // Text has no zero bytes, but many other files do. GLSL saved as UTF-16 is caught here as
        // well, since each ASCII letter then carries a zero byte.
        if (source.find('\0') != std::string::npos)
        {
            error = described.place + ".source: '" + described.source + "' is not GLSL text";
            return false;
        }
        return true;
    }
}

bool BuildShader(Shader& shader, const ShaderDescription& described, const std::string& folder, const std::vector<int32_t>& dependencies,
                 dynamic_array<uint8_t>& blobFields, std::string& error)
{
    std::string source;
    if (!ReadSource(described, folder, source, error))
        return false;
    SerializedShader parsed;
    ShaderPacking packing(described, error);
    if (!packing.Build(source, parsed))
        return false;
    // Encoded before the shader is touched, so a failure here leaves the shader as it was. If the
    // read below fails, blobFields is already filled; on false the caller should use neither.
    if (!EncodeBlobFields(packing.Entries(), blobFields))
    {
        error = described.place + ": the program blob cannot be compressed";
        return false;
    }
    if (!ReadIntoShader(shader, parsed, dependencies))
    {
        error = described.place + ": the shader does not read back";
        return false;
    }
    return true;
}
