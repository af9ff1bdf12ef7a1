#pragma once
// One process-wide pool of I420 buffers kept by size and strides: a buffer the
// call let go of is handed out again, and a watchdog on the event-loop kit's
// main queue releases buffers that stay idle. Created on first use, never destroyed.

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include "sdk/kits/rtckit/RefPtr.h"

class PooledI420Buffer;

// Milliseconds of the kit's nanosecond tick.
int64_t tickMs();

struct BufferPoolKey
{
    int32_t width;
    int32_t height;
    int32_t strideY;
    int32_t strideU;
    int32_t strideV;

    bool operator<(const BufferPoolKey& other) const
    {
        return std::tie(width, height, strideY, strideU, strideV) <
               std::tie(other.width, other.height, other.strideY, other.strideU, other.strideV);
    }
};

class GlobalBufferPool
{
public:
    static constexpr int64_t kIntervalMs = 2000;

    static GlobalBufferPool& instance();

    // strideY is the width rounded up to 16, strideU = strideV = strideY / 2.
    // Empty when the buffer's pixels cannot be allocated.
    rtckit::RefPtr<PooledI420Buffer> getI420Buffer(int32_t width, int32_t height);
    // Each list keeps its first two free buffers up to 4 intervals, every further one up to 1;
    // a list left empty is dropped.
    void trimIdleBuffers();
    // Buffers held for a size, free or not.
    size_t bufferCount(int32_t width, int32_t height);
    // Keys the pool holds a list for.
    size_t keyCount();

private:
    GlobalBufferPool() = default;
    void checkTrim();
    // Without a timer the pool still trims on requests, once an interval has passed.
    // The watchdog arms itself again while the pool holds buffers.
    void armWatchdog();
    static void onWatchdog(int32_t timerId, int32_t argc, void** argv);

    std::mutex poolMutex_;
    std::map<BufferPoolKey, std::list<rtckit::RefPtr<PooledI420Buffer>>> entries_;
    int64_t lastCheckMs_ = 0;
    std::mutex timerMutex_;
    int32_t timerId_ = 0;
    bool timerFailureLogged_ = false;
};
