/*
 * Feeds the input to a serialized file reader as a table of blocks, and reads the objects only
 * once initialization succeeds.
 */
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/SerializedFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small blocks make reads cross block boundaries.
    const uint8_t* blocks[4096];
    // A size of 8192 gives 9-byte blocks, 911 in all; the divisor keeps the count below the
    // table's 4096.
    const size_t blockSize = size / 4096 + 7;
    for (size_t i = 0; i * blockSize < size; ++i)
        blocks[i] = data + i * blockSize;
    MemoryCacherReadBlocks cacher(blocks, size, blockSize);
    SerializedFile file;
    if (file.InitializeRead(cacher))
        ReadEveryObject(file);
    return 0;
}
