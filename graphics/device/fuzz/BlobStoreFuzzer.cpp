// A chunked program blob set up in a blob store, then every entry its table
// names (and one past them) looked up and read end to end. Damaged chunks or
// tables must leave no entry pointing outside the decompressed bytes.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "files/fuzz/FuzzSample.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/fuzz/BlobStoreInput.h"

namespace
{
// Enough for every table the seeds hold, without quadratic runs.
constexpr uint32_t kMaxEntriesTouched = 4096;
volatile uint32_t s_Sink = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BlobStoreInput input;
    if (!ParseBlobStoreInput(data, size, input))
        return 0;
    BlobStore store(MemLabelId::Shader);
    if (!store.Setup(std::move(input.compressed), input.offsets, input.compressedSizes, input.decompressedSizes, input.singleChunk))
        return 0;
    uint32_t sum = 0;
    for (uint32_t index = 0; index <= kMaxEntriesTouched; ++index)
    {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!store.FindEntry(index, bytes, length))
        {
            if (bytes != nullptr || length != 0)
                __builtin_trap();
            continue;
        }
        for (uint32_t i = 0; i < length; ++i)
            sum += bytes[i];
    }
    s_Sink = sum;
    return 0;
}
