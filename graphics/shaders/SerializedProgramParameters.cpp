/*
 * Defines the stored layout of the parameter records and of the lists that hold them.
 * SerializedProgramParameters::Transfer leads into the records, and constant buffers and
 * structures nest further lists of vectors and matrices. Names are not transferred, just their
 * indices, so a record that was read has no usable m_Name until the pass's name table is applied.
 * The order of the fields is part of the format.
 */
#include "graphics/shaders/SerializedProgramParameters.h"

#include <type_traits>

#include "files/serialization/Transfer.h"
#include "graphics/shaders/SignedByteTransfer.h"

namespace
{
// A byte held unsigned but stored as an aligned "SInt8".
template<class TransferFunction>
void TransferAlignedByte(TransferFunction& transfer, uint8_t& value, const char* name)
{
    // The casts keep the bit pattern: 200 is stored as -56 and reads back as 200.
    int8_t stored = static_cast<int8_t>(value);
    transfer.Transfer(stored, name, kAlignBytesFlag);
    // On other transfers the caller's value is left untouched.
    if (transfer.IsReading())
        value = static_cast<uint8_t>(stored);
}
} // namespace

template<class TransferFunction>
void VectorParameter::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_NameIndex);
    TRANSFER(m_Index);
    TRANSFER(m_ArraySize);
    // This byte carries no alignment flag; the one after it does, so the two sit together before
    // the padding.
    TransferSignedByte(transfer, m_Type, "m_Type");
    TransferAlignedByte(transfer, m_Dim, "m_Dim");
}

template<class TransferFunction>
void MatrixParameter::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_NameIndex);
    TRANSFER(m_Index);
    TRANSFER(m_ArraySize);
    TransferSignedByte(transfer, m_Type, "m_Type");
    TransferAlignedByte(transfer, m_RowCount, "m_RowCount");
}

template<class TransferFunction>
void TextureParameter::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_NameIndex);
    TRANSFER(m_Index);
    TRANSFER(m_SamplerIndex);
    TRANSFER(m_MultiSampled);
    // Aligned here because the bool and this byte end the record on a partial word.
    TransferSignedByte(transfer, m_Dim, "m_Dim", kAlignBytesFlag);
}

template<class TransferFunction>
void BufferBinding::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_NameIndex);
    TRANSFER(m_Index);
    TRANSFER(m_ArraySize);
}

template<class TransferFunction>
void StructParameter::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_NameIndex);
    TRANSFER(m_Index);
    TRANSFER(m_ArraySize);
    TRANSFER(m_StructSize);
    // The members are full parameter records with name indices of their own, so they need names
    // restored as well.
    TRANSFER(m_VectorMembers);
    TRANSFER(m_MatrixMembers);
}

template<class TransferFunction>
void ConstantBuffer::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TRANSFER(m_NameIndex);
    TRANSFER(m_MatrixParams);
    TRANSFER(m_VectorParams);
    TRANSFER(m_StructParams);
    TRANSFER(m_Size);
    bool partialStored = true;
    // Version 1 has no such field: m_IsPartialCB is then not read and stays false in a fresh
    // record. Other transfers use the current layout.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        partialStored = !transfer.IsVersionAtMost(1);
    if (partialStored)
        transfer.Transfer(m_IsPartialCB, "m_IsPartialCB", kAlignBytesFlag);
}

template<class TransferFunction>
void UAVParameter::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_NameIndex);
    TRANSFER(m_Index);
    TRANSFER(m_OriginalIndex);
}

template<class TransferFunction>
void SamplerParameter::Transfer(TransferFunction& transfer)
{
    TRANSFER(sampler);
    TRANSFER(bindPoint);
}

template<class TransferFunction>
void SerializedProgramParameters::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_VectorParams);
    TRANSFER(m_MatrixParams);
    TRANSFER(m_TextureParams);
    TRANSFER(m_BufferParams);
    TRANSFER(m_ConstantBuffers);
    // Shares its record type with m_BufferParams but is a separate list under its own stored name.
    TRANSFER(m_ConstantBufferBindings);
    TRANSFER(m_UAVParams);
    TRANSFER(m_Samplers);
}

INSTANTIATE_TEMPLATE_TRANSFER(VectorParameter)
INSTANTIATE_TEMPLATE_TRANSFER(MatrixParameter)
INSTANTIATE_TEMPLATE_TRANSFER(TextureParameter)
INSTANTIATE_TEMPLATE_TRANSFER(BufferBinding)
INSTANTIATE_TEMPLATE_TRANSFER(StructParameter)
INSTANTIATE_TEMPLATE_TRANSFER(ConstantBuffer)
INSTANTIATE_TEMPLATE_TRANSFER(UAVParameter)
INSTANTIATE_TEMPLATE_TRANSFER(SamplerParameter)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedProgramParameters)
