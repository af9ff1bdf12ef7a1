#pragma once
// One piece of Metal buffer memory: where a scratch allocation, a heap buffer
// or a buffer version lives, and in which frame it was last written.

#include <cstdint>
#include <memory>

class MTLBuffer;

struct MetalScratchBufferArea
{
    std::shared_ptr<MTLBuffer> buffer;
    // The buffer's MTLStorageMode (2: private, no CPU address).
    uint64_t storageMode = 0;
    void* contents = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t frame = 0;

    bool IsPrivate() const { return storageMode == 2; }
    // The CPU address of the piece, null for private storage.
    uint8_t* Data() const { return contents != nullptr ? static_cast<uint8_t*>(contents) + offset : nullptr; }
};

// Fills `area` with the whole of `buffer`, stamped with `frame`.
void SetAreaFromBuffer(MetalScratchBufferArea& area, std::shared_ptr<MTLBuffer> buffer, void* contents, uint64_t offset, uint64_t size,
                       uint64_t frame);
