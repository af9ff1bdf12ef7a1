#pragma once
// The stored form of the float and integer packed vectors, both under the type
// name "PackedBitVector": the item count (and the float range), the bytes, the
// bit size, each array and the record padded to four bytes.

#include "files/serialization/SerializeTraits.h"
#include "graphics/meshes/PackedBitVector.h"

template<>
struct SerializeTraits<PackedBitVectorFloat>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    static void Transfer(PackedBitVectorFloat& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_NumItems, "m_NumItems");
        transfer.Transfer(data.m_Range, "m_Range");
        transfer.Transfer(data.m_Start, "m_Start");
        transfer.Transfer(data.m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(data.m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

template<>
struct SerializeTraits<PackedBitVectorInt>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    static void Transfer(PackedBitVectorInt& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_NumItems, "m_NumItems");
        transfer.Transfer(data.m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(data.m_BitSize, "m_BitSize");
        transfer.Align();
    }
};
