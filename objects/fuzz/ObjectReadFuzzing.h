#pragma once
// Shared by the fuzz targets of serialized engine objects: one input drives
// either reader, so both stay covered by one corpus.
#include <cstddef>
#include <cstdint>

#include "files/serialization/CacheReaderBase.h"
#include "objects/types/ObjectTransfer.h"

// Reads `data` into a freshly created `object`: an even first byte picks the
// streamed read, an odd one the type-checked read against the object's own tree.
inline void ReadObjectFromFuzzInput(Object& object, const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const bool typeChecked = (data[0] & 1) != 0;
    ++data, --size;
    MemoryCacheReader cacher(data, size);
    if (typeChecked)
    {
        TypeTree tree;
        TypeTreeBuilder builder(tree, 0);
        object.TransferTypeTree(builder);
        SafeBinaryRead read;
        read.BeginReading(cacher, 0, size, tree);
        object.TransferSafeBinaryRead(read);
        read.EndReading();
    }
    else
    {
        StreamedBinaryRead read(0);
        read.BeginReading(cacher, 0, size);
        object.TransferStreamedRead(read);
        read.EndReading();
    }
}
