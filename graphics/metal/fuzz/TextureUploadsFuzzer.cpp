// Textures uploaded to the Metal device as loaded texture data describes them:
// any shape, format, level count and data length (short data included), then
// rectangles written into them, level generation and readbacks of any region
// into arrays sized as their callers size them; the device checks those
// rectangles and regions itself. (Copies between textures are left out: the
// texture layer checks their elements, levels and regions before the device.)
// Whatever the arguments, the device reads only the bytes it was given and
// writes only inside its textures and the readback arrays.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/log/Console.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/fuzz/ByteInput.h"
#include "graphics/device/fuzz/PatternFill.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/textures/GraphicsFormat.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
std::shared_ptr<MTLDevice> g_Metal;

// Formats loaded textures use most, and now and then any format at all.
GraphicsFormat Format(ByteInput& input)
{
    static const GraphicsFormat kCommon[] = {8, 4, 5, 12, 20, 22, 48, 52, 111, 117, 130, 132};
    const uint8_t b = input.Byte();
    return (b & 0x80) ? GraphicsFormat(b % kGraphicsFormatCount) : kCommon[b % (sizeof(kCommon) / sizeof(kCommon[0]))];
}

int32_t Side(ByteInput& input)
{
    const uint8_t b = input.Byte();
    return (b & 0xC0) == 0xC0 ? int32_t(input.Word()) - 0x100 : int32_t(b % 40);
}

// Bytes of a pattern: the device must never read past their end.
std::vector<uint8_t> Data(ByteInput& input, uint64_t wanted)
{
    const uint8_t shape = input.Byte();
    uint64_t size = wanted;
    if (shape & 1)
        size = wanted * (shape >> 1) / 128;
    else if (shape & 2)
        size = wanted + input.Byte();
    std::vector<uint8_t> data(size_t(std::min<uint64_t>(size, 1u << 22)));
    FillPattern(data.data(), data.size(), 13, shape);
    return data;
}

uint64_t ChainBytes(int32_t width, int32_t height, int32_t depth, int32_t levels, GraphicsFormat format)
{
    uint64_t total = 0;
    for (int32_t level = 0; level < std::max(levels, 1) && level < 16; ++level)
    {
        const int32_t w = std::max(width >> level, 1), h = std::max(height >> level, 1);
        total += ComputeImageSize(w, h, format) * uint64_t(std::max(depth, 1));
    }
    return std::min<uint64_t>(total, 1u << 22);
}

void Upload(GfxDeviceMetal& device, TextureID id, ByteInput& input)
{
    const uint8_t kind = input.Byte();
    const int32_t width = Side(input), height = Side(input);
    const int32_t depth = 1 + input.Byte() % 4;
    const GraphicsFormat format = Format(input);
    const int32_t levels = int32_t(input.Byte() % 8);
    const uint32_t flags = input.Byte() & 0xA2;
    const int32_t faces = kind % 5 == 1 ? 6 : kind % 5 == 4 ? 6 * depth : kind % 5 == 0 ? 1 : depth;
    // Sides past the largest the device makes (16384) are refused; textures it would make
    // but that are larger than the fuzzer's memory are left out.
    const int32_t rows = kind % 5 == 1 || kind % 5 == 4 ? width : height;
    if (width > 0 && rows > 0 && width <= 16384 && rows <= 16384 && uint64_t(width) * uint64_t(rows) * uint64_t(faces) > (1u << 24))
        return;
    const std::vector<uint8_t> data = Data(input, ChainBytes(width, height, faces, levels, format));
    const void* bytes = (kind & 8) ? nullptr : data.data();
    switch (kind % 5)
    {
        case 0: device.UploadTexture2D(id, kTexDim2D, bytes, data.size(), width, height, format, levels, flags); break;
        case 1: device.UploadTextureCube(id, bytes, data.size(), width, format, levels, flags); break;
        case 2: device.UploadTexture3D(id, bytes, data.size(), width, height, depth, format, levels, flags); break;
        case 3: device.UploadTexture2DArray(id, bytes, data.size(), width, height, depth, format, levels, flags); break;
        case 4: device.UploadTextureCubeArray(id, bytes, data.size(), width, depth, format, levels, flags); break;
    }
}

void WriteRectangle(GfxDeviceMetal& device, TextureID id, ByteInput& input)
{
    const int32_t mip = int32_t(input.Byte() % 6) - 1;
    const int32_t x = Side(input), y = Side(input), width = Side(input), height = Side(input);
    const GraphicsFormat format = Format(input);
    const uint64_t wanted = width > 0 && height > 0 ? ComputeImageSize(width, height, format) : 0;
    const std::vector<uint8_t> data = Data(input, wanted);
    device.UploadTextureSubData2D(id, data.data(), data.size(), mip, x, y, width, height, format);
}

void Readback(GfxDeviceMetal& device, TextureID id, ByteInput& input)
{
    GfxAsyncReadbackRequest request;
    request.id = uint32_t(id);
    request.kind = int32_t(input.Byte() % (kAsyncReadbackLastKind + 2)) - 1;
    request.format = Format(input);
    request.x = Side(input);
    request.y = Side(input);
    request.z = int32_t(input.Byte() % 8) - 1;
    request.width = Side(input);
    request.height = Side(input);
    request.depth = int32_t(input.Byte() % 8);
    request.mip = int32_t(input.Byte() % 6) - 1;
    if (request.kind == kAsyncReadbackBuffer || request.width <= 0 || request.height <= 0 || request.depth <= 0)
        return;
    // The caller's array holds the region's rows in the format it asked for.
    const int64_t row = ComputeGraphicsFormatRowSize(request.width, request.format);
    // Regions larger than any texture here are refused before the array would be read.
    if (row <= 0 || uint64_t(row) * uint64_t(request.height) * uint64_t(request.depth) > (1u << 24))
        return;
    std::vector<uint8_t> destination(size_t(row) * size_t(request.height) * size_t(request.depth));
    request.destination = destination.data();
    GfxAsyncReadbackData* data = device.CreateAsyncReadbackData();
    device.RequestAsyncReadback(data, request);
    device.UpdateAsyncReadback(data, true);
    device.DeleteAsyncReadbackData(data);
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
    std::unique_ptr<GfxDeviceMetal> device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, g_Metal->newCommandQueue());
    const TextureID ids[2] = {device->CreateTextureID(), device->CreateTextureID()};
    for (int ops = 0; ops < 24 && !input.Empty(); ++ops)
    {
        const uint8_t op = input.Byte();
        const TextureID id = ids[(op >> 4) & 1];
        switch (op % 6)
        {
            case 0: Upload(*device, id, input); break;
            case 1: WriteRectangle(*device, id, input); break;
            case 2: device->GenerateMips(id); break;
            case 3: Readback(*device, id, input); break;
            case 4: device->DeleteTexture(id); break;
            case 5: device->FinishCommands(); break;
        }
    }
    device->FinishCommands();
    for (TextureID id : ids)
        device->DeleteTexture(id);
    device.reset();
    SetGfxDevice(nullptr);
    return 0;
}
