#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"

// Where an asset's bulk data lives outside its serialized object: a byte range
// of another file. An empty path means the data is stored inline.
struct StreamingInfo
{
    uint64_t offset = 0;
    uint32_t size = 0;
    core::string path;

    static const char* GetTypeString() { return "StreamingInfo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        TRANSFER(offset);
        TRANSFER(size);
        // A string pads the data to 4 bytes after itself.
        TRANSFER(path);
    }
};

// An asset's field that says where its bulk data is streamed from.
template<class TransferFunction>
void TransferStreamingInfo(TransferFunction& transfer, StreamingInfo& info, const char* name)
{
    transfer.Transfer(info, name);
}
