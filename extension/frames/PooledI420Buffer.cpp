/*
 * Lays a picture's three planes out in one block and counts the references that tell the pool when
 * it is free. The constructor's block size and the plane getters' offsets rest on the same strides
 * and row counts, so they must change together.
 */
#include "extension/frames/PooledI420Buffer.h"

#include "extension/frames/AlignedMalloc.h"
#include "extension/frames/GlobalBufferPool.h"
#include "extension/frames/ScalerContextHolder.h"

// For 17 × 3 at strides 32, 16 and 16: 96 + 32 × 2 = 160 bytes, with U at 96 and V at 128.
size_t PlanarI420Buffer::blockSize(int32_t height, int32_t strideY, int32_t strideU, int32_t strideV)
{
    // The chroma rows in 64 bits: a height at the top of the range has no int32 successor.
    return size_t(height) * size_t(strideY) + (size_t(strideU) + size_t(strideV)) * ((size_t(height) + 1) / 2);
}

PlanarI420Buffer::PlanarI420Buffer(int32_t width, int32_t height, int32_t strideY, int32_t strideU, int32_t strideV)
    : width_(width),
      height_(height),
      strideY_(strideY),
      strideU_(strideU),
      strideV_(strideV),
      data_(width > 0 && height > 0 ? static_cast<uint8_t*>(alignedMalloc(blockSize(height, strideY, strideU, strideV), 64)) : nullptr),
      scaler_(std::make_shared<ScalerContextHolder>())
{
}

PlanarI420Buffer::~PlanarI420Buffer()
{
    alignedFree(data_);
}

rtckit::RefPtr<rtckit::I420BufferInterface> PlanarI420Buffer::toI420()
{
    return rtckit::RefPtr<rtckit::I420BufferInterface>(this);
}

const uint8_t* PlanarI420Buffer::dataU() const
{
    return data_ == nullptr ? nullptr : data_ + size_t(strideY_) * size_t(height_);
}

const uint8_t* PlanarI420Buffer::dataV() const
{
    return data_ == nullptr ? nullptr : dataU() + size_t(strideU_) * size_t(chromaHeight());
}

void PooledI420Buffer::addRef() const
{
    std::lock_guard lock(countMutex_);
    ++count_;
}

int32_t PooledI420Buffer::release() const
{
    int32_t left;
    {
        std::lock_guard lock(countMutex_);
        left = --count_;
        // Stamped under the lock that lowers the count, so whoever sees the buffer free reads this
        // release's time, not an older one.
        if (left == 1)
            releaseTimeMs_ = tickMs();
    }
    // Done after the lock's scope ends, since the mutex is destroyed with the buffer.
    if (left == 0)
        delete this;
    return left == 0 ? 0 : left == 1 ? 1 : 2;
}

bool PooledI420Buffer::hasOneRef() const
{
    std::lock_guard lock(countMutex_);
    return count_ == 1;
}

int64_t PooledI420Buffer::releaseTimeMs() const
{
    std::lock_guard lock(countMutex_);
    return releaseTimeMs_;
}
