#pragma once
// A device whose buffers are byte arrays the CPU maps directly, so dynamic
// geometry written through the DynamicVBO can be read back from its draws.

#include <vector>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/tests/StubGfxDevice.h"

class MappedGfxDevice : public StubGfxDevice
{
public:
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override
    {
        if (data == nullptr)
            Find(buffer)->contents.assign(buffer->GetDesc().size, 0);
        else
            StubGfxDevice::UpdateBuffer(buffer, data, mode);
    }
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        std::vector<uint8_t>& contents = Find(buffer)->contents;
        return failLocks || offset + size > contents.size() ? nullptr : contents.data() + offset;
    }
    const uint8_t* Bytes(GfxBuffer* buffer, size_t offset) { return Find(buffer)->contents.data() + offset; }

    bool failLocks = false;
};
