// Writes into a Metal buffer as scripts and meshes make them: ranges of any
// offset and size (0: to the end), ends that write fewer bytes than taken,
// whole updates, frames submitted between them and counter copies to any
// offset. A range that does not fit is refused; the bytes read back are
// always those a plain byte array given the same writes holds. CPU ranges
// and counter copies fit the buffer's size, not the stored bytes, which
// private storage rounds up to whole 4-byte units.
// A CPU write into bytes that a counter copy has still to write lets the
// copy land first: the device does not order those two (see CopiedCounters).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log/Console.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/fuzz/ByteInput.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
std::shared_ptr<MTLDevice> g_Metal;
GfxDeviceMetal* g_Device = nullptr;

GfxBuffer* Create(uint64_t size, uint32_t target, int32_t usage, const void* data)
{
    GfxBufferDesc desc;
    desc.size = size;
    desc.target = target;
    desc.usage = usage;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = g_Device->CreateBuffer(desc);
    g_Device->UpdateBuffer(buffer, data, kGfxBufferUpdateImmutable);
    return buffer;
}

void Release(GfxBuffer* buffer)
{
    const GfxBufferID id = buffer->GetBufferID();
    g_Device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(id);
}

void Put(std::vector<uint8_t>& model, uint64_t offset, const uint8_t* bytes, uint64_t count)
{
    std::memcpy(model.data() + offset, bytes, count);
}

// The counters copied in since the GPU last finished its work.
class CopiedCounters
{
public:
    void Add(uint64_t offset) { m_Offsets.push_back(offset); }
    void Clear() { m_Offsets.clear(); }
    // Lets the copies land before a write of [begin, end) that reaches one.
    void LandBefore(uint64_t begin, uint64_t end)
    {
        for (const uint64_t offset : m_Offsets)
        {
            if (offset < end && begin < offset + 4)
            {
                g_Device->FinishCommands();
                Clear();
                return;
            }
        }
    }

private:
    std::vector<uint64_t> m_Offsets;
};

void Check(GfxBuffer* buffer, const std::vector<uint8_t>& expected)
{
    std::vector<uint8_t> read(expected.size(), 0xEE);
    g_Device->GetBufferDataById(buffer->GetBufferID(), read.data(), read.size(), 0);
    if (read != expected)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    g_Metal = MTLCopySystemDefaultDevice();
    InitializeMetalCaps(GetGraphicsCaps(), *g_Metal, GetMetalCapsInputs());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteInput input(data, size);
    // A device of its own for each input: released buffers are freed with it.
    std::unique_ptr<GfxDeviceMetal> device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, g_Metal->newCommandQueue());
    g_Device = device.get();
    const uint8_t shape = input.Byte();
    // Large buffers and buffers of GPU programs may take private storage.
    GetGraphicsCaps().isAppleGPU = (shape & 1) == 0;
    const uint64_t bufferSize = (shape & 2) ? 16385 + input.Word() % 512 : 1 + input.Word() % 2048;
    const uint32_t target = (shape & 4) ? kGfxBufferTargetRaw : kGfxBufferTargetVertex;
    const int32_t usage = (shape & 8) ? kGfxBufferUpdateDynamic : kGfxBufferUpdateImmutable;

    std::vector<uint8_t> model(bufferSize);
    for (size_t i = 0; i < model.size(); ++i)
        model[i] = static_cast<uint8_t>(i * 7 + shape);
    GfxBuffer* buffer = Create(bufferSize, target, usage, model.data());
    GfxBuffer* counter = Create(64, 0x40, kGfxBufferUpdateImmutable, nullptr);
    uint8_t value = 1;
    CopiedCounters copied;
    for (int ops = 0; ops < 64 && !input.Empty(); ++ops)
    {
        const uint8_t op = input.Byte();
        switch (op % 6)
        {
            case 0:
            case 1:
            {
                // A range near the end, or anywhere; its size may reach past the end or wrap.
                const uint64_t offset = (op & 8) ? bufferSize - input.Byte() % 16 : input.Word() % (bufferSize + 8);
                uint64_t length = (op & 16) ? 0 : input.Word() % (bufferSize + 8);
                if (op & 32)
                    length = ~uint64_t(0) - input.Byte();
                const uint64_t taken = length == 0 ? (bufferSize > offset ? bufferSize - offset : 0) : length;
                const bool fits = taken <= bufferSize && offset <= bufferSize - taken;
                if (fits)
                    copied.LandBefore(offset, offset + taken);
                uint8_t* bytes = static_cast<uint8_t*>(g_Device->BeginBufferWriteRange(buffer, offset, length));
                if ((bytes != nullptr) != fits)
                    __builtin_trap();
                if (bytes == nullptr)
                    break;
                const uint64_t written = (op & 64) ? taken - std::min<uint64_t>(taken, input.Byte()) : taken;
                ++value;
                std::memset(bytes, value, written);
                Put(model, offset, bytes, written);
                g_Device->EndBufferWrite(buffer, written);
                break;
            }
            case 2:
            {
                ++value;
                std::vector<uint8_t> whole(bufferSize, value);
                copied.LandBefore(0, bufferSize);
                g_Device->UpdateBuffer(buffer, whole.data(), usage);
                model = whole;
                break;
            }
            case 3:
                g_Device->SubmitCommands();
                break;
            case 4:
                Check(buffer, model);
                copied.Clear();
                break;
            case 5:
            {
                const uint32_t counterValue = 0x01020304u * ++value;
                const uint32_t offset = (op & 8) ? uint32_t(bufferSize) - input.Byte() % 8 : (op & 16) ? ~uint32_t(0) - input.Byte() : input.Word();
                g_Device->SetBufferCounterValue(counter->GetBufferID(), counterValue);
                g_Device->CopyBufferCounterValue(counter->GetBufferID(), buffer->GetBufferID(), offset);
                if (offset <= bufferSize && bufferSize - offset >= 4)
                {
                    Put(model, offset, reinterpret_cast<const uint8_t*>(&counterValue), 4);
                    copied.Add(offset);
                }
                break;
            }
        }
    }
    Check(buffer, model);
    Release(buffer);
    Release(counter);
    g_Device->FinishCommands();
    device.reset();
    SetGfxDevice(nullptr);
    return 0;
}
