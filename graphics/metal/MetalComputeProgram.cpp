/*
 * Turns a compute blob into a ready ComputeProgramMetal. ParseComputeBlob finds the source and
 * thread-group size in either of two layouts; CreateComputeProgramMetal then rewrites counter
 * buffers where allowed, compiles the source, takes the entry point and gets a pipeline from the
 * shared cache. Each failing step returns null before the program is allocated, so there is
 * nothing to undo. DestroyComputeProgramMetal removes the cache entries along with the program.
 */
#include "graphics/metal/MetalComputeProgram.h"

#include <cstring>
#include <string>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalComputePipelines.h"
#include "graphics/metal/MetalCounterBufferUpgrade.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"

namespace
{
// Magic, version and header size take 4 bytes each, the three group sizes and the flags 2 each: 12
// + 8 = 20.
constexpr size_t kBlobHeaderSize = 20;
constexpr size_t kLegacyTrailerSize = 12;

// Copies the bytes because a blob offset need not be aligned for T. The caller checks the bounds.
template <typename T>
T ReadAt(const uint8_t* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}
}  // namespace

// The source pointer in the result points into the given data, which must outlive it. The first
// four bytes choose the layout; anything but the magic is taken as the older form.
bool ParseComputeBlob(const void* data, size_t size, MetalComputeBlob& out)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || size < sizeof(uint32_t))
        return false;
    out = MetalComputeBlob{};
    if (ReadAt<uint32_t>(bytes, 0) == kComputeBlobMagic)
    {
        if (size < kBlobHeaderSize)
            return false;
        out.magic = kComputeBlobMagic;
        out.version = ReadAt<uint32_t>(bytes, 4);
        out.headerSize = ReadAt<uint32_t>(bytes, 8);
        for (int32_t i = 0; i < 3; ++i)
            out.threadGroupSize[i] = ReadAt<uint16_t>(bytes, 12 + 2 * size_t(i));
        out.flags = ReadAt<uint16_t>(bytes, 18);
        // The header may be longer than the 20 bytes read here, and the source starts where it
        // says: a 100-byte blob with header size 24 has 76 bytes of source. The check against size
        // keeps the subtraction below from wrapping.
        if (out.headerSize < kBlobHeaderSize || out.headerSize > size)
            return false;
        out.source = reinterpret_cast<const char*>(bytes + out.headerSize);
        out.sourceLength = size - out.headerSize;
        return true;
    }
    if (size < kLegacyTrailerSize)
        return false;
    out.magic = kLegacyComputeBlobMagic;
    out.headerSize = uint32_t(kLegacyTrailerSize);
    // The older form stores 32-bit sizes behind the source; they are narrowed to 16 bits. In a
    // 112-byte blob they start at offsets 100, 104 and 108.
    for (int32_t i = 0; i < 3; ++i)
        out.threadGroupSize[i] = uint16_t(ReadAt<uint32_t>(bytes, size - kLegacyTrailerSize + 4 * size_t(i)));
    // Version and flags stay 0 for this form, so the counter upgrade is tried on it.
    out.source = reinterpret_cast<const char*>(bytes);
    out.sourceLength = size - kLegacyTrailerSize;
    return true;
}

ComputeProgramMetal* CreateComputeProgramMetal(MTLDevice& device, MetalComputePipelineCache& cache, const void* blobData, size_t size,
                                               const char* name)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.HasFeatures(kShaderRequireCompute))
        return nullptr;
    MetalComputeBlob blob;
    if (!ParseComputeBlob(blobData, size, blob))
    {
        PrintToConsole("Metal: Failed to create compute library\n");
        return nullptr;
    }
    const char* programName = name != nullptr ? name : "";
    if ((blob.flags & kComputeBlobUsesSamplePosition) != 0 && !caps.hasProgrammableSamplePositions)
        LogFormat(kLogScriptingWarning,
                  "Compute program '%s' uses GetSamplePosition, but GPU does not support programmable samples position.The result might be "
                  "different from the real sample position.",
                  programName);

    // An own copy, as the blob's text has a length but no promised terminator, and the upgrade may
    // replace it.
    std::string source(blob.source, blob.sourceLength);
    uint8_t counterSlots[32] = {};
    if ((blob.flags & kComputeBlobNoCounterUpgrade) == 0)
    {
        std::string upgraded, error;
        // False with an empty error means the source is used as it stands; false with a message
        // ends the creation.
        if (UpgradeCounterBuffers(source.data(), source.size(), upgraded, counterSlots, error))
            source = std::move(upgraded);
        else if (!error.empty())
        {
            PrintToConsole("%s\n", error.c_str());
            return nullptr;
        }
    }
    NSErrorPtr error;
    std::shared_ptr<MTLLibrary> library = device.newLibraryWithSource(source, MTLCompileOptions{}, &error);
    if (library == nullptr)
    {
        PrintToConsole("Metal: Failed to create compute library\n");
        return nullptr;
    }
    std::shared_ptr<MTLFunction> function = library->newFunctionWithName("computeMain");
    if (function == nullptr)
    {
        PrintToConsole("Metal: Failed to get shader entry point\n");
        return nullptr;
    }
    if (name != nullptr)
        function->setLabel(name);
    MetalComputePipelineKey key;
    // The cache compares keys as raw bytes, so everything not set has to be zero. The zero
    // programSerial also means no vertex input.
    std::memset(&key, 0, sizeof(key));
    key.function = function.get();
    const MetalComputePipelineOptions options{blob.threadGroupSize[0], blob.threadGroupSize[1], blob.threadGroupSize[2]};
    // The cache has printed the reason if this is null.
    std::shared_ptr<MTLComputePipelineState> pipeline = cache.Get(device, key, function, MetalComputeVertexInput{}, &options);
    if (pipeline == nullptr)
        return nullptr;

    ComputeProgramMetal* program = VISTREL_NEW(ComputeProgramMetal, MemLabelId::GfxDevice)();
    program->pipeline = std::move(pipeline);
    program->function = std::move(function);
    std::memcpy(program->counterSlots, counterSlots, sizeof(counterSlots));
    // Multiplied in 64 bits: three 16-bit sizes can exceed 32 bits, while 65535 cubed still fits
    // here.
    uint64_t threads = 1;
    for (int32_t i = 0; i < 3; ++i)
    {
        program->threadGroupSize[i] = blob.threadGroupSize[i];
        threads *= blob.threadGroupSize[i];
    }
    const uint64_t maximum = program->pipeline->maxTotalThreadsPerThreadgroup();
    // Only a message; the program is returned all the same. The text goes through \"%s\" so that a
    // percent sign in the name is not read as a format.
    if (threads > maximum)
        PrintToConsole("%s", (std::string("Metal: Compute shader (") + programName + ") has " + std::to_string(threads) +
                              " threads in a threadgroup which is more than the supported max of " + std::to_string(maximum) + " in this device\n")
                                 .c_str());
    return program;
}

void DestroyComputeProgramMetal(MetalComputePipelineCache& cache, ComputeProgramMetal* program)
{
    if (program == nullptr)
        return;
    // Comes before the delete, while the program still keeps the function alive and its address
    // cannot belong to another one.
    cache.RemoveFunction(program->function.get());
    VISTREL_DELETE(program, MemLabelId::GfxDevice);
}
