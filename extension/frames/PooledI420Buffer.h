#pragma once
// I420 pictures that go back to the call: one 64-byte aligned block holding the
// Y, U and V planes at their strides. The pool keeps one reference to each of
// its buffers; a buffer with only that reference is free.

#include <memory>
#include <mutex>

#include "sdk/kits/rtckit/VideoFrame.h"

class ScalerContextHolder;

class PlanarI420Buffer : public rtckit::I420BufferInterface
{
public:
    Type type() const override { return Type::kI420; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    rtckit::RefPtr<rtckit::I420BufferInterface> toI420() override;
    rtckit::RefPtr<rtckit::VideoFrameBuffer> mappedBuffer(Type) const override { return nullptr; }
    int32_t chromaWidth() const override { return (width_ + 1) / 2; }
    // Counted in 64 bits: a height at the top of the range has no 32-bit successor.
    int32_t chromaHeight() const override { return int32_t((int64_t(height_) + 1) / 2); }
    int32_t strideY() const override { return strideY_; }
    int32_t strideU() const override { return strideU_; }
    int32_t strideV() const override { return strideV_; }
    // Null when the block could not be allocated.
    const uint8_t* dataY() const override { return data_; }
    const uint8_t* dataU() const override;
    const uint8_t* dataV() const override;
    uint8_t* mutableDataY() { return data_; }
    uint8_t* mutableDataU() { return const_cast<uint8_t*>(dataU()); }
    uint8_t* mutableDataV() { return const_cast<uint8_t*>(dataV()); }

    // Bytes of the block: height × strideY + (strideU + strideV) × ((height + 1) / 2).
    static size_t blockSize(int32_t height, int32_t strideY, int32_t strideU, int32_t strideV);
    ScalerContextHolder& scaler() const { return *scaler_; }

protected:
    PlanarI420Buffer(int32_t width, int32_t height, int32_t strideY, int32_t strideU, int32_t strideV);
    ~PlanarI420Buffer() override;

private:
    int32_t width_;
    int32_t height_;
    int32_t strideY_;
    int32_t strideU_;
    int32_t strideV_;
    uint8_t* data_;
    std::shared_ptr<ScalerContextHolder> scaler_;
};

class PooledI420Buffer final : public PlanarI420Buffer
{
public:
    PooledI420Buffer(int32_t width, int32_t height, int32_t strideY, int32_t strideU, int32_t strideV)
        : PlanarI420Buffer(width, height, strideY, strideU, strideV)
    {
    }

    void addRef() const override;
    // Dropping to one reference stamps the release time; to none destroys the buffer.
    int32_t release() const override;
    virtual bool hasOneRef() const;
    // tickMs() when the buffer last became free.
    int64_t releaseTimeMs() const;

private:
    mutable std::mutex countMutex_;
    mutable int32_t count_ = 0;
    mutable int64_t releaseTimeMs_ = 0;
};
