// Lock and unlock of a pixel buffer with no GPU work pending (target: at most 200 ns a pair).
#include "sdk/apple/corevideo/CVPixelBuffer.h"

#include <benchmark/benchmark.h>

namespace {

void BM_PixelBufferLockUnlock(benchmark::State& state)
{
    CVPixelBufferRef buffer = nullptr;
    CVPixelBufferCreate(kCFAllocatorDefault, 1920, 1080, kCVPixelFormatType_32BGRA, nullptr, &buffer);
    const CVPixelBufferLockFlags flags = state.range(0) ? kCVPixelBufferLock_ReadOnly : 0;
    for (auto _ : state) {
        CVPixelBufferLockBaseAddress(buffer, flags);
        benchmark::DoNotOptimize(CVPixelBufferGetBaseAddress(buffer));
        CVPixelBufferUnlockBaseAddress(buffer, flags);
    }
    CVPixelBufferRelease(buffer);
}
BENCHMARK(BM_PixelBufferLockUnlock)->Arg(0)->Arg(1)->ArgNames({"readOnly"});

} // namespace

BENCHMARK_MAIN();
