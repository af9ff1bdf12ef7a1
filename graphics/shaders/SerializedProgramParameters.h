/*
 * Holds the parameter records of a compiled variant, also used for the parameters that the
 * variants of a stage program share. SerializedProgramParameters is the root: values outside a
 * constant buffer sit in its own vector and matrix lists, the others inside a ConstantBuffer or
 * one of its structures. Defaults of -1 mark an index that has not been set.
 */
#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/AlignedVector.h"

// The parameters a compiled variant declares. Records naming a parameter refer
// to it by m_NameIndex, an index of the pass's name table; m_Name is filled from
// that table after reading.

struct VectorParameter
{
    DECLARE_SERIALIZE(VectorParameter)

    core::string m_Name;
    // -1 means no name: the restore after reading then leaves m_Name as it is.
    int32_t m_NameIndex = -1;
    int32_t m_Index = -1;
    int32_t m_ArraySize = 0;
    // Transferred as a signed byte though held in 32 bits, so values must stay within -128 to 127.
    int32_t m_Type = 0;
    // Unsigned here but stored as a signed byte; the whole range 0 to 255 survives the round trip.
    uint8_t m_Dim = 0;
};

struct MatrixParameter
{
    DECLARE_SERIALIZE(MatrixParameter)

    core::string m_Name;
    int32_t m_NameIndex = -1;
    int32_t m_Index = -1;
    int32_t m_ArraySize = 0;
    int32_t m_Type = 0;
    uint8_t m_RowCount = 0;
};

struct TextureParameter
{
    DECLARE_SERIALIZE(TextureParameter)

    core::string m_Name;
    int32_t m_NameIndex = -1;
    int32_t m_Index = -1;
    int32_t m_SamplerIndex = -1;
    bool m_MultiSampled = false;
    int32_t m_Dim = 0;
};

struct BufferBinding
{
    DECLARE_SERIALIZE(BufferBinding)

    core::string m_Name;
    int32_t m_NameIndex = -1;
    int32_t m_Index = -1;
    int32_t m_ArraySize = 1;
};

struct StructParameter
{
    DECLARE_SERIALIZE(StructParameter)

    core::string m_Name;
    int32_t m_NameIndex = -1;
    int32_t m_Index = -1;
    int32_t m_ArraySize = 0;
    int32_t m_StructSize = 0;
    AlignedVector<VectorParameter> m_VectorMembers;
    AlignedVector<MatrixParameter> m_MatrixMembers;
};

struct ConstantBuffer
{
    DECLARE_SERIALIZE(ConstantBuffer)

    core::string m_Name;
    int32_t m_NameIndex = -1;
    AlignedVector<MatrixParameter> m_MatrixParams;
    AlignedVector<VectorParameter> m_VectorParams;
    AlignedVector<StructParameter> m_StructParams;
    int32_t m_Size = 0;
    // Missing from version 1 data, where the default stands.
    bool m_IsPartialCB = false;
};

struct UAVParameter
{
    DECLARE_SERIALIZE(UAVParameter)

    core::string m_Name;
    int32_t m_NameIndex = -1;
    int32_t m_Index = -1;
    int32_t m_OriginalIndex = -1;
};

// Has no name and no name index, so the name restore has nothing to fill in here.
struct SamplerParameter
{
    DECLARE_SERIALIZE(SamplerParameter)

    uint32_t sampler = 0;
    int32_t bindPoint = -1;
};

struct SerializedProgramParameters
{
    DECLARE_SERIALIZE(SerializedProgramParameters)

    AlignedVector<VectorParameter> m_VectorParams;
    AlignedVector<MatrixParameter> m_MatrixParams;
    AlignedVector<TextureParameter> m_TextureParams;
    AlignedVector<BufferBinding> m_BufferParams;
    // Order matters while a variant is being built: new values go to the last buffer in this list.
    AlignedVector<ConstantBuffer> m_ConstantBuffers;
    AlignedVector<BufferBinding> m_ConstantBufferBindings;
    AlignedVector<UAVParameter> m_UAVParams;
    AlignedVector<SamplerParameter> m_Samplers;
};
