#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extension/frames/AlignedMalloc.h"
#include "extension/fuzz/FuzzInput.h"
#include "extension/frames/GlobalBufferPool.h"
#include "extension/frames/PooledI420Buffer.h"

// The pool serves the sizes of the call's frames, which the kit does not
// bound: any width and height, held or let go of in any order. A buffer handed
// out has the size asked for, strides that hold its rows, and planes whose last
// byte lies in its block; a size refused leaves no list behind.
namespace
{
// Blocks past this are refused as a system out of memory would: huge sizes stay cheap.
constexpr size_t kLargestBlock = size_t(64) << 20;

void* CappedBlock(size_t size)
{
    return size > kLargestBlock ? nullptr : std::malloc(size);
}

const int32_t kEdges[] = {0, 1, 2, 15, 16, 17, -1, -16, INT32_MAX, INT32_MAX - 1, INT32_MAX - 15, INT32_MIN, 1 << 15, (1 << 15) + 1};

void CheckBuffer(PooledI420Buffer& buffer, int32_t width, int32_t height)
{
    if (buffer.width() != width || buffer.height() != height || buffer.strideY() < width || buffer.strideY() % 16 != 0 ||
        buffer.strideU() < buffer.chromaWidth() || buffer.strideV() < buffer.chromaWidth())
    {
        __builtin_trap();
    }
    // The last byte of each plane's rows: outside the block, the address sanitizer reports it.
    buffer.mutableDataY()[size_t(height - 1) * size_t(buffer.strideY()) + size_t(width - 1)] = 1;
    const size_t chromaRows = size_t(buffer.chromaHeight());
    buffer.mutableDataU()[(chromaRows - 1) * size_t(buffer.strideU()) + size_t(buffer.chromaWidth() - 1)] = 2;
    buffer.mutableDataV()[(chromaRows - 1) * size_t(buffer.strideV()) + size_t(buffer.chromaWidth() - 1)] = 3;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size, kEdges, sizeof kEdges / sizeof kEdges[0]);
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    const BlockAllocator previous = setBlockAllocator(&CappedBlock);
    std::vector<rtckit::RefPtr<PooledI420Buffer>> held;
    for (int ops = 0; ops < 32 && !input.empty(); ++ops)
    {
        const uint8_t op = input.byte();
        if (op % 8 == 7)
        {
            pool.trimIdleBuffers();
            continue;
        }
        if (op % 8 == 6)
        {
            if (!held.empty())
            {
                held.erase(held.begin() + input.byte() % held.size());
            }
            continue;
        }
        const int32_t width = input.extent(0xFF);
        const int32_t height = input.extent(0xFF);
        const size_t keys = pool.keyCount();
        const rtckit::RefPtr<PooledI420Buffer> buffer = pool.getI420Buffer(width, height);
        if (buffer == nullptr)
        {
            // Fewer is a trim this request ran, which drops emptied lists.
            if (pool.keyCount() > keys)
            {
                __builtin_trap();
            }
            continue;
        }
        CheckBuffer(*buffer, width, height);
        if (op & 0x10)
        {
            held.push_back(buffer);
        }
    }
    held.clear();
    setBlockAllocator(previous);
    return 0;
}
