/*
 * Fills a subprogram's parameter lists, one record per call. A vector or matrix goes into a struct
 * of the latest constant buffer if one is matched or given, else into that buffer, else into the
 * program's top-level list. Call order therefore matters: a buffer must be added before its
 * structs and values, and a struct before its members. Textures, buffers, UAVs and samplers go to
 * program-wide lists whatever buffer came last.
 */
#include "graphics/shaders/SerializedProgram.h"

namespace
{
template<class Record>
Record& AppendNamed(AlignedVector<Record>& list, core::string_ref name)
{
    // The reference points into the list and a later append may move the records, so callers fill
    // it in at once.
    Record& record = list.emplace_back();
    record.m_Name = name;
    return record;
}

// The three member pointers name the same kind of list at each level, which lets one body serve
// vectors and matrices. An owner wins over the latest buffer, and the top-level list is used only
// when there is neither.
template<class Record>
void PlaceValueIn(SerializedSubProgram& program, StructParameter* owner, AlignedVector<Record> SerializedProgramParameters::*topLevel,
                  AlignedVector<Record> ConstantBuffer::*inBuffer, AlignedVector<Record> StructParameter::*inStruct,
                  core::string_ref name, Record value)
{
    AlignedVector<Record>* list = &(program.m_Parameters.*topLevel);
    if (owner != nullptr)
        list = &(owner->*inStruct);
    else if (!program.m_Parameters.m_ConstantBuffers.empty())
        list = &(program.m_Parameters.m_ConstantBuffers.back().*inBuffer);
    value.m_Name = name;
    list->push_back(value);
}

template<class Record>
void PlaceValue(SerializedSubProgram& program, AlignedVector<Record> SerializedProgramParameters::*topLevel,
                AlignedVector<Record> ConstantBuffer::*inBuffer, AlignedVector<Record> StructParameter::*inStruct,
                core::string_ref name, Record value)
{
    core::string_ref memberName;
    StructParameter* owner = program.FindStructForMember(name, memberName);
    // The prefix is dropped only when a struct was found; otherwise the record keeps the full
    // dotted name.
    PlaceValueIn(program, owner, topLevel, inBuffer, inStruct, owner != nullptr ? memberName : name, value);
}

VectorParameter MakeVector(int32_t index, int32_t arraySize, int32_t type, int32_t columns)
{
    VectorParameter value;
    value.m_Index = index;
    value.m_ArraySize = arraySize;
    value.m_Type = type;
    // The count is stored in one byte, so it must lie between 0 and 255.
    value.m_Dim = static_cast<uint8_t>(columns);
    return value;
}

MatrixParameter MakeMatrix(int32_t index, int32_t arraySize, int32_t type, int32_t rows)
{
    MatrixParameter value;
    value.m_Index = index;
    value.m_ArraySize = arraySize;
    value.m_Type = type;
    value.m_RowCount = static_cast<uint8_t>(rows);
    return value;
}
} // namespace

// The new buffer becomes the last in the list, and so the target of the struct, vector and matrix
// calls that follow until another is added.
void SerializedSubProgram::AddConstantBuffer(core::string_ref name, int32_t size)
{
    AppendNamed(m_Parameters.m_ConstantBuffers, name).m_Size = size;
}

// Bindings are kept apart from the buffer layouts, so adding one does not change which buffer
// receives values.
void SerializedSubProgram::AddConstantBufferBinding(core::string_ref name, int32_t index)
{
    BufferBinding& binding = AppendNamed(m_Parameters.m_ConstantBufferBindings, name);
    binding.m_Index = index;
    binding.m_ArraySize = 1;
}

// Splits at the first dot and searches the latest buffer only: "a.b.c" looks for struct "a" and
// yields member "b.c". memberName is written only on a match. The returned pointer goes into the
// struct list, so it must not be kept across adding another struct or buffer.
StructParameter* SerializedSubProgram::FindStructForMember(core::string_ref name, core::string_ref& memberName)
{
    const size_t dot = name.find('.');
    if (dot == core::string_ref::npos || m_Parameters.m_ConstantBuffers.empty())
        return nullptr;
    const core::string_ref structName = name.substr(0, dot);
    for (StructParameter& candidate : m_Parameters.m_ConstantBuffers.back().m_StructParams)
    {
        if (core::string_ref(candidate.m_Name.c_str(), candidate.m_Name.size()) == structName)
        {
            memberName = name.substr(dot + 1);
            return &candidate;
        }
    }
    return nullptr;
}

void SerializedSubProgram::AddVectorParam(core::string_ref name, int32_t index, int32_t arraySize, int32_t type, int32_t columns)
{
    PlaceValue(*this, &SerializedProgramParameters::m_VectorParams, &ConstantBuffer::m_VectorParams, &StructParameter::m_VectorMembers, name,
               MakeVector(index, arraySize, type, columns));
}

void SerializedSubProgram::AddMatrixParam(core::string_ref name, int32_t index, int32_t arraySize, int32_t type, int32_t rows)
{
    PlaceValue(*this, &SerializedProgramParameters::m_MatrixParams, &ConstantBuffer::m_MatrixParams, &StructParameter::m_MatrixMembers, name,
               MakeMatrix(index, arraySize, type, rows));
}

// For callers that already hold the struct: the name is taken as it is, with no split at a dot. A
// null owner falls back to the latest buffer or the top-level list.
void SerializedSubProgram::AddVectorMember(StructParameter* owner, core::string_ref name, int32_t index, int32_t arraySize, int32_t type,
                                           int32_t columns)
{
    PlaceValueIn(*this, owner, &SerializedProgramParameters::m_VectorParams, &ConstantBuffer::m_VectorParams,
                 &StructParameter::m_VectorMembers, name, MakeVector(index, arraySize, type, columns));
}

void SerializedSubProgram::AddMatrixMember(StructParameter* owner, core::string_ref name, int32_t index, int32_t arraySize, int32_t type,
                                           int32_t rows)
{
    PlaceValueIn(*this, owner, &SerializedProgramParameters::m_MatrixParams, &ConstantBuffer::m_MatrixParams,
                 &StructParameter::m_MatrixMembers, name, MakeMatrix(index, arraySize, type, rows));
}

void SerializedSubProgram::AddStructParam(core::string_ref name, int32_t index, int32_t arraySize, int32_t structSize)
{
    // Structs exist only inside a constant buffer, so without one nothing is recorded. Dotted
    // values added while there is still no buffer then go to the top-level list under their full
    // names.
    if (m_Parameters.m_ConstantBuffers.empty())
        return;
    StructParameter& param = AppendNamed(m_Parameters.m_ConstantBuffers.back().m_StructParams, name);
    param.m_Index = index;
    param.m_ArraySize = arraySize;
    param.m_StructSize = structSize;
}

void SerializedSubProgram::AddTextureParam(core::string_ref name, int32_t index, int32_t samplerIndex, bool multisampled, int32_t dim)
{
    TextureParameter& param = AppendNamed(m_Parameters.m_TextureParams, name);
    param.m_Index = index;
    param.m_SamplerIndex = samplerIndex;
    param.m_MultiSampled = multisampled;
    param.m_Dim = dim;
}

void SerializedSubProgram::AddBufferParam(core::string_ref name, int32_t index, int32_t arraySize)
{
    BufferBinding& param = AppendNamed(m_Parameters.m_BufferParams, name);
    param.m_Index = index;
    param.m_ArraySize = arraySize;
}

void SerializedSubProgram::AddUAVParam(core::string_ref name, int32_t index, int32_t originalIndex)
{
    UAVParameter& param = AppendNamed(m_Parameters.m_UAVParams, name);
    param.m_Index = index;
    param.m_OriginalIndex = originalIndex;
}

// Samplers are recorded by value and bind point without a name, so this appends directly.
void SerializedSubProgram::AddSampler(uint32_t sampler, int32_t bindPoint)
{
    SamplerParameter& param = m_Parameters.m_Samplers.emplace_back();
    param.sampler = sampler;
    param.bindPoint = bindPoint;
}
