#pragma once

// Stored forms that several scene components share: a layer mask and an object
// reference whose id fields carry meta flags in the type tree.

#include <cstdint>
#include <type_traits>

#include "files/serialization/Transfer.h"

// Meta flags that take part in type matching: the id fields of component
// references and the bits of a layer mask.
constexpr TransferMetaFlags kReferenceIdMetaFlags = kStrongPPtrMask | kHideInEditorMask;
constexpr TransferMetaFlags kLayerMaskBitsMetaFlags = 0x400000 | kHideInEditorMask;

// A layer mask ("BitField"). Version 1 masks with the UI layer (bit 5) also
// meant the layers added since, 16 to 31.
struct LayerMaskBitField
{
    uint32_t& bits;
    static const char* GetTypeString() { return "BitField"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(bits, "m_Bits", kLayerMaskBitsMetaFlags);
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            if (transfer.IsVersionEqual(1) && (bits & 0x20u) != 0)
                bits |= 0xFFFF0000u;
        }
    }
};

// A reference whose id fields carry kReferenceIdMetaFlags in the type tree;
// every other pass moves it as a plain reference.
struct FlaggedIdReference
{
    int32_t& instanceID;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (std::is_same_v<TransferFunction, TypeTreeBuilder>)
        {
            int32_t fileID = 0;
            int64_t pathID = 0;
            transfer.Transfer(fileID, "m_FileID", kReferenceIdMetaFlags);
            transfer.Transfer(pathID, "m_PathID", kReferenceIdMetaFlags);
        }
        else
            transfer.TransferPPtr(instanceID);
    }
};

template<class TransferFunction>
void TransferFlaggedIdReference(TransferFunction& transfer, int32_t& instanceID, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
{
    FlaggedIdReference reference{ instanceID };
    transfer.TransferWithTypeString(reference, name, typeName, metaFlags);
}
