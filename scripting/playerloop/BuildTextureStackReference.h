#pragma once

#include "core/strings/String.h"

// A material's reference to a built texture stack: group and item, both
// serialized as strings aligned to 4 bytes.
struct BuildTextureStackReference
{
    core::string groupName{MemLabelId::String};
    core::string itemName{MemLabelId::String};

    static const char* GetTypeString() { return "BuildTextureStackReference"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(groupName, "groupName");
        transfer.Transfer(itemName, "itemName");
    }
};
