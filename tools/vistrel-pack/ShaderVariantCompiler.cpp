/*
 * Checks one keyword variant of a shader with the device's compiler, then describes its vertex and
 * fragment stages for packing. CompileShaderVariant compiles the source, splits it into entry
 * points, finds the two stages by name and runs a StageReflection on each. That class parses the
 * stage again with glslang and fills a StageLayout with blocks, textures, inputs and the output
 * mask. The compiler and the reflection must see the same keyword defines, or the layout would
 * describe another variant. Errors come back as text, and the layouts are complete only when the
 * result is true.
 */
#include "tools/vistrel-pack/ShaderVariantCompiler.h"

#include <glslang/Include/Types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <map>

#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

namespace
{
    // The entry points as the device splits them, so a stage line or version
    // line it takes for a comment is one here too.
    using StageEntry = mtlvk::LibrarySplit::Entry;

    // Names are matched whole and by case: "uv0" is channel 4, while "UV0" has none.
    const struct
    {
        const char* name;
        uint32_t channel;
    } kVertexInputNames[] = {
        { "position", 0 }, { "normal", 1 }, { "tangent", 2 }, { "color", 3 }, { "uv0", 4 },           { "uv1", 5 },
        { "uv2", 6 },      { "uv3", 7 },    { "uv4", 8 },     { "uv5", 9 },   { "uv6", 10 },          { "uv7", 11 },
        { "blendWeights", 12 },             { "blendIndices", 13 },
    };

    // Signed and unsigned integers share code 1, and 32-bit floats take the default 0. Vectors and
    // matrices give the code of their components, as their shape is stored apart in rows and
    // columns.
    uint32_t DataType(const glslang::TType& type)
    {
        switch (type.getBasicType())
        {
            case glslang::EbtInt:
            case glslang::EbtUint:
                return 1;
            case glslang::EbtBool:
                return 2;
            case glslang::EbtFloat16:
                return 3;
            default:
                return 0;
        }
    }

    uint32_t TextureDimension(const glslang::TSampler& sampler)
    {
        if (sampler.dim == glslang::Esd3D)
            return 3;
        if (sampler.dim == glslang::EsdCube)
            return 4;
        return sampler.arrayed ? 5 : 2;
    }

    // A member of `block` as reflection names it: "Block.member" for a block
    // with an instance name, an array's first element as "member[0]".
    std::string MemberName(const std::string& reflected, const std::string& block)
    {
        // With the block "PerDraw", "PerDraw.bones[0]" becomes "bones". A name without the prefix
        // keeps its start and loses only the bracket part.
        std::string name = reflected;
        if (name.compare(0, block.size() + 1, block + ".") == 0)
            name.erase(0, block.size() + 1);
        const size_t bracket = name.find('[');
        if (bracket != std::string::npos)
            name.erase(bracket);
        return name;
    }

    // Reads one stage into one layout. It keeps references to its constructor arguments, so it
    // must not outlive them; CompileShaderVariant creates it and calls Reflect within one
    // expression, which keeps temporaries alive long enough.
    class StageReflection
    {
    public:
        StageReflection(const StageEntry& stage, const std::string& text, const std::string& preamble, StageLayout& layout,
                        std::string& error)
            : m_Stage(stage), m_Text(text), m_Preamble(preamble), m_Layout(layout), m_Error(error)
        {
        }

        bool Reflect()
        {
            // Any type other than vertex is taken as fragment here, so the caller has to check the
            // type first.
            const EShLanguage language = m_Stage.type == MTLFunctionTypeVertex ? EShLangVertex : EShLangFragment;
            // Declared before the program so that it is destroyed after it: glslang's program
            // holds pointers to the shaders added to it.
            glslang::TShader shader(language);
            // glslang stores the pointers it is given instead of copying the text, so this
            // variable and the preamble have to stay alive until parse is done.
            const char* text = m_Text.c_str();
            shader.setStrings(&text, 1);
            shader.setPreamble(m_Preamble.c_str());
            shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
            shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
            shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
            const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
            glslang::TProgram program;
            if (!shader.parse(GetDefaultResources(), 450, false, messages))
                return Fail(shader.getInfoLog());
            program.addShader(&shader);
            // Reflection works on the linked program, so link comes first. Separate buffers list
            // storage blocks apart from uniform blocks, which the test below depends on. All block
            // variables keeps members the stage never reads, so the layout describes the full
            // block.
            if (!program.link(messages) || !program.buildReflection(EShReflectionSeparateBuffers | EShReflectionAllBlockVariables))
                return Fail(program.getInfoLog());
            if (program.getNumBufferBlocks() != 0)
                return Fail("storage buffers are not supported");
            m_Layout.entry = m_Stage.name;
            return ReadBlocks(program) && ReadTextures(program) && ReadInputs(program) && ReadOutputs(program);
        }

    private:
        // Puts the entry name ahead of the message and returns false, so a caller can report and
        // leave in one statement.
        bool Fail(const std::string& message)
        {
            m_Error = m_Stage.name + ": " + message;
            return false;
        }

        bool ReadBlocks(const glslang::TProgram& program)
        {
            for (int i = 0; i < program.getNumUniformBlocks(); ++i)
            {
                const glslang::TObjectReflection& reflected = program.getUniformBlock(i);
                // Blocks are appended in reflection order, one for each index, so the index of a
                // uniform below also finds its block here.
                StageBlock& block = m_Layout.blocks.emplace_back();
                block.name = reflected.name;
                block.size = static_cast<uint32_t>(reflected.size);
                block.slot = static_cast<uint32_t>(reflected.getBinding());
                if (reflected.getBinding() < 0 || reflected.getType()->getQualifier().layoutSet != 0)
                    return Fail("uniform block " + block.name + " needs layout(set = 0, binding = N)");
                // The device binds a stage's blocks at the buffer slots of their order.
                if (reflected.getBinding() != i)
                    return Fail("uniform block " + block.name + " is at binding " + std::to_string(reflected.getBinding()) +
                                "; a stage's blocks take bindings 0, 1, ... in order");
            }
            for (int i = 0; i < program.getNumUniformVariables(); ++i)
            {
                const glslang::TObjectReflection& reflected = program.getUniform(i);
                // No block index means a uniform outside the blocks, such as a texture or sampler,
                // which ReadTextures handles.
                if (reflected.index < 0)
                    continue;
                const glslang::TType& type = *reflected.getType();
                StageBlock& block = m_Layout.blocks[static_cast<size_t>(reflected.index)];
                if (type.isStruct())
                    return Fail("structures in uniform blocks are not supported (" + reflected.name + ")");
                StageMember& member = block.members.emplace_back();
                member.name = MemberName(reflected.name, block.name);
                member.type = DataType(type);
                member.isMatrix = type.isMatrix();
                // A vector counts as one row: vec3 gives 1 row and 3 columns, float 1 and 1. GLSL
                // names a matrix by columns first, so mat4x3 gives 3 rows and 4 columns.
                member.rows = member.isMatrix ? static_cast<uint32_t>(type.getMatrixRows()) : 1;
                member.columns = member.isMatrix ? static_cast<uint32_t>(type.getMatrixCols()) : std::max(1, type.getVectorSize());
                // For a variable the reflected size counts elements, where for a block it counts
                // bytes. 0 marks a member that is no array, so float x[1] stays distinct from
                // float x.
                member.arraySize = type.isArray() ? static_cast<uint32_t>(reflected.size) : 0;
                member.offset = static_cast<uint32_t>(reflected.offset);
            }
            return true;
        }

        // Textures in set 1, samplers in set 2; a texture takes the sampler named
        // after it ("<texture>Sampler"), a combined sampler its own slot.
        bool ReadTextures(const glslang::TProgram& program)
        {
            // Samplers are gathered by name first and matched after the loop, because a texture
            // may be listed ahead of its sampler.
            std::map<std::string, uint32_t> samplers;
            for (int i = 0; i < program.getNumUniformVariables(); ++i)
            {
                const glslang::TObjectReflection& reflected = program.getUniform(i);
                const glslang::TType& type = *reflected.getType();
                if (reflected.index >= 0 || type.getBasicType() != glslang::EbtSampler)
                    continue;
                const glslang::TSampler& sampler = type.getSampler();
                const bool pureSampler = sampler.isPureSampler();
                const uint32_t set = type.getQualifier().layoutSet;
                if (reflected.getBinding() < 0 || set != (pureSampler ? 2u : 1u))
                    return Fail(reflected.name + " needs layout(set = " + (pureSampler ? "2" : "1") + ", binding = N)");
                // A sampler on its own gets no entry in the layout; its slot shows up only through
                // the texture that takes it.
                if (pureSampler)
                {
                    samplers[reflected.name] = static_cast<uint32_t>(reflected.getBinding());
                    continue;
                }
                if (sampler.isImage() || sampler.isSubpass() || sampler.isMultiSample())
                    return Fail(reflected.name + ": only sampled textures are supported");
                StageTexture& texture = m_Layout.textures.emplace_back();
                texture.name = reflected.name;
                texture.slot = static_cast<uint32_t>(reflected.getBinding());
                texture.dimension = TextureDimension(sampler);
                if (sampler.isCombined())
                    texture.samplerSlot = static_cast<int32_t>(texture.slot);
            }
            for (StageTexture& texture : m_Layout.textures)
            {
                // A texture "Albedo" with a sampler "AlbedoSampler" at binding 1 gets sampler slot
                // 1. This runs after the loop above, so a sampler with the matching name also
                // replaces a combined sampler's own slot. Without a match the slot stays as it
                // was.
                const auto found = samplers.find(texture.name + "Sampler");
                if (found != samplers.end())
                    texture.samplerSlot = static_cast<int32_t>(found->second);
            }
            return true;
        }

        bool ReadInputs(const glslang::TProgram& program)
        {
            // Only the vertex stage reads mesh data; a fragment stage's inputs come from the
            // vertex stage, so its list stays empty.
            if (m_Stage.type != MTLFunctionTypeVertex)
                return true;
            for (int i = 0; i < program.getNumPipeInputs(); ++i)
            {
                const glslang::TObjectReflection& reflected = program.getPipeInput(i);
                // Built-ins such as gl_VertexIndex are supplied by the pipeline and have no vertex
                // channel.
                if (reflected.getType()->isBuiltIn())
                    continue;
                StageInput& input = m_Layout.inputs.emplace_back();
                input.name = reflected.name;
                input.location = reflected.getType()->getQualifier().layoutLocation;
                if (!VertexChannelOfInput(input.name, input.channel))
                    return Fail("vertex input '" + input.name + "' names no vertex channel (see the README)");
                if (input.location > 15)
                    return Fail("vertex input '" + input.name + "' needs a location from 0 to 15");
            }
            return true;
        }

        bool ReadOutputs(const glslang::TProgram& program)
        {
            if (m_Stage.type == MTLFunctionTypeVertex)
            {
                // A vertex stage writes no color targets, so its mask has all bits set.
                m_Layout.outputMask = ~0u;
                return true;
            }
            for (int i = 0; i < program.getNumPipeOutputs(); ++i)
            {
                const glslang::TType& type = *program.getPipeOutput(i).getType();
                const uint32_t location = type.getQualifier().layoutLocation;
                // Four bits for each color output, whatever its number of components: outputs at
                // locations 0 and 2 give 0xF0F. The limit of 8 keeps the shift at 28 or less,
                // within the 32-bit mask. Built-ins such as gl_FragDepth add nothing.
                if (!type.isBuiltIn() && location < 8)
                    m_Layout.outputMask |= 0xFu << (4 * location);
            }
            return true;
        }

        const StageEntry& m_Stage;
        // Its whole text as the device compiles it.
        const std::string& m_Text;
        // The variant's keyword defines, read ahead of the stage without counting as its lines.
        const std::string& m_Preamble;
        // Filled by appending and by setting bits, so it has to be freshly reset before Reflect.
        StageLayout& m_Layout;
        std::string& m_Error;
    };

    // Matches by name alone and leaves the type to the caller. The pointer leads into the given
    // vector and is valid only while that vector lives unchanged.
    const StageEntry* FindStage(const std::vector<StageEntry>& stages, const std::string& entry)
    {
        for (const StageEntry& stage : stages)
        {
            if (stage.name == entry)
                return &stage;
        }
        return nullptr;
    }
}

// The keyword "FOG" gives the line "#define FOG 1". The value has to match the one
// CompileShaderVariant puts in its macros.
std::string KeywordDefines(const std::vector<std::string>& keywords)
{
    std::string lines;
    for (const std::string& keyword : keywords)
        lines += "#define " + keyword + " 1\n";
    return lines;
}

// Leaves channel untouched when the name is unknown, so the result must be checked before channel
// is used.
bool VertexChannelOfInput(const std::string& name, uint32_t& channel)
{
    for (const auto& known : kVertexInputNames)
    {
        if (name == known.name)
        {
            channel = known.channel;
            return true;
        }
    }
    return false;
}

bool CompileShaderVariant(const std::string& source, const std::vector<std::string>& keywords, const std::string& vertexEntry,
                          const std::string& fragmentEntry, StageLayout& vertex, StageLayout& fragment, std::string& error)
{
    // Defined apart from the source rather than as lines ahead of it, so an
    // error names the line of the source file it is on.
    std::map<std::string, std::string> macros;
    // A keyword listed twice ends up as one macro; in the preamble it gives two identical defines,
    // which GLSL accepts.
    for (const std::string& keyword : keywords)
        macros[keyword] = "1";
    std::vector<mtlvk::CompiledFunction> functions;
    std::string messages;
    // Runs before any reflection, so a source the device's compiler rejects ends here with that
    // compiler's messages and the layouts untouched.
    if (!mtlvk::compileLibrary(source, macros, &functions, &messages))
    {
        error = messages;
        return false;
    }
    // The compiler above keeps glslang set up; reflection needs the same.
    static const bool started = glslang::InitializeProcess();
    (void)started;
    // Only the two stages read get their whole text: each holds the prelude.
    mtlvk::LibrarySplit split;
    if (!mtlvk::splitLibrary(source, &split, &error))
        return false;
    // Clears what an earlier variant may have left, since reflection adds to the lists and the
    // mask.
    vertex = StageLayout();
    fragment = StageLayout();
    const StageEntry* vertexStage = FindStage(split.entries, vertexEntry);
    const StageEntry* fragmentStage = FindStage(split.entries, fragmentEntry);
    // The stage pointers lead into split.entries, so split has to live until both reflections are
    // done.
    if (vertexStage == nullptr || vertexStage->type != MTLFunctionTypeVertex)
    {
        error = "no vertex entry point '" + vertexEntry + "'";
        return false;
    }
    if (fragmentStage == nullptr || fragmentStage->type != MTLFunctionTypeFragment)
    {
        error = "no fragment entry point '" + fragmentEntry + "'";
        return false;
    }
    const std::string preamble = KeywordDefines(keywords);
    // The fragment stage is read only if the vertex stage succeeded, so error holds the message of
    // the first stage that failed.
    return StageReflection(*vertexStage, split.text(*vertexStage), preamble, vertex, error).Reflect() &&
           StageReflection(*fragmentStage, split.text(*fragmentStage), preamble, fragment, error).Reflect();
}
