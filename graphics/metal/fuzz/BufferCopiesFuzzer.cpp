// Buffer-to-buffer copies between Metal buffers of any size and storage
// (private, shared, renamed, written in place), mixed with CPU writes of any
// range, whole updates and frames submitted between them. A copy takes the
// smaller buffer's bytes from the source's start and leaves the rest of the
// destination as it was; the bytes read back are always those plain byte
// arrays given the same writes and copies hold.
// A CPU write into a buffer a copy still has to read lets the copies land
// first: within a frame the device does not order the two.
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

struct Buffer
{
    GfxBuffer* buffer = nullptr;
    int32_t usage = kGfxBufferUpdateImmutable;
    std::vector<uint8_t> model;
    // A copy recorded since the GPU last finished reads this buffer.
    bool copyPending = false;
};

constexpr int32_t kInPlaceUsage = 4;
// A buffer GPU programs read and write, which may take private storage at any size.
constexpr uint32_t kProgramTarget = 0x10;
constexpr size_t kBufferCount = 3;

// Small odd sizes stress the part units; large ones may take private storage by size alone.
Buffer Create(ByteInput& input, uint8_t seed)
{
    const uint8_t shape = input.Byte();
    // Private storage needs a GPU that is not Apple's, a GPU target or a large size, and no usage.
    GetGraphicsCaps().isAppleGPU = (shape & 1) == 0;
    const uint32_t target = (shape & 2) ? kProgramTarget : kGfxBufferTargetVertex;
    const int32_t usages[] = {kGfxBufferUpdateImmutable, kGfxBufferUpdateImmutable, kGfxBufferUpdateDynamic, kInPlaceUsage};
    Buffer made;
    made.usage = usages[(shape >> 2) & 3];
    const uint64_t size = (shape & 16) ? 16385 + input.Word() % 64 : 1 + input.Byte() % 48;
    made.model.resize(size);
    for (size_t i = 0; i < size; ++i)
        made.model[i] = static_cast<uint8_t>(i * 13 + seed);
    GfxBufferDesc desc;
    desc.size = size;
    desc.target = target;
    desc.usage = made.usage;
    desc.bufferID = AllocateGfxBufferID();
    made.buffer = g_Device->CreateBuffer(desc);
    g_Device->UpdateBuffer(made.buffer, made.model.data(), made.usage);
    return made;
}

void Release(GfxBuffer* buffer)
{
    const GfxBufferID id = buffer->GetBufferID();
    g_Device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(id);
}

// A CPU write to a buffer a pending copy reads: the copy lands first.
void LandCopiesFrom(Buffer& written, Buffer* buffers)
{
    if (!written.copyPending)
        return;
    g_Device->FinishCommands();
    for (size_t i = 0; i < kBufferCount; ++i)
        buffers[i].copyPending = false;
}

void Check(const Buffer& buffer)
{
    std::vector<uint8_t> read(buffer.model.size(), 0xEE);
    g_Device->GetBufferDataById(buffer.buffer->GetBufferID(), read.data(), read.size(), 0);
    if (read != buffer.model)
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
    Buffer buffers[kBufferCount];
    for (size_t i = 0; i < kBufferCount; ++i)
        buffers[i] = Create(input, uint8_t(i * 64 + 1));
    uint8_t value = 1;
    for (int ops = 0; ops < 48 && !input.Empty(); ++ops)
    {
        const uint8_t op = input.Byte();
        Buffer& buffer = buffers[(op >> 3) % kBufferCount];
        const uint64_t bufferSize = buffer.model.size();
        switch (op % 6)
        {
            case 0:
            case 1:
            {
                // A range that fits, often at the end; fewer bytes may be written than taken.
                const uint64_t offset = (op & 128) ? bufferSize - 1 - input.Byte() % std::min<uint64_t>(bufferSize, 8) : input.Word() % bufferSize;
                const uint64_t length = (op & 64) ? 0 : 1 + input.Word() % (bufferSize - offset);
                const uint64_t taken = length == 0 ? bufferSize - offset : length;
                LandCopiesFrom(buffer, buffers);
                uint8_t* bytes = static_cast<uint8_t*>(g_Device->BeginBufferWriteRange(buffer.buffer, offset, length));
                if (bytes == nullptr)
                    __builtin_trap();
                const uint64_t written = (op & 1) ? taken - std::min<uint64_t>(taken, input.Byte() % 8) : taken;
                ++value;
                std::memset(bytes, value, written);
                std::memset(buffer.model.data() + offset, value, written);
                g_Device->EndBufferWrite(buffer.buffer, written);
                break;
            }
            case 2:
            {
                ++value;
                std::vector<uint8_t> whole(bufferSize, value);
                LandCopiesFrom(buffer, buffers);
                g_Device->UpdateBuffer(buffer.buffer, whole.data(), buffer.usage);
                buffer.model = whole;
                break;
            }
            case 3:
            {
                Buffer& destination = buffers[input.Byte() % kBufferCount];
                if (&destination == &buffer)
                    break;
                g_Device->CopyBuffer(buffer.buffer->GetBufferID(), destination.buffer->GetBufferID());
                const size_t copied = std::min(bufferSize, destination.model.size());
                std::copy_n(buffer.model.begin(), copied, destination.model.begin());
                buffer.copyPending = true;
                break;
            }
            case 4:
                if (op & 64)
                {
                    g_Device->FinishCommands();
                    for (Buffer& each : buffers)
                        each.copyPending = false;
                }
                else
                {
                    g_Device->SubmitCommands();
                }
                break;
            case 5:
                Check(buffer);
                break;
        }
    }
    for (Buffer& buffer : buffers)
        Check(buffer);
    for (Buffer& buffer : buffers)
        Release(buffer.buffer);
    g_Device->FinishCommands();
    device.reset();
    SetGfxDevice(nullptr);
    return 0;
}
