#pragma once

#include <cstdint>

#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/SerializedProgramParameters.h"

// One vertex input binding: source channel to shader input.
struct ShaderBindChannel
{
    DECLARE_SERIALIZE(ShaderBindChannel)

    int32_t source = -1;
    int32_t target = -1;
};

struct ParserBindChannels
{
    DECLARE_SERIALIZE(ParserBindChannels)

    // Vertex attributes a binding can read: position to blend indices.
    static constexpr int32_t kSourceChannelCount = 14;
    // Shader inputs: the older low numbering, then 16 input slots from 13 on.
    static constexpr int32_t kTargetCount = 13 + 16;

    // Binds `source` to `target` (-1 leaves the source unbound but used),
    // replacing the source of an existing pair with that target. Refuses, leaving
    // everything unchanged, a source outside the vertex attributes or a target
    // outside the shader inputs: compiled data is not trusted.
    bool Bind(int32_t source, int32_t target);
    // The source bits of the bound pairs alone; m_SourceMap is left as it is.
    int32_t ComputeSourceMap() const;

    AlignedVector<ShaderBindChannel> m_Channels;
    // Bit s set when source channel s is used.
    int32_t m_SourceMap = 0;
};

// One compiled variant of a stage program.
struct SerializedSubProgram
{
    DECLARE_SERIALIZE(SerializedSubProgram)

    static constexpr uint16_t kAllKeywordsGlobal = 0xFFFF;

    uint32_t m_BlobIndex = 0xFFFFFFFFu;
    ParserBindChannels m_Channels;
    AlignedVector<uint16_t> m_KeywordIndices;
    int32_t m_ShaderHardwareTier = 3;
    int32_t m_GpuProgramType = 0;
    SerializedProgramParameters m_Parameters;
    int64_t m_ShaderRequirements = 0;

    // Not stored. Older data splits keywords into global then local ones: the
    // count of leading global entries of m_KeywordIndices.
    uint16_t m_GlobalKeywordCount = kAllKeywordsGlobal;
    // The bind channels were converted from the older channel numbering; the
    // variant's other older fields need converting too.
    bool m_UsesLegacyBindChannels = false;
    // The variant's keywords, rebuilt from m_KeywordIndices after reading.
    LocalKeywordState m_KeywordState;
    // Not stored: the compiled code, when the variant was read from compiled data.
    dynamic_array<uint8_t> m_Code;

    // Builders of the compiled-data reader, each appending one element. Values
    // go to the last constant buffer, or to the top-level lists before any.
    void AddConstantBuffer(core::string_ref name, int32_t size);
    void AddConstantBufferBinding(core::string_ref name, int32_t index);
    void AddVectorParam(core::string_ref name, int32_t index, int32_t arraySize, int32_t type, int32_t columns);
    void AddMatrixParam(core::string_ref name, int32_t index, int32_t arraySize, int32_t type, int32_t rows);
    // The last constant buffer's first structure named by the text before the
    // first '.' of `name`, with `memberName` the text after it; null when none.
    StructParameter* FindStructForMember(core::string_ref name, core::string_ref& memberName);
    // As AddVectorParam and AddMatrixParam for a value whose structure the caller
    // has found: into `owner`'s members, or where values of no structure go.
    void AddVectorMember(StructParameter* owner, core::string_ref name, int32_t index, int32_t arraySize, int32_t type, int32_t columns);
    void AddMatrixMember(StructParameter* owner, core::string_ref name, int32_t index, int32_t arraySize, int32_t type, int32_t rows);
    // Dropped when no constant buffer exists.
    void AddStructParam(core::string_ref name, int32_t index, int32_t arraySize, int32_t structSize);
    void AddTextureParam(core::string_ref name, int32_t index, int32_t samplerIndex, bool multisampled, int32_t dim);
    void AddBufferParam(core::string_ref name, int32_t index, int32_t arraySize);
    void AddUAVParam(core::string_ref name, int32_t index, int32_t originalIndex);
    void AddSampler(uint32_t sampler, int32_t bindPoint);
};

// A stage program of a pass: its variants and the parameters they share.
struct SerializedProgram
{
    DECLARE_SERIALIZE(SerializedProgram)

    AlignedVector<SerializedSubProgram> m_SubPrograms;
    SerializedProgramParameters m_CommonParameters;
};

// Renumbers channels stored with the older numbering and marks the variant.
void ConvertLegacyBindChannels(SerializedSubProgram& subProgram);
