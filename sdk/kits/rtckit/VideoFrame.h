#pragma once
// The call kit's video frames: counted pixel buffers, the frame record with its
// colour description and metadata, and the counted frame object that filters receive.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/kits/rtckit/RefPtr.h"

namespace rtckit
{
class I420BufferInterface;
class Y4mFrameReader;

class VideoFrameBuffer
{
public:
    enum class Type : int32_t
    {
        kNative = 0,
        kI420 = 1,
    };

    virtual void addRef() const = 0;
    // 0 when the buffer was destroyed, 1 when one reference remains, 2 when more remain.
    virtual int32_t release() const = 0;

protected:
    virtual ~VideoFrameBuffer() = default;

public:
    virtual Type type() const = 0;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual RefPtr<I420BufferInterface> toI420() = 0;
    // A view of the buffer as another kind; empty when it has none.
    virtual RefPtr<VideoFrameBuffer> mappedBuffer(Type kind) const = 0;
};

class I420BufferInterface : public VideoFrameBuffer
{
public:
    virtual int32_t chromaWidth() const = 0;
    virtual int32_t chromaHeight() const = 0;
    virtual int32_t strideY() const = 0;
    virtual int32_t strideU() const = 0;
    virtual int32_t strideV() const = 0;
    virtual const uint8_t* dataY() const = 0;
    virtual const uint8_t* dataU() const = 0;
    virtual const uint8_t* dataV() const = 0;
};

// The kit's own I420 picture with packed planes, as cameras deliver them.
class I420Buffer final : public I420BufferInterface
{
public:
    // Planes of (w, h) and ((w + 1) / 2, (h + 1) / 2) bytes, zeroed; empty for sizes below 1
    // for pictures whose three planes together pass INT32_MAX bytes, and when
    // the memory for them cannot be had.
    static RefPtr<I420Buffer> create(int32_t width, int32_t height);

    void addRef() const override;
    int32_t release() const override;
    Type type() const override { return Type::kI420; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    RefPtr<I420BufferInterface> toI420() override { return RefPtr<I420BufferInterface>(this); }
    RefPtr<VideoFrameBuffer> mappedBuffer(Type) const override { return nullptr; }
    int32_t chromaWidth() const override { return (width_ + 1) / 2; }
    int32_t chromaHeight() const override { return (height_ + 1) / 2; }
    int32_t strideY() const override { return width_; }
    int32_t strideU() const override { return chromaWidth(); }
    int32_t strideV() const override { return chromaWidth(); }
    const uint8_t* dataY() const override { return pixels_.get(); }
    const uint8_t* dataU() const override { return dataY() + size_t(width_) * size_t(height_); }
    const uint8_t* dataV() const override { return dataU() + size_t(chromaWidth()) * size_t(chromaHeight()); }
    uint8_t* mutableData() { return pixels_.get(); }

private:
    // The clip reader hands over the planes it filled as their bytes came.
    friend class Y4mFrameReader;
    I420Buffer(int32_t width, int32_t height, std::unique_ptr<uint8_t[]> pixels);

    mutable std::atomic<int32_t> count_{0};
    int32_t width_;
    int32_t height_;
    std::unique_ptr<uint8_t[]> pixels_;
};

// Per-pixel alpha of a frame: width × height bytes, rows of width bytes.
class AlphaBlock
{
public:
    explicit AlphaBlock(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    virtual void addRef() const;
    virtual int32_t release() const;
    virtual ~AlphaBlock() = default;

    const uint8_t* data() const { return bytes_.data(); }
    uint32_t length() const { return uint32_t(bytes_.size()); }

private:
    mutable std::atomic<int32_t> count_{0};
    std::vector<uint8_t> bytes_;
};

struct ColorDescription
{
    uint8_t primaries = 2;
    uint8_t transfer = 2;
    uint8_t matrix = 2;  // 1 BT.709, 5 or 6 BT.601, 2 unspecified
    int32_t range = 0;   // 0 limited, 1 full
};

class FrameMetadata
{
public:
    FrameMetadata() = default;
    FrameMetadata(const FrameMetadata&) = default;
    FrameMetadata(FrameMetadata&&) noexcept = default;
    FrameMetadata& operator=(const FrameMetadata&) = default;
    FrameMetadata& operator=(FrameMetadata&&) noexcept = default;
    virtual ~FrameMetadata() = default;
    // Kind 0: the facial-expression text, or null when it is empty; any other kind null.
    virtual const char* extra(int32_t kind, void* detail) const;

    RefPtr<AlphaBlock> alpha;
    std::map<std::string, RefPtr<VideoFrameBuffer>> sideBuffers;
    int64_t captureTimeUs = 0;
    std::vector<uint8_t> sideBytes;
    std::string facialExpression;
};

struct VideoFrame
{
    RefPtr<VideoFrameBuffer> buffer;
    std::optional<ColorDescription> color;
    FrameMetadata metadata;
    int64_t timestampUs = 0;
    int32_t rotation = 0;
    uint16_t id = 0;

    // A frame of `buffer` carrying this frame's timing, colour and metadata; other members start at their defaults.
    VideoFrame withBuffer(RefPtr<VideoFrameBuffer> newBuffer) const;
};

// The counted frame object handed to filters.
class VideoFrameObject
{
public:
    explicit VideoFrameObject(VideoFrame record) : frame(std::move(record)) {}
    void addRef() const;
    int32_t release() const;

    VideoFrame frame;

private:
    mutable std::atomic<int32_t> count_{0};
};
}  // namespace rtckit
