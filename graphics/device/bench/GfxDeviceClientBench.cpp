// The render-thread client's main-thread cost against calling the device
// directly. Small state commands: recorded on the main thread and replayed by
// the worker onto a device with empty operations, against one virtual call per
// command (target: at most 2x); "main_thread_ns" is the main thread's CPU time
// per batch, which leaves out the time it sleeps while a slower render thread
// frees ring space. Buffer data streamed through the ring against memcpy of the
// same bytes (target: at least 0.5x the throughput), in blocks that travel in
// place in the ring and in blocks above the inline limit, which go in 4 KiB
// pieces into the worker's scratch. The memcpy writes as much memory as our
// side does, already touched: the ring's size for blocks in place, the block's
// size for streamed ones.

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
constexpr int64_t kStateCommands = 1000000;
constexpr size_t kStreamedBytes = size_t(256) << 20;
constexpr int64_t kInlineBlockBytes = int64_t(1) << 20;
constexpr int64_t kStreamedBlockBytes = int64_t(16) << 20;

// A device whose constant-buffer upload does nothing, like the state operations
// of the stub. It lives on the main thread's stack, next to the arguments built
// for each call; on lines of its own, the worker's read of it for every
// command does not pull those lines away from the main thread.
class alignas(64) EmptyDevice : public StubGfxDevice
{
public:
    void UpdateConstantBuffer(ConstantBufferHandle*, const void*, uint32_t) override {}
};

double ThreadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void ReportMainThreadTime(benchmark::State& state, double startNanoseconds)
{
    state.counters["main_thread_ns"] = (ThreadCpuNanoseconds() - startNanoseconds) / double(state.iterations());
}

void SetViewports(GfxDevice& device)
{
    for (int64_t i = 0; i < kStateCommands; ++i)
        device.SetViewport({int32_t(i), 0, 64, 64});
}

void BM_StateCommandsDirect(benchmark::State& state)
{
    EmptyDevice device;
    GfxDevice* target = &device;
    benchmark::DoNotOptimize(target);
    const double start = ThreadCpuNanoseconds();
    for (auto _ : state)
        SetViewports(*target);
    ReportMainThreadTime(state, start);
    state.SetItemsProcessed(state.iterations() * kStateCommands);
}
BENCHMARK(BM_StateCommandsDirect)->Unit(benchmark::kMillisecond);

void BM_StateCommandsThroughWorker(benchmark::State& state)
{
    EmptyDevice device;
    GfxDeviceClient client(true, GfxDeviceClient::kWorkerStreamSize);
    client.SetRealDevice(&device);
    client.GetWorker().StartGfxDeviceWorkerThread();
    // Called through the interface, as the reference and the engine call it.
    GfxDevice* target = &client;
    benchmark::DoNotOptimize(target);
    const double start = ThreadCpuNanoseconds();
    for (auto _ : state)
    {
        SetViewports(*target);
        // Committed once per batch, like a frame's state changes before its draw.
        client.SubmitCommands();
    }
    ReportMainThreadTime(state, start);
    client.FinishCommands();
    state.SetItemsProcessed(state.iterations() * kStateCommands);
}
BENCHMARK(BM_StateCommandsThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BufferDataMemcpy(benchmark::State& state)
{
    const size_t block = size_t(state.range(0));
    const size_t span = size_t(state.range(1));
    std::vector<uint8_t> source(block, 7);
    std::vector<uint8_t> destination(span, 1);
    for (auto _ : state)
    {
        for (size_t done = 0; done < kStreamedBytes; done += block)
        {
            std::memcpy(destination.data() + done % span, source.data(), block);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamedBytes));
}
BENCHMARK(BM_BufferDataMemcpy)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"block", "span"})
    ->Args({kInlineBlockBytes, GfxDeviceClient::kWorkerStreamSize})
    ->Args({kStreamedBlockBytes, kStreamedBlockBytes});

void BM_BufferDataThroughRing(benchmark::State& state)
{
    EmptyDevice device;
    GfxDeviceClient client(true, GfxDeviceClient::kWorkerStreamSize);
    client.SetRealDevice(&device);
    client.GetWorker().StartGfxDeviceWorkerThread();
    const size_t block = size_t(state.range(0));
    std::vector<uint8_t> source(block, 7);
    // Against the real time, these tell copying from waiting: the main
    // thread's CPU, its time blocked on a full ring and the worker's idle time.
    GfxDeviceClient::ResetMainThreadWaitNanoseconds();
    const uint64_t idleStart = GfxDeviceWorker::GetIdleNanoseconds();
    const double start = ThreadCpuNanoseconds();
    for (auto _ : state)
    {
        for (size_t done = 0; done < kStreamedBytes; done += block)
            client.UpdateConstantBuffer(nullptr, source.data(), uint32_t(block));
        client.FinishCommands();
    }
    ReportMainThreadTime(state, start);
    const double iterations = double(state.iterations());
    state.counters["main_blocked_ns"] = double(GfxDeviceClient::GetMainThreadWaitNanoseconds()) / iterations;
    state.counters["worker_idle_ns"] = double(GfxDeviceWorker::GetIdleNanoseconds() - idleStart) / iterations;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamedBytes));
}
BENCHMARK(BM_BufferDataThroughRing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgName("block")
    ->Arg(kInlineBlockBytes)
    ->Arg(kStreamedBlockBytes);
}  // namespace

BENCHMARK_MAIN();
