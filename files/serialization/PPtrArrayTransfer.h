#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferFlags.h"

// One element of a reference array: an instance id in memory, a PPtr in the data.
struct PPtrArrayElement
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Object>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

// An array of references held as instance ids, stored as a "vector" of
// "PPtr<Object>" (or of the Element's type string): the count, each reference,
// then padding to 4. Passes that produce references (reads, a remap that
// writes back) replace the ids.
template<class Element = PPtrArrayElement, class TransferFunction>
void TransferPPtrArray(TransferFunction& transfer, dynamic_array<int32_t>& instanceIDs, const char* name,
                       TransferMetaFlags metaFlags = kNoTransferFlags)
{
    dynamic_array<Element> elements(instanceIDs.size(), MemLabelId::TempAlloc);
    for (size_t i = 0; i < instanceIDs.size(); ++i)
        elements[i].instanceID = instanceIDs[i];
    transfer.Transfer(elements, name, static_cast<TransferMetaFlags>(metaFlags | kAlignBytesFlag));
    if (!transfer.IsReadingPPtr())
        return;
    instanceIDs.resize_uninitialized(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        instanceIDs[i] = elements[i].instanceID;
}
