#pragma once
// A bridge whose engine facade never starts: the bridge is initialised off the
// main thread, so the facade's start waits on a main queue nobody runs, while
// the test, on the main thread, plays the engine through the facade's delegate
// and records what reaches the managed logic.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/VistrelEngineDelegate.h"
#include "extension/bridge/ObserverHub.h"
#include "extension/bridge/VistrelBridge.h"
#include "sdk/kits/rtckit/VideoFrame.h"

struct RecordingObserver : BridgeObserver
{
    void onStartResult(bool, int32_t, const std::string&) override {}
    void onFatalError(int32_t code, const std::string& message) override { errors.emplace_back(code, message); }
    void onEvent(const std::string& key, const std::string& message) override { events.emplace_back(key, message); }

    std::vector<std::pair<int32_t, std::string>> errors;
    std::vector<std::pair<std::string, std::string>> events;
};

struct BridgeHarness
{
    BridgeHarness();
    ~BridgeHarness();

    // The engine's side: messages and value changes as the facade delivers them.
    void engineSays(const std::string& key, const std::string& message = "{}");
    void capabilities(int32_t bits);
    // The scene loaded, a camera frame of this size arrived and the engine
    // presented one picture of it: the bridge now sends rendered pictures.
    void presentFirstPicture(int32_t width, int32_t height);
    VistrelEngineDelegate& engine();
    // Messages the managed logic received, in order, and those of one key.
    const std::vector<std::pair<std::string, std::string>>& sent() const;
    std::vector<std::string> sentOf(const std::string& key) const;
    void clearSent();

    rtckit::RefPtr<VistrelBridge> bridge;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

// Returns once the main thread ran what is queued for it, as it does before the
// engine can answer anything more: a stop set off the main thread runs (on a
// facade that never started it stops nothing), a start queued before it is outdated.
bool RunQueuedOnMain();

// An I420 camera frame whose Y bytes count up from `seed` in reading order.
rtckit::VideoFrame CameraFrame(int32_t width, int32_t height, uint8_t seed = 0);

// Bytes between two unreadable pages: a read before or past them faults even
// inside the uninstrumented plane copy.
class GuardedBytes
{
public:
    explicit GuardedBytes(size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    size_t mapped_;
    uint8_t* map_;
    uint8_t* data_;
};

// A camera picture as a kit may declare it: sizes, strides and chroma rows of
// its own choosing, each plane guarded at the length given.
struct PlaneShape
{
    enum : uint8_t
    {
        kMissingY = 1,
        kMissingU = 2,
        kMissingV = 4,
    };
    int32_t width, height, strideY, strideU, strideV, chromaRows;
    uint8_t missing = 0;
};

class GuardedI420Buffer final : public rtckit::I420BufferInterface
{
public:
    // Plane bytes count up from a different start in each plane.
    GuardedI420Buffer(const PlaneShape& shape, size_t lengthY, size_t lengthU, size_t lengthV);
    void addRef() const override { ++count_; }
    int32_t release() const override;
    Type type() const override { return Type::kI420; }
    int32_t width() const override { return shape_.width; }
    int32_t height() const override { return shape_.height; }
    rtckit::RefPtr<rtckit::I420BufferInterface> toI420() override { return rtckit::RefPtr<rtckit::I420BufferInterface>(this); }
    rtckit::RefPtr<rtckit::VideoFrameBuffer> mappedBuffer(Type) const override { return nullptr; }
    int32_t chromaWidth() const override { return int32_t((int64_t(shape_.width) + 1) / 2); }
    int32_t chromaHeight() const override { return shape_.chromaRows; }
    int32_t strideY() const override { return shape_.strideY; }
    int32_t strideU() const override { return shape_.strideU; }
    int32_t strideV() const override { return shape_.strideV; }
    const uint8_t* dataY() const override
    {
        return (shape_.missing & PlaneShape::kMissingY) != 0 ? nullptr : FirstRow(y_, shape_.strideY, shape_.width);
    }
    const uint8_t* dataU() const override
    {
        return (shape_.missing & PlaneShape::kMissingU) != 0 ? nullptr : FirstRow(u_, shape_.strideU, chromaWidth());
    }
    const uint8_t* dataV() const override
    {
        return (shape_.missing & PlaneShape::kMissingV) != 0 ? nullptr : FirstRow(v_, shape_.strideV, chromaWidth());
    }

private:
    // A plane read at a negative stride holds the picture's first row last, ending at the plane's end.
    static const uint8_t* FirstRow(const GuardedBytes& plane, int32_t stride, int32_t rowBytes);

    mutable std::atomic<int32_t> count_{0};
    PlaneShape shape_;
    GuardedBytes y_, u_, v_;
};

// A picture of the kit's own kind whose I420 view is another buffer (or none).
class ViewedBuffer final : public rtckit::VideoFrameBuffer
{
public:
    ViewedBuffer(int32_t width, int32_t height, rtckit::RefPtr<rtckit::I420BufferInterface> view)
        : width_(width), height_(height), view_(std::move(view))
    {
    }
    void addRef() const override { ++count_; }
    int32_t release() const override;
    Type type() const override { return Type::kNative; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    rtckit::RefPtr<rtckit::I420BufferInterface> toI420() override { return view_; }
    rtckit::RefPtr<rtckit::VideoFrameBuffer> mappedBuffer(Type) const override { return nullptr; }

private:
    mutable std::atomic<int32_t> count_{0};
    int32_t width_, height_;
    rtckit::RefPtr<rtckit::I420BufferInterface> view_;
};

rtckit::VideoFrame FrameOf(rtckit::VideoFrameBuffer* buffer);
