// A compiled variant's blob entry read into a sub-program record: the reader
// must stay inside the entry, reserve no more than the entry can hold, and give
// a record whose every list can be walked, or null.
#include <cstddef>
#include <cstdint>

#include "graphics/shaders/CompiledSubProgramReader.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"

namespace
{
const LocalKeywordSpace& KeywordSpace()
{
    static LocalKeywordSpace* space = [] {
        auto* made = new LocalKeywordSpace(MemLabelId::Shader);
        for (const char* name : {"FOG_ON", "SKIN", "SHADOWS_SCREEN"})
            made->AddKeyword(name, false, false);
        return made;
    }();
    return *space;
}

template<class List>
size_t NameBytes(const List& list)
{
    size_t bytes = 0;
    for (const auto& item : list)
        bytes += item.m_Name.size();
    return bytes;
}

// Reads every byte the record holds, so that a dangling or short list shows.
size_t Touch(const SerializedSubProgram& record)
{
    const SerializedProgramParameters& params = record.m_Parameters;
    size_t sum = record.m_Code.size() + record.m_KeywordState.PopCount() + record.m_Channels.m_Channels.size();
    for (uint8_t byte : record.m_Code)
        sum += byte;
    sum += NameBytes(params.m_VectorParams) + NameBytes(params.m_MatrixParams) + NameBytes(params.m_TextureParams) +
           NameBytes(params.m_BufferParams) + NameBytes(params.m_ConstantBufferBindings) + NameBytes(params.m_UAVParams) +
           params.m_Samplers.size();
    for (const ConstantBuffer& buffer : params.m_ConstantBuffers)
    {
        sum += NameBytes(buffer.m_VectorParams) + NameBytes(buffer.m_MatrixParams) + NameBytes(buffer.m_StructParams);
        for (const StructParameter& structure : buffer.m_StructParams)
            sum += NameBytes(structure.m_VectorMembers) + NameBytes(structure.m_MatrixMembers);
    }
    return sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t type = PeekCompiledProgramType(data, data + size);
    uint32_t codeOffset = 0;
    SerializedSubProgram* record = ReadCompiledSubProgram(data, data + size, codeOffset, KeywordSpace(), MemLabelId::TempAlloc);
    if (record == nullptr)
        return 0;
    if (uint32_t(record->m_GpuProgramType) != type || codeOffset > size || record->m_Code.size() > size - codeOffset)
        __builtin_trap();
    volatile size_t sink = Touch(*record);
    (void)sink;
    DestroyCompiledSubProgram(record, MemLabelId::TempAlloc);
    return 0;
}
