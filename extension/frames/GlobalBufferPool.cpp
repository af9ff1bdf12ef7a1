#include "extension/frames/GlobalBufferPool.h"

#include "extension/frames/PooledI420Buffer.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/kits/tevl/tevl.h"

int64_t tickMs()
{
    return tevl_tick_ns() / 1000000;
}

GlobalBufferPool& GlobalBufferPool::instance()
{
    static GlobalBufferPool* pool = new GlobalBufferPool;
    return *pool;
}

rtckit::RefPtr<PooledI420Buffer> GlobalBufferPool::getI420Buffer(int32_t width, int32_t height)
{
    // Widths near the top of the range have no 32-bit stride.
    const int64_t rounded = (int64_t(width) + 15) / 16 * 16;
    if (rounded > INT32_MAX)
        return nullptr;
    const int32_t strideY = int32_t(rounded);
    const BufferPoolKey key{width, height, strideY, strideY / 2, strideY / 2};
    rtckit::RefPtr<PooledI420Buffer> taken;
    {
        std::lock_guard lock(poolMutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end())
            for (const rtckit::RefPtr<PooledI420Buffer>& buffer : found->second)
                if (buffer->hasOneRef())
                {
                    taken = buffer;
                    break;
                }
        if (!taken)
        {
            // A buffer whose pixels could not be allocated is not kept: it would be
            // handed out again for every later frame of the size. Nor is a list for
            // its size made: refused sizes would pile up in the map.
            rtckit::RefPtr<PooledI420Buffer> made(new PooledI420Buffer(key.width, key.height, key.strideY, key.strideU, key.strideV));
            if (made->dataY() != nullptr)
            {
                (found != entries_.end() ? found->second : entries_[key]).push_back(made);
                taken = made;
            }
        }
    }
    checkTrim();
    return taken;
}

void GlobalBufferPool::checkTrim()
{
    std::unique_lock lock(poolMutex_);
    const int64_t now = tickMs();
    if (lastCheckMs_ == 0)
    {
        lastCheckMs_ = now;
        lock.unlock();
        armWatchdog();
        return;
    }
    if (now - lastCheckMs_ < kIntervalMs)
        return;
    lastCheckMs_ = now;
    lock.unlock();
    armWatchdog();
    trimIdleBuffers();
}

void GlobalBufferPool::armWatchdog()
{
    std::lock_guard lock(timerMutex_);
    const int64_t expiry = tevl_tick_now() + 5 * kIntervalMs;
    // A timer that fired is gone: a new one replaces it.
    if (timerId_ > 0 && tevl_mpq_resched_oneshot_timer(timerId_, expiry) == 0)
        return;
    int32_t queue = tevl_mpq_main();
    if (queue <= 0)
        queue = tevl_mpq_this();
    timerId_ = queue > 0 ? tevl_mpq_set_oneshot_timer(queue, expiry, onWatchdog, 0, 1, this) : 0;
    if (timerId_ <= 0 && !std::exchange(timerFailureLogged_, true))
        NSLog("buffer pool: no watchdog timer, idle buffers are trimmed on requests");
}

void GlobalBufferPool::onWatchdog(int32_t /*timerId*/, int32_t argc, void** argv)
{
    if (argc < 1 || argv[0] == nullptr)
        return;
    auto* pool = static_cast<GlobalBufferPool*>(argv[0]);
    pool->trimIdleBuffers();
    // Requests, which arm the watchdog, may have stopped for good: what this trim
    // kept (freed too recently, or still held) waits for the next one.
    if (pool->keyCount() > 0)
        pool->armWatchdog();
}

void GlobalBufferPool::trimIdleBuffers()
{
    std::lock_guard lock(poolMutex_);
    for (auto entry = entries_.begin(); entry != entries_.end();)
    {
        auto& buffers = entry->second;
        int32_t freeMet = 0;
        for (auto it = buffers.begin(); it != buffers.end();)
        {
            if (!(*it)->hasOneRef())
            {
                ++it;
                continue;
            }
            // Read after the buffer was seen free: one freed on another thread since the walk
            // began has a later release time than a tick read before it.
            const uint32_t idle = uint32_t(tickMs() - (*it)->releaseTimeMs());
            const bool release = idle > 4 * kIntervalMs || (freeMet >= 2 && idle > kIntervalMs);
            ++freeMet;
            it = release ? buffers.erase(it) : std::next(it);
        }
        // An emptied list goes too: a call whose size keeps changing would otherwise
        // leave one behind per size, and every trim would walk them all.
        entry = buffers.empty() ? entries_.erase(entry) : std::next(entry);
    }
}

size_t GlobalBufferPool::bufferCount(int32_t width, int32_t height)
{
    std::lock_guard lock(poolMutex_);
    size_t count = 0;
    for (const auto& [key, buffers] : entries_)
        if (key.width == width && key.height == height)
            count += buffers.size();
    return count;
}

size_t GlobalBufferPool::keyCount()
{
    std::lock_guard lock(poolMutex_);
    return entries_.size();
}
