// The render-thread client's main-thread cost against calling the device
// directly. Small state commands: recorded on the main thread and replayed by
// the worker onto a device with empty operations, against one virtual call per
// command (target: at most 2x); "main_thread_ns" is the main thread's CPU time
// per batch, which leaves out the time it sleeps while a slower render thread
// frees ring space. Buffer data streamed through the ring against memcpy of the
// same bytes (target: at least 0.5x the throughput).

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
constexpr size_t kBlockBytes = size_t(1) << 20;

// A device whose constant-buffer upload does nothing, like the state operations of the stub.
class EmptyDevice : public StubGfxDevice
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
    const double start = ThreadCpuNanoseconds();
    for (auto _ : state)
    {
        SetViewports(client);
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
    std::vector<uint8_t> source(kBlockBytes, 7);
    std::vector<uint8_t> destination(kBlockBytes);
    for (auto _ : state)
    {
        for (size_t done = 0; done < kStreamedBytes; done += kBlockBytes)
        {
            std::memcpy(destination.data(), source.data(), kBlockBytes);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamedBytes));
}
BENCHMARK(BM_BufferDataMemcpy)->Unit(benchmark::kMillisecond);

void BM_BufferDataThroughRing(benchmark::State& state)
{
    EmptyDevice device;
    GfxDeviceClient client(true, GfxDeviceClient::kWorkerStreamSize);
    client.SetRealDevice(&device);
    client.GetWorker().StartGfxDeviceWorkerThread();
    std::vector<uint8_t> source(kBlockBytes, 7);
    for (auto _ : state)
    {
        for (size_t done = 0; done < kStreamedBytes; done += kBlockBytes)
            client.UpdateConstantBuffer(nullptr, source.data(), uint32_t(kBlockBytes));
        client.FinishCommands();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamedBytes));
}
BENCHMARK(BM_BufferDataThroughRing)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
