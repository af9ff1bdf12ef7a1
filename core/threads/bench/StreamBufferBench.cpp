// Producer-to-consumer throughput of the threaded stream buffer against a plain
// mutex and condition-variable queue of byte chunks, in bytes per second.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"

namespace
{
constexpr uint32_t kRingSize = 1 << 20;
// 64 MiB still fits in 32 bits, and each item size used below is a power of two that divides it
// exactly: 16 bytes gives 4,194,304 items, 4096 bytes gives 16,384.
constexpr uint32_t kTotalBytes = 64 << 20;

void StreamBufferThroughput(benchmark::State& state)
{
    const uint32_t itemSize = static_cast<uint32_t>(state.range(0));
    const uint32_t items = kTotalBytes / itemSize;
    std::vector<uint8_t> payload(itemSize, 0x5A);
    for (auto _ : state)
    {
        // Building the buffer and starting the thread fall inside the timed loop, as they do for
        // the baseline, so both pay a similar fixed cost per iteration.
        ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, kRingSize, MemLabelId::Default);
        std::thread producer([&] {
            for (uint32_t i = 0; i < items; ++i)
            {
                std::memcpy(buffer.GetWritePointer(itemSize, 4), payload.data(), itemSize);
                buffer.SubmitWrites();
            }
        });
        uint64_t sum = 0;
        for (uint32_t i = 0; i < items; ++i)
        {
            // Reading the last byte in place touches each item without copying it out, and the sum
            // keeps the reads from being optimized away.
            sum += static_cast<const uint8_t*>(buffer.GetReadPointer(itemSize, 4))[itemSize - 1];
            buffer.ReleaseReads();
        }
        // The producer uses the buffer by reference, so it must end before the buffer leaves
        // scope.
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    // The cast makes the product 64-bit; 64 iterations of 64 MiB would already overflow 32 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * items * itemSize);
}

// The baseline: each item is copied into a queued chunk under a mutex.
class MutexQueue
{
public:
    void Push(const uint8_t* data, size_t size)
    {
        // The allocation and copy happen before the lock is taken, so the critical section covers
        // only the bookkeeping.
        std::vector<uint8_t> chunk(data, data + size);
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // An item larger than kRingSize would wait here forever. With 4096-byte items the
            // producer blocks once 256 chunks are queued.
            m_NotFull.wait(lock, [&] { return m_Bytes + size <= kRingSize; });
            m_Bytes += size;
            m_Chunks.push_back(std::move(chunk));
        }
        m_NotEmpty.notify_one();
    }
    std::vector<uint8_t> Pop()
    {
        std::vector<uint8_t> chunk;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_NotEmpty.wait(lock, [&] { return !m_Chunks.empty(); });
            chunk = std::move(m_Chunks.front());
            m_Chunks.pop_front();
            // The size is read after the move, when the chunk owns the bytes being taken off the
            // total.
            m_Bytes -= chunk.size();
        }
        m_NotFull.notify_one();
        return chunk;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_NotEmpty;
    std::condition_variable m_NotFull;
    std::deque<std::vector<uint8_t>> m_Chunks;
    size_t m_Bytes = 0;
};

void MutexQueueThroughput(benchmark::State& state)
{
    const uint32_t itemSize = static_cast<uint32_t>(state.range(0));
    const uint32_t items = kTotalBytes / itemSize;
    std::vector<uint8_t> payload(itemSize, 0x5A);
    for (auto _ : state)
    {
        MutexQueue queue;
        std::thread producer([&] {
            for (uint32_t i = 0; i < items; ++i)
                queue.Push(payload.data(), itemSize);
        });
        uint64_t sum = 0;
        for (uint32_t i = 0; i < items; ++i)
            sum += queue.Pop()[itemSize - 1];
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * items * itemSize);
}
} // namespace

BENCHMARK(StreamBufferThroughput)->Arg(16)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MutexQueueThroughput)->Arg(16)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
