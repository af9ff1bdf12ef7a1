#include "sdk/kits/rtckit/VideoFrame.h"

#include <new>

namespace rtckit
{
namespace
{
// Drops one reference; the last one deletes the object.
template<class T>
int32_t ReleaseCounted(const T* object, std::atomic<int32_t>& count)
{
    const int32_t left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete object;
    return left == 0 ? 0 : left == 1 ? 1 : 2;
}
}  // namespace

namespace
{
// Y, U and V bytes of a packed picture, in 64 bits so no size can wrap.
int64_t PictureBytes(int32_t width, int32_t height)
{
    const int64_t chroma = ((int64_t(width) + 1) / 2) * ((int64_t(height) + 1) / 2);
    return int64_t(width) * height + 2 * chroma;
}
}  // namespace

RefPtr<I420Buffer> I420Buffer::create(int32_t width, int32_t height)
{
    // Filters address the planes with 32-bit strides and offsets: a picture beyond that is refused.
    if (width < 1 || height < 1 || PictureBytes(width, height) > INT32_MAX)
        return nullptr;
    // Out of memory is no buffer: a throw would end the video thread, and the process with it.
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size_t(PictureBytes(width, height))]());
    if (!pixels)
        return nullptr;
    return RefPtr<I420Buffer>(new I420Buffer(width, height, std::move(pixels)));
}

I420Buffer::I420Buffer(int32_t width, int32_t height, std::unique_ptr<uint8_t[]> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels))
{
}

void I420Buffer::addRef() const
{
    count_.fetch_add(1, std::memory_order_relaxed);
}

int32_t I420Buffer::release() const
{
    return ReleaseCounted(this, count_);
}

void AlphaBlock::addRef() const
{
    count_.fetch_add(1, std::memory_order_relaxed);
}

int32_t AlphaBlock::release() const
{
    return ReleaseCounted(this, count_);
}

const char* FrameMetadata::extra(int32_t kind, void* /*detail*/) const
{
    return kind == 0 && !facialExpression.empty() ? facialExpression.c_str() : nullptr;
}

VideoFrame VideoFrame::withBuffer(RefPtr<VideoFrameBuffer> newBuffer) const
{
    VideoFrame built;
    built.buffer = std::move(newBuffer);
    built.color = color;
    built.metadata = metadata;
    built.timestampUs = timestampUs;
    built.rotation = rotation;
    return built;
}

void VideoFrameObject::addRef() const
{
    count_.fetch_add(1, std::memory_order_relaxed);
}

int32_t VideoFrameObject::release() const
{
    return ReleaseCounted(this, count_);
}
}  // namespace rtckit
